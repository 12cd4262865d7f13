#include "console/edit_table.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <vector>

#include "console/command_line.h"
#include "console/console_input.h"
#include "console/messages.h"
#include "console/table_form.h"
#include "console/table_unit.h"
#include "console/terminal.h"
#include "console/problems.h"
#include "console/russian.h"
#include "storage/file_system.h"
#include "storage/kept_ids.h"
#include "storage/rule_book.h"
#include "storage/table_files.h"

namespace {

// ---- the form's temporary file ----

// The form holds the table's text (clients' names among it), so a signal
// that ends the program while the editor or a question waits must not leave
// it behind: the handler removes it by this copy of its path, then lets the
// signal end the program as it would have.
char form_path_for_signal[PATH_MAX] = {};
volatile sig_atomic_t form_path_set = 0;

extern "C" void remove_form_and_end(int sig) {
  if (form_path_set != 0) unlink(form_path_for_signal);
  signal(sig, SIG_DFL);
  raise(sig);
}

const int ENDING_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};

// The folder for the form: $TMPDIR, else /tmp, but never the shop's folder
// itself, which holds the tables alone.
std::string temporary_folder(const Folder& shop) {
  const char* env = std::getenv("TMPDIR");
  std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
  struct stat there {}, shop_st {};
  if (stat(dir.c_str(), &there) == 0 && fstat(shop.fd, &shop_st) == 0 &&
      there.st_dev == shop_st.st_dev && there.st_ino == shop_st.st_ino)
    dir = "/tmp";
  return dir;
}

// The form's file, readable by its owner alone, for the life of this value.
struct FormFile {
  std::string path;
  struct sigaction previous[std::size(ENDING_SIGNALS)] = {};
  bool guarded = false;

  FormFile() = default;
  FormFile(const FormFile&) = delete;
  FormFile& operator=(const FormFile&) = delete;
  ~FormFile() { remove(); }

  // Returns true iff the file holds what `write` gave; else `error` says
  // why (Russian).
  bool make(const std::string& dir, const std::string& table,
            const std::function<bool(const std::function<bool(std::string_view)>&)>& write,
            std::string& error) {
    std::string pattern = dir + "/fishshop-" + table + "-XXXXXX";
    if (pattern.size() >= sizeof form_path_for_signal) {
      error = msg::FORM_NOT_MADE_BEFORE + dir + ": " + reason_text(ENAMETOOLONG);
      return false;
    }
    // The handlers go in before the file exists, and the ending signals wait
    // while it is made, so that there is no moment when it could be left.
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int sig : ENDING_SIGNALS) sigaddset(&ending, sig);
    sigprocmask(SIG_BLOCK, &ending, &before);
    guard();
    std::memcpy(form_path_for_signal, pattern.c_str(), pattern.size() + 1);
    int fd = mkstemp(form_path_for_signal);
    int err = errno;
    if (fd >= 0) {
      path = form_path_for_signal;
      form_path_set = 1;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (fd < 0) {
      error = msg::FORM_NOT_MADE_BEFORE + dir + ": " + reason_text(err);
      return false;
    }
    // mkstemp makes it 0600 already; said again so that no umask or libc
    // could ever make the shop's data readable by others.
    bool written = fchmod(fd, S_IRUSR | S_IWUSR) == 0 &&
                   write([fd](std::string_view piece) {
                     return write_fully(fd, piece.data(), piece.size());
                   });
    err = errno;
    if (close(fd) != 0 && written) {
      written = false;
      err = errno;
    }
    if (!written) error = msg::FORM_NOT_WRITTEN_BEFORE + path + ": " + reason_text(err);
    return written;
  }

  void remove() {
    if (!path.empty()) unlink(path.c_str());
    path.clear();
    form_path_set = 0;
    if (!guarded) return;
    for (size_t i = 0; i < std::size(ENDING_SIGNALS); ++i)
      sigaction(ENDING_SIGNALS[i], &previous[i], nullptr);
    guarded = false;
  }

 private:
  void guard() {
    struct sigaction remover {};
    remover.sa_handler = remove_form_and_end;
    sigemptyset(&remover.sa_mask);
    for (size_t i = 0; i < std::size(ENDING_SIGNALS); ++i) {
      sigaction(ENDING_SIGNALS[i], nullptr, &previous[i]);
      // A signal ignored at start (nohup) stays ignored.
      if (previous[i].sa_handler != SIG_IGN) sigaction(ENDING_SIGNALS[i], &remover, nullptr);
    }
    guarded = true;
  }
};

// ---- the operator's answers ----

// Code page 866 letters and ASCII in lower case.
std::string lower_cp866(std::string text) {
  for (char& ch : text) {
    auto b = static_cast<unsigned char>(ch);
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 0x20);
    else if (b >= 0x80 && b <= 0x8F) b = static_cast<unsigned char>(b + 0x20);  // А..П
    else if (b >= 0x90 && b <= 0x9F) b = static_cast<unsigned char>(b + 0x50);  // Р..Я
    else if (b == 0xF0) b = 0xF1;                                               // Ё
    ch = static_cast<char>(b);
  }
  return text;
}

// Asks a yes-or-no question. Returns true iff the answer is "д" or "да" (in
// any case) or "y"/"yes"; anything else, and the end of input, means no.
bool ask_yes(Console& c, const char* question) {
  say(c, question);
  std::optional<Line> answer = read_line(c, 16);
  if (!answer) {
    say(c, "\n");  // what follows starts on a line of its own
    flush(c);
    return false;
  }
  std::string text;
  if (answer->cut || !from_console(c.encoding, answer->text, text)) return false;
  size_t from = text.find_first_not_of(' ');
  text = from == std::string::npos ? "" : lower_cp866(text.substr(from, text.find_last_not_of(' ') - from + 1));
  return text == cp866("д") || text == cp866("да") || text == "y" || text == "yes";
}

// ---- what an edit changes ----

struct Changes {
  size_t added = 0, changed = 0, removed = 0;
};

// Records are matched by id; where an id repeats, its records are paired in
// table order, and those left over count as added or removed.
template <typename Record>
Changes changes_between(const Table<Record>& before, const Table<Record>& after) {
  std::unordered_map<int32_t, std::vector<const Record*>> old_by_id;
  for (const Record& r : before.items) old_by_id[r.id].push_back(&r);
  std::unordered_map<int32_t, size_t> paired;
  Changes changes;
  for (const Record& r : after.items) {
    auto old = old_by_id.find(r.id);
    size_t& k = paired[r.id];
    if (old == old_by_id.end() || k == old->second.size()) {
      ++changes.added;
      continue;
    }
    if (!same_record(*old->second[k], r)) ++changes.changed;
    ++k;
  }
  for (const auto& [id, records] : old_by_id) changes.removed += records.size() - paired[id];
  return changes;
}

template <typename Record>
bool same_table(const Table<Record>& a, const Table<Record>& b) {
  if (a.items.size() != b.items.size()) return false;
  for (size_t i = 0; i < a.items.size(); ++i)
    if (!same_record(a.items[i], b.items[i])) return false;
  return true;
}

// ---- the edit ----

// What one edit works on: the shop's folder and tables, the tables named,
// and how messages name them ("db/client", or "db/client, db/order").
struct Edit {
  Console& c;
  std::string folder;
  std::vector<TableId> ids;
  ShopTables& tables;
  std::string shown;

  bool many() const { return ids.size() > 1; }
  std::string say_tables(const char* one, const char* several) const {
    return fill(many() ? several : one, {shown});
  }
  int dropped() const {
    say_error(c, say_tables(msg::EDIT_DROPPED_ONE, msg::EDIT_DROPPED_MANY));
    return EXIT_PROBLEMS;
  }
};

// The form written by the editor, read back a line at a time; false with a
// message when it cannot be read at all. A form over MAX_FORM_SIZE is one
// problem, found before a byte of it is read.
bool read_back(const Edit& e, const std::string& path, FormReader& form,
               std::vector<FormProblem>& faults, ShopTables& edited) {
  std::string error;
  bool too_big = false;
  uint64_t size = 0;
  bool read = read_file_in_pieces(
      path,
      [&](size_t bytes, const PieceReader& reader) {
        size = bytes;
        too_big = bytes > MAX_FORM_SIZE;
        return too_big || read_form(reader, form);
      },
      error);
  if (!read) {
    say_error(e.c, error);
    return false;
  }
  if (too_big) {
    faults = {FormProblem{1, "",
                          fill(msg::FORM_TOO_BIG, {std::to_string(size),
                                                   std::to_string(MAX_FORM_SIZE)})}};
    return true;
  }
  form.finish(edited, faults);
  return true;
}

bool unchanged(const Edit& e, const ShopTables& edited) {
  bool same = true;
  for (TableId id : e.ids)
    with_table(e.tables, id, [&](const auto& before) {
      same = same && same_table(before, table_in<record_of<decltype(before)>>(edited));
    });
  return same;
}

// The problems the edit brings, as form errors: at the line of the record
// at fault where the form holds it.
std::vector<FormProblem> brought_as_faults(const Edit& e, const ShopTables& edited,
                                           const FormReader& form,
                                           const std::vector<Problem>& brought) {
  constexpr size_t SHOWN = 50;
  ProblemWords words(edited, e.folder);
  std::vector<FormProblem> faults;
  for (size_t i = 0; i < brought.size() && i < SHOWN; ++i) {
    const Problem& p = brought[i];
    const auto id = static_cast<int32_t>(p.values[0]);
    int64_t line = p.rule == Rule::REPEATED_ID ? 0 : form.line_of(p.table, id);
    if (line == 0 && p.rule == Rule::AQUARIUM_MIXED)
      line = form.line_of(TableId::SPECIMENS, static_cast<int32_t>(p.values[2]));
    faults.push_back({line, "", words.text(p)});
  }
  if (brought.size() > SHOWN)
    faults.push_back({0, "", msg::MORE_WARNINGS + std::to_string(brought.size() - SHOWN)});
  return faults;
}

void say_faults(const Edit& e, const std::vector<FormProblem>& faults) {
  say_error(e.c, e.say_tables(msg::FORM_REFUSED_ONE, msg::FORM_REFUSED_MANY));
  for (const FormProblem& f : faults) say_error(e.c, f.line > 0 ? describe(f) : f.reason);
}

int save_edit(const Edit& e, ShopTables& edited) {
  const Folder& shop = shop_folder_in_use();
  std::vector<TableId> changed;
  bool kept_changed = false;
  for (TableId id : e.ids)
    with_table(edited, id, [&](auto& table) {
      const auto& before = table_in<record_of<decltype(table)>>(e.tables);
      if (same_table(before, table)) return;
      changed.push_back(id);
      table.kept_id = kept_after_edit(table);
      kept_changed = kept_changed || table.kept_id != before.kept_id;
    });
  if (!save_with_old_copies(e.c, shop, edited, changed, kept_changed)) return e.dropped();
  for (TableId id : changed) {
    const std::string path = table_path(e.folder, id);
    Changes n = with_table(edited, id, [&](const auto& after) {
      return changes_between(table_in<record_of<decltype(after)>>(e.tables), after);
    });
    say(e.c, fill(msg::EDIT_SAVED, {path, path + ".old", std::to_string(n.added),
                                    std::to_string(n.changed), std::to_string(n.removed)}) +
                 "\n");
  }
  flush(e.c);
  return 0;
}

int edit_tables(Edit& e) {
  const Folder& shop = shop_folder_in_use();
  std::string error;
  FormFile file;
  const std::string name = e.many() ? "tables" : table_base(e.ids[0]);
  auto write = [&](const std::function<bool(std::string_view)>& sink) {
    return write_form(e.tables, e.ids, e.c.encoding, sink);
  };
  if (!file.make(temporary_folder(shop), name, write, error)) {
    say_error(e.c, error);
    return EXIT_PROBLEMS;
  }
  const std::vector<Problem> before = check_shop(e.tables);
  const std::string command = editor_command();
  for (;;) {
    flush(e.c);
    if (!run_editor(command, file.path, error)) {
      say_error(e.c, error + e.say_tables(msg::EDITOR_FAILED_ONE, msg::EDITOR_FAILED_MANY));
      return EXIT_PROBLEMS;
    }
    ShopTables edited = e.tables;
    std::vector<FormProblem> faults;
    FormReader form(e.tables, e.ids, e.c.encoding);
    if (!read_back(e, file.path, form, faults, edited)) return e.dropped();
    std::vector<Problem> after;
    if (faults.empty()) {
      // A form changed only in what reads back the same (blanks, a line
      // end) writes nothing: a new .old would only push out the copy of the
      // last real edit.
      if (unchanged(e, edited)) {
        say(e.c, e.many() ? msg::TABLES_UNCHANGED : msg::TABLE_UNCHANGED);
        flush(e.c);
        return 0;
      }
      after = check_shop(edited);
      faults = brought_as_faults(e, edited, form, brought_problems(before, after));
    }
    if (faults.empty()) {
      file.remove();
      note_old_problems(e.c, edited, e.folder, msg::OLD_PROBLEMS,
                        split_problems(before, after).staying);
      return save_edit(e, edited);
    }
    say_faults(e, faults);
    // The editor opens again on the operator's own text, still in the file.
    if (!ask_yes(e.c, msg::ASK_EDIT_AGAIN)) return e.dropped();
  }
}

}  // namespace

int run_edit(Console& c, const std::string& folder, const std::vector<std::string>& names) {
  std::vector<TableId> ids;
  for (const std::string& name : names) {
    TableId id;
    if (!table_named(name, id)) return EXIT_USAGE;
    ids.push_back(id);
  }
  std::string error;
  // A folder that is not a shop (a typo in --db) is not made one by an edit.
  bool missing = false;
  if (!holds_table_files(folder, missing, error)) {
    if (error.empty())
      error = fill(missing ? msg::EDIT_NOT_A_SHOP_MISSING : msg::EDIT_NOT_A_SHOP_EMPTY, {folder});
    say_error(c, error);
    return EXIT_PROBLEMS;
  }
  ShopTables tables;
  std::vector<std::string> notices;
  if (!open_shop_files(folder, tables, notices, error)) {
    say_error(c, error);
    return EXIT_PROBLEMS;
  }
  // The folder's lock lasts as long as it stays open: the whole edit.
  struct Closer {
    ~Closer() { close_shop_files(); }
  } closer;
  std::string shown;
  for (TableId id : ids) shown += (shown.empty() ? "" : ", ") + table_path(folder, id);
  Edit e{c, folder, ids, tables, shown};
  if (!folder_writable(shop_folder_in_use())) {
    say_error(c, e.say_tables(msg::EDIT_READ_ONLY_ONE, msg::EDIT_READ_ONLY_MANY));
    return EXIT_PROBLEMS;
  }
  for (const std::string& notice : notices) say_error(c, notice);
  return edit_tables(e);
}
