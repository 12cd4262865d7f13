// The fast reader of the all-integer tables (specimens and orders): runs of
// records exactly as the writer lays out the usual values, read many records
// at a time. Anything else (signs, numbers of nine digits or more, CR LF,
// blank lines, several numbers to a line) ends the run; the general reader
// takes the record from there, and the outcome is the same either way.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The value of eight digit bytes (each 0..9, the first digit in the lowest byte).
inline int32_t eight_digits(uint64_t v) {
  v = v * 10 + (v >> 8);
  v = (((v & 0x000000FF000000FFULL) * 0x000F424000000064ULL) +
       (((v >> 16) & 0x000000FF000000FFULL) * 0x0000271000000001ULL)) >> 32;
  return static_cast<int32_t>(v);
}

// What a run took from the start of the text.
struct IntRun {
  size_t records = 0;
  size_t bytes = 0;  // up to and with the line end of the last record taken
};

// The line feeds among the `size` bytes at `text`: what a large text's
// pieces count first, so that each knows the line it starts on.
size_t count_line_feeds(const char* text, size_t size);

// A stretch of at most RUN_BYTES is classified per call.
constexpr size_t RUN_BYTES = 64 << 10;
constexpr size_t RUN_BLOCKS = RUN_BYTES / 64;

// Of the whole 64-byte blocks at `text` (at most RUN_BLOCKS), puts in lf[b]
// a bit for each line feed of block b, and gives how many blocks from the
// first hold nothing but digits and line ends, and no empty line (a line end
// at the very start is one).
size_t classify_blocks(const char* text, size_t blocks, uint64_t* lf);

// DIGITS_ENDING[n] keeps the low half of each of the last n of 8 bytes: of a
// digit byte that is its value, and the bytes before the number are cleared,
// so that they count as leading zeros.
inline constexpr uint64_t DIGITS_ENDING[9] = {
    0,
    0x0F00000000000000ULL,
    0x0F0F000000000000ULL,
    0x0F0F0F0000000000ULL,
    0x0F0F0F0F00000000ULL,
    0x0F0F0F0F0F000000ULL,
    0x0F0F0F0F0F0F0000ULL,
    0x0F0F0F0F0F0F0F00ULL,
    0x0F0F0F0F0F0F0F0FULL,
};

// The number of `length` digits whose line end is at `at`, read as the 8
// bytes that end there.
// REQUIRES: length <= 8, the `length` bytes before `at` are digits, and the
// 8 bytes before `at` can be read.
[[gnu::always_inline]] inline int32_t number_ending_at(const char* at, size_t length) {
  uint64_t chunk;
  std::memcpy(&chunk, at - 8, 8);
  return eight_digits(chunk & DIGITS_ENDING[length]);
}

#if defined(__SSE2__)
// The numbers of `lengths[k]` digits whose line ends are at `at[k]`, two at
// a time: each half of a 16-byte register weighs its eight digits as
// eight_digits does, pairs of digits first, then pairs of pairs. The scalar
// way takes two 64-bit multiplies a number, and with four or six numbers a
// record those multiplies, not the finding of line ends, set the pace.
// REQUIRES: what number_ending_at requires, for each k.
template <size_t N>
[[gnu::always_inline]] inline void numbers_ending_at(const char* const (&at)[N],
                                                     const size_t (&lengths)[N],
                                                     int32_t (&values)[N]) {
  const __m128i low_bytes = _mm_set1_epi16(0x00FF);
  const __m128i ten = _mm_set1_epi16(10);
  const __m128i hundred_one = _mm_set_epi16(1, 100, 1, 100, 1, 100, 1, 100);
  const __m128i ten_thousand = _mm_set_epi32(0, 10000, 0, 10000);
  __m128i pairs[(N + 1) / 2];
#pragma GCC unroll 8
  for (size_t p = 0; p < (N + 1) / 2; ++p) {
    const size_t a = 2 * p, b = 2 * p + 1 < N ? 2 * p + 1 : 2 * p;
    __m128i chunks = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[a] - 8)),
                                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[b] - 8)));
    __m128i masks = _mm_unpacklo_epi64(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&DIGITS_ENDING[lengths[a]])),
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&DIGITS_ENDING[lengths[b]])));
    __m128i digits = _mm_and_si128(chunks, masks);
    __m128i two = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(digits, low_bytes), ten),
                                _mm_srli_epi16(digits, 8));
    __m128i four = _mm_madd_epi16(two, hundred_one);
    pairs[p] = _mm_add_epi64(_mm_mul_epu32(four, ten_thousand), _mm_srli_epi64(four, 32));
  }
  // Each pair's two values are in its 32-bit lanes 0 and 2.
  size_t k = 0;
#pragma GCC unroll 8
  for (; k + 4 <= N; k += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values + k),
                     _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(pairs[k / 2]),
                                                     _mm_castsi128_ps(pairs[k / 2 + 1]),
                                                     _MM_SHUFFLE(2, 0, 2, 0))));
  if (N - k >= 2) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(values + k),
                     _mm_shuffle_epi32(pairs[k / 2], _MM_SHUFFLE(3, 1, 2, 0)));
    k += 2;
  }
  if (N - k == 1) values[k] = _mm_cvtsi128_si32(pairs[k / 2]);
}
#endif

// Reads records of N integers each from the start of `text` while each field
// is one to eight digits ended by LF and the record's last LF lies in `text`,
// handing each record's values, in file order, to `take`; stops at the first
// record that is not like that, after `max_records`, or before a record that
// `take` refuses (gives false for). A record starting with a line end is never taken.
// REQUIRES: the 8 bytes before text.data() can be read (their values do not matter).
template <size_t N, typename Take>
[[gnu::always_inline]] inline IntRun read_int_run(std::span<const char> text, size_t max_records,
                                                  Take&& take) {
  IntRun run;
  const char* const base = text.data();
#if defined(__SSE2__)
  // Two passes over whole 64-byte blocks: the first finds the line ends and
  // where the writer's layout stops; the second takes each number as the 8
  // bytes that end at its line end, independently of the others.
  uint64_t lf[RUN_BLOCKS];
  const size_t blocks = classify_blocks(base, std::min(text.size() / 64, RUN_BLOCKS), lf);
  if (blocks > 0) {
    size_t block = 0;
    size_t block_start = 0;
    uint64_t ends = lf[0];
    while (run.records < max_records) {
      const char* ends_at[N];
      size_t lengths[N];
      size_t field = run.bytes;
#pragma GCC unroll 8
      for (size_t k = 0; k < N; ++k) {
        if (ends == 0) [[unlikely]] {
          // A record spans at most two blocks, but a block may hold no line end.
          do {
            if (++block == blocks) return run;
            ends = lf[block];
          } while (ends == 0);
          block_start = 64 * block;
        }
        size_t at = block_start + static_cast<size_t>(std::countr_zero(ends));
        ends &= ends - 1;
        size_t length = at - field;
        if (length > 8) return run;
        ends_at[k] = base + at;
        lengths[k] = length;
        field = at + 1;
      }
      int32_t values[N];
      numbers_ending_at(ends_at, lengths, values);
      if (!take(values)) return run;
      run.bytes = field;
      ++run.records;
    }
    return run;
  }
  // Whole blocks do not reach the end of the first record: that one by
  // hand, then blocks again at the next call.
  max_records = std::min<size_t>(max_records, 1);
#endif
  // Byte by byte.
  const size_t size = text.size();
  while (run.records < max_records) {
    int32_t values[N];
    size_t at = run.bytes;
    for (size_t k = 0; k < N; ++k) {
      size_t start = at;
      while (at < size && at - start < 9 && static_cast<unsigned char>(base[at] - '0') < 10) ++at;
      size_t length = at - start;
      if (length == 0 || length > 8 || at == size || base[at] != '\n') return run;
      values[k] = number_ending_at(base + at, length);
      ++at;
    }
    if (!take(values)) return run;
    run.bytes = at;
    ++run.records;
  }
  return run;
}
