// A realistic shop of a given size, for the benchmarks and the side-by-side
// comparison: the six global tables filled by the shop's rules, and written
// out as a db/ folder.
#pragma once

#include <cstdint>
#include <string>

struct ShopSize {
  int32_t aquariums = 0;
  int32_t feeds = 0;
  int32_t fishes = 0;
  int32_t specimens = 0;
  int32_t clients = 0;
  int32_t orders = 0;
};

// `records` specimens and orders; a hundredth as many aquariums, a thousandth
// as many feeds, a tenth as many species and clients (at least a few of each).
ShopSize shop_size(int32_t records);

// Fills the six global tables (emptied first). Every specimen lives in an
// aquarium of its species' type; about four in five specimens are sold, each
// named by exactly one executed order of the client it went to, and each
// species sells its specimens in table order, as allocation does. The other
// orders wait, mostly for species with nothing left to sell. Names are
// Russian, in code page 866. The same seed gives the same shop.
void generate_shop(const ShopSize& size, uint64_t seed = 1);

// Writes the six global tables to <folder>/db/ (created if missing), plainly:
// no temporary files, no syncs. Returns false with a message on failure.
bool write_shop(const std::string& folder, std::string& error);
