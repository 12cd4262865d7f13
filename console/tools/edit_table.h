// Correcting the records of tables in the operator's own editor, the way
// crontab -e and visudo edit a precious file: the tables are shown as a form
// (see table_form.h) in a private temporary file outside the shop's folder,
// read back strictly when the editor ends, checked with the rest of the
// shop, and only then saved, each previous file kept beside its table as
// "<name>.old" so that an edit can be undone by hand.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "console/terminal/console.h"
#include "console/tools/table_form.h"
#include "storage/table_registry.h"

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

// ---- the same edit on tables held elsewhere (a shop on a server) ----

// Stores a form that was taken, the edit applied to the tables: says what
// it did and gives the exit status. `kept_before` is each edited table's
// kept id as shown, `lines` the history's lines of the form's changes.
using EditSave = std::function<int(FormReader& form, const std::vector<int32_t>& kept_before,
                                   std::vector<HistoryLine> lines)>;

// The edit of run_edit on `tables`, held by the caller: the form of `ids`
// written into a file in `form_dir`, the editor run on it, the form read
// back and checked with the rest of the shop, refused or asked again
// alike, and a form taken handed to `save` with `tables` as it makes them.
// `shop_name` stands for the folder in every message ("<shop_name>/client").
int edit_in_editor(Console& console, const std::string& shop_name, const std::string& form_dir,
                   const std::vector<TableId>& ids, ShopTables& tables, const EditSave& save);

// How messages name the tables `ids` of the shop `folder`: "db/client",
// or "db/client, db/order".
std::string tables_shown(const std::string& folder, const std::vector<TableId>& ids);
