#include "storage/rule_book.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "storage/id_index.h"
#include "storage/thread_pool.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Which rule field I keeps on its own: every text the text rule, and the
// fields below theirs.
template <typename Record, size_t I>
Rule field_rule(const Record& r) {
  // Constant, so that the branches below are settled for each field while compiling: a record's
  // member is compared only with pointers to members of its own type.
  constexpr Field<Record> f = FIELDS<Record>[I];
  if constexpr (f.kind == FieldKind::TEXT) {
    return text_rule(text_of(r.*(f.text)));
  } else {
    const int32_t v = r.*(f.integer);
    if constexpr (std::is_same_v<Record, Aquarium>) {
      if constexpr (f.integer == &Aquarium::type) return aquarium_type_ok(v) ? Rule::NONE : Rule::AQUARIUM_TYPE;
    } else if constexpr (std::is_same_v<Record, Fish>) {
      if constexpr (f.integer == &Fish::type) return fish_type_ok(v) ? Rule::NONE : Rule::FISH_TYPE;
    } else if constexpr (std::is_same_v<Record, Specimen>) {
      if constexpr (f.integer == &Specimen::weigth) return size_ok(v) ? Rule::NONE : Rule::WEIGHT;
      if constexpr (f.integer == &Specimen::length) return size_ok(v) ? Rule::NONE : Rule::LENGTH;
    }
    // An integer field not named above, such as a reference to another table, has no rule that its
    // record alone can settle.
    return Rule::NONE;
  }
}

// True iff the record keeps every rule of its own, told without listing.
template <typename Record>
bool keeps_own_rules(const Record& r) {
  return visit_fields<Record>([&](auto i) { return field_rule<Record, i>(r) == Rule::NONE; });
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

[[gnu::noinline, gnu::cold]] void report_order(std::vector<Problem>& out, const Order& o,
                                               bool fish_ok, bool client_ok,
                                               const Execution& done, const Sale& sale,
                                               int32_t earlier_order) {
  const TableId T = TableId::ORDERS;
  if (!fish_ok) out.push_back(problem(Rule::ORDER_NO_FISH, T, {o.id, o.fish_id}));
  if (!client_ok) out.push_back(problem(Rule::ORDER_NO_CLIENT, T, {o.id, o.client_id}));
  if (!done.found) out.push_back(problem(Rule::ORDER_NO_SPECIMEN, T, {o.id, o.is_exicuted}));
  if (!done.sold_to_client) {
    if (sale.sold_to == 0)
      out.push_back(problem(Rule::ORDER_SPECIMEN_UNSOLD, T, {o.id, o.is_exicuted}));
    else
      out.push_back(problem(Rule::ORDER_SPECIMEN_SOLD_ELSEWHERE, T,
                            {o.id, o.client_id, o.is_exicuted, sale.sold_to}));
  }
  if (!done.of_species)
    out.push_back(problem(Rule::ORDER_SPECIMEN_OTHER_SPECIES, T,
                          {o.id, o.fish_id, o.is_exicuted, sale.fish_id}));
  if (done.taken)
    out.push_back(problem(Rule::ORDER_SPECIMEN_TAKEN, T, {o.id, o.is_exicuted, earlier_order}));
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

// ---- the check cut into pieces ----
//
// The records of each table are checked in pieces of rows, on the pool when
// the shop is large (thread_pool.h), each piece with its own problems and
// its own view of the ids, which are joined in table order: the outcome is
// that of one pass. An order's specimen is a random read into the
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

// On the pool when there is one, else in order on the calling thread.
void run_tasks(std::optional<ThreadPool>& pool, Tasks& tasks) {
  if (pool) {
    pool->run(tasks.size(), [&tasks](size_t i) { tasks[i](); });
  } else {
    for (const auto& task : tasks) task();
  }
  tasks.clear();
}

// A piece of a table: its problems, and what it learns of its ids.
struct Piece {
  std::vector<Problem> problems;
  IdScan ids;
  int64_t sold = 0;     // specimens: the sold ones
  int64_t reached = 0;  // orders: how often an executed order names a sold specimen
  int64_t named_twice = 0;  // orders: specimens the piece names a second time
};

template <typename Record>
std::vector<Piece> pieces_for(const Table<Record>& table) {
  std::vector<Piece> pieces;
  for (size_t k = 0; k < pieces_of(table); ++k) {
    Piece piece{{}, IdScan(table)};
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

}  // namespace

Rule text_rule(std::string_view text) {
  const char* const p = text.data();
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: below 0x20 (unsigned) but a tab, or 0x7f.
  const __m128i below_space = _mm_set1_epi8(0x1f), tab = _mm_set1_epi8('\t'),
                del = _mm_set1_epi8(0x7f);
  // Gathers the hits of all blocks and is tested once after the loop, since only whether a control
  // byte occurs matters, not where.
  __m128i any = _mm_setzero_si128();
  // Loads whole blocks only, never past the end: of 35 bytes, two blocks cover 32 and the plain
  // loop below takes the last 3.
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // The unsigned minimum equals b only where b is at most 0x1f. A byte such as 0x85, negative if
    // signed, gives 0x1f, differs from b and passes as a letter.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(b, below_space), b);
    any = _mm_or_si128(any, _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(b, tab), control),
                                         _mm_cmpeq_epi8(b, del)));
  }
  if (_mm_movemask_epi8(any) != 0) return Rule::TEXT_CONTROL;
#endif
  for (; i < text.size(); ++i)
    if (is_control_byte(p[i])) return Rule::TEXT_CONTROL;
  // Tested last, so a text that is both too long and holds a control byte is told as TEXT_CONTROL.
  if (text.size() > static_cast<size_t>(MAX_TEXT)) return Rule::TEXT_TOO_LONG;
  return Rule::NONE;
}

template <typename Record>
std::vector<FieldFault> own_faults(const Record& r) {
  std::vector<FieldFault> faults;
  visit_fields<Record>([&](auto i) {
    if (Rule rule = field_rule<Record, i>(r); rule != Rule::NONE) faults.push_back({i, rule});
    return true;
  });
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
  // A shop of some thousands of records is one piece a table: no thread.
  const size_t pieces = pieces_of(shop.aquariums) + pieces_of(shop.feeds) + pieces_of(shop.fishes) +
                        pieces_of(specimens) + pieces_of(shop.clients) + pieces_of(orders);
  std::optional<ThreadPool> pool;
  if (pieces >= 8 && pool_settings().threads > 1) pool.emplace(pool_settings().threads);
  Tasks tasks;

  // The small tables: their own rules and the species' feeds. The types
  // alone are packed for the specimens: looking them up in the records
  // themselves would touch a cache line of a hundred-byte record each time.
  const IdIndex feed_ids(shop.feeds);
  std::vector<int32_t> fish_type(shop.fishes.items.size()), aquarium_type(shop.aquariums.items.size());
  std::vector<Piece> aquarium_pieces = pieces_for(shop.aquariums), feed_pieces = pieces_for(shop.feeds),
                     fish_pieces = pieces_for(shop.fishes), client_pieces = pieces_for(shop.clients);
  add_tasks(tasks, shop.aquariums, aquarium_pieces, [&](const Aquarium* a, const Aquarium* end, Piece& piece) {
    for (; a != end; ++a) {
      piece.ids.see(a->id);
      aquarium_type[static_cast<size_t>(a - shop.aquariums.items.data())] = a->type;
      check_own(piece.problems, *a);
    }
  });
  add_tasks(tasks, shop.feeds, feed_pieces, [](const Feed* f, const Feed* end, Piece& piece) {
    for (; f != end; ++f) check_own(piece.problems, *f);
  });
  add_tasks(tasks, shop.fishes, fish_pieces, [&](const Fish* f, const Fish* end, Piece& piece) {
    for (; f != end; ++f) {
      piece.ids.see(f->id);
      fish_type[static_cast<size_t>(f - shop.fishes.items.data())] = f->type;
      check_own(piece.problems, *f);
      if (!feed_ids.exists(f->feed_id))
        piece.problems.push_back(problem(Rule::FISH_NO_FEED, TableId::FISHES, {f->id, f->feed_id}));
    }
  });
  add_tasks(tasks, shop.clients, client_pieces, [](const Client* c, const Client* end, Piece& piece) {
    for (; c != end; ++c) {
      piece.ids.see(c->id);
      check_own(piece.problems, *c);
    }
  });
  run_tasks(pool, tasks);
  const IdIndex aquarium_ids(shop.aquariums, joined_scan(shop.aquariums, aquarium_pieces)),
      fish_ids(shop.fishes, joined_scan(shop.fishes, fish_pieces)),
      client_ids(shop.clients, joined_scan(shop.clients, client_pieces));

  // Each record of the big tables is checked with plain compares; only a
  // record with a problem takes the slow way that names it. They are gone
  // through once: the same pass learns whether their ids run one after
  // another.
  std::vector<Piece> specimen_pieces = pieces_for(specimens);
  auto check_specimens = [&](auto fish_at, auto aquarium_at, auto client_at) {
    add_tasks(tasks, specimens, specimen_pieces, [&, fish_at, aquarium_at, client_at](
                                                     const Specimen* it, const Specimen* end, Piece& piece) {
      const int32_t* const of_fish = fish_type.data();
      const int32_t* const of_aquarium = aquarium_type.data();
      for (; it != end; ++it) {
        const Specimen& s = *it;
        piece.ids.see(s.id);
        piece.sold += s.is_sold != 0;
        int32_t fish = fish_at.find(s.fish_id);
        int32_t aquarium = aquarium_at.find(s.aquarium_id);
        bool sold_ok = s.is_sold == 0 || client_at.exists(s.is_sold);
        bool type_ok = fish < 0 || aquarium < 0 || s.is_sold != 0 ||
                       stocked_right(of_aquarium[aquarium], of_fish[fish]);
        if (fish >= 0 && aquarium >= 0 && sold_ok && type_ok && size_ok(s.weigth) &&
            size_ok(s.length)) [[likely]]
          continue;
        report_specimen(piece.problems, s, fish, aquarium, sold_ok, fish_type, aquarium_type);
      }
    });
    run_tasks(pool, tasks);
    return 0;
  };
  with_lookups(check_specimens, fish_ids, aquarium_ids, client_ids);
  const IdIndex specimen_ids(specimens, joined_scan(specimens, specimen_pieces));
  int64_t sold_count = 0;
  for (const Piece& p : specimen_pieces) sold_count += p.sold;

  // The orders. Each piece claims the specimens its orders name in its
  // thread's set; when no specimen is named twice, in one piece or in two,
  // no order took one an earlier order took. Otherwise one pass in table
  // order finds which did.
  std::vector<Piece> order_pieces = pieces_for(orders);
  std::vector<std::vector<OrderFault>> piece_faults(order_pieces.size());
  // A set for each thread: two pieces that name one specimen find it
  // twice in their thread's set, or once in the sets of two threads.
  std::vector<Claims> thread_claims(pool ? pool->size() : 1, Claims(0));
  const Specimen* const sold = specimens.items.data();
  auto check_orders = [&](auto fish_at, auto client_at, auto specimen_at) {
    add_tasks(tasks, orders, order_pieces, [&, fish_at, client_at, specimen_at](
                                               const Order* it, const Order* end, Piece& piece) {
      constexpr ptrdiff_t AHEAD = 64;
      const size_t k = static_cast<size_t>(&piece - order_pieces.data());
      std::vector<OrderFault>& found_here = piece_faults[k];
      Claims& claims = thread_claims[ThreadPool::current_thread()];
      if (claims.bits.empty()) claims = Claims(specimens.items.size());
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
        bool fish_ok = fish_at.exists(o.fish_id);
        bool client_ok = client_at.exists(o.client_id);
        Execution done;
        Sale sale{0, 0};
        if (o.is_exicuted != 0) {
          int32_t specimen = specimen_at.find(o.is_exicuted);
          done.found = specimen >= 0;
          if (done.found) {
            sale = Sale{sold[specimen].is_sold, sold[specimen].fish_id};
            done.sold_to_client = sale.sold_to == o.client_id;
            done.of_species = sale.fish_id == o.fish_id;
            piece.reached += sale.sold_to != 0;
            piece.named_twice += claims.claim(specimen);
          }
        }
        if (fish_ok && client_ok && done.found && done.sold_to_client && done.of_species) [[likely]]
          continue;
        OrderFault fault;
        fault.row = static_cast<int32_t>(it - orders.items.data());
        fault.fish_ok = fish_ok;
        fault.client_ok = client_ok;
        fault.done = done;
        fault.sale = sale;
        found_here.push_back(fault);
      }
    });
    run_tasks(pool, tasks);
    return 0;
  };
  with_lookups(check_orders, fish_ids, client_ids, specimen_ids);
  const IdIndex order_ids(orders, joined_scan(orders, order_pieces));
  Claims claims(specimens.items.size());
  bool named_twice = false;
  for (const Piece& p : order_pieces) named_twice = named_twice || p.named_twice > 0;
  // The threads' claims joined, stretch by stretch of the set.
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
  run_tasks(pool, tasks);
  thread_claims.clear();
  for (char t : twice) named_twice = named_twice || t;
  int64_t sold_reached = 0;
  for (const Piece& p : order_pieces) sold_reached += p.reached;
  std::vector<OrderFault> faults;
  if (named_twice) {
    // A sold specimen that a later order takes again was reached but once.
    Claims in_order(specimens.items.size());
    for (const Order& o : orders.items) {
      if (o.is_exicuted == 0) continue;
      const int32_t specimen = specimen_ids.find(o.is_exicuted);
      if (specimen < 0 || !in_order.claim(specimen)) continue;
      OrderFault fault;
      fault.row = static_cast<int32_t>(&o - orders.items.data());
      fault.done.taken = true;
      faults.push_back(fault);
      sold_reached -= sold[specimen].is_sold != 0;
    }
  }
  for (const std::vector<OrderFault>& f : piece_faults) faults.insert(faults.end(), f.begin(), f.end());
  const std::vector<Problem> order_problems = order_problems_of(shop, std::move(faults));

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
  append(out, aquarium_pieces);
  append(out, feed_pieces);
  append(out, fish_pieces);
  append(out, specimen_pieces);
  append(out, client_pieces);
  append(out, order_problems);
  if (sold_reached != sold_count) report_orderless(out, shop, specimen_ids, claims);
  return out;
}

namespace {

// Must cover the same members as operator==, or the split would pair problems that are not equal.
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
  // Sorts indexes and leaves `after` as it is. Being stable, it lets the earliest of equal
  // problems take the match: with X once before and twice after, the first X stays and the second
  // is brought.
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
      // Used up, so that the next equal problem needs another one of its own.
      ++k;
    }
  }
  ProblemSplit split;
  // Goes by index rather than by `order`, which gives both lists the order of `after`.
  for (size_t i = 0; i < after.size(); ++i)
    (had[i] ? split.staying : split.brought).push_back(after[i]);
  return split;
}
