#include "testing/shop_session.h"

#include <fcntl.h>

#include <cerrno>

#include "console/console.h"
#include "console/encoding.h"
#include "console/main_loop.h"
#include "console/problems.h"
#include "storage/rule_book.h"
#include "storage/shop_check.h"
#include "storage/records.h"
#include "storage/shop_start.h"
#include "storage/shop_sync.h"

namespace shop_session {

namespace {

// Faults a disk really gives a save.
constexpr int FAULT_ERRNOS[] = {EIO, ENOSPC, EDQUOT, EACCES, EROFS, EFBIG, EPERM, EMFILE};

std::string lines(std::initializer_list<const char*> utf8_lines) {
  std::string text;
  for (const char* line : utf8_lines) text += cp866(line) + "\n";
  return text;
}

}  // namespace

std::string_view split_fault(std::string_view input, Fault& fault) {
  fault = Fault{};
  if (input.empty()) return input;
  const unsigned char mode = static_cast<unsigned char>(input[0]);
  const bool one = mode >= 0xF0 && input.size() >= 3;
  const bool two = mode >= 0xE0 && mode < 0xF0 && input.size() >= 4;
  if (!one && !two) return input;
  fault.err = FAULT_ERRNOS[mode & 7];
  fault.step = 1 + static_cast<unsigned char>(input[1]) +
               256 * (static_cast<unsigned char>(input[2]) & 0x0F);
  if (one) {
    fault.lasting = (mode & 8) != 0;
    return input.substr(3);
  }
  fault.second_step = fault.step + 1 + static_cast<unsigned char>(input[3]);
  return input.substr(4);
}

const std::vector<std::pair<std::string, std::string>>& small_shop() {
  static const std::vector<std::pair<std::string, std::string>> files = {
      {"aquarium", lines({"3", "1", "Риф", "1", "2", "Озеро", "2", "3", "Пустой", "0"})},
      {"feed", lines({"3", "1", "Мотыль", "2", "Хлопья", "2147483646", "Артемия"})},
      {"fish", lines({"3", "1", "Пиранья", "1", "1", "2", "Гуппи", "2", "2", "3", "Неон", "2", "2"})},
      {"speciment", lines({"3", "1", "1", "1", "300", "20", "1", "2", "1", "1", "50", "10", "0",
                           "3", "2", "2", "5", "3", "0"})},
      {"client", lines({"2", "1", "Иванов Иван", "2", "Петрова Анна"})},
      {"order", lines({"2", "1", "1", "1", "1", "2", "3", "2", "0"})},
  };
  return files;
}

bool put_small_shop(FileSeam& seam) {
  int rc = seam.make_folder(AT_FDCWD, "db", SHOP_FOLDER_MODE);
  if (rc < 0 && rc != -EEXIST) return false;
  int dir = seam.open_folder(AT_FDCWD, "db");
  if (dir < 0) return false;
  bool all = true;
  for (const auto& [name, text] : small_shop()) {
    seam.unlink(dir, name.c_str());
    int fd = seam.create(dir, name.c_str(), 0644);
    if (fd < 0) {
      all = false;
      continue;
    }
    all = seam.write(fd, text.data(), text.size()) == static_cast<long>(text.size()) && all;
    all = seam.close(fd) == 0 && all;
  }
  seam.close(dir);
  return all;
}

End run(FileSeam& disk, std::string_view input, const Fault& fault, const EntryWatch* watch,
        bool on_terminal, bool shared) {
  End end;
  FileSeamOverride on_disk(disk);
  clear_all_tables();
  std::vector<std::string> notices;
  std::string error;
  Folder folder;
  ShopSync sync;
  end.opened = open_shop_files("db", folder, shop, notices, error, false, shared ? &sync : nullptr);
  if (!end.opened) {
    end.err = error;
    return end;
  }
  for (const std::string& notice : notices) end.err += notice + "\n";

  FaultySeam faulty;
  faulty.under = &disk;
  if (fault.step > 0) {
    faulty.fail_errno = fault.err;
    if (fault.lasting) faulty.fail_from = fault.step;
    else faulty.fail_steps.insert(fault.step);
    if (fault.second_step > 0) faulty.fail_steps.insert(fault.second_step);
  }
  Console console = string_console(std::string(input), &end.out, &end.err);
  warn_about_problems(console, shop, "db", check_shop(shop));
  console.on_terminal = on_terminal;
  {
    FileSeamOverride failing(faulty);
    end.status = run_menu(console, folder, watch, shared ? &sync : nullptr);
  }
  end.answer_missing = console.answer_missing;
  end.failures = faulty.failures;
  end.trace = std::move(faulty.trace);
  return end;
}

std::string trace_text(const std::vector<FaultySeam::Step>& trace) {
  std::string text;
  for (const FaultySeam::Step& s : trace)
    text += std::string(file_call_name(s.call)) + (s.name.empty() ? "" : " " + s.name) + "\n";
  return text;
}

}  // namespace shop_session
