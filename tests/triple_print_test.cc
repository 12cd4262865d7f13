// The print of a multiset of triples: equal multisets give equal prints in
// any order and any split, and a multiset changed in any one way gives
// another print.
#include "storage/rules/triple_print.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <vector>

namespace {

using Triple = std::array<int32_t, 3>;

// Starts from an empty print and folds the triples in one at a time. Prints are compared only when
// made at the same point, so each test draws one and passes it to every call.
TriplePrint print_of(const PrintPoint& point, const std::vector<Triple>& triples) {
  TriplePrint p;
  for (const Triple& t : triples) p.add(point, t[0], t[1], t[2]);
  return p;
}

PrintPoint drawn_point() {
  PrintPoint point;
  // EXPECT, not ASSERT: a fatal gtest assertion returns without a value, which this function
  // cannot do.
  EXPECT_TRUE(random_print_point(point));
  for (int i = 0; i < PRINT_LANES; ++i) {
    EXPECT_LT(point.r[i], PRINT_PRIME);
    EXPECT_LT(point.s[i], PRINT_PRIME);
  }
  return point;
}

TEST(TriplePrint, TheProductModuloThePrimeIsExactAtItsEdges) {
  // PRINT_PRIME itself is among the factors, so an operand that is congruent to zero but not
  // reduced is covered too.
  const uint64_t values[] = {0, 1, 2, 3, (uint64_t{1} << 32) - 1, uint64_t{1} << 32, PRINT_PRIME - 2,
                             PRINT_PRIME - 1, PRINT_PRIME, 0x123456789abcdefULL & PRINT_PRIME};
  for (uint64_t a : values)
    for (uint64_t b : values) {
      const uint64_t got = print_mul(a, b);
      // The bound is 2^61 and not the prime: the result need not be fully reduced, which is why
      // the next check takes the remainder of both sides.
      EXPECT_LT(got, uint64_t{1} << 61) << a << " * " << b;
      // One factor is widened before multiplying; a plain 64-bit product would wrap and spoil the
      // expected value.
      EXPECT_EQ(got % PRINT_PRIME, static_cast<uint64_t>((static_cast<PrintWide>(a) * b) % PRINT_PRIME))
          << a << " * " << b;
    }
  std::mt19937_64 random(7);
  for (int i = 0; i < 100000; ++i) {
    // The shift leaves 61 bits, so both factors stay below 2^61, the same bound the results keep
    // above.
    const uint64_t a = random() >> 3, b = random() >> 3;
    ASSERT_EQ(print_mul(a, b) % PRINT_PRIME, static_cast<uint64_t>((static_cast<PrintWide>(a) * b) % PRINT_PRIME));
  }
}

TEST(TriplePrint, EqualMultisetsGiveEqualPrintsInAnyOrderAndSplit) {
  const PrintPoint point = drawn_point();
  std::vector<Triple> triples;
  for (int32_t i = 1; i <= 20000; ++i) triples.push_back({i, 1 + i % 30, 1 + i % 20});
  // The loop made {5, 6, 6} for i = 5, so these two are the only copies of {5, 6, 7}.
  triples.push_back({5, 6, 7});
  triples.push_back({5, 6, 7});  // a triple twice
  triples.push_back({-1, INT32_MAX, (1 << 29) - 1});  // the largest numbers in bounds
  const TriplePrint whole = print_of(point, triples);
  // Repeats count separately: 20000 + 2 + 1 = 20003.
  EXPECT_EQ(whole.count, static_cast<int64_t>(triples.size()));

  std::vector<Triple> shuffled = triples;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
  EXPECT_TRUE(same_print(print_of(point, shuffled), whole));

  // In pieces, joined in another order.
  TriplePrint joined;
  for (size_t from = shuffled.size(); from > 0;) {
    const size_t to = from;
    // Pieces are cut from the back, 25 of 777 and a last one of 578; the comparison keeps the
    // unsigned index from wrapping below zero.
    from = from > 777 ? from - 777 : 0;
    joined.join(print_of(point, std::vector<Triple>(shuffled.begin() + static_cast<long>(from),
                                                    shuffled.begin() + static_cast<long>(to))));
  }
  EXPECT_TRUE(same_print(joined, whole));
  EXPECT_TRUE(same_print(TriplePrint{}, print_of(point, {})));
}

TEST(TriplePrint, ATripleOutOfTheBoundsMatchesNothingNotEvenItself) {
  const PrintPoint point = drawn_point();
  // Each case breaks one bound: the second number must not be negative, the third must lie in 0 to
  // 2^29 - 1.
  for (const Triple& beyond : {Triple{1, -1, 1}, Triple{1, INT32_MIN, 1}, Triple{1, 1, 1 << 29},
                               Triple{1, 1, -1}, Triple{1, 1, INT32_MAX}}) {
    const std::vector<Triple> triples = {{1, 2, 3}, beyond};
    EXPECT_FALSE(same_print(print_of(point, triples), print_of(point, triples)))
        << beyond[0] << " " << beyond[1] << " " << beyond[2];
    TriplePrint joined = print_of(point, {{1, 2, 3}});
    // Only the joined-in side is out of bounds, so join must carry that over to a print that was
    // good.
    joined.join(print_of(point, {beyond}));
    EXPECT_FALSE(same_print(joined, joined));
  }
}

TEST(TriplePrint, AMultisetChangedInAnyOneWayGivesAnotherPrint) {
  const PrintPoint point = drawn_point();
  std::vector<Triple> base;
  for (int32_t i = 1; i <= 5000; ++i) base.push_back({i, 1 + i % 30, 1 + i % 20});
  base.push_back({77, 77, 77});
  const TriplePrint base_print = print_of(point, base);
  struct Case {
    const char* what;
    std::function<void(std::vector<Triple>&)> change;
  };
  // Most cases keep the number of triples, so the count alone cannot tell them apart. The trade
  // turns {14, 15, 15} and {15, 16, 16} into {14, 16, 15} and {15, 15, 16}, leaving each column's
  // values as they were.
  const Case cases[] = {
      {"a first number changed by one", [](auto& t) { t[10][0] += 1; }},
      {"a second number changed by one", [](auto& t) { t[10][1] += 1; }},
      {"a third number changed by one", [](auto& t) { t[10][2] -= 1; }},
      {"the second and third swapped", [](auto& t) { std::swap(t[40][1], t[40][2]); }},
      {"the first and second swapped", [](auto& t) { std::swap(t[12][0], t[12][1]); }},
      {"two triples trading their second numbers", [](auto& t) { std::swap(t[13][1], t[14][1]); }},
      {"a triple dropped", [](auto& t) { t.erase(t.begin() + 15); }},
      {"a triple added", [](auto& t) { t.push_back({9000, 1, 1}); }},
      {"a triple repeated in place of another", [](auto& t) { t[16] = t[17]; }},
      {"a first number's sign bit set", [](auto& t) { t[18][0] |= INT32_MIN; }},
      {"a second number's highest bit in bounds set", [](auto& t) { t[19][1] |= 1 << 30; }},
      {"a third number's highest bit in bounds set", [](auto& t) { t[20][2] |= 1 << 28; }},
      {"one more of a triple there twice", [](auto& t) { t.push_back({77, 77, 77}); }},
  };
  for (const Case& c : cases) {
    // A fresh copy each time, so that changes do not pile up and each differs from the base in one
    // way.
    std::vector<Triple> changed = base;
    c.change(changed);
    EXPECT_FALSE(same_print(print_of(point, changed), base_print)) << c.what;
  }
}

}  // namespace
