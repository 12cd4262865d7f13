// A yes-or-no question to the operator.
#pragma once

#include "console/terminal/console.h"

// Asks `question` (UTF-8) and reads the answer. Returns true iff it is "д"
// or "да" (in any case) or "y"/"yes", blanks around it allowed; anything
// else, and the end of input, means no.
bool ask_yes(Console& console, const char* question);
