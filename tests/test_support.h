// Shared fixtures for the tests: a temporary folder to work in, files in it,
// small helpers for their text, and two ways to run a session: in-process
// over a string console, or the real binary over pipes with a deadline. What
// the operator sees is in screen_texts.h, included here.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/screen_texts.h"

// Makes a fresh temporary folder, enters it, and on destruction goes back
// and removes it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

// The prompt that ends the main menu: once the output ends with it, the
// program waits for the next key.
std::string menu_prompt();

// The six table files of a shop folder, in the table menu's order, written
// out here (like the menus) so that a renamed file shows.
inline const std::vector<std::string> TABLE_FILES = {"aquarium", "feed",   "fish",
                                                     "speciment", "client", "order"};

// True in a build with AddressSanitizer, where programs run several times
// slower and shadow memory makes limits of address space meaningless.
inline constexpr bool UNDER_ASAN =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

// Milliseconds from now until `deadline`, 0 once it has passed: the timeout
// for the next poll of a wait with a deadline.
int ms_left(std::chrono::steady_clock::time_point deadline);

// The text of `parts` as lines, each with its "\n" (a table file's lines).
std::string lines(const std::vector<std::string>& parts);
// `text` with every "\n" made "\r\n": the line ends that the loader takes
// and the saver never writes.
std::string crlf(const std::string& text);

// Sets the environment variable `name` to `value` for the life of the
// guard, for this process and the programs it starts.
class EnvSet {
 public:
  EnvSet(const char* name, const std::string& value) : name_(name) {
    const char* before = std::getenv(name);
    if (before != nullptr) before_ = before;
    setenv(name, value.c_str(), 1);
  }
  ~EnvSet() {
    if (before_) setenv(name_, before_->c_str(), 1);
    else unsetenv(name_);
  }
  EnvSet(const EnvSet&) = delete;
  EnvSet& operator=(const EnvSet&) = delete;

 private:
  const char* name_;
  std::optional<std::string> before_;
};

// What is on disk at `path`, or "<missing>" if there is no such file.
std::string file(const std::string& path);
void write_file(const std::string& path, const std::string& data);
// The changes the history file at `path` tells, a line each as
// "<action> <table> <id>" ("ordered-served order 3"); a line that does not
// parse as "? <line>", a first line that is not the header as
// "? header <line>". Empty when there is no such file.
std::vector<std::string> history_of(const std::string& path = "db/history");

// The six table files of db/ by name, as file() reads them.
std::map<std::string, std::string> on_disk();

// Writes the six table files under db/ (each given text as is, "" = "0\n").
void write_db(const std::string& aquarium, const std::string& feed, const std::string& fish,
              const std::string& speciment, const std::string& client, const std::string& order);

// The six table files of a shop, by table, for the tests that vary one of
// them case by case.
struct DbFiles {
  std::string aquarium, feed, fish, speciment, client, order;
};
// Writes them under db/ as the write_db above does.
void write_db(const DbFiles& db);

// A consistent shop: feed 1; fish 1 predatory, 2 not; aquarium 1 of type 1
// with specimen 1 sold to client 1 by order 1; specimen 2 unsold in aquarium 2.
inline const DbFiles CONSISTENT_DB = {
    "2\n1\nA\n1\n2\nB\n2\n",
    "1\n1\nF\n",
    "2\n1\nP\n1\n1\n2\nN\n1\n2\n",
    "2\n1\n1\n1\n5\n5\n1\n2\n2\n2\n5\n5\n0\n",
    "1\n1\nC\n",
    "1\n1\n1\n1\n1\n",
};

// UTF-8 test text in the code page 866 bytes that files hold.
std::string cp(const std::string& utf8);

// The feed table and the fish table that most small shops of the tests
// hold, as their files: feed 1 "Мотыль"; species 1 "Гуппи", fed on it,
// peaceful.
inline const std::string FEED_FILE = "1\n1\n" + cp("Мотыль") + "\n";
inline const std::string FISH_FILE = "1\n1\n" + cp("Гуппи") + "\n1\n2\n";

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal
};

// Runs the real fishshop binary in the current folder with `input` on a
// pipe as standard input. Fails the test (and kills it) after `timeout_ms`.
RunResult run_binary(const std::string& input, int timeout_ms = 20000,
                     const std::vector<std::string>& env = {"LC_ALL=C.UTF-8"});
// The same with command-line arguments after the program's name.
RunResult run_binary_with(const std::vector<std::string>& args, const std::string& input = "",
                          int timeout_ms = 20000,
                          const std::vector<std::string>& env = {"LC_ALL=C.UTF-8"});

// Runs the menu loop in-process over a string console (UTF-8) on the global
// tables as they stand, saving into db/ of the current folder (opened, not
// locked).
RunResult run_menu_on(const std::string& input);
// The same as a person at a terminal sees it (Console::on_terminal), in the
// terminal's `codeset`: with the lines the program adds there.
RunResult run_menu_on_terminal(const std::string& input, const std::string& codeset = "UTF-8");

// Loads the global tables from db/ (the test fails if that is refused).
void load_db();

// The binary under test.
const char* fishshop_binary();
// The binary under test where any user may run it, for the tests that run
// it as another user: a copy in a folder of its own under /tmp, made once a
// process and removed at its end, since the build folder may lie inside a
// folder that only its owner can pass. Fails the test if it cannot be made.
const std::string& binary_for_any_user();

// The binary started with its standard input, output and error on pipes of
// their own; the parent's ends of them. pid is -1 (and the test failed) if
// it could not be started.
struct SpawnedBinary {
  int pid = -1;
  int in = -1;
  int out = -1;
  int err = -1;
};

// Starts the binary with the environment `env` and the arguments `args`. `in_child`, if given, runs
// in the child just before exec: only async-signal-safe calls belong there.
SpawnedBinary spawn_binary(const std::vector<std::string>& env,
                           const std::function<void()>& in_child = {},
                           const std::vector<std::string>& args = {});

// Runs the binary with `env` and `args` under a limit of `limit` bytes of
// address space (RLIMIT_AS), `input` on its standard input, then closed. A
// run ended by a signal gives 128 plus the signal as its status.
RunResult run_with_address_limit(const std::vector<std::string>& env,
                                 const std::vector<std::string>& args, uint64_t limit,
                                 const std::string& input = "");
