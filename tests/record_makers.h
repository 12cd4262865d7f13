// Records built in one line for the tests: every field given, text as the
// bytes a file holds (code page 866, or plain ASCII).
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include <gtest/gtest.h>

#include "storage/records.h"

// Puts `text` into the record's text field (its name, or a client's fio)
// with the NUL after it.
// REQUIRES: text.size() <= MAX_TEXT; else the test fails and the field
// keeps what it held.
template <typename Record>
void set_text(Record& r, std::string_view text) {
  char* field;
  if constexpr (requires { r.fio; }) field = r.fio;
  else field = r.name;
  if (text.size() > static_cast<size_t>(MAX_TEXT)) {
    ADD_FAILURE() << "a text of " << text.size() << " bytes does not fit a record";
    return;
  }
  std::memcpy(field, text.data(), text.size());
  field[text.size()] = '\0';
}

Aquarium aquarium(int32_t id, std::string_view name, int32_t type);
Feed feed(int32_t id, std::string_view name = "");
Fish fish(int32_t id, std::string_view name, int32_t feed_id, int32_t type);
Specimen specimen(int32_t id, int32_t fish_id, int32_t aquarium_id, int32_t weigth, int32_t length,
                  int32_t is_sold);
Client client(int32_t id, std::string_view fio);
Order order(int32_t id, int32_t fish_id, int32_t client_id, int32_t is_exicuted);
