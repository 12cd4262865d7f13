// The real binary under a limit of address space: a table file whose records
// do not fit, or that would have made the reader hold the file, is refused
// with a message naming the file and exit status 1, never an abort.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

// Runs the binary with input "0" under RLIMIT_AS of `limit` bytes.
RunResult run_limited(rlim_t limit) {
  return run_with_address_limit({"LC_ALL=C.UTF-8"}, {}, limit, "0\n");
}

TEST(LoadMemory, FilesBeyondMemoryAreRefusedByNameUnderALimit) {
  if (UNDER_ASAN) GTEST_SKIP() << "the sanitizer's shadow memory does not fit a limit of address space";
  constexpr rlim_t LIMIT = 300 << 20;
  struct Case {
    const char* what;
    std::string feed;
    std::string message;
  };
  // Three million feeds of 104 bytes each need more than the limit; the
  // file itself is 9 MB.
  std::string many = "3000000\n";
  for (int i = 0; i < 3000000; ++i) many += "0\n\n";
  const Case cases[] = {
      {"records beyond memory", many,
       "Не удалось прочитать файл db/feed: недостаточно памяти, чтобы разместить его записи"},
      // Made longer below, as a hole in the file: zero bytes that cost no disk.
      {"a text line of 400 MB", "1\n1\n",
       "Ошибка в файле db/feed, строка 3: текст длиннее 99 символов"},
      {"a count of two billion", "2000000000\n" + std::string(8 << 20, '\n'),
       "Ошибка в файле db/feed, строка " + std::to_string((8 << 20) + 2) +
           ": файл обрывается: записей меньше, чем указано в первой строке"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    write_db("", c.feed, "", "", "", "");
    if (c.feed == "1\n1\n") std::filesystem::resize_file("db/feed", 400 << 20);
    RunResult r = run_limited(LIMIT);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
