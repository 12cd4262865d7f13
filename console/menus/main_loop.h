// The program's one loop: the main menu, its dispatch, and the saves after a
// successful entry dialogue. An entry whose save fails before its commit
// point is undone ("Запись не добавлена."), so that the listings always show
// what the files hold and no later save carries part of it.
//
// Which dialogue each table-menu key runs and which files are written after
// it lives in one table (ENTRY_ACTIONS in the source), in save order.
#pragma once

#include <functional>
#include <string>

#include "console/terminal/console.h"
#include "console/menus/shared_shop.h"
#include "storage/rules/shop_rules.h"

// Told of every entry the loop runs, for checks of the shop's rules entry
// by entry (the session fuzzer and the random session test): `before` as a
// dialogue starts, `after` once it ended and its save, if any, was made,
// with whether the entry stands (applied, and its save past its commit
// point) and, when it does, what it did.
struct EntryWatch {
  std::function<void()> before;
  std::function<void(bool stands, const EntryOutcome& entry)> after;
};

// Shows the main menu and acts on keys until 0 or the end of input at a
// menu key (exit status 0). If the input ends while an answer is awaited,
// the dialogue is dropped, "\n" is written and the status is 1.
// Entries are saved into the session's folder. A session made with the
// files the shop's tables were read from shares the folder with other
// copies running the menus: the tables are read again when they changed,
// and every entry is committed among the copies (see shared_shop.h).
//
// On a terminal (Console::on_terminal) it says more: each stored entry is
// confirmed, key 3 asks for its number, long listings go through the pager,
// Ctrl+D at a menu ends the program as 0 does and on an empty answer
// cancels it, saying so, and the program ends on a new line.
int run_menu(Console& console, ShopSession& session, const EntryWatch* watch = nullptr);

// Start-up (opening the shop's folder `path` shared with the other copies
// running the menus, see open_shop_files) and then the menu loop; the shop's
// folder stays open, and locked against an edit, until it ends. A refused
// start writes its reason to standard error and gives status 1.
int run_shop(Console& console, const std::string& path);
