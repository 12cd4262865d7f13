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

enum class Out { FULL_DEVICE, CLOSED, PIPE_WITHOUT_READER };

// The write end of a pipe whose read end is closed, made before the fork.
int readerless_pipe() {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  close(ends[0]);
  return ends[1];
}

// Runs the binary with standard output as `out`, the input given, and
// returns its status and what it said on standard error.
RunResult run_into(Out out, const std::vector<std::string>& args, const std::string& input) {
  const int pipe_end = out == Out::PIPE_WITHOUT_READER ? readerless_pipe() : -1;
  SpawnedBinary spawned = spawn_binary(
      {"LC_ALL=C.UTF-8"},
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
