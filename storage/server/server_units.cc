/*
 * Serves a waiting order from unsold stock, or cancels an order, directly on the server. Both
 * operations hand commit_server_change a `decide` callback that refills the caller's `rows` inside
 * the locked transaction, applies the shop's rule to them in memory and turns the result into SQL
 * writes and a history line. A callback that returns true without setting `store` ends as REFUSED,
 * while false means a fetch failed.
 */
#include "storage/server/server_units.h"

#include <string>
#include <vector>

#include "storage/text/history_file.h"

namespace {

std::string num(int64_t value) { return std::to_string(value); }

// fetch_where appends, so rows left from an earlier use would mix with the fresh ones.
void empty(ShopTables& t) {
  for (TableId id : all_table_ids()) with_table(t, id, [](auto& table) { table.clear(); });
}

// The order, and its client and species, into `rows`.
bool fetch_order(ServerShop& shop, int32_t order_id, ShopTables& rows, std::string& error) {
  const std::vector<std::string> order{num(order_id)};
  // The subqueries take the client and species ids from the order on the server. An order that is
  // not there gives empty tables and still true, so callers must look for it themselves.
  return fetch_where(shop, TableId::ORDERS, "WHERE id = $1", order, rows, error) &&
         fetch_where(shop, TableId::CLIENTS,
                     "WHERE id IN (SELECT client_id FROM orders WHERE id = $1)", order, rows,
                     error) &&
         fetch_where(shop, TableId::FISHES,
                     "WHERE id IN (SELECT fish_id FROM orders WHERE id = $1)", order, rows, error);
}

}  // namespace

ServerCommit fill_on_server(ServerShop& shop, int32_t order_id, ShopTables& rows,
                            ServedOrder& done, std::string& error) {
  // Reset first, because `decide` may end before serve_order runs and the check after the commit
  // reads `done`.
  done = ServedOrder{};
  auto decide = [&](ServerChange& change, std::string& err) {
    empty(rows);
    if (!fetch_order(shop, order_id, rows, err)) return false;
    const Order* order = rows.orders.find(order_id);
    if (order == nullptr || order->is_exicuted != 0) return true;
    // The fish the files shop's first_unsold finds: the first in table order.
    if (!fetch_where(shop, TableId::SPECIMENS,
                     "WHERE fish_id = $1 AND is_sold = 0 ORDER BY pos LIMIT 1",
                     {num(order->fish_id)}, rows, err))
      return false;
    if (rows.specimens.items.empty()) return true;
    const Specimen& fish = rows.specimens.items.front();
    if (!fetch_where(shop, TableId::AQUARIUMS, "WHERE id = $1", {num(fish.aquarium_id)}, rows,
                     err))
      return false;
    done = serve_order(rows, order_id, fish.id);
    if (!done.served()) return true;
    // `done` holds positions in the tables, not ids. Both records are read after serving, so the
    // updates below store their new flags.
    const Order& o = rows.orders.items[static_cast<size_t>(done.order)];
    const Specimen& s = rows.specimens.items[static_cast<size_t>(done.specimen)];
    change.store = true;
    change.writes = {{"UPDATE specimens SET is_sold = $2 WHERE id = $1", {num(s.id), num(s.is_sold)}},
                     {"UPDATE orders SET is_exicuted = $2 WHERE id = $1",
                      {num(o.id), num(o.is_exicuted)}}};
    change.line = record_line(HistoryAction::SERVED, o);
    return true;
  };
  const ServerCommit end = commit_server_change(shop, decide, error);
  // The rule may have been applied in memory before a write or the commit failed; any end but
  // STORED, UNKNOWN included, takes it back from `rows`.
  if (end != ServerCommit::STORED && done.served()) {
    undo_serving(rows, done);
    done = ServedOrder{};
  }
  return end;
}

ServerCommit cancel_on_server(ServerShop& shop, int32_t order_id, ShopTables& rows,
                              Order& removed, std::string& error) {
  // With orders 3, 5 and 9, cancelling 9 reads 9 and 5, and cancelling 5 reads 5 and 9.
  auto decide = [&](ServerChange& change, std::string& err) {
    empty(rows);
    // The order beside the one of the highest id among the others: all
    // cancel_order looks at to tell whether the id is to be kept.
    if (!fetch_order(shop, order_id, rows, err) ||
        !fetch_table_ids(shop, TableId::ORDERS, rows, err) ||
        !fetch_where(shop, TableId::ORDERS, "WHERE id <> $1 ORDER BY id DESC LIMIT 1",
                     {num(order_id)}, rows, err))
      return false;
    // Applied to a copy: the rows stay as read, for the words of the tool.
    bool kept_changed = false;
    ShopTables after = rows;
    if (cancel_order(after, order_id, removed, kept_changed) != Cancelling::CANCELLED) return true;
    change.store = true;
    change.writes = {{"DELETE FROM orders WHERE id = $1", {num(order_id)}}};
    // The kept id lives in a table of its own, so deleting the order's row would not record it.
    if (kept_changed)
      change.writes.push_back({"UPDATE fishshop_ids SET kept_id = $1 WHERE table_name = 'orders'",
                               {num(after.orders.kept_id)}});
    change.line = record_line(HistoryAction::CANCELLED, removed);
    return true;
  };
  // `rows` needs no undoing here, but `removed` may be filled even when the end is not STORED.
  return commit_server_change(shop, decide, error);
}
