// The rules a shop breaks (storage/rules/rule_book.h) told in words: the records
// by their numbers and, where they have one, their names; the fish types
// by what they mean; files by the folder as the operator gave it. The start,
// --check and --edit say a problem alike.
#pragma once

#include <string>
#include <vector>

#include "console/terminal/console.h"
#include "storage/rules/id_index.h"
#include "storage/rules/rule_book.h"

// Tells the problems of one shop; the records' names are looked up in it.
class ProblemWords {
 public:
  ProblemWords(const ShopTables& shop, std::string folder);
  // The sentence for the problem, in UTF-8 (its quotes are no code page
  // 866 characters), without a line end.
  std::string text(const Problem& problem) const;
  // The words that open a sentence about a record: "Клиент 3 «Орлов»".
  std::string record(TableId table, int64_t id) const;

 private:
  std::string name_of(TableId table, int64_t id) const;

  const ShopTables& shop_;
  std::string folder_;
  IdIndex aquariums_, feeds_, fishes_, clients_;
};

// The start's warnings on standard error, each after "Предупреждение: ":
// the first twenty, then one line that counts the rest.
void warn_about_problems(Console& console, const ShopTables& shop, const std::string& folder,
                         const std::vector<Problem>& problems);
