// The orders that wait for a fish, outside the menus: a list of them with
// the fish that could serve each, the serving of one with the first unsold
// fish of its species, and the removal of one whose client gave up.
//
// The list only reads, as --check does. A fill and a cancellation change the
// shop as an entry does, beside copies running the menus on the folder:
// under the commit lock, on the tables as the files hold them at that
// moment, saved as one unit, all or nothing.
#pragma once

#include <cstdint>
#include <string>

#include "console/terminal/console.h"

// One line a waiting order, oldest first (table order): its client and
// species, and where the first unsold fish of that species is, if any.
// 0, or 1 with a message when the tables cannot be read.
int run_waiting(Console& console, const std::string& folder);

// Serves the waiting order `order` with the first unsold fish of its
// species: the order gets the fish's id, the fish is sold to the order's
// client, and a line says what to hand over. 0, or 1 with a message (no
// such order, one executed already, no unsold fish, a save that failed).
int run_fill(Console& console, const std::string& folder, int32_t order);

// Removes the waiting order `order`; its id is never issued again. An
// executed order is refused. 0, or 1 with a message.
int run_cancel(Console& console, const std::string& folder, int32_t order);
