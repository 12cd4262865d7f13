// The two read-only reports: the unsold fish of one aquarium, and the ten
// most ordered species. Neither changes a table.
#pragma once

#include <cstdint>
#include <vector>

#include "console/terminal/console.h"
#include "storage/records.h"

// The specimen header and one row per unsold specimen living in the
// aquarium, in table order; nothing at all if the aquarium does not exist.
void show_available_fish(Console& console, int32_t aquarium_id);

struct TopEntry {
  int32_t index = 0;        // the species' position in fishes.items
  int32_t fish_id = 0;
  int32_t order_count = 0;  // orders for the species, waiting or executed
};

// Every species with its order count, most ordered first; equal counts keep
// their fish-table order.
std::vector<TopEntry> rank_species();

// "\n", then up to ten lines "rank\tname (count)\n".
void show_top10(Console& console);

// The same lines for species already ranked (by a server): `ranked` in rank
// order, each with its count beside it in `counts`.
void print_top10(Console& console, const Table<Fish>& ranked, const std::vector<int32_t>& counts);
