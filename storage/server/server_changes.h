// A change to whole tables of a shop on a server, as --edit and --import
// make one: a transaction under the shop's lock (SHOP_LOCK_SQL, taken
// right after BEGIN, as every entry takes it), in which the change reads
// the rows it stands on as they are then, writes the records it changes,
// moves, adds and removes by their ids, with its lines of history, and
// commits with a token, as an entry does. Until it commits nothing of it
// is seen by any counter, and a change given up or failed leaves nothing.
//
// Reading under the lock gives the shop as it is: every write to the six
// tables waits for the same lock (see server_schema.h), so no counter can
// change a row between these reads and the commit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/records.h"
#include "storage/server/server_shop.h"
#include "storage/table_registry.h"

// Whether the database holds a shop at all, asked before it is opened for
// a change to whole tables (which makes no shop where there is none).
enum class ServerShopState { SHOP, EMPTY, FAILED };

// Connects to `uri` and opens the shop there for a change: a database
// without the shop's tables is EMPTY and left so (nothing is created); one
// that cannot serve as a shop, or a server that cannot be reached, is
// FAILED with `error` in Russian.
ServerShopState open_server_shop_for_change(const std::string& uri, ServerShop& shop,
                                            std::string& error);

class ServerTablesChange {
 public:
  explicit ServerTablesChange(ServerShop& shop);
  // Rolls the transaction back unless it committed.
  ~ServerTablesChange();
  ServerTablesChange(const ServerTablesChange&) = delete;
  ServerTablesChange& operator=(const ServerTablesChange&) = delete;

  // BEGIN and the shop's lock.
  bool begin(std::string& error);

  // Every record of the six tables in table order, into `into` (emptied
  // first), each table's last and kept id as the server keeps them.
  bool load(ShopTables& into, std::string& error);
  // The highest id table `id` has issued and the position its next
  // record takes.
  bool ids_of(TableId id, int32_t& last_id, int64_t& next_pos, std::string& error);
  // The records of table `id` whose ids are among `ids`, appended to its
  // table in `into` in no particular order; an id no row has is left out.
  bool fetch(TableId id, const std::vector<int32_t>& ids, ShopTables& into, std::string& error);

  // The row of each record's id given the record's fields (a few
  // thousand rows a statement).
  template <typename Record>
  bool update(const std::vector<Record>& records, std::string& error);
  // The row of each id of table `table` moved to the position beside it.
  bool move(TableId table, const std::vector<std::pair<int32_t, int64_t>>& places,
            std::string& error);
  // records[from, to) added, the first at position `first_pos`, each next
  // one after it.
  template <typename Record>
  bool insert(const std::vector<Record>& records, size_t from, size_t to, int64_t first_pos,
              std::string& error);
  // The rows of these ids removed.
  bool remove(TableId table, const std::vector<int32_t>& ids, std::string& error);
  // After the table's writes: its next position at least `next_pos`, and
  // its kept id as an edit leaves it (kept_after_edit: the highest id
  // issued when no row holds it any more, else none).
  bool settle(TableId table, int64_t next_pos, std::string& error);
  // The history's lines, as `produce` hands their texts to its sink (each
  // a line, with or without its line feed), appended in that order.
  bool store_history(
      const std::function<bool(const std::function<bool(std::string_view)>&)>& produce,
      std::string& error);

  // Commits, with a token beside the change so that an answer lost with
  // the connection is asked again (see commit_server_entry). REFUSED when
  // a rule the server keeps refused the change at its commit.
  ServerCommit commit(std::string& error);

  // True iff the last statement that failed was refused by a rule the
  // server keeps (a key, a check, a reference), not by a fault.
  bool refused_by_rule() const { return fault_ == PgFault::CONSTRAINT; }

 private:
  bool run(const std::string& sql, const std::vector<std::string>& params, std::string& error);

  ServerShop& shop_;
  bool open_ = false;
  PgFault fault_ = PgFault::NONE;
};
