/*
 * Prepares shop folders for the tests, runs the program against them and reads back what it left.
 * The db/ paths are relative, so they land in whatever folder is current, which a TempFolder
 * switches for its lifetime. For the real binary, spawn_binary sets up pipes, forks and execs, and
 * its callers feed the input, drain both outputs, reap the child and turn its end into a status.
 * The in-process runs go through menu_on and don't read the tables themselves, so a test that
 * wants db/ in them calls load_db first.
 */
#include "tests/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "console/terminal/console.h"
#include "console/terminal/encoding.h"
#include "console/menus/main_loop.h"
#include "storage/records.h"
#include "storage/shop/shop_start.h"
#include "storage/text/history_text.h"

namespace fs = std::filesystem;


TempFolder::TempFolder() {
  // mkdtemp overwrites the six X's in this string, so afterwards templ holds the real folder name.
  std::string templ = (fs::temp_directory_path() / "fishshop-test-XXXXXX").string();
  char* made = mkdtemp(templ.data());
  EXPECT_NE(made, nullptr);
  path_ = templ;
  // Noted before the switch below, since the destructor has to return here.
  previous_ = fs::current_path().string();
  fs::current_path(path_);
}

// Leaves the folder before removing it, so the process isn't left standing in a deleted one. The
// error_code overloads report filesystem errors through ec instead of throwing out of a
// destructor.
TempFolder::~TempFolder() {
  std::error_code ec;
  fs::current_path(previous_, ec);
  // Tests may leave read-only folders behind; give permissions back first.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it); ++it)
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

// Takes what follows the last newline of the menu. With no newline, rfind gives npos, npos + 1
// wraps to 0 and the whole text is returned.
std::string menu_prompt() { return MAIN_MENU.substr(MAIN_MENU.rfind('\n') + 1); }

int ms_left(std::chrono::steady_clock::time_point deadline) {
  // The cast drops fractions, so with 0.6 ms to go the result is already 0 and callers treat the
  // deadline as passed.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                  deadline - std::chrono::steady_clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

std::string lines(const std::vector<std::string>& parts) {
  std::string s;
  for (const std::string& p : parts) s += p + "\n";
  return s;
}

// Works byte by byte and doesn't look at what precedes a newline: "a\r\n" becomes "a\r\r\n".
std::string crlf(const std::string& text) {
  std::string s;
  for (char ch : text) {
    if (ch == '\n') s += '\r';
    s += ch;
  }
  return s;
}

std::string file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> history_of(const std::string& path) {
  const std::string text = file(path);
  std::vector<std::string> told;
  if (text == "<missing>") return told;
  size_t start = 0;
  bool header = true;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without its newline still counts; start then becomes size + 1, which ends the
    // loop.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (header) {
      header = false;
      if (line != HISTORY_HEADER) told.push_back("? header " + line);
      continue;
    }
    HistoryLine parsed;
    std::string reason;
    if (!parse_history_line(line, parsed, reason)) {
      told.push_back("? " + line);
      continue;
    }
    told.push_back(std::string(action_word(parsed.what)) + " " + table_base(parsed.table) + " " +
                   std::to_string(parsed.id));
  }
  return told;
}

void write_file(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  // ASSERT_TRUE returns from this function only, so the caller carries on after a failure.
  ASSERT_TRUE(out.good()) << path;
}

std::map<std::string, std::string> on_disk() {
  std::map<std::string, std::string> files;
  for (const std::string& name : TABLE_FILES) files[name] = file("db/" + name);
  return files;
}

void write_db(const std::string& aquarium, const std::string& feed, const std::string& fish,
              const std::string& speciment, const std::string& client, const std::string& order) {
  fs::create_directories("db");
  // Paired with TABLE_FILES by index, so this order must match that list.
  const std::string* texts[] = {&aquarium, &feed, &fish, &speciment, &client, &order};
  for (size_t i = 0; i < TABLE_FILES.size(); ++i)
    write_file("db/" + TABLE_FILES[i], texts[i]->empty() ? "0\n" : *texts[i]);
}

void write_db(const DbFiles& db) {
  write_db(db.aquarium, db.feed, db.fish, db.speciment, db.client, db.order);
}

std::string cp(const std::string& utf8) { return cp866(utf8); }

const char* fishshop_binary() { return FISHSHOP_BINARY; }

namespace {

// A folder under /tmp that every user may pass, holding a copy of the
// binary; gone when the process ends.
struct CopyForAnyUser {
  std::string folder;
  std::string binary;
  CopyForAnyUser() {
    char pattern[] = "/tmp/fishshop-binary-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    // Set as soon as the folder exists, so the destructor removes it even if a later step fails.
    // The other field, binary, is filled only once everything has worked, so empty means failure.
    folder = pattern;
    std::error_code error;
    const std::string to = folder + "/fishshop";
    std::filesystem::copy_file(fishshop_binary(), to, error);
    // mkdtemp makes a folder only its owner can enter; 0755 lets other users pass through it and
    // run the copy.
    if (error || ::chmod(folder.c_str(), 0755) != 0 || ::chmod(to.c_str(), 0755) != 0) return;
    binary = to;
  }
  ~CopyForAnyUser() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
};

}  // namespace

const std::string& binary_for_any_user() {
  // Built on the first call and kept until the process exits. A failed copy isn't tried again, but
  // the check below fails in each test that asks for it.
  static const CopyForAnyUser copy;
  EXPECT_FALSE(copy.binary.empty()) << "no copy of the binary that every user may run";
  return copy.binary;
}

SpawnedBinary spawn_binary(const std::vector<std::string>& env,
                           const std::function<void()>& in_child,
                           const std::vector<std::string>& args) {
  SpawnedBinary spawned;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    return spawned;
  }
  // Built before fork: the child may only make async-signal-safe calls.
  std::vector<char*> envp;
  // These pointers borrow the callers' strings, which outlive the call; execve's parameter type is
  // the reason for the const_cast.
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const char* binary = fishshop_binary();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // The standard descriptors now hold the pipes. If the child kept in_pipe[1], it would hold its
    // own input open and never see it end.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      close(fd);
    if (in_child) in_child();
    execve(binary, argv.data(), envp.data());
    // Reached only if execve fails. _exit skips the exit handlers and stdio buffers inherited from
    // the test process.
    _exit(127);
  }
  // The parent drops the child's ends. While it held a write end of an output pipe, reading that
  // pipe would never reach its end.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    for (int fd : {in_pipe[1], out_pipe[0], err_pipe[0]}) close(fd);
    return spawned;
  }
  // Writing to a child that has already ended now fails with EPIPE instead of killing the test
  // process. The setting is process-wide and stays on.
  signal(SIGPIPE, SIG_IGN);
  spawned.pid = pid;
  spawned.in = in_pipe[1];
  spawned.out = out_pipe[0];
  spawned.err = err_pipe[0];
  return spawned;
}

RunResult run_binary(const std::string& input, int timeout_ms, const std::vector<std::string>& env) {
  return run_binary_with({}, input, timeout_ms, env);
}

// Feeds input and drains both outputs in one poll loop, so neither side gets stuck on a full pipe
// while the other waits. The loop ends when both outputs close or time runs out.
RunResult run_binary_with(const std::vector<std::string>& args, const std::string& input,
                          int timeout_ms, const std::vector<std::string>& env) {
  RunResult result;
  SpawnedBinary spawned = spawn_binary(env, {}, args);
  if (spawned.pid < 0) return result;
  const pid_t pid = spawned.pid;
  int in = spawned.in;
  // A blocking write of a large input could stall past the deadline; this way each write takes
  // what fits.
  fcntl(in, F_SETFL, O_NONBLOCK);
  size_t written = 0;
  if (input.empty()) {
    close(in);
    in = -1;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    int left = ms_left(deadline);
    if (left <= 0) {
      // The waitpid below still reaps the killed child, giving status 128 + 9 = 137.
      kill(pid, SIGKILL);
      ADD_FAILURE() << "fishshop did not end within " << timeout_ms << " ms";
      break;
    }
    struct pollfd p[3] = {{spawned.out, POLLIN, 0}, {spawned.err, POLLIN, 0}, {in, POLLOUT, 0}};
    // poll skips negative descriptors and reports no events for them, so a closed stream stays
    // quiet.
    if (!out_open) p[0].fd = -1;
    if (!err_open) p[1].fd = -1;
    int n = poll(p, 3, left);
    // An interrupted poll is retried with the time left worked out afresh.
    if (n < 0) continue;
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
      // POLLHUP can arrive with data still in the pipe, so the stream is closed only once read
      // returns 0 or an error.
      if (p[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t got = read(p[i].fd, buf, sizeof buf);
        if (got <= 0) {
          (i == 0 ? out_open : err_open) = false;
        } else {
          (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(got));
        }
      }
    }
    if (in >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = write(in, input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<size_t>(put);
      // Closing after the last byte is what gives the child its end of input.
      if (put < 0 || written == input.size()) {
        close(in);
        in = -1;
      }
    }
  }
  if (in >= 0) close(in);
  close(spawned.out);
  close(spawned.err);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

namespace {

// The console writes into result's strings through pointers, so result must be the object the
// console was built on.
RunResult menu_on(Console& console, RunResult& result) {
  Folder folder;
  std::string error;
  EXPECT_TRUE(open_folder("db", folder, error)) << error;
  ShopSession session(folder);
  result.status = run_menu(console, session);
  return result;
}

}  // namespace

RunResult run_menu_on(const std::string& input) {
  RunResult result;
  Console console = string_console(input, &result.out, &result.err);
  return menu_on(console, result);
}

RunResult run_menu_on_terminal(const std::string& input, const std::string& codeset) {
  RunResult result;
  Console console = string_console(input, &result.out, &result.err, codeset);
  console.on_terminal = true;
  return menu_on(console, result);
}

void load_db() {
  std::string error;
  ASSERT_TRUE(load_all_tables("db", shop, error)) << error;
}

RunResult run_with_address_limit(const std::vector<std::string>& env,
                                 const std::vector<std::string>& args, uint64_t limit,
                                 const std::string& input) {
  const rlim_t bytes = static_cast<rlim_t>(limit);
  // Runs between fork and exec, so the limit binds the binary and not the test process.
  SpawnedBinary b = spawn_binary(env, [bytes] {
    struct rlimit r {bytes, bytes};
    setrlimit(RLIMIT_AS, &r);
  }, args);
  RunResult result;
  if (b.pid < 0) return result;
  // A child that dies early under the limit may leave its input unread, so the write's result is
  // dropped; the "!" quiets the compiler's unused-result warning, which a bare cast may not.
  if (!input.empty()) (void)!write(b.in, input.data(), input.size());
  close(b.in);
  char buf[4096];
  for (int fd : {b.out, b.err}) {
    std::string& into = fd == b.out ? result.out : result.err;
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) into.append(buf, static_cast<size_t>(n));
    close(fd);
  }
  int status = 0;
  waitpid(b.pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}
