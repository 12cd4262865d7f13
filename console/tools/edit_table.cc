#include "console/tools/edit_table.h"

#include <functional>
#include <new>
#include <optional>
#include <vector>

#include "console/tools/command_line.h"
#include "console/tools/server_edit.h"
#include "console/terminal/console_input.h"
#include "console/messages.h"
#include "console/terminal/child_program.h"
#include "console/tools/form_file.h"
#include "console/terminal/question.h"
#include "console/tools/table_form.h"
#include "console/tools/table_unit.h"
#include "console/terminal/terminal.h"
#include "console/menus/problems.h"
#include "storage/russian.h"
#include "storage/disk/file_io.h"
#include "storage/disk/folder.h"
#include "storage/disk/save_journal.h"
#include "storage/text/history_file.h"
#include "storage/text/kept_ids.h"
#include "storage/rules/rule_book.h"
#include "storage/rules/shop_check.h"
#include "storage/server/pg_link.h"
#include "storage/text/table_files.h"

namespace {

// ---- the edit ----

// What one edit works on: the shop's tables, the tables named, how
// messages name them ("db/client", or "db/client, db/order") and the shop
// ("db"), the folder of the form's file, and the save of a form taken.
struct Edit {
  Console& c;
  std::string form_dir;
  std::string folder;
  std::vector<TableId> ids;
  ShopTables& tables;
  std::string shown;
  const EditSave& save;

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
// problem, found before a byte of it is read. The form is read by its path
// as any file the operator hands in, through the reader that hands it in
// pieces (and refuses what it refuses).
bool read_back(const Edit& e, const std::string& path, FormReader& form,
               std::vector<FormProblem>& faults) {
  std::string error;
  bool too_big = false, changed = false;
  uint64_t size = 0;
  bool read = read_file_in_pieces(
      path,
      [&](size_t bytes, const PieceReader& reader) {
        size = bytes;
        too_big = bytes > MAX_FORM_SIZE;
        return too_big || read_form(reader, form);
      },
      error, changed);
  if (!read) {
    // An editor that went on writing after it returned (one that forks
    // into the background): what was read is neither form.
    say_error(e.c, changed ? fill(msg::FORM_CHANGED_WHILE_READ, {path}) : error);
    return false;
  }
  if (too_big) {
    faults = {FormProblem{1, "",
                          fill(msg::FORM_TOO_BIG, {std::to_string(size),
                                                   std::to_string(MAX_FORM_SIZE)})}};
    return true;
  }
  form.finish(faults);
  return true;
}

// The problems the edit brings, as form errors: at the line of the record
// at fault where the form holds it.
std::vector<FormProblem> brought_as_faults(const Edit& e, const ShopTables& edited,
                                           const FormReader& form,
                                           const std::vector<Problem>& brought) {
  if (brought.empty()) return {};  // the usual edit: no words to find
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
    faults.push_back({0, "", fill(msg::MORE_WARNINGS, {std::to_string(brought.size() - SHOWN)})});
  return faults;
}

void say_faults(const Edit& e, const std::vector<FormProblem>& faults) {
  say_error(e.c, e.say_tables(msg::FORM_REFUSED_ONE, msg::FORM_REFUSED_MANY));
  for (const FormProblem& f : faults) say_error(e.c, describe(f));
}

// Saves the tables as the form left them (applied to e.tables); the kept
// ids are saved where an edited table's changed.
int save_edit(const Edit& e, const Folder& shop, const FormReader& form,
              const std::vector<int32_t>& kept_before, std::vector<HistoryLine> lines) {
  std::vector<TableId> changed;
  bool kept_changed = false;
  for (size_t i = 0; i < e.ids.size(); ++i) {
    if (!form.changes(e.ids[i])) continue;
    changed.push_back(e.ids[i]);
    with_table(e.tables, e.ids[i],
               [&](const auto& t) { kept_changed = kept_changed || t.kept_id != kept_before[i]; });
  }
  // A form that only moved records changes the files, not a record: the
  // history has nothing to say of it.
  const std::optional<FileAppend> history =
      lines.empty() ? std::nullopt : std::optional(history_append(std::move(lines)));
  if (!save_with_old_copies(e.c, shop, e.tables, changed, kept_changed,
                            history ? &*history : nullptr))
    return e.dropped();
  for (TableId id : changed) {
    const std::string path = table_path(e.folder, id);
    const FormChanges n = form.counts(id);
    say(e.c, fill(msg::EDIT_SAVED, {path, path + ".old", std::to_string(n.added),
                                    std::to_string(n.changed), std::to_string(n.removed)}) +
                 "\n");
  }
  flush(e.c);
  return 0;
}

// The tables as the form says, in place, with the kept ids settled: a
// record the form adds with id 0 takes the id after the kept one, and with
// it the kept id is no longer needed.
void apply_form(Edit& e, FormReader& form) {
  form.apply(e.tables);
  for (TableId id : e.ids)
    with_table(e.tables, id, [](auto& table) { table.kept_id = kept_after_edit(table); });
}

// Runs `step` of the edit; false, the shortage said and the edit dropped,
// if it ran out of memory (a table of millions beside too little of it),
// so that the form still goes with the FormFile. Nothing is saved by then:
// the save is never such a step, it says its own failures.
template <typename Step>
bool within_memory(const Edit& e, Step&& step) {
  try {
    step();
    return true;
  } catch (const std::bad_alloc&) {
    say_error(e.c, msg::EDIT_NO_MEMORY);
    e.dropped();
    return false;
  }
}

// The form of the tables written to a file for the editor; false, the
// failure said, if it could not be.
bool make_form_file(Edit& e, FormFile& file) {
  std::string error;
  const std::string name = e.many() ? "tables" : table_base(e.ids[0]);
  auto write = [&](const std::function<bool(std::string_view)>& sink) {
    return write_form(e.tables, e.ids, e.c.encoding, sink);
  };
  bool made = false;
  if (!within_memory(e, [&] { made = file.make(e.form_dir, name, write, error); }))
    return false;
  if (!made) {
    say_error(e.c, error);
    return false;
  }
  return true;
}

// What one reading of the editor's file found.
struct EditRound {
  std::vector<FormProblem> faults;
  std::optional<FormReader> form;
  ProblemSplit split;
  std::vector<int32_t> kept_before;
  std::vector<HistoryLine> lines;  // of the form's changes, made before they are applied
  bool read = false, same = false;
};

// Reads the form back against the tables as shown, which it then changes
// in place (an edit never holds a second copy of a table), and checks the
// edited shop: a form whose lines or whose shop have faults leaves the
// tables as shown. `before` is the shop's problems as it was, asked for
// once and only when an edited shop has problems to tell apart from them.
void read_round(Edit& e, const std::string& path, std::optional<std::vector<Problem>>& before,
                EditRound& r) {
  r.form.emplace(e.tables, e.ids, e.c.encoding);
  r.read = read_back(e, path, *r.form, r.faults);
  // A form changed only in what reads back the same (blanks, a line
  // end) writes nothing: a new .old would only push out the copy of the
  // last real edit.
  if (!r.read || !r.faults.empty() || (r.same = r.form->unchanged())) return;
  for (TableId id : e.ids)
    with_table(e.tables, id, [&](const auto& t) { r.kept_before.push_back(t.kept_id); });
  r.lines = r.form->history_lines();
  apply_form(e, *r.form);
  const std::vector<Problem> after = check_shop(e.tables);
  if (!after.empty()) {
    if (!before) {
      r.form->undo(e.tables);
      before = check_shop(e.tables);
      apply_form(e, *r.form);
    }
    r.split = split_problems(*before, after);
    r.faults = brought_as_faults(e, e.tables, *r.form, r.split.brought);
  }
  if (!r.faults.empty()) r.form->undo(e.tables);
}

int edit_tables(Edit& e) {
  std::string error;
  FormFile file;
  if (!make_form_file(e, file)) return EXIT_PROBLEMS;
  // The problems of the shop as it was, asked for once and only when an
  // edited shop has problems to tell apart from them.
  std::optional<std::vector<Problem>> before;
  const std::string command = editor_command();
  for (;;) {
    flush(e.c);
    if (!run_editor(command, file.path, error)) {
      say_error(e.c, error + e.say_tables(msg::EDITOR_FAILED_ONE, msg::EDITOR_FAILED_MANY));
      return EXIT_PROBLEMS;
    }
    EditRound r;
    if (!within_memory(e, [&] { read_round(e, file.path, before, r); })) return EXIT_PROBLEMS;
    if (!r.read) return e.dropped();
    if (r.same) {
      say(e.c, e.many() ? msg::TABLES_UNCHANGED : msg::TABLE_UNCHANGED);
      flush(e.c);
      return 0;
    }
    if (r.faults.empty()) {
      file.remove();
      note_old_problems(e.c, e.tables, e.folder, msg::OLD_PROBLEMS, r.split.staying);
      return e.save(*r.form, r.kept_before, std::move(r.lines));
    }
    say_faults(e, r.faults);
    // The editor opens again on the operator's own text, still in the file.
    if (!ask_yes(e.c, msg::ASK_EDIT_AGAIN)) return e.dropped();
  }
}

}  // namespace

std::string tables_shown(const std::string& folder, const std::vector<TableId>& ids) {
  std::string shown;
  for (TableId id : ids) shown += (shown.empty() ? "" : ", ") + table_path(folder, id);
  return shown;
}

int edit_in_editor(Console& c, const std::string& shop_name, const std::string& form_dir,
                   const std::vector<TableId>& ids, ShopTables& tables, const EditSave& save) {
  Edit e{c, form_dir, shop_name, ids, tables, tables_shown(shop_name, ids), save};
  return edit_tables(e);
}

int run_edit(Console& c, const std::string& folder, const std::vector<std::string>& names) {
  std::vector<TableId> ids;
  for (const std::string& name : names) {
    TableId id;
    if (!table_named(name, id)) return EXIT_USAGE;
    ids.push_back(id);
  }
  if (names_server(folder)) return run_server_edit(c, folder, ids);
  ShopTables tables;
  std::vector<std::string> notices;
  // The folder's lock lasts as long as it stays open: the whole edit.
  Folder shop;
  if (!open_existing_shop(c, folder, msg::EDIT_NOT_A_SHOP_MISSING, msg::EDIT_NOT_A_SHOP_EMPTY, shop,
                          tables, notices))
    return EXIT_PROBLEMS;
  std::string shown = tables_shown(folder, ids);
  Edit* edit = nullptr;
  const EditSave save = [&](FormReader& form, const std::vector<int32_t>& kept_before,
                            std::vector<HistoryLine> lines) {
    return save_edit(*edit, shop, form, kept_before, std::move(lines));
  };
  Edit e{c, form_folder(shop), folder, ids, tables, shown, save};
  edit = &e;
  if (!folder_writable(shop)) {
    say_error(c, e.say_tables(msg::EDIT_READ_ONLY_ONE, msg::EDIT_READ_ONLY_MANY));
    return EXIT_PROBLEMS;
  }
  for (const std::string& notice : notices) say_error(c, notice);
  return edit_tables(e);
}
