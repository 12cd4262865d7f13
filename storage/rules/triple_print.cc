#include "storage/rules/triple_print.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace {

// Fills `into` from the system's random source.
bool random_bytes(void* into, size_t size) {
  auto* at = static_cast<char*>(into);
  while (size > 0) {
    ssize_t got = ::getrandom(at, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

bool random_print_point(PrintPoint& point) {
  uint64_t bits[2 * PRINT_LANES];
  if (!random_bytes(bits, sizeof bits)) return false;
  // Each value is 61 random bits, drawn again in the one case of 2^61 that
  // is not below the prime: uniform below it.
  for (uint64_t& b : bits)
    while ((b >>= 3) >= PRINT_PRIME)
      if (!random_bytes(&b, sizeof b)) return false;
  std::memcpy(point.r, bits, sizeof point.r);
  std::memcpy(point.s, bits + PRINT_LANES, sizeof point.s);
  return true;
}

bool same_print(const TriplePrint& a, const TriplePrint& b) {
  if (a.count != b.count || a.beyond != 0 || b.beyond != 0) return false;
  for (int i = 0; i < PRINT_LANES; ++i)
    if (a.lane[i] % PRINT_PRIME != b.lane[i] % PRINT_PRIME) return false;
  return true;
}
