#include "storage/integrity.h"

#include <cstdint>

#include "storage/id_index.h"
#include "storage/messages.h"
#include "storage/table_files.h"

namespace {

std::string num(int64_t v) { return std::to_string(v); }

constexpr auto fill = fill_pattern;

// "2 раза", "5 раз", "22 раза", "12 раз".
std::string times(int64_t v) {
  bool few = v % 10 >= 2 && v % 10 <= 4 && (v % 100 < 12 || v % 100 > 14);
  return num(v) + (few ? storage_msg::TIMES_FEW : storage_msg::TIMES_MANY);
}

void report_duplicates(std::vector<std::string>& out, const IdIndex& index, TableId table) {
  const std::vector<int32_t>& d = index.duplicates;
  for (size_t i = 0; i < d.size();) {
    size_t j = i;
    while (j < d.size() && d[j] == d[i]) ++j;
    out.push_back(fill(storage_msg::REPEATED_ID,
                       {table_path(table), num(d[i]), times(static_cast<int64_t>(j - i + 1))}));
    i = j;
  }
}

[[gnu::noinline, gnu::cold]] void report_specimen(std::vector<std::string>& out, const Specimen& s,
                                                  int32_t fish, int32_t aquarium, bool sold_ok,
                                                  const std::vector<int32_t>& fish_type,
                                                  const std::vector<int32_t>& aquarium_type) {
  using namespace storage_msg;
  if (fish < 0) out.push_back(fill(SPECIMEN_NO_FISH, {num(s.id), num(s.fish_id)}));
  if (aquarium < 0) out.push_back(fill(SPECIMEN_NO_AQUARIUM, {num(s.id), num(s.aquarium_id)}));
  if (!sold_ok) out.push_back(fill(SPECIMEN_NO_CLIENT, {num(s.id), num(s.is_sold)}));
  if (fish >= 0 && aquarium >= 0 && s.is_sold == 0) {
    int32_t of_fish = fish_type[static_cast<size_t>(fish)];
    int32_t of_aquarium = aquarium_type[static_cast<size_t>(aquarium)];
    if (of_fish != of_aquarium)
      out.push_back(fill(AQUARIUM_MIXED, {num(s.aquarium_id), num(of_aquarium), num(s.id),
                                          num(s.fish_id), num(of_fish)}));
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
  bool taken = false;  // an earlier order names the same specimen
};

// The first order before `order` executed by the specimen with this id.
const Order& earlier_order(const ShopTables& shop, const Order& order) {
  for (const Order& o : shop.orders.items)
    if (o.is_exicuted == order.is_exicuted) return o;
  return order;
}

[[gnu::noinline, gnu::cold]] void report_order(std::vector<std::string>& out, const ShopTables& shop,
                                               const Order& o, bool fish_ok, bool client_ok,
                                               const Execution& done, int32_t specimen) {
  using namespace storage_msg;
  if (!fish_ok) out.push_back(fill(ORDER_NO_FISH, {num(o.id), num(o.fish_id)}));
  if (!client_ok) out.push_back(fill(ORDER_NO_CLIENT, {num(o.id), num(o.client_id)}));
  if (!done.found) out.push_back(fill(ORDER_NO_SPECIMEN, {num(o.id), num(o.is_exicuted)}));
  if (!done.sold_to_client) {
    int32_t sold = shop.specimens.items[static_cast<size_t>(specimen)].is_sold;
    if (sold == 0)
      out.push_back(fill(ORDER_SPECIMEN_UNSOLD, {num(o.id), num(o.is_exicuted)}));
    else
      out.push_back(fill(ORDER_SPECIMEN_SOLD_ELSEWHERE,
                         {num(o.id), num(o.client_id), num(o.is_exicuted), num(sold)}));
  }
  if (done.taken)
    out.push_back(fill(ORDER_SPECIMEN_TAKEN,
                       {num(o.id), num(o.is_exicuted), num(earlier_order(shop, o).id)}));
}

// The sold specimens that no order named.
[[gnu::noinline, gnu::cold]] void report_orderless(std::vector<std::string>& out,
                                                   const ShopTables& shop, const IdIndex& specimen_ids,
                                                   const Claims& claims) {
  for (const Specimen& s : shop.specimens.items) {
    if (s.is_sold == 0) continue;
    if (!claims.claimed(specimen_ids.find(s.id)))
      out.push_back(fill(storage_msg::SPECIMEN_NO_ORDER, {num(s.id), num(s.is_sold)}));
  }
}

}  // namespace

std::vector<std::string> check_integrity(const ShopTables& shop) {
  const Table<Specimen>& specimens = shop.specimens;
  const Table<Order>& orders = shop.orders;
  const IdIndex aquarium_ids(shop.aquariums), feed_ids(shop.feeds), fish_ids(shop.fishes),
      client_ids(shop.clients);

  // The types alone, packed: looking them up in the records themselves would
  // touch a cache line of a hundred-byte record for every specimen.
  std::vector<int32_t> fish_type, aquarium_type;
  fish_type.reserve(shop.fishes.items.size());
  aquarium_type.reserve(shop.aquariums.items.size());
  for (const Aquarium& a : shop.aquariums.items) aquarium_type.push_back(a.type);
  std::vector<std::string> fish_problems;
  for (const Fish& f : shop.fishes.items) {
    fish_type.push_back(f.type);
    if (!feed_ids.exists(f.feed_id))
      fish_problems.push_back(fill(storage_msg::FISH_NO_FEED, {num(f.id), num(f.feed_id)}));
  }

  // Each record is checked with plain compares; only a record with a problem
  // takes the slow way that names it. The big tables are gone through once:
  // the same pass learns whether their ids run one after another.
  std::vector<std::string> specimen_problems, order_problems;
  // Whom each specimen went to, packed for the orders to look up, as the types.
  std::vector<int32_t> sold_to(specimens.items.size());
  int64_t sold_count = 0;
  auto check_specimens = [&](auto fish_at, auto aquarium_at, auto client_at) {
    const int32_t* const of_fish = fish_type.data();
    const int32_t* const of_aquarium = aquarium_type.data();
    int32_t* sold = sold_to.data();
    IdScan scan(specimens);
    const Specimen* const end = specimens.items.data() + specimens.items.size();
    for (const Specimen* it = specimens.items.data(); it != end; ++it) {
      const Specimen& s = *it;
      scan.see(s.id);
      *sold++ = s.is_sold;
      sold_count += s.is_sold != 0;
      int32_t fish = fish_at.find(s.fish_id);
      int32_t aquarium = aquarium_at.find(s.aquarium_id);
      bool sold_ok = s.is_sold == 0 || client_at.exists(s.is_sold);
      bool type_ok = fish < 0 || aquarium < 0 || s.is_sold != 0 || of_fish[fish] == of_aquarium[aquarium];
      if (fish >= 0 && aquarium >= 0 && sold_ok && type_ok) [[likely]]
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
    const int32_t* const sold = sold_to.data();
    IdScan scan(orders);
    const Order* const end = orders.items.data() + orders.items.size();
    for (const Order* it = orders.items.data(); it != end; ++it) {
      const Order& o = *it;
      scan.see(o.id);
      bool fish_ok = fish_at.exists(o.fish_id);
      bool client_ok = client_at.exists(o.client_id);
      Execution done;
      int32_t specimen = -1;
      if (o.is_exicuted != 0) {
        specimen = specimen_at.find(o.is_exicuted);
        done.found = specimen >= 0;
        if (done.found) {
          done.sold_to_client = sold[specimen] == o.client_id;
          done.taken = claims.claim(specimen);
          sold_reached += !done.taken && sold[specimen] != 0;
        }
      }
      if (fish_ok && client_ok && done.found && done.sold_to_client && !done.taken) [[likely]]
        continue;
      report_order(order_problems, shop, o, fish_ok, client_ok, done, specimen);
    }
    return scan;
  };
  const IdIndex order_ids(orders, with_lookups(check_orders, fish_ids, client_ids, specimen_ids));

  // Repeated ids first, table by table, then the references.
  std::vector<std::string> out;
  report_duplicates(out, aquarium_ids, TableId::AQUARIUMS);
  report_duplicates(out, feed_ids, TableId::FEEDS);
  report_duplicates(out, fish_ids, TableId::FISHES);
  report_duplicates(out, specimen_ids, TableId::SPECIMENS);
  report_duplicates(out, client_ids, TableId::CLIENTS);
  report_duplicates(out, order_ids, TableId::ORDERS);
  out.insert(out.end(), fish_problems.begin(), fish_problems.end());
  out.insert(out.end(), specimen_problems.begin(), specimen_problems.end());
  out.insert(out.end(), order_problems.begin(), order_problems.end());
  if (sold_reached != sold_count) report_orderless(out, shop, specimen_ids, claims);
  return out;
}
