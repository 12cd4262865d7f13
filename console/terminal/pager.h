// Long listings through the operator's pager, as git and man show long texts.
//
// On a terminal (Console::on_terminal) a listing that takes more lines than
// the terminal has goes through the pager (see pager_command in terminal.h:
// $PAGER, else less), which is given exactly the bytes that would have been
// printed, in the terminal's encoding; the program goes on when the pager
// ends. Anywhere else, for a listing that fits, with no pager, or when the
// terminal does not say its size, the listing is printed as always.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "console/terminal/console.h"

// How many lines of a terminal `columns` wide `text` takes: each line end
// ends one, and a line wider than the terminal wraps onto as many more as it
// needs (a tab goes on to the next multiple of 8 columns; a character takes
// one column, in UTF-8 whatever its bytes). A last line without its line end
// counts when it is not empty. 0 columns: no line wraps.
size_t screen_lines(std::string_view text, size_t columns, bool utf8);

// Writes what `print` writes to the console handed to it, through the pager
// when that takes more lines than the terminal's height. `lines_at_least`
// is how many it is known to take at least (a listing: its header and one
// per record), so that a long listing is not made twice only to be measured.
// If the pager cannot be started, a line says so and the text is printed.
void show_paged(Console& console, size_t lines_at_least,
                const std::function<void(Console&)>& print);
