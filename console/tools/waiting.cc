#include "console/tools/waiting.h"

#include <optional>
#include <vector>

#include "console/messages.h"
#include "console/tools/command_line.h"
#include "console/tools/shop_source.h"
#include "console/terminal/visible_text.h"
#include "storage/disk/folder.h"
#include "storage/russian.h"
#include "storage/rules/shop_rules.h"
#include "storage/server/pg_link.h"
#include "storage/server/server_units.h"
#include "storage/shop/shop_reading.h"
#include "storage/shop/shop_start.h"
#include "storage/shop/shop_sync.h"
#include "storage/text/history_file.h"
#include "storage/text/table_files.h"

namespace {

std::string num(int64_t value) { return std::to_string(value); }

template <typename Record>
std::string name_in(const Console& c, const Table<Record>& table, int32_t id) {
  const Record* r = table.find(id);
  if (r == nullptr) return "?";
  if constexpr (std::is_same_v<Record, Client>) return console_form(c, r->fio);
  else return console_form(c, r->name);
}

// The start of a waiting order's line.
void say_order(Console& c, const ShopTables& t, const Order& o) {
  say_filled(c, msg::WAITING_ORDER, {num(o.id), num(o.client_id), name_in(c, t.clients, o.client_id),
                                     num(o.fish_id), name_in(c, t.fishes, o.fish_id)});
}

// The shop opened beside the copies running the menus, brought up to the
// files under the commit lock, which stays held while `commit` lives.
struct SharedOpen {
  Folder folder;
  ShopSync sync;
  ShopTables tables;
  std::optional<CommitLock> commit;
};

bool open_shared(Console& c, const std::string& path, SharedOpen& shop) {
  std::string error;
  bool missing = false;
  // A folder that is not a shop (a typo in --db) is not made one.
  if (!holds_table_files(path, missing, error)) {
    say_error(c, error.empty() ? fill(missing ? msg::EDIT_NOT_A_SHOP_MISSING
                                              : msg::EDIT_NOT_A_SHOP_EMPTY,
                                      {path})
                               : error);
    return false;
  }
  std::vector<std::string> notices;
  if (!open_shop_files(path, shop.folder, shop.tables, notices, error, false, &shop.sync)) {
    say_error(c, error);
    return false;
  }
  for (const std::string& notice : notices) say_error(c, notice);
  Refreshed done;
  bool ready = shop.commit.emplace(shop.folder, error).held() &&
               refresh_tables(shop.folder, shop.sync, shop.tables, true, done, error);
  for (const std::string& notice : done.notices) say_error(c, notice);
  if (!ready) {
    say_error(c, error);
    return false;
  }
  return true;
}

// Saves the orders (and the specimens, with `specimens`) as one unit, with
// the change's line in the history. True iff the save passed its commit
// point.
bool save_orders(Console& c, const SharedOpen& shop, bool specimens, bool with_kept_ids,
                 HistoryLine line) {
  std::vector<TableId> ids{TableId::ORDERS};
  if (specimens) ids.push_back(TableId::SPECIMENS);
  SaveResult saved = save_tables(shop.folder, shop.tables, ids, with_kept_ids,
                                 history_append({std::move(line)}));
  if (!saved.stored) {
    say_error(c, saved.error);
    return false;
  }
  for (const std::string& path : saved.still_old) say_filled(c, msg::ORDER_FILE_PENDING, {path});
  if (!saved.error.empty()) say_error(c, saved.error);
  if (!saved.warning.empty()) say_error(c, saved.warning);
  return true;
}

// The refusals common to --fill and --cancel: no such order, one executed.
bool order_waits(Console& c, const ShopTables& t, const char* tool, int32_t id) {
  const Order* o = t.orders.find(id);
  if (o == nullptr) {
    say_error(c, "fishshop: " + fill(msg::NO_SUCH_ORDER, {tool, num(id)}));
    return false;
  }
  if (o->is_exicuted != 0) {
    say_error(c, "fishshop: " + fill(msg::ORDER_ALREADY_EXECUTED, {tool, num(id), num(o->is_exicuted)}));
    return false;
  }
  return true;
}

// The fish that --fill would give the order: the first unsold of its
// species; null, with why said, when the order does not wait or there is
// no such fish.
const Specimen* fish_for(Console& c, const ShopTables& t, int32_t id) {
  if (!order_waits(c, t, "--fill", id)) return nullptr;
  const Order& order = *t.orders.find(id);
  const Specimen* fish = first_unsold(t, order.fish_id);
  if (fish == nullptr)
    say_error(c, "fishshop: " + fill(msg::FILL_NO_FISH, {"--fill", num(id), num(order.fish_id)}));
  return fish;
}

// serve_order refused the fish fish_for found: the order's client is gone.
void say_client_gone(Console& c, const Order& order) {
  say_error(c, "fishshop: " + fill(msg::ORDER_CLIENT_GONE,
                                   {"--fill", num(order.client_id), num(order.id)}));
}

// What to hand over for the order `order` (as it was) that `done` served.
void say_taken(Console& c, const ShopTables& t, const Order& order, const ServedOrder& done) {
  const Specimen& sold = t.specimens.items[static_cast<size_t>(done.specimen)];
  const Aquarium* aquarium = t.aquariums.find(sold.aquarium_id);
  say_filled(c, aquarium != nullptr ? msg::ORDER_TAKES : msg::ORDER_TAKES_FROM_MISSING_AQUARIUM,
             {num(order.id), name_in(c, t.clients, order.client_id), num(sold.id),
              name_in(c, t.fishes, order.fish_id), num(sold.weigth), num(sold.length),
              num(sold.aquarium_id), aquarium != nullptr ? console_form(c, aquarium->name) : ""});
  flush(c);
}

void say_cancelled(Console& c, const ShopTables& t, const Order& removed) {
  say_filled(c, msg::CANCEL_DONE,
             {num(removed.id), num(removed.client_id), name_in(c, t.clients, removed.client_id),
              num(removed.fish_id), name_in(c, t.fishes, removed.fish_id)});
  say(c, "\n");
  flush(c);
}

// A change on a server that was not stored: the server's failure, then
// that nothing changed (or that it cannot be known).
int say_not_stored(Console& c, ServerCommit end, const std::string& error, const char* tool,
                   const char* not_stored, const char* unknown, int32_t id) {
  say_error(c, error);
  say_error(c, "fishshop: " + fill(end == ServerCommit::UNKNOWN ? unknown : not_stored,
                                   {tool, num(id)}));
  return EXIT_PROBLEMS;
}

// --fill on a server: one transaction on the rows as they are then, and
// the same words as on the files, found on the rows it read.
int fill_on_server_shop(Console& c, const std::string& uri, int32_t id) {
  ServerShop server;
  ShopSource source;
  if (!open_source(c, uri, server, source)) return EXIT_PROBLEMS;
  ShopTables rows;
  ServedOrder done;
  std::string error;
  const ServerCommit end = fill_on_server(server, id, rows, done, error);
  if (end == ServerCommit::REFUSED) {
    if (fish_for(c, rows, id) != nullptr) say_client_gone(c, *rows.orders.find(id));
    return EXIT_PROBLEMS;
  }
  if (end != ServerCommit::STORED)
    return say_not_stored(c, end, error, "--fill", msg::FILL_NOT_STORED, msg::FILL_UNKNOWN, id);
  say_taken(c, rows, rows.orders.items[static_cast<size_t>(done.order)], done);
  return 0;
}

int cancel_on_server_shop(Console& c, const std::string& uri, int32_t id) {
  ServerShop server;
  ShopSource source;
  if (!open_source(c, uri, server, source)) return EXIT_PROBLEMS;
  ShopTables rows;
  Order removed;
  std::string error;
  const ServerCommit end = cancel_on_server(server, id, rows, removed, error);
  if (end == ServerCommit::REFUSED) {
    order_waits(c, rows, "--cancel", id);
    return EXIT_PROBLEMS;
  }
  if (end != ServerCommit::STORED)
    return say_not_stored(c, end, error, "--cancel", msg::CANCEL_NOT_STORED, msg::CANCEL_UNKNOWN,
                          id);
  say_cancelled(c, rows, removed);
  return 0;
}

}  // namespace

int run_waiting(Console& c, const std::string& folder) {
  ServerShop server;
  ShopSource source;
  if (!open_source(c, folder, server, source)) return EXIT_PROBLEMS;
  ShopTables t;
  if (!read_tables(c, source, all_table_ids(), t)) return EXIT_PROBLEMS;
  bool any = false;
  for (const Order& o : t.orders.items) {
    if (o.is_exicuted != 0) continue;
    any = true;
    say_order(c, t, o);
    if (const Specimen* s = first_unsold(t, o.fish_id)) {
      const Aquarium* a = t.aquariums.find(s->aquarium_id);
      if (a != nullptr)
        say_filled(c, msg::WAITING_FISH_IN, {num(s->id), num(s->aquarium_id), console_form(c, a->name)});
      else
        say_filled(c, msg::WAITING_FISH_IN_MISSING, {num(s->id), num(s->aquarium_id)});
    } else {
      say(c, msg::WAITING_NO_FISH);
    }
    say(c, "\n");
  }
  if (!any) say(c, std::string(msg::WAITING_NONE) + "\n");
  flush(c);
  return 0;
}

int run_fill(Console& c, const std::string& folder, int32_t id) {
  if (names_server(folder)) return fill_on_server_shop(c, folder, id);
  SharedOpen shop;
  if (!open_shared(c, folder, shop)) return EXIT_PROBLEMS;
  ShopTables& t = shop.tables;
  const Specimen* fish = fish_for(c, t, id);
  if (fish == nullptr) return EXIT_PROBLEMS;
  const Order order = *t.orders.find(id);
  const ServedOrder done = serve_order(t, id, fish->id);
  if (!done.served()) {
    say_client_gone(c, order);
    return EXIT_PROBLEMS;
  }
  const Order& served = t.orders.items[static_cast<size_t>(done.order)];
  if (!save_orders(c, shop, true, false, record_line(HistoryAction::SERVED, served))) {
    say_error(c, "fishshop: " + fill(msg::FILL_NOT_STORED, {"--fill", num(id)}));
    return EXIT_PROBLEMS;
  }
  say_taken(c, t, order, done);
  return 0;
}

int run_cancel(Console& c, const std::string& folder, int32_t id) {
  if (names_server(folder)) return cancel_on_server_shop(c, folder, id);
  SharedOpen shop;
  if (!open_shared(c, folder, shop)) return EXIT_PROBLEMS;
  ShopTables& t = shop.tables;
  if (!order_waits(c, t, "--cancel", id)) return EXIT_PROBLEMS;
  Order removed;
  bool kept_changed = false;
  if (cancel_order(t, id, removed, kept_changed) != Cancelling::CANCELLED) return EXIT_PROBLEMS;
  if (!save_orders(c, shop, false, kept_changed, record_line(HistoryAction::CANCELLED, removed))) {
    say_error(c, "fishshop: " + fill(msg::CANCEL_NOT_STORED, {"--cancel", num(id)}));
    return EXIT_PROBLEMS;
  }
  say_cancelled(c, t, removed);
  return 0;
}
