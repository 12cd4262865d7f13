#include "storage/server/pg_link.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstring>
#include <memory>

#include "storage/messages.h"
#include "storage/russian.h"

namespace {

// The oldest server the shop's tables can be made on (stored generated
// columns).
constexpr int OLDEST_SERVER = 120000;

struct OptionsFree {
  void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};

std::string first_line(const char* text) {
  std::string line = text != nullptr ? text : "";
  if (size_t end = line.find('\n'); end != std::string::npos) line.resize(end);
  return line;
}

// Where the connection goes, as a message names it.
std::string where_of(pg_conn* conn) {
  const char* host = PQhost(conn);
  const char* port = PQport(conn);
  std::string h = host != nullptr && *host != '\0' ? host : "/var/run/postgresql";
  std::string p = port != nullptr && *port != '\0' ? port : "5432";
  if (h.front() == '/') return "сокет " + h + "/.s.PGSQL." + p;
  return h + ":" + p;
}

std::string user_of(pg_conn* conn) {
  const char* user = PQuser(conn);
  return user != nullptr ? user : "";
}

// The message for a connection that did not come up.
std::string connect_error(pg_conn* conn, const std::string& where, const std::string& timeout) {
  const std::string text = PQerrorMessage(conn);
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
    const char* db = PQdb(conn);
    return fill(storage_msg::SERVER_BAD_ENCODING, {db != nullptr ? db : "", where, encoding});
  }
  if (has("Connection refused") || has("No such file or directory") ||
      has("could not translate host name") || has("Network is unreachable") ||
      has("No route to host"))
    return fill(storage_msg::SERVER_UNREACHABLE, {where, line});
  return fill(storage_msg::SERVER_REFUSED, {where, line});
}

bool connect_link(PgLink& link, std::string& error) {
  char* parse_error = nullptr;
  std::unique_ptr<PQconninfoOption, OptionsFree> options(
      PQconninfoParse(link.uri.c_str(), &parse_error));
  if (!options) {
    error = fill(storage_msg::SERVER_BAD_URI, {"", first_line(parse_error)});
    PQfreemem(parse_error);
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
  // set the timeout and the name, never the encoding of the texts.
  const char* keywords[] = {"connect_timeout", "application_name", "dbname", "client_encoding",
                            nullptr};
  const char* values[] = {timeout.c_str(), "fishshop", link.uri.c_str(), "WIN866", nullptr};
  link.conn = PQconnectdbParams(keywords, values, 1);
  if (link.conn == nullptr) {
    error = fill(storage_msg::SERVER_REFUSED, {"", "libpq: нет памяти"});
    return false;
  }
  link.where = where_of(link.conn);
  if (PQstatus(link.conn) != CONNECTION_OK) {
    error = connect_error(link.conn, link.where, timeout);
    pg_close(link);
    return false;
  }
  if (PQserverVersion(link.conn) < OLDEST_SERVER) {
    error = fill(storage_msg::SERVER_TOO_OLD,
                 {link.where, first_line(PQparameterStatus(link.conn, "server_version"))});
    pg_close(link);
    return false;
  }
  return true;
}

PgFault fault_of(const char* sqlstate, pg_conn* conn) {
  if (PQstatus(conn) == CONNECTION_BAD) return PgFault::LOST;
  if (sqlstate == nullptr) return PgFault::OTHER;
  // Class 23: integrity constraint violation; 08: connection exception;
  // 57P01..57P03: the server going down.
  if (std::strncmp(sqlstate, "23", 2) == 0) return PgFault::CONSTRAINT;
  if (std::strncmp(sqlstate, "08", 2) == 0 || std::strncmp(sqlstate, "57P", 3) == 0)
    return PgFault::LOST;
  return PgFault::OTHER;
}

void take_error(pg_conn* conn, const pg_result* r, PgError& error) {
  const char* state = r != nullptr ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  error.sqlstate = state != nullptr ? state : "";
  error.fault = fault_of(state, conn);
  const char* text = r != nullptr ? PQresultErrorMessage(r) : nullptr;
  if (text == nullptr || *text == '\0') text = PQerrorMessage(conn);
  error.text = first_line(text);
  if (error.text.starts_with("ERROR:  ")) error.text.erase(0, 8);
}

}  // namespace

bool names_server(std::string_view text) {
  return text.starts_with("postgresql:") || text.starts_with("postgres:");
}

void PgResultFree::operator()(pg_result* r) const { PQclear(r); }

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
  if (link.conn != nullptr) PQfinish(link.conn);
  link.conn = nullptr;
}

bool pg_alive(const PgLink& link) {
  return link.conn != nullptr && PQstatus(link.conn) == CONNECTION_OK;
}

bool pg_run(PgLink& link, const char* sql, const std::vector<const char*>& params,
            PgResult& result, PgError& error) {
  error = PgError{};
  if (link.conn == nullptr) {
    error.fault = PgFault::LOST;
    error.text = "нет соединения";
    return false;
  }
  result.reset(PQexecParams(link.conn, sql, static_cast<int>(params.size()), nullptr,
                            params.data(), nullptr, nullptr, 0));
  const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return true;
  take_error(link.conn, result.get(), error);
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
  PgResult result(PQexec(link.conn, sql));
  const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return true;
  take_error(link.conn, result.get(), error);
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
  if (PQsendQueryParams(link.conn, sql, static_cast<int>(params.size()), nullptr, params.data(),
                        nullptr, nullptr, 0) == 0) {
    take_error(link.conn, nullptr, error);
    return false;
  }
  PQsetSingleRowMode(link.conn);
  bool wanted = true, ok = true;
  while (PgResult r{PQgetResult(link.conn)}) {
    const ExecStatusType status = PQresultStatus(r.get());
    if (status == PGRES_SINGLE_TUPLE) {
      if (wanted && !row(r.get())) wanted = false;
    } else if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK && ok) {
      take_error(link.conn, r.get(), error);
      ok = false;
    }
  }
  if (ok && PQstatus(link.conn) == CONNECTION_BAD) {
    take_error(link.conn, nullptr, error);
    ok = false;
  }
  return ok && wanted;
}

std::string_view pg_text(const pg_result* r, int row, int column) {
  return std::string_view(PQgetvalue(r, row, column),
                          static_cast<size_t>(PQgetlength(r, row, column)));
}

bool pg_null(const pg_result* r, int row, int column) { return PQgetisnull(r, row, column) != 0; }

int32_t pg_int(const pg_result* r, int row, int column) {
  return static_cast<int32_t>(pg_long(r, row, column));
}

int64_t pg_long(const pg_result* r, int row, int column) {
  std::string_view text = pg_text(r, row, column);
  int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

int pg_rows(const pg_result* r) { return PQntuples(r); }

std::string pg_error_line(const PgError& error) { return error.text; }
