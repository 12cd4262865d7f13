// A save as one unit: the new contents of one or several files of a folder
// replace the old so that, whatever happens (crash, power cut, full disk),
// each file holds its old or its new content, and the files of one save are
// all old or all new. For several files a journal makes it so: it names each
// file with the size and checksum of its temporary file, and once it is
// whole on disk the save stands; a start (or the next save) finishes it if
// every file still is what the journal says, and drops it otherwise. Here
// the unit is written, settled when one is left, and recovered at start.
//
// A unit may also add a block of lines at the end of one file (the shop's
// history): the block is written to "<name>.new" with the temporary files,
// the journal names it with the file's size before it, and after the
// renames the block is written at that offset. Finishing a journal again
// (a second try, the next start) gives one copy of the block: a file longer
// than the offset is cut back to it first, and a file that already holds
// the block there is left alone. A journal dropped cuts the file back to the
// offset, so that a block never stands without its unit. A file shorter
// than the offset (someone shortened it by hand since) gets the block at
// its end, unless its end already is the block: no hole is made and no
// byte it holds is lost.
//
// The journal is the file "journal" of the folder: a header line, then one
// line a file, "<name> <size> <checksum>" in decimal, and one line an
// append, "append <name> <offset> <size> <checksum>". Journals of the
// version before, with no appends, are read as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/disk/file_io.h"
#include "storage/disk/folder.h"

inline constexpr const char* JOURNAL = "journal";  // its name in the folder
inline constexpr size_t MAX_JOURNAL = 64 * 1024;   // a longer file is not a journal of ours

struct JournalEntry {
  std::string name;
  uint64_t size = 0;
  uint64_t sum = 0;
};

// A block appended to the file `name`: the file's size before it, and the
// block's size and checksum.
struct JournalAppend {
  std::string name;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t sum = 0;
};

// The journal's text for these entries and appends.
// REQUIRES: every name is a journal_name().
std::string journal_text(const std::vector<JournalEntry>& entries,
                         const std::vector<JournalAppend>& appends = {});
// Returns true iff `text` is a journal (each name at most once, as a file
// replaced or appended to); `entries` and `appends` then hold its lines.
bool parse_journal(const std::string& text, std::vector<JournalEntry>& entries,
                   std::vector<JournalAppend>& appends);
// The same, the appends left out.
bool parse_journal(const std::string& text, std::vector<JournalEntry>& entries);
// Returns true iff a journal may name `name`: a file of its own folder (no
// slash, not "." or ".."), without spaces, and not the journal itself.
bool journal_name(const std::string& name);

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
  // to finish (empty after a clean save). A file appended to is named only
  // when stored and its block waits for the journal.
  std::vector<std::string> still_old;
  std::string error;    // why, whenever still_old is not empty
  std::string warning;  // a fault after the commit point that did not undo the save
};

// Replaces the files of the folder with their new contents as one unit,
// under the folder's exclusive save lock. Each content goes to its
// temporary file first (see file_io.h), given the old file's permissions and
// owner. One file: renamed over its name (the commit point), folder synced.
// Several: all temporary files written first; then the journal is put in
// place atomically (the commit point); then the renames; then the journal
// goes. A journal left by an earlier save whose renames failed half way is
// finished before anything new is written. A failed first rename takes its
// journal back when it can (then nothing is stored); when it cannot, the
// save stands and the journal finishes it later.
// REQUIRES: `folder` is open; the names are distinct plain file names.
SaveResult replace_files(const Folder& folder, const std::vector<FileWrite>& writes);

// What a unit adds at the end of one file of the folder: lines handed to
// the sink piece by piece, and the text the file starts with when the
// block is its first (the file missing or empty).
struct FileAppend {
  std::string name;
  std::function<bool(const std::function<bool(std::string_view)>& sink)> produce;
  std::string header;
};

// As above, with `append` (if not null) in the unit: the save always goes
// through the journal, and the block is written after the renames (see the
// top of this file). The file appended to must be a regular file that can
// be written (not a link, not one without any write permission), or the
// save is refused before anything changes, as for a file it replaces; a
// missing one is created, with the permissions of the file first replaced.
// A failed append past the commit point leaves the file's path in
// still_old, as a failed rename does, the journal finishing it later.
// REQUIRES: as above, and `append` names no file of `writes`.
SaveResult replace_files(const Folder& folder, const std::vector<FileWrite>& writes,
                         const FileAppend* append);

// At start, before the tables are read: finishes a journal left by an
// interrupted save if every temporary file it names matches its size and
// checksum, else drops the journal and those files with a notice and leaves
// the tables as they are; then removes the temporary files of `written`
// ("<name>.new") and of the journal that no journal names. Only the files
// of `journalled` are ever finished or dropped. In a folder that cannot be
// written nothing is changed: a journal that would be finished stops the
// start with a message, one that would be dropped is ignored with a notice.
// A journal, or a file it names, that is there but cannot be read (an error
// other than "no such file", or fewer bytes than its size) decides nothing:
// the start stops with a message naming the file and what to do, and every
// file and the journal stay as they were, for a start on a healthy disk.
// Returns false with `error` set iff the start must stop.
bool recover_interrupted_saves(const Folder& folder, const std::vector<std::string>& journalled,
                               const std::vector<std::string>& written, bool writable,
                               std::vector<std::string>& notices, std::string& error);

// What the next start will make of a journal left in the folder, found
// without changing anything: nothing to do, finishing it (the files named
// in `replaced` then take the content of their temporary files), or dropping
// it (the files stay as they are). Returns false with `error` set iff the
// journal or a file it names cannot be looked at.
struct JournalOutlook {
  enum class State { NONE, FINISHES, DROPS };
  State state = State::NONE;
  std::vector<std::string> replaced;
  std::vector<std::string> named;  // every file the journal names, finished or dropped
  // FINISHES: the blocks not yet in their files, which finishing adds;
  // DROPS: the appends whose files are cut back to their offset.
  std::vector<JournalAppend> appends;
};
bool examine_journal(const Folder& folder, const std::vector<std::string>& journalled,
                     JournalOutlook& outlook, std::string& error);

// The temporary files of `written` and of the journal that stand in the
// folder and that a start would remove, apart from those the journal of
// `outlook` names (it is told of on its own), as "<folder>/<name>.new".
std::vector<std::string> leftover_temporaries(const Folder& folder,
                                              const std::vector<std::string>& written,
                                              const JournalOutlook& outlook);

// Reads the file `name` as it will be once the journal of `outlook` is
// settled: its temporary file for a file the journal replaces, the file
// and then its block for a file a journal that finishes appends to, the
// file up to the offset for one a dropped journal appended to, else the
// file itself. As read_file_in_pieces otherwise.
bool read_file_after_journal(const Folder& folder, const JournalOutlook& outlook,
                             const std::string& name, const PieceUser& use, bool& missing,
                             std::string& error);
// The same file opened (see open_regular): its descriptor, or -1. A file
// an append of the journal changes is opened as it stands now: read it with
// read_file_after_journal.
int open_after_journal(const Folder& folder, const JournalOutlook& outlook,
                       const std::string& name, size_t& size, bool& missing, std::string& error);
// For a file an append of the journal of `outlook` changes, opened by
// open_after_journal with `size` (0 when it is missing): cuts `size` to
// what settling the journal keeps of it (up to the append's offset), and
// opens the block a journal that finishes adds after that (its temporary
// file), with its size in `block_size`. Read the file up to `size`, then
// the block, and the file is as read_file_after_journal gives it, without
// holding it whole. Returns the block's descriptor, or -1: with `error`
// empty when no block is to be added, set when it cannot be opened.
int open_appended_block(const Folder& folder, const JournalOutlook& outlook,
                        const std::string& name, size_t& size, size_t& block_size,
                        std::string& error);
