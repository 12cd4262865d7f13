/*
 * Turns the program's arguments, and a folder name from the environment, into one Options value. A
 * getopt_long loop handles the options, after which the words left over are taken by --edit or
 * --import, and whatever remains is refused. Rules that span several options are checked last,
 * because options may come in any order. Nothing is printed here: a failure returns false with the
 * message in error, and options may then be partly filled.
 */
#include "console/command_line.h"

#include <getopt.h>

#include <vector>

#include "console/messages.h"
#include "storage/russian.h"
#include "storage/table_files.h"

#ifndef FISHSHOP_VERSION
// Used when the build defines no version. A build that does must give a quoted string, as
// version_text appends it to a std::string.
#define FISHSHOP_VERSION "unknown"
#endif

const char* const MORE_HELP = msg::MORE_HELP;

namespace {


// Long options only for the tools; they give getopt_long a value past any
// byte so that they never clash with a short option.
enum LongOnly { CHECK = 256, EXPORT, BACKUP, EDIT, CSV, IMPORT };

// With a null flag field, getopt_long returns the last field, so the long forms of d, h and V
// share the cases of their letters. It also accepts unambiguous shortened names, so a new option
// can make a short form ambiguous. The row of zeros ends the list.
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
    {nullptr, 0, nullptr, 0},
};

// How the user wrote the option getopt stopped at, for the message: a long
// option as typed (without "=value"), a short one as its letter.
std::string spelled(char* const argv[], int index, int short_option) {
  // The word "--csv=x" gives "--csv". For grouped letters such as "-hx" the letter getopt reported
  // is used, giving "-x". A code outside the byte range falls back to the whole word.
  std::string word = index < 0 || argv[index] == nullptr ? "" : argv[index];
  if (word.rfind("--", 0) == 0) return word.substr(0, word.find('='));
  if (short_option > 0 && short_option < 256) return std::string("-") + static_cast<char>(short_option);
  return word;
}

// Only the validity of the name matters here, so the id found is dropped. On failure the message
// lists every accepted name.
bool known_table(const std::string& name, std::string& error) {
  if (TableId id; table_named(name, id)) return true;
  std::string names;
  for (TableId t : all_table_ids())
    names += (names.empty() ? "" : ", ") + std::string(table_base(t));
  error = fill(msg::UNKNOWN_TABLE, {name, names});
  return false;
}

// Mode::SHOP doubles as "no mode chosen yet". Repeating the same mode is accepted, while "--check
// --backup=x" fails with a message that names both, which is why first carries the earlier
// spelling between calls.
bool set_mode(Options& options, Mode mode, const char* name, std::string& first, std::string& error) {
  if (options.mode != Mode::SHOP && options.mode != mode) {
    error = fill(msg::MODES_TOGETHER, {first, name});
    return false;
  }
  options.mode = mode;
  first = name;
  return true;
}

}  // namespace

// The folder is the default, replaced by a non-empty env_folder, replaced in turn by --db.
bool parse_command_line(int argc, char* const argv[], const char* env_folder, Options& options,
                        std::string& error) {
  options = Options{};
  if (env_folder != nullptr && *env_folder != '\0') options.folder = env_folder;
  std::string first_mode;
  // getopt_long keeps its place in globals: start afresh, and say nothing
  // itself (its messages are English); the leading ':' tells a missing
  // argument from an unknown option.
  optind = 0;
  opterr = 0;
  // getopt_long reorders the pointers it is given, so it works on a copy and the caller's array
  // keeps its order. The strings themselves are shared. The added null ends the list as in a real
  // argv.
  std::vector<char*> args(argv, argv + argc);
  args.push_back(nullptr);
  for (;;) {
    // The call moves optind, so the position is kept for the error messages. On the first round
    // optind is still the restart value 0, while the words begin at 1.
    int before = optind == 0 ? 1 : optind;
    int c = getopt_long(argc, args.data(), ":d:hV", LONG_OPTIONS, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'd':
        // An empty name is an error here, whereas an empty environment value is merely ignored.
        if (*optarg == '\0') {
          error = fill(msg::EMPTY_FOLDER_NAME, {spelled(args.data(), before, 'd')});
          return false;
        }
        options.folder = optarg;
        break;
      case 'h':
        if (!set_mode(options, Mode::HELP, "--help", first_mode, error)) return false;
        break;
      case 'V':
        if (!set_mode(options, Mode::VERSION, "--version", first_mode, error)) return false;
        break;
      case CHECK:
        if (!set_mode(options, Mode::CHECK, "--check", first_mode, error)) return false;
        break;
      case EXPORT:
      case EDIT:
        if (!set_mode(options, c == EXPORT ? Mode::EXPORT : Mode::EDIT,
                      c == EXPORT ? "--export" : "--edit", first_mode, error))
          return false;
        if (!known_table(optarg, error)) return false;
        // Export works on a single table, so a repeated --export replaces it. Edit collects its
        // tables in a list, which the words after the options extend.
        if (c == EXPORT) options.table = optarg;
        else options.tables.push_back(optarg);
        break;
      case IMPORT:
        if (!set_mode(options, Mode::IMPORT, "--import", first_mode, error)) return false;
        if (!known_table(optarg, error)) return false;
        options.table = optarg;
        break;
      case BACKUP:
        if (!set_mode(options, Mode::BACKUP, "--backup", first_mode, error)) return false;
        options.target = optarg;
        if (options.target.empty()) {
          error = fill(msg::EMPTY_FOLDER_NAME, {"--backup"});
          return false;
        }
        break;
      case CSV: {
        CsvDialect dialect;
        if (!csv_dialect_named(optarg, dialect)) {
          error = fill(msg::UNKNOWN_CSV_DIALECT, {optarg, CSV_DIALECT_NAMES});
          return false;
        }
        // Whether the mode allows a dialect is checked after the loop, since --csv may stand
        // before --export or --import.
        options.csv = dialect;
        break;
      }
      case ':':
        error = fill(msg::NO_VALUE, {spelled(args.data(), before, optopt)});
        return false;
      default:
        error = fill(msg::UNKNOWN_OPTION, {spelled(args.data(), before, optopt)});
        return false;
    }
  }
  // --edit takes more tables after its first.
  for (; optind < argc && options.mode == Mode::EDIT; ++optind) {
    if (!known_table(args[optind], error)) return false;
    // Refuses a repeated table, as in "--edit order order". In other modes this loop does not run,
    // and the words stay for the checks below.
    for (const std::string& t : options.tables)
      if (t == args[optind]) {
        error = fill(msg::TABLE_TWICE, {t});
        return false;
      }
    options.tables.push_back(args[optind]);
  }
  // --import takes its file after the table; getopt_long has moved the
  // words that are no options to the end of `args`.
  if (options.mode == Mode::IMPORT) {
    if (optind == argc) {
      error = msg::IMPORT_NO_FILE;
      return false;
    }
    // Stepping past the file leaves only surplus words for the next check: "--import order new.csv
    // more" fails on "more".
    options.file = args[optind++];
    if (options.file.empty()) {
      error = msg::IMPORT_EMPTY_FILE_NAME;
      return false;
    }
  }
  if (optind < argc) {
    error = fill(msg::EXTRA_WORD, {args[optind]});
    return false;
  }
  if (options.csv && options.mode != Mode::EXPORT && options.mode != Mode::IMPORT) {
    error = msg::CSV_ALONE;
    return false;
  }
  return true;
}

std::string usage_text() { return msg::USAGE; }

std::string version_text() { return std::string("fishshop ") + FISHSHOP_VERSION + "\n"; }
