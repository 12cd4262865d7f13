#include "console/edit_table.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <vector>

#include "console/command_line.h"
#include "console/console_input.h"
#include "console/messages.h"
#include "console/table_form.h"
#include "console/terminal.h"
#include "storage/file_system.h"
#include "storage/integrity.h"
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

  // Returns true iff the file holds `text`; else `error` says why (Russian).
  bool make(const std::string& dir, const std::string& table, const std::string& text,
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
    bool written = fchmod(fd, S_IRUSR | S_IWUSR) == 0 && write_fully(fd, text.data(), text.size());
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

// The start-up warnings that `after` has and `before` has not, counted as
// multisets: a problem twice after and once before is brought once.
std::vector<std::string> brought_problems(const std::vector<std::string>& before,
                                          const std::vector<std::string>& after) {
  std::unordered_map<std::string, size_t> had;
  for (const std::string& p : before) ++had[p];
  std::vector<std::string> brought;
  for (const std::string& p : after) {
    size_t& left = had[p];
    if (left > 0) --left;
    else brought.push_back(p);
  }
  return brought;
}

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

// The bytes of the file `name` of the folder, exactly as they are.
bool file_bytes(const Folder& folder, const std::string& name, std::string& bytes,
                std::string& error) {
  bool missing = false;
  bytes.clear();
  return read_file_in_pieces(
      folder, name,
      [&bytes](size_t, const PieceReader& read) {
        char piece[65536];
        for (;;) {
          long n = read(piece, sizeof piece);
          if (n < 0) return false;
          if (n == 0) return true;
          bytes.append(piece, static_cast<size_t>(n));
        }
      },
      missing, error);
}

// ---- the edit ----

std::string dropped(const std::string& shown) {
  return msg::EDIT_DROPPED_BEFORE + shown + msg::EDIT_DROPPED_AFTER;
}

template <typename Record>
int edit_table(Console& c, const std::string& folder, ShopTables& tables, Table<Record>& table,
               TableId id) {
  const Folder& shop = shop_folder_in_use();
  const std::string shown = table_path(folder, id);
  const std::string form = format_form(table, c.encoding);
  std::string error;
  FormFile file;
  if (!file.make(temporary_folder(shop), table_base(id), form, error)) {
    say_error(c, error);
    return EXIT_PROBLEMS;
  }
  const std::string command = editor_command();
  Table<Record> edited;
  for (;;) {
    flush(c);
    if (!run_editor(command, file.path, error)) {
      say_error(c, error + msg::EDITOR_FAILED_MIDDLE + shown + msg::EDITOR_FAILED_AFTER);
      return EXIT_PROBLEMS;
    }
    std::string text;
    if (!read_file(file.path, text, error)) {
      say_error(c, error);
      say_error(c, dropped(shown));
      return EXIT_PROBLEMS;
    }
    if (text == form) {
      say(c, msg::TABLE_UNCHANGED);
      flush(c);
      return 0;
    }
    std::vector<FormProblem> faults;
    if (parse_form(text, c.encoding, table, edited, faults)) break;
    say_error(c, msg::FORM_REFUSED_BEFORE + shown + msg::FORM_REFUSED_AFTER);
    for (const FormProblem& f : faults) say_error(c, describe(f));
    // The editor opens again on the operator's own text, still in the file.
    if (!ask_yes(c, msg::ASK_EDIT_AGAIN)) {
      say_error(c, dropped(shown));
      return EXIT_PROBLEMS;
    }
  }
  file.remove();
  // A form changed only in what reads back the same (blanks, a line end)
  // writes nothing: a new .old would only push out the copy of the last
  // real edit.
  if (same_table(table, edited)) {
    say(c, msg::TABLE_UNCHANGED);
    flush(c);
    return 0;
  }

  const std::vector<std::string> problems_before = check_integrity(tables);
  Table<Record> previous = std::move(table);
  table = edited;
  std::vector<std::string> brought = brought_problems(problems_before, check_integrity(tables));
  if (!brought.empty()) {
    say_error(c, msg::NEW_PROBLEMS_BEFORE + shown + msg::NEW_PROBLEMS_AFTER);
    for (const std::string& p : brought) say_error(c, msg::WARNING + p);
    if (!ask_yes(c, msg::ASK_SAVE_ANYWAY)) {
      say_error(c, dropped(shown));
      return EXIT_PROBLEMS;
    }
  }

  // The previous file goes aside first, byte for byte as it was (not as
  // this program would write it), so that it is there whatever happens to
  // the save after it.
  const std::string base = table_base(id);
  FileWrite keep{base + ".old", ""};
  keep.permissions_of = base;
  if (!file_bytes(shop, base, keep.data, error)) {
    say_error(c, error);
    say_error(c, dropped(shown));
    return EXIT_PROBLEMS;
  }
  SaveResult kept = replace_files(shop, {keep});
  if (!kept.stored) {
    say_error(c, kept.error);
    say_error(c, dropped(shown));
    return EXIT_PROBLEMS;
  }
  if (!kept.warning.empty()) say_error(c, kept.warning);
  SaveResult saved = save_tables(shop, tables, {id});
  if (!saved.stored) {
    say_error(c, saved.error);
    say_error(c, dropped(shown));
    return EXIT_PROBLEMS;
  }
  if (!saved.warning.empty()) say_error(c, saved.warning);
  Changes changes = changes_between(previous, table);
  say(c, msg::EDIT_SAVED_BEFORE + shown + msg::EDIT_SAVED_MIDDLE + shown + ".old" +
             msg::EDIT_ADDED + std::to_string(changes.added) + msg::EDIT_CHANGED +
             std::to_string(changes.changed) + msg::EDIT_REMOVED +
             std::to_string(changes.removed) + ".\n");
  flush(c);
  return 0;
}

}  // namespace

int run_edit(Console& c, const std::string& folder, const std::string& table) {
  TableId id;
  if (!table_named(table, id)) return EXIT_USAGE;
  ShopTables tables;
  std::vector<std::string> notices;
  std::string error;
  if (!open_shop_files(folder, tables, notices, error, c.on_terminal)) {
    say_error(c, error);
    return EXIT_PROBLEMS;
  }
  // The folder's lock lasts as long as it stays open: the whole edit.
  struct Closer {
    ~Closer() { close_shop_files(); }
  } closer;
  if (!folder_writable(shop_folder_in_use())) {
    say_error(c, std::string(msg::FILE_NOT_FOUND_BEFORE) + table_path(folder, id) +
                     msg::EDIT_READ_ONLY_AFTER);
    return EXIT_PROBLEMS;
  }
  for (const std::string& notice : notices) say_error(c, notice);
  return with_table(tables, id, [&](auto& t) { return edit_table(c, folder, tables, t, id); });
}
