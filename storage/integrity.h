// The start-up check of the references between the six tables.
//
// Files edited by hand can name a feed, species, aquarium, client or
// specimen that does not exist, repeat an id, or put a species of the wrong
// type in an aquarium. The program works on such tables all the same; this
// check only finds the problems so that the operator can be warned.
#pragma once

#include <string>
#include <vector>

// One Russian sentence per problem found in the global tables, in a fixed
// order (table by table, record by record).
std::vector<std::string> check_integrity();
