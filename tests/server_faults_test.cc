// A shop on a server through the server's faults, tried for real on a
// cluster of the test's own (these stop, restart and cut the server, so
// they never use the run's shared one): the server down at the start, a
// wrong password, a database of another program or of a later version; a
// connection cut between an entry's answers, inside its transaction, and
// after its commit was sent (a proxy that drops the answer to COMMIT); the
// server restarted between two actions; the program killed at moments of
// an entry, three counters at random among kills; and the terminal given
// back as it was when the server goes down or stops answering under a
// session.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "storage/rules/shop_check.h"
#include "storage/server/pg_link.h"
#include "storage/server/server_schema.h"
#include "storage/server/server_shop.h"
#include "storage/text/history_text.h"
#include "tests/binary_session.h"
#include "tests/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

int ms_since(Clock::time_point start) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A program run to its end with its output and error captured together;
// its exit status, or -1 when it did not end within 60 s (then killed).
int run_program(const std::vector<std::string>& argv, std::string& output) {
  output.clear();
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    dup2(pipe_fds[1], 2);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    // The server's owner may not pass into the build folder.
    if (chdir("/") != 0) _exit(126);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    return -1;
  }
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  for (;;) {
    struct pollfd p {pipe_fds[0], POLLIN, 0};
    if (poll(&p, 1, ms_left(deadline)) <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    char buf[4096];
    const ssize_t got = read(pipe_fds[0], buf, sizeof buf);
    if (got <= 0) break;
    output.append(buf, static_cast<size_t>(got));
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The folder of the newest server's programs (Debian keeps them off PATH,
// under /usr/lib/postgresql/N/bin), or "" when there is none.
std::string server_programs() {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error))
    if (std::filesystem::exists(entry.path() / "bin" / "initdb")) found.push_back(entry.path());
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return std::atoi(a.filename().c_str()) < std::atoi(b.filename().c_str());
  });
  if (!found.empty()) return (found.back() / "bin").string();
  const char* path = std::getenv("PATH");
  std::string rest = path != nullptr ? path : "";
  for (size_t at = 0; at <= rest.size();) {
    size_t end = rest.find(':', at);
    if (end == std::string::npos) end = rest.size();
    const std::string dir = rest.substr(at, end - at);
    if (!dir.empty() && access((dir + "/initdb").c_str(), X_OK) == 0) return dir;
    at = end + 1;
  }
  return "";
}

// A port on 127.0.0.1 that nothing listens on just now.
int free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

// The role whose password the server asks for (scram), and that password.
const std::string CASHIER = "cashier";
const std::string CASHIER_PASSWORD = "Kassa-7-secret";

// A PostgreSQL cluster of the test's own, in a fresh folder under /tmp:
// made by initdb as postgres when the test runs as root (initdb refuses
// root), started, and stopped and removed at the end. It trusts local
// users on its Unix socket, but asks CASHIER for a password (scram) there
// and on 127.0.0.1. Given an address, it listens there too (at a free
// port), and trusts other users from it. It does not sync: nothing
// outlives the test.
class PrivateCluster {
 public:
  explicit PrivateCluster(const std::string& address = "") {
    bin_ = server_programs();
    if (bin_.empty()) {
      why_ = "PostgreSQL is not installed (no initdb under /usr/lib/postgresql/*/bin or on PATH)";
      absent_ = true;
      return;
    }
    if (getuid() == 0 && run_program({"id", "postgres"}, log_) != 0) {
      why_ = "running as root, and there is no postgres user to run a server as";
      absent_ = true;
      return;
    }
    char pattern[] = "/tmp/fishshop-faults.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      why_ = std::string("mkdtemp: ") + std::strerror(errno);
      return;
    }
    home_ = pattern;
    if (getuid() == 0 && run_program({"chown", "postgres:", home_}, log_) != 0) {
      why_ = "chown: " + log_;
      return;
    }
    port_ = std::to_string(address.empty() ? 5432 : free_port());
    if (!owner({bin_ + "/initdb", "-D", data(), "-U", "postgres", "-E", "UTF8", "--locale=C",
                "-A", "trust", "--no-sync"})) {
      why_ = "initdb: " + log_;
      return;
    }
    write_file(data() + "/postgresql.conf",
               file(data() + "/postgresql.conf") + "listen_addresses = '" +
                   address + "'\nunix_socket_directories = '" + home_ +
                   "'\nport = " + port_ +
                   "\nfsync = off\nsynchronous_commit = off\nfull_page_writes = off\n"
                   "password_encryption = 'scram-sha-256'\n");
    // The first line that fits a connection decides it.
    write_file(data() + "/pg_hba.conf", "local all " + CASHIER + " scram-sha-256\nhost all " +
                                            CASHIER + " 127.0.0.1/32 scram-sha-256\n" +
                                            file(data() + "/pg_hba.conf") +
                                            (address.empty() ? ""
                                                             : "host all all " + address +
                                                                   "/32 trust\n"));
    if (!start()) {
      why_ = "pg_ctl start: " + log_ + file(home_ + "/server.log");
      return;
    }
    up_ = true;
  }

  ~PrivateCluster() {
    if (home_.empty()) return;
    if (std::filesystem::exists(data() + "/postmaster.pid"))
      owner({bin_ + "/pg_ctl", "stop", "-D", data(), "-m", "immediate", "-s"});
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
  PrivateCluster(const PrivateCluster&) = delete;
  PrivateCluster& operator=(const PrivateCluster&) = delete;

  bool up() const { return up_; }
  bool absent() const { return absent_; }
  const std::string& why() const { return why_; }
  const std::string& socket_folder() const { return home_; }
  const std::string& port() const { return port_; }
  // The socket as the program's messages name it.
  std::string socket_name() const { return "сокет " + home_ + "/.s.PGSQL." + port_; }

  // The URI of database `db` on the socket as `user` (more parameters after).
  std::string uri(const std::string& db, const std::string& user = "postgres",
                  const std::string& more = "") const {
    return "postgresql:///" + db + "?host=" + home_ + "&port=" + port_ + "&user=" + user + more;
  }

  bool start() {
    return owner({bin_ + "/pg_ctl", "start", "-w", "-t", "60", "-D", data(), "-l",
                  home_ + "/server.log", "-s"});
  }
  bool stop() { return owner({bin_ + "/pg_ctl", "stop", "-w", "-D", data(), "-m", "fast", "-s"}); }
  bool restart() {
    return owner({bin_ + "/pg_ctl", "restart", "-w", "-t", "60", "-D", data(), "-m", "fast", "-l",
                  home_ + "/server.log", "-s"});
  }
  const std::string& log() const { return log_; }
  // The server's main process (the first line of its postmaster.pid), or 0.
  pid_t server_pid() const {
    std::ifstream pid_file(data() + "/postmaster.pid");
    long pid = 0;
    pid_file >> pid;
    return static_cast<pid_t>(pid);
  }

 private:
  std::string data() const { return home_ + "/data"; }
  // Runs a server program as the cluster's owner: postgres when root.
  bool owner(std::vector<std::string> argv) {
    if (getuid() == 0) argv.insert(argv.begin(), {"runuser", "-u", "postgres", "--"});
    return run_program(argv, log_) == 0;
  }

  std::string bin_, home_, port_, why_, log_;
  bool up_ = false, absent_ = false;
};

// Skips where the machine has no PostgreSQL to make a cluster with, or
// fails there under FISHSHOP_REQUIRE_POSTGRES=1 (CI); a cluster that could
// not be made where PostgreSQL is fails the test.
#define SKIP_WITHOUT_PRIVATE_CLUSTER(cluster)                                     \
  do {                                                                            \
    if (!(cluster).up()) {                                                        \
      const char* required_ = std::getenv("FISHSHOP_REQUIRE_POSTGRES");           \
      if ((cluster).absent() && !(required_ != nullptr && std::string(required_) == "1")) \
        GTEST_SKIP() << (cluster).why();                                          \
      FAIL() << "no cluster of the test's own: " << (cluster).why();              \
    }                                                                             \
  } while (false)

// A connection of the test itself (never named "fishshop", which the
// tests cut), for its statements and its checks. Texts in code page 866.
class Sql {
 public:
  explicit Sql(const std::string& uri) {
    std::string error;
    EXPECT_TRUE(pg_connect(uri + "&application_name=faults_test", link_, error)) << error;
  }
  // Runs `sql`; fails the test unless it succeeds. Its rows, each of its
  // first `columns` values as texts.
  std::vector<std::vector<std::string>> rows(const std::string& sql, int columns = 1) {
    std::vector<std::vector<std::string>> out;
    PgResult r;
    PgError e;
    if (!pg_run(link_, sql.c_str(), {}, r, e)) {
      ADD_FAILURE() << sql << ": " << e.text;
      return out;
    }
    for (int i = 0; i < pg_rows(r.get()); ++i) {
      std::vector<std::string>& row = out.emplace_back();
      for (int c = 0; c < columns; ++c) row.emplace_back(pg_text(r.get(), i, c));
    }
    return out;
  }
  void run(const std::string& sql) {
    PgError e;
    EXPECT_TRUE(pg_do(link_, sql.c_str(), e)) << sql << ": " << e.text;
  }
  // The one value of a statement that gives one row of one column.
  std::string value(const std::string& sql) {
    auto r = rows(sql);
    return r.size() == 1 && !r[0].empty() ? r[0][0] : "<none>";
  }
  long number(const std::string& sql) { return std::atol(value(sql).c_str()); }

  // Cuts every connection of the program to the cluster; how many it cut.
  long cut_the_program() {
    return number(
        "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE application_name = "
        "'fishshop'");
  }
  // Waits until a connection of the program waits for an advisory lock.
  bool program_waits_for_the_lock() {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (ms_left(deadline) > 0) {
      if (number("SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
                 "WHERE l.locktype = 'advisory' AND NOT l.granted AND "
                 "a.application_name = 'fishshop'") > 0)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  PgLink link_;
};

// Makes database `name` on the cluster (owned by `owner` when given).
void make_database(PrivateCluster& cluster, const std::string& name, const std::string& owner = "") {
  Sql admin(cluster.uri("postgres"));
  admin.run("CREATE DATABASE " + name + (owner.empty() ? "" : " OWNER " + owner));
}

std::vector<std::string> program_env(const std::vector<std::string>& more = {}) {
  std::vector<std::string> env = more;
  for (const char* given : {"LC_ALL=C.UTF-8", "HOME=/nonexistent", "PGPASSFILE=/nonexistent/pgpass"}) {
    const std::string name = std::string(given).substr(0, std::string(given).find('=') + 1);
    if (std::none_of(more.begin(), more.end(), [&](const std::string& e) { return e.starts_with(name); }))
      env.emplace_back(given);
  }
  return env;
}

// The shop every entry here stands on: feed 1, the peaceful guppy (species
// 1), aquariums 1 and 2 of peaceful fish (each given a first specimen,
// weights 1 and 2) and `clients` clients, "Клиент 1", ...; made through the
// program itself on the empty database `db`.
void make_shop(PrivateCluster& cluster, const std::string& db, int clients = 3) {
  std::string input = "22Мотыль\n23Гуппи\n1\n2\n21Риф\n21Окно\n241\n1\n1\n1\n241\n2\n2\n2\n";
  for (int i = 1; i <= clients; ++i) input += "25Клиент " + std::to_string(i) + "\n";
  input += "0";
  RunResult made = run_binary_with({"--db", cluster.uri(db)}, input, 20000, program_env());
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(made.err, "База данных " + db + " на сервере " + cluster.socket_name() +
                          " была пуста: в ней созданы таблицы магазина\n");
}

// The shop on the server is whole: its six tables pass the rule book's
// check, and its history has exactly one line for each record, made when it
// was stored (an entered record, an order served or waiting).
void expect_whole(PrivateCluster& cluster, const std::string& db) {
  ServerShop shop;
  std::vector<std::string> notices;
  std::string error;
  ASSERT_TRUE(open_server_shop(cluster.uri(db, "postgres", "&application_name=faults_test"), shop,
                               notices, error))
      << error;
  ShopTables tables;
  ASSERT_TRUE(load_server_tables(shop, tables, error)) << error;
  for (const Problem& p : check_shop(tables))
    ADD_FAILURE() << "a problem in the shop: rule " << static_cast<int>(p.rule) << " of table "
                  << static_cast<int>(p.table) << " record " << p.values[0];
  std::map<std::pair<TableId, int32_t>, int> made;
  ASSERT_TRUE(stream_server_history(
      shop,
      [&](std::string_view text) {
        HistoryLine line;
        std::string reason;
        EXPECT_TRUE(parse_history_line(text, line, reason)) << reason;
        if (line.what == HistoryAction::ENTERED || line.what == HistoryAction::ORDERED_SERVED ||
            line.what == HistoryAction::ORDERED_WAITING)
          ++made[{line.table, line.id}];
        return true;
      },
      error))
      << error;
  std::map<std::pair<TableId, int32_t>, int> stored;
  for (TableId id : all_table_ids())
    with_table(tables, id, [&](auto& table) {
      for (const auto& r : table.items) ++stored[{id, r.id}];
    });
  EXPECT_EQ(made, stored) << "the history's lines of stored records against the records";
}

// ---- a proxy between the program and the server ----

// Listens on a Unix socket `.s.PGSQL.<port>` in a folder of its own and
// forwards each connection's bytes both ways to the server's socket. Once
// armed, the first client message holding "COMMIT" is forwarded, and after
// a while (time for the server to commit) the connection is closed on
// both sides without its answer; later connections are forwarded as they
// are, or closed at once while it refuses them. It may also tell the
// program of an older server than it is (the version the server reports
// as a connection starts).
class Proxy {
 public:
  Proxy(const std::string& server_socket, const std::string& port)
      : server_(server_socket) {
    char pattern[] = "/tmp/fishshop-proxy.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    folder_ = pattern;
    port_ = port;
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    const std::string path = folder_ + "/.s.PGSQL." + port;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener_, 16) != 0) {
      ADD_FAILURE() << "proxy: " << std::strerror(errno);
      return;
    }
    accepting_ = std::thread([this] { accept_loop(); });
  }
  ~Proxy() {
    stopping_ = true;
    if (accepting_.joinable()) accepting_.join();
    for (std::thread& t : connections_) t.join();
    if (listener_ >= 0) close(listener_);
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;

  const std::string& folder() const { return folder_; }
  // Cuts the next commit, `settle_ms` after forwarding it.
  void arm(int settle_ms = 200) {
    settle_ms_ = settle_ms;
    armed_ = true;
  }
  // Connections made from now on are closed at once (true), or forwarded.
  void refuse(bool closed) { refusing_ = closed; }
  // The server's version as told to connections made from now on: its
  // major version (two digits) replaced with `major`.
  void pretend_major_version(const std::string& major) {
    std::lock_guard<std::mutex> hold(lock_);
    major_ = major;
  }
  // How many commits it has cut.
  int cuts() const { return cuts_; }

 private:
  void accept_loop() {
    while (!stopping_) {
      struct pollfd p {listener_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      if (refusing_) {
        close(client);
        continue;
      }
      const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      struct sockaddr_un a {};
      a.sun_family = AF_UNIX;
      std::strncpy(a.sun_path, server_.c_str(), sizeof a.sun_path - 1);
      if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(server);
        close(client);
        continue;
      }
      connections_.emplace_back([this, client, server] { forward(client, server); });
    }
  }

  static bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
      const ssize_t n = write(fd, data, size);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  void forward(int client, int server) {
    std::string major;
    {
      std::lock_guard<std::mutex> hold(lock_);
      major = major_;
    }
    while (!stopping_) {
      struct pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (poll(p, 2, 20) <= 0) continue;
      char buf[65536];
      if (p[0].revents != 0) {
        const ssize_t n = read(client, buf, sizeof buf);
        if (n <= 0 || !write_all(server, buf, static_cast<size_t>(n))) break;
        const std::string_view message(buf, static_cast<size_t>(n));
        if (message.find("COMMIT") != std::string_view::npos && armed_.exchange(false)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms_.load()));
          ++cuts_;
          break;
        }
      }
      if (p[1].revents != 0) {
        const ssize_t n = read(server, buf, sizeof buf);
        if (n <= 0) break;
        std::string_view answer(buf, static_cast<size_t>(n));
        const std::string_view name("server_version\0", 15);
        if (const size_t at = answer.find(name); !major.empty() && at != std::string_view::npos &&
                                                 at + 17 <= answer.size() &&
                                                 answer[at + 17] == '.')
          std::memcpy(buf + at + 15, major.data(), 2);
        if (!write_all(client, buf, static_cast<size_t>(n))) break;
      }
    }
    close(client);
    close(server);
  }

  std::string server_, folder_, port_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false}, armed_{false}, refusing_{false};
  std::mutex lock_;
  std::string major_;
  std::atomic<int> cuts_{0}, settle_ms_{200};
  std::thread accepting_;
  std::vector<std::thread> connections_;
};

// The program on a shop through pipes, driven answer by answer.
class Counter {
 public:
  explicit Counter(const std::string& uri, const std::vector<std::string>& env = {}) {
    SessionOptions options;
    options.env = program_env(env);
    options.args = {"--db", uri};
    session_ = std::make_unique<BinarySession>(options);
    EXPECT_TRUE(session_->wait_for_tail(MAIN_MENU)) << session_->err();
  }
  // Sends `input`, waits until the output ends with `tail`; what came.
  std::string type(const std::string& input, const std::string& tail) {
    const size_t from = session_->out().size();
    session_->send(input);
    EXPECT_TRUE(wait_for_tail(tail, from))
        << "after " << input << ":\n" << session_->out().substr(from) << session_->err();
    return session_->out().substr(from);
  }
  // Waits until what came after `from` ends with `tail`.
  bool wait_for_tail(const std::string& tail, size_t from) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (ms_left(deadline) > 0) {
      if (!session_->wait_for(tail, from, ms_left(deadline))) return false;
      session_->drain();
      const std::string& out = session_->out();
      if (out.size() >= from + tail.size() && out.ends_with(tail)) return true;
      from = out.size() - tail.size() + 1;
    }
    return false;
  }
  BinarySession& session() { return *session_; }
  const std::string& err() const { return session_->err(); }
  int leave() {
    session_->send("0");
    return session_->finish();
  }

 private:
  std::unique_ptr<BinarySession> session_;
};

const std::string PASSWORD_IN_URI =
    "В адресе сервера стоит пароль: его увидит любой пользователь этой машины (список процессов, "
    "история команд). Уберите пароль из адреса и запишите его в файл ~/.pgpass "
    "(строка сервер:порт:база:пользователь:пароль, права 0600)\n";

const std::string ENTRY_UNKNOWN =
    "Неизвестно, сохранена ли запись: связь с сервером прервалась, когда запись уже была "
    "отправлена. Просмотрите таблицу, прежде чем вводить её снова.\n";

const std::string FISHES = FISH_HEADER + "1\tГуппи\t1\t2\n";
const std::string AQUARIUMS = AQUARIUM_HEADER + "1\tРиф\t2\n2\tОкно\t2\n";

// A specimen of the guppy for aquarium 1 up to the last answer, the length.
void up_to_the_length(Counter& counter, int weight) {
  EXPECT_EQ(counter.type("24", ASK_FISH), TABLE_MENU + ADD_SPECIMEN + FISHES + ASK_FISH);
  EXPECT_EQ(counter.type("1\n", ASK_AQUARIUM), AQUARIUMS + ASK_AQUARIUM);
  EXPECT_EQ(counter.type("1\n", ASK_WEIGHT), ASK_WEIGHT);
  EXPECT_EQ(counter.type(std::to_string(weight) + "\n", ASK_LENGTH), ASK_LENGTH);
}

long specimens_weighing(Sql& sql, int weight) {
  return sql.number("SELECT count(*) FROM specimens WHERE weigth = " + std::to_string(weight));
}

// ---- the start ----

TEST(ServerFaults, TheStartSaysWhatIsWrongWithTheServerOrTheDatabase) {
  PrivateCluster cluster("127.0.0.1");
  SKIP_WITHOUT_PRIVATE_CLUSTER(cluster);
  TempFolder tmp;
  const std::string tcp = "127.0.0.1:" + cluster.port();
  {
    Sql admin(cluster.uri("postgres"));
    admin.run("CREATE ROLE " + CASHIER + " LOGIN PASSWORD '" + CASHIER_PASSWORD + "'");
  }
  make_database(cluster, "till", CASHIER);
  make_database(cluster, "stranger");
  make_database(cluster, "newer");
  { Sql(cluster.uri("stranger")).run("CREATE TABLE foo (a integer)"); }
  make_shop(cluster, "newer", 0);
  { Sql(cluster.uri("newer")).run("UPDATE fishshop_schema SET version = 2"); }
  write_file("pgpass", "127.0.0.1:" + cluster.port() + ":till:" + CASHIER + ":" +
                           CASHIER_PASSWORD + "\n");
  ASSERT_EQ(chmod("pgpass", 0600), 0);
  const std::string pgpass = std::filesystem::current_path().string() + "/pgpass";

  const std::string bad_password = " не принял пользователя " + CASHIER +
                                   ": неверный пароль или нет пароля (пароль берётся из "
                                   "~/.pgpass, PGPASSWORD или файла служб)\n";
  const std::string by_tcp = "postgresql://" + CASHIER + "@" + tcp + "/till";
  struct Case {
    const char* name;
    std::string uri;
    std::vector<std::string> env;
    std::string err;  // all of standard error
  };
  const Case refused[] = {
      {"a wrong password over TCP", by_tcp, {"PGPASSWORD=wrong"},
       "Сервер PostgreSQL " + tcp + bad_password},
      {"a wrong password on the socket", cluster.uri("till", CASHIER), {"PGPASSWORD=wrong"},
       "Сервер PostgreSQL " + cluster.socket_name() + bad_password},
      {"no password at all", by_tcp, {}, "Сервер PostgreSQL " + tcp + bad_password},
      {"a pgpass file with another password",
       by_tcp,
       {"PGPASSFILE=" + std::filesystem::current_path().string() + "/wrong-pgpass"},
       "Сервер PostgreSQL " + tcp + bad_password},
      {"the password in the URI's user part",
       "postgresql://" + CASHIER + ":" + CASHIER_PASSWORD + "@" + tcp + "/till",
       {},
       PASSWORD_IN_URI},
      {"the password as the URI's parameter", by_tcp + "?password=" + CASHIER_PASSWORD, {},
       PASSWORD_IN_URI},
      // libpq's words for a URI it cannot parse quote the URI, or the part at fault.
      {"the password in a URI with a port that is none",
       "postgresql://" + CASHIER + ":" + CASHIER_PASSWORD + "@127.0.0.1:none/till", {},
       PASSWORD_IN_URI},
      {"the password in a URI cut short",
       "postgresql://" + CASHIER + ":" + CASHIER_PASSWORD + "@[::1/till", {}, PASSWORD_IN_URI},
      {"a password parameter with a broken escape, its name escaped",
       by_tcp + "?p%61ssword=" + CASHIER_PASSWORD + "%zz", {}, PASSWORD_IN_URI},
      {"a database of another program", cluster.uri("stranger"), {},
       "База данных stranger на сервере " + cluster.socket_name() +
           " занята другой программой: в ней есть таблицы foo. Магазину нужна своя база данных "
           "(или схема)\n"},
      {"the tables of a later program", cluster.uri("newer"), {},
       "Таблицы магазина в базе данных newer на сервере " + cluster.socket_name() +
           " - версии 2, а эта программа знает версии до 1: обновите программу\n"},
  };
  write_file("wrong-pgpass", "*:*:*:" + CASHIER + ":not-this-one\n");
  ASSERT_EQ(chmod("wrong-pgpass", 0600), 0);
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    RunResult run = run_binary_with({"--db", c.uri}, "0", 20000, program_env(c.env));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.err.find(CASHIER_PASSWORD), std::string::npos);
  }
  {
    Sql check(cluster.uri("stranger"));
    EXPECT_EQ(check.value("SELECT string_agg(relname, ',') FROM pg_class WHERE relkind = 'r' AND "
                          "relnamespace = 'public'::regnamespace"),
              "foo");
  }

  {
    SCOPED_TRACE("a server older than the shop's tables need");
    std::string version = Sql(cluster.uri("postgres")).value("SHOW server_version");
    Proxy proxy(cluster.socket_folder() + "/.s.PGSQL." + cluster.port(), cluster.port());
    proxy.pretend_major_version("11");
    version.replace(0, 2, "11");
    RunResult run = run_binary_with(
        {"--db", "postgresql:///newer?host=" + proxy.folder() + "&port=" + cluster.port() +
                     "&user=postgres"},
        "0", 20000, program_env());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Сервер PostgreSQL сокет " + proxy.folder() + "/.s.PGSQL." + cluster.port() +
                           " слишком стар (версия " + version +
                           "): магазину нужна версия 12 или новее\n");
  }

  // The right password from a pgpass file, or from PGPASSWORD: the menus.
  RunResult first = run_binary_with({"--db", by_tcp}, "0", 20000,
                                    program_env({"PGPASSFILE=" + pgpass}));
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, MAIN_MENU);
  EXPECT_EQ(first.err, "База данных till на сервере " + tcp +
                           " была пуста: в ней созданы таблицы магазина\n");
  RunResult again = run_binary_with({"--db", cluster.uri("till", CASHIER)}, "0", 20000,
                                    program_env({"PGPASSWORD=" + CASHIER_PASSWORD}));
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, MAIN_MENU);
  EXPECT_EQ(again.err, "");

  // The server stopped: said at once, naming where it was looked for.
  ASSERT_TRUE(cluster.stop()) << cluster.log();
  struct Down {
    const char* name;
    std::string uri;
    std::string err_start;
    int within_ms;
  };
  const Down down[] = {
      {"its socket", cluster.uri("till"),
       "Сервер PostgreSQL " + cluster.socket_name() + " не отвечает: ", 3000},
      {"a port nothing listens on", "postgresql://postgres@" + tcp + "/till",
       "Сервер PostgreSQL " + tcp + " не отвечает: ", 3000},
      // Unanswered, or refused at once where the machine has no route there.
      {"an address that never answers", "postgresql://postgres@10.255.255.1/till?connect_timeout=1",
       "Сервер PostgreSQL 10.255.255.1:5432 ", 4000},
  };
  for (const Down& d : down) {
    SCOPED_TRACE(d.name);
    const auto start = Clock::now();
    RunResult run = run_binary_with({"--db", d.uri}, "0", 20000, program_env());
    EXPECT_LT(ms_since(start), d.within_ms);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with(d.err_start)) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

// ---- the connection lost ----

// Waits until the cluster takes connections again (after a crash, once it
// has recovered).
bool back_up(PrivateCluster& cluster) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (ms_left(deadline) > 0) {
    PgLink link;
    std::string error;
    if (pg_connect(cluster.uri("postgres", "postgres", "&application_name=faults_test"), link, error))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(ServerFaults, AnEntryCutOffIsStoredWholeOrNotAtAllAndTheNextActionConnectsAgain) {
  PrivateCluster cluster;
  SKIP_WITHOUT_PRIVATE_CLUSTER(cluster);
  TempFolder tmp;
  make_database(cluster, "shop");
  ASSERT_NO_FATAL_FAILURE(make_shop(cluster, "shop"));
  Sql sql(cluster.uri("shop"));
  const std::string lost_at = "Связь с сервером PostgreSQL " + cluster.socket_name() + " потеряна: ";
  {
    SCOPED_TRACE("cut between two answers: the commit connects again");
    Counter counter(cluster.uri("shop"));
    up_to_the_length(counter, 31);
    EXPECT_EQ(sql.cut_the_program(), 1);
    const std::string shown = counter.type("3\n", MAIN_MENU);
    EXPECT_EQ(specimens_weighing(sql, 31), 1);
    EXPECT_EQ(shown, MAIN_MENU) << counter.err();
    EXPECT_EQ(counter.err(), "");
    EXPECT_EQ(counter.leave(), 0);
  }
  {
    SCOPED_TRACE("cut inside the entry's transaction: refused, and typed again it is stored");
    Counter counter(cluster.uri("shop"));
    up_to_the_length(counter, 32);
    Sql holder(cluster.uri("shop"));
    holder.run("BEGIN");
    holder.run(SHOP_LOCK_SQL);
    counter.session().send("3\n");
    ASSERT_TRUE(sql.program_waits_for_the_lock());
    EXPECT_EQ(sql.cut_the_program(), 1);
    holder.run("ROLLBACK");
    EXPECT_TRUE(counter.wait_for_tail(NOT_ADDED + MAIN_MENU, 0))
        << counter.session().out() << counter.err();
    EXPECT_TRUE(counter.err().starts_with(lost_at)) << counter.err();
    EXPECT_EQ(std::count(counter.err().begin(), counter.err().end(), '\n'), 1) << counter.err();
    EXPECT_EQ(specimens_weighing(sql, 32), 0);
    up_to_the_length(counter, 32);
    EXPECT_EQ(counter.type("3\n", MAIN_MENU), MAIN_MENU);
    EXPECT_EQ(specimens_weighing(sql, 32), 1);
    EXPECT_EQ(counter.type("14", MAIN_MENU),
              TABLE_MENU + SPECIMEN_HEADER +
                  "1\t1\t1\t1\t1\t0\n2\t1\t2\t2\t2\t0\n3\t1\t1\t31\t3\t0\n4\t1\t1\t32\t3\t0\n" +
                  MAIN_MENU);
    EXPECT_EQ(counter.leave(), 0);
  }
  {
    SCOPED_TRACE("the answer to COMMIT lost: the token says it was stored");
    Proxy proxy(cluster.socket_folder() + "/.s.PGSQL." + cluster.port(), cluster.port());
    const std::string through =
        "postgresql:///shop?host=" + proxy.folder() + "&port=" + cluster.port() + "&user=postgres";
    Counter counter(through);
    up_to_the_length(counter, 33);
    const long tokens = sql.number("SELECT count(*) FROM fishshop_commits");
    proxy.arm();
    EXPECT_EQ(counter.type("3\n", MAIN_MENU), MAIN_MENU) << counter.err();
    EXPECT_EQ(proxy.cuts(), 1);
    EXPECT_EQ(counter.err(), "");
    EXPECT_EQ(specimens_weighing(sql, 33), 1);
    EXPECT_EQ(sql.number("SELECT count(*) FROM fishshop_commits"), tokens + 1);
    // And the next entry, on the connection made again.
    up_to_the_length(counter, 35);
    EXPECT_EQ(counter.type("3\n", MAIN_MENU), MAIN_MENU);
    EXPECT_EQ(proxy.cuts(), 1);
    EXPECT_EQ(specimens_weighing(sql, 35), 1);
    EXPECT_EQ(counter.err(), "");
    EXPECT_EQ(counter.leave(), 0);
  }
  {
    SCOPED_TRACE("the answer to COMMIT lost, and the server out of reach: not known");
    Proxy proxy(cluster.socket_folder() + "/.s.PGSQL." + cluster.port(), cluster.port());
    const std::string through = cluster.socket_name().replace(
        std::string("сокет ").size(), cluster.socket_folder().size(), proxy.folder());
    Counter counter("postgresql:///shop?host=" + proxy.folder() + "&port=" + cluster.port() +
                    "&user=postgres");
    up_to_the_length(counter, 37);
    proxy.refuse(true);
    proxy.arm();
    EXPECT_EQ(counter.type("3\n", MAIN_MENU), ENTRY_UNKNOWN + MAIN_MENU) << counter.err();
    EXPECT_TRUE(counter.err().starts_with("Связь с сервером PostgreSQL " + through + " потеряна: "))
        << counter.err();
    EXPECT_EQ(std::count(counter.err().begin(), counter.err().end(), '\n'), 1) << counter.err();
    EXPECT_EQ(specimens_weighing(sql, 37), 1);
    proxy.refuse(false);
    const std::string listing = counter.type("14", MAIN_MENU);
    EXPECT_NE(listing.find("\t37\t3\t0\n"), std::string::npos) << listing;
    EXPECT_EQ(counter.leave(), 0);
  }
  {
    SCOPED_TRACE("the answer to COMMIT lost while the server is still at the commit");
    // A commit that takes 300 ms: the program asks for its token before
    // the server process of the lost connection has finished it.
    sql.run("CREATE FUNCTION slow_commit() RETURNS trigger LANGUAGE plpgsql AS "
            "$$ BEGIN PERFORM pg_sleep(0.3); RETURN NULL; END $$");
    sql.run("CREATE CONSTRAINT TRIGGER slow_commit AFTER INSERT ON fishshop_commits "
            "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION slow_commit()");
    Proxy proxy(cluster.socket_folder() + "/.s.PGSQL." + cluster.port(), cluster.port());
    Counter counter("postgresql:///shop?host=" + proxy.folder() + "&port=" + cluster.port() +
                    "&user=postgres");
    up_to_the_length(counter, 36);
    proxy.arm(0);
    EXPECT_EQ(counter.type("3\n", MAIN_MENU), MAIN_MENU) << counter.err();
    EXPECT_EQ(proxy.cuts(), 1);
    EXPECT_EQ(counter.err(), "");
    EXPECT_EQ(specimens_weighing(sql, 36), 1);
    EXPECT_EQ(counter.leave(), 0);
    sql.run("DROP TRIGGER slow_commit ON fishshop_commits");
    sql.run("DROP FUNCTION slow_commit()");
  }
  {
    SCOPED_TRACE("the server restarted between two actions");
    Counter counter(cluster.uri("shop"));
    ASSERT_TRUE(cluster.restart()) << cluster.log();
    EXPECT_EQ(counter.type("15", MAIN_MENU),
              TABLE_MENU + CLIENT_HEADER + "1\tКлиент 1\n2\tКлиент 2\n3\tКлиент 3\n" + MAIN_MENU);
    ASSERT_TRUE(cluster.restart()) << cluster.log();
    up_to_the_length(counter, 34);
    EXPECT_EQ(counter.type("3\n", MAIN_MENU), MAIN_MENU);
    ASSERT_TRUE(cluster.restart()) << cluster.log();
    EXPECT_EQ(counter.type("14", MAIN_MENU),
              TABLE_MENU + SPECIMEN_HEADER +
                  "1\t1\t1\t1\t1\t0\n2\t1\t2\t2\t2\t0\n3\t1\t1\t31\t3\t0\n4\t1\t1\t32\t3\t0\n"
                  "5\t1\t1\t33\t3\t0\n6\t1\t1\t35\t3\t0\n7\t1\t1\t37\t3\t0\n8\t1\t1\t36\t3\t0\n"
                  "9\t1\t1\t34\t3\t0\n" +
                  MAIN_MENU);
    EXPECT_EQ(counter.err(), "");
    EXPECT_EQ(counter.leave(), 0);
  }
  {
    SCOPED_TRACE("the server crashed and came back between two actions");
    Counter counter(cluster.uri("shop"));
    {
      // A server process that dies makes the server end every other one,
      // with a warning to its client, and start again.
      Sql victim(cluster.uri("shop"));
      ASSERT_EQ(kill(static_cast<pid_t>(victim.number("SELECT pg_backend_pid()")), SIGKILL), 0);
    }
    ASSERT_TRUE(back_up(cluster));
    EXPECT_EQ(counter.type("15", MAIN_MENU),
              TABLE_MENU + CLIENT_HEADER + "1\tКлиент 1\n2\tКлиент 2\n3\tКлиент 3\n" + MAIN_MENU);
    EXPECT_EQ(counter.err(), "");
    EXPECT_EQ(counter.leave(), 0);
  }
  expect_whole(cluster, "shop");
}

// A counter that holds the shop's lock too long (stopped in the middle of
// its commit, say) holds the others up 10 s at most: their entries are
// refused, with nothing stored, and go in once the lock is free.
// A server that sends nothing while its machine still answers (a process
// stopped, a machine under water): the program gives the connection up
// after FISHSHOP_SERVER_WAIT seconds and goes on, on a new one when the
// server takes one, else with the entry refused and nothing stored.
TEST(ServerFaults, AServerThatSendsNothingIsGivenUpAfterTheWaitAndTheProgramGoesOn) {
  PrivateCluster cluster;
  SKIP_WITHOUT_PRIVATE_CLUSTER(cluster);
  TempFolder tmp;
  make_database(cluster, "shop");
  ASSERT_NO_FATAL_FAILURE(make_shop(cluster, "shop"));
  Sql sql(cluster.uri("shop"));
  const std::vector<std::string> wait_a_second = {"FISHSHOP_SERVER_WAIT=1"};
  auto backend_of_the_program = [&sql] {
    return static_cast<pid_t>(
        sql.number("SELECT pid FROM pg_stat_activity WHERE application_name = 'fishshop'"));
  };
  {
    SCOPED_TRACE("the program's server process stopped: the entry goes in on a new connection");
    Counter counter(cluster.uri("shop"), wait_a_second);
    up_to_the_length(counter, 38);
    const pid_t backend = backend_of_the_program();
    ASSERT_GT(backend, 0);
    ASSERT_EQ(kill(backend, SIGSTOP), 0);
    const auto began = Clock::now();
    EXPECT_EQ(counter.type("3\n", MAIN_MENU), MAIN_MENU) << counter.err();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
    EXPECT_GE(took.count(), 1000);
    EXPECT_LT(took.count(), 8000);
    EXPECT_EQ(counter.err(), "");
    EXPECT_EQ(specimens_weighing(sql, 38), 1);
    kill(backend, SIGCONT);
    EXPECT_EQ(counter.leave(), 0);
  }
  {
    SCOPED_TRACE("the whole server stopped: the entry refused within seconds, then it goes in");
    Counter counter(cluster.uri("shop", "postgres", "&connect_timeout=1"), wait_a_second);
    up_to_the_length(counter, 39);
    const pid_t backend = backend_of_the_program();
    ASSERT_GT(backend, 0);
    const pid_t postmaster = cluster.server_pid();
    ASSERT_GT(postmaster, 0);
    ASSERT_EQ(kill(postmaster, SIGSTOP), 0);
    ASSERT_EQ(kill(backend, SIGSTOP), 0);
    const auto began = Clock::now();
    EXPECT_EQ(counter.type("3\n", MAIN_MENU), NOT_ADDED + MAIN_MENU) << counter.err();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
    EXPECT_LT(took.count(), 10000);
    EXPECT_TRUE(counter.err().starts_with("Связь с сервером PostgreSQL " + cluster.socket_name() +
                                          " потеряна: сервер ничего не присылал 1 с"))
        << counter.err();
    kill(postmaster, SIGCONT);
    kill(backend, SIGCONT);
    EXPECT_EQ(specimens_weighing(sql, 39), 0);
    up_to_the_length(counter, 39);
    EXPECT_EQ(counter.type("3\n", MAIN_MENU), MAIN_MENU) << counter.err();
    EXPECT_EQ(specimens_weighing(sql, 39), 1);
    EXPECT_EQ(counter.leave(), 0);
  }
  RunResult bad = run_binary_with({"--db", cluster.uri("shop")}, "0", 20000,
                                  program_env({"FISHSHOP_SERVER_WAIT=soon"}));
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "fishshop: FISHSHOP_SERVER_WAIT=soon: нужно число секунд от 1 до 86400\n");
}

TEST(ServerFaults, AnEntryThatWaitsTooLongForTheShopsLockIsRefusedAndLosesNothing) {
  PrivateCluster cluster;
  SKIP_WITHOUT_PRIVATE_CLUSTER(cluster);
  TempFolder tmp;
  make_database(cluster, "shop");
  ASSERT_NO_FATAL_FAILURE(make_shop(cluster, "shop"));
  Sql sql(cluster.uri("shop"));
  Sql holder(cluster.uri("shop"));
  Counter counter(cluster.uri("shop"));
  up_to_the_length(counter, 44);
  holder.run("BEGIN");
  holder.run(SHOP_LOCK_SQL);
  const auto start = Clock::now();
  EXPECT_EQ(counter.type("3\n", MAIN_MENU), NOT_ADDED + MAIN_MENU);
  EXPECT_GE(ms_since(start), 9500);
  EXPECT_LT(ms_since(start), 15000);
  EXPECT_EQ(counter.err(), "Сервер PostgreSQL " + cluster.socket_name() +
                               ": магазин занят - другая касса держит его блокировку дольше 10 с\n");
  EXPECT_EQ(specimens_weighing(sql, 44), 0);
  holder.run("ROLLBACK");
  up_to_the_length(counter, 44);
  EXPECT_EQ(counter.type("3\n", MAIN_MENU), MAIN_MENU);
  EXPECT_EQ(specimens_weighing(sql, 44), 1);
  EXPECT_EQ(counter.leave(), 0);
  expect_whole(cluster, "shop");
}

// A network of the test's own (as root): this thread, and the programs
// it starts from now on, see only a loopback that also holds the address
// ADDRESS, until the guard puts the thread back in the machine's network.
class NetworkOfItsOwn {
 public:
  static constexpr const char* ADDRESS = "10.9.9.1";
  NetworkOfItsOwn() {
    machine_ = open(("/proc/self/task/" + std::to_string(gettid()) + "/ns/net").c_str(), O_RDONLY);
    if (machine_ < 0 || unshare(CLONE_NEWNET) != 0) {
      why_ = std::string("no network of the test's own (needs root): ") + std::strerror(errno);
      return;
    }
    inside_ = true;
    std::string output;
    if (run_program({"ip", "link", "set", "lo", "up"}, output) != 0 ||
        run_program({"ip", "addr", "add", std::string(ADDRESS) + "/32", "dev", "lo"}, output) != 0) {
      why_ = "ip (iproute2) could not set up the loopback: " + output;
      return;
    }
    made_ = true;
  }
  ~NetworkOfItsOwn() {
    if (inside_) {
      EXPECT_EQ(setns(machine_, CLONE_NEWNET), 0) << std::strerror(errno);
    }
    if (machine_ >= 0) close(machine_);
  }
  NetworkOfItsOwn(const NetworkOfItsOwn&) = delete;
  NetworkOfItsOwn& operator=(const NetworkOfItsOwn&) = delete;

  bool made() const { return made_; }
  const std::string& why() const { return why_; }
  // The address goes: what is sent to it is lost, and nothing answers, as
  // when its machine is switched off.
  bool drop_address() {
    std::string output;
    return run_program({"ip", "addr", "del", std::string(ADDRESS) + "/32", "dev", "lo"}, output) == 0;
  }

 private:
  int machine_ = -1;
  bool inside_ = false, made_ = false;
  std::string why_;
};

// A server whose machine is gone under a session (over TCP, nothing
// answers and nothing refuses): the action waiting for it ends after about
// 10 s with the connection said lost, instead of the system's quarter of
// an hour, and the program goes on.
TEST(ServerFaults, AServerWhoseMachineIsGoneIsGivenUpWithinSeconds) {
  NetworkOfItsOwn network;
  if (!network.made()) GTEST_SKIP() << network.why();
  PrivateCluster cluster(NetworkOfItsOwn::ADDRESS);
  SKIP_WITHOUT_PRIVATE_CLUSTER(cluster);
  TempFolder tmp;
  make_database(cluster, "shop");
  ASSERT_NO_FATAL_FAILURE(make_shop(cluster, "shop"));
  const std::string where = std::string(NetworkOfItsOwn::ADDRESS) + ":" + cluster.port();
  Counter counter("postgresql://postgres@" + where + "/shop");
  const std::string clients = TABLE_MENU + CLIENT_HEADER + "1\tКлиент 1\n2\tКлиент 2\n3\tКлиент 3\n";
  EXPECT_EQ(counter.type("15", MAIN_MENU), clients + MAIN_MENU);
  ASSERT_TRUE(network.drop_address());
  const auto start = Clock::now();
  EXPECT_EQ(counter.type("15", MAIN_MENU), TABLE_MENU + CLIENT_HEADER + MAIN_MENU);
  EXPECT_LT(ms_since(start), 15000);
  EXPECT_TRUE(counter.err().starts_with("Связь с сервером PostgreSQL " + where + " потеряна: "))
      << counter.err();
  EXPECT_EQ(counter.leave(), 0);
}

// ---- the program killed ----

// Waits until the program has no connection left on the cluster (its
// server processes end their transactions as they find it gone).
bool program_gone(Sql& sql) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (ms_left(deadline) > 0) {
    if (sql.number("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'fishshop'") == 0)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(ServerFaults, ProgramsKilledAtAnyMomentOfTheirEntriesLoseNothingAndDoubleNothing) {
  PrivateCluster cluster;
  SKIP_WITHOUT_PRIVATE_CLUSTER(cluster);
  TempFolder tmp;
  constexpr int CLIENTS = 40;
  make_database(cluster, "shop");
  ASSERT_NO_FATAL_FAILURE(make_shop(cluster, "shop", CLIENTS));
  const std::string uri = cluster.uri("shop");
  Sql sql(uri);
  {
    SCOPED_TRACE("killed at the entry's last question");
    Counter counter(uri);
    up_to_the_length(counter, 41);
    counter.session().kill_now();
    ASSERT_TRUE(program_gone(sql));
    EXPECT_EQ(specimens_weighing(sql, 41), 0);
  }
  {
    SCOPED_TRACE("killed inside the entry's transaction, while it waits for the shop's lock");
    Counter counter(uri);
    up_to_the_length(counter, 42);
    Sql holder(uri);
    holder.run("BEGIN");
    holder.run(SHOP_LOCK_SQL);
    counter.session().send("3\n");
    ASSERT_TRUE(sql.program_waits_for_the_lock());
    counter.session().kill_now();
    holder.run("ROLLBACK");
    ASSERT_TRUE(program_gone(sql));
    EXPECT_EQ(specimens_weighing(sql, 42), 0);
  }

  // Three counters at random, entering specimens (each of its own weight)
  // and orders (each for a client of its own), one answer at a time; now
  // and then one is killed at a question or just after its last answer
  // went, in the middle of its commit, and started again.
  const unsigned seed = static_cast<unsigned>(Clock::now().time_since_epoch().count());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  struct Step {
    std::string input, tail;
  };
  struct Entry {
    bool specimen = true;
    int key = 0;  // the weight, or the client
    std::vector<Step> steps;
    size_t next = 0;
  };
  struct Desk {
    std::unique_ptr<Counter> counter;
    std::optional<Entry> entry;
  };
  constexpr int STEPS = 150;
  Desk desks[3];
  std::set<int> stored_weights, stored_clients, maybe_weights, maybe_clients;
  int next_weight = 100, next_client = 1, kills = 0;
  auto new_entry = [&]() {
    Entry e;
    if (next_client <= CLIENTS && random() % 2 == 0) {
      e.specimen = false;
      e.key = next_client++;
      e.steps = {{"26", ASK_CLIENT}, {std::to_string(e.key) + "\n", ASK_FISH}, {"1\n", MAIN_MENU}};
    } else {
      e.key = next_weight++;
      e.steps = {{"24", ASK_FISH},
                 {"1\n", ASK_AQUARIUM},
                 {std::to_string(1 + random() % 2) + "\n", ASK_WEIGHT},
                 {std::to_string(e.key) + "\n", ASK_LENGTH},
                 {"3\n", MAIN_MENU}};
    }
    return e;
  };
  for (int step = 0; step < STEPS || std::any_of(std::begin(desks), std::end(desks),
                                               [](const Desk& d) { return d.entry.has_value(); });
       ++step) {
    if (HasFatalFailure() || step > 4 * STEPS) break;
    Desk& desk = desks[random() % 3];
    if (!desk.counter) {
      desk.counter = std::make_unique<Counter>(uri);
      continue;
    }
    if (!desk.entry) {
      if (step >= STEPS) continue;
      desk.entry = new_entry();
    }
    Entry& entry = *desk.entry;
    const bool last = entry.next + 1 == entry.steps.size();
    const bool in_commit = last && random() % 3 == 0;
    if (step < STEPS && (in_commit || random() % 10 == 0)) {
      if (in_commit) {
        desk.counter->session().send(entry.steps.back().input);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
        (entry.specimen ? maybe_weights : maybe_clients).insert(entry.key);
      }
      desk.counter->session().kill_now();
      desk.counter.reset();
      desk.entry.reset();
      ++kills;
      continue;
    }
    const Step& s = entry.steps[entry.next++];
    const std::string shown = desk.counter->type(s.input, s.tail);
    if (!last) continue;
    EXPECT_EQ(shown.find(NOT_ADDED), std::string::npos) << shown << desk.counter->err();
    EXPECT_EQ(shown.find("Неизвестно"), std::string::npos) << shown;
    EXPECT_EQ(desk.counter->err(), "");
    (entry.specimen ? stored_weights : stored_clients).insert(entry.key);
    desk.entry.reset();
  }
  for (Desk& desk : desks)
    if (desk.counter) {
      EXPECT_EQ(desk.counter->leave(), 0) << desk.counter->err();
    }
  EXPECT_GT(kills, 0);
  EXPECT_GT(stored_weights.size() + stored_clients.size(), 0u);

  // Every entry said stored is there once; one killed in its commit at most once.
  ASSERT_TRUE(program_gone(sql));
  auto expect_once = [](const std::vector<std::vector<std::string>>& rows, const std::set<int>& stored,
                        const std::set<int>& maybe, const char* what) {
    std::map<int, int> found;
    for (const auto& row : rows) ++found[std::atoi(row[0].c_str())];
    for (int key : stored) EXPECT_EQ(found[key], 1) << what << " " << key;
    for (const auto& [key, count] : found) {
      if (stored.count(key) != 0) continue;
      EXPECT_EQ(maybe.count(key), 1u) << what << " " << key << " was never said stored";
      EXPECT_EQ(count, 1) << what << " " << key;
    }
  };
  expect_once(sql.rows("SELECT weigth FROM specimens WHERE weigth >= 100"), stored_weights,
              maybe_weights, "the specimen weighing");
  expect_once(sql.rows("SELECT client_id FROM orders"), stored_clients, maybe_clients,
              "the order of client");
  // No specimen sold twice, and each sold one by the one order that took it.
  EXPECT_EQ(sql.number("SELECT count(*) FROM (SELECT is_exicuted FROM orders WHERE is_exicuted <> 0 "
                       "GROUP BY is_exicuted HAVING count(*) > 1) twice"),
            0);
  EXPECT_EQ(sql.number("SELECT count(*) FROM specimens WHERE is_sold <> 0"),
            sql.number("SELECT count(*) FROM orders WHERE is_exicuted <> 0"));
  expect_whole(cluster, "shop");
}

// ---- the terminal ----

// The program on a pseudo-terminal of its own, with the terminal's
// settings as they were before it started.
class OnTerminal {
 public:
  explicit OnTerminal(const std::vector<std::string>& args) {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "openpty: " << std::strerror(errno);
      return;
    }
    tcgetattr(slave_, &before_);
    std::vector<std::string> env = program_env();
    std::vector<char*> envp, argv;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    argv.push_back(const_cast<char*>(fishshop_binary()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      for (int fd = 0; fd < 3; ++fd) dup2(slave_, fd);
      close(master_);
      close(slave_);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  ~OnTerminal() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  OnTerminal(const OnTerminal&) = delete;
  OnTerminal& operator=(const OnTerminal&) = delete;

  void type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Waits until `text` has been shown after what was waited for before.
  bool wait_for(const std::string& text, int timeout_ms = 20000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const size_t at = shown_.find(text, checked_);
      if (at != std::string::npos) {
        checked_ = at + text.size();
        return true;
      }
      if (ms_left(deadline) == 0 || !pump(ms_left(deadline))) return false;
    }
  }
  // Waits until the program reads single keys (out of line mode).
  bool wait_for_key_mode() {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (ms_left(deadline) > 0) {
      struct termios now {};
      if (tcgetattr(slave_, &now) == 0 && (now.c_lflag & ICANON) == 0) return true;
      pump(5);
    }
    return false;
  }
  // Waits for the program's end: its exit status, or -1.
  int wait_for_end() {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (ms_left(deadline) > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      pump(10);
    }
    return -1;
  }
  // True iff the terminal's settings are those it had before the start.
  bool as_before() const {
    struct termios now {};
    if (tcgetattr(slave_, &now) != 0) return false;
    return now.c_iflag == before_.c_iflag && now.c_oflag == before_.c_oflag &&
           now.c_cflag == before_.c_cflag && now.c_lflag == before_.c_lflag &&
           std::memcmp(now.c_cc, before_.c_cc, sizeof now.c_cc) == 0;
  }
  const std::string& shown() const { return shown_; }

 private:
  // Reads what the program showed, "\r\n" as "\n"; false once nothing came in `ms`.
  bool pump(int ms) {
    struct pollfd p {master_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buf[4096];
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; ++i)
      if (buf[i] != '\r') shown_.push_back(buf[i]);
    return true;
  }

  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  struct termios before_ {};
  std::string shown_;
  size_t checked_ = 0;
};

TEST(ServerFaults, AServerGoneOrSilentUnderATerminalSessionLeavesTheTerminalAsItWas) {
  PrivateCluster cluster;
  SKIP_WITHOUT_PRIVATE_CLUSTER(cluster);
  TempFolder tmp;
  make_database(cluster, "shop");
  ASSERT_NO_FATAL_FAILURE(make_shop(cluster, "shop"));
  const std::string menu_prompt = "Введите номер пункта меню (0 - выход): ";
  {
    SCOPED_TRACE("a server that answers no more: Ctrl+C ends the wait");
    OnTerminal terminal({"--db", cluster.uri("shop")});
    ASSERT_TRUE(terminal.wait_for(menu_prompt)) << terminal.shown();
    ASSERT_TRUE(terminal.wait_for_key_mode());
    Sql sql(cluster.uri("shop"));
    const pid_t backend = static_cast<pid_t>(
        sql.number("SELECT pid FROM pg_stat_activity WHERE application_name = 'fishshop'"));
    ASSERT_GT(backend, 0);
    ASSERT_EQ(kill(backend, SIGSTOP), 0);
    terminal.type("1");
    EXPECT_TRUE(terminal.wait_for("Введите номер таблицы: ")) << terminal.shown();
    EXPECT_TRUE(terminal.wait_for_key_mode());
    terminal.type("5");
    EXPECT_FALSE(terminal.wait_for("Клиент 1", 300)) << "the listing came from a stopped server";
    terminal.type("\x03");
    EXPECT_EQ(terminal.wait_for_end(), 128 + SIGINT) << terminal.shown();
    EXPECT_TRUE(terminal.as_before());
    kill(backend, SIGCONT);
  }
  OnTerminal terminal({"--db", cluster.uri("shop")});
  ASSERT_TRUE(terminal.wait_for(menu_prompt)) << terminal.shown();
  ASSERT_TRUE(terminal.wait_for_key_mode());
  terminal.type("2");
  ASSERT_TRUE(terminal.wait_for("Введите номер таблицы: ")) << terminal.shown();
  ASSERT_TRUE(terminal.wait_for_key_mode());
  terminal.type("5");
  ASSERT_TRUE(terminal.wait_for("Введите ФИО клиента: ")) << terminal.shown();
  ASSERT_TRUE(terminal.wait_for_key_mode());  // the line editor reads the keys
  ASSERT_TRUE(cluster.stop()) << cluster.log();
  terminal.type("Петров\r");
  EXPECT_TRUE(terminal.wait_for("Связь с сервером PostgreSQL " + cluster.socket_name() +
                                " потеряна: "))
      << terminal.shown();
  EXPECT_TRUE(terminal.wait_for(NOT_ADDED)) << terminal.shown();
  ASSERT_TRUE(terminal.wait_for(menu_prompt)) << terminal.shown();
  ASSERT_TRUE(terminal.wait_for_key_mode());
  terminal.type("1");
  ASSERT_TRUE(terminal.wait_for("Введите номер таблицы: ")) << terminal.shown();
  ASSERT_TRUE(terminal.wait_for_key_mode());
  terminal.type("5");
  EXPECT_TRUE(terminal.wait_for("Сервер PostgreSQL " + cluster.socket_name() + " не отвечает: "))
      << terminal.shown();
  ASSERT_TRUE(terminal.wait_for(menu_prompt)) << terminal.shown();
  ASSERT_TRUE(terminal.wait_for_key_mode());
  terminal.type("0");
  EXPECT_EQ(terminal.wait_for_end(), 0) << terminal.shown();
  EXPECT_TRUE(terminal.as_before());
}

}  // namespace
