// --edit and --import on a shop on a server (`--db postgresql://...`),
// with the words and statuses of the same tools on a folder; the shop is
// named as the other tools name it (server_place: "<database> (<where the
// server is>)"), a table after it as a folder's is: "<that>/client".
//
// --edit reads the whole shop in one snapshot, opens the editor with no
// transaction open (the form, its reading back and the rule book's check
// of the change are edit_table's own), then stores the form in one
// transaction under the shop's lock (storage/server/server_changes.h). A
// counter may have worked meanwhile; the edit is refused, and nothing of
// it stored, when a record whose fields it changes, or that it removes, is
// no longer on the server as the snapshot had it: each is read again under
// the lock and compared field by field with the snapshot's, and a record
// the edit adds under an id the operator typed must still be absent.
// Records the edit leaves alone, or only moves (only their positions are
// written), may have changed meanwhile: that is no reason to refuse, and
// what the counter gave them stays (the server's own rules refuse at the
// commit a change the two together would make wrong). A record the edit
// adds with id 0 takes its id after the highest the table has issued as
// the server says it under the lock; the records from the first one the
// form moved or added on take positions after the table's last.
//
// --import reads the file first when it comes on standard input (so that
// the lock is never held while a person or a pipe writes it), then takes
// the lock, reads the shop as it is under it, reads and checks the rows as
// import_table does, and adds them after the table's last record, with
// their lines of history, in that same transaction.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "console/terminal/console.h"
#include "console/tools/csv.h"
#include "console/tools/csv_text.h"
#include "storage/table_registry.h"

// run_edit for a shop on the server `uri`: the tables `ids`.
int run_server_edit(Console& console, const std::string& uri, const std::vector<TableId>& ids);

// run_import for a shop on the server `uri`.
int run_server_import(Console& console, const std::string& uri, TableId id,
                      const std::string& file, std::optional<CsvDialect> dialect,
                      Charset charset, bool allow_repeats);
