// Every text of the storage side that reaches the operator (start-up notices,
// refusals of files, save failures, warnings of the start-up check), in one
// place, so that the code and the tests agree on them byte for byte. Written
// in UTF-8; the console converts them as it does its own texts.
#pragma once

#include <initializer_list>
#include <string>

// The pattern with %1, %2, ... replaced by the values in turn: how the
// messages of either side that carry numbers or names are filled in.
inline std::string fill_pattern(const char* pattern, std::initializer_list<std::string> values) {
  std::string out;
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] >= '1' && p[1] <= '9' &&
        static_cast<size_t>(p[1] - '1') < values.size()) {
      out += values.begin()[p[1] - '1'];
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

namespace storage_msg {

// Warnings of the start-up check, one sentence per problem. Each %1, %2, ...
// stands for a number (or, in REPEATED_ID, the file first and the count of
// times last), filled in by the check.
inline constexpr const char* REPEATED_ID = "В файле %1 номер %2 встречается %3";
inline constexpr const char* TIMES_FEW = " раза";  // 2, 3, 4, 22 ...
inline constexpr const char* TIMES_MANY = " раз";  // 5 to 20, 25 ...
inline constexpr const char* FISH_NO_FEED = "Вид рыбки %1: нет корма с номером %2";
inline constexpr const char* SPECIMEN_NO_FISH = "Рыбка %1: нет вида рыбки с номером %2";
inline constexpr const char* SPECIMEN_NO_AQUARIUM = "Рыбка %1: нет аквариума с номером %2";
inline constexpr const char* SPECIMEN_NO_CLIENT =
    "Рыбка %1 продана клиенту %2, которого нет в таблице клиентов";
inline constexpr const char* AQUARIUM_MIXED = "Аквариум %1 типа %2 содержит рыбку %3 вида %4 типа %5";
inline constexpr const char* ORDER_NO_FISH = "Заказ %1: нет вида рыбки с номером %2";
inline constexpr const char* ORDER_NO_CLIENT = "Заказ %1: нет клиента с номером %2";
inline constexpr const char* ORDER_NO_SPECIMEN =
    "Заказ %1 выполнен рыбкой %2, которой нет в таблице рыбок";
inline constexpr const char* ORDER_SPECIMEN_UNSOLD = "Заказ %1 выполнен рыбкой %2, которая не продана";
inline constexpr const char* ORDER_SPECIMEN_SOLD_ELSEWHERE =
    "Заказ %1 клиента %2 выполнен рыбкой %3, которая продана клиенту %4";
inline constexpr const char* ORDER_SPECIMEN_TAKEN =
    "Заказ %1 выполнен рыбкой %2, которой уже выполнен заказ %3";
inline constexpr const char* SPECIMEN_NO_ORDER =
    "Рыбка %1 продана клиенту %2, но ни один заказ ею не выполнен";

// --- Files, folders and start-up ---------------------------------------
// A failed step is "<step> <path>: <reason>", the reason from reason_text().
inline constexpr const char* CANNOT_OPEN_FOLDER = "Не удалось открыть папку";
inline constexpr const char* CANNOT_CREATE_FOLDER = "Не удалось создать папку";
inline constexpr const char* CANNOT_SYNC_FOLDER = "Не удалось сбросить на диск папку";
inline constexpr const char* CANNOT_LOCK_FOLDER = "Не удалось заблокировать папку";
inline constexpr const char* CANNOT_CHECK = "Не удалось проверить";
inline constexpr const char* CANNOT_OPEN_FILE = "Не удалось открыть файл";
inline constexpr const char* CANNOT_READ_FILE = "Не удалось прочитать файл";
inline constexpr const char* CANNOT_CREATE_FILE = "Не удалось создать файл";
inline constexpr const char* CANNOT_WRITE_FILE = "Не удалось записать файл";
inline constexpr const char* CANNOT_SYNC_FILE = "Не удалось сбросить на диск файл";
inline constexpr const char* CANNOT_CLOSE_FILE = "Не удалось закрыть файл";
inline constexpr const char* CANNOT_KEEP_OWNER = "Не удалось сохранить права доступа файла";
inline constexpr const char* CANNOT_REPLACE_FILE = "Не удалось заменить файл";
inline constexpr const char* CANNOT_REMOVE_FILE = "Не удалось удалить файл";
inline constexpr const char* CANNOT_FOLLOW_LINK = "Не удалось пройти по ссылке";

// Reasons, by errno.
inline constexpr const char* NO_SPACE = "на диске нет места";
inline constexpr const char* QUOTA_EXCEEDED = "превышена дисковая квота";
inline constexpr const char* FILE_TOO_LARGE = "превышен допустимый размер файла";
inline constexpr const char* NO_PERMISSION = "нет прав доступа";
inline constexpr const char* READ_ONLY_FILE_SYSTEM = "файловая система доступна только для чтения";
inline constexpr const char* NO_SUCH_FILE = "нет такого файла или папки";
inline constexpr const char* PATH_THROUGH_FILE = "путь проходит через файл, а не папку";
inline constexpr const char* IO_ERROR = "ошибка ввода-вывода";
inline constexpr const char* TOO_MANY_OPEN_FILES = "открыто слишком много файлов";
inline constexpr const char* OTHER_ERROR = "ошибка ";  // then the number and the system's words

// What stands where a plain file was expected.
inline constexpr const char* FOLDER_IN_PLACE = "на месте файла находится папка";
inline constexpr const char* FIFO_IN_PLACE = "на месте файла находится канал";
inline constexpr const char* DEVICE_IN_PLACE = "на месте файла находится устройство";
inline constexpr const char* SOCKET_IN_PLACE = "на месте файла находится сокет";
// What opening a socket (or a device with no driver) gives.
inline constexpr const char* NO_DEVICE_IN_PLACE =
    "на месте файла находится сокет или устройство без драйвера";
inline constexpr const char* NOT_A_PLAIN_FILE = "на месте файла находится не обычный файл";
inline constexpr const char* TOO_MANY_LINKS = "слишком много символических ссылок подряд";

inline constexpr const char* FOLDER_WORD = "Папка ";
inline constexpr const char* FILE_WORD = "Файл ";
// "Папка <path> уже используется ..."
inline constexpr const char* FOLDER_BUSY_AFTER = " уже используется другой запущенной копией программы";
// The same on a terminal, naming the copy that holds the folder: the folder,
// its process id and, when known, its terminal.
inline constexpr const char* FOLDER_BUSY_BY = "Папка %1 уже используется: программа %2";
inline constexpr const char* FOLDER_BUSY_BY_ON = "Папка %1 уже используется: программа %2 на %3";
// "Папка %s: ..." when a save or a reader waited too long for the other.
inline constexpr const char* SAVE_GOES_ON_AFTER =
    ": сохранение в ней не закончилось за 10 секунд, таблицы не прочитаны";
inline constexpr const char* READERS_GO_ON_AFTER =
    ": её таблицы читает другая программа дольше 10 секунд, сохранение не сделано";
// "Папка <path> является ..."
inline constexpr const char* DANGLING_FOLDER_LINK_AFTER =
    " является символической ссылкой на папку, которой нет: создайте эту папку или уберите "
    "ссылку";

// Notices at start.
inline constexpr const char* CREATED_FOLDER = "Создана папка ";
inline constexpr const char* MISSING_FILE_CREATED = " не найден, создана пустая таблица";
inline constexpr const char* MISSING_FILE_NOT_CREATED =
    " не найден: таблица пуста, а файл не создан, потому что в папку нельзя записывать";
inline constexpr const char* READ_ONLY_BEFORE = "В папку ";
inline constexpr const char* READ_ONLY_AFTER =
    " нельзя записывать: таблицы можно просматривать, но новые записи не будут сохранены";

// A journal of an interrupted save: "Файл <path>/journal ..."
inline constexpr const char* JOURNAL_DROPPED =
    " не совпадает с временными файлами сохранения: незавершённое сохранение отменено, "
    "таблицы оставлены как были";
inline constexpr const char* JOURNAL_IGNORED =
    " не совпадает с временными файлами сохранения и не учтён: таблицы показаны как есть";
inline constexpr const char* JOURNAL_UNFINISHED_READ_ONLY =
    " говорит о незавершённом сохранении, а в папку нельзя записывать: откройте папку там, где "
    "в неё можно записывать, чтобы сохранение завершилось";

// "Ошибка в файле <path>, строка <n>: <reason>"
inline constexpr const char* ERROR_IN_FILE = "Ошибка в файле ";
inline constexpr const char* LINE = ", строка ";

// The reader of table files: why a file's text is refused. The caller puts
// them after the file and the line ("Ошибка в файле db/feed, строка 3: ...").
inline constexpr const char* FILE_EMPTY = "файл пуст";
inline constexpr const char* BAD_COUNT =
    "первая строка должна содержать число записей (целое, не меньше 0)";
inline constexpr const char* TOO_FEW_RECORDS =
    "файл обрывается: записей меньше, чем указано в первой строке";
inline constexpr const char* NO_TEXT_LINE = "файл обрывается: нет строки с текстом записи";
inline constexpr const char* NOT_AN_INTEGER = "ожидалось целое число";
inline constexpr const char* OUT_OF_RANGE = "число выходит за пределы 32-битного целого";
inline constexpr const char* TEXT_TOO_LONG = "текст длиннее 99 символов";
inline constexpr const char* NUL_IN_TEXT = "текст содержит нулевой байт";
inline constexpr const char* TRAILING_DATA = "лишние данные после последней записи";
inline constexpr const char* NO_ID_LEFT = "запись без номера, а номера записей исчерпаны";
// When the records do not fit in memory; after the file ("Не удалось
// прочитать файл db/feed: ...").
inline constexpr const char* NO_MEMORY_TO_READ = "недостаточно памяти, чтобы разместить его записи";

}  // namespace storage_msg
