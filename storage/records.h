// The shop's six kinds of record and the one generic table that holds them.
//
// Records are plain values with fixed-size text fields, so a table of a
// million specimens is one contiguous array and loading allocates nothing per
// record. A table issues ids from 1 upward: a record added with id 0 gets one
// more than the highest id the table has seen; any other id is kept as it is
// (ids read from files may be negative or repeated). Nothing is ever removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

constexpr int32_t TABLE_CAPACITY = 100;  // records reserved up front; tables grow past it
constexpr int NAME_SIZE = 100;           // bytes of a text field, terminator included
constexpr int MAX_TEXT = NAME_SIZE - 1;  // at most 99 bytes (code page 866: 99 characters)
constexpr int32_t MAX_ID = std::numeric_limits<int32_t>::max();

constexpr int32_t FISH_TYPE_NONE = 0;
constexpr int32_t FISH_TYPE_PREDATORY = 1;
constexpr int32_t FISH_TYPE_NON_PREDATORY = 2;

// True iff `ch` is a control character of code page 866 text (codes 0 to 31
// and 127) other than a tab: such bytes are never taken into a record, and a
// stored text that holds one (from a hand-edited file) is shown with '?'.
constexpr bool is_control_byte(char ch) {
  auto b = static_cast<unsigned char>(ch);
  return (b < 0x20 && ch != '\t') || b == 0x7f;
}

// A text field's bytes, up to its zero byte (all of them if it has none).
inline std::string_view text_of(const char (&field)[NAME_SIZE]) {
  return std::string_view(field, strnlen(field, NAME_SIZE));
}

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

// ---- the fields of each record ----
//
// One list per record gives its fields in file order (which is also the
// order of the listing's columns): the name the listing header spells, the
// kind, and the member. The writer, the reader, the listings and the tests'
// describers all walk these lists, so that a field's place is said once.

enum class FieldKind { INTEGER, TEXT };

template <typename Record>
struct Field {
  const char* name;
  FieldKind kind;
  int32_t Record::*integer = nullptr;         // set iff kind == INTEGER
  char (Record::*text)[NAME_SIZE] = nullptr;  // set iff kind == TEXT

  constexpr Field(const char* field_name, int32_t Record::*member)
      : name(field_name), kind(FieldKind::INTEGER), integer(member) {}
  constexpr Field(const char* field_name, char (Record::*member)[NAME_SIZE])
      : name(field_name), kind(FieldKind::TEXT), text(member) {}
};

template <typename Record>
struct RecordFields;

template <>
struct RecordFields<Aquarium> {
  static constexpr Field<Aquarium> list[] = {
      {"id", &Aquarium::id}, {"name", &Aquarium::name}, {"type", &Aquarium::type}};
};
template <>
struct RecordFields<Feed> {
  static constexpr Field<Feed> list[] = {{"id", &Feed::id}, {"name", &Feed::name}};
};
template <>
struct RecordFields<Fish> {
  static constexpr Field<Fish> list[] = {{"id", &Fish::id},
                                         {"name", &Fish::name},
                                         {"feed_id", &Fish::feed_id},
                                         {"type", &Fish::type}};
};
template <>
struct RecordFields<Specimen> {
  static constexpr Field<Specimen> list[] = {
      {"id", &Specimen::id},         {"fish_id", &Specimen::fish_id},
      {"aquarium_id", &Specimen::aquarium_id}, {"weigth", &Specimen::weigth},
      {"length", &Specimen::length}, {"is_sold", &Specimen::is_sold}};
};
template <>
struct RecordFields<Client> {
  static constexpr Field<Client> list[] = {{"id", &Client::id}, {"fio", &Client::fio}};
};
template <>
struct RecordFields<Order> {
  static constexpr Field<Order> list[] = {{"id", &Order::id},
                                          {"fish_id", &Order::fish_id},
                                          {"client_id", &Order::client_id},
                                          {"is_exicuted", &Order::is_exicuted}};
};

// The record's fields in file order.
template <typename Record>
inline constexpr const auto& FIELDS = RecordFields<Record>::list;

template <typename Record>
inline constexpr size_t FIELD_COUNT = std::extent_v<std::remove_reference_t<decltype(FIELDS<Record>)>>;

// True iff every field of the record is an integer.
template <typename Record>
constexpr bool all_integer_fields() {
  for (const Field<Record>& f : FIELDS<Record>)
    if (f.kind != FieldKind::INTEGER) return false;
  return true;
}

// Calls `visit(std::integral_constant<size_t, I>{})` for each field index I
// in file order, going on while it gives true; gives true iff every call did.
// The index is a constant, so that `FIELDS<Record>[I]` is one in the call and
// a walk over the fields costs what hand-written code for them costs.
template <typename Record, typename Visit>
constexpr bool visit_fields(Visit&& visit) {
  return [&]<size_t... I>(std::index_sequence<I...>) {
    return (visit(std::integral_constant<size_t, I>{}) && ...);
  }(std::make_index_sequence<FIELD_COUNT<Record>>{});
}

template <typename Record>
struct Table {
  std::vector<Record> items;  // in the order added: load order, then entry order
  int32_t last_id = 0;        // highest id issued or accepted so far
  // The highest id the shop's file of kept ids holds for this table (0:
  // none): an id issued once whose record an edit removed since, so that
  // it is never issued again. last_id is never below it.
  int32_t kept_id = 0;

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
    kept_id = 0;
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

// The table of `tables` that holds records of this type.
template <typename Record, typename Tables>
constexpr auto& table_in(Tables& tables) {
  if constexpr (std::is_same_v<Record, Aquarium>) return tables.aquariums;
  else if constexpr (std::is_same_v<Record, Feed>) return tables.feeds;
  else if constexpr (std::is_same_v<Record, Fish>) return tables.fishes;
  else if constexpr (std::is_same_v<Record, Specimen>) return tables.specimens;
  else if constexpr (std::is_same_v<Record, Client>) return tables.clients;
  else return tables.orders;
}

// The record type of a table.
template <typename T>
using record_of = typename std::remove_cvref_t<decltype(std::declval<T>().items)>::value_type;

// The shop's six tables, alive for the whole run, and the same tables under
// their own names.
extern ShopTables& shop;
extern Table<Aquarium>& aquariums;
extern Table<Feed>& feeds;
extern Table<Fish>& fishes;
extern Table<Specimen>& specimens;
extern Table<Client>& clients;
extern Table<Order>& orders;

// Empties all six tables (tests and fuzzers start each run from nothing).
void clear_all_tables();
