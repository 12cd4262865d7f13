#include "storage/int_runs.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

#if defined(__SSE2__)
// Of the 64 bytes at p: puts in `lf` a bit for each line feed, and gives
// true iff each byte is a line feed or a digit. Which bytes are neither
// does not matter, so that the four quarters share one mask at the end.
[[gnu::always_inline]] inline bool classify(const char* p, uint64_t& lf) {
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  __m128i known = _mm_set1_epi8(-1);
  lf = 0;
  for (int i = 0; i < 4; ++i) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    __m128i is_lf = _mm_cmpeq_epi8(bytes, line_feed);
    // A digit, less '0', is at most 9 taken unsigned.
    __m128i value = _mm_sub_epi8(bytes, zero);
    __m128i is_digit = _mm_cmpeq_epi8(_mm_max_epu8(value, nine), nine);
    known = _mm_and_si128(known, _mm_or_si128(is_lf, is_digit));
    lf |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(is_lf))) << (16 * i);
  }
  return _mm_movemask_epi8(known) == 0xFFFF;
}
#endif

}  // namespace

size_t classify_blocks(const char* text, size_t blocks, uint64_t* lf) {
#if defined(__SSE2__)
  uint64_t after_lf = 1;  // a line end at the very start is an empty line
  for (size_t b = 0; b < blocks; ++b) {
    if (!classify(text + 64 * b, lf[b]) || (lf[b] & ((lf[b] << 1) | after_lf)) != 0) return b;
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
