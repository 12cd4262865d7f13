/*
 * Prints the stock and TOP10 reports from the tables in memory. A ranking made here goes through
 * rank_species and show_top10; one made elsewhere goes to print_top10. Both end in print_rank, so
 * their lines look alike.
 */
#include "console/menus/reports.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "console/menus/listings.h"
#include "console/messages.h"
#include "storage/records.h"

void show_available_fish(Console& c, int32_t aquarium_id) {
  if (!aquariums.exists(aquarium_id)) return;
  say(c, msg::SPECIMEN_HEADER);
  for (const Specimen& s : specimens.items)
    if (s.aquarium_id == aquarium_id && s.is_sold == 0) print_row(c, s);
}

std::vector<TopEntry> rank_species() {
  // Orders per species id in one pass; a species listed twice under one id
  // gets the same count at both places, as a per-species count would.
  std::unordered_map<int32_t, int32_t> per_fish;
  per_fish.reserve(fishes.items.size());
  // Each species starts at 0, so one without orders is still ranked; emplace leaves a repeated
  // id's first entry alone.
  for (const Fish& f : fishes.items) per_fish.emplace(f.id, 0);
  for (const Order& o : orders.items) {
    auto it = per_fish.find(o.fish_id);
    // An order naming an unknown species is skipped, not given a row.
    if (it != per_fish.end()) ++it->second;
  }
  std::vector<TopEntry> rows;
  rows.reserve(fishes.items.size());
  for (size_t i = 0; i < fishes.items.size(); ++i) {
    int32_t id = fishes.items[i].id;
    rows.push_back(TopEntry{static_cast<int32_t>(i), id, per_fish[id]});
  }
  // Counts 2, 5, 2 at positions 0, 1, 2 come out as positions 1, 0, 2.
  std::stable_sort(rows.begin(), rows.end(), [](const TopEntry& a, const TopEntry& b) {
    return a.order_count > b.order_count;
  });
  return rows;
}

namespace {

void print_rank(Console& c, size_t rank, const Fish& fish, int32_t count) {
  write_text(c, std::to_string(rank) + "\t");
  write_stored_text(c, fish.name);
  write_text(c, " (" + std::to_string(count) + ")\n");
}

}  // namespace

void show_top10(Console& c) {
  std::vector<TopEntry> rows = rank_species();
  write_text(c, "\n");
  for (size_t r = 0; r < rows.size() && r < 10; ++r)
    print_rank(c, r + 1, fishes.items[static_cast<size_t>(rows[r].index)], rows[r].order_count);
}

void print_top10(Console& c, const Table<Fish>& ranked, const std::vector<int32_t>& counts) {
  write_text(c, "\n");
  // The shorter list sets the limit: 3 species with 2 counts print 2 lines.
  for (size_t r = 0; r < ranked.items.size() && r < counts.size() && r < 10; ++r)
    print_rank(c, r + 1, ranked.items[r], counts[r]);
}
