// The program's one loop: the main menu, its dispatch, and the saves after a
// successful entry dialogue. An entry whose save fails before its commit
// point is undone ("Запись не добавлена."), so that the listings always show
// what the files hold and no later save carries part of it.
//
// Which dialogue each table-menu key runs and which files are written after
// it lives in one table (ENTRY_ACTIONS in the source), in save order.
#pragma once

#include <string>

#include "console/console.h"

// Shows the main menu and acts on keys until 0 or the end of input at a
// menu key (exit status 0). If the input ends while an answer is awaited,
// the dialogue is dropped, "\n" is written and the status is 1.
//
// On a terminal (Console::on_terminal) it says more: each stored entry is
// confirmed, key 3 asks for its number, long listings go through the pager,
// Ctrl+D at a menu ends the program as 0 does and on an empty answer
// cancels it, saying so, and the program ends on a new line.
int run_menu(Console& console);

// Start-up (opening the shop's folder, see open_shop_files) and then the
// menu loop. A refused start writes its reason to standard error and gives
// status 1.
int run_shop(Console& console, const std::string& folder = "db");
