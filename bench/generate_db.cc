// fishshop_generate FOLDER [RECORDS [SEED]]: writes a realistic shop into
// FOLDER/db/. RECORDS (default 1000000) is the number of specimens and of
// orders; the other tables scale with it (see shop_size).
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/generate.h"
#include "storage/records.h"

namespace {

// The whole text must be a positive number: "12x" stops before the end, an empty text gives an
// error, and "0" and "-5" fail the last test. value may be changed even when the result is false.
bool parse_number(const char* text, long long& value) {
  const char* end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, value);
  return ec == std::errc() && ptr == end && value > 0;
}

}  // namespace

int main(int argc, char** argv) {
  long long records = 1000000;
  long long seed = 1;
  // The count tests come first, so an argument is read only if it was given. The upper limit also
  // keeps records within int32_t for the cast below.
  if (argc < 2 || argc > 4 || (argc > 2 && !parse_number(argv[2], records)) ||
      (argc > 3 && !parse_number(argv[3], seed)) || records > 100000000) {
    std::fprintf(stderr, "usage: %s FOLDER [RECORDS (1..100000000, default 1000000) [SEED]]\n",
                 argv[0]);
    return 2;
  }
  ShopSize size = shop_size(static_cast<int32_t>(records));
  generate_shop(size, static_cast<uint64_t>(seed));
  std::string error;
  if (!write_shop(argv[1], error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  int64_t sold = 0;
  // is_sold holds a client's id, so the comparison adds 1 per sold specimen, not the id; zero in
  // is_exicuted marks a waiting order.
  for (const Specimen& s : specimens.items) sold += s.is_sold != 0;
  int64_t waiting = 0;
  for (const Order& o : orders.items) waiting += o.is_exicuted == 0;
  std::printf("%s/db: %d aquariums, %d feeds, %d species, %d specimens (%lld sold), "
              "%d clients, %d orders (%lld waiting)\n",
              argv[1], aquariums.count(), feeds.count(), fishes.count(), specimens.count(),
              static_cast<long long>(sold), clients.count(), orders.count(),
              static_cast<long long>(waiting));
  return 0;
}
