// The start-up check of the references between the six tables.
//
// Files edited by hand can name a feed, species, aquarium, client or
// specimen that does not exist, repeat an id, put a species of the wrong
// type in an aquarium, or pair orders and sold specimens wrongly (an executed
// order whose specimen is unsold or sold to another client, two orders
// executed by one specimen, a sold specimen that no order names). The
// program works on such tables all the same; this check only finds the
// problems so that the operator can be warned.
#pragma once

#include <string>
#include <vector>

#include "storage/records.h"

// One Russian sentence per problem found, in a fixed order: repeated ids
// table by table, then the species, the specimens and the orders record by
// record, then the sold specimens that no order names.
std::vector<std::string> check_integrity(const ShopTables& shop);
