#include "storage/int_runs.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

#if defined(__SSE2__)
// Of the 64 bytes at p: bit i of `lf` set where p[i] is a line feed, of
// `other` where it is neither a line feed nor a digit.
[[gnu::always_inline]] inline void classify(const char* p, uint64_t& lf, uint64_t& other) {
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  lf = 0;
  other = 0;
  for (int i = 0; i < 4; ++i) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    __m128i is_lf = _mm_cmpeq_epi8(bytes, line_feed);
    // A digit, less '0', is at most 9 taken unsigned.
    __m128i value = _mm_sub_epi8(bytes, zero);
    __m128i is_digit = _mm_cmpeq_epi8(_mm_max_epu8(value, nine), nine);
    auto lf_bits = static_cast<uint32_t>(_mm_movemask_epi8(is_lf));
    auto known = static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(is_lf, is_digit)));
    lf |= static_cast<uint64_t>(lf_bits) << (16 * i);
    other |= static_cast<uint64_t>(~known & 0xFFFFu) << (16 * i);
  }
}
#endif

}  // namespace

size_t classify_blocks(const char* text, size_t blocks, uint64_t* lf) {
#if defined(__SSE2__)
  uint64_t after_lf = 1;  // a line end at the very start is an empty line
  for (size_t b = 0; b < blocks; ++b) {
    uint64_t other;
    classify(text + 64 * b, lf[b], other);
    if ((other | (lf[b] & ((lf[b] << 1) | after_lf))) != 0) return b;
    after_lf = lf[b] >> 63;
  }
  return blocks;
#else
  (void)text;
  (void)blocks;
  (void)lf;
  return 0;
#endif
}
