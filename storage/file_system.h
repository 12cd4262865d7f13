// The shop's folder on disk: opening and locking it, reading a file in it
// piece by piece, atomic replacement of one file or of several files as one
// unit, and recovery of an interrupted save.
//
// Once a folder is open every call is made relative to its descriptor, so a
// running copy keeps working in the folder it locked even if that folder is
// renamed or another folder is put under its old name. All calls go through
// file_seam(). Every failure comes back as false and a Russian sentence
// naming the path and the reason; nothing here prints.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// An open folder: the path it was opened by (messages name its files as
// "<path>/<name>") and the descriptor every call goes through.
struct Folder {
  std::string path;
  int fd = -1;
};

// Two locks keep the folder whole, both on the folder itself, so that
// nothing but the tables lies in it. The copy that runs the shop (and an
// edit of a table) holds the folder's exclusive lock (flock) for as long as
// it runs, so that no second such copy starts. The save lock keeps the
// tools that only read (check, export, backup) apart from the saves: a save
// sets the mark "saving" and waits until no reader holds the mark
// "reading"; a reader sets "reading" and goes ahead only if no save holds
// "saving", else it clears its mark and tries again. Whichever sets its mark
// second sees the other's, so a reader never sees half of a save, and a
// save waits at most as long as the readers take to read.
// How long a save or a reader waits for the other before it gives up.
inline constexpr int SAVE_LOCK_WAIT_MS = 10000;

// Opens an existing folder (following links). Returns true iff it is open.
bool open_folder(const std::string& path, Folder& folder, std::string& error);
// Closes the folder's descriptor, if open (which also ends its locks).
void close_folder(Folder& folder);

// Start-up: opens the shop's folder, creating it if it is missing, and takes
// its exclusive lock for as long as it stays open. A folder that another copy
// creates meanwhile is taken as it is. Returns true iff the folder is open and
// locked; `created` says whether this call made it, `busy` (with the message
// in `error`) that another process holds the lock.
bool open_shop_folder(const std::string& path, Folder& folder, bool& created, bool& busy,
                      std::string& error);

// Takes the folder's save lock, shared (a reader) or exclusive (a save),
// waiting at most SAVE_LOCK_WAIT_MS. Returns true iff it is held; it lasts
// until unlock_saves or the folder is closed.
bool lock_saves(const Folder& folder, bool shared, std::string& error);
void unlock_saves(const Folder& folder, bool shared);

// Returns false iff there is surely nothing at `name` in the folder (a
// failure to look counts as something there, for the caller's read to name).
bool something_at(const Folder& folder, const std::string& name);

// Returns true iff new files can be made in the folder (not a read-only file
// system, and write permission on the folder).
bool folder_writable(const Folder& folder);

// Opens `name` in the folder and hands `use` its size and a reader that puts
// at most `room` bytes at `into` and gives how many, 0 at the end, -1 on a
// read error; the file is closed afterwards. Only a regular file is read: a
// folder, FIFO, device or socket there is refused at once, never waited on.
// Gives what `use` gives, or false with `error` set if the file cannot be
// opened or a read failed; `missing` is set when there is no such file.
using PieceReader = std::function<long(char* into, size_t room)>;
using PieceUser = std::function<bool(size_t size, const PieceReader& read)>;
bool read_file_in_pieces(const Folder& folder, const std::string& name, const PieceUser& use,
                         bool& missing, std::string& error);
// The same for a file read on several threads: `use` also gets a reader of
// any stretch of the file, which any thread may call at once: it puts at
// most `room` bytes from `offset` at `into` and gives how many, 0 at the
// end, or -errno. An errno that `use` puts in `read_errno` fails the read as
// a failed read in pieces does.
using OffsetReader = std::function<long(char* into, size_t room, uint64_t offset)>;
using OffsetUser = std::function<bool(size_t size, const PieceReader& read,
                                      const OffsetReader& read_at, int& read_errno)>;
bool read_file_at_offsets(const Folder& folder, const std::string& name, const OffsetUser& use,
                          bool& missing, std::string& error);
// The same for a path, relative to the working folder.
bool read_file_in_pieces(const std::string& path, const PieceUser& use, std::string& error);
// A user for the readers above that takes the whole file into `data`.
PieceUser whole_into(std::string& data);
bool read_file(const std::string& path, std::string& data, std::string& error);

struct FileWrite {
  std::string name;  // e.g. "order": a file of the folder the write goes to
  std::string data;  // the new content, unless `produce` is set
  // Hands the new content to the sink piece by piece, so that a large table
  // is never held whole as text; gives false if the sink refused a piece.
  std::function<bool(const std::function<bool(std::string_view)>& sink)> produce = {};
  // A file of the folder whose permissions and owner the new content takes
  // (a copy of a table kept beside it is as private as the table); empty:
  // those of the file it replaces.
  std::string permissions_of = {};
};

// What a save did.
struct SaveResult {
  // True iff the save passed its commit point: for one file, its rename; for
  // several, their journal whole on disk. Then every new content is on disk
  // under its own name, or the journal will put it there at the next save or
  // start. False means every file still holds its old content and no journal
  // will ever change that.
  bool stored = false;
  // The paths ("<folder>/<name>") that hold their old content now: all of
  // them when !stored; when stored, those whose renames the journal has yet
  // to finish (empty after a clean save).
  std::vector<std::string> still_old;
  std::string error;    // why, whenever still_old is not empty
  std::string warning;  // a fault after the commit point that did not undo the save
};

// Replaces the files of the folder with their new contents so that, whatever
// happens (crash, power cut, full disk), each file holds either its old or
// its new content, and the files of one call are either all old or all new.
// Returns the result above; `stored` is the one thing a caller may act on.
//
// Each content is written to "<name>.new" beside the file (beside the file a
// symbolic link points to, for a link), created exclusively after whatever
// stood at that name is removed, given the old file's permissions and owner,
// and synced. One file: renamed over the name (the commit point), folder
// synced. Several files: all temporary files written first; then a journal
// giving each name with the size and checksum of its temporary file is put
// in place atomically (the commit point); then the renames; then the journal
// goes. A journal left by an earlier call whose renames failed half way is
// finished before anything new is written. A failed first rename takes its
// journal back when it can (then nothing is stored); when it cannot, the
// save stands and the journal finishes it later.
// REQUIRES: `folder` is open; the names are distinct plain file names.
SaveResult replace_files(const Folder& folder, const std::vector<FileWrite>& writes);

// Decides, for a journal of the old form (names without sizes and
// checksums), whether the temporary file `temp_name` in `dir` may stand for
// the table `base`: true iff it loads as that table.
using TemporaryCheck = std::function<bool(const std::string& base, int dir,
                                          const std::string& shown, const std::string& temp_name)>;

// At start, before the tables are read: finishes a journal left by an
// interrupted save if every temporary file it names matches its size and
// checksum (or, for the old form, passes `check`), else drops the journal and
// those files with a notice and leaves the tables as they are; then removes
// the temporary files of `written` ("<name>.new") and of the journal that no
// journal names. Only the files of `journalled` are ever finished or
// dropped. In a folder that cannot be written nothing is changed: a journal
// that would be finished stops the start with a message, one that would be
// dropped is ignored with a notice. Returns false with `error` set iff the
// start must stop.
bool recover_interrupted_saves(const Folder& folder, const std::vector<std::string>& journalled,
                               const std::vector<std::string>& written,
                               const TemporaryCheck& check, bool writable,
                               std::vector<std::string>& notices, std::string& error);


// What the next start will make of a journal left in the folder, found
// without changing anything: nothing to do, finishing it (the tables named
// in `replaced` then take the content of their temporary files), or dropping
// it (the tables stay as they are). Returns false with `error` set iff the
// journal or a file it names cannot be looked at.
struct JournalOutlook {
  enum class State { NONE, FINISHES, DROPS };
  State state = State::NONE;
  std::vector<std::string> replaced;
  std::vector<std::string> named;  // every file the journal names, finished or dropped
};
bool examine_journal(const Folder& folder, const std::vector<std::string>& tables,
                     const TemporaryCheck& check, JournalOutlook& outlook, std::string& error);

// The temporary files of `written` and of the journal that stand in the
// folder and that a start would remove, apart from those the journal of
// `outlook` names (it is told of on its own), as "<folder>/<name>.new".
std::vector<std::string> leftover_temporaries(const Folder& folder,
                                              const std::vector<std::string>& written,
                                              const JournalOutlook& outlook);

// Reads the table file `name` as it will be once the journal of `outlook`
// is finished: its temporary file for a table the journal replaces, else
// the file itself. As read_file_in_pieces otherwise.
bool read_file_after_journal(const Folder& folder, const JournalOutlook& outlook,
                             const std::string& name, const PieceUser& use, bool& missing,
                             std::string& error);

// The reason for errno `err` in Russian, for messages.
std::string reason_text(int err);
