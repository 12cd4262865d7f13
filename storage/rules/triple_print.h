// A fingerprint of a multiset of triples of numbers, so that two multisets
// can be compared by one pass over each, neither looked up in the other:
// the check compares the sold specimens (id, client, species) with the
// executed orders (specimen, client, species) this way on a large shop,
// where looking each order's specimen up is a random read far from the
// cache.
//
// The triple (a, b, c) of 32-bit numbers, b below 2^31 and c below 2^29
// (an id, a client and a species as a shop holds them), is the pair (a, w)
// with w = b + 2^31 * c, both below the prime p = 2^61 - 1, and each of two
// lanes is the product of (r - a - s*w) over the triples, modulo p, at a
// point (r, s) drawn at random for each comparison. Two equal multisets
// give equal prints always. Two that differ are two different polynomials
// of degree n in (r, s) for n triples (distinct triples are distinct
// factors of degree one), which agree at a random point with a chance of
// at most n / p: with two lanes drawn apart, below 2^-80 for a million
// triples. A print that differs, or one that took a triple out of those
// bounds, says only that the multisets may differ; the caller then finds
// out in the slow way.
#pragma once

#include <cstdint>

constexpr uint64_t PRINT_PRIME = (uint64_t{1} << 61) - 1;
constexpr int PRINT_LANES = 2;

// The point of one comparison, its values below PRINT_PRIME.
struct PrintPoint {
  uint64_t r[PRINT_LANES];
  uint64_t s[PRINT_LANES];
};

// A point drawn from the system's random source; false if there is none,
// and the multisets are then to be compared the slow way.
bool random_print_point(PrintPoint& point);

__extension__ typedef unsigned __int128 PrintWide;

// a * b modulo PRINT_PRIME, for a, b below 2^61; the result is below 2^61
// and equal to the remainder or to it plus PRINT_PRIME.
[[gnu::always_inline]] inline uint64_t print_mul(uint64_t a, uint64_t b) {
  const PrintWide m = static_cast<PrintWide>(a) * b;
  const uint64_t sum = (static_cast<uint64_t>(m) & PRINT_PRIME) + static_cast<uint64_t>(m >> 61);
  return sum >= PRINT_PRIME ? sum - PRINT_PRIME : sum;
}

struct TriplePrint {
  uint64_t lane[PRINT_LANES] = {1, 1};
  int64_t count = 0;
  uint32_t beyond = 0;  // not 0 once a triple was out of the bounds

  // Takes the triple (a, b, c) in, each number as its 32 bits.
  [[gnu::always_inline]] void add(const PrintPoint& p, int32_t a, int32_t b, int32_t c) {
    const uint32_t ub = static_cast<uint32_t>(b), uc = static_cast<uint32_t>(c);
    beyond |= (ub >> 31) | (uc >> 29);
    const uint64_t ua = static_cast<uint32_t>(a);
    const uint64_t w = (ub & 0x7fffffffu) | (static_cast<uint64_t>(uc & 0x1fffffffu) << 31);
    for (int i = 0; i < PRINT_LANES; ++i) {
      // r - a - s*w, kept positive by 2 * PRINT_PRIME, folded below 2^61.
      uint64_t f = p.r[i] + 2 * PRINT_PRIME - ua - print_mul(p.s[i], w);
      f = (f & PRINT_PRIME) + (f >> 61);
      f = f >= PRINT_PRIME ? f - PRINT_PRIME : f;
      lane[i] = print_mul(lane[i], f);
    }
    ++count;
  }

  // Takes in the triples of another print made at the same point.
  void join(const TriplePrint& other) {
    for (int i = 0; i < PRINT_LANES; ++i) lane[i] = print_mul(lane[i], other.lane[i]);
    count += other.count;
    beyond |= other.beyond;
  }
};

// True iff the two prints, made at one point, are of as many triples, all
// within the bounds, and agree in every lane.
bool same_print(const TriplePrint& a, const TriplePrint& b);
