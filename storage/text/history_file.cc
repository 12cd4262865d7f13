#include "storage/text/history_file.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>

#include "storage/disk/file_io.h"
#include "storage/disk/file_seam.h"
#include "storage/messages.h"
#include "storage/russian.h"

namespace {

using namespace storage_msg;

std::optional<HistoryTime>& fixed_clock() {
  static std::optional<HistoryTime> fixed;
  return fixed;
}

std::string& counter_name() {
  static std::string name = "pipe";
  return name;
}

// The offset of the last line feed before `end`, found reading backwards a
// piece at a time, or -1 when there is none; -errno when a read failed.
int64_t last_line_feed(int fd, uint64_t end) {
  char piece[4096];
  while (end > 0) {
    const uint64_t from = end > sizeof piece ? end - sizeof piece : 0;
    const size_t want = static_cast<size_t>(end - from);
    long n = file_seam().read_at(fd, piece, want, from);
    if (n < 0) return n;
    if (static_cast<size_t>(n) != want) return -EIO;  // shorter than it was a moment ago
    for (size_t i = want; i > 0; --i)
      if (piece[i - 1] == '\n') return static_cast<int64_t>(from + i - 1);
    end = from;
  }
  return -1;
}

// Where a history of `size` bytes whose last line is torn is cut: after its
// last line feed. Gives -errno when the end could not be read, and `size`
// when the last byte is a line feed (nothing to cut).
int64_t whole_end(int fd, uint64_t size) {
  char last = 0;
  long n = file_seam().read_at(fd, &last, 1, size - 1);
  if (n < 0) return n;
  if (n != 1) return -EIO;
  if (last == '\n') return static_cast<int64_t>(size);
  int64_t feed = last_line_feed(fd, size - 1);
  if (feed < -1) return feed;
  return feed + 1;
}

bool cut_history(const Folder& folder, const std::string& shown, uint64_t length,
                 std::string& error) {
  SaveLock lock(folder, false, error);
  return lock.held() && cut_and_sync(folder.fd, HISTORY, shown, length, error);
}

}  // namespace

HistoryTime history_now() {
  if (fixed_clock()) return *fixed_clock();
  return local_time(::time(nullptr));
}

bool set_history_clock(const char* text, std::string& error) {
  if (text == nullptr || *text == '\0') {
    fixed_clock().reset();
    return true;
  }
  HistoryTime t;
  if (!parse_time(text, t)) {
    error = fill(BAD_HISTORY_CLOCK, {text});
    return false;
  }
  fixed_clock() = t;
  return true;
}

HistoryClockOverride::HistoryClockOverride(const HistoryTime& t) : previous_(fixed_clock()) {
  fixed_clock() = t;
}

HistoryClockOverride::~HistoryClockOverride() { fixed_clock() = previous_; }

void set_history_counter(const std::string& name) {
  counter_name() = name;
  history_user();
  ::tzset();
}

const std::string& history_counter() { return counter_name(); }

const std::string& history_user() {
  static const std::string user = [] {
    const uid_t uid = ::geteuid();
    const struct passwd* pw = ::getpwuid(uid);
    return pw != nullptr && pw->pw_name != nullptr && *pw->pw_name != '\0'
               ? std::string(pw->pw_name)
               : std::to_string(uid);
  }();
  return user;
}

HistoryLine history_line(HistoryAction what, TableId table, int32_t id,
                         std::vector<std::string> values) {
  HistoryLine line;
  line.when = history_now();
  line.what = what;
  line.table = table;
  line.id = id;
  line.counter = history_counter();
  line.user = history_user();
  line.values = std::move(values);
  return line;
}

FileAppend history_append(std::vector<HistoryLine> lines) {
  auto held = std::make_shared<const std::vector<HistoryLine>>(std::move(lines));
  return history_append([held](const std::function<bool(std::string_view)>& sink) {
    for (const HistoryLine& line : *held)
      if (!sink(history_line_text(line))) return false;
    return true;
  });
}

FileAppend history_append(
    std::function<bool(const std::function<bool(std::string_view)>&)> produce) {
  FileAppend append;
  append.name = HISTORY;
  append.produce = std::move(produce);
  append.header = std::string(HISTORY_HEADER) + "\n";
  return append;
}

bool repair_history_tail(const Folder& folder, bool writable, std::vector<std::string>& notices,
                         std::string& error) {
  FileSeam& seam = file_seam();
  const std::string shown = join(folder.path, HISTORY);
  struct stat st;
  // Something else in its place, or a history that cannot be looked at, is
  // what the next save refuses and says; the start has nothing to mend.
  if (seam.stat_entry(folder.fd, HISTORY, st) < 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
    return true;
  int fd = seam.open_read(folder.fd, HISTORY);
  if (fd < 0) return true;
  const int64_t end = whole_end(fd, static_cast<uint64_t>(st.st_size));
  seam.close(fd);
  if (end < 0) return failed(error, CANNOT_READ_FILE, shown, static_cast<int>(-end));
  if (end == st.st_size) return true;
  if (!writable) {
    notices.push_back(fill(HISTORY_TAIL_LEFT, {shown}));
    return true;
  }
  if (!cut_history(folder, shown, static_cast<uint64_t>(end), error)) return false;
  notices.push_back(fill(HISTORY_TAIL_CUT, {shown}));
  return true;
}
