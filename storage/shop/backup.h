// A backup of the shop: its files of one moment between saves (the six
// tables, and the file of kept ids and the history where there are ones)
// copied into a new folder, made whole or not at all.
//
// The copy is made in a folder inside a work folder beside the target,
// "<parent>/.<name>" + BACKUP_SUFFIX, on the same file system, then renamed
// into place: a failed or killed backup leaves no folder under the target's
// name. While it works the backup holds the work folder's lock, and a mark
// file in the work folder (never in the copy) names it as a backup in the
// making, so that no start takes it for a shop and a later backup to the
// same target clears it only when its maker is gone (two backups at once
// never touch each other's). A backup never removes a file it did not make.
//
// The copy is no wider than the shop: its folder and each file get the
// mode of the shop's folder and of their table, and their group where the
// user may give it, else no group bits. Its owner is the one who makes it.
//
// The shop's files are opened under the reader's save lock (a consistent set,
// since saves replace files by rename), the lock is let go, and the files are
// streamed from those descriptors through a fixed buffer, so that no save
// waits on the copy and memory stays a few megabytes whatever the shop's size.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/disk/folder.h"

inline constexpr const char* BACKUP_SUFFIX = ".fishshop-backup";
inline constexpr const char* BACKUP_MARK = "backup_unfinished";  // its name in the work folder
// The folder inside the work folder the copy is made in, and which is
// renamed to the target once whole; the mark stays behind.
inline constexpr const char* BACKUP_COPY = ".copy.fishshop-backup";

// The work folder a backup to `target` is made in.
std::string backup_work_folder(const std::string& target);

// Returns true iff the open folder (given as `path`) is a backup in the
// making, which no start may open as a shop.
bool is_unfinished_backup(const Folder& folder, const std::string& path);

// Makes the backup of the shop in the folder `path` at `target`, creating
// the target's missing parent folders as `mkdir -p` does. The target may not
// exist yet, or be an empty folder. Returns false with `error` a whole
// sentence (naming the work folder, when one is left behind).
bool backup_shop(const std::string& path, const std::string& target, std::string& error);

// ---- a shop moved from one home to the other ----

// One file of a shop's folder, read whole.
struct ShopFile {
  std::string name;  // in the folder: "aquarium", ..., "kept_ids", "history"
  std::string bytes;
};
// Reads the files a backup of the shop in the folder `path` copies, of the
// same moment and as the next start will find them (read as backup_shop
// reads them), each whole into `files`, in the order a backup copies them;
// a missing file of kept ids or history is not among them. False with
// `error` a whole sentence when the shop cannot be read.
bool read_shop_files(const std::string& path, std::vector<ShopFile>& files, std::string& error);

// A file a backup writes from what it holds (a shop read from a server):
// its name in the copy, and its bytes handed to the sink piece by piece.
struct MadeFile {
  std::string name;
  std::function<bool(const std::function<bool(std::string_view)>& sink)> produce;
};
// Makes a backup at `target` of the files `files` make, by the same rules
// and the same steps as backup_shop (the target missing or an empty folder,
// its missing parents made and taken back on failure, the copy made beside
// it and renamed into place whole), with the modes a new shop's folder and
// tables get. False with `error` a whole sentence.
bool backup_of_made_files(const std::vector<MadeFile>& files, const std::string& target,
                          std::string& error);
