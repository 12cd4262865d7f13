// --edit and --import in-process, whose save of a table and the file of
// kept ids passes its commit point and then cannot rename the file of kept
// ids: once (the rename tried again at once succeeds) or for good (the next
// start finishes it). The change stands either way and the run ends with
// status 0; only a file still waiting is told of, in the menus' words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/terminal/console.h"
#include "console/tools/edit_table.h"
#include "console/tools/history_report.h"
#include "console/tools/import_table.h"
#include "storage/disk/file_seam.h"
#include "storage/disk/folder.h"
#include "storage/shop/backup.h"
#include "storage/shop/shop_start.h"
#include "testing/faulty_seam.h"
#include "tests/test_support.h"

namespace {

// Fails the renames of one temporary file: the first `times` of them, or
// every one when `times` is negative.
struct FailingRename : FaultySeam {
  std::string from;
  int times = -1;
  int failed = 0;
  int rename(int from_dir, const char* name, int to_dir, const char* to) override {
    if (from == name && (times < 0 || failed < times)) {
      ++failed;
      return -EIO;
    }
    return FaultySeam::rename(from_dir, name, to_dir, to);
  }
};

// Client 2, the last one, in no order: an edit that removes it, or an
// import above a kept id, saves db/client with db/kept_ids.
void write_shop() { write_db("", "", "", "", "2\n1\nC\n2\nD\n", ""); }

struct Tool {
  const char* name;
  std::function<int(Console&)> run;
  const char* saved_line;  // its line for the table saved, on the output
  const char* pending;     // then for db/kept_ids and db/history, when its rename waits
  const char* kept_ids;    // db/kept_ids once the save is finished
  const char* line;        // the change's line in the history, as history_of() tells it
};

const std::string REASON = "Не удалось заменить файл db/kept_ids: ошибка ввода-вывода\n";

TEST(PendingSave, AnEditOrImportPastItsCommitPointStandsAndSaysOnlyWhatStillWaits) {
  const Tool tools[] = {
      {"--edit client, client 2 removed",
       [](Console& c) {
         EnvSet visual("VISUAL", "sed -i '/^2\tD$/d'");
         return run_edit(c, "db", {"client"});
       },
       "Таблица db/client сохранена, прежняя - в db/client.old. Записей добавлено: 0, изменено: "
       "0, удалено: 1.\n",
       "Исправление сохранено, но файл db/kept_ids ещё не обновлён: следующий запуск закончит "
       "запись.\n"
       "Исправление сохранено, но файл db/history ещё не обновлён: следующий запуск закончит "
       "запись.\n",
       "client 2\n", "removed client 2"},
      {"--import client above kept id 4",
       [](Console& c) {
         write_file("db/kept_ids", "client 4\n");
         write_file("rows.csv", "id,fio\n,E\n");
         return run_import(c, "db", "client", "rows.csv", std::nullopt);
       },
       "Таблица db/client сохранена, прежняя - в db/client.old. Записей добавлено: 1, номер "
       "первой - 5, последней - 5. Файл прочитан в кодировке UTF-8.\n",
       "Загрузка сохранена, но файл db/kept_ids ещё не обновлён: следующий запуск закончит "
       "запись.\n"
       "Загрузка сохранена, но файл db/history ещё не обновлён: следующий запуск закончит "
       "запись.\n",
       "", "imported client 5"},
  };
  for (const Tool& tool : tools) {
    for (int times : {1, -1}) {
      SCOPED_TRACE(std::string(tool.name) + (times < 0 ? ", every rename fails" : ", once"));
      TempFolder tmp;
      write_shop();
      std::string out, err;
      FailingRename seam;
      seam.from = "kept_ids.new";
      seam.times = times;
      int status = 0;
      {
        FileSeamOverride over(seam);
        Console console = string_console("", &out, &err);
        status = tool.run(console);
        finish_output(console, status);
      }
      EXPECT_EQ(status, 0) << err;
      ASSERT_GE(seam.failed, 1);
      if (times > 0) {
        // Tried again at once, and done: nothing went wrong in the end.
        EXPECT_EQ(out, tool.saved_line);
        EXPECT_EQ(err, "");
        EXPECT_EQ(file("db/journal"), "<missing>");
        EXPECT_EQ(file("db/kept_ids"), tool.kept_ids);
        EXPECT_EQ(history_of(), std::vector<std::string>{tool.line});
        continue;
      }
      EXPECT_EQ(out, std::string(tool.pending) + tool.saved_line);
      EXPECT_EQ(err, REASON);
      EXPECT_NE(file("db/journal"), "<missing>");
      EXPECT_NE(file("db/kept_ids.new"), "<missing>");
      // The block waits for the renames before it.
      EXPECT_EQ(file("db/history"), "<missing>");
      const std::string client = file("db/client");

      // Until then the tools read the history as that start will leave it:
      // the reports count the waiting block, the backup copies it.
      std::string shown, said;
      {
        Console console = string_console("", &shown, &said);
        EXPECT_EQ(run_history(console, "db", "client", 0), 0);
        flush(console);
      }
      EXPECT_EQ(said, "");
      EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1) << shown;
      const std::string waiting_shown = shown;
      std::string error;
      ASSERT_TRUE(backup_shop("db", "copy", error)) << error;
      EXPECT_EQ(history_of("copy/history"), std::vector<std::string>{tool.line});

      // The next start finishes it, as the journal says.
      Folder folder;
      ShopTables tables;
      std::vector<std::string> notices;
      ASSERT_TRUE(open_shop_files("db", folder, tables, notices, error)) << error;
      EXPECT_TRUE(notices.empty());
      EXPECT_EQ(file("db/journal"), "<missing>");
      EXPECT_EQ(file("db/kept_ids.new"), "<missing>");
      EXPECT_EQ(file("db/kept_ids"), tool.kept_ids);
      EXPECT_EQ(file("db/client"), client);
      EXPECT_EQ(history_of(), std::vector<std::string>{tool.line});
      EXPECT_EQ(file("copy/history"), file("db/history"));
      shown.clear();
      {
        Console console = string_console("", &shown, &said);
        EXPECT_EQ(run_history(console, "db", "client", 0), 0);
        flush(console);
      }
      EXPECT_EQ(shown, waiting_shown);
    }
  }
}

}  // namespace
