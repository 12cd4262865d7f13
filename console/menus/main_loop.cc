#include "console/menus/main_loop.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "console/terminal/console_input.h"
#include "console/menus/dialogues.h"
#include "console/menus/listings.h"
#include "console/messages.h"
#include "console/menus/problems.h"
#include "console/terminal/pager.h"
#include "console/menus/reports.h"
#include "console/menus/shared_shop.h"
#include "storage/rules/rule_book.h"
#include "storage/russian.h"
#include "storage/rules/shop_check.h"
#include "storage/shop/shop_start.h"
#include "storage/text/table_files.h"
#include "storage/pool/thread_pool.h"

namespace {

struct EntryAction {
  int key;
  DialogueEnd (*dialogue)(Console&, ShopSession&, EntryOutcome&);
  std::vector<TableId> saved;  // written in this order, as one unit
};

const EntryAction ENTRY_ACTIONS[] = {
    {'1', add_aquarium, {TableId::AQUARIUMS}},
    {'2', add_feed, {TableId::FEEDS}},
    {'3', add_fish, {TableId::FISHES}},
    {'4', add_specimen, {TableId::AQUARIUMS, TableId::SPECIMENS}},
    {'5', add_client, {TableId::CLIENTS}},
    {'6', add_order, {TableId::ORDERS, TableId::SPECIMENS}},
};

constexpr int CTRL_D = 0x04;

// Whether a menu key ends the program, as 0 at the main menu does: the end
// of the input, or on a terminal Ctrl+D (at a menu, a key like any other).
bool leaves(const Console& c, int key) {
  return key == KEY_END || (c.on_terminal && key == CTRL_D);
}

void list_table(Console& c, ShopSession& session, int key) {
  if (key < '1' || key > '6') return;
  show_listing(c, session, all_table_ids()[static_cast<size_t>(key - '1')]);
}

// An entry stands exactly when its save passed the commit point: short of
// it every file is old, so the entry is undone and memory stays what the
// files hold. Past it, the journal completes the files at the next save or
// start. Beside other copies the entry is first applied again to the
// tables as the files hold them, under the commit lock, held until the save
// is done.
bool save_after(Console& c, ShopSession& session, const EntryAction& action,
                EntryOutcome& entry) {
  std::optional<CommitLock> commit;
  Refusal refused = Refusal::NONE;
  if (session.server != nullptr) {
    if (!commit_on_server(c, session, entry, refused)) {
      if (refused != Refusal::NONE) refuse_at_commit(c, refused);
      return false;
    }
    announce_arrival(c, entry);
    confirm_entry(c, entry);
    return true;
  }
  if (!commit_again(c, session, action.saved, entry, commit, refused)) {
    if (refused != Refusal::NONE) refuse_at_commit(c, refused);
    return false;
  }
  // An entry that made a kept id redundant drops it from its file in the
  // same unit, so that the file never says less than the table holds.
  const bool with_kept_ids = entry.kept_id_before != 0;
  if (!save_unit(c, session, action.saved, with_kept_ids, {entry_line(shop, entry)}).stored) {
    undo_entry(shop, entry);
    say(c, msg::ENTRY_NOT_ADDED);
    return false;
  }
  announce_arrival(c, entry);
  confirm_entry(c, entry);
  return true;
}

// Runs the dialogue for the key, if any, and saves what it entered. False
// when the input ended inside the dialogue.
bool enter_record(Console& c, ShopSession& session, int key, const EntryWatch* watch) {
  for (const EntryAction& action : ENTRY_ACTIONS) {
    if (action.key != key) continue;
    if (watch != nullptr) watch->before();
    EntryOutcome entry;
    DialogueEnd end = action.dialogue(c, session, entry);
    bool stands = end == DialogueEnd::STORED && save_after(c, session, action, entry);
    if (watch != nullptr) watch->after(stands, entry);
    // Asked once the entry's commit is over, so that no other copy waits
    // for the operator's answer.
    if (stands) offer_to_waiting(c, session, entry);
    // The input ended at the offer: the entry stands, and the run ends as
    // at any question left without an answer.
    if (c.answer_missing) return false;
    if (end == DialogueEnd::CANCELLED)
      say(c, c.cancelled_by_end_key ? msg::ENTRY_CANCELLED : msg::ENTRY_CANCELLED_BY_INTERRUPT);
    // A cancelled entry only brings the main menu back.
    c.answer_cancelled = false;
    c.cancelled_by_end_key = false;
    return end != DialogueEnd::INPUT_ENDED;
  }
  return true;
}

int answer_missing_exit(Console& c) {
  write_text(c, "\n");
  flush(c);
  return 1;
}

// The folder a shop was opened from as a full path, links resolved, so that
// "db" here and a backup's "db" elsewhere read apart; as given if it cannot
// be resolved. A control character in it is shown as '?', so that the
// start's line stays one line.
std::string full_folder_path(const std::string& path) {
  std::error_code error;
  std::filesystem::path full = std::filesystem::canonical(path, error);
  if (error) full = std::filesystem::absolute(path, error);
  std::string shown = error ? path : full.string();
  for (char& ch : shown)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
  return shown;
}

// On a terminal, the line that names the open shop: its folder (or its
// database and server, `where` then naming the server) and how many
// records each table holds.
void say_shop_opened(Console& c, const std::string& shown, const int64_t (&count)[6],
                     const std::string* where = nullptr) {
  static const char* const* const FORMS[] = {msg::COUNT_AQUARIUMS, msg::COUNT_FEEDS,
                                             msg::COUNT_FISHES,    msg::COUNT_SPECIMENS,
                                             msg::COUNT_CLIENTS,   msg::COUNT_ORDERS};
  std::string counts;
  size_t i = 0;
  for (TableId id : all_table_ids()) {
    const int64_t n = count[static_cast<size_t>(id)];
    const char* const* forms = FORMS[i++];
    if (!counts.empty()) counts += ", ";
    counts += std::to_string(n) + plural(n, forms[0], forms[1], forms[2]);
  }
  if (where != nullptr) say_any(c, fill(msg::SHOP_OPENED_ON_SERVER, {shown, *where, counts}));
  else say_any(c, fill(msg::SHOP_OPENED, {shown, counts}));
}

}  // namespace

int run_menu(Console& c, ShopSession& session, const EntryWatch* watch) {
  for (;;) {
    say(c, msg::MAIN_MENU);
    int key = read_key(c);
    if (leaves(c, key) || key == '0') break;
    if (key == '1' || key == '2') {
      say(c, msg::TABLE_MENU);
      int table = read_key(c);
      if (leaves(c, table)) break;
      if (key == '1') list_table(c, session, table);
      else if (!enter_record(c, session, table, watch)) return answer_missing_exit(c);
    } else if (key == '3') {
      show_pick_list(c, session, TableId::AQUARIUMS);
      std::optional<int32_t> id;
      if (c.on_terminal && c.in_terminal) {
        id = ask_aquarium_to_show(c, session);
      } else {
        if (c.on_terminal) say(c, msg::ASK_AQUARIUM_ID);
        id = read_int(c);
      }
      if (id) {
        show_stock(c, session, *id);
      } else if (c.answer_cancelled) {
        if (c.cancelled_by_end_key) say(c, msg::ANSWER_CANCELLED);
        c.answer_cancelled = false;
        c.cancelled_by_end_key = false;
      } else {
        return answer_missing_exit(c);
      }
    } else if (key == '4') {
      show_top(c, session);
    }
  }
  // The shell's prompt then starts on a line of its own.
  if (c.on_terminal) write_text(c, "\n");
  flush(c);
  return 0;
}

namespace {

// The menus on a shop on a server: nothing is read at the start but the
// tables' counts (on a terminal, for the line that names the shop).
int run_server_shop(Console& c, const std::string& uri) {
  ServerShop server;
  std::vector<std::string> notices;
  std::string error;
  if (!open_server_shop(uri, server, notices, error)) {
    say_error(c, error);
    return 1;
  }
  for (const std::string& notice : notices) say_error(c, notice);
  if (c.on_terminal) {
    int64_t counts[6] = {};
    if (!server_counts(server, counts, error)) {
      say_error(c, error);
      return 1;
    }
    say_shop_opened(c, server.database, counts, &server.link.where);
  }
  ShopSession session(server);
  return run_menu(c, session);
}

}  // namespace

int run_shop(Console& c, const std::string& path) {
  if (names_server(path)) return run_server_shop(c, path);
  std::vector<std::string> notices;
  std::string error;
  Folder folder;
  // The menus share the folder with the other copies running them.
  ShopSync sync;
  bool opened = false;
  std::vector<Problem> problems;
  {
    // A large shop is read and checked on the same threads, joined before
    // anything is shown.
    PoolShare start;
    opened = open_shop_files(path, folder, shop, notices, error, c.on_terminal, &sync);
    if (opened) problems = check_shop(shop);
  }
  if (!opened) {
    say_error(c, error);
    return 1;
  }
  for (const std::string& notice : notices) say_error(c, notice);
  // Problems in hand-edited files are shown but do not stop the shop: the
  // program works on such tables as they stand.
  warn_about_problems(c, shop, path, problems);
  if (c.on_terminal) {
    int64_t counts[6] = {};
    for (TableId id : all_table_ids())
      counts[static_cast<size_t>(id)] =
          with_table(shop, id, [](const auto& table) { return table.count(); });
    say_shop_opened(c, full_folder_path(path), counts);
  }
  ShopSession session(folder, &sync);
  return run_menu(c, session);
}
