// fishshop --import through the real binary: a table of CSV files, each
// accepted one judged by the table file it leaves, each refused one by the
// problems listed and a table left as it was; the round trip from --export
// for every table; and the shop taken while an import runs.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "console/terminal/console.h"
#include "console/tools/csv.h"
#include "console/terminal/encoding.h"
#include "console/tools/import_table.h"
#include "testing/faulty_seam.h"
#include "tests/binary_session.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// A consistent shop: aquarium 1 peaceful, 2 without a type; feed 1; species
// 1 peaceful; specimen 1 unsold in aquarium 1; client 1; order 1 of client
// 1 for species 1, waiting.
const DbFiles SHOP = {
    "2\n1\nРиф\n2\n2\nПусто\n0\n", "1\n1\nМотыль\n",      "1\n1\nГуппи\n1\n2\n",
    "1\n1\n1\n1\n5\n5\n0\n",         "1\n1\nОрлов И. П.\n", "1\n1\n1\n1\n0\n",
};

// The constants are UTF-8 and the tables are stored in code page 866, so every text goes through
// cp() on its way to the disk. Call it after making a TempFolder, since the tests work with
// relative paths such as db/client.
void write_shop() {
  write_db(cp(SHOP.aquarium), cp(SHOP.feed), cp(SHOP.fish), cp(SHOP.speciment), cp(SHOP.client),
           cp(SHOP.order));
}

// Gives the table as write_shop() wrote it, but still in UTF-8: put it through cp() before
// comparing it with a file. A name that is none of the first five gets the order table, so a
// misspelt table in a case shows up as a wrong comparison, not as an error here.
std::string table_file(const std::string& table) {
  if (table == "aquarium") return SHOP.aquarium;
  if (table == "feed") return SHOP.feed;
  if (table == "fish") return SHOP.fish;
  if (table == "speciment") return SHOP.speciment;
  if (table == "client") return SHOP.client;
  return SHOP.order;
}

const std::string MARK(UTF8_MARK);

// The text passes through code page 866 before it reaches the codeset asked for, so a case can
// only use characters that code page 866 has. A letter such as é has to be given to the import as
// UTF-8 directly.
std::string in_codeset(const char* codeset, const std::string& utf8) {
  Encoding e;
  EXPECT_TRUE(open_encoding(codeset, e));
  return to_console(e, cp(utf8));
}

std::string in_cp1251(const std::string& utf8) { return in_codeset("CP1251", utf8); }

// The line printed after a save. first and last are ids, not a count, and ids given in the file
// may leave gaps: four rows that end up as 5, 6, 7 and 9 are saved("client", 4, 5, 9).
std::string saved(const std::string& table, int added, int first, int last,
                  const std::string& encoding = "UTF-8") {
  return "Таблица db/" + table + " сохранена, прежняя - в db/" + table +
         ".old. Записей добавлено: " + std::to_string(added) + ", номер первой - " +
         std::to_string(first) + ", последней - " + std::to_string(last) +
         ". Файл прочитан в кодировке " + encoding + ".\n";
}

// Only the heading of a refusal: a case appends its problem lines to it, each with its own line
// end. Pass from when the rows did not come from rows.csv, as for standard input.
std::string refused(const std::string& table, const std::string& from = "файле rows.csv") {
  return "В " + from + " есть ошибки, таблица db/" + table + " не изменена:\n";
}

// The % keeps the place of the highest id given out so far; id_used() fills it in.
const std::string ID_USED =
    "не больше %, наибольшего номера, который таблица уже выдавала: оставьте поле пустым или 0, "
    "и запись получит новый номер";

// The first % found is the placeholder, since the text put before it holds only a word and digits.
// id_used(4, 4) reads "номер 4 не больше 4, ...": an id equal to the highest one is refused like a
// lower one.
std::string id_used(int id, int last) {
  std::string text = "номер " + std::to_string(id) + " " + ID_USED;
  text.replace(text.find('%'), 1, std::to_string(last));
  return text;
}

struct Case {
  const char* what;
  std::string table;
  std::string csv;                  // the file's bytes
  std::vector<std::string> extra;   // arguments after the file
  std::string err;                  // standard error, UTF-8
  // The empty string works as the sign of a refusal because a saved table file begins with its
  // count of records and so cannot be empty.
  std::string after;                // the table file after, UTF-8; "" if refused
  std::string out = "";             // standard output when saved; from saved() otherwise
  bool standard_input = false;
};

// Runs one case in a folder and shop of its own, so no case sees what another left. The tables are
// read before and after the run: a refusal must leave all of them as they were, an accepted import
// must change the one table and keep its former bytes in .old.
void run_case(const Case& c) {
  SCOPED_TRACE(c.what);
  TempFolder folder;
  write_shop();
  std::vector<std::string> args = {"--import", c.table, c.standard_input ? "-" : "rows.csv"};
  args.insert(args.end(), c.extra.begin(), c.extra.end());
  // With standard input no rows.csv is written, so the rows can reach the program only through the
  // pipe.
  if (!c.standard_input) write_file("rows.csv", c.csv);
  const std::map<std::string, std::string> before = on_disk();
  RunResult r = run_binary_with(args, c.standard_input ? c.csv : "");
  // Compared for accepted files as well, because an import that succeeds may still print notes,
  // such as a name the table already holds.
  EXPECT_EQ(r.err, c.err);
  if (c.after.empty()) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(on_disk(), before) << "a refused import changed a table";
    // The copy of the former table belongs to a save, so a refusal must not leave one.
    EXPECT_FALSE(fs::exists("db/" + c.table + ".old"));
    return;
  }
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(file("db/" + c.table), cp(c.after));
  EXPECT_EQ(file("db/" + c.table + ".old"), cp(table_file(c.table)));
  // The imported table is taken out of both snapshots, and what is left must match exactly. This
  // catches an import that touches, say, the orders while adding a specimen.
  std::map<std::string, std::string> others = on_disk();
  others.erase(c.table);
  std::map<std::string, std::string> others_before = before;
  others_before.erase(c.table);
  EXPECT_EQ(others, others_before) << "an import changed another table";
}

TEST(Import, FilesInEitherDialectAndEncodingAreAppendedToTheTable) {
  const std::string TWO = "3\n1\nОрлов И. П.\n2\nПетров П.\n3\nСидорова\n";
  // Each ж is two bytes in UTF-8 and one in code page 866, so this text is 198 bytes in the file
  // and 99 in the table. It is taken, which shows that the limit of 99 counts the stored text and
  // not the bytes read.
  std::string letters;
  for (int i = 0; i < 99; ++i) letters += "ж";
  // Ids left empty or given as 0 continue from the highest id so far, rows above them included.
  // With record 1 in the table, the rows 5, empty, 0 and 9 become 5, 6, 7 and 9, and the count at
  // the head of the file becomes 5.
  const Case cases[] = {
      {"RFC 4180 without a mark", "client", "fio\r\nПетров П.\r\nСидорова\r\n", {}, "", TWO,
       saved("client", 2, 2, 3)},
      {"RFC 4180 with a mark", "client", MARK + "fio\r\nПетров П.\r\nСидорова\r\n", {}, "", TWO,
       saved("client", 2, 2, 3)},
      {"semicolons with a mark, as --csv=semicolon writes", "client",
       MARK + "id;fio\r\n;Петров П.\r\n0;Сидорова\r\n", {}, "", TWO, saved("client", 2, 2, 3)},
      {"semicolons without a mark, columns in another order, LF line ends", "client",
       "fio;id\nПетров П.;\nСидорова;0\n", {}, "", TWO, saved("client", 2, 2, 3)},
      {"code page 1251, as a Russian Excel saves CSV", "client",
       in_cp1251("fio;id\r\nПетров П.;\r\nСидорова;\r\n"), {}, "", TWO,
       saved("client", 2, 2, 3, "CP1251")},
      {"quotes, commas and semicolons inside a name", "client",
       "id,fio\r\n7,\"Сидоров, \"\"Сид\"\"; С.\"\r\n", {}, "",
       "2\n1\nОрлов И. П.\n7\nСидоров, \"Сид\"; С.\n", saved("client", 1, 7, 7)},
      {"ids given, missing and 0", "client", "id,fio\n5,А\n,Б\n0,В\n9,Г\n", {}, "",
       "5\n1\nОрлов И. П.\n5\nА\n6\nБ\n7\nВ\n9\nГ\n", saved("client", 4, 5, 9)},
      {"a text of 99 letters, from standard input", "client", "fio\n" + letters + "\n", {}, "",
       "2\n1\nОрлов И. П.\n2\n" + letters + "\n", saved("client", 1, 2, 2), true},
      {"a name the table holds, and one twice: notes that do not block", "client",
       "fio\nОрлов И. П.\nНовый\nНовый\n", {},
       "Такие тексты уже есть; это не ошибка (у двух клиентов может быть одно имя), записи "
       "добавлены:\nСтрока 2, поле fio: «Орлов И. П.» уже есть в таблице, у записи 1\n"
       "Строка 4, поле fio: «Новый» уже есть в строке 3 этого файла\n",
       "4\n1\nОрлов И. П.\n2\nОрлов И. П.\n3\nНовый\n4\nНовый\n", saved("client", 3, 2, 4)},
      {"a species with its feed and type", "fish", "type;name;feed_id\n1;Щука;1\n", {}, "",
       "2\n1\nГуппи\n1\n2\n2\nЩука\n1\n1\n", saved("fish", 1, 2, 2)},
      // The row is the table's order 1 again: a repeat, taken as the
      // option allows.
      {"an order keeps is_exicuted 0 and takes no fish", "order",
       "fish_id,client_id,is_exicuted\n1,1,0\n", {"--allow-repeats"}, "", "2\n1\n1\n1\n0\n2\n1\n1\n0\n",
       saved("order", 1, 2, 2)},
      // The waiting order of species 1 hears of no new fish.
      {"a specimen brings no notice", "speciment",
       "fish_id,aquarium_id,weigth,length,is_sold\n1,1,7,3,0\n", {}, "",
       "2\n1\n1\n1\n5\n5\n0\n2\n1\n1\n7\n3\n0\n", saved("speciment", 1, 2, 2)},
  };
  for (const Case& c : cases) run_case(c);
}

TEST(Import, TheSameClientsInEachEncodingAreStoredAlikeAndTheLineNamesTheEncoding) {
  // Five full names give the program enough letters to tell the encoding by itself. The first four
  // cases pass no --encoding, and the line printed must still name the right one.
  const std::string rows =
      "fio\r\nИванов Иван Петрович\r\nПетрова Анна\r\nСидоров С. С.\r\n"
      "Кузнецова Мария Ивановна\r\nЁжиков Пётр\r\n";
  const std::string after =
      "6\n1\nОрлов И. П.\n2\nИванов Иван Петрович\n3\nПетрова Анна\n4\nСидоров С. С.\n"
      "5\nКузнецова Мария Ивановна\n6\nЁжиков Пётр\n";
  // A single short name, used twice: with --encoding=koi8-r it is stored properly, and with
  // --encoding=utf-8 the same bytes are refused, so the option is followed and not replaced by a
  // guess.
  const std::string short_koi8 = in_codeset("KOI8-R", "fio\nПетров\n");
  const std::string short_after = "2\n1\nОрлов И. П.\n2\nПетров\n";
  const Case cases[] = {
      {"KOI8-R", "client", in_codeset("KOI8-R", rows), {}, "", after,
       saved("client", 5, 2, 6, "KOI8-R")},
      {"code page 866", "client", cp(rows), {}, "", after, saved("client", 5, 2, 6, "CP866")},
      {"code page 1251", "client", in_cp1251(rows), {}, "", after,
       saved("client", 5, 2, 6, "CP1251")},
      {"UTF-8", "client", rows, {}, "", after, saved("client", 5, 2, 6)},
      {"KOI8-R given, too short to tell", "client", short_koi8, {"--encoding=koi8-r"}, "",
       short_after, saved("client", 1, 2, 2, "KOI8-R")},
      {"code page 866 given, in capitals of the option", "client", cp("fio\nПетров\n"), {"--encoding", "CP866"},
       "", short_after, saved("client", 1, 2, 2, "CP866")},
      {"code page 1251 given, from standard input", "client", in_cp1251("fio\nПетров\n"),
       {"--encoding=cp1251"}, "", short_after, saved("client", 1, 2, 2, "CP1251"), true},
      {"UTF-8 given for a file in KOI8-R", "client", short_koi8, {"--encoding=utf-8"},
       refused("client") +
           "Строка 2, поле fio: текст не в кодировке UTF-8, в которой записан остальной файл\n",
       ""},
  };
  for (const Case& c : cases) run_case(c);
}

TEST(Import, EveryProblemIsListedWithItsLineAndColumnAndTheTableStaysAsItWas) {
  // A message that names a record uses the id the row would have got: the shop has species 1, so
  // the new Щука is already called species 2 in the complaint about feed 9.
  const Case cases[] = {
      {"an id already taken", "client", "id,fio\n2,Новый\n1,Дубль\n", {},
       refused("client") + "Строка 3, поле id: " + id_used(1, 1) + "\n", ""},
      {"a species naming a missing feed, and a type of 3", "fish",
       "name,feed_id,type\nЩука,9,1\nСом,1,3\n", {},
       refused("fish") + "Строка 2, поле feed_id: Вид рыбки 2 «Щука»: нет корма с номером 9\n"
                         "Строка 3, поле type: тип должен быть 1 (хищная) или 2 (не хищная)\n",
       ""},
      {"an unknown column", "client", "id,fio,phone\n2,А,555\n", {},
       refused("client") +
           "Строка 1, поле phone: такого столбца в таблице client нет (её столбцы: id, fio)\n",
       ""},
      {"a text of 100 bytes", "client", "fio\n" + std::string(100, 'x') + "\nКороткий\n", {},
       refused("client") + "Строка 2, поле fio: текст длиннее 99 символов\n", ""},
      {"a letter code page 866 lacks", "client", "fio\nКафе Café\n", {},
       refused("client") +
           "Строка 2, поле fio: символа «é» нет в кодовой странице 866, в которой хранятся "
           "таблицы\n",
       ""},
      {"a line break inside a name", "client", "fio\n\"Две\r\nстроки\"\nИванов\n", {},
       refused("client") +
           "Строка 2, поле fio: текст содержит перевод строки, а в таблице текст занимает одну "
           "строку\n",
       ""},
      {"a column missing: no row is read", "order", "fish_id,is_exicuted\n1,x\n", {},
       refused("order") + "Строка 1: нет столбца client_id: нужны все столбцы таблицы, кроме id\n",
       ""},
      {"--csv=comma forces the dialect a mark would have chosen", "client",
       MARK + "fio\r\nИванов, Иван\r\n", {"--csv=comma"},
       refused("client") + "Строка 2: полей 2, а в строке названий столбцов 1\n", ""},
      {"a specimen in an aquarium of no type, and a weight of 0", "speciment",
       "fish_id;aquarium_id;weigth;length;is_sold\n1;2;7;3;0\n1;1;0;3;0\n", {},
       refused("speciment") +
           "Строка 2, поле aquarium_id: Аквариум 2 «Пусто» (без типа) содержит рыбку 2 вида 1 "
           "«Гуппи» (не хищная)\n"
           "Строка 3, поле weigth: вес должен быть больше 0\n",
       ""},
      {"an order executed by a fish that is not sold", "order",
       "fish_id,client_id,is_exicuted\n1,1,1\n", {},
       refused("order") + "Строка 2, поле is_exicuted: Заказ 2 выполнен рыбкой 1, которая не продана\n",
       ""},
      {"repeated ids within the file", "client", "id,fio\n5,А\n5,Б\n", {},
       refused("client") + "Строка 3, поле id: В файле db/client номер 5 встречается 2 раза\n", ""},
      {"numbers that are none, and a quote left open", "order",
       "fish_id,client_id,is_exicuted\n1,один,0\n1,1,99999999999\n1,1,\"0\n", {},
       refused("order") + "Строка 2, поле client_id: ожидалось целое число\n"
                          "Строка 3, поле is_exicuted: число выходит за пределы 32-битного целого\n"
                          "Строка 4: кавычка, открывающая поле, не закрыта до конца файла\n",
       ""},
      {"an empty file, from standard input", "client", "", {},
       refused("client", "стандартном вводе") + "Строка 1: в файле нет строки названий столбцов\n",
       "", "", true},
  };
  for (const Case& c : cases) run_case(c);
}

// line is the row's line in the file and id the record it repeats. The cases expect a single such
// message, for the first row, however many rows repeat.
std::string all_repeated(int line, int id) {
  return "Строка " + std::to_string(line) + ": эта строка повторяет запись " + std::to_string(id) +
         " во всех полях, кроме id, и так каждая строка файла: похоже, файл уже загружен; чтобы "
         "всё же добавить записи, укажите --allow-repeats\n";
}

// A file is refused as a repeat only when every row without an id of its own matches a record in
// all other fields. A single new row lets the whole file in, the repeated rows too, since equal
// records can be meant.
TEST(Import, RowsThatAllRepeatTheTableAreRefusedAndSomeRepeatsAreTaken) {
  const std::string SPECIMEN = "fish_id,aquarium_id,weigth,length,is_sold\n";
  const Case cases[] = {
      {"every row is specimen 1 again, twice", "speciment", SPECIMEN + "1,1,5,5,0\n1,1,5,5,0\n",
       {}, refused("speciment") + all_repeated(2, 1), ""},
      {"the rows repeat the table's records in another order", "aquarium",
       "type,name\n0,Пусто\n2,Риф\n", {}, refused("aquarium") + all_repeated(2, 2), ""},
      {"every row repeats, allowed", "speciment", SPECIMEN + "1,1,5,5,0\n", {"--allow-repeats"},
       "", "2\n1\n1\n1\n5\n5\n0\n2\n1\n1\n5\n5\n0\n", saved("speciment", 1, 2, 2)},
      // Ten guppies may weigh alike: one new among them takes them all.
      {"a specimen like specimen 1 beside one that weighs more", "speciment",
       SPECIMEN + "1,1,5,5,0\n1,1,6,5,0\n", {}, "",
       "3\n1\n1\n1\n5\n5\n0\n2\n1\n1\n5\n5\n0\n3\n1\n1\n6\n5\n0\n",
       saved("speciment", 2, 2, 3)},
      // A row with its own id is new by it, whatever its other fields.
      {"a client of the table again under an id of its own", "client",
       "id,fio\n5,Орлов И. П.\n", {},
       "Такие тексты уже есть; это не ошибка (у двух клиентов может быть одно имя), записи "
       "добавлены:\nСтрока 2, поле fio: «Орлов И. П.» уже есть в таблице, у записи 1\n",
       "2\n1\nОрлов И. П.\n5\nОрлов И. П.\n", saved("client", 1, 5, 5)},
      {"a problem of its own is listed before the repeat", "speciment",
       SPECIMEN + "1,1,5,5,0\n1,1,0,5,0\n", {},
       refused("speciment") + "Строка 3, поле weigth: вес должен быть больше 0\n", ""},
  };
  for (const Case& c : cases) run_case(c);
}

TEST(Import, AClientListBroughtTwiceIsRefusedTheSecondTimeUnlessRepeatsAreAllowed) {
  TempFolder folder;
  write_shop();
  // Петров П. stands twice in the file. The first import still takes it, because a repeat within
  // the file is not a repeat of the table; only the second run finds every row among the records.
  write_file("rows.csv", "fio\nПетров П.\nСидорова\nПетров П.\n");
  RunResult r = run_binary_with({"--import", "client", "rows.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string once = "4\n1\nОрлов И. П.\n2\nПетров П.\n3\nСидорова\n4\nПетров П.\n";
  ASSERT_EQ(file("db/client"), cp(once));

  // Taken after the first import, so the refusal is judged against the table with its four records
  // and not against the shop as first written.
  const std::map<std::string, std::string> before = on_disk();
  r = run_binary_with({"--import", "client", "rows.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, refused("client") + all_repeated(2, 2));
  EXPECT_EQ(on_disk(), before) << "a refused import changed a table";
  // Still the table from before the first import: a refused run must not replace the copy that the
  // last save left.
  EXPECT_EQ(file("db/client.old"), cp(SHOP.client));

  // Here the option stands before --import, while the other cases put it after the file; both
  // places must work.
  r = run_binary_with({"--allow-repeats", "--import", "client", "rows.csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, saved("client", 3, 5, 7));
  EXPECT_EQ(r.err,
            "Такие тексты уже есть; это не ошибка (у двух клиентов может быть одно имя), записи "
            "добавлены:\n"
            "Строка 2, поле fio: «Петров П.» уже есть в таблице, у записи 2\n"
            "Строка 3, поле fio: «Сидорова» уже есть в таблице, у записи 3\n"
            "Строка 4, поле fio: «Петров П.» уже есть в строке 2 этого файла\n");
  // Cutting one character off replaces the count, 4 by 7, which works because the count is a
  // single digit. The old records stay as they were, and the three rows follow them as 5, 6 and 7.
  EXPECT_EQ(file("db/client"), cp("7" + once.substr(1) + "5\nПетров П.\n6\nСидорова\n7\nПетров П.\n"));
  EXPECT_EQ(file("db/client.old"), cp(once));
}

TEST(Import, AFileWithoutRowsChangesNothingAndAMissingFileOrShopIsSaid) {
  TempFolder folder;
  write_shop();
  // Below the column names come a row whose fields are all empty and a blank line. Neither is a
  // record, so the file counts as having none, and that is a success with status 0.
  write_file("rows.csv", "id;fio\r\n;\r\n\r\n");
  const std::map<std::string, std::string> before = on_disk();
  RunResult r = run_binary_with({"--import", "client", "rows.csv"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "В файле rows.csv нет записей: таблица db/client не изменена.\n");
  EXPECT_EQ(r.err, "");
  r = run_binary_with({"--import", "client", "none.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Не удалось открыть файл none.csv: нет такого файла или папки\n");
  EXPECT_EQ(on_disk(), before);
  EXPECT_FALSE(fs::exists("db/client.old"));
  fs::create_directory("empty");
  // rows.csv has no records either, but the missing shop is what must be reported, with status 1:
  // it may not pass as a file with nothing to add.
  r = run_binary_with({"--db", "empty", "--import", "client", "rows.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "В папке empty нет ни одного файла таблицы: загружать записи можно только в таблицы "
            "существующего магазина\n");
  // The refusal leaves no trace in the folder: no table, no history, no other file.
  EXPECT_TRUE(fs::is_empty("empty"));
}

TEST(Import, ProblemsTheShopHadBeforeAreListedOnceAndDoNotBlock) {
  TempFolder folder;
  write_shop();
  // The fault lies in the species while the import goes to the clients, so it is neither caused
  // nor cured by the new row. Comparing the whole error output also shows that the warning comes
  // just once.
  write_file("db/fish", cp("2\n1\nГуппи\n1\n2\n2\nСом\n9\n2\n"));  // feed 9 is not there
  write_file("rows.csv", "fio\nНовый\n");
  RunResult r = run_binary_with({"--import", "client", "rows.csv"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "Эти проблемы были в таблицах и до загрузки, сохранению они не мешают:\n"
            "Предупреждение: Вид рыбки 2 «Сом»: нет корма с номером 9\n");
  EXPECT_EQ(r.out, saved("client", 1, 2, 2));
}

TEST(Import, AKeptIdIsNeverGivenAgainAndGoesOnceARowIsAboveIt) {
  TempFolder folder;
  write_shop();
  // Says that client id 4 was given out before, although the highest id in the table is 1. Without
  // it the row below with id 4 would be accepted.
  write_file("db/kept_ids", "client 4\n");
  write_file("rows.csv", "id,fio\n4,Старый номер\n");
  RunResult r = run_binary_with({"--import", "client", "rows.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, refused("client") + "Строка 2, поле id: " + id_used(4, 4) + "\n");
  // A row without an id, to see where numbering goes on: after the kept id 4, so the record
  // becomes 5 and not 2.
  write_file("rows.csv", "id,fio\n,Новый\n");
  r = run_binary_with({"--import", "client", "rows.csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, saved("client", 1, 5, 5));
  // Two records with the ids 1 and 5: the count at the head is the number of records, not the
  // highest id.
  EXPECT_EQ(file("db/client"), cp("2\n1\nОрлов И. П.\n5\nНовый\n"));
  // The new record holds the highest id now: the kept one has nothing left to keep.
  EXPECT_EQ(file("db/kept_ids"), "");
  // The file of kept ids is now empty but still there, and the check must accept it so.
  EXPECT_EQ(run_binary_with({"--check"}).status, 0);
}

TEST(Import, ASaveThatFailsIsSaidAndLeavesTheTableAsItWas) {
  TempFolder folder;
  write_shop();
  std::string rows = "fio\n";
  // Two thousand records come to over 30,000 bytes in the table, far above the 4096 allowed, while
  // the old table is 16 bytes.
  for (int i = 0; i < 2000; ++i) rows += "Клиент " + std::to_string(i) + "\n";
  write_file("rows.csv", rows);
  // The copy of the old table fits under the limit; the new table does not.
  SessionOptions options;
  options.args = {"--import", "client", "rows.csv"};
  options.file_size_limit = 4096;
  BinarySession session(options);
  ASSERT_TRUE(session.started());
  // The failed write must come back as an ordinary exit with status 1, with the reason and the
  // fate of the table on standard error.
  EXPECT_EQ(session.finish(), 1);
  EXPECT_EQ(session.out(), "");
  EXPECT_EQ(session.err(),
            "Не удалось записать файл db/client.new: превышен допустимый размер файла\n"
            "Загрузка не сохранена: таблица db/client осталась как была.\n");
  EXPECT_EQ(file("db/client"), cp(SHOP.client));
  // The next start finds nothing to finish or clear.
  RunResult r = run_binary("0");
  EXPECT_EQ(r.status, 0);
  // An empty error output means that this start had no recovery or cleaning up to report after the
  // failed save.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(file("db/client"), cp(SHOP.client));
}

// Three million clients of 104 bytes each need more than a limit of 300 MB
// of address space; the file itself is 6 MB.
TEST(Import, RowsBeyondMemoryAreRefusedAndTheTableStaysAsItWas) {
  // GTEST_SKIP returns from the test here, before the rows are built.
  if (UNDER_ASAN) GTEST_SKIP() << "the sanitizer's shadow memory does not fit a limit of address space";
  TempFolder folder;
  write_shop();
  std::string rows = "fio\n";
  // The records alone take 3,000,000 times 104, or 312,000,000 bytes, and the limit is
  // 314,572,800. The 2.5 MB between them must hold everything else the process maps, so lowering
  // the number of rows or raising the limit can let the import fit.
  for (int i = 0; i < 3000000; ++i) rows += "x\n";
  write_file("rows.csv", rows);
  const RunResult r =
      run_with_address_limit({"LC_ALL=C.UTF-8"}, {"--import", "client", "rows.csv"}, uint64_t{300} << 20);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The message has no line or column, because no single row is at fault.
  EXPECT_EQ(r.err, refused("client") +
                     "недостаточно памяти, чтобы разместить записи файла рядом с таблицами "
                     "магазина\n");
  EXPECT_EQ(file("db/client"), cp(SHOP.client));
}

TEST(Import, WhileTheMenusRunTheShopIsTakenAndNothingIsWritten) {
  TempFolder folder;
  write_shop();
  write_file("rows.csv", "fio\nНовый\n");
  BinarySession menus;
  ASSERT_TRUE(menus.started());
  // The prompt shows that the menus are running and hold the shop. Without this wait the import
  // could start first and find the folder free.
  ASSERT_TRUE(menus.wait_for_tail(menu_prompt()));
  RunResult r = run_binary_with({"--import", "client", "rows.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Папка db уже используется: в ней работают меню других копий программы, а править "
            "таблицы можно, только когда ни одна копия не запущена\n");
  EXPECT_EQ(file("db/client"), cp(SHOP.client));
  // The menus are left in the usual way and must end with status 0: the refused import has not
  // disturbed them.
  menus.send("0");
  EXPECT_EQ(menus.finish(), 0);
}

// ---- a file written while it is read ----

// The real calls, with `meanwhile` done once right after the first read of
// rows.csv: what a spreadsheet saving over the file does while the import
// reads it.
struct WrittenWhileRead : FaultySeam {
  // May be left empty; the file is then read undisturbed, and read() still records that it was
  // read.
  std::function<void()> meanwhile;
  // The descriptor of rows.csv, or -1 until it is opened, so that reads of the shop's own files do
  // not set off the change.
  int fd = -1;
  bool done = false;

  int open_read(int dir, const char* name) override {
    const int got = FaultySeam::open_read(dir, name);
    // Only the first successful open of this name is remembered; a failed one leaves fd negative,
    // and a later open may still be taken.
    if (fd < 0 && std::string_view(name) == "rows.csv") fd = got;
    return got;
  }
  long read(int f, char* into, size_t room) override {
    // The real read comes first, so the program already holds bytes of the old file when the
    // change is made. In the other order it would simply read the new file from the start.
    const long n = FaultySeam::read(f, into, room);
    if (f == fd && !done) {
      // Set before the call, and also when there is nothing to call, so the change happens once at
      // most and the test can tell that the file was read at all.
      done = true;
      if (meanwhile) meanwhile();
    }
    return n;
  }
};

// Calls run_import() in this process, because the replaced file calls cannot reach into a
// separately started program. The first case changes nothing and must succeed, which shows that
// the refusals of the others come from the change and not from the seam.
TEST(Import, AFileWrittenWhileItIsReadIsRefusedAndNothingIsAdded) {
  // Some 200 KB, so that the first read leaves most of the file to come.
  std::string rows = "fio\n";
  for (int i = 0; i < 10000; ++i) rows += "Клиент " + std::to_string(i) + "\n";
  // O_APPEND writes at the end the file has at that moment, so the same helper refills a file just
  // cut to nothing and adds a row to a whole one. The assertions leave only the lambda when they
  // fail, not the test.
  const auto append = [](const std::string& more) {
    int fd = ::open("rows.csv", O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
    ::close(fd);
  };
  struct Case {
    const char* what;
    std::function<void()> meanwhile;  // empty: nothing happens
  };
  // The cut at 100001 falls inside a row: the column line and the rows 0 to 999 take 16,894 bytes,
  // and each later row 18, so one byte of row 5617 is left, half of its first letter.
  const Case cases[] = {
      {"read whole, nothing written meanwhile", {}},
      {"cut in the middle of a row", [] { ASSERT_EQ(::truncate("rows.csv", 100001), 0); }},
      {"cut, then written again to the same size",
       [&] {
         // The size ends up as it was, so comparing sizes alone would not notice this change.
         ASSERT_EQ(::truncate("rows.csv", 0), 0);
         append(rows);
       }},
      {"cut, then written again longer",
       [&] {
         ASSERT_EQ(::truncate("rows.csv", 0), 0);
         append(rows + "Ещё один\n");
       }},
      {"grown by a row", [&] { append("Ещё один\n"); }},
      {"saved beside and renamed over", [&] {
         // The open descriptor still leads to the old file, whole and of the old size, while the
         // name now leads to another file. This must be refused although nothing was cut or added.
         write_file("rows.csv.tmp", rows);
         ASSERT_EQ(::rename("rows.csv.tmp", "rows.csv"), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    write_shop();
    write_file("rows.csv", rows);
    // Saved a while ago, as a spreadsheet's file is: a rewrite within the
    // clock's tick after the open still moves its modification time.
    const struct timespec long_ago[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, "rows.csv", long_ago, 0), 0);
    const std::map<std::string, std::string> before = on_disk();
    // A new seam for each case, since fd and done keep their values once set.
    WrittenWhileRead seam;
    seam.meanwhile = c.meanwhile;
    std::string out, err;
    int status;
    {
      // The replaced calls are needed only while the import runs, so the seam is put in place
      // inside this block and the checks come after it; status is declared outside to outlive it.
      FileSeamOverride in_place(seam);
      Console console = string_console("", &out, &err);
      status = run_import(console, "db", "client", "rows.csv", {});
    }
    // Without this, a case whose change was never made would be judged as if it had been.
    ASSERT_TRUE(seam.done) << "the file was never read";
    if (!c.meanwhile) {
      EXPECT_EQ(status, 0) << err;
      // Client 1 is in the shop already, so the 10,000 rows become 2 to 10001, and the count at
      // the head of the table is 10001 too.
      EXPECT_EQ(out, saved("client", 10000, 2, 10001));
      EXPECT_EQ(file("db/client").substr(0, 6), "10001\n");
      continue;
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "Файл rows.csv изменился, пока его читали: ничего не добавлено.\n");
    EXPECT_EQ(on_disk(), before);
    EXPECT_FALSE(fs::exists("db/client.old"));
  }
}

TEST(Import, APipeNamedAsTheFileIsReadAsItComes) {
  TempFolder folder;
  write_shop();
  // The rows go in through a pipe, but under a file name and not as "-". A pipe has no fixed size
  // to compare, and the check for a file changed while it is read must not refuse it.
  RunResult r = run_binary_with({"--import", "client", "/dev/stdin"}, "fio\nНовый\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, saved("client", 1, 2, 2));
  EXPECT_EQ(file("db/client"), cp("2\n1\nОрлов И. П.\n2\nНовый\n"));
}

// ---- the round trip ----

// Every table with Cyrillic, characters only code page 866 has (box
// drawing, √, №, the no-break space), a comma, a semicolon, a quote, a tab
// and blanks at the ends; the texts hold every byte from 0x80 to 0xFF.
DbFiles round_trip_shop() {
  std::string high_a, high_b;
  // Counted in an int, since a signed char cannot hold 0x80 to 0xFF. The 128 bytes are then shared
  // out so that none is lost: 40 and 24 of high_a to an aquarium and a feed, 32 and 32 of high_b
  // to the two species.
  for (int b = 0x80; b < 0xC0; ++b) high_a += static_cast<char>(b);
  for (int b = 0xC0; b < 0x100; ++b) high_b += static_cast<char>(b);
  DbFiles db;
  db.aquarium = "3\n1\n" + cp("Риф, 200 л; \"юг\"") + "\n2\n2\n" + high_a.substr(0, 40) + "\n1\n3\n\n0\n";
  db.feed = "2\n1\n" + high_a.substr(40) + "\n2\n" + cp("  Мотыль\tживой  ") + "\n";
  db.fish = "2\n1\n" + high_b.substr(0, 32) + "\n1\n2\n2\n" + high_b.substr(32) + "\n2\n1\n";
  // The ids are 1, 2 and 4, and the orders below are 1 and 3. The gaps matter: an import that
  // numbered the rows afresh would give another file. Specimens 1 and 4 are sold to the clients 1
  // and 2, matching the orders that name them, so the shop passes the check.
  db.speciment = "3\n1\n1\n1\n5\n5\n1\n2\n2\n2\n7\n9\n0\n4\n1\n1\n3\n3\n2\n";
  db.client = "2\n1\n" + cp("Орлов И. П., «VIP» №1 ╬ √") + "\n2\n" + cp("Ёжикова Ё. Ё.") + "\n";
  db.order = "2\n1\n1\n1\n1\n3\n1\n2\n4\n";
  return db;
}

TEST(Import, ExportedThenImportedIntoTheEmptiedTableGivesTheSameFileAndASecondImportIsRefused) {
  const DbFiles db = round_trip_shop();
  const std::vector<std::pair<std::string, std::string>> tables = {
      {"aquarium", db.aquarium}, {"feed", db.feed},     {"fish", db.fish},
      {"speciment", db.speciment}, {"client", db.client}, {"order", db.order}};
  for (const auto& [table, content] : tables) {
    for (const char* dialect : {"--csv=comma", "--csv=semicolon"}) {
      SCOPED_TRACE(table + " " + dialect);
      TempFolder folder;
      write_db(db);
      // The shop must be consistent to begin with, otherwise a failed check after the import would
      // say nothing about the import.
      RunResult check = run_binary_with({"--check"});
      ASSERT_EQ(check.status, 0) << check.out;
      RunResult exported = run_binary_with({"--export", table, dialect});
      ASSERT_EQ(exported.status, 0);
      write_file("rows.csv", exported.out);
      // Emptied, not deleted, and only this table: the others still refer to its records. Those
      // broken references exist before the import, so they do not block it, and the rows coming
      // back with their old ids mend them.
      write_file("db/" + table, "0\n");
      RunResult r = run_binary_with({"--import", table, "rows.csv"});
      EXPECT_EQ(r.status, 0) << r.err;
      // Byte for byte, so ids, empty names, blanks at the ends and every high byte must survive
      // both the export and the import.
      EXPECT_EQ(file("db/" + table), content);
      EXPECT_EQ(file("db/" + table + ".old"), "0\n");
      EXPECT_EQ(run_binary_with({"--check"}).status, 0);
      // Once more: the ids are taken now.
      r = run_binary_with({"--import", table, "rows.csv"});
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("Строка 2, поле id: номер 1 не больше"), std::string::npos) << r.err;
      EXPECT_EQ(file("db/" + table), content);
    }
  }
}

}  // namespace
