// The PostgreSQL cluster the server tests share, and a fresh database on it
// for each test. CTest starts one cluster for the whole run
// (tests/pg_cluster.sh, the fixture "postgres") and tells each server test
// where it is by FISHSHOP_TEST_PG, the folder that records it; a test
// makes its own database there, named after the test and the process, and
// drops it at its end, so that tests running side by side never meet.
//
// Where PostgreSQL is not installed, or the test runs outside CTest, the
// cluster is unavailable and SKIP_WITHOUT_POSTGRES() skips the test with
// the reason; with FISHSHOP_REQUIRE_POSTGRES=1 (CI) it fails it instead,
// so that the server tests cannot pass by not running.
#pragma once

#include <string>

// Where the run's cluster listens: its socket's folder and its port, and
// the folder of the server's programs (psql among them).
struct PgCluster {
  std::string socket;
  std::string port;
  std::string bin;
};

// True iff the run's cluster is up, with `cluster` filled in; otherwise
// `why` says why not in a sentence (no PostgreSQL, no cluster started).
bool find_pg_cluster(PgCluster& cluster, std::string& why);
bool pg_cluster_available(std::string& why);
// True iff FISHSHOP_REQUIRE_POSTGRES=1: a missing cluster is a failure.
bool postgres_required();

// The URI of database `name` on the cluster, as the superuser postgres.
std::string cluster_uri(const PgCluster& cluster, const std::string& name);

// Makes a new empty database on the cluster (from template0, in
// `encoding`) whose name is made of `name_hint`, this process's id and a
// count, and returns its name; an empty string with `error` when it cannot.
std::string fresh_database(const std::string& name_hint, std::string& error,
                           const std::string& encoding = "UTF8");
// Drops the database `name` (the connections still on it too).
bool drop_database(const std::string& name, std::string& error);

// A fresh database for the life of one test: made by the constructor,
// dropped by the destructor.
class TestDatabase {
 public:
  explicit TestDatabase(const std::string& name_hint, const std::string& encoding = "UTF8");
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  bool made() const { return !name_.empty(); }
  const std::string& name() const { return name_; }
  const std::string& uri() const { return uri_; }
  const std::string& error() const { return error_; }

 private:
  std::string name_;
  std::string uri_;
  std::string error_;
};

// What psql said and how it ended.
struct PsqlRun {
  int status = -1;     // its exit status, 128 + a signal, or -1 when it did not run or hung
  std::string output;  // its standard output and error, in UTF-8
};

// Runs `sql` through psql as a person would at the shell:
// `psql -X -q -v ON_ERROR_STOP=1 URI -c SQL`, texts in UTF-8, a statement
// stopped after 20 s and psql killed after 30.
PsqlRun run_psql(const std::string& uri, const std::string& sql);

// Skips the test where the cluster is unavailable, saying why, or fails it
// where FISHSHOP_REQUIRE_POSTGRES=1. For GoogleTest's test bodies and SetUp.
#define SKIP_WITHOUT_POSTGRES()                                           \
  do {                                                                    \
    std::string pg_why_;                                                  \
    if (!pg_cluster_available(pg_why_)) {                                 \
      if (postgres_required())                                            \
        FAIL() << "FISHSHOP_REQUIRE_POSTGRES=1, but " << pg_why_;         \
      GTEST_SKIP() << pg_why_;                                            \
    }                                                                     \
  } while (false)
