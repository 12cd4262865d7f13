#include "console/terminal/descriptor_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

ReadResult read_some(int fd, char* buffer, size_t size, int timeout_ms, size_t& got) {
  got = 0;
  for (;;) {
    if (timeout_ms >= 0) {
      struct pollfd p {fd, POLLIN, 0};
      int rc = poll(&p, 1, timeout_ms);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) return ReadResult::ERROR;
      if (rc == 0) return ReadResult::TIMEOUT;
    }
    ssize_t n = read(fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    // A descriptor left non-blocking by whoever started us: nothing yet is
    // not the end of the input, so wait for it.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (timeout_ms >= 0) continue;  // poll above said readable: ask again
      struct pollfd p {fd, POLLIN, 0};
      if (poll(&p, 1, -1) < 0 && errno != EINTR) return ReadResult::ERROR;
      continue;
    }
    if (n < 0) return errno == EIO ? ReadResult::END : ReadResult::ERROR;
    if (n == 0) return ReadResult::END;
    got = static_cast<size_t>(n);
    return ReadResult::DATA;
  }
}

int close_descriptor(int fd) {
  // After EINTR the descriptor is closed already on Linux: not retried.
  if (close(fd) == 0 || errno == EINTR) return 0;
  return errno;
}

bool write_fully(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        struct pollfd p {fd, POLLOUT, 0};
        if (poll(&p, 1, -1) < 0 && errno != EINTR) return false;
        continue;
      }
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

