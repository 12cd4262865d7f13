/*
 * Finds the PostgreSQL cluster of a test run, makes and drops databases on it, and runs psql
 * against them. The folder named by FISHSHOP_TEST_PG holds small text files, and the first line of
 * each gives the socket's folder, the port or the programs' folder; they are read anew at each
 * lookup, so no cluster state is kept in the process. Creating and dropping go through a
 * short-lived link to the database "postgres". psql runs as a child process whose output comes
 * back through a pipe under a deadline.
 */
#include "testing/pg_cluster.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "storage/server/pg_link.h"

extern char** environ;

namespace {

// The first line of `path`, empty when there is none.
std::string first_line_of(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A database name from a test's name: letters, digits and underscores.
std::string name_part(const std::string& hint) {
  std::string part;
  for (char ch : hint) {
    // The cap keeps the full name within PostgreSQL's 63 bytes, past which a name is cut: "t_", 40
    // characters, a process id of 7 digits, a count of 10 and two underscores make 61.
    if (part.size() == 40) break;
    const auto b = static_cast<unsigned char>(ch);
    // Works byte by byte, so a letter of two bytes in UTF-8 becomes two underscores. What remains
    // needs no escaping in the quoted SQL name or in the URI.
    part += std::isalnum(b) != 0 && b < 0x80 ? static_cast<char>(std::tolower(b)) : '_';
  }
  return part;
}

// Connects to "postgres" and not to the test's own database, because a session cannot drop the
// database it is connected to.
bool admin_link(PgLink& link, std::string& error) {
  PgCluster cluster;
  if (!find_pg_cluster(cluster, error)) return false;
  return pg_connect(cluster_uri(cluster, "postgres"), link, error);
}

// The environment psql runs in: this process's, with its texts in UTF-8,
// its own messages in English and a limit on every wait.
std::vector<std::string> psql_environment() {
  const char* const set[] = {"PGCLIENTENCODING=UTF8", "LC_ALL=C.UTF-8", "PGCONNECT_TIMEOUT=10",
                             "PGOPTIONS=-c statement_timeout=20s -c lock_timeout=20s"};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const char* s : set) {
      // The length takes in the "=", so that "LC_ALL=" matches that variable alone and not a
      // longer name that starts the same.
      const size_t name = std::strchr(s, '=') - s + 1;
      replaced = replaced || std::strncmp(*e, s, name) == 0;
    }
    if (!replaced) env.emplace_back(*e);
  }
  env.insert(env.end(), std::begin(set), std::end(set));
  return env;
}

// Reads `fd` until it ends or the deadline passes; false on the deadline.
bool read_all(int fd, std::string& out, std::chrono::steady_clock::time_point deadline) {
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The time left is worked out again on each turn, so output that keeps coming cannot extend
    // the deadline. Stopping at zero also keeps a negative timeout from poll, which would wait
    // without end.
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero means that every writer has closed the pipe; a read error ends the loop the same way,
    // with what was read so far kept.
    if (n <= 0) return true;
    out.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

bool find_pg_cluster(PgCluster& cluster, std::string& why) {
  const char* dir = std::getenv("FISHSHOP_TEST_PG");
  if (dir == nullptr || *dir == '\0') {
    why = "FISHSHOP_TEST_PG is not set: the server tests run under ctest, which starts "
          "their PostgreSQL cluster (by hand: tests/pg_cluster.sh start DIR, then "
          "FISHSHOP_TEST_PG=DIR)";
    return false;
  }
  const std::string d = dir;
  // This file stands for a cluster that could not be had, and its first line becomes the reason
  // given, so it is looked at before the others.
  if (exists(d + "/absent")) {
    why = first_line_of(d + "/absent");
    return false;
  }
  cluster.socket = first_line_of(d + "/socket");
  cluster.port = first_line_of(d + "/port");
  cluster.bin = first_line_of(d + "/bin");
  // An empty `bin` is let through: run_psql then falls back to the psql on the PATH.
  if (cluster.socket.empty() || cluster.port.empty()) {
    why = "no PostgreSQL cluster was started in " + d + " (tests/pg_cluster.sh start " + d + ")";
    return false;
  }
  if (!exists(cluster.socket + "/.s.PGSQL." + cluster.port)) {
    why = "the PostgreSQL cluster recorded in " + d + " is not running (no socket " +
          cluster.socket + "/.s.PGSQL." + cluster.port + ")";
    return false;
  }
  return true;
}

bool pg_cluster_available(std::string& why) {
  PgCluster cluster;
  return find_pg_cluster(cluster, why);
}

bool postgres_required() {
  const char* value = std::getenv("FISHSHOP_REQUIRE_POSTGRES");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

std::string cluster_uri(const PgCluster& cluster, const std::string& name) {
  // No host stands between the slashes; libpq takes a `host` that begins with a slash as the
  // folder of a Unix socket.
  return "postgresql:///" + name + "?host=" + cluster.socket + "&port=" + cluster.port +
         "&user=postgres";
}

std::string fresh_database(const std::string& name_hint, std::string& error,
                           const std::string& encoding) {
  // The count tells apart databases made by one process, the process id those of processes running
  // together: "Fish Shop" in process 812 gives t_fish_shop_812_1, then t_fish_shop_812_2 for the
  // same hint.
  static int count = 0;
  const std::string name = "t_" + name_part(name_hint) + "_" + std::to_string(getpid()) + "_" +
                           std::to_string(++count);
  PgLink link;
  if (!admin_link(link, error)) return "";
  // PostgreSQL accepts an encoding other than the template's own only when copying template0.
  const std::string sql =
      "CREATE DATABASE \"" + name + "\" TEMPLATE template0 ENCODING '" + encoding + "'";
  PgError e;
  if (!pg_do(link, sql.c_str(), e)) {
    error = "CREATE DATABASE " + name + ": " + e.text;
    return "";
  }
  return name;
}

bool drop_database(const std::string& name, std::string& error) {
  PgLink link;
  if (!admin_link(link, error)) return false;
  const std::string sql = "DROP DATABASE IF EXISTS \"" + name + "\" WITH (FORCE)";
  PgError e;
  if (!pg_do(link, sql.c_str(), e)) {
    error = "DROP DATABASE " + name + ": " + e.text;
    return false;
  }
  return true;
}

TestDatabase::TestDatabase(const std::string& name_hint, const std::string& encoding) {
  name_ = fresh_database(name_hint, error_, encoding);
  PgCluster cluster;
  if (made() && find_pg_cluster(cluster, error_)) uri_ = cluster_uri(cluster, name_);
}

TestDatabase::~TestDatabase() {
  std::string error;
  // A destructor has no way to return the failure, so it is printed and the test's result stays as
  // it was.
  if (made() && !drop_database(name_, error)) std::fprintf(stderr, "%s\n", error.c_str());
}

PsqlRun run_psql(const std::string& uri, const std::string& sql) {
  PsqlRun run;
  PgCluster cluster;
  std::string why;
  std::string psql = "psql";
  if (find_pg_cluster(cluster, why) && access((cluster.bin + "/psql").c_str(), X_OK) == 0)
    psql = cluster.bin + "/psql";
  const std::vector<std::string> args = {psql, "-X", "-q", "-v", "ON_ERROR_STOP=1", uri, "-c", sql};
  const std::vector<std::string> env = psql_environment();
  // These arrays only borrow the characters of `args` and `env`, which must stay unchanged until
  // the spawn returns.
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  int out[2];
  // Close-on-exec keeps the pipe's own ends out of child processes; the copies made by dup2 below,
  // on 1 and 2, do stay open in psql.
  if (pipe2(out, O_CLOEXEC) != 0) {
    run.output = std::string("pipe: ") + std::strerror(errno);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, psql.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write end before reading, or the pipe would never end and each run
  // would last until the deadline.
  close(out[1]);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (spawned != 0) {
    close(out[0]);
    run.output = psql + ": " + std::strerror(spawned);
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const bool ended = read_all(out[0], run.output, deadline);
  close(out[0]);
  // The kill has to come before the wait, which has no time limit of its own.
  if (!ended) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A run that was timed out keeps status -1 and is tested first, since its SIGKILL would
  // otherwise read as 128 + 9 = 137.
  if (!ended) run.output += "\n(psql killed after 30 s)";
  else if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) run.status = 128 + WTERMSIG(status);
  return run;
}
