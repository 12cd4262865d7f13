/*
 * Builds one table record per call from plain arguments, passing names and fio through set_text,
 * whose failure is non-fatal: an overlong text still yields a record.
 */
#include "tests/record_makers.h"

Aquarium aquarium(int32_t id, std::string_view name, int32_t type) {
  Aquarium r;
  r.id = id;
  set_text(r, name);
  r.type = type;
  return r;
}

Feed feed(int32_t id, std::string_view name) {
  Feed r;
  r.id = id;
  set_text(r, name);
  return r;
}

Fish fish(int32_t id, std::string_view name, int32_t feed_id, int32_t type) {
  Fish r;
  r.id = id;
  set_text(r, name);
  r.feed_id = feed_id;
  r.type = type;
  return r;
}

Specimen specimen(int32_t id, int32_t fish_id, int32_t aquarium_id, int32_t weigth, int32_t length,
                  int32_t is_sold) {
  // Positional, so the order must match the struct's; is_sold is 0 or the buying client's id.
  return Specimen{id, fish_id, aquarium_id, weigth, length, is_sold};
}

Client client(int32_t id, std::string_view fio) {
  Client r;
  r.id = id;
  set_text(r, fio);
  return r;
}

Order order(int32_t id, int32_t fish_id, int32_t client_id, int32_t is_exicuted) {
  // is_exicuted is 0 while open, else the id of the specimen that filled it.
  return Order{id, fish_id, client_id, is_exicuted};
}
