/*
 * Puts parameter strings, a failed statement and random bits into the forms the shop's statements
 * need: libpq's pointers, the operator's message and a commit's token.
 */
#include "storage/server/server_rows.h"

#include <cstdio>
#include <random>

#include "storage/messages.h"
#include "storage/russian.h"

std::vector<const char*> param_pointers(const std::vector<std::string>& values) {
  std::vector<const char*> out;
  out.reserve(values.size());
  for (const std::string& v : values) out.push_back(v.c_str());
  return out;
}

std::string server_error(const PgLink& link, const PgError& e) {
  if (e.sqlstate == "55P03")  // lock_not_available: lock_timeout ran out
    return fill(storage_msg::SERVER_BUSY, {link.where, std::to_string(SHOP_LOCK_SECONDS)});
  return fill(e.fault == PgFault::LOST ? storage_msg::SERVER_LOST : storage_msg::SERVER_FAILED,
              {link.where, pg_error_line(e)});
}

std::string commit_token() {
  std::random_device random;
  std::string token;
  for (int i = 0; i < 4; ++i) {
    // Eight hex digits and the closing zero. The padding keeps every part at eight (0x2a gives
    // "0000002a"), so a token has 32 characters.
    char part[9];
    std::snprintf(part, sizeof part, "%08x", random());
    token += part;
  }
  return token;
}
