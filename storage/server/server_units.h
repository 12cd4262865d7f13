// The changes the tools beside the menus make to a shop on a server: a
// waiting order served with the first unsold fish of its species (--fill),
// and a waiting order removed (--cancel). Each is one transaction under the
// shop's lock: it reads the rows the change stands on as they are then,
// applies the shop's rule (serve_order, cancel_order) to them, and writes
// what changed with its history line, as the files shop saves the same
// change as one unit under its commit lock.
//
// The rows read are handed back whatever the outcome, so that the tool
// says a refusal in the words the files shop's tool finds on its tables.
#pragma once

#include <cstdint>
#include <string>

#include "storage/records.h"
#include "storage/rules/shop_rules.h"
#include "storage/server/server_shop.h"

// Serves the order `order_id` with the first unsold specimen of its
// species, in table order. `rows` (emptied first) gets the order, that
// specimen (if any), the order's client and species and the specimen's
// aquarium; on STORED as stored, with `done` saying where the order and the
// specimen are in it. REFUSED when the order is not there, is executed, has
// no fish to take or is refused by serve_order (`done.result`).
ServerCommit fill_on_server(ServerShop& shop, int32_t order_id, ShopTables& rows,
                            ServedOrder& done, std::string& error);

// Removes the waiting order `order_id`; when it held the highest id the
// orders issued, that id is kept (cancel_order) in the server's kept id.
// `rows` (emptied first) gets the order as read, its client and species;
// on STORED `removed` is the order taken away. REFUSED when the order is not there or
// is executed.
ServerCommit cancel_on_server(ServerShop& shop, int32_t order_id, ShopTables& rows,
                              Order& removed, std::string& error);
