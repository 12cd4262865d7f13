#include "storage/rule_book.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "storage/id_index.h"

namespace {

std::string_view text_of(const char (&field)[NAME_SIZE]) {
  return std::string_view(field, strnlen(field, NAME_SIZE));
}

Problem problem(Rule rule, TableId table, std::initializer_list<int64_t> values, int32_t field = -1) {
  Problem p;
  p.rule = rule;
  p.table = table;
  p.field = field;
  size_t i = 0;
  for (int64_t v : values) p.values[i++] = v;
  return p;
}

// The record's own faults as problems, each naming the record's id and the
// value at fault (a text's rule names none).
template <typename Record>
[[gnu::noinline, gnu::cold]] void report_own(std::vector<Problem>& out, const Record& r) {
  for (const FieldFault& f : own_faults(r)) {
    const Field<Record>& field = FIELDS<Record>[f.field];
    int64_t value = field.kind == FieldKind::INTEGER ? r.*(field.integer) : 0;
    out.push_back(problem(f.rule, table_id_of<Record>(), {r.id, value}, static_cast<int32_t>(f.field)));
  }
}

// The own rules of a text table's record, checked inline for the usual case.
template <typename Record>
void check_own(std::vector<Problem>& out, const Record& r) {
  if (own_faults(r).empty()) [[likely]]
    return;
  report_own(out, r);
}

void report_duplicates(std::vector<Problem>& out, const IdIndex& index, TableId table) {
  const std::vector<int32_t>& d = index.duplicates;
  for (size_t i = 0; i < d.size();) {
    size_t j = i;
    while (j < d.size() && d[j] == d[i]) ++j;
    out.push_back(problem(Rule::REPEATED_ID, table, {d[i], static_cast<int64_t>(j - i + 1)}));
    i = j;
  }
}

// A kept id below the highest id of its table no longer keeps anything: the
// file that holds it was written before that id was issued.
template <typename Record>
void report_kept(std::vector<Problem>& out, const Table<Record>& table, const IdIndex& index,
                 TableId id) {
  if (table.kept_id == 0 || table.items.empty()) return;
  const int64_t highest = index.low + index.size - 1;
  if (highest > table.kept_id)
    out.push_back(problem(Rule::KEPT_ID_BELOW, id, {table.kept_id, highest}));
}

// What a specimen tells the orders that take it: whom it was sold to and
// its species, side by side so that one read finds both.
struct Sale {
  int32_t sold_to;
  int32_t fish_id;
};

[[gnu::noinline, gnu::cold]] void report_specimen(std::vector<Problem>& out, const Specimen& s,
                                                  int32_t fish, int32_t aquarium, bool sold_ok,
                                                  const std::vector<int32_t>& fish_type,
                                                  const std::vector<int32_t>& aquarium_type) {
  const TableId T = TableId::SPECIMENS;
  report_own(out, s);
  if (fish < 0) out.push_back(problem(Rule::SPECIMEN_NO_FISH, T, {s.id, s.fish_id}));
  if (aquarium < 0) out.push_back(problem(Rule::SPECIMEN_NO_AQUARIUM, T, {s.id, s.aquarium_id}));
  if (!sold_ok) out.push_back(problem(Rule::SPECIMEN_NO_CLIENT, T, {s.id, s.is_sold}));
  if (fish >= 0 && aquarium >= 0 && s.is_sold == 0) {
    int32_t of_fish = fish_type[static_cast<size_t>(fish)];
    int32_t of_aquarium = aquarium_type[static_cast<size_t>(aquarium)];
    if (!stocked_right(of_aquarium, of_fish))
      out.push_back(problem(Rule::AQUARIUM_MIXED, TableId::AQUARIUMS,
                            {s.aquarium_id, of_aquarium, s.id, s.fish_id, of_fish}));
  }
}

// Which specimens (by position) an order has already named: a bit each, so
// that the set stays in the cache while the orders name specimens in any order.
struct Claims {
  std::vector<uint64_t> bits;
  explicit Claims(size_t count) : bits((count + 63) / 64, 0) {}
  // True iff the position was claimed before; claims it.
  [[gnu::always_inline]] bool claim(int32_t at) {
    uint64_t& word = bits[static_cast<size_t>(at) >> 6];
    const uint64_t bit = uint64_t{1} << (at & 63);
    const bool before = (word & bit) != 0;
    word |= bit;
    return before;
  }
  bool claimed(int32_t at) const { return (bits[static_cast<size_t>(at) >> 6] >> (at & 63)) & 1; }
};

// What an order's reference to its specimen is found to be.
struct Execution {
  bool found = true;  // no specimen, or one that exists
  bool sold_to_client = true;
  bool of_species = true;
  bool taken = false;  // an earlier order names the same specimen
};

// The first order before `order` executed by the specimen with this id.
const Order& earlier_order(const ShopTables& shop, const Order& order) {
  for (const Order& o : shop.orders.items)
    if (o.is_exicuted == order.is_exicuted) return o;
  return order;
}

[[gnu::noinline, gnu::cold]] void report_order(std::vector<Problem>& out, const ShopTables& shop,
                                               const Order& o, bool fish_ok, bool client_ok,
                                               const Execution& done, const Sale* sale) {
  const TableId T = TableId::ORDERS;
  if (!fish_ok) out.push_back(problem(Rule::ORDER_NO_FISH, T, {o.id, o.fish_id}));
  if (!client_ok) out.push_back(problem(Rule::ORDER_NO_CLIENT, T, {o.id, o.client_id}));
  if (!done.found) out.push_back(problem(Rule::ORDER_NO_SPECIMEN, T, {o.id, o.is_exicuted}));
  if (!done.sold_to_client) {
    if (sale->sold_to == 0)
      out.push_back(problem(Rule::ORDER_SPECIMEN_UNSOLD, T, {o.id, o.is_exicuted}));
    else
      out.push_back(problem(Rule::ORDER_SPECIMEN_SOLD_ELSEWHERE, T,
                            {o.id, o.client_id, o.is_exicuted, sale->sold_to}));
  }
  if (!done.of_species)
    out.push_back(problem(Rule::ORDER_SPECIMEN_OTHER_SPECIES, T,
                          {o.id, o.fish_id, o.is_exicuted, sale->fish_id}));
  if (done.taken)
    out.push_back(problem(Rule::ORDER_SPECIMEN_TAKEN, T,
                          {o.id, o.is_exicuted, earlier_order(shop, o).id}));
}

// The sold specimens that no order named.
[[gnu::noinline, gnu::cold]] void report_orderless(std::vector<Problem>& out,
                                                   const ShopTables& shop,
                                                   const IdIndex& specimen_ids,
                                                   const Claims& claims) {
  for (const Specimen& s : shop.specimens.items) {
    if (s.is_sold == 0) continue;
    if (!claims.claimed(specimen_ids.find(s.id)))
      out.push_back(problem(Rule::SPECIMEN_NO_ORDER, TableId::SPECIMENS, {s.id, s.is_sold}));
  }
}

void append(std::vector<Problem>& out, const std::vector<Problem>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

}  // namespace

Rule text_rule(std::string_view text) {
  for (char ch : text)
    if (is_control_byte(ch)) return Rule::TEXT_CONTROL;
  if (text.size() > static_cast<size_t>(MAX_TEXT)) return Rule::TEXT_TOO_LONG;
  return Rule::NONE;
}

// Which rule each field keeps on its own: every text the text rule, and the
// fields below theirs.
template <typename Record>
std::vector<FieldFault> own_faults(const Record& r) {
  std::vector<FieldFault> faults;
  for (size_t i = 0; i < FIELD_COUNT<Record>; ++i) {
    const Field<Record>& f = FIELDS<Record>[i];
    Rule rule = Rule::NONE;
    if (f.kind == FieldKind::TEXT) {
      rule = text_rule(text_of(r.*(f.text)));
    } else {
      const int32_t v = r.*(f.integer);
      if constexpr (std::is_same_v<Record, Aquarium>) {
        if (f.integer == &Aquarium::type && !aquarium_type_ok(v)) rule = Rule::AQUARIUM_TYPE;
      } else if constexpr (std::is_same_v<Record, Fish>) {
        if (f.integer == &Fish::type && !fish_type_ok(v)) rule = Rule::FISH_TYPE;
      } else if constexpr (std::is_same_v<Record, Specimen>) {
        if (f.integer == &Specimen::weigth && !size_ok(v)) rule = Rule::WEIGHT;
        if (f.integer == &Specimen::length && !size_ok(v)) rule = Rule::LENGTH;
      }
    }
    if (rule != Rule::NONE) faults.push_back({i, rule});
  }
  return faults;
}

template std::vector<FieldFault> own_faults(const Aquarium&);
template std::vector<FieldFault> own_faults(const Feed&);
template std::vector<FieldFault> own_faults(const Fish&);
template std::vector<FieldFault> own_faults(const Specimen&);
template std::vector<FieldFault> own_faults(const Client&);
template std::vector<FieldFault> own_faults(const Order&);

bool Problem::operator==(const Problem& o) const {
  return rule == o.rule && table == o.table && field == o.field &&
         std::equal(std::begin(values), std::end(values), std::begin(o.values));
}

std::vector<Problem> check_shop(const ShopTables& shop) {
  const Table<Specimen>& specimens = shop.specimens;
  const Table<Order>& orders = shop.orders;
  const IdIndex aquarium_ids(shop.aquariums), feed_ids(shop.feeds), fish_ids(shop.fishes),
      client_ids(shop.clients);

  // The small tables, their own rules and the species' feeds. The types
  // alone are packed for the specimens: looking them up in the records
  // themselves would touch a cache line of a hundred-byte record each time.
  std::vector<Problem> aquarium_problems, feed_problems, fish_problems, client_problems;
  std::vector<int32_t> fish_type, aquarium_type;
  fish_type.reserve(shop.fishes.items.size());
  aquarium_type.reserve(shop.aquariums.items.size());
  for (const Aquarium& a : shop.aquariums.items) {
    aquarium_type.push_back(a.type);
    check_own(aquarium_problems, a);
  }
  for (const Feed& f : shop.feeds.items) check_own(feed_problems, f);
  for (const Fish& f : shop.fishes.items) {
    fish_type.push_back(f.type);
    check_own(fish_problems, f);
    if (!feed_ids.exists(f.feed_id))
      fish_problems.push_back(problem(Rule::FISH_NO_FEED, TableId::FISHES, {f.id, f.feed_id}));
  }
  for (const Client& c : shop.clients.items) check_own(client_problems, c);

  // Each record of the big tables is checked with plain compares; only a
  // record with a problem takes the slow way that names it. They are gone
  // through once: the same pass learns whether their ids run one after
  // another.
  std::vector<Problem> specimen_problems, order_problems;
  std::vector<Sale> sales(specimens.items.size());
  int64_t sold_count = 0;
  auto check_specimens = [&](auto fish_at, auto aquarium_at, auto client_at) {
    const int32_t* const of_fish = fish_type.data();
    const int32_t* const of_aquarium = aquarium_type.data();
    Sale* sale = sales.data();
    IdScan scan(specimens);
    const Specimen* const end = specimens.items.data() + specimens.items.size();
    for (const Specimen* it = specimens.items.data(); it != end; ++it) {
      const Specimen& s = *it;
      scan.see(s.id);
      *sale++ = Sale{s.is_sold, s.fish_id};
      sold_count += s.is_sold != 0;
      int32_t fish = fish_at.find(s.fish_id);
      int32_t aquarium = aquarium_at.find(s.aquarium_id);
      bool sold_ok = s.is_sold == 0 || client_at.exists(s.is_sold);
      bool type_ok = fish < 0 || aquarium < 0 || s.is_sold != 0 ||
                     stocked_right(of_aquarium[aquarium], of_fish[fish]);
      if (fish >= 0 && aquarium >= 0 && sold_ok && type_ok && size_ok(s.weigth) &&
          size_ok(s.length)) [[likely]]
        continue;
      report_specimen(specimen_problems, s, fish, aquarium, sold_ok, fish_type, aquarium_type);
    }
    return scan;
  };
  const IdIndex specimen_ids(specimens,
                             with_lookups(check_specimens, fish_ids, aquarium_ids, client_ids));

  // Which specimens some order named, and how many sold ones among them:
  // when that is all of the sold ones, none lacks its order and the specimens
  // need not be gone through again.
  Claims claims(specimens.items.size());
  int64_t sold_reached = 0;
  auto check_orders = [&](auto fish_at, auto client_at, auto specimen_at) {
    const Sale* const sale = sales.data();
    IdScan scan(orders);
    const Order* const end = orders.items.data() + orders.items.size();
    for (const Order* it = orders.items.data(); it != end; ++it) {
      const Order& o = *it;
      scan.see(o.id);
      bool fish_ok = fish_at.exists(o.fish_id);
      bool client_ok = client_at.exists(o.client_id);
      Execution done;
      const Sale* taken = nullptr;
      if (o.is_exicuted != 0) {
        int32_t specimen = specimen_at.find(o.is_exicuted);
        done.found = specimen >= 0;
        if (done.found) {
          taken = sale + specimen;
          done.sold_to_client = taken->sold_to == o.client_id;
          done.of_species = taken->fish_id == o.fish_id;
          done.taken = claims.claim(specimen);
          sold_reached += !done.taken && taken->sold_to != 0;
        }
      }
      if (fish_ok && client_ok && done.found && done.sold_to_client && done.of_species &&
          !done.taken) [[likely]]
        continue;
      report_order(order_problems, shop, o, fish_ok, client_ok, done, taken);
    }
    return scan;
  };
  const IdIndex order_ids(orders, with_lookups(check_orders, fish_ids, client_ids, specimen_ids));

  std::vector<Problem> out;
  report_duplicates(out, aquarium_ids, TableId::AQUARIUMS);
  report_kept(out, shop.aquariums, aquarium_ids, TableId::AQUARIUMS);
  report_duplicates(out, feed_ids, TableId::FEEDS);
  report_kept(out, shop.feeds, feed_ids, TableId::FEEDS);
  report_duplicates(out, fish_ids, TableId::FISHES);
  report_kept(out, shop.fishes, fish_ids, TableId::FISHES);
  report_duplicates(out, specimen_ids, TableId::SPECIMENS);
  report_kept(out, specimens, specimen_ids, TableId::SPECIMENS);
  report_duplicates(out, client_ids, TableId::CLIENTS);
  report_kept(out, shop.clients, client_ids, TableId::CLIENTS);
  report_duplicates(out, order_ids, TableId::ORDERS);
  report_kept(out, orders, order_ids, TableId::ORDERS);
  append(out, aquarium_problems);
  append(out, feed_problems);
  append(out, fish_problems);
  append(out, specimen_problems);
  append(out, client_problems);
  append(out, order_problems);
  if (sold_reached != sold_count) report_orderless(out, shop, specimen_ids, claims);
  return out;
}

namespace {

auto key_of(const Problem& p) {
  return std::tuple(p.rule, p.table, p.field, p.values[0], p.values[1], p.values[2], p.values[3],
                    p.values[4]);
}

bool before_in_key(const Problem& a, const Problem& b) { return key_of(a) < key_of(b); }

}  // namespace

ProblemSplit split_problems(std::vector<Problem> before, const std::vector<Problem>& after) {
  std::sort(before.begin(), before.end(), before_in_key);
  std::vector<size_t> order(after.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return before_in_key(after[a], after[b]); });
  // Walked side by side: each problem of `after` takes one equal problem
  // of `before`, while there is one left.
  std::vector<bool> had(after.size(), false);
  size_t k = 0;
  for (size_t i : order) {
    while (k < before.size() && before_in_key(before[k], after[i])) ++k;
    if (k < before.size() && key_of(before[k]) == key_of(after[i])) {
      had[i] = true;
      ++k;
    }
  }
  ProblemSplit split;
  for (size_t i = 0; i < after.size(); ++i)
    (had[i] ? split.staying : split.brought).push_back(after[i]);
  return split;
}
