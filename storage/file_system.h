// The program's seam to the file system: reading a file whole or piece by
// piece, atomic replacement of one file or of several files as one unit,
// recovery of an interrupted save, and the lock that keeps a second copy of
// the program off a folder.
//
// Every failure comes back as false and a Russian sentence naming the path
// and the reason; nothing here prints.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// True if `path` names an existing file or folder; `error` is set when the
// answer is unknown (for example, no permission to look).
bool path_exists(const std::string& path, std::string& error);

bool read_file(const std::string& path, std::string& data, std::string& error);

// Opens the file and hands `use` its size and a reader that puts at most
// `room` bytes at `into` and gives how many, 0 at the end, -1 on a read
// error; the file is closed afterwards. Gives what `use` gives, or false
// with `error` set if the file cannot be opened or a read failed.
using PieceReader = std::function<long(char* into, size_t room)>;
bool read_file_in_pieces(const std::string& path,
                         const std::function<bool(size_t size, const PieceReader& read)>& use,
                         std::string& error);

// Creates the folder if it does not exist. Sets `created` when it made it.
bool ensure_folder(const std::string& path, bool& created, std::string& error);

struct FileWrite {
  std::string path;  // e.g. "db/order"; every path of one call lies in one folder
  std::string data;  // the new content, unless `produce` is set
  // Hands the new content to the sink piece by piece, so that a large table
  // is never held whole as text; gives false if the sink refused a piece.
  std::function<bool(const std::function<bool(std::string_view)>& sink)> produce = {};
};

// What a save did.
struct SaveResult {
  // True iff the save passed its commit point: every new content is on disk
  // under its own name, or a whole journal on disk will put it there at the
  // next save or start. False means every file still holds its old content.
  bool stored = false;
  // Files that hold their old content now: all of them when !stored; after
  // the commit point, those whose renames the journal has yet to finish.
  std::vector<std::string> still_old;
  std::string error;    // why, whenever still_old is not empty
  std::string warning;  // a fault after the commit point that did not undo the save
};

// Replaces the files with their new contents so that, whatever happens
// (crash, power cut, full disk), each file holds either its old or its new
// content, and the files of one call are either all old or all new.
//
// One file: written to "<path>.new", synced, renamed over the path, folder
// synced; the rename is the commit point.
// Several files: all temporary files written and synced first; then a journal
// naming them is put in place atomically (the commit point); then the
// renames; then the journal goes. recover_interrupted_saves() finishes a save
// cut short after the journal. A journal left in the folder by an earlier
// call whose renames failed half way is finished before anything new is
// written; a failed first rename removes its journal, so that nothing is
// replaced later.
SaveResult replace_files(const std::vector<FileWrite>& writes);

// At start, before the tables are read: finishes the renames of a journal
// left by an interrupted save, then removes temporary files that no journal
// names. `tables` are the base names of the files the folder may hold.
bool recover_interrupted_saves(const std::string& folder, const std::vector<std::string>& tables,
                               std::string& error);

// Takes an exclusive lock on the folder for the life of the process (the
// descriptor is kept open on purpose). Returns false with `busy` set if
// another process holds it.
bool lock_folder(const std::string& folder, bool& busy, std::string& error);

// The reason for errno `err` in Russian, for messages.
std::string reason_text(int err);
