// --backup between a shop's two homes: a shop in a folder moved into an
// empty database on a PostgreSQL server, and a shop on a server copied into
// a folder as a shop that starts as it is (storage/server/server_move.h).
// The statuses are those of the folder's backup: 0 done, 1 refused or
// failed, 2 a usage error.
#pragma once

#include <string>

#include "console/terminal/console.h"

// Moves the shop in `folder` into the database `uri` names: refused, with
// every rule it breaks told as --check tells it and what to run, when the
// rule book finds a problem; refused when the database holds anything.
int run_move_to_server(Console& console, const std::string& folder, const std::string& uri);

// Writes the shop on the server `uri` names into `target` as a backup of a
// folder is written (same target rules, made whole or not at all).
int run_backup_from_server(Console& console, const std::string& uri, const std::string& target);
