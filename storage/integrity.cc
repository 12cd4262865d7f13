#include "storage/integrity.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "storage/records.h"
#include "storage/table_files.h"

namespace {

// Position of the first record with each id of a table. Ids are nearly
// always dense from 1, so a plain array over the id range is the usual
// form; a sparse or wide range falls back to a sorted list.
class IdIndex {
 public:
  template <typename Record>
  explicit IdIndex(const Table<Record>& table) {
    if (table.items.empty()) return;
    int64_t lo = table.items[0].id, hi = lo;
    for (const Record& r : table.items) {
      lo = std::min<int64_t>(lo, r.id);
      hi = std::max<int64_t>(hi, r.id);
    }
    if (hi - lo < 4 * static_cast<int64_t>(table.items.size()) + 1024) {
      low_ = lo;
      dense_.assign(static_cast<size_t>(hi - lo + 1), -1);
      present_.assign(dense_.size() / 64 + 1, 0);
      for (size_t i = 0; i < table.items.size(); ++i) {
        auto at = static_cast<size_t>(table.items[i].id - lo);
        int32_t& slot = dense_[at];
        if (slot < 0) slot = static_cast<int32_t>(i);
        else duplicates_.push_back(table.items[i].id);
        present_[at / 64] |= uint64_t{1} << (at % 64);
      }
    } else {
      sparse_.reserve(table.items.size());
      for (size_t i = 0; i < table.items.size(); ++i)
        sparse_.emplace_back(table.items[i].id, static_cast<int32_t>(i));
      std::stable_sort(sparse_.begin(), sparse_.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      for (size_t i = 1; i < sparse_.size(); ++i)
        if (sparse_[i].first == sparse_[i - 1].first) duplicates_.push_back(sparse_[i].first);
    }
    std::sort(duplicates_.begin(), duplicates_.end());
  }

  // Index of the first record with the id, or -1.
  int32_t find(int32_t id) const {
    if (!dense_.empty()) {
      int64_t at = static_cast<int64_t>(id) - low_;
      return at < 0 || at >= static_cast<int64_t>(dense_.size()) ? -1 : dense_[static_cast<size_t>(at)];
    }
    auto it = std::lower_bound(sparse_.begin(), sparse_.end(), id,
                               [](const auto& e, int32_t v) { return e.first < v; });
    return it != sparse_.end() && it->first == id ? it->second : -1;
  }
  // Existence alone is asked of a bit set: a million specimens fit in the
  // processor's cache that way, where their positions would not.
  bool exists(int32_t id) const {
    if (dense_.empty()) return find(id) >= 0;
    int64_t at = static_cast<int64_t>(id) - low_;
    if (at < 0 || at >= static_cast<int64_t>(dense_.size())) return false;
    return (present_[static_cast<size_t>(at) / 64] >> (at % 64)) & 1;
  }

  // Every id that occurs more than once, each once per extra occurrence, sorted.
  const std::vector<int32_t>& duplicates() const { return duplicates_; }

 private:
  int64_t low_ = 0;
  std::vector<int32_t> dense_;
  std::vector<uint64_t> present_;
  std::vector<std::pair<int32_t, int32_t>> sparse_;
  std::vector<int32_t> duplicates_;
};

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

}  // namespace

std::vector<std::string> check_integrity() {
  std::vector<std::string> out;
  const IdIndex aquarium_ids(aquariums), feed_ids(feeds), fish_ids(fishes),
      specimen_ids(specimens), client_ids(clients), order_ids(orders);

  report_duplicates(out, aquarium_ids, TableId::AQUARIUMS);
  report_duplicates(out, feed_ids, TableId::FEEDS);
  report_duplicates(out, fish_ids, TableId::FISHES);
  report_duplicates(out, specimen_ids, TableId::SPECIMENS);
  report_duplicates(out, client_ids, TableId::CLIENTS);
  report_duplicates(out, order_ids, TableId::ORDERS);

  for (const Fish& f : fishes.items)
    if (!feed_ids.exists(f.feed_id))
      out.push_back("Вид рыбки " + n(f.id) + ": нет корма с номером " + n(f.feed_id));

  // The types alone, packed: looking them up in the records themselves would
  // touch a cache line of a hundred-byte record for every specimen.
  std::vector<int32_t> fish_type, aquarium_type;
  fish_type.reserve(fishes.items.size());
  aquarium_type.reserve(aquariums.items.size());
  for (const Fish& f : fishes.items) fish_type.push_back(f.type);
  for (const Aquarium& a : aquariums.items) aquarium_type.push_back(a.type);

  for (const Specimen& s : specimens.items) {
    int32_t fish = fish_ids.find(s.fish_id);
    int32_t aquarium = aquarium_ids.find(s.aquarium_id);
    if (fish < 0) out.push_back("Рыбка " + n(s.id) + ": нет вида рыбки с номером " + n(s.fish_id));
    if (aquarium < 0)
      out.push_back("Рыбка " + n(s.id) + ": нет аквариума с номером " + n(s.aquarium_id));
    if (s.is_sold != 0 && !client_ids.exists(s.is_sold))
      out.push_back("Рыбка " + n(s.id) + " продана клиенту " + n(s.is_sold) +
                    ", которого нет в таблице клиентов");
    if (fish >= 0 && aquarium >= 0 && s.is_sold == 0) {
      int32_t of_fish = fish_type[static_cast<size_t>(fish)];
      int32_t of_aquarium = aquarium_type[static_cast<size_t>(aquarium)];
      if (of_fish != of_aquarium)
        out.push_back("Аквариум " + n(s.aquarium_id) + " типа " + n(of_aquarium) +
                      " содержит рыбку " + n(s.id) + " вида " + n(s.fish_id) + " типа " +
                      n(of_fish));
    }
  }

  for (const Order& o : orders.items) {
    if (!fish_ids.exists(o.fish_id))
      out.push_back("Заказ " + n(o.id) + ": нет вида рыбки с номером " + n(o.fish_id));
    if (!client_ids.exists(o.client_id))
      out.push_back("Заказ " + n(o.id) + ": нет клиента с номером " + n(o.client_id));
    if (o.is_exicuted != 0 && !specimen_ids.exists(o.is_exicuted))
      out.push_back("Заказ " + n(o.id) + " выполнен рыбкой " + n(o.is_exicuted) +
                    ", которой нет в таблице рыбок");
  }
  return out;
}
