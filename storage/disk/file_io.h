// One file of an open folder: where it really is (a symbolic link
// followed), reading it whole or piece by piece, and writing its new
// content beside it and putting that in its place.
//
// Reading takes a regular file only: a folder, FIFO, device or socket where
// a file should be is refused at once, never waited on. A new content is
// written to "<name>.new" beside the file (beside the file a link points to,
// for a link), synced, and renamed over the name: a crash leaves the old
// content or the new, never a mix. The save of several files as one unit,
// with its journal, is save_journal.h's; this is its single steps.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/disk/checksum.h"
#include "storage/disk/folder.h"

inline constexpr const char* TEMP_SUFFIX = ".new";

// Where the file `name` of a folder really is: the folder it lies in (owned
// when a link led out of the shop's folder, else borrowed) and its name
// there, and the path to show in messages.
struct Place {
  int dir = -1;
  bool owns_dir = false;
  std::string shown_dir;
  std::string name;
  bool exists = false;  // the file itself (not a link to it) is there
  bool link_kept = false;  // a link stands at the name and is not followed (see resolve)
  struct stat st = {};  // of the file, when it exists

  Place() = default;
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  Place(Place&& other) noexcept { *this = std::move(other); }
  Place& operator=(Place&& other) noexcept;
  ~Place();
  std::string shown() const { return join(shown_dir, name); }
  std::string temp() const { return name + TEMP_SUFFIX; }
  std::string shown_temp() const { return shown() + TEMP_SUFFIX; }
};

// Follows `name` of the folder through symbolic links (relative to the
// folder each lies in), so that a save replaces the file a link points to
// and leaves the link in place. A missing file is no failure.
//
// Only a table's file may be a link (a table kept on another disk), and
// only a link of the running user or of the owner of the folder it lies in
// is followed; another's link, and one that leads nowhere, is refused with
// a message naming it and its target. At any other name (a copy aside, the
// kept ids) a link is not followed: the place is the name itself, with
// `link_kept` set, and a save's rename replaces the link.
bool resolve(const Folder& folder, const std::string& name, Place& place, std::string& error);

// A file the program makes anew (the kept ids) is never a link: false, with
// a message naming the link and where it points, if one stands at `name`.
bool no_link_at(const Folder& folder, const std::string& name, std::string& error);
// What stands in a plain file's place, as a reason for a message: "на
// месте файла находится папка" and the like.
const char* file_kind_in_place(mode_t mode);

// Opens `name` in `dir` for reading, a regular file only. Gives its
// descriptor (the caller closes it through file_seam()), and its size in
// `size`, or -1 with `error` set; `missing` when there is no such file.
int open_regular(int dir, const std::string& name, const std::string& shown, size_t& size,
                 bool& missing, std::string& error);

// The one reader of whole files. It opens `name` in `dir` and hands `use`
// the file's size and a reader that puts at most `room` bytes at `into` and
// gives how many, 0 at the end, -1 on a read error; the file is closed
// afterwards. Gives what `use` gives, or false with `error` set if the file
// cannot be opened or a read failed; `missing` is set when there is no such
// file. `shown` is the path messages give.
using PieceReader = std::function<long(char* into, size_t room)>;
using PieceUser = std::function<bool(size_t size, const PieceReader& read)>;
bool read_file_in_pieces(int dir, const std::string& name, const std::string& shown,
                         const PieceUser& use, bool& missing, std::string& error);
// The same for a file of an open folder.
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
bool read_file_at_offsets(int dir, const std::string& name, const std::string& shown,
                          const OffsetUser& use, bool& missing, std::string& error);
bool read_file_at_offsets(const Folder& folder, const std::string& name, const OffsetUser& use,
                          bool& missing, std::string& error);
// The same for a path, relative to the working folder: a file the operator
// names. Its identity (device, inode), size and modification and change
// times are noted when it is opened and compared again after `use` is done,
// both of the file read and of the file its path names then; any
// difference, or an end of the file met before or after the size noted,
// fails the read with `changed` set (the caller says so in its own words):
// a spreadsheet that saves over the file meanwhile gives neither the rows
// of the old file nor those of the new. A pipe (a FIFO, /dev/stdin) is read
// as it comes, with nothing to compare.
bool read_file_in_pieces(const std::string& path, const PieceUser& use, std::string& error,
                         bool& changed);
bool read_file_in_pieces(const std::string& path, const PieceUser& use, std::string& error);
// A user for the readers above that takes the whole file into `data`, or
// at most `limit` bytes and one more (so that a caller sees it is longer).
PieceUser whole_into(std::string& data, size_t limit = SIZE_MAX);
// A user that hands the file to `sink` in pieces of a fixed buffer; false
// as soon as the sink refuses a piece.
PieceUser piece_by_piece(const std::function<bool(std::string_view)>& sink);
bool read_file(const std::string& path, std::string& data, std::string& error);

// What a save writes into one file of a folder.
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

// A new file's content written as it comes, piece after piece. Every
// WRITEBACK_STEP bytes it asks the system to start putting what came before
// on the disk, so that the file's sync at the end waits for the last stretch
// only, not for all of a large file; a small file never asks. `sum`, if set,
// takes the bytes written.
struct NewFileWriter {
  static constexpr uint64_t WRITEBACK_STEP = 2 << 20;
  int fd = -1;
  Checksum* sum = nullptr;
  int err = 0;  // of the write that failed
  uint64_t written = 0;
  uint64_t handed_on = 0;  // the bytes the system was asked to start writing

  // False (with `err` set) if the piece could not all be written.
  bool put(std::string_view piece);
};

// Writes the content to the place's temporary file, made afresh (whatever
// stood at its name is removed first), with the permissions and owner of
// `like` (none: as created), and syncs it; `sum`, if given, takes the bytes
// written. On failure the temporary file is removed again.
bool write_temporary(const Place& place, const struct stat* like, const FileWrite& content,
                     Checksum* sum, std::string& error);
// Renames the place's temporary file over its name.
bool rename_over(const Place& place, std::string& error);
// Makes the existing file `name` of `dir` last as it is, synced, after it
// is cut to `cut_to` bytes when that is given: what a file appended to
// needs when a block of its end is taken back or found written already.
bool cut_and_sync(int dir, const std::string& name, const std::string& shown,
                  std::optional<uint64_t> cut_to, std::string& error);
// Removes `name` from `dir` if anything stands there. Returns true iff
// nothing stands there now; sets `*removed` if it took something away.
bool remove_if_there(int dir, const std::string& name, const std::string& shown,
                     std::string& error, bool* removed = nullptr);
// The same, when nothing can be done about a failure.
void remove_quietly(int dir, const std::string& name);

// ---- private files outside the shop's folder ----
// The form an edit hands the operator's editor lies in a folder for
// temporary files, readable by its owner alone. These calls go to the
// system directly: they are not the shop's files.

// Makes a new file from `pattern` (ending in "XXXXXX", as mkstemp takes
// it), readable and writable by its owner alone; its name goes to `path`.
// Gives its descriptor, or -errno.
int create_private_file(const std::string& pattern, std::string& path);
// Writes what `produce` hands over into the file and closes it. Gives 0,
// or the errno of the step that failed.
int fill_private_file(int fd, const std::function<bool(const std::function<bool(std::string_view)>&)>& produce);
// Removes the file at `path`, if it is there.
void remove_path(const std::string& path);
// Returns true iff the folder `path` is the open folder itself.
bool is_same_folder(const std::string& path, const Folder& folder);
