#include "console/tools/command_line.h"

#include <getopt.h>

#include <vector>

#include "console/messages.h"
#include "console/terminal/visible_text.h"
#include "storage/russian.h"
#include "storage/text/history_text.h"
#include "storage/text/table_files.h"

#ifndef FISHSHOP_VERSION
#define FISHSHOP_VERSION "unknown"
#endif

const char* const MORE_HELP = msg::MORE_HELP;

namespace {

// Long options only for the tools; they give getopt_long a value past any
// byte so that they never clash with a short option.
enum LongOnly { CHECK = 256, EXPORT, BACKUP, EDIT, CSV, IMPORT, ENCODING, ALLOW_REPEATS, WAITING, FILL,
                CANCEL, SALES, FROM, TO, BY, HISTORY_REPORT };

const struct option LONG_OPTIONS[] = {
    {"db", required_argument, nullptr, 'd'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"check", no_argument, nullptr, CHECK},
    {"export", required_argument, nullptr, EXPORT},
    {"backup", required_argument, nullptr, BACKUP},
    {"edit", required_argument, nullptr, EDIT},
    {"csv", required_argument, nullptr, CSV},
    {"import", required_argument, nullptr, IMPORT},
    {"encoding", required_argument, nullptr, ENCODING},
    {"allow-repeats", no_argument, nullptr, ALLOW_REPEATS},
    {"waiting", no_argument, nullptr, WAITING},
    {"fill", required_argument, nullptr, FILL},
    {"cancel", required_argument, nullptr, CANCEL},
    {"sales", no_argument, nullptr, SALES},
    {"from", required_argument, nullptr, FROM},
    {"to", required_argument, nullptr, TO},
    {"by", required_argument, nullptr, BY},
    {"history", no_argument, nullptr, HISTORY_REPORT},
    {nullptr, 0, nullptr, 0},
};

// How the user wrote the option getopt stopped at, for the message: a long
// option as typed (without "=value"), a short one as its letter.
std::string spelled(char* const argv[], int index, int short_option) {
  std::string word = index < 0 || argv[index] == nullptr ? "" : argv[index];
  if (word.rfind("--", 0) == 0) return visible_text(word.substr(0, word.find('=')));
  if (short_option > 0 && short_option < 256)
    return visible_text(std::string("-") + static_cast<char>(short_option));
  // A long option alone, its word moved by the reordering of the words.
  for (const struct option& o : LONG_OPTIONS)
    if (short_option >= 256 && o.name != nullptr && o.val == short_option)
      return std::string("--") + o.name;
  return visible_text(word);
}

bool known_table(const std::string& name, std::string& error) {
  if (TableId id; table_named(name, id)) return true;
  std::string names;
  for (TableId t : all_table_ids())
    names += (names.empty() ? "" : ", ") + std::string(table_base(t));
  error = fill(msg::UNKNOWN_TABLE, {visible_text(name), names});
  return false;
}

bool set_mode(Options& options, Mode mode, const char* name, std::string& first, std::string& error) {
  if (options.mode != Mode::SHOP && options.mode != mode) {
    error = fill(msg::MODES_TOGETHER, {first, name});
    return false;
  }
  options.mode = mode;
  first = name;
  return true;
}

// Where parse_command_line is: the options read so far, the first mode
// given (for the message when another follows) and the arguments as
// getopt_long reorders them.
struct Reading {
  Options& options;
  std::string& error;
  std::vector<char*> args;
  std::string first_mode;

  bool fail(std::string why) {
    error = std::move(why);
    return false;
  }
  bool mode(Mode m, const char* name) { return set_mode(options, m, name, first_mode, error); }
};

// A table for --edit, named by an option or a word after the options: a
// known table, and not one named already (its two parts of the form would
// come back into one table).
bool take_edit_table(Reading& r, const std::string& table) {
  if (table == HISTORY) return r.fail(fill(msg::HISTORY_NOT_A_TABLE, {"--edit"}));
  if (!known_table(table, r.error)) return false;
  for (const std::string& t : r.options.tables)
    if (t == table) return r.fail(fill(msg::TABLE_TWICE, {t}));
  r.options.tables.push_back(table);
  return true;
}

// The order of --fill or --cancel: an id as the tables hold one, in plain
// digits.
bool take_order(Reading& r, const char* option, const char* text) {
  const std::string word = text;
  int64_t value = 0;
  // Ten digits at most, so that the value cannot overflow on its way.
  bool digits = !word.empty() && word.size() <= 10;
  for (size_t i = 0; digits && i < word.size(); ++i) {
    if (word[i] < '0' || word[i] > '9') digits = false;
    else value = value * 10 + (word[i] - '0');
  }
  if (!digits || value <= 0 || value > MAX_ID)
    return r.fail(fill(msg::BAD_ORDER_NUMBER, {option, visible_text(word)}));
  r.options.order = static_cast<int32_t>(value);
  return true;
}

// The record of --history: an id as the tables hold one, in plain digits.
bool take_record(Reading& r, const std::string& word) {
  int64_t value = 0;
  bool digits = !word.empty() && word.size() <= 10;
  for (size_t i = 0; digits && i < word.size(); ++i) {
    if (word[i] < '0' || word[i] > '9') digits = false;
    else value = value * 10 + (word[i] - '0');
  }
  if (!digits || value <= 0 || value > MAX_ID)
    return r.fail(fill(msg::BAD_RECORD_NUMBER, {visible_text(word)}));
  r.options.record = static_cast<int32_t>(value);
  return true;
}

// A date of --from or --to.
bool take_date(Reading& r, const char* option, const char* text, int32_t& date) {
  date = sales_date(text);
  return date != 0 || r.fail(fill(msg::BAD_DATE, {option, visible_text(text)}));
}

// One option getopt_long gave (`c`, with `before` the index of its word).
bool take_option(Reading& r, int c, int before) {
  Options& o = r.options;
  switch (c) {
    case 'd':
      if (*optarg == '\0')
        return r.fail(fill(msg::EMPTY_FOLDER_NAME, {spelled(r.args.data(), before, 'd')}));
      o.folder = optarg;
      return true;
    case 'h': return r.mode(Mode::HELP, "--help");
    case 'V': return r.mode(Mode::VERSION, "--version");
    case CHECK: return r.mode(Mode::CHECK, "--check");
    case EXPORT:
      if (!r.mode(Mode::EXPORT, "--export")) return false;
      if (optarg != std::string(HISTORY) && !known_table(optarg, r.error)) return false;
      o.table = optarg;
      return true;
    case EDIT:
      return r.mode(Mode::EDIT, "--edit") && take_edit_table(r, optarg);
    case IMPORT:
      if (!r.mode(Mode::IMPORT, "--import")) return false;
      if (optarg == std::string(HISTORY))
        return r.fail(fill(msg::HISTORY_NOT_A_TABLE, {"--import"}));
      if (!known_table(optarg, r.error)) return false;
      o.table = optarg;
      return true;
    case BACKUP:
      if (!r.mode(Mode::BACKUP, "--backup")) return false;
      o.target = optarg;
      if (o.target.empty()) return r.fail(fill(msg::EMPTY_FOLDER_NAME, {"--backup"}));
      return true;
    case WAITING: return r.mode(Mode::WAITING, "--waiting");
    case FILL: return r.mode(Mode::FILL, "--fill") && take_order(r, "--fill", optarg);
    case CANCEL: return r.mode(Mode::CANCEL, "--cancel") && take_order(r, "--cancel", optarg);
    case CSV: {
      CsvDialect dialect;
      if (!csv_dialect_named(optarg, dialect))
        return r.fail(fill(msg::UNKNOWN_CSV_DIALECT, {visible_text(optarg), CSV_DIALECT_NAMES}));
      o.csv = dialect;
      return true;
    }
    case ENCODING: {
      const std::optional<Charset> charset = charset_named(optarg);
      if (!charset) return r.fail(fill(msg::UNKNOWN_ENCODING, {optarg, CHARSET_NAMES}));
      o.encoding = *charset;
      return true;
    }
    case ALLOW_REPEATS:
      o.allow_repeats = true;
      return true;
    case SALES: return r.mode(Mode::SALES, "--sales");
    case FROM: return take_date(r, "--from", optarg, o.from);
    case TO: return take_date(r, "--to", optarg, o.to);
    case BY: {
      SalesBy by;
      if (!sales_by_named(optarg, by))
        return r.fail(fill(msg::UNKNOWN_SALES_BY, {visible_text(optarg), SALES_BY_NAMES}));
      o.by = by;
      return true;
    }
    case HISTORY_REPORT: return r.mode(Mode::HISTORY, "--history");
    case ':': return r.fail(fill(msg::NO_VALUE, {spelled(r.args.data(), before, optopt)}));
    default: return r.fail(fill(msg::UNKNOWN_OPTION, {spelled(r.args.data(), before, optopt)}));
  }
}

// The words after the options, which getopt_long has moved to the end of
// the arguments: more tables for --edit, the file of --import, and nothing
// else.
bool take_words(Reading& r, int argc) {
  Options& o = r.options;
  for (; optind < argc && o.mode == Mode::EDIT; ++optind)
    if (!take_edit_table(r, r.args[optind])) return false;
  if (o.mode == Mode::IMPORT) {
    if (optind == argc) return r.fail(msg::IMPORT_NO_FILE);
    o.file = r.args[optind++];
    if (o.file.empty()) return r.fail(msg::IMPORT_EMPTY_FILE_NAME);
  }
  if (o.mode == Mode::HISTORY && optind < argc) {
    if (!known_table(r.args[optind], r.error)) return false;
    o.table = r.args[optind++];
    if (optind < argc && !take_record(r, r.args[optind++])) return false;
  }
  if (optind < argc) return r.fail(fill(msg::EXTRA_WORD, {visible_text(r.args[optind])}));
  if (o.csv && o.mode != Mode::EXPORT && o.mode != Mode::IMPORT && o.mode != Mode::SALES)
    return r.fail(msg::CSV_ALONE);
  if (o.mode != Mode::SALES) {
    if (o.from != 0) return r.fail(fill(msg::SALES_OPTION_ALONE, {"--from"}));
    if (o.to != 0) return r.fail(fill(msg::SALES_OPTION_ALONE, {"--to"}));
    if (o.by) return r.fail(fill(msg::SALES_OPTION_ALONE, {"--by"}));
  }
  if (o.from != 0 && o.to != 0 && o.from > o.to)
    return r.fail(fill(msg::FROM_AFTER_TO, {sales_date_text(o.from), sales_date_text(o.to)}));
  if (o.encoding != Charset::UNKNOWN && o.mode != Mode::IMPORT) return r.fail(msg::ENCODING_ALONE);
  if (o.allow_repeats && o.mode != Mode::IMPORT) return r.fail(msg::ALLOW_REPEATS_ALONE);
  return true;
}

}  // namespace

bool parse_command_line(int argc, char* const argv[], const char* env_folder, Options& options,
                        std::string& error) {
  options = Options{};
  if (env_folder != nullptr && *env_folder != '\0') options.folder = env_folder;
  Reading r{options, error, std::vector<char*>(argv, argv + argc), ""};
  r.args.push_back(nullptr);
  // getopt_long keeps its place in globals: start afresh, and say nothing
  // itself (its messages are English); the leading ':' tells a missing
  // argument from an unknown option.
  optind = 0;
  opterr = 0;
  for (;;) {
    int before = optind == 0 ? 1 : optind;
    int c = getopt_long(argc, r.args.data(), ":d:hV", LONG_OPTIONS, nullptr);
    if (c == -1) break;
    if (!take_option(r, c, before)) return false;
  }
  return take_words(r, argc);
}

std::string usage_text() { return msg::USAGE; }

std::string version_text() { return std::string("fishshop ") + FISHSHOP_VERSION + "\n"; }
