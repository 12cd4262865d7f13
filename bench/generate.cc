/*
 * Fills the six global tables with random but repeatable data and writes them out as text files.
 * Rows are made in dependency order: feeds, species, aquariums, clients, specimens and then
 * orders, because a later row refers to earlier ones by index + 1. One Random is passed through
 * the whole run, so an added, removed or reordered draw changes everything generated after it. How
 * many specimens of each species are sold is settled before the orders are built, and the orders
 * then mark the specimens they take. write_shop reads the same global tables, so it has to run
 * after generate_shop.
 */
#include "bench/generate.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "console/terminal/encoding.h"
#include "storage/records.h"
#include "storage/text/table_files.h"
#include "storage/text/table_text.h"

namespace {

// splitmix64: small, fast and the same everywhere.
struct Random {
  // Holds the seed at first. Zero works too, since each step adds a constant before mixing.
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n).
  int32_t below(int32_t n) { return static_cast<int32_t>(next() % static_cast<uint64_t>(n)); }
  // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53. The result lies
  // in [0, 1) and never reaches 1, so chance(1) always holds and chance(0) never does.
  double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  bool chance(double p) { return unit() < p; }
};

// Converts each list once, so the loops below join strings already in the table encoding. That
// encoding has one byte per letter, so a cut in set_text cannot split a letter.
std::vector<std::string> words(std::initializer_list<const char*> utf8) {
  std::vector<std::string> out;
  for (const char* w : utf8) out.push_back(cp866(w));
  return out;
}

// Fisher-Yates from the back: position i - 1 is swapped with any position from 0 to i - 1, itself
// included. The order depends on rnd alone. An empty or one-element list draws nothing.
template <typename T>
void shuffle(std::vector<T>& v, Random& rnd) {
  for (size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[static_cast<size_t>(rnd.below(static_cast<int32_t>(i)))]);
}

// Cuts text longer than MAX_TEXT bytes without a message. The terminator goes at index n, so
// MAX_TEXT has to stay below NAME_SIZE.
void set_text(char (&field)[NAME_SIZE], const std::string& text) {
  size_t n = std::min(text.size(), static_cast<size_t>(MAX_TEXT));
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

std::string number(int64_t n) { return std::to_string(n); }

}  // namespace

// The divisions round down and the minimums then apply: 1000 records give 10 aquariums, 2 feeds (1
// raised to 2), 100 species and 100 clients. generate_shop needs at least one feed and two
// aquariums, one for each fish type.
ShopSize shop_size(int32_t records) {
  ShopSize s;
  s.specimens = records;
  s.orders = records;
  s.aquariums = std::max(4, records / 100);
  s.feeds = std::max(2, records / 1000);
  s.fishes = std::max(10, records / 10);
  s.clients = std::max(10, records / 10);
  return s;
}

void generate_shop(const ShopSize& size, uint64_t seed) {
  Random rnd{seed};
  // References below are computed as index + 1, which matches the row ids only when filling starts
  // from empty tables.
  clear_all_tables();

  // The draws from the feed, hall and person lists use fixed counts (10, 8, 5, 24, 12 and 10), so
  // shortening such a list without changing its draw would index past the end. genus and kind are
  // drawn by their size().
  const auto feed_kinds = words({"Хлопья", "Гранулы", "Таблетки", "Чипсы", "Мотыль сушёный",
                                 "Артемия", "Дафния", "Коретра", "Спирулина", "Трубочник"});
  const auto feed_for = words({"для цихлид", "для гуппи", "для сомов", "для золотых рыбок",
                               "для хищных рыб", "универсальный", "для мальков", "для скалярий"});
  const auto halls = words({"Торговый зал", "Склад", "Витрина", "Карантин", "Нерестовик"});
  const auto genus = words({"Барбус", "Гурами", "Данио", "Скалярия", "Неон", "Петушок", "Сом",
                            "Цихлида", "Пиранья", "Меченосец", "Моллинезия", "Расбора",
                            "Тетра", "Лялиус", "Дискус", "Астронотус", "Боция", "Анциструс",
                            "Харацинка", "Макропод", "Змееголов", "Арована", "Нож", "Акара"});
  const auto kind = words({"огненный", "золотой", "мраморный", "жемчужный", "леопардовый",
                           "красноплавничный", "голубой", "чёрный", "альбинос", "вуалевый",
                           "полосатый", "пятнистый", "изумрудный", "карликовый", "королевский",
                           "тигровый", "лимонный", "зебровый", "бриллиантовый", "рубиновый"});
  const auto surnames = words({"Иванов", "Петров", "Смирнов", "Кузнецов", "Попов", "Васильев",
                               "Соколов", "Михайлов", "Новиков", "Фёдоров", "Морозов", "Волков",
                               "Алексеев", "Лебедев", "Семёнов", "Егоров", "Павлов", "Козлов",
                               "Степанов", "Николаев", "Орлов", "Андреев", "Макаров", "Никитин"});
  const auto men = words({"Александр", "Сергей", "Дмитрий", "Андрей", "Алексей", "Максим",
                          "Евгений", "Иван", "Михаил", "Николай", "Пётр", "Юрий"});
  const auto women = words({"Елена", "Ольга", "Наталья", "Татьяна", "Ирина", "Светлана",
                            "Анна", "Мария", "Юлия", "Екатерина", "Галина", "Людмила"});
  const auto fathers = words({"Александров", "Сергеев", "Дмитриев", "Андреев", "Алексеев",
                              "Иванов", "Михайлов", "Николаев", "Петров", "Юрьев"});
  const std::string litres = cp866(" л, ");
  const std::string stand = cp866(", стойка ");
  const std::string sign = cp866(" №");
  const std::string grams = cp866(" г");
  // The stems in fathers end in -ов or -ев, so adding this ending or the next gives the male or
  // female patronymic. A woman's surname takes the ending in a.
  const std::string he = cp866("ич");
  const std::string she = cp866("на");
  const std::string a = cp866("а");

  for (int32_t i = 0; i < size.feeds; ++i) {
    Feed f;
    set_text(f.name, feed_kinds[rnd.below(10)] + " " + feed_for[rnd.below(8)] + ", " +
                         number(50 * (1 + rnd.below(20))) + grams + sign + number(i + 1));
    feeds.add(f);
  }

  for (int32_t i = 0; i < size.fishes; ++i) {
    Fish f;
    f.feed_id = 1 + rnd.below(size.feeds);
    // The first two make sure both types exist however small the shop.
    f.type = i == 0 ? FISH_TYPE_PREDATORY
           : i == 1 ? FISH_TYPE_NON_PREDATORY
           : rnd.chance(0.3) ? FISH_TYPE_PREDATORY : FISH_TYPE_NON_PREDATORY;
    std::string name = genus[static_cast<size_t>(rnd.below(static_cast<int32_t>(genus.size())))] + " " +
                       kind[static_cast<size_t>(rnd.below(static_cast<int32_t>(kind.size())))];
    // The number keeps names varied once there are more species than a hundred, but it is shared
    // by a hundred rows: indexes 100 to 199 all get 1. Names may therefore repeat.
    if (i >= 100) name += sign + number(i / 100);
    set_text(f.name, name);
    fishes.add(f);
  }

  // Aquariums: a few stand empty and untyped; the others hold one type.
  std::vector<int32_t> by_type[3];
  for (int32_t i = 0; i < size.aquariums; ++i) {
    Aquarium q;
    // The first two aquariums cover both fish types, so a specimen of either type finds a home.
    // With an empty home list, below(0) would take a remainder by zero.
    q.type = i == 0 ? FISH_TYPE_PREDATORY
           : i == 1 ? FISH_TYPE_NON_PREDATORY
           : rnd.chance(0.02) ? FISH_TYPE_NONE
           : rnd.chance(0.3) ? FISH_TYPE_PREDATORY : FISH_TYPE_NON_PREDATORY;
    // Volumes run from 20 to 1000 litres in steps of 20. Ten aquariums share a stand: indexes 0 to
    // 9 are on stand 1, index 10 starts stand 2.
    set_text(q.name, number(20 * (1 + rnd.below(50))) + litres +
                         halls[static_cast<size_t>(rnd.below(5))] + stand + number(1 + i / 10));
    aquariums.add(q);
    // The type value is the array index, so a further type constant needs a larger array. Untyped
    // aquariums get a list of their own that no species draws from.
    by_type[q.type].push_back(i + 1);
  }

  for (int32_t i = 0; i < size.clients; ++i) {
    Client c;
    bool woman = rnd.chance(0.5);
    std::string fio = surnames[static_cast<size_t>(rnd.below(24))] + (woman ? a : "") + " " +
                      (woman ? women : men)[static_cast<size_t>(rnd.below(12))] + " " +
                      fathers[static_cast<size_t>(rnd.below(10))] + (woman ? she : he);
    set_text(c.fio, fio);
    clients.add(c);
  }

  // Species popularity is skewed (a few species are everywhere), spread over
  // the fish table by a random permutation.
  std::vector<int32_t> popular(static_cast<size_t>(size.fishes));
  for (int32_t i = 0; i < size.fishes; ++i) popular[static_cast<size_t>(i)] = i;
  shuffle(popular, rnd);
  // Returns an index into fishes, not an id. Cubing u favours low ranks: with 1000 species, u =
  // 0.5 gives rank 125, so half of the picks fall on an eighth of the species. The min keeps the
  // rank inside the list.
  auto pick_species = [&]() {
    double u = rnd.unit();
    auto rank = static_cast<int32_t>(static_cast<double>(size.fishes) * u * u * u);
    return popular[static_cast<size_t>(std::min(rank, size.fishes - 1))];
  };

  std::vector<int32_t> per_species(static_cast<size_t>(size.fishes), 0);
  specimens.items.reserve(static_cast<size_t>(size.specimens));
  for (int32_t i = 0; i < size.specimens; ++i) {
    Specimen s;
    int32_t species = pick_species();
    s.fish_id = species + 1;
    const std::vector<int32_t>& homes = by_type[fishes.items[static_cast<size_t>(species)].type];
    s.aquarium_id = homes[static_cast<size_t>(rnd.below(static_cast<int32_t>(homes.size())))];
    s.weigth = 1 + rnd.below(3000);
    s.length = 1 + rnd.below(400);
    specimens.add(s);
    ++per_species[static_cast<size_t>(species)];
  }

  // How many of each species are sold: about four in five, the first ones in table order.
  std::vector<int32_t> sold(static_cast<size_t>(size.fishes), 0);
  int64_t executed = 0;
  for (size_t s = 0; s < sold.size(); ++s) {
    // Adding a random fraction before truncating keeps the average at 80% for small counts: 3
    // specimens give 2.4 + u, which is 2 for u below 0.6 and 3 otherwise.
    sold[s] = std::min(per_species[s], static_cast<int32_t>(per_species[s] * 0.8 + rnd.unit()));
    // Each sold specimen needs its own executed order, so sales stop once size.orders is used up.
    // Later species then sell nothing.
    if (executed + sold[s] > size.orders) sold[s] = static_cast<int32_t>(size.orders - executed);
    executed += sold[s];
  }

  // The orders: one executed order per sold specimen, the rest waiting,
  // preferably for a species with nothing left to sell, all in random order.
  std::vector<int32_t> order_species;
  // Each entry encodes one order: a species index from 0 up is an executed order, and -1 - index
  // is a waiting one. The extra 1 keeps species 0 distinguishable, as -1.
  order_species.reserve(static_cast<size_t>(size.orders));
  for (size_t s = 0; s < sold.size(); ++s)
    for (int32_t k = 0; k < sold[s]; ++k) order_species.push_back(static_cast<int32_t>(s));
  for (int64_t i = executed; i < size.orders; ++i) {
    int32_t species = pick_species();
    // Redraws while the species still has unsold specimens, at most 20 times so that the loop ends
    // even if none is sold out. A species without specimens counts as sold out.
    for (int tries = 0; tries < 20 && sold[static_cast<size_t>(species)] < per_species[static_cast<size_t>(species)]; ++tries)
      species = pick_species();
    order_species.push_back(-1 - species);  // negative: a waiting order
  }
  // Mixing the orders does not disturb the front-first sale, because an entry names only a species
  // and the cursor below picks the specimen.
  shuffle(order_species, rnd);

  // Each species' specimens in table order, to be sold front first.
  std::vector<int32_t> first(static_cast<size_t>(size.fishes) + 1, 0);
  // Running totals give each species a block in by_species: counts 2, 0, 3 give starts 0, 2, 2 and
  // the end 5.
  for (size_t s = 0; s < per_species.size(); ++s) first[s + 1] = first[s] + per_species[s];
  std::vector<int32_t> cursor(first.begin(), first.end() - 1);
  std::vector<int32_t> by_species(static_cast<size_t>(size.specimens));
  for (int32_t i = 0; i < size.specimens; ++i) {
    size_t s = static_cast<size_t>(specimens.items[static_cast<size_t>(i)].fish_id - 1);
    by_species[static_cast<size_t>(cursor[s]++)] = i;
  }
  // Filling left each cursor at the end of its block. Without this reset the sales would take
  // specimens of the following species.
  std::copy(first.begin(), first.end() - 1, cursor.begin());

  orders.items.reserve(static_cast<size_t>(size.orders));
  for (int32_t code : order_species) {
    Order o;
    o.client_id = 1 + rnd.below(size.clients);
    if (code < 0) {
      o.fish_id = -code;  // -1 - species gives species + 1
    } else {
      o.fish_id = code + 1;
      // The cursor moves once per executed order, and sold never exceeds per_species, so it stays
      // inside the species' block.
      Specimen& s = specimens.items[static_cast<size_t>(by_species[static_cast<size_t>(cursor[static_cast<size_t>(code)]++)])];
      // Both fields hold ids rather than flags: the specimen names its client, the order names its
      // specimen. They have to be set together.
      s.is_sold = o.client_id;
      o.is_exicuted = s.id;
    }
    orders.add(o);
  }
}

bool write_shop(const std::string& folder, std::string& error) {
  std::string db = folder + "/db";
  // An existing folder is accepted, but mkdir creates one level only, so the parent of the folder
  // must exist.
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    error = "cannot create " + folder + ": " + std::strerror(errno);
    return false;
  }
  if (::mkdir(db.c_str(), 0755) != 0 && errno != EEXIST) {
    error = "cannot create " + db + ": " + std::strerror(errno);
    return false;
  }
  for (TableId id : all_table_ids()) {
    const std::string text = with_table(shop, id, [](const auto& t) { return format_table(t); });
    const std::string path = table_path(db, id);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Buffered data may reach the disk only at fclose, so its result counts as part of the write.
    // The file is closed even after a short write.
    if (f != nullptr && std::fclose(f) != 0) ok = false;
    if (!ok) {
      error = "cannot write " + path + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}
