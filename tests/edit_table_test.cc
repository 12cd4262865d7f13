// fishshop --edit through the real binary, driven by scripted editors: a
// shell script as $EDITOR rewrites the form with sed (or fails, or is
// killed, or leaves it as it is), and each path is judged by the table file,
// its .old copy, the status and the form's temporary file, which must be
// private while it lives and gone afterwards.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/terminal/console.h"
#include "console/tools/edit_table.h"
#include "console/terminal/encoding.h"
#include "storage/disk/file_seam.h"
#include "testing/faulty_seam.h"
#include "tests/binary_session.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// A shop with one problem of its own (fish 2 names feed 9, which is not
// there): an edit is judged by the problems it brings, not by those it found.
// Specimen 1 of aquarium 1 is sold to client 1 by order 1.
const std::string AQUARIUM = "2\n1\nРиф\n1\n2\nОкно\n2\n";
const std::string FEED = "1\n1\nМотыль\n";
const std::string FISH = "2\n1\nПиранья\n1\n1\n2\nГуппи\n9\n2\n";
const std::string SPECIMEN = "2\n1\n1\n1\n5\n5\n1\n2\n2\n2\n5\n5\n0\n";
const std::string CLIENT = "2\n1\nОрлов И. П.\n2\nПетрова\n";
const std::string ORDER = "1\n1\n1\n1\n1\n";

const std::string CORRECTED = "2\n1\nОрлова И. П.\n2\nПетрова\n";

// A shop in the current folder, a folder for the forms, and an editor
// script that notes the mode and the path of the file it was given before
// it runs its body.
class Edit {
 public:
  Edit() {
    write_db(cp(AQUARIUM), cp(FEED), cp(FISH), SPECIMEN, cp(CLIENT), ORDER);
    fs::create_directory(tmp());
  }
  const std::string& path() const { return folder_.path(); }
  std::string tmp() const { return folder_.path() + "/tmp"; }
  std::string editor() const { return folder_.path() + "/editor.sh"; }

  void set_editor(const std::string& body) {
    write_file(editor(), "stat -c %a \"$1\" >> modes\necho \"$1\" >> paths\n" + body + "\n");
  }
  std::vector<std::string> env(std::vector<std::string> locale = {"LC_ALL=C.UTF-8"}) const {
    locale.push_back("PATH=/usr/bin:/bin");
    locale.push_back("EDITOR=sh " + editor());  // a command with an argument, as "nano -w"
    locale.push_back("TMPDIR=" + tmp());
    return locale;
  }
  RunResult run(const std::string& table, const std::string& input,
                const std::vector<std::string>& env) {
    return run_binary_with({"--edit", table}, input, 20000, env);
  }
  RunResult run(const std::string& table, const std::string& input = "") {
    return run(table, input, env());
  }
  RunResult run_tables(const std::vector<std::string>& tables, const std::string& input = "") {
    std::vector<std::string> args = {"--edit"};
    args.insert(args.end(), tables.begin(), tables.end());
    return run_binary_with(args, input, 20000, env());
  }

  // How many times the editor ran; each time its file was 0600, in the
  // folder for the forms, and none of them is left there now.
  int editor_runs() {
    std::vector<std::string> modes = lines("modes"), paths = lines("paths");
    for (const std::string& m : modes) EXPECT_EQ(m, "600") << "the form was readable by others";
    for (const std::string& p : paths) {
      EXPECT_EQ(p.rfind(tmp() + "/", 0), 0u) << p;
      EXPECT_FALSE(fs::exists(p)) << p << " is still there";
    }
    EXPECT_TRUE(fs::is_empty(tmp())) << "something was left in the folder for the forms";
    return static_cast<int>(modes.size());
  }

 private:
  static std::vector<std::string> lines(const std::string& path) {
    std::vector<std::string> out;
    std::string text = file(path);
    if (text == "<missing>") return out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  TempFolder folder_;
};

// A Russian locale in a one-byte codeset, made with localedef into `folder`
// (the machine need not have it installed). Empty if it cannot be made.
std::vector<std::string> koi8_locale(const std::string& folder) {
  std::string command = "localedef -i ru_RU -f KOI8-R " + folder + "/ru_RU.KOI8-R >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  return {"LOCPATH=" + folder, "LC_ALL=ru_RU.KOI8-R"};
}

std::string in_koi8(const std::string& utf8) {
  Encoding e;
  EXPECT_TRUE(open_encoding("KOI8-R", e));
  return to_console(e, cp(utf8));
}

std::string saved_line(int added, int changed, int removed) {
  return "Таблица db/client сохранена, прежняя - в db/client.old. Записей добавлено: " +
         std::to_string(added) + ", изменено: " + std::to_string(changed) +
         ", удалено: " + std::to_string(removed) + ".\n";
}

const std::string DROPPED = "Исправление не сохранено: таблица db/client осталась как была.\n";

// What a saved edit of the shop above says of the problem it had before.
const std::string NOTE =
    "Эти проблемы были в таблицах и до исправления, сохранению они не мешают:\n"
    "Предупреждение: Вид рыбки 2 «Гуппи»: нет корма с номером 9\n";

// UTF-8 text as a KOI8-R terminal shows it, quotes «» included.
std::string any_in_koi8(const std::string& utf8) {
  Encoding e;
  EXPECT_TRUE(open_encoding("KOI8-R", e));
  return program_text(e, utf8);
}

// The edits that save: each gives the new table file, the old one beside
// it, the counts and status 0, without a question (the shop's own problem
// is no new one).
TEST(Edit, ACorrectedRemovedOrAddedRecordIsSavedWithTheOldFileBesideIt) {
  struct Case {
    const char* what;
    std::string script;  // UTF-8; in the KOI8-R case the editor sees KOI8-R
    std::string client;  // the file after, UTF-8
    std::string said;
    bool koi8 = false;
  };
  const Case cases[] = {
      {"a Cyrillic name corrected", "sed -i 's/Орлов/Орлова/' \"$1\"", CORRECTED,
       saved_line(0, 1, 0)},
      {"the same in KOI8-R", "sed -i 's/Орлов/Орлова/' \"$1\"", CORRECTED, saved_line(0, 1, 0),
       true},
      {"a record removed", "sed -i '/^2\t/d' \"$1\"", "1\n1\nОрлов И. П.\n", saved_line(0, 0, 1)},
      // Id 0 gets one above the highest the table had, as the loading rules
      // give it; a tab and a backslash come back from their escapes.
      {"a record added with id 0", "printf '0\\tСидоров\\\\tА.\\\\\\\\Б.\\n' >> \"$1\"",
       "3\n1\nОрлов И. П.\n2\nПетрова\n3\nСидоров\tА.\\Б.\n", saved_line(1, 0, 0)},
      {"one of each, and the order changed",
       "sed -i 's/Петрова/Петрова А./; /^1\t/d' \"$1\" && printf '0\\tНовый\\n1\\tОрлов И. П.\\n' >> \"$1\"",
       "3\n2\nПетрова А.\n3\nНовый\n1\nОрлов И. П.\n", saved_line(1, 1, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Edit edit;
    std::vector<std::string> locale = {"LC_ALL=C.UTF-8"};
    if (c.koi8) {
      locale = koi8_locale(edit.path());
      if (locale.empty()) {
        std::cout << "[  SKIPPED ] no KOI8-R locale: localedef or the ru_RU sources are missing\n";
        continue;
      }
    }
    edit.set_editor(c.koi8 ? in_koi8(c.script) : c.script);
    RunResult r = edit.run("client", "", edit.env(locale));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.koi8 ? in_koi8(c.said) : c.said);
    EXPECT_EQ(r.err, c.koi8 ? any_in_koi8(NOTE) : NOTE);
    EXPECT_EQ(file("db/client"), cp(c.client));
    EXPECT_EQ(file("db/client.old"), cp(CLIENT));
    EXPECT_EQ(edit.editor_runs(), 1);
  }
}

// Whatever ends without a save leaves the table and its .old as they were.
TEST(Edit, AFailingKilledOrIdleEditorWritesNothing) {
  struct Case {
    const char* what;
    std::string script;
    int status;
    std::string out;
    std::string err;  // what standard error holds
  };
  const Case cases[] = {
      {"fails", "exit 3", 1, "", "Редактор завершился с кодом 3: таблица db/client не изменена.\n"},
      {"fails after writing", "sed -i 's/Орлов/Орлова/' \"$1\"; exit 1", 1, "",
       "Редактор завершился с кодом 1: таблица db/client не изменена.\n"},
      // sh may run the last command in its own place or as a child: the
      // editor then ends by the signal or with 128 + 9.
      {"killed", "sed -i 's/Орлов/Орлова/' \"$1\"; kill -KILL $$", 1, "", "не изменена.\n"},
      {"leaves the form as it was", ":", 0, "Таблица не изменена.\n", ""},
      // Blanks around a number and CR LF line ends read back as the same
      // table: nothing is written, and the last edit's .old stays.
      {"changes what reads back the same", "sed -i 's/^1\t/ 1 \t/; s/$/\\r/' \"$1\"", 0,
       "Таблица не изменена.\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Edit edit;
    write_file("db/client.old", "earlier");
    edit.set_editor(c.script);
    RunResult r = edit.run("client");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    EXPECT_EQ(file("db/client"), cp(CLIENT));
    EXPECT_EQ(file("db/client.old"), "earlier");
    EXPECT_EQ(edit.editor_runs(), 1);
  }
}

// A faulty line is named with its field and reason; "yes" reopens the
// editor on the operator's own text (the script checks that it still holds
// the fault), anything else ends with nothing written.
TEST(Edit, AFaultyFormIsReportedThenReopenedAsLeftOrDropped) {
  // First run: a letter in an id and a name too long. Second run: only if
  // the text is still the faulty one, mend it and correct the name.
  const std::string long_name(100, 'x');
  const std::string script =
      "if [ ! -e marker ]; then touch marker; sed -i 's/^1\t/1x\t/; s/Петрова/" + long_name +
      "/' \"$1\"\n"
      "else grep -q '^1x' \"$1\" || exit 7; sed -i 's/^1x\t/1\t/; s/" + long_name +
      "/Петрова/; s/Орлов/Орлова/' \"$1\"; fi";
  const std::string faults =
      "В исправленной таблице db/client есть ошибки:\n"
      "Строка 2, поле id: ожидалось целое число\n"
      "Строка 3, поле fio: текст длиннее 99 символов\n";
  const std::string question = "Исправить ещё раз? (д/н) ";
  struct Case {
    std::string input;
    bool mended;
  };
  const Case cases[] = {
      {"д\n", true}, {"Да\n", true}, {"yes\n", true}, {" Y \n", true},
      {"н\n", false}, {"нет\n", false}, {"\n", false}, {"дд\n", false}, {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("answer [" + c.input + "]");
    Edit edit;
    edit.set_editor(script);
    RunResult r = edit.run("client", c.input);
    if (c.mended) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, question + saved_line(0, 1, 0));
      EXPECT_EQ(r.err, faults + NOTE);
      EXPECT_EQ(file("db/client"), cp(CORRECTED));
      EXPECT_EQ(file("db/client.old"), cp(CLIENT));
      EXPECT_EQ(edit.editor_runs(), 2);
    } else {
      EXPECT_EQ(r.status, 1);
      // At the end of input the next line starts on a line of its own.
      EXPECT_EQ(r.out, question + (c.input.empty() ? "\n" : ""));
      EXPECT_EQ(r.err, faults + DROPPED);
      EXPECT_EQ(file("db/client"), cp(CLIENT));
      EXPECT_EQ(file("db/client.old"), "<missing>");
      EXPECT_EQ(edit.editor_runs(), 1);
    }
  }
}

// Problems the edit brings between the tables are faults of the form like
// any other, named by the records and, where the form holds the record at
// fault, by its line; the shop's own problem is not among them. There is
// no saving anyway: "yes" opens the editor again.
TEST(Edit, AnEditThatBringsProblemsIsRefusedAsAFaultyForm) {
  const std::string question = "Исправить ещё раз? (д/н) ";
  struct Case {
    const char* what;
    std::string table, script, input;
    std::string faults;  // standard error, all of it
  };
  const Case cases[] = {
      {"a client an order names, removed", "client", "sed -i '/^1\t/d' \"$1\"", "н\n",
       "В исправленной таблице db/client есть ошибки:\n"
       "Рыбка 1 продана клиенту 1, которого нет в таблице клиентов\n"
       "Заказ 1: нет клиента с номером 1\n"
       "Исправление не сохранено: таблица db/client осталась как была.\n"},
      {"the same, end of input at the question", "client", "sed -i '/^1\t/d' \"$1\"", "",
       "В исправленной таблице db/client есть ошибки:\n"
       "Рыбка 1 продана клиенту 1, которого нет в таблице клиентов\n"
       "Заказ 1: нет клиента с номером 1\n"
       "Исправление не сохранено: таблица db/client осталась как была.\n"},
      {"an aquarium whose fish now mix types", "aquarium",
       "sed -i 's/^2\tОкно\t2/2\tОкно\t1/' \"$1\"", "нет\n",
       "В исправленной таблице db/aquarium есть ошибки:\n"
       "Строка 3: Аквариум 2 «Окно» (хищные) содержит рыбку 2 вида 2 «Гуппи» (не хищная)\n"
       "Исправление не сохранено: таблица db/aquarium осталась как была.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Edit edit;
    edit.set_editor(c.script);
    const std::string path = "db/" + c.table;
    const std::string before = file(path);
    RunResult r = edit.run(c.table, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.faults);
    EXPECT_EQ(r.out, question + (c.input.empty() ? "\n" : ""));
    EXPECT_EQ(file(path), before);
    EXPECT_EQ(file(path + ".old"), "<missing>");
    EXPECT_EQ(edit.editor_runs(), 1);
  }
}

// A shop without problems: client 2 «D» has order 2, executed by specimen
// 2, which is sold to him; client 1 the same with order 1 and specimen 1;
// specimen 3 is unsold.
const DbFiles LINKED = {
    "2\n1\nA\n1\n2\nB\n2\n",
    "1\n1\nF\n",
    "2\n1\nP\n1\n1\n2\nN\n1\n2\n",
    "3\n1\n1\n1\n5\n5\n1\n2\n2\n2\n5\n5\n2\n3\n2\n2\n5\n5\n0\n",
    "2\n1\nC\n2\nD\n",
    "2\n1\n1\n1\n1\n2\n2\n2\n2\n",
};

// Linked records are corrected together: the form holds one part per
// table, the rules are checked on the whole result, and the changed tables
// are saved as one unit, each with its .old beside it.
TEST(Edit, SeveralTablesAreCorrectedInOneFormAndSavedAsOneUnit) {
  // Client 2 removed with his order, and the fish he had made unsold again.
  const std::string script =
      "sed -i '/^2\tD$/d; /^2\t2\t2\t2$/d; s/^2\t2\t2\t5\t5\t2$/2\t2\t2\t5\t5\t0/' \"$1\"";
  {
    Edit edit;
    write_db(LINKED);
    edit.set_editor(script);
    RunResult r = edit.run_tables({"client", "order", "speciment"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "Таблица db/client сохранена, прежняя - в db/client.old. Записей добавлено: 0, "
              "изменено: 0, удалено: 1.\n"
              "Таблица db/order сохранена, прежняя - в db/order.old. Записей добавлено: 0, "
              "изменено: 0, удалено: 1.\n"
              "Таблица db/speciment сохранена, прежняя - в db/speciment.old. Записей добавлено: 0, "
              "изменено: 1, удалено: 0.\n");
    EXPECT_EQ(file("db/client"), "1\n1\nC\n");
    EXPECT_EQ(file("db/order"), "1\n1\n1\n1\n1\n");
    EXPECT_EQ(file("db/speciment"), "3\n1\n1\n1\n5\n5\n1\n2\n2\n2\n5\n5\n0\n3\n2\n2\n5\n5\n0\n");
    EXPECT_EQ(file("db/client.old"), LINKED.client);
    EXPECT_EQ(file("db/order.old"), LINKED.order);
    EXPECT_EQ(file("db/speciment.old"), LINKED.speciment);
    // The highest client and order ids went with their records: kept.
    EXPECT_EQ(file("db/kept_ids"), "client 2\norder 2\n");
    RunResult check = run_binary_with({"--check"});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(edit.editor_runs(), 1);
  }
  {
    // The same without the orders: order 2 would name no client and a fish
    // that is not sold. Refused, and nothing is written.
    Edit edit;
    write_db(LINKED);
    edit.set_editor(script);
    RunResult r = edit.run_tables({"client", "speciment"}, "н\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "В исправленных таблицах db/client, db/speciment есть ошибки:\n"
              "Заказ 2: нет клиента с номером 2\n"
              "Заказ 2 выполнен рыбкой 2, которая не продана\n"
              "Исправление не сохранено: таблицы db/client, db/speciment остались как были.\n");
    EXPECT_EQ(on_disk(), (std::map<std::string, std::string>{
                             {"aquarium", LINKED.aquarium}, {"feed", LINKED.feed},
                             {"fish", LINKED.fish}, {"speciment", LINKED.speciment},
                             {"client", LINKED.client}, {"order", LINKED.order}}));
    EXPECT_EQ(file("db/client.old"), "<missing>");
    EXPECT_EQ(file("db/kept_ids"), "<missing>");
  }
  {
    // A table named twice is a mistake on the command line, as a word after
    // the options or with --edit again.
    for (const std::vector<std::string>& tables :
         {std::vector<std::string>{"client", "order", "client"},
          std::vector<std::string>{"client", "--edit", "client"}}) {
      SCOPED_TRACE(tables.back());
      Edit edit;
      RunResult r = edit.run_tables(tables);
      EXPECT_EQ(r.status, 2);
      EXPECT_NE(r.err.find("таблица client указана дважды"), std::string::npos) << r.err;
      EXPECT_EQ(edit.editor_runs(), 0);
    }
  }
}

// The highest id an edit took away is never given again: not by the next
// start, not by a shop started from a backup, not to a record of id 0.
TEST(Edit, AnIdAnEditTookAwayIsNeverGivenAgain) {
  Edit edit;
  write_db(LINKED);
  write_file("db/order", "1\n1\n1\n1\n1\n");
  write_file("db/speciment", "2\n1\n1\n1\n5\n5\n1\n3\n2\n2\n5\n5\n0\n");
  edit.set_editor("sed -i '/^2\tD$/d' \"$1\"");
  ASSERT_EQ(edit.run("client").status, 0);
  EXPECT_EQ(file("db/client"), "1\n1\nC\n");
  EXPECT_EQ(file("db/kept_ids"), "client 2\n");
  ASSERT_EQ(run_binary_with({"--backup", "copy"}).status, 0);
  EXPECT_EQ(file("copy/kept_ids"), "client 2\n");

  for (const char* folder : {"db", "copy"}) {
    SCOPED_TRACE(folder);
    RunResult r = run_binary_with({"--db", folder}, "25Новый\n0");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(file(std::string(folder) + "/client"), "2\n1\nC\n3\n" + cp("Новый") + "\n");
    // The new record holds the highest id now: the kept one is dropped.
    EXPECT_EQ(file(std::string(folder) + "/kept_ids"), "");
    EXPECT_EQ(run_binary_with({"--db", folder, "--check"}).status, 0);
  }

  // A record stored with id 0 gets its fresh id above a kept one.
  write_file("db/kept_ids", "client 7\n");
  write_file("db/client", "2\n1\nC\n0\nE\n");
  RunResult r = run_binary("15");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\n1\tC\n8\tE\n"), std::string::npos) << r.out;

  // So does a record an edit adds with id 0, and the kept id goes with it.
  write_file("db/client", "1\n1\nC\n");
  edit.set_editor("printf '0\\tF\\n' >> \"$1\"");
  RunResult added = edit.run("client");
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(file("db/client"), "2\n1\nC\n8\nF\n");
  EXPECT_EQ(file("db/kept_ids"), "");
  EXPECT_EQ(run_binary_with({"--check"}).status, 0);
}

// An edit is for a shop that is there: a mistyped --db makes nothing.
TEST(Edit, OnlyAnExistingShopIsEdited) {
  Edit edit;
  edit.set_editor("sed -i 's/Орлов/Орлова/' \"$1\"");
  std::vector<std::string> env = edit.env();
  env.push_back("FISHSHOP_DB=dbx");
  RunResult r = edit.run("client", "", env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Папка dbx не найдена: исправлять можно только таблицы существующего магазина\n");
  EXPECT_FALSE(fs::exists("dbx"));
  fs::create_directory("empty");
  env.back() = "FISHSHOP_DB=empty";
  r = edit.run("client", "", env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "В папке empty нет ни одного файла таблицы: исправлять можно только таблицы "
            "существующего магазина\n");
  EXPECT_TRUE(fs::is_empty("empty"));
  EXPECT_EQ(edit.editor_runs(), 0);
}

// A letter the terminal's codeset lacks is shown as \xHH and comes back as
// the same byte, also when another word of its line is changed.
TEST(Edit, ALetterTheTerminalLacksKeepsItsByteWhenItsLineIsChanged) {
  Edit edit;
  std::vector<std::string> locale = koi8_locale(edit.path());
  if (locale.empty()) GTEST_SKIP() << "no KOI8-R locale: localedef or the ru_RU sources are missing";
  write_file("db/client", "1\n1\n" + cp("Заказ №5, Орлов") + "\n");
  edit.set_editor(in_koi8("grep -q 'Заказ \\\\xFC5' \"$1\" && sed -i 's/Орлов/Орлова/' \"$1\""));
  RunResult r = edit.run("client", "", edit.env(locale));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(file("db/client"), "1\n1\n" + cp("Заказ №5, Орлова") + "\n");
}

// A form over the size limit is refused by its size, before it is read.
TEST(Edit, AFormOverTheSizeLimitIsRefusedBeforeItIsRead) {
  Edit edit;
  edit.set_editor("truncate -s 3G \"$1\"");
  RunResult r = edit.run("client", "н\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "В исправленной таблице db/client есть ошибки:\n"
            "Строка 1: файл занимает 3221225472 байт, больше 2147483648: это не текст, который "
            "был дан редактору\n" + DROPPED);
  EXPECT_EQ(file("db/client"), cp(CLIENT));
}

// The edit opens the shop as a start does: an interrupted save's leftovers
// are cleared and a missing file is created, each said as at a start.
TEST(Edit, OpensTheShopAsAStartDoes) {
  Edit edit;
  fs::remove("db/feed");
  write_file("db/client.new", "half");
  write_file("db/order.old.new", "half");  // an edit killed while it kept the old file
  write_file("db/kept_ids.new", "half");
  edit.set_editor(":");
  RunResult r = edit.run("client");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Таблица не изменена.\n");
  EXPECT_EQ(r.err, "Файл db/feed не найден, создана пустая таблица\n");
  EXPECT_EQ(file("db/feed"), "0\n");
  EXPECT_EQ(file("db/client.new"), "<missing>");
  EXPECT_EQ(file("db/order.old.new"), "<missing>");
  EXPECT_EQ(file("db/kept_ids.new"), "<missing>");
  EXPECT_EQ(edit.editor_runs(), 1);
}

// The .old file is one generation, as private as its table, and the start,
// --check, --backup and the recovery of an interrupted save leave it alone.
TEST(Edit, TheOldFileHoldsThePreviousEditAndNothingElseTouchesIt) {
  Edit edit;
  chmod("db/client", 0640);
  edit.set_editor("sed -i 's/Орлов/Орлова/' \"$1\"");
  ASSERT_EQ(edit.run("client").status, 0);
  edit.set_editor("sed -i 's/Петрова/Петрова А./' \"$1\"");
  ASSERT_EQ(edit.run("client").status, 0);
  EXPECT_EQ(file("db/client.old"), cp(CORRECTED));
  struct stat st {};
  ASSERT_EQ(stat("db/client.old", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A temporary file of a save that never finished makes the start clear up.
  write_file("db/client.new", "half");
  EXPECT_EQ(run_binary("0\n").status, 0);
  EXPECT_EQ(file("db/client.new"), "<missing>");
  RunResult check = run_binary_with({"--check"});
  EXPECT_EQ(check.status, 1);  // fish 2's feed
  EXPECT_EQ(check.out.find(".old"), std::string::npos) << check.out;
  EXPECT_EQ(run_binary_with({"--backup", "copy"}).status, 0);
  EXPECT_EQ(file("copy/client.old"), "<missing>");
  EXPECT_EQ(file("db/client.old"), cp(CORRECTED));
}

// A tmpfs of 64 KiB on a new folder for the life of the guard; `mounted`
// is false (with the reason in `why`) where that is not allowed.
class SmallMount {
 public:
  explicit SmallMount(const std::string& at) : at_(fs::absolute(at).string()) {
    fs::create_directory(at_);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=64k") == 0;
    if (!mounted_) why_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
  }
  ~SmallMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  bool make_read_only() {
    return ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  // Fills what is left of it with a file of its own.
  void fill() {
    int fd = open((at_ + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, "x", 1) > 0) {
    }
    close(fd);
  }

 private:
  std::string at_;
  bool mounted_ = false;
  std::string why_;
};

// A folder that cannot be written is refused before the editor opens; a
// disk too full for the copy of the previous file stops the save before it
// touches the table.
TEST(Edit, AReadOnlyOrFullFolderKeepsTheTableAsItWas) {
  for (bool read_only : {true, false}) {
    SCOPED_TRACE(read_only ? "read-only" : "full");
    Edit edit;
    SmallMount mount("shop");
    if (!mount.mounted()) GTEST_SKIP() << mount.why();
    for (const char* base : {"aquarium", "feed", "fish", "speciment", "client", "order"})
      fs::copy_file(std::string("db/") + base, std::string("shop/") + base);
    edit.set_editor("sed -i 's/Орлов/Орлова/' \"$1\"");
    if (read_only) ASSERT_TRUE(mount.make_read_only()) << std::strerror(errno);
    else mount.fill();
    std::vector<std::string> env = edit.env();
    env.push_back("FISHSHOP_DB=shop");
    RunResult r = edit.run("client", "", env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    if (read_only) {
      EXPECT_EQ(r.err,
                "Файл shop/client: в папку нельзя записывать, поэтому таблицу нельзя исправить.\n");
      EXPECT_EQ(edit.editor_runs(), 0);
    } else {
      EXPECT_EQ(r.err,
                NOTE + "Не удалось записать файл shop/client.old.new: на диске нет места\n"
                "Исправление не сохранено: таблица shop/client осталась как была.\n");
      EXPECT_EQ(edit.editor_runs(), 1);
    }
    EXPECT_EQ(file("shop/client"), cp(CLIENT));
    EXPECT_EQ(file("shop/client.old"), "<missing>");
    EXPECT_EQ(file("shop/client.old.new"), "<missing>");
  }
}

// While an edit is open the folder is taken: a second edit and a copy of
// the shop are refused, each saying why; and an edit is refused while a
// copy runs the menus.
TEST(Edit, AnEditAndACopyOfTheShopNeverRunTogether) {
  const std::string busy = "Папка db уже используется другой запущенной копией программы";
  const std::string edited =
      "Папка db уже используется: в ней правят таблицы (--edit), меню откроются, когда правка "
      "закончится\n";
  const std::string in_menus =
      "Папка db уже используется: в ней работают меню других копий программы, а править "
      "таблицы можно, только когда ни одна копия не запущена\n";
  {
    Edit edit;
    // The editor says it is open, then waits on a FIFO until the test lets it go.
    ASSERT_EQ(mkfifo("release", 0600), 0);
    edit.set_editor("exec 3<>release; echo editing; read go <&3; sed -i 's/Орлов/Орлова/' \"$1\"");
    SessionOptions options;
    options.env = edit.env();
    options.args = {"--edit", "client"};
    BinarySession editing(options);
    ASSERT_TRUE(editing.wait_for("editing", 0));
    RunResult shop = run_binary("0\n");
    EXPECT_EQ(shop.status, 1);
    EXPECT_EQ(shop.err, edited);
    RunResult second = edit.run("feed");
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find(busy), std::string::npos) << second.err;
    int fd = open("release", O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "go\n", 3), 3);
    close(fd);
    EXPECT_EQ(editing.finish(), 0);
    EXPECT_EQ(file("db/client"), cp(CORRECTED));
    EXPECT_EQ(edit.editor_runs(), 1);
  }
  {
    Edit edit;
    edit.set_editor("sed -i 's/Орлов/Орлова/' \"$1\"");
    BinarySession shop;
    ASSERT_TRUE(shop.wait_for_tail(MAIN_MENU));
    RunResult r = edit.run("client");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(in_menus), std::string::npos) << r.err;
    EXPECT_EQ(edit.editor_runs(), 0);
    EXPECT_EQ(file("db/client"), cp(CLIENT));
    shop.send("0");
    EXPECT_EQ(shop.finish(), 0);
  }
}

// A signal that ends the program while the editor is open takes the form
// with it: the table's text is not left in the temporary folder. (Ctrl+C
// and Ctrl+\ go to the editor alone meanwhile.)
TEST(Edit, TheFormIsRemovedWhenASignalEndsTheProgram) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    Edit edit;
    ASSERT_EQ(mkfifo("release", 0600), 0);
    edit.set_editor("exec 3<>release; echo editing; read go <&3");
    SessionOptions options;
    options.env = edit.env();
    options.args = {"--edit", "client"};
    BinarySession editing(options);
    ASSERT_TRUE(editing.wait_for("editing", 0));
    ASSERT_EQ(kill(editing.pid(), sig), 0);
    // The signal goes on to the editor, which ends by it as a rule; should
    // it still be reading, let it go, so that it lets go of the program's
    // output too. (No reader left: it has ended already.)
    int fd = open("release", O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      EXPECT_EQ(write(fd, "go\n", 3), 3);
      close(fd);
    } else {
      EXPECT_EQ(errno, ENXIO);
    }
    EXPECT_EQ(editing.finish(), 128 + sig);
    EXPECT_EQ(edit.editor_runs(), 1);
    EXPECT_EQ(file("db/client"), cp(CLIENT));
    EXPECT_EQ(file("db/client.old"), "<missing>");
  }
}

}  // namespace

namespace {

// A signal that ends the program while the editor is open goes to the
// editor too, and the form is removed only once the editor has ended: an
// editor that saves its text as it is told to end (here it appends a line)
// leaves nothing behind, and one that does not end is killed after a short
// while. The table is left as it was either way.
TEST(Edit, ASignalThatEndsTheProgramIsPassedToTheEditorAndTheFormGoesAfterIt) {
  struct Case {
    const char* what;
    int sig;
    std::string body;
    std::string mark;  // what the editor wrote when the signal came
  };
  const std::string saving =
      "form=$1\n"
      "on() { printf '0\\tПоздний\\n' >> \"$form\"; echo \"$1\" > mark; exit 0; }\n"
      "trap 'on TERM' TERM; trap 'on HUP' HUP\n"
      // Short sleeps in the foreground: the shell runs its trap after each.
      "echo editing\nwhile :; do sleep 0.05; done\n";
  const Case cases[] = {
      {"SIGTERM, the editor saves and ends", SIGTERM, saving, "TERM\n"},
      {"SIGHUP, the editor saves and ends", SIGHUP, saving, "HUP\n"},
      {"SIGTERM, the editor ignores it", SIGTERM,
       "trap '' TERM HUP\necho editing\nexec sleep 30\n", "<missing>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Edit edit;
    edit.set_editor(c.body);
    SessionOptions options;
    options.env = edit.env();
    options.args = {"--edit", "client"};
    BinarySession editing(options);
    ASSERT_TRUE(editing.wait_for("editing", 0));
    ASSERT_EQ(kill(editing.pid(), c.sig), 0);
    EXPECT_EQ(editing.finish(), 128 + c.sig);
    EXPECT_EQ(file("mark"), c.mark);
    EXPECT_EQ(edit.editor_runs(), 1);  // the form is gone, nothing else left
    EXPECT_EQ(file("db/client"), cp(CLIENT));
    EXPECT_EQ(file("db/client.old"), "<missing>");
  }
}

}  // namespace

namespace {

// An edit costs about what holding its table costs, not a copy of it: under
// a limit of address space below twice the table's records, a change to one
// line of 400,000 clients is saved. A change to every line needs the
// records changed beside the table, which do not fit: that edit is refused
// with a message, the form goes and the table stays as it was.
TEST(Edit, AnEditOfATableOfMoreThanHalfTheMemoryLimitIsSaved) {
  if (UNDER_ASAN) GTEST_SKIP() << "the sanitizer's shadow memory does not fit a limit of address space";
  constexpr int CLIENTS = 400000;           // 41.6 MB of records
  constexpr rlim_t LIMIT = rlim_t{80} << 20;  // a second copy would not fit
  std::string table = std::to_string(CLIENTS) + "\n";
  for (int i = 1; i <= CLIENTS; ++i) table += std::to_string(i) + "\nClient " + std::to_string(i) + "\n";
  struct Case {
    const char* what;
    std::string script;
    int status;
    std::string said;  // on standard output, or on errors when the edit fails
  };
  const Case cases[] = {
      {"one line changed", "sed -i '2s/$/!/' \"$1\"", 0,
       "Таблица db/client сохранена, прежняя - в db/client.old. Записей добавлено: 0, "
       "изменено: 1, удалено: 0.\n"},
      {"every line changed", "sed -i 's/$/!/; 1s/!$//' \"$1\"", 1,
       "Недостаточно памяти, чтобы прочитать или проверить форму рядом с таблицами магазина.\n"
       "Исправление не сохранено: таблица db/client осталась как была.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Edit edit;
    write_file("db/client", table);
    edit.set_editor(c.script);
    std::vector<std::string> env = edit.env();
    env.push_back("FISHSHOP_THREADS=1");  // a thread's arena alone is 64 MB of address space
    RunResult r = run_with_address_limit(env, {"--edit", "client"}, LIMIT);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(c.status == 0 ? r.out : r.err, c.said);
    EXPECT_EQ(edit.editor_runs(), 1);
    if (c.status != 0) {
      EXPECT_EQ(file("db/client"), table);
      EXPECT_EQ(file("db/client.old"), "<missing>");
      continue;
    }
    std::string changed = table;
    changed.insert(changed.find("\n2\n"), "!");
    EXPECT_TRUE(file("db/client") == changed) << "the saved table is not the form's";
    EXPECT_EQ(file("db/client.old"), table);
  }
}

}  // namespace

namespace {

// A seam on which the form grows by a line right after its first read, as
// it does under an editor that returned at once and writes on in the
// background.
struct FormWrittenWhileRead : FaultySeam {
  std::string form;  // the path of the form, once opened
  int fd = -1;
  bool done = false;
  int open_read(int dir, const char* name) override {
    const int got = FaultySeam::open_read(dir, name);
    if (fd < 0 && std::string_view(name).find("/tmp/") != std::string_view::npos) {
      fd = got;
      form = name;
    }
    return got;
  }
  long read(int f, char* into, size_t room) override {
    const long n = FaultySeam::read(f, into, room);
    if (f == fd && !done) {
      done = true;
      int out = ::open(form.c_str(), O_WRONLY | O_APPEND);
      EXPECT_GE(out, 0);
      const std::string line = "3\tИванов\n";
      EXPECT_EQ(::write(out, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      ::close(out);
    }
    return n;
  }
};

TEST(Edit, AFormThatChangesWhileItIsReadIsDroppedAndNothingIsSaved) {
  Edit shop;
  shop.set_editor("sed -i 's/Орлов /Орлова /' \"$1\"");
  const std::string before = file("db/client");
  const std::string editor = "sh " + shop.editor();
  ASSERT_EQ(::setenv("EDITOR", editor.c_str(), 1), 0);
  ASSERT_EQ(::setenv("TMPDIR", shop.tmp().c_str(), 1), 0);
  FormWrittenWhileRead seam;
  std::string out, err;
  int status;
  {
    FileSeamOverride in_place(seam);
    Console console = string_console("", &out, &err);
    status = run_edit(console, "db", {"client"});
  }
  ::unsetenv("EDITOR");
  ::unsetenv("TMPDIR");
  ASSERT_TRUE(seam.done) << "the form was never read: " << err;
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "Файл " + seam.form +
                     " изменился, пока его читали: редактор ещё пишет в него? Дождитесь, пока "
                     "он закончит, и исправьте снова.\nИсправление не сохранено: таблица "
                     "db/client осталась как была.\n");
  EXPECT_EQ(file("db/client"), before);
  EXPECT_FALSE(fs::exists("db/client.old"));
  EXPECT_FALSE(fs::exists(seam.form));
}

}  // namespace
