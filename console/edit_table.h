// Correcting the records of one table in the operator's own editor, the way
// crontab -e and visudo edit a precious file: the table is shown as a form
// (see table_form.h) in a private temporary file outside the shop's folder,
// read back strictly when the editor ends, checked with the other five
// tables, and only then saved, its previous file kept beside it as
// "<name>.old" so that an edit can be undone by hand.
#pragma once

#include <string>

#include "console/console.h"

// Opens the shop's folder `folder` as a start does (its exclusive lock held
// until the edit ends, so that no copy of the program runs meanwhile) and
// lets the operator edit the table whose file is `table` ("client", ...).
// Returns the exit status: 0 when the table was saved or left unchanged, 1
// when nothing was written (the shop could not be opened, the editor failed,
// the operator gave up on a faulty form or on new problems, a save failed).
int run_edit(Console& console, const std::string& folder, const std::string& table);
