// Correcting the records of tables in the operator's own editor, the way
// crontab -e and visudo edit a precious file: the tables are shown as a form
// (see table_form.h) in a private temporary file outside the shop's folder,
// read back strictly when the editor ends, checked with the rest of the
// shop, and only then saved, each previous file kept beside its table as
// "<name>.old" so that an edit can be undone by hand.
#pragma once

#include <string>
#include <vector>

#include "console/terminal/console.h"

// Opens the shop's folder `folder` as a start does (its exclusive lock held
// until the edit ends, so that no copy of the program runs meanwhile) and
// lets the operator edit the tables whose files are `tables` ("client",
// ...) in one form. A folder that does not exist or holds no table file is
// refused, and nothing is created. The edited tables are checked with the
// rule book against the others: a value that breaks a rule, or a problem
// between tables the edit would bring, is a fault of the form, and the
// operator may edit again; problems the tables had before are listed once
// and do not block. The changed tables, and the file of kept ids when an
// edit took a highest id away, are saved as one unit.
// Returns the exit status: 0 when the tables were saved or left unchanged,
// 1 when nothing was written (the shop could not be opened, the editor
// failed, the operator gave up on a faulty form, a save failed).
int run_edit(Console& console, const std::string& folder, const std::vector<std::string>& tables);
