#include "storage/server/pg_link.h"

#include <dlfcn.h>
#include <poll.h>
#include <libpq-fe.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "storage/messages.h"
#include "storage/russian.h"

namespace {

// The oldest server the shop's tables can be made on (stored generated
// columns).
constexpr int OLDEST_SERVER = 120000;

// A server over TCP whose machine is gone (switched off, its network
// down) answers nothing and refuses nothing: the connection is given up
// once what was sent stays unacknowledged this long, or once the link has
// been silent this long and three probes went unanswered (the system's
// own defaults wait a quarter of an hour, and hours). A server that is
// merely busy, or a wait for the shop's lock, acknowledges and answers
// probes, and is never cut by these. The URI may set them otherwise.
constexpr const char* SILENT_SERVER_MS = "10000";
constexpr const char* KEEPALIVE_IDLE_SECONDS = "10";
constexpr const char* KEEPALIVE_INTERVAL_SECONDS = "5";
constexpr const char* KEEPALIVE_PROBES = "3";

std::string first_line(const char* text) {
  std::string line = text != nullptr ? text : "";
  if (size_t end = line.find('\n'); end != std::string::npos) line.resize(end);
  return line;
}

}  // namespace

namespace {

// libpq is loaded when a shop on a server is opened, not at every start:
// a shop in a folder then maps none of it (nor the dozens of libraries it
// pulls in, for TLS and Kerberos), and starts as fast as before. The
// functions of libpq the program calls are named once, here: the struct
// below holds a pointer to each, and load_libpq finds each by its name.
#define FISHSHOP_FOR_EACH_PQ(X)                                                              \
  X(PQclear) X(PQconnectdbParams) X(PQconninfoFree) X(PQconninfoParse) X(PQerrorMessage)    \
  X(PQexec) X(PQfinish) X(PQfreemem) X(PQgetResult) X(PQgetisnull) X(PQgetlength)          \
  X(PQgetvalue) X(PQhost) X(PQntuples) X(PQparameterStatus) X(PQport) X(PQputCopyData)     \
  X(PQputCopyEnd) X(PQresultErrorField) X(PQresultErrorMessage) X(PQresultStatus)          \
  X(PQsendQueryParams) X(PQserverVersion) X(PQsetNoticeProcessor) X(PQsetSingleRowMode)    \
  X(PQstatus) X(PQuser) X(PQdb) X(PQisBusy) X(PQsocket) X(PQconsumeInput) X(PQsendQuery)

struct Libpq {
#define FISHSHOP_PQ(name) decltype(&::name) name = nullptr;
  FISHSHOP_FOR_EACH_PQ(FISHSHOP_PQ)
#undef FISHSHOP_PQ
  bool loaded = false;
  std::string error;  // why it could not be loaded
};

Libpq load_libpq() {
  Libpq pq;
  void* library = dlopen(LIBPQ_SONAME, RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) {
    pq.error = fill(storage_msg::SERVER_NO_LIBPQ, {LIBPQ_SONAME, first_line(dlerror())});
    return pq;
  }
  bool all = true;
  auto take = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(library, name));
    all = all && fn != nullptr;
  };
#define FISHSHOP_PQ(name) take(pq.name, #name);
  FISHSHOP_FOR_EACH_PQ(FISHSHOP_PQ)
#undef FISHSHOP_PQ
  if (!all) pq.error = fill(storage_msg::SERVER_NO_LIBPQ, {LIBPQ_SONAME, "не все функции найдены"});
  pq.loaded = all;
  return pq;
}

// Loaded once, at the first use; never unloaded.
const Libpq& pq() {
  static const Libpq library = load_libpq();
  return library;
}

}  // namespace

namespace {

struct OptionsFree {
  void operator()(PQconninfoOption* o) const { pq().PQconninfoFree(o); }
};

// Where the connection goes, as a message names it.
std::string where_of(pg_conn* conn) {
  const char* host = pq().PQhost(conn);
  const char* port = pq().PQport(conn);
  std::string h = host != nullptr && *host != '\0' ? host : "/var/run/postgresql";
  std::string p = port != nullptr && *port != '\0' ? port : "5432";
  if (h.front() == '/') return "сокет " + h + "/.s.PGSQL." + p;
  return h + ":" + p;
}

// `text` with its %XX escapes decoded, as libpq reads a URI's parts.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    int value = 0;
    if (text[i] == '%' && i + 2 < text.size() &&
        std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr ==
            text.data() + i + 3) {
      out.push_back(static_cast<char>(value));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// True iff the URI seems to hold a password: a user part "user:password@"
// or a parameter "password=". Asked before libpq parses the URI, since
// its words for a URI it cannot parse quote the URI or the part at fault.
bool holds_password(std::string_view uri) {
  if (size_t start = uri.find("://"); start != std::string_view::npos) {
    start += 3;
    const std::string_view authority = uri.substr(start, uri.find_first_of("/?", start) - start);
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos && authority.substr(0, at).find(':') != std::string_view::npos)
      return true;
  }
  const size_t query = uri.find('?');
  if (query == std::string_view::npos) return false;
  for (size_t at = query + 1; at <= uri.size();) {
    size_t end = uri.find('&', at);
    if (end == std::string_view::npos) end = uri.size();
    const std::string_view parameter = uri.substr(at, end - at);
    if (percent_decoded(parameter.substr(0, parameter.find('='))) == "password") return true;
    at = end + 1;
  }
  return false;
}

std::string user_of(pg_conn* conn) {
  const char* user = pq().PQuser(conn);
  return user != nullptr ? user : "";
}

// The message for a connection that did not come up.
std::string connect_error(pg_conn* conn, const std::string& where, const std::string& timeout) {
  const std::string text = pq().PQerrorMessage(conn);
  const std::string line = first_line(text.c_str());
  auto has = [&text](const char* part) { return text.find(part) != std::string::npos; };
  if (has("password authentication failed") || has("no password supplied") ||
      has("password is too long"))
    return fill(storage_msg::SERVER_BAD_PASSWORD, {where, user_of(conn)});
  if (has("timeout expired")) return fill(storage_msg::SERVER_TIMEOUT, {where, timeout});
  // A database whose encoding has no conversion to code page 866 refuses
  // the connection itself, before the schema's own check of the encoding.
  const std::string_view no_conversion = "conversion between WIN866 and ";
  if (size_t at = text.find(no_conversion); at != std::string::npos) {
    at += no_conversion.size();
    const std::string encoding = text.substr(at, text.find(' ', at) - at);
    const char* db = pq().PQdb(conn);
    return fill(storage_msg::SERVER_BAD_ENCODING, {db != nullptr ? db : "", where, encoding});
  }
  if (has("Connection refused") || has("No such file or directory") ||
      has("could not translate host name") || has("Network is unreachable") ||
      has("No route to host"))
    return fill(storage_msg::SERVER_UNREACHABLE, {where, line});
  return fill(storage_msg::SERVER_REFUSED, {where, line});
}

bool connect_link(PgLink& link, std::string& error) {
  if (!pq().loaded) {
    error = pq().error;
    return false;
  }
  if (holds_password(link.uri)) {
    error = storage_msg::SERVER_PASSWORD_IN_URI;
    return false;
  }
  char* parse_error = nullptr;
  std::unique_ptr<PQconninfoOption, OptionsFree> options(
      pq().PQconninfoParse(link.uri.c_str(), &parse_error));
  if (!options) {
    error = fill(storage_msg::SERVER_BAD_URI, {first_line(parse_error)});
    pq().PQfreemem(parse_error);
    return false;
  }
  std::string timeout = std::to_string(DEFAULT_CONNECT_TIMEOUT);
  for (PQconninfoOption* o = options.get(); o->keyword != nullptr; ++o) {
    if (o->val == nullptr) continue;
    if (std::strcmp(o->keyword, "password") == 0) {
      error = storage_msg::SERVER_PASSWORD_IN_URI;
      return false;
    }
    if (std::strcmp(o->keyword, "connect_timeout") == 0) timeout = o->val;
  }
  // Keywords are taken in order, a later one over an earlier: the URI may
  // set the timeouts and the name, never the encoding of the texts.
  const char* keywords[] = {"connect_timeout",  "tcp_user_timeout",    "keepalives_idle",
                            "keepalives_interval", "keepalives_count", "application_name",
                            "dbname",           "client_encoding",     nullptr};
  const char* values[] = {timeout.c_str(),       SILENT_SERVER_MS,   KEEPALIVE_IDLE_SECONDS,
                          KEEPALIVE_INTERVAL_SECONDS, KEEPALIVE_PROBES, "fishshop",
                          link.uri.c_str(),      "WIN866",           nullptr};
  link.conn = pq().PQconnectdbParams(keywords, values, 1);
  if (link.conn == nullptr) {
    error = fill(storage_msg::SERVER_REFUSED, {"", "libpq: нет памяти"});
    return false;
  }
  // The server's notices and warnings (in English, for its administrator:
  // "terminating connection because of crash of another server process")
  // are not the operator's: what they lead to is said in the program's words.
  pq().PQsetNoticeProcessor(link.conn, [](void*, const char*) {}, nullptr);
  link.where = where_of(link.conn);
  if (pq().PQstatus(link.conn) != CONNECTION_OK) {
    error = connect_error(link.conn, link.where, timeout);
    pg_close(link);
    return false;
  }
  if (pq().PQserverVersion(link.conn) < OLDEST_SERVER) {
    error = fill(storage_msg::SERVER_TOO_OLD,
                 {link.where, first_line(pq().PQparameterStatus(link.conn, "server_version"))});
    pg_close(link);
    return false;
  }
  // A wait for the shop's lock ends in time, and so does a transaction a
  // stopped counter left open.
  const std::string settings =
      "SET lock_timeout = '" + std::to_string(SHOP_LOCK_SECONDS) + "s'; " +
      "SET idle_in_transaction_session_timeout = '" + std::to_string(IDLE_TRANSACTION_SECONDS) + "s'";
  PgResult set(pq().PQexec(link.conn, settings.c_str()));
  if (!set || pq().PQresultStatus(set.get()) != PGRES_COMMAND_OK) {
    error = fill(storage_msg::SERVER_REFUSED, {link.where, first_line(pq().PQerrorMessage(link.conn))});
    pg_close(link);
    return false;
  }
  return true;
}

PgFault fault_of(const char* sqlstate, pg_conn* conn) {
  if (pq().PQstatus(conn) == CONNECTION_BAD) return PgFault::LOST;
  // Every error of the server has its code; one without comes from libpq
  // ("server closed the connection unexpectedly", "lost synchronization
  // with server"), which may still call the connection good: a server
  // process that ends with a warning leaves it so.
  if (sqlstate == nullptr) return PgFault::LOST;
  // Class 23: integrity constraint violation; 08: connection exception;
  // 57P01..57P03: the server going down.
  if (std::strncmp(sqlstate, "23", 2) == 0) return PgFault::CONSTRAINT;
  if (std::strncmp(sqlstate, "08", 2) == 0 || std::strncmp(sqlstate, "57P", 3) == 0)
    return PgFault::LOST;
  return PgFault::OTHER;
}

void take_error(pg_conn* conn, const pg_result* r, PgError& error);

// The error of a statement on `link`; a connection found lost is dropped,
// so that pg_alive says so and the next action connects again.
void take_error(PgLink& link, const pg_result* r, PgError& error) {
  take_error(link.conn, r, error);
  if (error.fault == PgFault::LOST) pg_close(link);
}

void take_error(pg_conn* conn, const pg_result* r, PgError& error) {
  const char* state = r != nullptr ? pq().PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  error.sqlstate = state != nullptr ? state : "";
  error.fault = fault_of(state, conn);
  const char* text = r != nullptr ? pq().PQresultErrorMessage(r) : nullptr;
  if (text == nullptr || *text == '\0') text = pq().PQerrorMessage(conn);
  error.text = first_line(text);
  if (error.text.starts_with("ERROR:  ")) error.text.erase(0, 8);
}

int g_patience_seconds = DEFAULT_SERVER_WAIT;

// Waits until libpq can hand over the next result without blocking. False,
// with the connection dropped, when the server sent nothing for the
// patience: a server frozen while its machine still answers would
// otherwise hold the program for ever.
bool await_server(PgLink& link, PgError& error) {
  while (pq().PQisBusy(link.conn) != 0) {
    pollfd ready{pq().PQsocket(link.conn), POLLIN, 0};
    const int n = poll(&ready, 1, g_patience_seconds * 1000);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error.fault = PgFault::LOST;
      error.sqlstate.clear();
      error.text = fill(storage_msg::SERVER_SILENT, {std::to_string(g_patience_seconds)});
      pg_close(link);
      return false;
    }
    // A failure here leaves its error in the next result.
    if (pq().PQconsumeInput(link.conn) == 0) break;
  }
  return true;
}

// The results of a statement sent, the last kept (an error first met
// wins); false on a silent server.
bool collect(PgLink& link, PgResult& result, PgError& error) {
  bool failed = false;
  for (;;) {
    if (!await_server(link, error)) return false;
    PgResult next(pq().PQgetResult(link.conn));
    if (!next) break;
    const ExecStatusType status = pq().PQresultStatus(next.get());
    if (failed) continue;
    failed = status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK;
    result = std::move(next);
  }
  return true;
}

}  // namespace

bool set_server_wait(const char* text, std::string& error) {
  if (text == nullptr || *text == '\0') {
    g_patience_seconds = DEFAULT_SERVER_WAIT;
    return true;
  }
  char* end = nullptr;
  errno = 0;
  const long seconds = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || seconds < 1 || seconds > 86400) {
    error = fill(storage_msg::SERVER_BAD_WAIT, {text});
    return false;
  }
  g_patience_seconds = static_cast<int>(seconds);
  return true;
}

bool names_server(std::string_view text) {
  return text.starts_with("postgresql:") || text.starts_with("postgres:");
}

void PgResultFree::operator()(pg_result* r) const { pq().PQclear(r); }

PgLink::~PgLink() { pg_close(*this); }

bool pg_connect(const std::string& uri, PgLink& link, std::string& error) {
  pg_close(link);
  link.uri = uri;
  return connect_link(link, error);
}

bool pg_reconnect(PgLink& link, std::string& error) {
  pg_close(link);
  return connect_link(link, error);
}

void pg_close(PgLink& link) {
  if (link.conn != nullptr) pq().PQfinish(link.conn);
  link.conn = nullptr;
}

bool pg_alive(const PgLink& link) {
  return link.conn != nullptr && pq().PQstatus(link.conn) == CONNECTION_OK;
}

bool pg_run(PgLink& link, const char* sql, const std::vector<const char*>& params,
            PgResult& result, PgError& error) {
  error = PgError{};
  if (link.conn == nullptr) {
    error.fault = PgFault::LOST;
    error.text = "нет соединения";
    return false;
  }
  result.reset();
  if (pq().PQsendQueryParams(link.conn, sql, static_cast<int>(params.size()), nullptr,
                             params.data(), nullptr, nullptr, 0) == 0) {
    take_error(link, nullptr, error);
    return false;
  }
  if (!collect(link, result, error)) return false;
  const ExecStatusType status = result ? pq().PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return true;
  take_error(link, result.get(), error);
  return false;
}

bool pg_do(PgLink& link, const char* sql, PgError& error,
           const std::vector<const char*>& params) {
  PgResult result;
  return pg_run(link, sql, params, result, error);
}

bool pg_script(PgLink& link, const char* sql, PgError& error) {
  error = PgError{};
  if (link.conn == nullptr) {
    error.fault = PgFault::LOST;
    error.text = "нет соединения";
    return false;
  }
  PgResult result;
  if (pq().PQsendQuery(link.conn, sql) == 0) {
    take_error(link, nullptr, error);
    return false;
  }
  if (!collect(link, result, error)) return false;
  const ExecStatusType status = result ? pq().PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return true;
  take_error(link, result.get(), error);
  return false;
}

bool pg_stream(PgLink& link, const char* sql, const std::vector<const char*>& params,
               const std::function<bool(const pg_result* row)>& row, PgError& error) {
  error = PgError{};
  if (link.conn == nullptr) {
    error.fault = PgFault::LOST;
    error.text = "нет соединения";
    return false;
  }
  if (pq().PQsendQueryParams(link.conn, sql, static_cast<int>(params.size()), nullptr, params.data(),
                        nullptr, nullptr, 0) == 0) {
    take_error(link, nullptr, error);
    return false;
  }
  pq().PQsetSingleRowMode(link.conn);
  bool wanted = true, ok = true;
  for (;;) {
    if (!await_server(link, error)) return false;
    PgResult r{pq().PQgetResult(link.conn)};
    if (!r) break;
    const ExecStatusType status = pq().PQresultStatus(r.get());
    if (status == PGRES_SINGLE_TUPLE) {
      if (wanted && !row(r.get())) wanted = false;
    } else if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK && ok) {
      take_error(link.conn, r.get(), error);
      ok = false;
    }
  }
  if (ok && pq().PQstatus(link.conn) == CONNECTION_BAD) {
    take_error(link, nullptr, error);
    ok = false;
  } else if (!ok && error.fault == PgFault::LOST) {
    pg_close(link);
  }
  return ok && wanted;
}

std::string_view pg_text(const pg_result* r, int row, int column) {
  return std::string_view(pq().PQgetvalue(r, row, column),
                          static_cast<size_t>(pq().PQgetlength(r, row, column)));
}

bool pg_null(const pg_result* r, int row, int column) { return pq().PQgetisnull(r, row, column) != 0; }

int32_t pg_int(const pg_result* r, int row, int column) {
  return static_cast<int32_t>(pg_long(r, row, column));
}

int64_t pg_long(const pg_result* r, int row, int column) {
  std::string_view text = pg_text(r, row, column);
  int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

int pg_rows(const pg_result* r) { return pq().PQntuples(r); }

std::string pg_error_line(const PgError& error) { return error.text; }

bool pg_copy_in(PgLink& link, const char* sql, const CopyProducer& produce, PgError& error) {
  error = PgError{};
  if (link.conn == nullptr) {
    error.fault = PgFault::LOST;
    error.text = "нет соединения";
    return false;
  }
  PgResult started(pq().PQexec(link.conn, sql));
  if (!started || pq().PQresultStatus(started.get()) != PGRES_COPY_IN) {
    take_error(link.conn, started.get(), error);
    return false;
  }
  // The rows go in pieces of some hundred kilobytes: one call of libpq a
  // piece rather than a row, and never the whole table held as text.
  constexpr size_t PIECE = 256 * 1024;
  std::string piece;
  piece.reserve(PIECE + 4096);
  bool sent = true;
  auto send = [&] {
    if (!piece.empty() &&
        pq().PQputCopyData(link.conn, piece.data(), static_cast<int>(piece.size())) != 1)
      sent = false;
    piece.clear();
    return sent;
  };
  const bool produced = produce([&](std::string_view rows) {
    piece.append(rows);
    return piece.size() < PIECE || send();
  });
  const bool whole = produced && send();
  // An end with a message makes the server refuse the COPY (and so the
  // transaction it is in): nothing of a table half sent stays.
  pq().PQputCopyEnd(link.conn, whole ? nullptr : "fishshop: the rows were not all sent");
  bool ok = true;
  while (PgResult r{pq().PQgetResult(link.conn)}) {
    if (pq().PQresultStatus(r.get()) != PGRES_COMMAND_OK && ok) {
      take_error(link.conn, r.get(), error);
      ok = false;
    }
  }
  if (ok && !whole) {
    take_error(link.conn, nullptr, error);
    ok = false;
  }
  if (ok && pq().PQstatus(link.conn) == CONNECTION_BAD) {
    take_error(link.conn, nullptr, error);
    ok = false;
  }
  return ok;
}

void append_copy_text(std::string& out, std::string_view text) {
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    if (b < 0x20 || b == 0x7f) {
      // Any other control byte by its octal code, which COPY's text takes.
      const char octal[] = {'\\', static_cast<char>('0' + (b >> 6)),
                            static_cast<char>('0' + ((b >> 3) & 7)),
                            static_cast<char>('0' + (b & 7))};
      out.append(octal, sizeof octal);
    } else {
      out += ch;
    }
  }
}
