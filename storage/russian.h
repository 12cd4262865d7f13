// How the program's Russian sentences are built: a pattern whose %1, %2, ...
// are filled in turn, and the plural form a number takes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

// The pattern with %1 to %9 replaced by the parts in turn; a % followed by
// anything else stays as it is.
inline std::string fill(std::string_view pattern, std::initializer_list<std::string> parts) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' &&
        pattern[i + 1] <= '9' && static_cast<size_t>(pattern[i + 1] - '1') < parts.size()) {
      out += parts.begin()[pattern[i + 1] - '1'];
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// The form of a word after the number n: `one` after 1, 21, 31...; `few`
// after 2-4, 22-24...; `many` after 0, 5-20, 25-30...
inline const char* plural(int64_t n, const char* one, const char* few, const char* many) {
  const int64_t last = n % 10, last_two = n % 100;
  if (last_two >= 11 && last_two <= 14) return many;
  if (last == 1) return one;
  if (last >= 2 && last <= 4) return few;
  return many;
}
