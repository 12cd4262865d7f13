// The shop's rules, each stated once, apart from prompts and files.
//
// A record keeps some rules on its own: an aquarium's type is none,
// predatory or not; a species is predatory or not; a specimen's weight and
// length are above 0; a text holds at most MAX_TEXT bytes and no control
// byte but a tab. Others hold between the tables: every reference names an
// existing record, an unsold specimen's species has its aquarium's type, an
// executed order and the specimen it took name each other, ids do not
// repeat within a table, and no id a table once issued is below its kept id.
//
// Every door applies them from here: the dialogues refuse an answer with
// them (shop_rules.h), the start and --check warn with them and --edit
// refuses with them (check_shop, in shop_check.h), and the fuzz targets check their
// invariants with them. Each door says a broken rule in its own words.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "storage/records.h"
#include "storage/table_registry.h"

enum class Rule : uint8_t {
  NONE,
  // A record on its own.
  TEXT_CONTROL,   // a text holds a control byte other than a tab
  TEXT_TOO_LONG,  // a text is longer than MAX_TEXT bytes
  AQUARIUM_TYPE,  // an aquarium's type is not 0, 1 or 2
  FISH_TYPE,      // a species' type is not 1 or 2
  WEIGHT,         // a specimen's weight is not above 0
  LENGTH,         // a specimen's length is not above 0
  // Between the tables.
  REPEATED_ID,           // an id stands on several records of one table
  KEPT_ID_BELOW,         // the kept id of a table is below an id the table holds
  FISH_NO_FEED,          // a species eats a feed that is not there
  SPECIMEN_NO_FISH,      // a specimen is of a species that is not there
  SPECIMEN_NO_AQUARIUM,  // ... lives in an aquarium that is not there
  SPECIMEN_NO_CLIENT,    // ... is sold to a client who is not there
  AQUARIUM_MIXED,        // an unsold specimen's species has another type than its aquarium
  ORDER_NO_FISH,         // an order is for a species that is not there
  ORDER_NO_CLIENT,       // ... of a client who is not there
  ORDER_NO_SPECIMEN,     // ... executed by a specimen that is not there
  ORDER_SPECIMEN_UNSOLD,          // ... by a specimen that is not sold
  ORDER_SPECIMEN_SOLD_ELSEWHERE,  // ... by a specimen sold to another client
  ORDER_SPECIMEN_OTHER_SPECIES,   // ... by a specimen of another species
  ORDER_SPECIMEN_TAKEN,           // ... by a specimen an earlier order took
  SPECIMEN_NO_ORDER,              // a sold specimen that no order took
};

// ---- a record on its own ----

constexpr bool aquarium_type_ok(int32_t type) {
  return type == FISH_TYPE_NONE || type == FISH_TYPE_PREDATORY || type == FISH_TYPE_NON_PREDATORY;
}
constexpr bool fish_type_ok(int32_t type) {
  return type == FISH_TYPE_PREDATORY || type == FISH_TYPE_NON_PREDATORY;
}
// Weight and length alike.
constexpr bool size_ok(int32_t value) { return value > 0; }

// (A control byte is told by is_control_byte in records.h.)
// Rule::NONE, TEXT_CONTROL or TEXT_TOO_LONG for a text's bytes.
Rule text_rule(std::string_view cp866_text);

// One field of a record that breaks a rule on its own.
struct FieldFault {
  size_t field;  // index in FIELDS<Record>
  Rule rule;
};

// Every field of the record that breaks a rule of its own, in field order
// (the id is no such field: any id may stand in a file).
template <typename Record>
std::vector<FieldFault> own_faults(const Record& record);
// True iff own_faults(record) is empty, told without listing anything.
template <typename Record>
bool keeps_own_rules(const Record& record);

// ---- between the tables ----

// The stocking rule: an unsold specimen lives in an aquarium of its
// species' type, so that predatory and peaceful fish never share one.
constexpr bool stocked_right(int32_t aquarium_type, int32_t fish_type) {
  return aquarium_type == fish_type;
}
// A new specimen may join an aquarium that holds no type yet (it then takes
// the species' type) or one of the species' type.
constexpr bool may_join(int32_t aquarium_type, int32_t fish_type) {
  return aquarium_type == FISH_TYPE_NONE || stocked_right(aquarium_type, fish_type);
}

// One broken rule found in a shop, told by the numbers it concerns, in
// the order its sentence gives them (see problem_values in the source), so
// that two problems are one exactly when their rule, table, field and
// numbers are alike, whatever else changed around them.
struct Problem {
  Rule rule = Rule::NONE;
  TableId table = TableId::AQUARIUMS;  // of the record at fault
  int32_t field = -1;                  // own rules: the field's index in FIELDS
  int64_t values[5] = {};              // ids, types and counts; the first is the record's id

  bool operator==(const Problem& other) const;
};

// A problem of `rule` with the record's table and its numbers in order;
// `field` for an own rule.
Problem make_problem(Rule rule, TableId table, std::initializer_list<int64_t> values,
                     int32_t field = -1);

// The problems of `after` that `before` did not have (counted as
// multisets: a problem twice after and once before is brought once) and
// those it had, each in the order of `after`. Found by sorting rather than
// by a tree, so that a shop with a table emptied, which has a problem for
// every record that names it, splits in a moment.
struct ProblemSplit {
  std::vector<Problem> brought, staying;
};
ProblemSplit split_problems(std::vector<Problem> before, const std::vector<Problem>& after);
