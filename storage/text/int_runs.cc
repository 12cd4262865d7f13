#include "storage/text/int_runs.h"

#include <algorithm>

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

size_t count_line_feeds(const char* text, size_t size) {
  size_t total = 0;
  size_t i = 0;
#if defined(__SSE2__)
  // Each byte of a counter takes the line feeds of its lane, 255 rounds at
  // most before it is summed up, four counters side by side.
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  auto lfs = [&](size_t at) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at)), line_feed);
  };
  while (size - i >= 64) {
    __m128i a = zero, b = zero, c = zero, d = zero;
    const size_t stop = i + 64 * std::min<size_t>((size - i) / 64, 255);
    for (; i < stop; i += 64) {
      a = _mm_sub_epi8(a, lfs(i));
      b = _mm_sub_epi8(b, lfs(i + 16));
      c = _mm_sub_epi8(c, lfs(i + 32));
      d = _mm_sub_epi8(d, lfs(i + 48));
    }
    for (__m128i counts : {a, b, c, d}) {
      __m128i sums = _mm_sad_epu8(counts, zero);
      total += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
               static_cast<size_t>(_mm_extract_epi16(sums, 4));
    }
  }
#endif
  for (; i < size; ++i) total += text[i] == '\n';
  return total;
}
