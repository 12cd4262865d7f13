// The shop's six kinds of record and the one generic table that holds them.
//
// Records are plain values with fixed-size text fields, so a table of a
// million specimens is one contiguous array and loading allocates nothing per
// record. A table issues ids from 1 upward: a record added with id 0 gets one
// more than the highest id the table has seen; any other id is kept as it is
// (ids read from files may be negative or repeated). Nothing is ever removed.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

constexpr int32_t TABLE_CAPACITY = 100;  // records reserved up front; tables grow past it
constexpr int NAME_SIZE = 100;           // bytes of a text field, terminator included
constexpr int MAX_TEXT = NAME_SIZE - 1;  // at most 99 bytes (code page 866: 99 characters)
constexpr int32_t MAX_ID = std::numeric_limits<int32_t>::max();

constexpr int32_t FISH_TYPE_NONE = 0;
constexpr int32_t FISH_TYPE_PREDATORY = 1;
constexpr int32_t FISH_TYPE_NON_PREDATORY = 2;

// Text fields hold code page 866 bytes, terminated by a zero byte.
struct Aquarium {
  int32_t id = 0;
  int32_t type = FISH_TYPE_NONE;
  char name[NAME_SIZE] = {};
};

struct Feed {
  int32_t id = 0;
  char name[NAME_SIZE] = {};
};

struct Fish {
  int32_t id = 0;
  int32_t feed_id = 0;
  int32_t type = 0;
  char name[NAME_SIZE] = {};
};

struct Specimen {
  int32_t id = 0;
  int32_t fish_id = 0;
  int32_t aquarium_id = 0;
  int32_t weigth = 0;
  int32_t length = 0;
  int32_t is_sold = 0;  // 0 while unsold, else the id of the client it went to
};

struct Client {
  int32_t id = 0;
  char fio[NAME_SIZE] = {};
};

struct Order {
  int32_t id = 0;
  int32_t fish_id = 0;
  int32_t client_id = 0;
  int32_t is_exicuted = 0;  // 0 while waiting, else the id of the allocated specimen
};

template <typename Record>
struct Table {
  std::vector<Record> items;  // in the order added: load order, then entry order
  int32_t last_id = 0;        // highest id issued or accepted so far

  Table() { items.reserve(TABLE_CAPACITY); }

  int32_t count() const { return static_cast<int32_t>(items.size()); }

  // True while add() can still give a record with id 0 a fresh id.
  bool can_issue_id() const { return last_id < MAX_ID; }

  // Gives the record the next id if it has none, then appends it.
  // REQUIRES: record.id != 0 || can_issue_id().
  void add(Record record) {
    if (record.id == 0)
      record.id = ++last_id;
    else if (record.id > last_id)
      last_id = record.id;
    items.push_back(record);
  }

  // The first record with this id, or nullptr. With duplicate ids the earlier record wins.
  Record* find(int32_t id) {
    for (Record& r : items)
      if (r.id == id) return &r;
    return nullptr;
  }
  const Record* find(int32_t id) const { return const_cast<Table*>(this)->find(id); }

  bool exists(int32_t id) const { return find(id) != nullptr; }

  void clear() {
    items.clear();
    last_id = 0;
  }
};

// The six tables as one value: the shop's own (below), tables loaded aside
// before they replace it, or a copy kept to compare with it.
struct ShopTables {
  Table<Aquarium> aquariums;
  Table<Feed> feeds;
  Table<Fish> fishes;
  Table<Specimen> specimens;
  Table<Client> clients;
  Table<Order> orders;
};

// The shop's six tables, alive for the whole run, and the same tables under
// their own names.
extern ShopTables shop;
extern Table<Aquarium>& aquariums;
extern Table<Feed>& feeds;
extern Table<Fish>& fishes;
extern Table<Specimen>& specimens;
extern Table<Client>& clients;
extern Table<Order>& orders;

// Empties all six tables (tests and fuzzers start each run from nothing).
void clear_all_tables();
