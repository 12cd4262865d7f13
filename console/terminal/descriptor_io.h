// Reading and writing raw descriptors: standard input, output and error,
// and the pipe to a pager. The only code of the console that calls read,
// write and poll.
#pragma once

#include <cstddef>

enum class ReadResult { DATA, END, TIMEOUT, ERROR };

// Reads at most `size` bytes, waiting at most `timeout_ms` (-1: no limit).
// `got` is the number of bytes read when the result is DATA.
ReadResult read_some(int fd, char* buffer, size_t size, int timeout_ms, size_t& got);

// Writes everything, retrying short writes and interruptions. False (errno
// set) at the first failure.
bool write_fully(int fd, const char* data, size_t size);

// Closes the descriptor. Gives 0, or the errno of a failure (a write the
// system had taken and could not finish shows only here).
int close_descriptor(int fd);
