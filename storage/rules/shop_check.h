// The check of a whole shop against the rule book: every rule its six
// tables break, as the start warns of them, --check lists them and an edit
// or an import is refused with the ones it brings.
//
// A large shop is checked in pieces of rows on a pool of threads
// (pieces.h), its executed orders first compared with its sold
// specimens as wholes (triple_print.h) rather than each looked up; the
// outcome is always that of one pass in table order.
#pragma once

#include <vector>

#include "storage/records.h"
#include "storage/rules/rule_book.h"

// Every rule the six tables break, in a fixed order: repeated ids and kept
// ids table by table, then the records of each table in load order (own
// rules first, then references), then the sold specimens that no order took.
// When `by_prints` is given, it tells whether the orders were settled by
// comparing them with the sold specimens as wholes, without looking each
// order's specimen up (a large shop whose orders and sales agree).
std::vector<Problem> check_shop(const ShopTables& shop, bool* by_prints = nullptr);
