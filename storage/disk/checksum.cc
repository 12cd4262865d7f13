#include "storage/disk/checksum.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint64_t FNV_PRIME = 0x100000001b3ULL;

// One 32-byte block: a word into each lane.
void add_block(uint64_t (&lanes)[4], const unsigned char* block) {
  for (int i = 0; i < 4; ++i) {
    uint64_t word;
    std::memcpy(&word, block + 8 * i, 8);
    lanes[i] = (lanes[i] ^ word) * FNV_PRIME;
  }
}

uint64_t mixed(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

}  // namespace

void Checksum::add(const char* data, size_t count) {
  // FNV-1a over 64-bit words in four lanes rather than over bytes: four
  // independent multiplies a block keep the checksum of a large table far
  // below the cost of writing it.
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  size_t have = size % 32;
  size += count;
  if (have != 0) {
    size_t take = std::min(count, 32 - have);
    std::memcpy(pending + have, bytes, take);
    bytes += take;
    count -= take;
    if (have + take < 32) return;
    add_block(lanes, pending);
  }
  for (; count >= 32; bytes += 32, count -= 32) add_block(lanes, bytes);
  std::memcpy(pending, bytes, count);
}

uint64_t Checksum::value() const {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (uint64_t lane : lanes) h = (h ^ mixed(lane)) * FNV_PRIME;
  for (size_t i = 0; i < size % 32; ++i) h = (h ^ pending[i]) * FNV_PRIME;
  return mixed(h ^ size);
}
