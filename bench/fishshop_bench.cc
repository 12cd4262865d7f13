// Benchmarks of the storage and the console at the size of a real shop:
// FISHSHOP_BENCH_RECORDS specimens and orders (default 1000000; the other
// tables scale with it, see shop_size). The shop is generated once into a
// temporary folder; the entry benchmarks write their saves there. The jobs
// that go on several threads (loading the six files, the check, formatting
// and saving a table) run at 1, 2, 4 and 8 threads, the argument "threads".
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "bench/generate.h"
#include "console/terminal/console.h"
#include "console/menus/dialogues.h"
#include "console/menus/listings.h"
#include "console/menus/main_loop.h"
#include "console/menus/reports.h"
#include "storage/records.h"
#include "storage/rules/rule_book.h"
#include "storage/rules/shop_check.h"
#include "storage/rules/shop_rules.h"
#include "storage/shop/shop_start.h"
#include "storage/text/table_files.h"
#include "storage/text/parallel_load.h"
#include "storage/text/table_text.h"
#include "storage/pool/thread_pool.h"

// Every allocation of the process is counted, so that a benchmark can report
// how many allocations one operation makes.
namespace {
std::atomic<long long> allocations{0};
}

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

std::string shop_folder;

// Reports the allocations per iteration made since `before`.
void count_allocations(benchmark::State& state, long long before) {
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations.load() - before),
                                                benchmark::Counter::kAvgIterations);
}

std::string path_of(TableId id) { return table_path(shop_folder + "/db", id); }

template <typename Record>
Table<Record>& global_table();
template <> Table<Aquarium>& global_table() { return aquariums; }
template <> Table<Feed>& global_table() { return feeds; }
template <> Table<Fish>& global_table() { return fishes; }
template <> Table<Specimen>& global_table() { return specimens; }
template <> Table<Client>& global_table() { return clients; }
template <> Table<Order>& global_table() { return orders; }

template <typename Record>
void BM_LoadTable(benchmark::State& state, TableId id) {
  std::string path = path_of(id);
  size_t bytes = std::filesystem::file_size(path);
  long long before = allocations.load();
  for (auto _ : state) {
    Table<Record> table;
    std::string error;
    if (!load_table(table, path, error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(table.items.data());
  }
  count_allocations(state, before);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["records"] = global_table<Record>().count();
}

// The threads of the benchmark's argument, the split size as it is.
PoolSettings on_threads(const benchmark::State& state) {
  return PoolSettings{static_cast<unsigned>(state.range(0)), DEFAULT_SPLIT_BYTES};
}

template <typename Record>
void BM_SaveTable(benchmark::State& state, TableId id) {
  PoolSettingsOverride threads(on_threads(state));
  std::string path = path_of(id) + ".bench";
  const Table<Record>& table = global_table<Record>();
  long long before = allocations.load();
  for (auto _ : state) {
    std::string error;
    if (!save_table(table, path, error)) state.SkipWithError(error.c_str());
  }
  count_allocations(state, before);
  std::filesystem::remove(path);
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * std::filesystem::file_size(path_of(id))));
}

// The text layout alone, without the file system.
void BM_ParseSpecimens(benchmark::State& state) {
  std::string text = format_table(specimens);
  long long before = allocations.load();
  for (auto _ : state) {
    Table<Specimen> table;
    ParseError error;
    if (!parse_table(text, table, error)) state.SkipWithError(error.reason.c_str());
    benchmark::DoNotOptimize(table.items.data());
  }
  count_allocations(state, before);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The same on the pool, the text cut into pieces.
void BM_ParseSpecimensInPieces(benchmark::State& state) {
  PoolSettingsOverride threads(on_threads(state));
  std::string text = format_table(specimens);
  for (auto _ : state) {
    Table<Specimen> table;
    ParseError error;
    if (!parse_table_in_pieces(text_in_memory(text), table, error)) state.SkipWithError(error.reason.c_str());
    benchmark::DoNotOptimize(table.items.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_FormatSpecimens(benchmark::State& state) {
  PoolSettingsOverride threads(on_threads(state));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = format_table(specimens);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_LoadAllTables(benchmark::State& state) {
  PoolSettingsOverride threads(on_threads(state));
  std::string previous = std::filesystem::current_path();
  std::filesystem::current_path(shop_folder);
  long long before = allocations.load();
  for (auto _ : state) {
    std::string error;
    if (!load_all_tables("db", shop, error)) state.SkipWithError(error.c_str());
  }
  count_allocations(state, before);
  std::filesystem::current_path(previous);
}

// The start-up check of references over the loaded tables.
void BM_CheckShop(benchmark::State& state) {
  PoolSettingsOverride threads(on_threads(state));
  for (auto _ : state) benchmark::DoNotOptimize(check_shop(shop));
}

// find and exists are linear scans: an id near the end of the table is the worst case.
void BM_FindSpecies(benchmark::State& state) {
  int32_t id = static_cast<int32_t>(fishes.count() * state.range(0) / 100);
  for (auto _ : state) benchmark::DoNotOptimize(fishes.find(id));
}

void BM_ExistsClient(benchmark::State& state) {
  int32_t id = static_cast<int32_t>(clients.count() * state.range(0) / 100);
  for (auto _ : state) benchmark::DoNotOptimize(clients.exists(id));
}

void BM_ExistsMissingSpecimen(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(specimens.exists(-1));
}

// The species whose first unsold specimen lies furthest into the table, and
// one with nothing to sell (the scan goes through the whole table).
int32_t latest_unsold_species() {
  std::vector<char> seen(static_cast<size_t>(fishes.count()) + 1, 0);
  int32_t last = 0;
  for (const Specimen& s : specimens.items)
    if (s.is_sold == 0 && !seen[static_cast<size_t>(s.fish_id)]) {
      seen[static_cast<size_t>(s.fish_id)] = 1;
      last = s.fish_id;
    }
  return last;
}

int32_t sold_out_species() {
  std::vector<char> unsold(static_cast<size_t>(fishes.count()) + 1, 0);
  for (const Specimen& s : specimens.items)
    if (s.is_sold == 0) unsold[static_cast<size_t>(s.fish_id)] = 1;
  for (int32_t id = 1; id <= fishes.count(); ++id)
    if (!unsold[static_cast<size_t>(id)]) return id;
  return 0;
}

void BM_AllocateSpecimen(benchmark::State& state) {
  Order order;
  order.client_id = 1;
  order.fish_id = state.range(0) == 0 ? latest_unsold_species() : sold_out_species();
  for (auto _ : state) {
    order.is_exicuted = 0;
    allocate_specimen(shop, order);
    // Undo, so that every iteration does the same work (ids are positions + 1 here).
    if (order.is_exicuted != 0) specimens.items[static_cast<size_t>(order.is_exicuted - 1)].is_sold = 0;
  }
  state.SetLabel(state.range(0) == 0 ? "first unsold furthest into the table" : "sold out");
}

void BM_ShowAvailableFish(benchmark::State& state) {
  int32_t aquarium = aquariums.count() / 2;
  std::string out;
  for (auto _ : state) {
    out.clear();
    Console c = string_console("", &out);
    show_available_fish(c, aquarium);
    flush(c);
  }
  state.counters["out_bytes"] = static_cast<double>(out.size());
}

// The listing of the species, as key 1 and every pick list of a species
// show it.
void BM_ListSpecies(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    Console c = string_console("", &out);
    print_table(c, fishes);
    flush(c);
  }
  state.counters["out_bytes"] = static_cast<double>(out.size());
}

void BM_ShowTop10(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    Console c = string_console("", &out);
    show_top10(c);
    flush(c);
  }
}

// A whole entry through the menu, with its listings and its two saves into
// the generated folder. Each iteration adds one record.
void run_entry(benchmark::State& state, const std::string& input) {
  std::string previous = std::filesystem::current_path();
  std::filesystem::current_path(shop_folder);
  std::string out;
  Folder folder;
  std::string error;
  if (!open_folder("db", folder, error)) state.SkipWithError(error.c_str());
  ShopSession session(folder);
  for (auto _ : state) {
    out.clear();
    Console c = string_console(input, &out);
    if (run_menu(c, session) != 0) state.SkipWithError("the menu did not end normally");
  }
  state.counters["out_bytes"] = static_cast<double>(out.size());
  std::filesystem::current_path(previous);
}

void BM_SpecimenEntry(benchmark::State& state) {
  // A species of the same type as aquarium 1 (generated predatory).
  int32_t fish = 0;
  for (const Fish& f : fishes.items)
    if (f.type == aquariums.items[0].type) fish = f.id;
  run_entry(state, "24" + std::to_string(fish) + "\n1\n120\n35\n0");
}

void BM_OrderEntry(benchmark::State& state) {
  run_entry(state, "26" + std::to_string(clients.count() / 2) + "\n" +
                       std::to_string(latest_unsold_species()) + "\n0");
}

}  // namespace

int main(int argc, char** argv) {
  int32_t records = 1000000;
  if (const char* env = std::getenv("FISHSHOP_BENCH_RECORDS")) records = std::atoi(env);
  char folder[] = "/tmp/fishshop-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return 1;
  shop_folder = folder;
  generate_shop(shop_size(records), 1);
  std::string error;
  if (!write_shop(shop_folder, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }

  benchmark::RegisterBenchmark("load_table/aquarium", BM_LoadTable<Aquarium>, TableId::AQUARIUMS);
  benchmark::RegisterBenchmark("load_table/feed", BM_LoadTable<Feed>, TableId::FEEDS);
  benchmark::RegisterBenchmark("load_table/fish", BM_LoadTable<Fish>, TableId::FISHES);
  benchmark::RegisterBenchmark("load_table/speciment", BM_LoadTable<Specimen>, TableId::SPECIMENS);
  benchmark::RegisterBenchmark("load_table/client", BM_LoadTable<Client>, TableId::CLIENTS);
  benchmark::RegisterBenchmark("load_table/order", BM_LoadTable<Order>, TableId::ORDERS);
  auto threads = [](benchmark::internal::Benchmark* b) {
    b->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8);
  };
  benchmark::RegisterBenchmark("load_all_tables", BM_LoadAllTables)->Apply(threads);
  benchmark::RegisterBenchmark("check_shop", BM_CheckShop)->Unit(benchmark::kMillisecond)->Apply(threads);
  benchmark::RegisterBenchmark("parse_table/speciment", BM_ParseSpecimens);
  benchmark::RegisterBenchmark("parse_table_in_pieces/speciment", BM_ParseSpecimensInPieces)->Apply(threads);
  benchmark::RegisterBenchmark("format_table/speciment", BM_FormatSpecimens)->Apply(threads);
  benchmark::RegisterBenchmark("save_table/aquarium", BM_SaveTable<Aquarium>, TableId::AQUARIUMS)->Arg(1);
  benchmark::RegisterBenchmark("save_table/feed", BM_SaveTable<Feed>, TableId::FEEDS)->Arg(1);
  benchmark::RegisterBenchmark("save_table/fish", BM_SaveTable<Fish>, TableId::FISHES)->Apply(threads);
  benchmark::RegisterBenchmark("save_table/speciment", BM_SaveTable<Specimen>, TableId::SPECIMENS)->Apply(threads);
  benchmark::RegisterBenchmark("save_table/client", BM_SaveTable<Client>, TableId::CLIENTS)->Apply(threads);
  benchmark::RegisterBenchmark("save_table/order", BM_SaveTable<Order>, TableId::ORDERS)->Apply(threads);
  benchmark::RegisterBenchmark("find/fish", BM_FindSpecies)->Arg(1)->Arg(50)->Arg(100);
  benchmark::RegisterBenchmark("exists/client", BM_ExistsClient)->Arg(1)->Arg(50)->Arg(100);
  benchmark::RegisterBenchmark("exists/speciment_missing", BM_ExistsMissingSpecimen);
  benchmark::RegisterBenchmark("allocate_specimen", BM_AllocateSpecimen)->Arg(0)->Arg(1);
  benchmark::RegisterBenchmark("show_available_fish", BM_ShowAvailableFish);
  benchmark::RegisterBenchmark("list_table/fish", BM_ListSpecies)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("show_top10", BM_ShowTop10);
  benchmark::RegisterBenchmark("entry/specimen", BM_SpecimenEntry)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("entry/order", BM_OrderEntry)->Unit(benchmark::kMillisecond);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(shop_folder);
  return 0;
}
