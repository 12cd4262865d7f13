#include "console/command_line.h"

#include <getopt.h>

#include <vector>

#include "storage/table_files.h"

#ifndef FISHSHOP_VERSION
#define FISHSHOP_VERSION "unknown"
#endif

const char* const MORE_HELP = "Подробнее: fishshop --help";

namespace {


// Long options only for the tools; they give getopt_long a value past any
// byte so that they never clash with a short option.
enum LongOnly { CHECK = 256, EXPORT, BACKUP, EDIT, CSV, IMPORT };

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
  std::string word = index < 0 || argv[index] == nullptr ? "" : argv[index];
  if (word.rfind("--", 0) == 0) return word.substr(0, word.find('='));
  if (short_option > 0 && short_option < 256) return std::string("-") + static_cast<char>(short_option);
  return word;
}

bool known_table(const std::string& name, std::string& error) {
  if (TableId id; table_named(name, id)) return true;
  std::string names;
  for (TableId t : all_table_ids())
    names += (names.empty() ? "" : ", ") + std::string(table_base(t));
  error = "неизвестная таблица \"" + name + "\" (таблицы: " + names + ")";
  return false;
}

bool set_mode(Options& options, Mode mode, const char* name, std::string& first, std::string& error) {
  if (options.mode != Mode::SHOP && options.mode != mode) {
    error = "параметры " + first + " и " + name + " нельзя указывать вместе";
    return false;
  }
  options.mode = mode;
  first = name;
  return true;
}

}  // namespace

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
  std::vector<char*> args(argv, argv + argc);
  args.push_back(nullptr);
  for (;;) {
    int before = optind == 0 ? 1 : optind;
    int c = getopt_long(argc, args.data(), ":d:hV", LONG_OPTIONS, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'd':
        if (*optarg == '\0') {
          error = "у параметра " + spelled(args.data(), before, 'd') + " пустое имя папки";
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
          error = "у параметра --backup пустое имя папки";
          return false;
        }
        break;
      case CSV: {
        CsvDialect dialect;
        if (!csv_dialect_named(optarg, dialect)) {
          error = "неизвестный вид CSV \"" + std::string(optarg) + "\" (виды: " +
                  CSV_DIALECT_NAMES + ")";
          return false;
        }
        options.csv = dialect;
        break;
      }
      case ':':
        error = "у параметра " + spelled(args.data(), before, optopt) +
                " не указано значение";
        return false;
      default:
        error = "неизвестный параметр " + spelled(args.data(), before, optopt);
        return false;
    }
  }
  // --edit takes more tables after its first.
  for (; optind < argc && options.mode == Mode::EDIT; ++optind) {
    if (!known_table(args[optind], error)) return false;
    for (const std::string& t : options.tables)
      if (t == args[optind]) {
        error = "таблица " + t + " указана дважды";
        return false;
      }
    options.tables.push_back(args[optind]);
  }
  // --import takes its file after the table; getopt_long has moved the
  // words that are no options to the end of `args`.
  if (options.mode == Mode::IMPORT) {
    if (optind == argc) {
      error = "у параметра --import не указан файл (или - для стандартного ввода)";
      return false;
    }
    options.file = args[optind++];
    if (options.file.empty()) {
      error = "у параметра --import пустое имя файла";
      return false;
    }
  }
  if (optind < argc) {
    error = std::string("лишнее слово в командной строке: \"") + args[optind] + "\"";
    return false;
  }
  if (options.csv && options.mode != Mode::EXPORT && options.mode != Mode::IMPORT) {
    error = "параметр --csv указывается только вместе с --export или --import";
    return false;
  }
  return true;
}

std::string usage_text() {
  return
      "Использование: fishshop [-d ПАПКА] [ДЕЙСТВИЕ]\n"
      "Учёт магазина аквариумных рыбок. Без действия открывает меню магазина.\n"
      "\n"
      "  -d, --db ПАПКА      папка с таблицами магазина (по умолчанию db;\n"
      "                      её задаёт и переменная окружения FISHSHOP_DB)\n"
      "      --check         проверить таблицы, ничего не меняя\n"
      "      --export ТАБЛИЦА\n"
      "                      вывести таблицу в формате CSV (UTF-8): aquarium, feed,\n"
      "                      fish, speciment, client или order\n"
      "      --csv=ВИД       вид CSV для --export: comma (по умолчанию; запятые,\n"
      "                      RFC 4180) или semicolon (точка с запятой и метка UTF-8:\n"
      "                      для LibreOffice и Excel с русскими настройками);\n"
      "                      --import узнаёт вид сам, параметр его задаёт\n"
      "      --backup ПАПКА  записать согласованную копию таблиц в новую папку\n"
      "      --edit ТАБЛИЦА [ТАБЛИЦА...]\n"
      "                      исправить записи таблиц в своём текстовом редакторе\n"
      "                      ($VISUAL, $EDITOR); изменения проверяются перед записью\n"
      "      --import ТАБЛИЦА ФАЙЛ\n"
      "                      добавить в таблицу записи из файла CSV в UTF-8 или\n"
      "                      Windows-1251 (ФАЙЛ \"-\" - стандартный ввод); файл\n"
      "                      проверяется целиком\n"
      "  -h, --help          показать эту справку\n"
      "  -V, --version       показать версию программы\n"
      "\n"
      "Проверка, выгрузка и копия работают и тогда, когда магазин открыт;\n"
      "исправление и загрузка, как и меню, занимают папку, пока не закончатся.\n"
      "Код завершения: 0 - успешно, 1 - найдены проблемы или ошибка, 2 - ошибка\n"
      "в командной строке.\n";
}

std::string version_text() { return std::string("fishshop ") + FISHSHOP_VERSION + "\n"; }
