// Reading the shop's table files on several threads, with exactly the
// outcome of reading them one after another on one.
//
// A large file is cut into pieces of about the split size (thread_pool.h);
// the pieces' line ends are counted first, then each piece reads its
// records straight into their places (see the pieces in table_reader.h),
// and the pieces are joined in order: last_id, the ids given to records of
// id 0 and the table's records come out as from one pass. A text that the
// pieces cannot place (it is laid out otherwise than the writer lays it
// out, or it is refused) is read again in one pass, so that any refusal is
// the one pass's, with its line and reason.
//
// At start-up the six files are read in load order. As long as they are
// small nothing changes: each is read in one pass on the calling thread, so
// that a shop of some thousands of records costs what it always did. When
// some file is at least twice the split size, all six are opened together
// and read on one pool, the small ones in one pass each beside the pieces
// of the large ones; the pool's threads are joined before anything is
// returned. With several faults, the first in load order is the one
// reported, as one thread would.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/disk/file_io.h"
#include "storage/disk/folder.h"
#include "storage/records.h"
#include "storage/table_registry.h"
#include "storage/text/table_reader.h"

// What became of one table file.
struct FileLoad {
  bool loaded = false;     // read and parsed whole
  bool missing = false;    // there is no such file
  std::string error;       // why it could not be opened or read, naming it
  ParseError parse_error;  // why its text was refused (failure is NONE otherwise)
};

// Loads the six table files of the open folder into `tables`, in load
// order, each as parse_table over the whole file would; a table of
// `tables` that already has a kept id keeps it, as parse_table does.
// Gives one FileLoad for each file up to the first that failed, counting a
// missing file as failed only if `missing_stops`; a missing file that does
// not stop leaves its table as it was. On failure the tables that loaded
// are not to be used: the caller drops them all.
std::vector<FileLoad> load_shop_tables(const Folder& folder, ShopTables& tables, bool missing_stops);

// The same procedure for any of the tables, read from the files a caller
// chooses (the tools read a table as a journal will leave it, a copy reads
// again the tables another copy saved). `open_file` opens the file of a
// table and hands it to `use` as read_file_at_offsets does; whether a file
// is large is guessed from the size of the table's own name in the folder.
// The tables `ids` (distinct, in load order) are loaded into `tables`, each
// as parse_table over its whole file would; one FileLoad comes for each up
// to the first for which `stops` is true, all of them when it never is.
using TableOpener = std::function<bool(TableId id, const OffsetUser& use, bool& missing,
                                       std::string& error)>;
using LoadStops = std::function<bool(const FileLoad& load)>;
std::vector<FileLoad> load_table_files(const Folder& folder, const std::vector<TableId>& ids,
                                       const TableOpener& open_file, const LoadStops& stops,
                                       ShopTables& tables);

// The same procedure for one text held anywhere (tests and the fuzz target
// use texts in memory): cut into pieces of pool_settings().split_bytes when
// it is at least twice that, and read on a pool of pool_settings().threads,
// which may be 1. The outcome is that of parse_table over the whole text.
template <typename Record>
bool parse_table_in_pieces(const TextSource& text, Table<Record>& table, ParseError& error);
