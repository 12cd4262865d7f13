#include "storage/rules/shop_check.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <new>
#include <optional>
#include <unordered_map>

#include "storage/rules/id_index.h"
#include "storage/pool/pieces.h"
#include "storage/pool/thread_pool.h"
#include "storage/rules/triple_print.h"

// One file, longer than a file here usually is: the stages of the check
// share what each learns of the tables (ShopCheck), and their loops over a
// million records keep the id lookups inline only while the lookups and
// the loops stay in this file's anonymous namespace.

namespace {

// The record's own faults as problems, each naming the record's id and the
// value at fault (a text's rule names none).
template <typename Record>
[[gnu::noinline, gnu::cold]] void report_own(std::vector<Problem>& out, const Record& r) {
  for (const FieldFault& f : own_faults(r)) {
    const Field<Record>& field = FIELDS<Record>[f.field];
    int64_t value = field.kind == FieldKind::INTEGER ? r.*(field.integer) : 0;
    out.push_back(make_problem(f.rule, table_id_of<Record>(), {r.id, value}, static_cast<int32_t>(f.field)));
  }
}


// The own rules of a record, checked inline for the usual case.
template <typename Record>
void check_own(std::vector<Problem>& out, const Record& r) {
  if (keeps_own_rules(r)) [[likely]]
    return;
  report_own(out, r);
}

void report_duplicates(std::vector<Problem>& out, const IdIndex& index, TableId table) {
  const std::vector<int32_t>& d = index.duplicates;
  for (size_t i = 0; i < d.size();) {
    size_t j = i;
    while (j < d.size() && d[j] == d[i]) ++j;
    out.push_back(make_problem(Rule::REPEATED_ID, table, {d[i], static_cast<int64_t>(j - i + 1)}));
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
    out.push_back(make_problem(Rule::KEPT_ID_BELOW, id, {table.kept_id, highest}));
}

// What a specimen tells the orders that take it: whom it was sold to and
// its species, side by side so that one read finds both.
struct Sale {
  int32_t sold_to;
  int32_t fish_id;
};

[[gnu::noinline, gnu::cold]] void report_specimen(std::vector<Problem>& out, const Specimen& s,
                                                  int32_t fish, int32_t aquarium, bool sold_ok,
                                                  const ShopTables& shop) {
  const TableId T = TableId::SPECIMENS;
  report_own(out, s);
  if (fish < 0) out.push_back(make_problem(Rule::SPECIMEN_NO_FISH, T, {s.id, s.fish_id}));
  if (aquarium < 0) out.push_back(make_problem(Rule::SPECIMEN_NO_AQUARIUM, T, {s.id, s.aquarium_id}));
  if (!sold_ok) out.push_back(make_problem(Rule::SPECIMEN_NO_CLIENT, T, {s.id, s.is_sold}));
  if (fish >= 0 && aquarium >= 0 && s.is_sold == 0) {
    int32_t of_fish = shop.fishes.items[static_cast<size_t>(fish)].type;
    int32_t of_aquarium = shop.aquariums.items[static_cast<size_t>(aquarium)].type;
    if (!stocked_right(of_aquarium, of_fish))
      out.push_back(make_problem(Rule::AQUARIUM_MIXED, TableId::AQUARIUMS,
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

[[gnu::noinline, gnu::cold]] void report_order(std::vector<Problem>& out, const Order& o,
                                               bool fish_ok, bool client_ok,
                                               const Execution& done, const Sale& sale,
                                               int32_t earlier_order) {
  const TableId T = TableId::ORDERS;
  if (!fish_ok) out.push_back(make_problem(Rule::ORDER_NO_FISH, T, {o.id, o.fish_id}));
  if (!client_ok) out.push_back(make_problem(Rule::ORDER_NO_CLIENT, T, {o.id, o.client_id}));
  if (!done.found) out.push_back(make_problem(Rule::ORDER_NO_SPECIMEN, T, {o.id, o.is_exicuted}));
  if (!done.sold_to_client) {
    if (sale.sold_to == 0)
      out.push_back(make_problem(Rule::ORDER_SPECIMEN_UNSOLD, T, {o.id, o.is_exicuted}));
    else
      out.push_back(make_problem(Rule::ORDER_SPECIMEN_SOLD_ELSEWHERE, T,
                            {o.id, o.client_id, o.is_exicuted, sale.sold_to}));
  }
  if (!done.of_species)
    out.push_back(make_problem(Rule::ORDER_SPECIMEN_OTHER_SPECIES, T,
                          {o.id, o.fish_id, o.is_exicuted, sale.fish_id}));
  if (done.taken)
    out.push_back(make_problem(Rule::ORDER_SPECIMEN_TAKEN, T, {o.id, o.is_exicuted, earlier_order}));
}

// The sold specimens that no order named.
[[gnu::noinline, gnu::cold]] void report_orderless(std::vector<Problem>& out,
                                                   const ShopTables& shop,
                                                   const IdIndex& specimen_ids,
                                                   const Claims& claims) {
  for (const Specimen& s : shop.specimens.items) {
    if (s.is_sold == 0) continue;
    if (!claims.claimed(specimen_ids.find(s.id)))
      out.push_back(make_problem(Rule::SPECIMEN_NO_ORDER, TableId::SPECIMENS, {s.id, s.is_sold}));
  }
}

// ---- the check cut into pieces ----
//
// The records of each table are checked in pieces of rows, on the pool when
// the shop is large (thread_pool.h), each piece with its own problems and
// its own view of the ids, which are joined in table order: the outcome is
// that of one pass. On a pool, the orders are first compared with the
// sold specimens as two multisets of (specimen, client, species), each by
// a pass of its own in row order (triple_print.h): when they are equal, no
// order needs its specimen looked up. Otherwise, and without a pool, an
// order's specimen is a random read into the
// specimens, one for each executed order; each piece asks for the
// specimens of the orders a little ahead of the one it checks, so that the
// reads overlap instead of waiting one after another. Whether an earlier
// order took an order's specimen is a matter of table order: each thread
// claims the specimens of its pieces' orders in a set of its own, and only
// when some specimen is named twice, in one set or in two, does one more
// pass in table order find which orders took it again.

// Rows of a table that a piece takes: about a split's worth of records.
template <typename Record>
size_t rows_per_piece() {
  return std::max<size_t>(1, split_bytes() / sizeof(Record));
}

template <typename Record>
size_t pieces_of(const Table<Record>& table) {
  return (table.items.size() + rows_per_piece<Record>() - 1) / rows_per_piece<Record>();
}

using Tasks = std::vector<std::function<void()>>;

// On the pool when there is one, else in order on the calling thread. A
// task can only fail for want of memory (its problems' push_back); on the
// pool that failure is said as on one thread, by the std::bad_alloc thrown
// again here (pieces.h), instead of leaving a piece's problems half found.
void run_tasks(ThreadPool* pool, Tasks& tasks) {
  run_pieces(pool, tasks.size(), [&tasks](size_t i) { tasks[i](); });
  tasks.clear();
}

// A piece of a table: its problems, and what it learns of its ids.
struct Piece {
  std::vector<Problem> problems;
  IdScan ids;
  int64_t sold = 0;     // specimens: the sold ones
  int64_t reached = 0;  // orders: how often an executed order names a sold specimen
  int64_t named_twice = 0;  // orders: specimens the piece names a second time
  TriplePrint print;        // sold specimens or executed orders, when compared by prints
};

template <typename Record>
std::vector<Piece> pieces_for(const Table<Record>& table) {
  std::vector<Piece> pieces;
  for (size_t k = 0; k < pieces_of(table); ++k) {
    Piece piece{{}, IdScan(table), 0, 0, 0, {}};
    piece.ids.first = piece.ids.next = table.items[k * rows_per_piece<Record>()].id;
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

// A task for each piece, calling `visit(first, end, piece)` with its records.
template <typename Record, typename Visit>
void add_tasks(Tasks& tasks, const Table<Record>& table, std::vector<Piece>& pieces, Visit visit) {
  const size_t rows = rows_per_piece<Record>();
  for (size_t k = 0; k < pieces.size(); ++k)
    tasks.push_back([&table, &pieces, visit, rows, k] {
      const Record* const first = table.items.data() + k * rows;
      const Record* const end = table.items.data() + std::min(table.items.size(), (k + 1) * rows);
      visit(first, end, pieces[k]);
    });
}

// The scan of the whole table, from its pieces' scans in order.
template <typename Record>
IdScan joined_scan(const Table<Record>& table, const std::vector<Piece>& pieces) {
  IdScan scan(table);
  for (const Piece& p : pieces) {
    scan.in_a_row = scan.in_a_row && p.ids.in_a_row && p.ids.first == scan.next;
    scan.next = p.ids.next;
  }
  return scan;
}

void append(std::vector<Problem>& out, const std::vector<Piece>& pieces) {
  for (const Piece& p : pieces) out.insert(out.end(), p.problems.begin(), p.problems.end());
}

// What the order pass found wrong with an order, by its row.
struct OrderFault {
  int32_t row = 0;
  bool fish_ok = true;
  bool client_ok = true;
  Execution done;
  Sale sale{0, 0};
};

// The orders' problems in table order, from the faults their pieces found
// and the rows whose specimen an earlier order took. Such an order names
// the earliest one: one more pass over the orders finds those, all at once.
std::vector<Problem> order_problems_of(const ShopTables& shop, std::vector<OrderFault> faults) {
  if (faults.empty()) return {};
  std::stable_sort(faults.begin(), faults.end(),
                   [](const OrderFault& a, const OrderFault& b) { return a.row < b.row; });
  const std::vector<Order>& orders = shop.orders.items;
  std::unordered_map<int32_t, int64_t> first_taker;  // specimen id -> order id
  constexpr int64_t NONE_YET = INT64_MIN;
  for (const OrderFault& f : faults)
    if (f.done.taken) first_taker.emplace(orders[static_cast<size_t>(f.row)].is_exicuted, NONE_YET);
  if (!first_taker.empty())
    for (const Order& o : orders)
      if (auto it = first_taker.find(o.is_exicuted); it != first_taker.end() && it->second == NONE_YET)
        it->second = o.id;
  std::vector<Problem> out;
  for (size_t i = 0; i < faults.size();) {
    OrderFault all = faults[i];
    for (++i; i < faults.size() && faults[i].row == all.row; ++i) {
      const OrderFault& more = faults[i];
      all.fish_ok = all.fish_ok && more.fish_ok;
      all.client_ok = all.client_ok && more.client_ok;
      all.done.found = all.done.found && more.done.found;
      all.done.sold_to_client = all.done.sold_to_client && more.done.sold_to_client;
      all.done.of_species = all.done.of_species && more.done.of_species;
      all.done.taken = all.done.taken || more.done.taken;
      if (!more.done.sold_to_client || !more.done.of_species) all.sale = more.sale;
    }
    const Order& o = orders[static_cast<size_t>(all.row)];
    const int32_t earlier = all.done.taken ? static_cast<int32_t>(first_taker[o.is_exicuted]) : 0;
    report_order(out, o, all.fish_ok, all.client_ok, all.done, all.sale, earlier);
  }
  return out;
}

void append(std::vector<Problem>& out, const std::vector<Problem>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// ---- the check as a whole ----

// One check of a shop: the pool it runs on, and what each stage leaves for
// the next (the ids of each table, the types, the claims of the orders).
struct ShopCheck {
  const ShopTables& shop;
  std::optional<ThreadPool> own_pool;  // unless a share lends one
  ThreadPool* pool = nullptr;
  Tasks tasks;
  std::vector<int8_t> fish_type, aquarium_type;  // packed_type() of each
  std::vector<Piece> aquarium_pieces, feed_pieces, fish_pieces, client_pieces, specimen_pieces,
      order_pieces;
  std::optional<IdIndex> feed_ids, aquarium_ids, fish_ids, client_ids, specimen_ids, order_ids;
  int64_t sold_count = 0;    // sold specimens
  int64_t sold_reached = 0;  // executed orders that name a sold specimen, each specimen once
  Claims claims{0};          // the specimens some order names
  std::vector<std::vector<OrderFault>> piece_faults;
  std::vector<Claims> thread_claims;
  std::vector<Problem> order_problems;
  std::optional<PrintPoint> point;  // where the orders are compared with the sold specimens
  bool by_prints = false;           // the orders were settled by the comparison

  explicit ShopCheck(const ShopTables& s);
  void run() { run_tasks(pool, tasks); }
  void small_tables();
  void specimens();
  void orders();
  bool orders_by_print();
  bool join_claims();
  std::vector<OrderFault> taken_again();
  std::vector<Problem> report();
};

ShopCheck::ShopCheck(const ShopTables& s) : shop(s) {
  // A shop of some thousands of records is one piece a table: no thread.
  // A piece of the check is quick: four of them make one of a job's pieces.
  const size_t pieces = pieces_of(shop.aquariums) + pieces_of(shop.feeds) +
                        pieces_of(shop.fishes) + pieces_of(shop.specimens) +
                        pieces_of(shop.clients) + pieces_of(shop.orders);
  pool = pool_for_pieces(own_pool, pieces / 4);
  // On such a shop an order's specimen is far from the cache: the orders
  // are compared with the sold specimens by their prints first. A small
  // one looks each specimen up.
  if (pool != nullptr) {
    PrintPoint drawn;
    if (random_print_point(drawn)) point = drawn;
  }
}

// A type in a byte, for the specimens' loop to look up among a hundred
// thousand species within the cache; a type that does not fit in one is
// OUTSIDE, and looked up in its record.
constexpr int8_t OUTSIDE = INT8_MIN;
int8_t packed_type(int32_t type) {
  return type > INT8_MIN && type <= INT8_MAX ? static_cast<int8_t>(type) : OUTSIDE;
}

// The small tables: their own rules and the species' feeds. The types alone
// are packed for the specimens: looking them up in the records themselves
// would touch a cache line of a hundred-byte record each time.
void ShopCheck::small_tables() {
  feed_ids.emplace(shop.feeds);
  fish_type.resize(shop.fishes.items.size());
  aquarium_type.resize(shop.aquariums.items.size());
  aquarium_pieces = pieces_for(shop.aquariums);
  feed_pieces = pieces_for(shop.feeds);
  fish_pieces = pieces_for(shop.fishes);
  client_pieces = pieces_for(shop.clients);
  add_tasks(tasks, shop.aquariums, aquarium_pieces, [this](const Aquarium* a, const Aquarium* end, Piece& piece) {
    for (; a != end; ++a) {
      piece.ids.see(a->id);
      aquarium_type[static_cast<size_t>(a - shop.aquariums.items.data())] = packed_type(a->type);
      check_own(piece.problems, *a);
    }
  });
  add_tasks(tasks, shop.feeds, feed_pieces, [](const Feed* f, const Feed* end, Piece& piece) {
    for (; f != end; ++f) check_own(piece.problems, *f);
  });
  add_tasks(tasks, shop.fishes, fish_pieces, [this](const Fish* f, const Fish* end, Piece& piece) {
    for (; f != end; ++f) {
      piece.ids.see(f->id);
      fish_type[static_cast<size_t>(f - shop.fishes.items.data())] = packed_type(f->type);
      check_own(piece.problems, *f);
      if (!feed_ids->exists(f->feed_id))
        piece.problems.push_back(make_problem(Rule::FISH_NO_FEED, TableId::FISHES, {f->id, f->feed_id}));
    }
  });
  add_tasks(tasks, shop.clients, client_pieces, [](const Client* c, const Client* end, Piece& piece) {
    for (; c != end; ++c) {
      piece.ids.see(c->id);
      check_own(piece.problems, *c);
    }
  });
  run();
  aquarium_ids.emplace(shop.aquariums, joined_scan(shop.aquariums, aquarium_pieces));
  fish_ids.emplace(shop.fishes, joined_scan(shop.fishes, fish_pieces));
  client_ids.emplace(shop.clients, joined_scan(shop.clients, client_pieces));
}

// Each record of the big tables is checked with plain compares; only a
// record with a problem takes the slow way that names it. They are gone
// through once: the same pass learns whether their ids run one after
// another.
void ShopCheck::specimens() {
  const Table<Specimen>& table = shop.specimens;
  specimen_pieces = pieces_for(table);
  auto check = [&](auto fish_at, auto aquarium_at, auto client_at) {
    add_tasks(tasks, table, specimen_pieces, [&, fish_at, aquarium_at, client_at](
                                                 const Specimen* it, const Specimen* end, Piece& piece) {
      const int8_t* const of_fish = fish_type.data();
      const int8_t* const of_aquarium = aquarium_type.data();
      auto same_type = [&](int32_t aquarium, int32_t fish) {
        const int8_t a = of_aquarium[aquarium], f = of_fish[fish];
        if ((a == OUTSIDE) | (f == OUTSIDE)) [[unlikely]]
          return stocked_right(shop.aquariums.items[static_cast<size_t>(aquarium)].type,
                               shop.fishes.items[static_cast<size_t>(fish)].type);
        return stocked_right(a, f);
      };
      // The print and its point stay in registers while the loop runs.
      const bool printed = point.has_value();
      const PrintPoint at = printed ? *point : PrintPoint{};
      TriplePrint print;
      for (; it != end; ++it) {
        const Specimen& s = *it;
        piece.ids.see(s.id);
        piece.sold += s.is_sold != 0;
        if (printed && s.is_sold != 0) print.add(at, s.id, s.is_sold, s.fish_id);
        int32_t fish = fish_at.find(s.fish_id);
        int32_t aquarium = aquarium_at.find(s.aquarium_id);
        bool sold_ok = s.is_sold == 0 || client_at.exists(s.is_sold);
        bool type_ok = fish < 0 || aquarium < 0 || s.is_sold != 0 ||
                       same_type(aquarium, fish);
        if (fish >= 0 && aquarium >= 0 && sold_ok && type_ok && size_ok(s.weigth) &&
            size_ok(s.length)) [[likely]]
          continue;
        report_specimen(piece.problems, s, fish, aquarium, sold_ok, shop);
      }
      piece.print = print;
    });
    run();
    return 0;
  };
  with_lookups(check, *fish_ids, *aquarium_ids, *client_ids);
  specimen_ids.emplace(table, joined_scan(table, specimen_pieces));
  for (const Piece& p : specimen_pieces) sold_count += p.sold;
}

// The orders. Each piece claims the specimens its orders name in its
// thread's set; when no specimen is named twice, in one piece or in two,
// no order took one an earlier order took. Otherwise one pass in table
// order finds which did.
void ShopCheck::orders() {
  if (point && specimen_ids->duplicates.empty() && orders_by_print()) return;
  const Table<Order>& table = shop.orders;
  order_pieces = pieces_for(table);
  piece_faults.assign(order_pieces.size(), {});
  // A set for each thread: two pieces that name one specimen find it
  // twice in their thread's set, or once in the sets of two threads.
  thread_claims.assign(pool ? pool->size() : 1, Claims(0));
  const Specimen* const sold = shop.specimens.items.data();
  auto check = [&](auto fish_at, auto client_at, auto specimen_at) {
    add_tasks(tasks, table, order_pieces, [&, fish_at, client_at, specimen_at](
                                              const Order* it, const Order* end, Piece& piece) {
      constexpr ptrdiff_t AHEAD = 64;
      const size_t k = static_cast<size_t>(&piece - order_pieces.data());
      std::vector<OrderFault>& found_here = piece_faults[k];
      Claims& mine = thread_claims[ThreadPool::current_thread()];
      if (mine.bits.empty()) mine = Claims(shop.specimens.items.size());
      for (; it != end; ++it) {
        if (end - it > AHEAD && it[AHEAD].is_exicuted != 0) {
          const int32_t ahead = specimen_at.find(it[AHEAD].is_exicuted);
          if (ahead >= 0) {
            __builtin_prefetch(&sold[ahead].fish_id);
            __builtin_prefetch(&sold[ahead].is_sold);
          }
        }
        const Order& o = *it;
        piece.ids.see(o.id);
        OrderFault fault;
        fault.fish_ok = fish_at.exists(o.fish_id);
        fault.client_ok = client_at.exists(o.client_id);
        if (o.is_exicuted != 0) {
          int32_t specimen = specimen_at.find(o.is_exicuted);
          fault.done.found = specimen >= 0;
          if (fault.done.found) {
            fault.sale = Sale{sold[specimen].is_sold, sold[specimen].fish_id};
            fault.done.sold_to_client = fault.sale.sold_to == o.client_id;
            fault.done.of_species = fault.sale.fish_id == o.fish_id;
            piece.reached += fault.sale.sold_to != 0;
            piece.named_twice += mine.claim(specimen);
          }
        }
        if (fault.fish_ok && fault.client_ok && fault.done.found && fault.done.sold_to_client &&
            fault.done.of_species) [[likely]]
          continue;
        fault.row = static_cast<int32_t>(it - table.items.data());
        found_here.push_back(fault);
      }
    });
    run();
    return 0;
  };
  with_lookups(check, *fish_ids, *client_ids, *specimen_ids);
  order_ids.emplace(table, joined_scan(table, order_pieces));
  for (const Piece& p : order_pieces) sold_reached += p.reached;
  std::vector<OrderFault> faults;
  if (join_claims()) faults = taken_again();
  for (const std::vector<OrderFault>& f : piece_faults) faults.insert(faults.end(), f.begin(), f.end());
  order_problems = order_problems_of(shop, std::move(faults));
}

// The orders with their own faults and their references to species and
// clients, each executed order taken into its piece's print as (specimen,
// client, species), as each sold specimen was as (id, client, species).
// With the specimens' ids all different, the two multisets are equal iff
// every executed order names a specimen that exists, was sold to the
// order's client and is of its species, no two orders name the same one,
// and every sold specimen is named: there is then nothing more to find.
// Gives false, and leaves the orders to the pass that looks each specimen
// up, when the prints differ.
bool ShopCheck::orders_by_print() {
  const Table<Order>& table = shop.orders;
  order_pieces = pieces_for(table);
  piece_faults.assign(order_pieces.size(), {});
  const PrintPoint& at = *point;
  auto check = [&](auto fish_at, auto client_at) {
    add_tasks(tasks, table, order_pieces, [&, fish_at, client_at](const Order* it, const Order* end,
                                                                   Piece& piece) {
      std::vector<OrderFault>& found_here = piece_faults[static_cast<size_t>(&piece - order_pieces.data())];
      const PrintPoint here = at;
      TriplePrint print;
      IdScan ids = piece.ids;
      for (; it != end; ++it) {
        const Order& o = *it;
        ids.see(o.id);
        if (o.is_exicuted != 0) print.add(here, o.is_exicuted, o.client_id, o.fish_id);
        OrderFault fault;
        fault.fish_ok = fish_at.exists(o.fish_id);
        fault.client_ok = client_at.exists(o.client_id);
        if (fault.fish_ok && fault.client_ok) [[likely]]
          continue;
        fault.row = static_cast<int32_t>(it - table.items.data());
        found_here.push_back(fault);
      }
      piece.ids = ids;
      piece.print = print;
    });
    run();
    return 0;
  };
  with_lookups(check, *fish_ids, *client_ids);
  TriplePrint sold, executed;
  for (const Piece& p : specimen_pieces) sold.join(p.print);
  for (const Piece& p : order_pieces) executed.join(p.print);
  if (!same_print(sold, executed)) return false;
  by_prints = true;
  order_ids.emplace(table, joined_scan(table, order_pieces));
  sold_reached = sold_count;  // every sold specimen is named
  std::vector<OrderFault> faults;
  for (const std::vector<OrderFault>& f : piece_faults) faults.insert(faults.end(), f.begin(), f.end());
  order_problems = order_problems_of(shop, std::move(faults));
  return true;
}

// The threads' claims joined into `claims`, stretch by stretch of the set.
// True iff some specimen was named twice.
bool ShopCheck::join_claims() {
  claims = Claims(shop.specimens.items.size());
  bool named_twice = false;
  for (const Piece& p : order_pieces) named_twice = named_twice || p.named_twice > 0;
  const size_t words = claims.bits.size();
  const size_t stretch = std::max<size_t>(1, rows_per_piece<uint64_t>());
  std::vector<char> twice((words + stretch - 1) / stretch, 0);
  for (size_t from = 0; from < words; from += stretch)
    tasks.push_back([&, from] {
      const size_t to = std::min(words, from + stretch);
      uint64_t again = 0;
      for (const Claims& c : thread_claims)
        for (size_t w = from; w < to && !c.bits.empty(); ++w) {
          again |= claims.bits[w] & c.bits[w];
          claims.bits[w] |= c.bits[w];
        }
      twice[from / stretch] = again != 0;
    });
  run();
  thread_claims.clear();
  for (char t : twice) named_twice = named_twice || t;
  return named_twice;
}

// The orders that name a specimen an earlier order named, in one pass in
// table order. A sold specimen that a later order takes again was reached
// but once.
std::vector<OrderFault> ShopCheck::taken_again() {
  std::vector<OrderFault> faults;
  const Specimen* const sold = shop.specimens.items.data();
  Claims in_order(shop.specimens.items.size());
  for (const Order& o : shop.orders.items) {
    if (o.is_exicuted == 0) continue;
    const int32_t specimen = specimen_ids->find(o.is_exicuted);
    if (specimen < 0 || !in_order.claim(specimen)) continue;
    OrderFault fault;
    fault.row = static_cast<int32_t>(&o - shop.orders.items.data());
    fault.done.taken = true;
    faults.push_back(fault);
    sold_reached -= sold[specimen].is_sold != 0;
  }
  return faults;
}

std::vector<Problem> ShopCheck::report() {
  std::vector<Problem> out;
  auto ids = [&](const auto& table, const IdIndex& index, TableId id) {
    report_duplicates(out, index, id);
    report_kept(out, table, index, id);
  };
  ids(shop.aquariums, *aquarium_ids, TableId::AQUARIUMS);
  ids(shop.feeds, *feed_ids, TableId::FEEDS);
  ids(shop.fishes, *fish_ids, TableId::FISHES);
  ids(shop.specimens, *specimen_ids, TableId::SPECIMENS);
  ids(shop.clients, *client_ids, TableId::CLIENTS);
  ids(shop.orders, *order_ids, TableId::ORDERS);
  append(out, aquarium_pieces);
  append(out, feed_pieces);
  append(out, fish_pieces);
  append(out, specimen_pieces);
  append(out, client_pieces);
  append(out, order_problems);
  if (sold_reached != sold_count) report_orderless(out, shop, *specimen_ids, claims);
  return out;
}

}  // namespace

std::vector<Problem> check_shop(const ShopTables& shop, bool* by_prints) {
  ShopCheck check(shop);
  check.small_tables();
  check.specimens();
  check.orders();
  if (by_prints != nullptr) *by_prints = check.by_prints;
  return check.report();
}
