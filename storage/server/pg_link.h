// One connection to the PostgreSQL server a shop lives on, behind the few
// calls of libpq the program makes: connect by a URI, run a statement with
// its parameters as text, read the rows of its result, stream the rows of
// a long one. Texts go both ways in code page 866: the server converts
// them to and from the database's own encoding.
//
// A password is never taken from the URI (it would stand in the process
// list and the shell's history for every user of the machine to read): it
// comes as libpq finds it, from ~/.pgpass, PGPASSWORD or the service file.
// The connection is described in messages by its host and port, or its
// socket, never by the URI.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

// Seconds a connection may take when the URI does not say.
constexpr int DEFAULT_CONNECT_TIMEOUT = 5;

// How long a statement waits for a lock another connection holds (the
// shop's lock another counter holds, lock_timeout), and how long a
// connection may keep a transaction open and idle before the server ends
// it (a counter stopped with Ctrl+Z in the middle of a commit does not hold
// up the others for longer). Set on every connection.
constexpr int SHOP_LOCK_SECONDS = 10;
constexpr int IDLE_TRANSACTION_SECONDS = 60;

// How long the program waits for a server that sends nothing at all, in
// seconds, before it takes the connection for lost: a server frozen while
// its machine still answers (so that neither TCP nor the kernel gives up)
// would otherwise hold the program for ever. Longer than any wait the shop
// itself makes the server do (a lock, SHOP_LOCK_SECONDS; the commit of a
// move of millions of records).
constexpr int DEFAULT_SERVER_WAIT = 120;
// Sets it from FISHSHOP_SERVER_WAIT (seconds, 1 to 86400; null or empty:
// the default). False, with `error` in Russian, for any other text.
bool set_server_wait(const char* text, std::string& error);

// True iff `text` names a shop on a server rather than a folder.
bool names_server(std::string_view text);

struct PgResultFree {
  void operator()(pg_result* r) const;
};
using PgResult = std::unique_ptr<pg_result, PgResultFree>;

struct PgLink {
  PgLink() = default;
  PgLink(const PgLink&) = delete;
  PgLink& operator=(const PgLink&) = delete;
  ~PgLink();

  pg_conn* conn = nullptr;
  std::string uri;    // as given; holds no password
  std::string where;  // "host:port" or the socket's folder and port, for messages
};

// Connects to the server `uri` names. False with `error` in Russian when it
// cannot: the URI is not one, holds a password, the server cannot be
// reached (named by host and port), refuses the user, or is too old.
bool pg_connect(const std::string& uri, PgLink& link, std::string& error);
// Drops the connection and makes a new one to the same server.
bool pg_reconnect(PgLink& link, std::string& error);
void pg_close(PgLink& link);
// True while the connection is up, as far as libpq knows; false too once a
// statement found it lost (it is then dropped, see PgFault::LOST).
bool pg_alive(const PgLink& link);

// Why a statement failed, enough for the caller to tell a broken rule
// from a lost server.
enum class PgFault { NONE, CONSTRAINT, LOST, OTHER };

struct PgError {
  PgFault fault = PgFault::NONE;
  std::string sqlstate;
  std::string text;  // the server's words, or libpq's
};

// Runs `sql` with `params` ($1, $2, ... as text; a null pointer is NULL).
// True iff it succeeded; `result` then holds its rows.
bool pg_run(PgLink& link, const char* sql, const std::vector<const char*>& params,
            PgResult& result, PgError& error);
// The same with no rows wanted.
bool pg_do(PgLink& link, const char* sql, PgError& error,
           const std::vector<const char*>& params = {});
// Runs `sql`, several statements in one text and no parameters, as a
// script (libpq's simple protocol: PQexecParams takes one statement). True
// iff every statement succeeded; the first that fails stops the rest.
bool pg_script(PgLink& link, const char* sql, PgError& error);
// Runs `sql` and hands its rows one by one to `row` (single-row mode),
// which gives false to stop reading; the rest is then drained. True iff
// the statement succeeded and every row came.
bool pg_stream(PgLink& link, const char* sql, const std::vector<const char*>& params,
               const std::function<bool(const pg_result* row)>& row, PgError& error);

// A value of a result: row `r`, column `c`.
std::string_view pg_text(const pg_result* result, int r, int c);
bool pg_null(const pg_result* result, int r, int c);
int32_t pg_int(const pg_result* result, int r, int c);
int64_t pg_long(const pg_result* result, int r, int c);
int pg_rows(const pg_result* result);

// The error's text as a message says it: the server's first line.
std::string pg_error_line(const PgError& error);

// Hands the caller's rows to a sink, piece by piece; false stops (the
// sink gives false once the server's connection failed).
using CopyProducer =
    std::function<bool(const std::function<bool(std::string_view rows)>& sink)>;
// Runs `sql`, a "COPY table (columns) FROM STDIN", and sends it the rows
// `produce` makes, in COPY's text format (a row a line, its columns
// separated by tabs, texts as append_copy_text writes them). True iff the
// server took every row; a producer that stops or a row the server refuses
// fails the COPY whole (and the transaction it is in).
bool pg_copy_in(PgLink& link, const char* sql, const CopyProducer& produce, PgError& error);
// Appends `text` to `out` as COPY's text format holds a column: a
// backslash, a tab, a line feed and a carriage return escaped with a
// backslash, any other control byte by its octal code.
void append_copy_text(std::string& out, std::string_view text);
