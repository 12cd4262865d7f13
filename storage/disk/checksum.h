// A checksum of a file's bytes, for the journal of a save of several files:
// it tells whether a temporary file is still the one the journal was
// written for.
#pragma once

#include <cstddef>
#include <cstdint>

// 64 bits over a file's bytes, fed in pieces of any size: the result depends
// only on the bytes.
struct Checksum {
  uint64_t lanes[4] = {0xcbf29ce484222325ULL, 0x84222325cbf29ce4ULL, 0x9ce484222325cbf2ULL,
                       0x2325cbf29ce48422ULL};
  uint64_t size = 0;
  unsigned char pending[32] = {};
  void add(const char* data, size_t count);
  uint64_t value() const;
};
