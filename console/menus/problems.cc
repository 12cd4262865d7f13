/*
 * Turns the problems found in a shop's tables into sentences for the operator and writes them to
 * the console as warnings. One ProblemWords serves a whole list of problems: its constructor sets
 * up an id index for each of the four tables whose records have names, and its text picks a
 * message by the problem's rule and fills it with the problem's numbers. Names are looked up
 * through name_of and name_in on the way. The tables described may be the faulty ones, so an id
 * that no record has, or a type outside the known values, still yields a readable sentence.
 */
#include "console/menus/problems.h"

#include "console/messages.h"
#include "storage/disk/folder.h"
#include "storage/text/kept_ids.h"
#include "storage/russian.h"
#include "storage/text/table_files.h"

namespace {

std::string num(int64_t v) { return std::to_string(v); }

// Gives the record's first text field in guillemets with a space before it, so that a caller can
// append it straight to a number, as in 3 «Name». An id without a record gives an empty string,
// and the sentence then shows the bare number.
template <typename Record>
std::string name_in(const Table<Record>& table, const IdIndex& index, int64_t id) {
  // Checked before the cast: narrowed to 32 bits, 4294967297 would become 1 and bring up the name
  // of an unrelated record.
  if (id < INT32_MIN || id > INT32_MAX) return "";
  int32_t at = index.find(static_cast<int32_t>(id));
  if (at < 0) return "";
  // The index gives a position in items, not an id, so it must have been built from this same
  // table as it now stands.
  const Record& r = table.items[static_cast<size_t>(at)];
  for (const Field<Record>& f : FIELDS<Record>)
    if (f.kind == FieldKind::TEXT) return " «" + utf8_of_cp866(shown_text(r.*(f.text))) + "»";
  return "";
}

std::string aquarium_type(int64_t type) {
  if (type == FISH_TYPE_NONE) return msg::AQUARIUM_UNTYPED;
  if (type == FISH_TYPE_PREDATORY) return msg::AQUARIUM_PREDATORY;
  if (type == FISH_TYPE_NON_PREDATORY) return msg::AQUARIUM_PEACEFUL;
  return msg::OTHER_TYPE + num(type);
}

// Unlike an aquarium, a fish has no untyped state here, so FISH_TYPE_NONE is shown as any other
// unknown type, by its number.
std::string fish_type(int64_t type) {
  if (type == FISH_TYPE_PREDATORY) return msg::FISH_PREDATORY;
  if (type == FISH_TYPE_NON_PREDATORY) return msg::FISH_PEACEFUL;
  return msg::OTHER_TYPE + num(type);
}

}  // namespace

ProblemWords::ProblemWords(const ShopTables& shop, std::string folder)
    : shop_(shop),
      folder_(std::move(folder)),
      aquariums_(shop.aquariums),
      feeds_(shop.feeds),
      fishes_(shop.fishes),
      clients_(shop.clients) {}

// Specimens and orders have no name to show, so they give an empty string and have no index.
std::string ProblemWords::name_of(TableId table, int64_t id) const {
  switch (table) {
    case TableId::AQUARIUMS: return name_in(shop_.aquariums, aquariums_, id);
    case TableId::FEEDS: return name_in(shop_.feeds, feeds_, id);
    case TableId::FISHES: return name_in(shop_.fishes, fishes_, id);
    case TableId::CLIENTS: return name_in(shop_.clients, clients_, id);
    case TableId::SPECIMENS:
    case TableId::ORDERS: break;
  }
  return "";
}

std::string ProblemWords::record(TableId table, int64_t id) const {
  // Orders keep this starting word; their case below only leaves the switch.
  const char* word = msg::ORDER_WORD;
  switch (table) {
    case TableId::AQUARIUMS: word = msg::AQUARIUM_WORD; break;
    case TableId::FEEDS: word = msg::FEED_WORD; break;
    case TableId::FISHES: word = msg::FISH_WORD; break;
    case TableId::SPECIMENS: word = msg::SPECIMEN_WORD; break;
    case TableId::CLIENTS: word = msg::CLIENT_WORD; break;
    case TableId::ORDERS: break;
  }
  return word + num(id) + name_of(table, id);
}

// What each of p.values means depends on the rule, so every case must take them in the order the
// check stored them and pass the parts in the order its message expects. Rule::NONE gives an empty
// string.
std::string ProblemWords::text(const Problem& p) const {
  const int64_t* v = p.values;
  auto say = [](const char* pattern, std::initializer_list<std::string> parts) {
    return fill(pattern, parts);
  };
  auto aquarium = [&](int64_t id) { return name_of(TableId::AQUARIUMS, id); };
  auto fish = [&](int64_t id) { return name_of(TableId::FISHES, id); };
  auto client = [&](int64_t id) { return name_of(TableId::CLIENTS, id); };
  // A lambda, so that p.field is used as an index only for the two text rules that call it.
  auto field = [&] { return std::string(field_name(p.table, static_cast<size_t>(p.field))); };
  switch (p.rule) {
    case Rule::NONE: break;
    case Rule::TEXT_CONTROL: return say(msg::TEXT_CONTROL_IN, {record(p.table, v[0]), field()});
    case Rule::TEXT_TOO_LONG:
      return say(msg::TEXT_TOO_LONG_IN, {record(p.table, v[0]), field(), num(MAX_TEXT)});
    case Rule::AQUARIUM_TYPE: return say(msg::AQUARIUM_TYPE_IS, {num(v[0]), aquarium(v[0]), num(v[1])});
    case Rule::FISH_TYPE: return say(msg::FISH_TYPE_IS, {num(v[0]), fish(v[0]), num(v[1])});
    case Rule::WEIGHT: return say(msg::WEIGHT_IS, {num(v[0]), num(v[1])});
    case Rule::LENGTH: return say(msg::LENGTH_IS, {num(v[0]), num(v[1])});
    case Rule::REPEATED_ID:
      return say(msg::REPEATED_ID,
                 {table_path(folder_, p.table), num(v[0]),
                  num(v[1]) + plural(v[1], msg::TIMES_ONE, msg::TIMES_FEW, msg::TIMES_MANY)});
    case Rule::KEPT_ID_BELOW:
      return say(msg::KEPT_ID_BELOW,
                 {join(folder_, KEPT_IDS), table_base(p.table), num(v[0]), num(v[1])});
    case Rule::FISH_NO_FEED: return say(msg::FISH_NO_FEED, {num(v[0]), fish(v[0]), num(v[1])});
    case Rule::SPECIMEN_NO_FISH: return say(msg::SPECIMEN_NO_FISH, {num(v[0]), num(v[1])});
    case Rule::SPECIMEN_NO_AQUARIUM: return say(msg::SPECIMEN_NO_AQUARIUM, {num(v[0]), num(v[1])});
    case Rule::SPECIMEN_NO_CLIENT: return say(msg::SPECIMEN_NO_CLIENT, {num(v[0]), num(v[1])});
    // Takes five values: the aquarium and its type in v[0] and v[1], a number shown without a name
    // in v[2], then the fish and its type in v[3] and v[4].
    case Rule::AQUARIUM_MIXED:
      return say(msg::AQUARIUM_MIXED, {num(v[0]), aquarium(v[0]), aquarium_type(v[1]), num(v[2]),
                                       num(v[3]), fish(v[3]), fish_type(v[4])});
    case Rule::ORDER_NO_FISH: return say(msg::ORDER_NO_FISH, {num(v[0]), num(v[1])});
    case Rule::ORDER_NO_CLIENT: return say(msg::ORDER_NO_CLIENT, {num(v[0]), num(v[1])});
    case Rule::ORDER_NO_SPECIMEN: return say(msg::ORDER_NO_SPECIMEN, {num(v[0]), num(v[1])});
    case Rule::ORDER_SPECIMEN_UNSOLD: return say(msg::ORDER_SPECIMEN_UNSOLD, {num(v[0]), num(v[1])});
    // Both v[1] and v[3] are clients and get their names; v[2] between them stays a bare number.
    case Rule::ORDER_SPECIMEN_SOLD_ELSEWHERE:
      return say(msg::ORDER_SPECIMEN_SOLD_ELSEWHERE,
                 {num(v[0]), num(v[1]), client(v[1]), num(v[2]), num(v[3]), client(v[3])});
    case Rule::ORDER_SPECIMEN_OTHER_SPECIES:
      return say(msg::ORDER_SPECIMEN_OTHER_SPECIES,
                 {num(v[0]), num(v[1]), fish(v[1]), num(v[2]), num(v[3]), fish(v[3])});
    case Rule::ORDER_SPECIMEN_TAKEN:
      return say(msg::ORDER_SPECIMEN_TAKEN, {num(v[0]), num(v[1]), num(v[2])});
    case Rule::SPECIMEN_NO_ORDER:
      return say(msg::SPECIMEN_NO_ORDER, {num(v[0]), num(v[1]), client(v[1])});
  }
  return "";
}

void warn_about_problems(Console& c, const ShopTables& shop, const std::string& folder,
                         const std::vector<Problem>& problems) {
  constexpr size_t SHOWN = 20;
  // Leaves before ProblemWords is built, so a shop without problems does not pay for the four
  // indexes.
  if (problems.empty()) return;
  ProblemWords words(shop, folder);
  for (size_t i = 0; i < problems.size() && i < SHOWN; ++i)
    say_error(c, fill(msg::WARNING, {words.text(problems[i])}));
  // With 25 problems, 20 are written and a last warning counts the other 5; with exactly 20 there
  // is no such line.
  if (problems.size() > SHOWN)
    say_error(c, fill(msg::WARNING, {fill(msg::MORE_WARNINGS, {std::to_string(problems.size() - SHOWN)})}));
}
