#include "storage/text/text_window.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

size_t capacity_for(const TextSource& source) {
  size_t capacity = source.window > 0 ? source.window : DEFAULT_WINDOW;
  // A small file needs a window of about its size (with room in case it grew
  // since its size was taken); the window slides on if it did grow further.
  if (source.window == 0 && source.size > 0)
    capacity = std::min(capacity, std::max(SMALL_WINDOW, source.size * 2));
  return capacity;
}

}  // namespace

TextSource::TextSource(size_t text_size, std::function<long(char*, size_t)> read_on, size_t view)
    : size(text_size), window(view) {
  auto next = std::make_shared<uint64_t>(0);  // the offset the next read must ask for
  read = [read_on = std::move(read_on), next](char* into, size_t room, uint64_t offset) -> long {
    if (offset != *next) return -1;
    long n = read_on(into, room);
    if (n > 0) *next += static_cast<uint64_t>(n);
    return n;
  };
}

TextSource text_in_memory(std::string_view text) {
  return TextSource(text.size(), [text](char* into, size_t room, uint64_t offset) -> long {
    if (offset >= text.size()) return 0;
    size_t n = std::min<size_t>(room, text.size() - static_cast<size_t>(offset));
    std::memcpy(into, text.data() + offset, n);
    return static_cast<long>(n);
  });
}

TextWindow open_window(const TextSource& source) {
  SpareWindow none;
  return open_window(source, none);
}

TextWindow open_window(const TextSource& source, SpareWindow& spare) {
  TextWindow w;
  w.source = &source;
  w.capacity = capacity_for(source);
  if (spare.buffer != nullptr && spare.capacity >= w.capacity) {
    w.buffer = spare.buffer;
    w.capacity = spare.capacity;
    w.owned = std::move(spare.owned);
    spare = SpareWindow{};
  } else {
    // Not zeroed: only the bytes read into it are ever looked at.
    w.owned = std::make_unique_for_overwrite<char[]>(window_bytes(w.capacity));
    w.buffer = w.owned.get();
  }
  std::memset(w.buffer, '0', WINDOW_BEHIND);
  return w;
}

void keep_for_next(TextWindow& window, SpareWindow& spare) {
  if (window.buffer == nullptr || window.capacity < spare.capacity) return;
  spare.buffer = window.buffer;
  spare.capacity = window.capacity;
  spare.owned = std::move(window.owned);
  window.buffer = nullptr;
}

bool slide(TextWindow& w, size_t drop) {
  char* view = w.buffer + WINDOW_BEHIND;
  size_t kept = w.filled - drop;
  if (kept > 0 && drop > 0) std::memmove(view, view + drop, kept);
  w.filled = kept;
  w.dropped += drop;
  while (w.filled < w.capacity) {
    long got = w.source->read(view + w.filled, w.capacity - w.filled, w.dropped + w.filled);
    if (got < 0) {
      w.ended = true;
      return false;
    }
    if (got == 0) {
      w.ended = true;
      break;
    }
    w.filled += static_cast<size_t>(got);
  }
  return true;
}
