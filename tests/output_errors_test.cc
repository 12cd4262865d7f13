// Every action checks what it writes: into a full device, a closed standard
// output, or a pipe whose reader is gone (SIGPIPE ignored, as some callers
// have it), the real binary says "fishshop: ошибка записи: ..." and ends
// with status 1, and an entry made meanwhile stays stored.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

// PIPE_CLOSED_EARLY: a pipe whose reader takes the first EARLY_BYTES and
// closes it, as a pager quit at its first page does.
enum class Out { FULL_DEVICE, CLOSED, PIPE_WITHOUT_READER, PIPE_CLOSED_EARLY };
constexpr size_t EARLY_BYTES = 20000;

// The write end of a pipe whose read end is closed, made before the fork.
int readerless_pipe() {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  close(ends[0]);
  return ends[1];
}

// Runs the binary with standard output as `out`, the input given, and
// returns its status and what it said on standard error.
RunResult run_into(Out out, const std::vector<std::string>& args, const std::string& input,
                   const std::vector<std::string>& env = {"LC_ALL=C.UTF-8"}) {
  int read_end = -1;
  int pipe_end = out == Out::PIPE_WITHOUT_READER ? readerless_pipe() : -1;
  if (out == Out::PIPE_CLOSED_EARLY) {
    int ends[2];  // neither end is left open in the binary, but as its output
    if (pipe2(ends, O_CLOEXEC) != 0) return {};
    read_end = ends[0];
    pipe_end = ends[1];
  }
  SpawnedBinary spawned = spawn_binary(
      env,
      [out, pipe_end] {
        if (out == Out::FULL_DEVICE) {
          int fd = open("/dev/full", O_WRONLY);
          dup2(fd, 1);
          close(fd);
        } else if (out == Out::CLOSED) {
          close(1);
        } else {
          dup2(pipe_end, 1);
          signal(SIGPIPE, SIG_IGN);
        }
      },
      args);
  if (pipe_end >= 0) close(pipe_end);
  RunResult r;
  if (spawned.pid < 0) return r;
  if (read_end >= 0) {
    char first[EARLY_BYTES];
    size_t got = 0;
    for (ssize_t n = 1; n > 0 && got < EARLY_BYTES; got += n > 0 ? static_cast<size_t>(n) : 0)
      n = read(read_end, first + got, EARLY_BYTES - got);
    EXPECT_EQ(got, EARLY_BYTES) << "the output ended early";
    close(read_end);
  }
  if (!input.empty() && write(spawned.in, input.data(), input.size()) < 0) ADD_FAILURE();
  close(spawned.in);
  close(spawned.out);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char buf[4096];
  for (;;) {
    struct pollfd p {spawned.err, POLLIN, 0};
    if (poll(&p, 1, ms_left(deadline)) <= 0) {
      kill(spawned.pid, SIGKILL);
      ADD_FAILURE() << "the binary did not end";
      break;
    }
    ssize_t n = read(spawned.err, buf, sizeof buf);
    if (n <= 0) break;
    r.err.append(buf, static_cast<size_t>(n));
  }
  close(spawned.err);
  int status = 0;
  waitpid(spawned.pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

TEST(OutputErrors, EveryActionSaysItCouldNotWriteAndEndsWithOne) {
  struct Target {
    Out out;
    const char* what;
    std::string reason;
  };
  const Target targets[] = {
      {Out::FULL_DEVICE, "/dev/full", "на диске нет места"},
      {Out::CLOSED, "a closed standard output", "вывод закрыт"},
      {Out::PIPE_WITHOUT_READER, "a pipe with no reader",
       "программа, читавшая вывод, закрыла канал"},
  };
  struct Action {
    const char* what;
    std::vector<std::string> args;
    std::string input;
  };
  const Action actions[] = {
      {"--export", {"--export", "client"}, ""}, {"--check", {"--check"}, ""},
      {"--backup", {"--backup", "copy"}, ""},   {"--help", {"--help"}, ""},
      {"--version", {"--version"}, ""},         {"the menus", {}, "14" "0"},
      {"--sales", {"--sales"}, ""},             {"--history", {"--history"}, ""},
      {"--sales --csv", {"--sales", "--csv=comma"}, ""},
  };
  for (const Target& t : targets) {
    for (const Action& a : actions) {
      SCOPED_TRACE(std::string(a.what) + " into " + t.what);
      TempFolder folder;
      write_db(CONSISTENT_DB);
      RunResult r = run_into(t.out, a.args, a.input);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "fishshop: ошибка записи: " + t.reason + "\n");
    }
  }
}

// A table of some megabytes goes out in several writes, on one thread and
// on several: the first that fails ends the export, said in one line.
TEST(OutputErrors, ALargeExportEndsAtTheFirstWriteThatFailsWithOneLine) {
  TempFolder folder;
  std::string specimens = "80000\n";
  for (int i = 1; i <= 80000; ++i) specimens += std::to_string(i) + "\n1\n1\n120\n35\n0\n";
  write_db("", "", "", specimens, "", "");
  struct Target {
    Out out;
    const char* what;
    std::string reason;
  };
  const Target targets[] = {
      {Out::FULL_DEVICE, "/dev/full", "на диске нет места"},
      {Out::PIPE_CLOSED_EARLY, "a pipe closed after its first bytes",
       "программа, читавшая вывод, закрыла канал"},
  };
  for (const Target& t : targets) {
    for (const char* threads : {"1", "8"}) {
      SCOPED_TRACE(std::string(t.what) + " on " + threads + " threads");
      RunResult r = run_into(t.out, {"--export", "speciment"}, "",
                             {"LC_ALL=C.UTF-8", std::string("FISHSHOP_THREADS=") + threads});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "fishshop: ошибка записи: " + t.reason + "\n");
    }
  }
}

// The entry was stored before the program learned that its screen was
// gone; it stays stored, and the status still says something went wrong.
TEST(OutputErrors, AnEntryMadeWhileTheScreenFailedStaysStored) {
  TempFolder folder;
  write_db(CONSISTENT_DB);
  RunResult r = run_into(Out::FULL_DEVICE, {}, "25Петров\n0");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(file("db/client"), "2\n1\nC\n2\n" + cp("Петров") + "\n");
}

}  // namespace
