// Texts from outside the program in its messages: the rule that hides what
// would act on a terminal, in each console codeset, and every message that
// quotes a file's header or field, a file or folder name, an option or an
// environment variable, through a pipe and on a pseudo-terminal.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/terminal/console.h"
#include "console/tools/csv_text.h"
#include "console/terminal/encoding.h"
#include "console/terminal/visible_text.h"
#include "tests/test_support.h"

namespace {

TEST(VisibleText, HidesWhatWouldActOnTheTerminalAndKeepsLettersAndTabs) {
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"Иванов\tИ. И.", "Иванов\tИ. И."},
      {"a\x1b[31mb", "a?[31mb"},             // ESC
      {"a\x07\x7f", "a??"},                   // BEL, DEL
      {"a\nb\rc", "a?b?c"},                   // a line end is no part of a name
      {"\xc2\x9b" "2J", "?2J"},               // C1: the 8-bit CSI
      {"\xc2\x80\xc2\x9f\xc2\xa0", "??\xc2\xa0"},  // the C1 range, and no further
      {"abc\xe2\x80\xae" "txt.exe", "abc?txt.exe"},  // right-to-left override
      {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9\xef\xbb\xbf", "???????"},
      {"\x9b" "2J", "?2J"},                   // a raw C1 byte: no UTF-8 character begins there
      {"\xd0", "?"},                          // a character cut short
      {"\xc0\x9b", "??"},                     // an overlong ESC-like form
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(visible_text(c.text), c.shown);
    EXPECT_TRUE(valid_utf8(visible_text(c.text)));
  }
  EXPECT_EQ(visible_lines("a\x1b\nb\n"), "a?\nb\n");
}

// Whether a byte 0x80-0x9F is a control is the codeset's to say.
TEST(VisibleText, InAnotherCodesetTheCodesetTellsAControlFromALetter) {
  struct Case {
    const char* codeset;
    std::string text, shown;
  };
  const Case cases[] = {
      {"KOI8-R", "\x9b\xe1\x1b[m", "\x9b\xe1?[m"},  // 0x9B is a box-drawing letter there
      {"CP866", "\x9b\x80\x1b", "\x9b\x80?"},        // Ы, А
      {"ISO-8859-5", "\x9b\xb0\x1b", "?\xb0?"},      // 0x9B is the C1 CSI there
      {"UTF-8", "\x9b\xc2\x9b\xd0\x90", "??А"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codeset);
    Encoding e;
    if (!open_encoding(c.codeset, e)) GTEST_SKIP() << "iconv lacks " << c.codeset;
    EXPECT_EQ(visible_in(e, c.text), c.shown);
    EXPECT_EQ(visible_in(e, c.text + "\n", true), c.shown + "\n");
  }
}

// Every way the console writes a message passes the rule, in the
// console's own codeset, and the program's own line ends stay.
TEST(VisibleText, EveryMessageTheConsoleWritesPassesIt) {
  for (const char* codeset : {"UTF-8", "KOI8-R"}) {
    SCOPED_TRACE(codeset);
    std::string out, err;
    Console c = string_console("", &out, &err, codeset);
    say(c, "a\x1b[2Jb\n");
    say_any(c, "«c\xe2\x80\xae»\n");
    say_filled(c, "%1 и %2\n", {"d\x1b", "\x07" "e"});
    say_error(c, "f\xc2\x9b\ng\x1b");
    flush(c);
    Encoding e;
    ASSERT_TRUE(open_encoding(codeset, e));
    EXPECT_EQ(out, program_text(e, "a?[2Jb\n«c?»\nd? и ?e\n"));
    EXPECT_EQ(err, "f?\ng?\n");
  }
}

// ---- through the real binary ----

// ESC, the C1 control U+009B and the override U+202E, and the text as a
// message shows it.
const std::string HOSTILE = "\x1b[31m\xc2\x9b\xe2\x80\xae";
const std::string SHOWN = "?[31m??";

// Whatever reached the screen: UTF-8 (so no raw C1 byte), with no ESC, C1
// control or direction mark in it.
void expect_nothing_raw(const std::string& screen) {
  EXPECT_TRUE(valid_utf8(screen)) << screen;
  EXPECT_EQ(screen.find('\x1b'), std::string::npos) << screen;
  for (size_t i = 0; i + 1 < screen.size(); ++i)
    if (screen[i] == '\xc2' && static_cast<unsigned char>(screen[i + 1]) <= 0x9f)
      ADD_FAILURE() << "C1 control at " << i << ": " << screen;
  for (const char* mark : {"\xe2\x80\xae", "\xe2\x80\xad", "\xe2\x81\xa6"})
    EXPECT_EQ(screen.find(mark), std::string::npos) << screen;
}

struct Screen {
  std::string text;  // standard output and error together
  int status = -1;
};

// The binary with its three standard descriptors on a fresh pseudo-terminal,
// read until it ends (or killed at the deadline).
Screen run_on_terminal(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  Screen screen;
  std::vector<std::string> argv_text = {fishshop_binary()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = env;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed";
    return screen;
  }
  if (pid == 0) {
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    struct pollfd p = {master, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      ADD_FAILURE() << "no end by the deadline";
      kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the program has closed the terminal
    screen.text.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  screen.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return screen;
}

TEST(OutsideTexts, NoMessageThatQuotesOneWritesItRawThroughAPipeOrOnATerminal) {
  TempFolder folder;
  write_db(CONSISTENT_DB);
  const std::string client_file = file("db/client");
  write_file("header.csv", "fio;x" + HOSTILE + "\r\nA;\r\n");
  write_file("letters.csv", "fio\nA\xe2\x80\xae" "B\nC\xc2\x9b" "D\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string env;   // one more variable, or ""
    std::string seen;  // how the message shows the outside text
    int status;
  };
  const Case cases[] = {
      {"an import file's header", {"--import", "client", "header.csv"}, "", "x" + SHOWN, 1},
      {"the character code page 866 lacks", {"--import", "client", "letters.csv"}, "",
       "символа «U+202E» нет", 1},
      {"a file name", {"--import", "client", "none" + HOSTILE + "\x9b.csv"}, "",
       "none" + SHOWN + "?.csv", 1},
      {"a folder", {"--db", "db" + HOSTILE + "\x9b", "--check"}, "", "db" + SHOWN + "?", 1},
      {"$TMPDIR", {"--edit", "client"}, "TMPDIR=/none" + HOSTILE, "/none" + SHOWN, 1},
      {"an unknown option", {"--x" + HOSTILE}, "", "--x" + SHOWN, 2},
      {"a table name", {"--export", "cl" + HOSTILE}, "", "cl" + SHOWN, 2},
      {"a --csv value", {"--export", "client", "--csv=" + HOSTILE}, "", "\"" + SHOWN + "\"", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> env = {"LC_ALL=C.UTF-8", "EDITOR=true"};
    if (!c.env.empty()) env.push_back(c.env);
    RunResult piped = run_binary_with(c.args, "", 20000, env);
    EXPECT_EQ(piped.status, c.status);
    EXPECT_NE((piped.out + piped.err).find(c.seen), std::string::npos) << piped.out << piped.err;
    expect_nothing_raw(piped.out + piped.err);
    Screen shown = run_on_terminal(c.args, env);
    EXPECT_EQ(shown.status, c.status);
    EXPECT_NE(shown.text.find(c.seen), std::string::npos) << shown.text;
    expect_nothing_raw(shown.text);
  }
  EXPECT_EQ(file("db/client"), client_file);
}

// Only a hand-edited file can hold a control byte in a text; the export
// shows it as the screen does, names the record and fails, so that a
// script sees that this file does not read back as the table.
TEST(OutsideTexts, AnExportOfAControlByteWritesAQuestionMarkNamesTheRecordAndFails) {
  TempFolder folder;
  write_db("", "", "", "", "2\n1\nA\x1b[31mB\n2\n" + cp("Орлов") + "\n", "");
  for (const char* dialect : {"--csv=comma", "--csv=semicolon"}) {
    SCOPED_TRACE(dialect);
    RunResult piped = run_binary_with({"--export", "client", dialect});
    EXPECT_EQ(piped.status, 1);
    EXPECT_NE(piped.out.find("1" + std::string(dialect[6] == 'c' ? "," : ";") + "A?[31mB\r\n2"),
              std::string::npos)
        << piped.out;
    EXPECT_EQ(piped.err,
              "Клиент 1 «A?[31mB»: поле fio содержит управляющий символ; в CSV вместо него "
              "записан «?»\n");
    expect_nothing_raw(piped.out + piped.err);
    Screen shown = run_on_terminal({"--export", "client", dialect}, {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(shown.status, 1);
    EXPECT_NE(shown.text.find("A?[31mB"), std::string::npos) << shown.text;
    expect_nothing_raw(shown.text);
  }
}

}  // namespace
