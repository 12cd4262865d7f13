// The rule book through every door: each rule broken once through the menus
// (refused with the dialogue's message), once in the files (the start and
// --check warn in words, naming the folder as it was given) and once in the
// form of --edit (a fault of the form, nothing written).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "console/terminal/console.h"
#include "console/menus/main_loop.h"
#include "console/tools/tools.h"
#include "storage/rules/rule_book.h"
#include "storage/rules/shop_check.h"
#include "storage/text/table_files.h"
#include "tests/record_makers.h"
#include "tests/test_support.h"

namespace {

// The consistent shop, which the cases below break one file at a time:
// aquarium 1 «A» predatory holding specimen 1 (species 1 «P», predatory),
// sold to client 1 «C» by order 1; aquarium 2 «B» peaceful holding the
// unsold specimen 2 of species 2 «N»; feed 1.
const DbFiles& GOOD = CONSISTENT_DB;

// The lines a start writes on standard error for the shop in db/, opened
// as "./db" so that the folder as given shows; and --check's warnings for
// the same folder, which must be the same lines.
struct Said {
  std::string start, check;
};
Said warnings_for(const DbFiles& db) {
  write_db(db);
  Said said;
  std::string out, check_out;
  Console start = string_console("0", &out, &said.start);
  run_shop(start, "./db");
  Console check = string_console("", &check_out);
  run_check(check, "./db");
  // --check prints its files and its summary around the warnings.
  size_t at = 0;
  while ((at = check_out.find("Предупреждение: ", at)) != std::string::npos) {
    size_t eol = check_out.find('\n', at);
    said.check += check_out.substr(at, eol - at + 1);
    at = eol;
  }
  return said;
}

// Runs the menus in-process on the consistent shop.
RunResult menus_on_good_shop(const std::string& input) {
  write_db(GOOD);
  RunResult r;
  Console c = string_console(input, &r.out, &r.err);
  r.status = run_shop(c, "./db");
  return r;
}

// --edit of one table of the consistent shop by a sed script; "н" to the
// question that follows a faulty form.
RunResult edit_good_shop(const std::string& table, const std::string& sed) {
  write_db(GOOD);
  write_file("editor.sh", "sed -i '" + sed + "' \"$1\"\n");
  return run_binary_with({"--edit", table}, "н\n", 20000,
                         {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin", "EDITOR=sh editor.sh", "TMPDIR=."});
}

std::map<std::string, std::string> good_files() {
  return {{"aquarium", GOOD.aquarium}, {"feed", GOOD.feed},     {"fish", GOOD.fish},
          {"speciment", GOOD.speciment}, {"client", GOOD.client}, {"order", GOOD.order}};
}

// The text rule looks at sixteen bytes at a time: a control byte is found
// at every place of a text of every length, and a byte that is none (a
// tab, a blank, code page 866 letters) is never taken for one.
TEST(RuleBook, TheTextRuleFindsAControlByteAtEveryPlaceOfEveryLength) {
  for (size_t length = 0; length <= 120; ++length) {
    const Rule plain = length > static_cast<size_t>(MAX_TEXT) ? Rule::TEXT_TOO_LONG : Rule::NONE;
    ASSERT_EQ(text_rule(std::string(length, 'x')), plain) << length;
    for (size_t at = 0; at < length; ++at)
      for (unsigned char b : {0x00, 0x01, 0x09, 0x0a, 0x1f, 0x20, 0x7e, 0x7f, 0x80, 0xa0, 0xff}) {
        std::string text(length, '\xe0');
        text[at] = static_cast<char>(b);
        const bool control = (b < 0x20 && b != '\t') || b == 0x7f;
        ASSERT_EQ(text_rule(text), control ? Rule::TEXT_CONTROL : plain)
            << "byte " << int(b) << " at " << at << " of " << length;
      }
  }
}

TEST(RuleBook, TheConsistentShopBreaksNoRule) {
  TempFolder folder;
  write_db(GOOD);
  load_db();
  EXPECT_TRUE(check_shop(shop).empty());
  EXPECT_EQ(warnings_for(GOOD).start, "");
}

// Types outside the two a shop knows are faults of their own, and an
// aquarium still holds only specimens of its very type: 300 and 44 are not
// alike, though they are in their lowest byte.
TEST(RuleBook, AquariumAndSpeciesTypesAreComparedWhole) {
  ShopTables s;
  s.feeds.add(feed(1, "Feed"));
  s.aquariums.add(aquarium(1, "Wide", 300));
  s.fishes.add(fish(1, "Byte alike", 1, 44));
  s.fishes.add(fish(2, "Same", 1, 300));
  s.fishes.add(fish(3, "Below", 1, -300));
  s.specimens.add(specimen(1, 1, 1, 10, 10, 0));
  s.specimens.add(specimen(2, 2, 1, 10, 10, 0));
  s.specimens.add(specimen(3, 3, 1, 10, 10, 0));
  std::vector<std::vector<int64_t>> mixed;
  for (const Problem& p : check_shop(s))
    if (p.rule == Rule::AQUARIUM_MIXED) mixed.push_back(std::vector<int64_t>(p.values, p.values + 5));
  const std::vector<std::vector<int64_t>> expected = {{1, 300, 1, 1, 44}, {1, 300, 3, 3, -300}};
  EXPECT_EQ(mixed, expected);
}

TEST(RuleBook, EveryRuleIsKeptAtEveryDoor) {
  struct Case {
    const char* rule;
    // A shop that breaks the rule, and what the start and --check say of it.
    DbFiles db;
    std::vector<std::string> warnings;
    // What the menus are given to try to break it ("": no menu can) and
    // the dialogue's refusal.
    std::string menu_input;
    std::string refusal;
    // The table and the sed script that break it in --edit ("": the form
    // cannot), and the faults the form is refused with.
    std::string table;
    std::string sed;
    std::vector<std::string> faults;
  };
  const Case cases[] = {
      {"an aquarium's type is 0, 1 or 2",
       {"3\n1\nA\n1\n2\nB\n2\n3\nE\n5\n", GOOD.feed, GOOD.fish, GOOD.speciment, GOOD.client, GOOD.order},
       {"Аквариум 3 «E»: тип 5, а должен быть 0, 1 или 2"},
       "", "",
       "aquarium", "s/^1\tA\t1$/1\tA\t3/",
       {"Строка 2, поле type: тип должен быть 0 (без типа), 1 (хищные) или 2 (не хищные)"}},
      {"a species is predatory or not",
       {GOOD.aquarium, GOOD.feed, "3\n1\nP\n1\n1\n2\nN\n1\n2\n3\nZ\n1\n0\n", GOOD.speciment, GOOD.client, GOOD.order},
       {"Вид рыбки 3 «Z»: тип 0, а должен быть 1 или 2"},
       "23Z\n1\n0\n", "Некорректный тип рыбки!!!",
       "fish", "s/^2\tN\t1\t2$/2\tN\t1\t7/",
       {"Строка 3, поле type: тип должен быть 1 (хищная) или 2 (не хищная)"}},
      {"a weight is above 0",
       {GOOD.aquarium, GOOD.feed, GOOD.fish, "2\n1\n1\n1\n5\n5\n1\n2\n2\n2\n-4\n5\n0\n", GOOD.client, GOOD.order},
       {"Рыбка 2: вес -4, а должен быть больше 0"},
       "242\n2\n-4\n", "Вес не может быть отрицательным!!!",
       "speciment", "s/^2\t2\t2\t5/2\t2\t2\t0/",
       {"Строка 3, поле weigth: вес должен быть больше 0"}},
      {"a length is above 0",
       {GOOD.aquarium, GOOD.feed, GOOD.fish, "2\n1\n1\n1\n5\n5\n1\n2\n2\n2\n5\n0\n0\n", GOOD.client, GOOD.order},
       {"Рыбка 2: длина 0, а должна быть больше 0"},
       "242\n2\n5\n0\n", "Длина не может быть отрицательной!!!",
       "speciment", "s/^2\t2\t2\t5\t5/2\t2\t2\t5\t-1/",
       {"Строка 3, поле length: длина должна быть больше 0"}},
      {"a text holds no control byte",
       {GOOD.aquarium, GOOD.feed, GOOD.fish, GOOD.speciment, "2\n1\nC\n2\nD\x1b[2JE\n", GOOD.order},
       {"Клиент 2 «D?[2JE»: поле fio содержит управляющий символ"},
       "25D\x1b[2JE\n", "Текст содержит символы, которые нельзя сохранить!!!",
       "client", "s/^1\tC$/1\tC\\\\x07/",
       {"Строка 2, поле fio: текст содержит управляющий символ"}},
      {"a text holds at most 99 bytes",
       {}, {},
       "25" + std::string(100, 'x') + "\n", "Слишком длинный текст, допустимо не более 99 символов!!!",
       "client", "s/^1\tC$/1\t" + std::string(100, 'x') + "/",
       {"Строка 2, поле fio: текст длиннее 99 символов"}},
      {"a species eats an existing feed",
       {GOOD.aquarium, GOOD.feed, "2\n1\nP\n7\n1\n2\nN\n1\n2\n", GOOD.speciment, GOOD.client, GOOD.order},
       {"Вид рыбки 1 «P»: нет корма с номером 7"},
       "23Z\n7\n", "Некорректный номер корма!!!",
       "fish", "s/^1\tP\t1\t1$/1\tP\t9\t1/",
       {"Строка 2: Вид рыбки 1 «P»: нет корма с номером 9"}},
      {"a specimen is of an existing species",
       {GOOD.aquarium, GOOD.feed, GOOD.fish, "2\n1\n1\n1\n5\n5\n1\n2\n9\n2\n5\n5\n0\n", GOOD.client, GOOD.order},
       {"Рыбка 2: нет вида рыбки с номером 9"},
       "249\n", "Некорректный номер вида рыбки!!!",
       "speciment", "s/^2\t2\t2/2\t9\t2/",
       {"Строка 3: Рыбка 2: нет вида рыбки с номером 9"}},
      {"a specimen lives in an existing aquarium",
       {GOOD.aquarium, GOOD.feed, GOOD.fish, "2\n1\n1\n1\n5\n5\n1\n2\n2\n8\n5\n5\n0\n", GOOD.client, GOOD.order},
       {"Рыбка 2: нет аквариума с номером 8"},
       "242\n8\n", "Некорректный номер аквариума!!!",
       "speciment", "s/^2\t2\t2/2\t2\t8/",
       {"Строка 3: Рыбка 2: нет аквариума с номером 8"}},
      {"an unsold specimen's species has its aquarium's type",
       {GOOD.aquarium, GOOD.feed, GOOD.fish, "2\n1\n1\n1\n5\n5\n1\n2\n1\n2\n5\n5\n0\n", GOOD.client, GOOD.order},
       {"Аквариум 2 «B» (не хищные) содержит рыбку 2 вида 1 «P» (хищная)"},
       "241\n2\n", "Типы рыбки и аквариума не совпадают! Нельзя помещать вместе хищных и не хищных рыбок!!!",
       "aquarium", "s/^2\tB\t2$/2\tB\t1/",
       {"Строка 3: Аквариум 2 «B» (хищные) содержит рыбку 2 вида 2 «N» (не хищная)"}},
      {"a sold specimen's client exists",
       {GOOD.aquarium, GOOD.feed, GOOD.fish, "2\n1\n1\n1\n5\n5\n1\n2\n2\n2\n5\n5\n4\n", GOOD.client, "2\n1\n1\n1\n1\n2\n2\n4\n2\n"},
       {"Рыбка 2 продана клиенту 4, которого нет в таблице клиентов",
        "Заказ 2: нет клиента с номером 4"},
       "", "",
       "client", "/^1\tC$/d",
       {"Рыбка 1 продана клиенту 1, которого нет в таблице клиентов",
        "Заказ 1: нет клиента с номером 1"}},
      {"an order's species exists",
       {GOOD.aquarium, GOOD.feed, GOOD.fish, GOOD.speciment, GOOD.client, "2\n1\n1\n1\n1\n2\n5\n1\n0\n"},
       {"Заказ 2: нет вида рыбки с номером 5"},
       "261\n5\n", "Некорректный номер вида рыбки!!!",
       "order", "s/^1\t1\t1\t1$/1\t5\t1\t1/",
       {"Строка 2: Заказ 1: нет вида рыбки с номером 5",
        "Строка 2: Заказ 1 на вид рыбки 5 выполнен рыбкой 1 вида 1 «P»"}},
      {"an order's client exists",
       {GOOD.aquarium, GOOD.feed, GOOD.fish, GOOD.speciment, GOOD.client, "2\n1\n1\n1\n1\n2\n2\n6\n0\n"},
       {"Заказ 2: нет клиента с номером 6"},
       "266\n", "Некорректный номер клиента!!!",
       "order", "s/^1\t1\t1\t1$/1\t1\t1\t1\\n2\t2\t3\t0/",
       {"Строка 3: Заказ 2: нет клиента с номером 3"}},
      {"an executed order's specimen exists",
       {GOOD.aquarium, GOOD.feed, GOOD.fish, GOOD.speciment, GOOD.client, "1\n1\n1\n1\n3\n"},
       {"Заказ 1 выполнен рыбкой 3, которой нет в таблице рыбок",
        "Рыбка 1 продана клиенту 1 «C», но ни один заказ ею не выполнен"},
       "", "",
       "order", "s/^1\t1\t1\t1$/1\t1\t1\t3/",
       {"Строка 2: Заказ 1 выполнен рыбкой 3, которой нет в таблице рыбок",
        "Рыбка 1 продана клиенту 1 «C», но ни один заказ ею не выполнен"}},
      {"an executed order's specimen is sold",
       {GOOD.aquarium, GOOD.feed, GOOD.fish, "2\n1\n1\n1\n5\n5\n0\n2\n2\n2\n5\n5\n0\n", GOOD.client, GOOD.order},
       {"Заказ 1 выполнен рыбкой 1, которая не продана"},
       "", "",
       "speciment", "s/^1\t1\t1\t5\t5\t1$/1\t1\t1\t5\t5\t0/",
       {"Заказ 1 выполнен рыбкой 1, которая не продана"}},
      {"an executed order's specimen is sold to its client",
       {GOOD.aquarium, GOOD.feed, GOOD.fish, "2\n1\n1\n1\n5\n5\n2\n2\n2\n2\n5\n5\n0\n", "2\n1\nC\n2\nD\n", GOOD.order},
       {"Заказ 1 клиента 1 «C» выполнен рыбкой 1, которая продана клиенту 2 «D»"},
       "", "",
       "speciment", "s/^1\t1\t1\t5\t5\t1$/1\t1\t1\t5\t5\t5/",
       {"Строка 2: Рыбка 1 продана клиенту 5, которого нет в таблице клиентов",
        "Заказ 1 клиента 1 «C» выполнен рыбкой 1, которая продана клиенту 5"}},
      {"an executed order's specimen is of its species",
       {GOOD.aquarium, GOOD.feed, GOOD.fish, GOOD.speciment, GOOD.client, "1\n1\n2\n1\n1\n"},
       {"Заказ 1 на вид рыбки 2 «N» выполнен рыбкой 1 вида 1 «P»"},
       "", "",
       "order", "s/^1\t1\t1\t1$/1\t2\t1\t1/",
       {"Строка 2: Заказ 1 на вид рыбки 2 «N» выполнен рыбкой 1 вида 1 «P»"}},
      {"a specimen is taken by one order",
       {GOOD.aquarium, GOOD.feed, GOOD.fish, GOOD.speciment, GOOD.client, "2\n1\n1\n1\n1\n2\n1\n1\n1\n"},
       {"Заказ 2 выполнен рыбкой 1, которой уже выполнен заказ 1"},
       "", "",
       "order", "s/^1\t1\t1\t1$/1\t1\t1\t1\\n2\t1\t1\t1/",
       {"Строка 3: Заказ 2 выполнен рыбкой 1, которой уже выполнен заказ 1"}},
      {"a sold specimen is named by an order",
       {GOOD.aquarium, GOOD.feed, GOOD.fish, "2\n1\n1\n1\n5\n5\n1\n2\n2\n2\n5\n5\n1\n", GOOD.client, GOOD.order},
       {"Рыбка 2 продана клиенту 1 «C», но ни один заказ ею не выполнен"},
       "", "",
       "speciment", "s/^2\t2\t2\t5\t5\t0$/2\t2\t2\t5\t5\t1/",
       {"Строка 3: Рыбка 2 продана клиенту 1 «C», но ни один заказ ею не выполнен"}},
      {"ids do not repeat in a table",
       {GOOD.aquarium, "3\n1\nF\n1\nG\n1\nH\n", GOOD.fish, GOOD.speciment, GOOD.client, GOOD.order},
       {"В файле ./db/feed номер 1 встречается 3 раза"},
       "", "",
       "feed", "s/^1\tF$/1\tF\\n1\tG/",
       {"В файле db/feed номер 1 встречается 2 раза"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    TempFolder folder;
    if (!c.warnings.empty()) {
      std::string expected;
      for (const std::string& w : c.warnings) expected += "Предупреждение: " + w + "\n";
      Said said = warnings_for(c.db);
      EXPECT_EQ(said.start, expected);
      EXPECT_EQ(said.check, expected);
    }
    if (!c.menu_input.empty()) {
      RunResult r = menus_on_good_shop(c.menu_input + "0");
      EXPECT_NE(r.out.find(c.refusal), std::string::npos) << r.out;
      EXPECT_EQ(on_disk(), good_files());
    }
    if (!c.table.empty()) {
      RunResult r = edit_good_shop(c.table, c.sed);
      EXPECT_EQ(r.status, 1) << r.err;
      for (const std::string& fault : c.faults)
        EXPECT_NE(r.err.find("\n" + fault + "\n"), std::string::npos) << fault << "\n" << r.err;
      EXPECT_EQ(on_disk(), good_files());
      EXPECT_EQ(file("db/" + c.table + ".old"), "<missing>");
    }
  }
}

TEST(RuleBook, ManyProblemsAreCutToTwentyLinesAndTheShopStillStarts) {
  TempFolder folder;
  std::string orders = "25\n";
  for (int i = 1; i <= 25; ++i) orders += std::to_string(i) + "\n9\n1\n0\n";
  write_db(GOOD.aquarium, GOOD.feed, GOOD.fish, GOOD.speciment, GOOD.client, orders);
  RunResult r = run_binary("0");
  EXPECT_EQ(r.status, 0);
  std::string expected;
  for (int i = 1; i <= 20; ++i)
    expected += "Предупреждение: Заказ " + std::to_string(i) + ": нет вида рыбки с номером 9\n";
  // The 21st to 25th orders, and specimen 1, sold by none of them.
  expected += "Предупреждение: и ещё предупреждений о таблицах: 6\n";
  EXPECT_EQ(r.err, expected);
  EXPECT_NE(r.out.find("Введите номер пункта меню"), std::string::npos);
}

}  // namespace
