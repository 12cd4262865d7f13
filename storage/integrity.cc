#include "storage/integrity.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "storage/records.h"
#include "storage/table_files.h"

namespace {

// What one pass over a table's records learns about their ids: whether
// they run one after another. The pass that checks a big table's references
// takes it on the way.
struct IdScan {
  int64_t first = 0;
  int64_t next = 0;
  bool in_a_row = true;

  template <typename Record>
  explicit IdScan(const Table<Record>& table) {
    if (!table.items.empty()) first = next = table.items[0].id;
  }
  [[gnu::always_inline]] void see(int32_t id) {
    in_a_row &= id == next;
    ++next;
  }
};

template <typename Record>
IdScan scan_ids(const Table<Record>& table) {
  IdScan scan(table);
  for (const Record& r : table.items) scan.see(r.id);
  return scan;
}

// Position of the first record with each id of a table. Ids are nearly
// always issued one after another from 1, so the usual form needs nothing
// but the first id: the record with id k is at k - first. Ids out of that
// order use a plain array over the id range, and a sparse or wide range a
// sorted list.
class IdIndex {
 public:
  template <typename Record>
  explicit IdIndex(const Table<Record>& table) : IdIndex(table, scan_ids(table)) {}

  // From a scan of this very table.
  template <typename Record>
  IdIndex(const Table<Record>& table, const IdScan& scan) {
    const size_t n = table.items.size();
    if (n == 0) return;
    low_ = scan.first;
    const bool in_a_row = scan.in_a_row;
    int64_t lo = low_, hi = low_ + static_cast<int64_t>(n) - 1;
    if (!in_a_row) {
      lo = hi = low_;
      for (const Record& r : table.items) {
        lo = std::min<int64_t>(lo, r.id);
        hi = std::max<int64_t>(hi, r.id);
      }
    }
    size_ = hi - lo + 1;
    if (in_a_row) {
      form_ = Form::IN_A_ROW;
    } else if (hi - lo < 4 * static_cast<int64_t>(n) + 1024) {
      form_ = Form::DENSE;
      low_ = lo;
      dense_.assign(static_cast<size_t>(size_), -1);
      for (size_t i = 0; i < n; ++i) {
        int32_t& slot = dense_[static_cast<size_t>(table.items[i].id - lo)];
        if (slot < 0) slot = static_cast<int32_t>(i);
        else duplicates_.push_back(table.items[i].id);
      }
    } else {
      form_ = Form::SPARSE;
      sparse_.reserve(n);
      for (size_t i = 0; i < n; ++i)
        sparse_.emplace_back(table.items[i].id, static_cast<int32_t>(i));
      std::stable_sort(sparse_.begin(), sparse_.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      for (size_t i = 1; i < n; ++i)
        if (sparse_[i].first == sparse_[i - 1].first) duplicates_.push_back(sparse_[i].first);
    }
    std::sort(duplicates_.begin(), duplicates_.end());
  }

  // Index of the first record with the id, or -1. The usual form is decided
  // inline, so that checking a million references costs a compare each.
  [[gnu::always_inline]] int32_t find(int32_t id) const {
    if (form_ == Form::IN_A_ROW) [[likely]] {
      auto at = static_cast<uint64_t>(static_cast<int64_t>(id) - low_);
      return at < static_cast<uint64_t>(size_) ? static_cast<int32_t>(at) : -1;
    }
    return find_other(id);
  }
  bool exists(int32_t id) const { return find(id) >= 0; }

  bool in_a_row() const { return form_ == Form::IN_A_ROW || form_ == Form::EMPTY; }
  int64_t low() const { return low_; }
  int64_t size() const { return size_; }

  // Every id that occurs more than once, each once per extra occurrence, sorted.
  const std::vector<int32_t>& duplicates() const { return duplicates_; }

 private:
  [[gnu::noinline]] int32_t find_other(int32_t id) const {
    int64_t at = static_cast<int64_t>(id) - low_;
    switch (form_) {
      case Form::EMPTY:
      case Form::IN_A_ROW:
        return -1;
      case Form::DENSE:
        return at < 0 || at >= size_ ? -1 : dense_[static_cast<size_t>(at)];
      case Form::SPARSE:
        break;
    }
    auto it = std::lower_bound(sparse_.begin(), sparse_.end(), id,
                               [](const auto& e, int32_t v) { return e.first < v; });
    return it != sparse_.end() && it->first == id ? it->second : -1;
  }

  enum class Form { EMPTY, IN_A_ROW, DENSE, SPARSE };
  Form form_ = Form::EMPTY;
  int64_t low_ = 0;
  int64_t size_ = 0;  // of the id range
  std::vector<int32_t> dense_;
  std::vector<std::pair<int32_t, int32_t>> sparse_;
  std::vector<int32_t> duplicates_;
};

// Lookups for the loops over the big tables, which are written once for
// both: by value for ids one after another (kept in registers), or through
// the index for any other form.
struct RowLookup {
  int64_t low;
  uint64_t size;
  explicit RowLookup(const IdIndex& index)
      : low(index.low()), size(static_cast<uint64_t>(index.size())) {}
  [[gnu::always_inline]] int32_t find(int32_t id) const {
    auto at = static_cast<uint64_t>(static_cast<int64_t>(id) - low);
    return at < size ? static_cast<int32_t>(at) : -1;
  }
  [[gnu::always_inline]] bool exists(int32_t id) const { return find(id) >= 0; }
};

struct IndexLookup {
  const IdIndex* index;
  explicit IndexLookup(const IdIndex& i) : index(&i) {}
  int32_t find(int32_t id) const { return index->find(id); }
  bool exists(int32_t id) const { return index->exists(id); }
};

// Calls `check` with a lookup for each index: by value when all of them have
// their ids in a row, else through the indexes. Gives what `check` gives.
template <typename Check, typename... Index>
auto with_lookups(Check&& check, const Index&... indexes) {
  if ((indexes.in_a_row() && ...)) return check(RowLookup(indexes)...);
  return check(IndexLookup(indexes)...);
}

std::string n(int64_t v) { return std::to_string(v); }

// "2 раза", "5 раз", "22 раза", "12 раз".
std::string times(int64_t v) {
  bool few = v % 10 >= 2 && v % 10 <= 4 && (v % 100 < 12 || v % 100 > 14);
  return n(v) + (few ? " раза" : " раз");
}

void report_duplicates(std::vector<std::string>& out, const IdIndex& index, TableId table) {
  const std::vector<int32_t>& d = index.duplicates();
  for (size_t i = 0; i < d.size();) {
    size_t j = i;
    while (j < d.size() && d[j] == d[i]) ++j;
    out.push_back(std::string("В файле ") + table_path(table) + " номер " + n(d[i]) +
                  " встречается " + times(static_cast<int64_t>(j - i + 1)));
    i = j;
  }
}

[[gnu::noinline, gnu::cold]] void report_specimen(std::vector<std::string>& out, const Specimen& s,
                                                  int32_t fish, int32_t aquarium, bool sold_ok,
                                                  const std::vector<int32_t>& fish_type,
                                                  const std::vector<int32_t>& aquarium_type) {
  if (fish < 0) out.push_back("Рыбка " + n(s.id) + ": нет вида рыбки с номером " + n(s.fish_id));
  if (aquarium < 0)
    out.push_back("Рыбка " + n(s.id) + ": нет аквариума с номером " + n(s.aquarium_id));
  if (!sold_ok)
    out.push_back("Рыбка " + n(s.id) + " продана клиенту " + n(s.is_sold) +
                  ", которого нет в таблице клиентов");
  if (fish >= 0 && aquarium >= 0 && s.is_sold == 0) {
    int32_t of_fish = fish_type[static_cast<size_t>(fish)];
    int32_t of_aquarium = aquarium_type[static_cast<size_t>(aquarium)];
    if (of_fish != of_aquarium)
      out.push_back("Аквариум " + n(s.aquarium_id) + " типа " + n(of_aquarium) +
                    " содержит рыбку " + n(s.id) + " вида " + n(s.fish_id) + " типа " + n(of_fish));
  }
}

[[gnu::noinline, gnu::cold]] void report_order(std::vector<std::string>& out, const Order& o,
                                               bool fish_ok, bool client_ok, bool executed_ok) {
  if (!fish_ok) out.push_back("Заказ " + n(o.id) + ": нет вида рыбки с номером " + n(o.fish_id));
  if (!client_ok)
    out.push_back("Заказ " + n(o.id) + ": нет клиента с номером " + n(o.client_id));
  if (!executed_ok)
    out.push_back("Заказ " + n(o.id) + " выполнен рыбкой " + n(o.is_exicuted) +
                  ", которой нет в таблице рыбок");
}

}  // namespace

std::vector<std::string> check_integrity() {
  const IdIndex aquarium_ids(aquariums), feed_ids(feeds), fish_ids(fishes), client_ids(clients);

  // The types alone, packed: looking them up in the records themselves would
  // touch a cache line of a hundred-byte record for every specimen.
  std::vector<int32_t> fish_type, aquarium_type;
  fish_type.reserve(fishes.items.size());
  aquarium_type.reserve(aquariums.items.size());
  for (const Aquarium& a : aquariums.items) aquarium_type.push_back(a.type);
  std::vector<std::string> fish_problems;
  for (const Fish& f : fishes.items) {
    fish_type.push_back(f.type);
    if (!feed_ids.exists(f.feed_id))
      fish_problems.push_back("Вид рыбки " + n(f.id) + ": нет корма с номером " + n(f.feed_id));
  }

  // Each record is checked with plain compares; only a record with a problem
  // takes the slow way that names it. The big tables are gone through once:
  // the same pass learns whether their ids run one after another.
  std::vector<std::string> specimen_problems, order_problems;
  auto check_specimens = [&](auto fish_at, auto aquarium_at, auto client_at) {
    const int32_t* const of_fish = fish_type.data();
    const int32_t* const of_aquarium = aquarium_type.data();
    IdScan scan(specimens);
    const Specimen* const end = specimens.items.data() + specimens.items.size();
    for (const Specimen* it = specimens.items.data(); it != end; ++it) {
      const Specimen& s = *it;
      scan.see(s.id);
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

  auto check_orders = [&](auto fish_at, auto client_at, auto specimen_at) {
    IdScan scan(orders);
    const Order* const end = orders.items.data() + orders.items.size();
    for (const Order* it = orders.items.data(); it != end; ++it) {
      const Order& o = *it;
      scan.see(o.id);
      bool fish_ok = fish_at.exists(o.fish_id);
      bool client_ok = client_at.exists(o.client_id);
      bool executed_ok = o.is_exicuted == 0 || specimen_at.exists(o.is_exicuted);
      if (fish_ok && client_ok && executed_ok) [[likely]]
        continue;
      report_order(order_problems, o, fish_ok, client_ok, executed_ok);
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
  return out;
}
