// The tools beside the shop through the real binary: --check, --export and
// --backup, on clean and on broken shops, and while a copy of the program
// saves entries into the same folder.
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "console/terminal/encoding.h"
#include "storage/records.h"
#include "storage/disk/save_journal.h"
#include "storage/shop/shop_start.h"
#include "storage/text/table_text.h"
#include "tests/binary_session.h"
#include "tests/folder_snapshot.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// What --check prints for CONSISTENT_DB, one line for each table in load order. Cases whose six
// tables all read and keep these record counts build on it; a case that changes a count or makes a
// table unreadable spells out its own lines.
const std::string CLEAN_COUNTS =
    "db/aquarium: 2 записи\ndb/feed: 1 запись\ndb/fish: 2 записи\ndb/speciment: 2 записи\n"
    "db/client: 1 запись\ndb/order: 1 запись\n";

TEST(Check, CleanShopListsItsFilesAndSaysNothingWasFound) {
  TempFolder folder;
  write_db(CONSISTENT_DB);
  // Taken before the run and compared after it: --check only reports, so the folder must look the
  // same on both sides of the run.
  auto before = folder_stamps("db");
  RunResult r = run_binary_with({"--check"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, CLEAN_COUNTS + "Итог: проблем не найдено.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(folder_stamps("db"), before);
}

// The report goes to standard output with status 1 whether the finding is an error or only a
// warning, and standard error stays empty. Each case holds a single problem, so every total is 1
// and an extra finding would show.
TEST(Check, EachKindOfProblemIsReportedWithStatusOneAndNothingChanges) {
  struct Case {
    const char* what;
    DbFiles db;
    std::vector<std::string> extra;  // files beyond the six: name, content, name, content...
    std::string out;
  };
  // The counts after db/fish, for the case where the fish line itself changes. The tables after an
  // unreadable one are still read and counted.
  const std::string end_of_counts =
      "db/speciment: 2 записи\ndb/client: 1 запись\ndb/order: 1 запись\n";
  const Case cases[] = {
      {"a file refused as malformed",
       {CONSISTENT_DB.aquarium, "1\n1\nF\n", "2\n1\nP\n1\n1\nx\n", CONSISTENT_DB.speciment, CONSISTENT_DB.client, CONSISTENT_DB.order},
       {},
       "db/aquarium: 2 записи\ndb/feed: 1 запись\ndb/fish: не читается\n" + end_of_counts +
           "Ошибка в файле db/fish, строка 6: ожидалось целое число\n"
           "Ссылки между таблицами не проверены: не все таблицы прочитаны.\n"
           "Итог: найдено проблем: 1.\n"},
      {"a reference to a missing record",
       {CONSISTENT_DB.aquarium, CONSISTENT_DB.feed, "2\n1\nP\n7\n1\n2\nN\n1\n2\n", CONSISTENT_DB.speciment, CONSISTENT_DB.client,
        CONSISTENT_DB.order},
       {},
       CLEAN_COUNTS + "Предупреждение: Вид рыбки 1 «P»: нет корма с номером 7\nИтог: найдено проблем: 1.\n"},
      {"fish of both types in one aquarium",
       {CONSISTENT_DB.aquarium, CONSISTENT_DB.feed, CONSISTENT_DB.fish, "2\n1\n1\n1\n5\n5\n1\n2\n2\n1\n5\n5\n0\n", CONSISTENT_DB.client,
        CONSISTENT_DB.order},
       {},
       CLEAN_COUNTS +
           "Предупреждение: Аквариум 1 «A» (хищные) содержит рыбку 2 вида 2 «N» (не хищная)\n"
           "Итог: найдено проблем: 1.\n"},
      {"an executed order whose fish the specimen file shows unsold",
       {CONSISTENT_DB.aquarium, CONSISTENT_DB.feed, CONSISTENT_DB.fish, "2\n1\n1\n1\n5\n5\n0\n2\n2\n2\n5\n5\n0\n", CONSISTENT_DB.client,
        CONSISTENT_DB.order},
       {},
       CLEAN_COUNTS +
           "Предупреждение: Заказ 1 выполнен рыбкой 1, которая не продана\nИтог: найдено проблем: 1.\n"},
      {"a repeated id",
       {CONSISTENT_DB.aquarium, CONSISTENT_DB.feed, CONSISTENT_DB.fish, CONSISTENT_DB.speciment, "2\n1\nC\n1\nD\n", CONSISTENT_DB.order},
       {},
       "db/aquarium: 2 записи\ndb/feed: 1 запись\ndb/fish: 2 записи\ndb/speciment: 2 записи\n"
       "db/client: 2 записи\ndb/order: 1 запись\n"
       "Предупреждение: В файле db/client номер 1 встречается 2 раза\nИтог: найдено проблем: 1.\n"},
      // An edit killed while it kept the previous file aside.
      {"a temporary file left behind",
       CONSISTENT_DB,
       {"client.old.new", "1\n1\nC\n"},
       CLEAN_COUNTS +
           "db/client.old.new: временный файл остался от прерванного сохранения, следующий запуск "
           "удалит его\nИтог: найдено проблем: 1.\n"},
      {"a damaged file of kept ids",
       CONSISTENT_DB,
       {"kept_ids", "order 1\nclient 0\n"},
       CLEAN_COUNTS +
           "Ошибка в файле db/kept_ids, строка 2: после имени таблицы должен стоять номер записи "
           "(целое число больше 0)\nИтог: найдено проблем: 1.\n"},
      {"a kept id below an id of its table",
       CONSISTENT_DB,
       {"kept_ids", "aquarium 1\n"},
       CLEAN_COUNTS +
           "Предупреждение: В файле db/kept_ids для таблицы aquarium сохранён номер 1, а в "
           "таблице есть номер 2\nИтог: найдено проблем: 1.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, because db/ is a relative path and files from the case before,
    // such as a leftover client.old.new, would add problems to this one.
    TempFolder folder;
    write_db(c.db);
    // The names and contents are taken two by two. Testing i + 1 against the size, instead of
    // subtracting from the size, keeps the loop from running when the list is empty, since the
    // size is unsigned.
    for (size_t i = 0; i + 1 < c.extra.size(); i += 2) write_file("db/" + c.extra[i], c.extra[i + 1]);
    auto before = folder_stamps("db");
    RunResult r = run_binary_with({"--check"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(folder_stamps("db"), before);
  }
}

TEST(Check, MissingFolderOrFileIsAProblemAndNothingIsCreated) {
  TempFolder folder;
  RunResult r = run_binary_with({"--db", "shop", "--check"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Не удалось открыть папку shop: нет такого файла или папки\n"
                   "Итог: найдено проблем: 1.\n");
  // Looking at a folder that is not there must not create it.
  EXPECT_FALSE(fs::exists("shop"));

  write_db(CONSISTENT_DB);
  fs::remove("db/feed");
  auto before = folder_stamps("db");
  r = run_binary_with({"--check"});
  EXPECT_EQ(r.status, 1);
  // The missing file is the one problem counted. The line about unchecked references only tells
  // what was left out because of it, so the total stays 1.
  EXPECT_EQ(r.out,
            "db/aquarium: 2 записи\ndb/feed: файла нет\ndb/fish: 2 записи\ndb/speciment: 2 записи\n"
            "db/client: 1 запись\ndb/order: 1 запись\n"
            "Файл db/feed не найден\n"
            "Ссылки между таблицами не проверены: не все таблицы прочитаны.\n"
            "Итог: найдено проблем: 1.\n");
  EXPECT_EQ(folder_stamps("db"), before);
}

// A pair save cut short after its journal: the next start will finish it,
// so the tables are checked as they will be then.
TEST(Check, JournalLeftByACrashIsReportedAndTheTablesCheckedAsTheStartWillLeaveThem) {
  TempFolder folder;
  write_db(CONSISTENT_DB);
  // The new pair sells specimen 2 to client 1 by order 2; the old files do
  // not show it yet.
  const std::string new_order = "2\n1\n1\n1\n1\n2\n2\n1\n2\n";
  // Differs from the specimens in db/ in the last field of specimen 2, which becomes 1, the client
  // that order 2 names. Either new file without the other would give a shop whose orders and sales
  // disagree.
  const std::string new_specimen = "2\n1\n1\n1\n5\n5\n1\n2\n2\n2\n5\n5\n1\n";
  write_file("db/order.new", new_order);
  write_file("db/speciment.new", new_specimen);
  // The size and checksum are computed from the very bytes written to the .new file, and the name
  // is the table's own, without .new. The check compares these with the files to tell whether the
  // save can be finished.
  auto entry = [](const std::string& name, const std::string& bytes) {
    Checksum sum;
    sum.add(bytes.data(), bytes.size());
    return JournalEntry{name, bytes.size(), sum.value()};
  };
  write_file("db/journal", journal_text({entry("order", new_order), entry("speciment", new_specimen)}));
  auto before = folder_stamps("db");
  RunResult r = run_binary_with({"--check"});
  EXPECT_EQ(r.status, 1);
  // db/order still holds one record on disk; the count of 2 can only come from order.new. The
  // unchanged stamps below show that the check read the new pair without finishing the save
  // itself.
  EXPECT_EQ(r.out,
            "db/aquarium: 2 записи\ndb/feed: 1 запись\ndb/fish: 2 записи\ndb/speciment: 2 записи\n"
            "db/client: 1 запись\ndb/order: 2 записи\n"
            "db/journal: сохранение было прервано, следующий запуск завершит его; таблицы проверены "
            "такими, какими они станут после этого\n"
            "Итог: найдено проблем: 1.\n");
  EXPECT_EQ(folder_stamps("db"), before);

  // A journal that does not match its files will be dropped: the tables as they are.
  write_file("db/speciment.new", new_specimen + "junk");
  // The journal and order.new are still there, as the first check changed nothing. The four added
  // bytes make speciment.new differ from its entry, which drops the whole pair: db/order counts
  // one record again although order.new still matches.
  r = run_binary_with({"--check"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, CLEAN_COUNTS +
                       "db/journal: журнал прерванного сохранения не совпадает с файлами, следующий "
                       "запуск отбросит его; таблицы проверены такими, какие они сейчас\n"
                       "Итог: найдено проблем: 1.\n");
}

TEST(Check, EveryWarningIsListedNotOnlyTheFirstTwenty) {
  TempFolder folder;
  // Thirty species that all eat feed 9, which the feed table does not hold, give thirty warnings
  // of one kind, ten more than the twenty in the test's name.
  std::string fish = "30\n";
  for (int i = 1; i <= 30; ++i) fish += std::to_string(i) + "\nP\n9\n1\n";
  // With no specimens, clients or orders nothing else can be wrong, so the total must be exactly
  // 30.
  write_db({CONSISTENT_DB.aquarium, CONSISTENT_DB.feed, fish, "0\n", "0\n", "0\n"});
  RunResult r = run_binary_with({"--check"});
  EXPECT_EQ(r.status, 1);
  for (int i = 1; i <= 30; ++i)
    EXPECT_NE(r.out.find("Предупреждение: Вид рыбки " + std::to_string(i) + " «P»: нет корма с номером 9\n"),
              std::string::npos)
        << i;
  EXPECT_NE(r.out.find("Итог: найдено проблем: 30.\n"), std::string::npos) << r.out;
}

TEST(Check, FolderFromTheOptionOrTheEnvironmentNamesItsFiles) {
  TempFolder folder;
  fs::create_directory("a");
  fs::create_directory("b");
  write_db(CONSISTENT_DB);
  // write_db always writes to db/, so the shop is moved afterwards. With no db/ left, a run that
  // ignored the environment could not pass.
  fs::rename("db", "a/shop");
  RunResult r = run_binary_with({"--check"}, "", 20000, {"LC_ALL=C.UTF-8", "FISHSHOP_DB=a/shop"});
  EXPECT_EQ(r.status, 0);
  // The first 19 bytes end just after the count and its blank, before the Cyrillic word, so the
  // comparison does not cut a letter of several bytes in half.
  EXPECT_EQ(r.out.substr(0, 19), "a/shop/aquarium: 2 ");
  // The option wins over the environment.
  r = run_binary_with({"-d", "b", "--check"}, "", 20000, {"LC_ALL=C.UTF-8", "FISHSHOP_DB=a/shop"});
  // b is an empty folder while a/shop is a sound shop, so status 1 and the names under b/ show
  // which of the two was read. Each missing file is a problem of its own, hence the total of 6.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "b/aquarium: файла нет\nb/feed: файла нет\nb/fish: файла нет\n"
                   "b/speciment: файла нет\nb/client: файла нет\nb/order: файла нет\n"
                   "Файл b/aquarium не найден\nФайл b/feed не найден\nФайл b/fish не найден\n"
                   "Файл b/speciment не найден\nФайл b/client не найден\nФайл b/order не найден\n"
                   "Ссылки между таблицами не проверены: не все таблицы прочитаны.\n"
                   "Итог: найдено проблем: 6.\n");
  // The shop itself runs on the folder given, naming its files by it.
  write_file("a/shop/feed", "1\nx\n");
  r = run_binary_with({"--db", "a/shop"}, "0");
  // A start that is refused tells its error on standard error, unlike --check, which puts the same
  // kind of message in its report on standard output.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Ошибка в файле a/shop/feed, строка 2: ожидалось целое число\n");
}

// ---- export ----

// A plain RFC 4180 reader: rows of fields, CRLF between rows.
std::vector<std::vector<std::string>> read_csv(const std::string& text, bool& well_formed) {
  // Walks the text once, byte by byte, and pushes a row only at its CRLF. Malformed text clears
  // well_formed but does not stop the reading, so a failing test can still show the rows. For
  // example, \"a\"\"b\",c and a CRLF give one row of the two fields a\"b and c.
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  well_formed = true;
  size_t i = 0;
  // in_quotes holds between the opening and the closing quote. quoted stays set after the closing
  // quote until the field ends, so that text after it is noticed. field_started tells a quote that
  // opens a field from one in its middle.
  bool quoted = false, in_quotes = false, field_started = false;
  while (i < text.size()) {
    char c = text[i];
    if (in_quotes) {
      // This must be tested before the closing quote below, or a doubled quote would end the
      // field. The bound on i makes a quote that is the last byte of the text a closing one.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        i += 2;
      } else if (c == '"') {
        in_quotes = false;
        ++i;
      } else {
        field += c;
        ++i;
      }
      // Inside quotes commas and line ends belong to the field, so the separators below must not
      // see them.
      continue;
    }
    if (c == '"' && !field_started) {
      quoted = in_quotes = field_started = true;
      ++i;
    } else if (c == ',') {
      // Pushed even when nothing was read, so that two commas in a row give an empty field and the
      // later columns keep their places.
      row.push_back(field);
      field.clear();
      quoted = field_started = false;
      ++i;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      row.push_back(field);
      rows.push_back(row);
      row.clear();
      field.clear();
      quoted = field_started = false;
      i += 2;
    } else {
      // What reaches this branch is field text. It is malformed if the field's quotes have already
      // closed, or if it is a quote inside an unquoted field, a CR without its LF, or an LF alone.
      // The byte is kept all the same.
      if (quoted || c == '"' || c == '\r' || c == '\n') well_formed = false;
      field += c;
      field_started = true;
      ++i;
    }
  }
  if (!field.empty() || !row.empty()) well_formed = false;  // no CRLF after the last row
  return rows;
}

// Builds what the CSV should hold from the loaded table: a header of the field names, then a row
// for each record in file order. Columns follow FIELDS<Record>; numbers are written in decimal and
// texts are converted to UTF-8, the encoding the export is expected in.
template <typename Record>
std::vector<std::vector<std::string>> rows_of(const Table<Record>& table, const Encoding& utf8) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> header;
  for (const Field<Record>& f : FIELDS<Record>) header.push_back(f.name);
  rows.push_back(header);
  for (const Record& r : table.items) {
    std::vector<std::string> row;
    for (const Field<Record>& f : FIELDS<Record>)
      row.push_back(f.kind == FieldKind::INTEGER ? std::to_string(r.*(f.integer))
                                                 : to_console(utf8, r.*(f.text)));
    rows.push_back(row);
  }
  return rows;
}

TEST(Export, EveryTableReadsBackFromItsCsvWithCommasQuotesAndCyrillic) {
  TempFolder folder;
  // Values chosen to strain the export: a comma, quotes at the start and inside of a name, an
  // empty name, a tab, negative ids, and both ends of the 32-bit range in one specimen.
  write_db("3\n1\n" + cp("Морской, 200 л") + "\n1\n2\n" + cp("\"Тропики\" у окна") + "\n2\n-5\n" +
               cp("") + "\n0\n",
           "2\n1\n" + cp("Мотыль, \"живой\"") + "\n2\nflakes\tmix\n",
           "1\n1\n" + cp("Гуппи") + "\n1\n2\n", "2\n1\n1\n1\n5\n5\n1\n-7\n1\n2\n2147483647\n-2147483648\n0\n",
           "1\n1\n" + cp("Иванов И. И., «без скидки»") + "\n", "1\n1\n1\n1\n1\n");
  Encoding utf8;
  ASSERT_TRUE(open_encoding("UTF-8", utf8));
  ShopTables t;
  std::string error;
  // The expected rows come from the same files, read here by the loader. They are built once,
  // before the runs, and so serve for both locales.
  ASSERT_TRUE(load_all_tables("db", t, error)) << error;
  struct Case {
    const char* table;
    std::vector<std::vector<std::string>> expected;
  };
  const Case cases[] = {
      {"aquarium", rows_of(t.aquariums, utf8)}, {"feed", rows_of(t.feeds, utf8)},
      {"fish", rows_of(t.fishes, utf8)},        {"speciment", rows_of(t.specimens, utf8)},
      {"client", rows_of(t.clients, utf8)},     {"order", rows_of(t.orders, utf8)},
  };
  // In any console codeset the CSV is UTF-8.
  for (const char* locale : {"LC_ALL=C.UTF-8", "LC_ALL=C"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.table) + " " + locale);
      RunResult r = run_binary_with({"--export", c.table}, "", 20000, {locale});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      bool well_formed = false;
      // read_csv sets well_formed, so this comparison has to come before the check of the flag.
      EXPECT_EQ(read_csv(r.out, well_formed), c.expected);
      EXPECT_TRUE(well_formed) << r.out;
    }
  }
  // Fields are quoted only where they must be.
  RunResult r = run_binary_with({"--export", "aquarium"});
  // The bytes are compared here, since read_csv would accept needless quotes too. Aquarium 1 is
  // quoted for its comma. Aquarium 2 is quoted for its quotes, each of them doubled, which puts
  // three at the start. The empty name of aquarium -5 is nothing between two commas.
  EXPECT_EQ(r.out,
            "id,name,type\r\n1,\"Морской, 200 л\",1\r\n2,\"\"\"Тропики\"\" у окна\",2\r\n-5,,0\r\n");
}

TEST(Export, AMissingOrBrokenTableIsAnErrorOnStandardError) {
  TempFolder folder;
  write_db(CONSISTENT_DB);
  write_file("db/order", "2\n1\n");
  RunResult r = run_binary_with({"--export", "order"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Ошибка в файле db/order, строка 3: файл обрывается: записей меньше, чем указано в первой строке\n");
  fs::remove("db/order");
  r = run_binary_with({"--export", "order"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Файл db/order не найден\n");
  // The other tables are not needed for one table's export.
  r = run_binary_with({"--export", "client"});
  // db/order is still missing at this point, so success here shows that only the named table was
  // read.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "id,fio\r\n1,C\r\n");
}

// ---- backup ----

TEST(Backup, CopiesTheSixFilesByteForByteAndTheShopRunsFromTheCopy) {
  TempFolder folder;
  write_db(CONSISTENT_DB);
  auto before = folder_stamps("db");
  RunResult r = run_binary_with({"--backup", "copy"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Копия таблиц записана в папку copy\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(folder_stamps("db"), before);
  for (const std::string& name : TABLE_FILES) EXPECT_EQ(file("copy/" + name), file("db/" + name)) << name;
  // Exactly the six tables: a temporary file left in the copy would make the count larger, and the
  // comparisons by name above would not notice it.
  EXPECT_EQ(std::distance(fs::directory_iterator("copy"), fs::directory_iterator()), 6);
  EXPECT_EQ(run_binary_with({"--db", "copy", "--check"}).status, 0);
  r = run_binary_with({"--db", "copy"}, "15");
  EXPECT_EQ(r.status, 0);
  // The row of client 1, which the shop can only have from the files in copy.
  EXPECT_NE(r.out.find("1\tC\n"), std::string::npos) << r.out;
}

TEST(Backup, AFolderThatHoldsATableFileIsRefusedAndLeftAsItWas) {
  TempFolder folder;
  write_db(CONSISTENT_DB);
  fs::create_directory("copy");
  write_file("copy/notes.txt", "mine");
  write_file("copy/client", "mine too");
  auto before = folder_stamps("copy");
  RunResult r = run_binary_with({"--backup", "copy"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Both reasons for refusal hold here, as notes.txt is there too; the message names the table
  // file, the more telling of the two.
  EXPECT_EQ(r.err, "Папка copy уже содержит файл таблицы client: копия не сделана\n");
  EXPECT_EQ(folder_stamps("copy"), before);
  // Nor does a folder of other files take the copy: a backup goes into an
  // empty folder or none, and never touches a file it did not make.
  fs::remove("copy/client");
  before = folder_stamps("copy");
  r = run_binary_with({"--backup", "copy"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Папка copy не пуста: копия не сделана\n");
  EXPECT_EQ(folder_stamps("copy"), before);
  // Nothing under this name may stay beside the target after a refusal.
  EXPECT_FALSE(fs::exists(".copy.fishshop-backup"));
  fs::remove("copy/notes.txt");
  // The folder exists but is now empty, which is enough for the backup to go into it.
  EXPECT_EQ(run_binary_with({"--backup", "copy"}).status, 0);
  EXPECT_EQ(file("copy/client"), CONSISTENT_DB.client);
}

TEST(Backup, AShopWithAMissingFileIsNotCopied) {
  TempFolder folder;
  write_db(CONSISTENT_DB);
  fs::remove("db/fish");
  RunResult r = run_binary_with({"--backup", "copy"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Копия не сделана: Файл db/fish не найден\n");
  // The refusal must come without leaving a folder behind, since an incomplete copy could be taken
  // for a backup.
  EXPECT_FALSE(fs::exists("copy"));
}

// ---- beside a running shop ----

// A shop of many fish, so that every save of an entry takes a while: the
// tools running meanwhile must see each pair of files whole, never the
// order of one entry with the specimen file of the one before.
TEST(ToolsBesideTheShop, BackupsAndChecksDuringEntriesSeeNoHalfOfASave) {
  TempFolder folder;
  const int SPECIMENS = 100000;
  std::string speciment = std::to_string(SPECIMENS) + "\n";
  // All of species 2 in aquarium 2 and unsold, with no orders yet: a sound shop with far more fish
  // than the 150 orders below can sell.
  for (int i = 1; i <= SPECIMENS; ++i) speciment += std::to_string(i) + "\n2\n2\n5\n5\n0\n";
  write_db({CONSISTENT_DB.aquarium, CONSISTENT_DB.feed, CONSISTENT_DB.fish, speciment, CONSISTENT_DB.client, "0\n"});

  BinarySession shop;
  ASSERT_TRUE(shop.started());
  // The tools start only once the shop shows its menu, so they run beside the entries and not
  // beside its start.
  ASSERT_TRUE(shop.wait_for_tail(menu_prompt()));
  std::atomic<bool> entering{true};
  std::atomic<int> backups{0}, checks{0};
  // A plain vector is enough: only the tools thread adds to it, and the test reads it after the
  // join.
  std::vector<std::string> failures;
  std::thread tools([&] {
    // The flag is looked at between rounds, so a round that has begun is finished, its copy
    // removed included. A new number for each round gives each backup a folder that does not exist
    // yet, as a folder with files in it would be refused.
    for (int round = 0; entering; ++round) {
      std::string copy = "copy" + std::to_string(round);
      RunResult b = run_binary_with({"--backup", copy});
      if (b.status != 0) failures.push_back("backup: " + b.err);
      RunResult c = run_binary_with({"--db", copy, "--check"});
      if (c.status != 0) failures.push_back("check of " + copy + ": " + c.out);
      RunResult live = run_binary_with({"--check"});
      if (live.status != 0) failures.push_back("check of db: " + live.out);
      ++backups;
      ++checks;
      fs::remove_all(copy);
    }
  });
  // Orders sell the unsold fish one after another; each new fish brings a
  // pair save of aquarium and specimens.
  for (int i = 0; i < 300 && !testing::Test::HasFailure(); ++i) {
    // Waiting from this offset skips the output of earlier entries, whose identical questions
    // would otherwise satisfy the wait at once.
    size_t from = shop.out().size();
    shop.send(i % 2 == 0 ? "26" : "24");
    if (i % 2 == 0) {
      ASSERT_TRUE(shop.wait_for(ASK_CLIENT, from));
      shop.send("1\n");
      ASSERT_TRUE(shop.wait_for(ASK_FISH, from));
      shop.send("2\n");
    } else {
      ASSERT_TRUE(shop.wait_for(ASK_FISH, from));
      shop.send("2\n2\n5\n5\n");
    }
    ASSERT_TRUE(shop.wait_for(menu_prompt(), from + 1));
  }
  // The flag must be cleared before the join, or the tools thread would go on and the join never
  // return. The join in turn comes before failures is read.
  entering = false;
  tools.join();
  shop.send("0");
  EXPECT_EQ(shop.finish(), 0);
  EXPECT_EQ(shop.err(), "") << "the shop reported a failed save";
  EXPECT_EQ(shop.out().find("Не удалось"), std::string::npos);
  // Without one whole round during the entries, the empty list of failures would prove nothing.
  EXPECT_GT(backups.load(), 0);
  std::cout << "[          ] " << backups.load() << " backups and checks during the entries\n";
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_EQ(run_binary_with({"--check"}).status, 0);
}

// 400,000 clients of 89-letter names: 41.6 MB of records, a CSV of 77 MB.
// Under a limit of 70 MB of address space the export cannot hold its CSV
// beside the table, nor the import its file beside the rows: each goes
// through in pieces, and the import gives back the table byte for byte.
std::string long_named_clients() {
  constexpr int CLIENTS = 400000;
  const std::string letters(88, cp("Ж")[0]);
  std::string table = std::to_string(CLIENTS) + "\n";
  for (int i = 1; i <= CLIENTS; ++i) table += std::to_string(i) + "\n" + letters + " " + std::to_string(i) + "\n";
  return table;
}

TEST(ToolMemory, AnExportAndItsImportBackFitBesideTheTableUnderALimitTheirCsvDoesNot) {
  if (UNDER_ASAN) GTEST_SKIP() << "the sanitizer's shadow memory does not fit a limit of address space";
  constexpr uint64_t LIMIT = uint64_t{70} << 20;
  TempFolder folder;
  const std::string table = long_named_clients();
  write_db("", "", "", "", table, "");
  // A thread's arena alone is 64 MB of address space.
  const std::vector<std::string> env = {"LC_ALL=C.UTF-8", "FISHSHOP_THREADS=1"};
  RunResult r = run_with_address_limit(env, {"--export", "client", "--csv=semicolon"}, LIMIT);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_GT(r.out.size(), LIMIT);
  EXPECT_EQ(r.out.substr(0, 21), "\xEF\xBB\xBFid;fio\r\n1;ЖЖЖЖ");
  write_file("clients.csv", r.out);
  std::string().swap(r.out);
  write_file("db/client", "0\n");
  r = run_with_address_limit(env, {"--import", "client", "clients.csv"}, LIMIT);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(file("db/client") == table) << "the imported table is not the exported one";
}

// The export lets go of the shop's lock before its first row: while its
// reader takes nothing, another copy enters a client and saves, and the
// export, read at last, is the table as it was read.
TEST(Export, AReaderThatTakesNothingHoldsBackNoSaveOfAnotherCopy) {
  TempFolder folder;
  DbFiles db = CONSISTENT_DB;
  db.client = "30000\n";
  for (int i = 1; i <= 30000; ++i) db.client += std::to_string(i) + "\nClient " + std::to_string(i) + "\n";
  write_db(db);
  SpawnedBinary exporting = spawn_binary({"LC_ALL=C.UTF-8"}, {}, {"--export", "client"});
  ASSERT_GE(exporting.pid, 0);
  close(exporting.in);
  // Its first bytes are out: the table has been read. The rest (half a
  // megabyte) waits for room in the pipe.
  struct pollfd p {exporting.out, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 20000), 1);
  RunResult entry = run_binary("25Петров\n0", 20000);
  EXPECT_EQ(entry.status, 0) << entry.err;
  EXPECT_EQ(entry.err, "");
  EXPECT_EQ(file("db/client").substr(0, 6), "30001\n");
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = read(exporting.out, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(exporting.out);
  close(exporting.err);
  int status = 0;
  waitpid(exporting.pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(out.substr(0, 17), "id,fio\r\n1,Client ");
  EXPECT_EQ(out.substr(out.size() - 22), "\r\n30000,Client 30000\r\n") << "the export is not the table it read";
}

// On eight threads, whose stacks take address space too, limits about the
// table's size leave room to read it and not always to write it: the
// export then ends with one line saying so, never an abort.
TEST(ToolMemory, AnExportWithoutRoomForItsPiecesSaysSoInOneLine) {
  if (UNDER_ASAN) GTEST_SKIP() << "the sanitizer's shadow memory does not fit a limit of address space";
  TempFolder folder;
  write_db("", "", "", "", long_named_clients(), "");
  const std::string unread = "Не удалось прочитать файл db/client: недостаточно памяти, чтобы разместить его записи\n";
  const std::string unwritten = "Недостаточно памяти, чтобы записать таблицу db/client в CSV; выгрузка прервана.\n";
  for (uint64_t mb = 56; mb <= 96; mb += 8) {
    SCOPED_TRACE(std::to_string(mb) + " MB");
    RunResult r = run_with_address_limit({"LC_ALL=C.UTF-8", "FISHSHOP_THREADS=8"},
                                         {"--export", "client"}, mb << 20);
    if (r.status == 0) {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out.substr(r.out.size() - 8), "400000\r\n");
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err == unread || r.err == unwritten) << r.err;
  }
}

}  // namespace
