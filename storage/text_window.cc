#include "storage/text_window.h"

#include <algorithm>
#include <cstring>

TextWindow open_window(const TextSource& source) {
  TextWindow w;
  w.source = &source;
  w.capacity = source.window > 0 ? source.window : DEFAULT_WINDOW;
  // A small file needs a window of about its size (with room in case it grew
  // since its size was taken); the window slides on if it did grow further.
  if (source.window == 0 && source.expected_size > 0)
    w.capacity = std::min(w.capacity, std::max(SMALL_WINDOW, source.expected_size * 2));
  // Not zeroed: only the bytes read into it are ever looked at.
  w.buffer = std::make_unique_for_overwrite<char[]>(WINDOW_BEHIND + w.capacity);
  std::memset(w.buffer.get(), '0', WINDOW_BEHIND);
  return w;
}

bool slide(TextWindow& w, size_t drop) {
  char* view = w.buffer.get() + WINDOW_BEHIND;
  size_t kept = w.filled - drop;
  if (kept > 0 && drop > 0) std::memmove(view, view + drop, kept);
  w.filled = kept;
  w.dropped += drop;
  while (w.filled < w.capacity) {
    long got = w.source->read(view + w.filled, w.capacity - w.filled);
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
