// Every text of the storage side that reaches the operator (start-up notices,
// refusals of files, save failures), in one place, so that the code and the
// tests agree on them byte for byte. Written in UTF-8, as patterns filled
// with fill() (russian.h); the console converts them as it does its own.
#pragma once

#include <string>

#include "storage/records.h"
#include "storage/russian.h"

namespace storage_msg {

// --- Files, folders and start-up ---------------------------------------
// A failed step is "<step>: <reason>", the step filled with the path (%1)
// and the reason from reason_text().
inline constexpr const char* CANNOT_OPEN_FOLDER = "Не удалось открыть папку %1";
inline constexpr const char* CANNOT_CREATE_FOLDER = "Не удалось создать папку %1";
inline constexpr const char* CANNOT_SYNC_FOLDER = "Не удалось сбросить на диск папку %1";
inline constexpr const char* CANNOT_LOCK_FOLDER = "Не удалось заблокировать папку %1";
inline constexpr const char* CANNOT_CHECK = "Не удалось проверить %1";
inline constexpr const char* CANNOT_OPEN_FILE = "Не удалось открыть файл %1";
inline constexpr const char* CANNOT_READ_FILE = "Не удалось прочитать файл %1";
inline constexpr const char* CANNOT_CREATE_FILE = "Не удалось создать файл %1";
inline constexpr const char* CANNOT_WRITE_FILE = "Не удалось записать файл %1";
inline constexpr const char* CANNOT_SYNC_FILE = "Не удалось сбросить на диск файл %1";
inline constexpr const char* CANNOT_CLOSE_FILE = "Не удалось закрыть файл %1";
inline constexpr const char* CANNOT_KEEP_OWNER = "Не удалось сохранить права доступа файла %1";
inline constexpr const char* CANNOT_REPLACE_FILE = "Не удалось заменить файл %1";
inline constexpr const char* CANNOT_REMOVE_FILE = "Не удалось удалить файл %1";
inline constexpr const char* CANNOT_FOLLOW_LINK = "Не удалось пройти по ссылке %1";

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
inline constexpr const char* PIPE_CLOSED = "программа, читавшая вывод, закрыла канал";
inline constexpr const char* NOT_OPEN = "вывод закрыт";
inline constexpr const char* OTHER_ERROR = "ошибка %1 (%2)";  // the number and the system's words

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
// A file the operator named, read while something wrote it.
inline constexpr const char* CHANGED_WHILE_READ = "файл изменился, пока его читали";

inline constexpr const char* FOLDER_BUSY = "Папка %1 уже используется другой запущенной копией программы";
// The same on a terminal, naming the copy that holds the folder: the folder,
// its process id and, when known, its terminal.
inline constexpr const char* FOLDER_BUSY_BY = "Папка %1 уже используется: программа %2";
inline constexpr const char* FOLDER_BUSY_BY_ON = "Папка %1 уже используется: программа %2 на %3";
// A folder refused because the copies running the menus hold it (to an
// edit), or because an edit holds it (to a copy that would run the menus);
// each also naming the copy (one of those running the menus): its process
// id and, when known, its terminal.
inline constexpr const char* FOLDER_IN_MENUS =
    "Папка %1 уже используется: в ней работают меню других копий программы, а править таблицы "
    "можно, только когда ни одна копия не запущена";
inline constexpr const char* FOLDER_IN_MENUS_BY =
    "Папка %1 уже используется: в ней работает меню программы %2, а править таблицы можно, "
    "только когда ни одна копия не запущена";
inline constexpr const char* FOLDER_IN_MENUS_BY_ON =
    "Папка %1 уже используется: в ней работает меню программы %2 на %3, а править таблицы "
    "можно, только когда ни одна копия не запущена";
inline constexpr const char* FOLDER_EDITED =
    "Папка %1 уже используется: в ней правят таблицы (--edit), меню откроются, когда правка "
    "закончится";
inline constexpr const char* FOLDER_EDITED_BY =
    "Папка %1 уже используется: в ней правит таблицы программа %2";
inline constexpr const char* FOLDER_EDITED_BY_ON =
    "Папка %1 уже используется: в ней правит таблицы программа %2 на %3";
// The same three on a terminal when the kernel's list of locks names a
// holder whose process is gone or does not hold the folder open (a child
// kept the lock after the process that took it ended, or the process is
// another user's): the folder.
inline constexpr const char* FOLDER_BUSY_UNNAMED =
    "Папка %1 уже используется: её держит процесс, который нельзя назвать (взявший её процесс "
    "завершился или принадлежит другому пользователю)";
inline constexpr const char* FOLDER_IN_MENUS_UNNAMED =
    "Папка %1 уже используется: её держит процесс, который нельзя назвать, а править таблицы "
    "можно, только когда ни одна копия не запущена";
inline constexpr const char* FOLDER_EDITED_UNNAMED =
    "Папка %1 уже используется: её держит процесс, который нельзя назвать, меню откроются, когда "
    "он её отпустит";
// When a copy waited too long for another copy's commit: the folder, then
// the time waited ("10 секунд").
inline constexpr const char* COMMITS_GO_ON =
    "Папка %1: другая копия программы сохраняет в ней записи дольше %2";
// When a save or a reader waited too long for the other: the folder, then
// the time waited ("10 секунд").
inline constexpr const char* SAVE_GOES_ON =
    "Папка %1: сохранение в ней не закончилось за %2, таблицы не прочитаны";
inline constexpr const char* READERS_GO_ON =
    "Папка %1: её таблицы читает другая программа дольше %2, сохранение не сделано";
inline constexpr const char* SECONDS_ONE = " секунду";
inline constexpr const char* SECONDS_FEW = " секунды";
inline constexpr const char* SECONDS_MANY = " секунд";
inline constexpr const char* DANGLING_FOLDER_LINK =
    "Папка %1 является символической ссылкой на папку, которой нет: создайте эту папку или "
    "уберите ссылку";

// A symbolic link at a table's name that is not followed: %1 is the link,
// %2 where it points, %3 the number of the user it belongs to.
inline constexpr const char* STRANGER_FILE_LINK =
    "Файл %1 является символической ссылкой на %2, которая принадлежит пользователю %3, а не "
    "вам и не владельцу папки: по ней ничего не читается и не записывается, уберите ссылку";
inline constexpr const char* DANGLING_FILE_LINK =
    "Файл %1 является символической ссылкой на файл %2, которого нет: ничего не создано, "
    "создайте этот файл или уберите ссылку";
// A link at the name of a file the program keeps itself and never makes a
// link: %1 is the link, %2 where it points.
inline constexpr const char* OWN_FILE_LINK =
    "Файл %1 является символической ссылкой на %2, а этот файл программа ведёт сама и ссылкой "
    "не делает: по ней ничего не читается, уберите ссылку";
// The work folder of a backup found to be a link: %1 is it, %2 where it points.
inline constexpr const char* BACKUP_WORK_FOLDER_LINK =
    "папка %1 является символической ссылкой на %2: копия не сделана, уберите ссылку";

// Notices at start.
inline constexpr const char* CREATED_FOLDER = "Создана папка %1";
inline constexpr const char* MISSING_FILE_CREATED = "Файл %1 не найден, создана пустая таблица";
inline constexpr const char* MISSING_FILE_NOT_CREATED =
    "Файл %1 не найден: таблица пуста, а файл не создан, потому что в папку нельзя записывать";
inline constexpr const char* READ_ONLY_FOLDER =
    "В папку %1 нельзя записывать: таблицы можно просматривать, но новые записи не будут "
    "сохранены";

// A journal of an interrupted save: %1 is its path.
inline constexpr const char* JOURNAL_DROPPED =
    "Файл %1 не совпадает с временными файлами сохранения: незавершённое сохранение отменено, "
    "таблицы оставлены как были";
inline constexpr const char* JOURNAL_IGNORED =
    "Файл %1 не совпадает с временными файлами сохранения и не учтён: таблицы показаны как есть";
inline constexpr const char* JOURNAL_UNFINISHED_READ_ONLY =
    "Файл %1 говорит о незавершённом сохранении, а в папку нельзя записывать: откройте папку "
    "там, где в неё можно записывать, чтобы сохранение завершилось";
// A journal, or a file it names, that could not be read: the failed step
// ("Не удалось прочитать файл db/order: ошибка ввода-вывода"), the journal's
// path, the folder. Nothing is finished or dropped on a read not made.
inline constexpr const char* JOURNAL_UNDECIDED =
    "%1. В папке остался журнал %2 незавершённого сохранения, а без этого файла нельзя решить, "
    "завершить сохранение или отменить: все файлы оставлены как были. Если диск неисправен, "
    "скопируйте папку %3 на исправный диск и запустите программу там";
// Why a file was not read as it is: fewer or more bytes came than its size.
inline constexpr const char* READ_NOT_AS_SIZE = "прочитано не столько байт, сколько в нём есть";

// The shop's history: %1 is its path. Its last line cut short (a power cut
// during a save's append), seen by a start.
inline constexpr const char* HISTORY_TAIL_CUT =
    "Последняя строка истории %1 оборвана (запись была прервана): она убрана, история кончается "
    "последней целой строкой";
inline constexpr const char* HISTORY_TAIL_LEFT =
    "Последняя строка истории %1 оборвана, а в папку нельзя записывать: файл оставлен как есть";
// Why the history cannot take a change's line, after CANNOT_WRITE_FILE.
inline constexpr const char* HISTORY_READ_ONLY = "файл только для чтения";
// FISHSHOP_CLOCK that holds no time: %1 is what it holds.
inline constexpr const char* BAD_HISTORY_CLOCK =
    "переменная FISHSHOP_CLOCK должна содержать время вида 2027-01-03T10:15:00+03:00, а в ней "
    "\"%1\"";

// A shop's folder that every user of the machine may open, and so lock: the
// folder, twice.
inline constexpr const char* FOLDER_OPEN_TO_OTHERS =
    "Папку %1 могут открыть все пользователи компьютера, и любой из них может занять её так, что "
    "программа не запустится: закройте её для чужих командой chmod o-rwx %1";
// A new shop that would be made in the system's own folders: the folder as
// given, then where it leads.
inline constexpr const char* SHOP_IN_SYSTEM_FOLDER =
    "Новый магазин в папке %1 не создан: %2 - системная папка или папка в системной, магазину "
    "там не место (укажите другую папку)";

// The tools beside the shop.
inline constexpr const char* TABLE_FILE_NOT_FOUND = "Файл %1 не найден";
inline constexpr const char* BACKUP_HOLDS_TABLE =
    "Папка %1 уже содержит файл таблицы %2: копия не сделана";
inline constexpr const char* BACKUP_NOT_MADE = "Копия не сделана: %1";
inline constexpr const char* BACKUP_NOT_MADE_LEFT =
    "Копия не сделана: %1; незаконченная копия осталась в папке %2";
inline constexpr const char* BACKUP_TARGET_NOT_EMPTY = "Папка %1 не пуста: копия не сделана";
inline constexpr const char* BACKUP_WORK_FOLDER_BUSY =
    "в папке %1 сейчас делает копию в то же место другая запущенная программа";
inline constexpr const char* BACKUP_WORK_FOLDER_FOREIGN =
    "папка %1 мешает копии: в ней есть файлы не от прерванной копии этой программы, удалите "
    "или переименуйте её";
inline constexpr const char* UNFINISHED_BACKUP =
    "Папка %1 - незаконченная копия магазина (копирование было прервано): её нельзя открыть "
    "как магазин";
// A backup's target that is a link to nothing: the link, where it points.
inline constexpr const char* BACKUP_TARGET_DANGLING =
    "%1 - символическая ссылка на %2, которой нет: копия не сделана";
// The work folder turned out to be in the shop once made: it, the shop.
inline constexpr const char* BACKUP_WORK_FOLDER_IN_SHOP = "папка %1 оказалась внутри папки магазина %2";
inline constexpr const char* CANNOT_KEEP_FOLDER_ACCESS = "Не удалось сохранить права доступа папки %1";
// The copy is in place, its work folder not taken away: target, folder, reason.
inline constexpr const char* BACKUP_MADE_WORK_FOLDER_LEFT =
    "Копия записана в папку %1, но папку %2 убрать не удалось: %3; следующая копия в то же "
    "место уберёт её";
// --db names a folder whose parent is not there: the folder, the missing one.
inline constexpr const char* SHOP_PARENT_MISSING =
    "Папка магазина %1 не создана: нет папки %2, в которой она должна быть (её можно создать "
    "командой mkdir -p %2)";

// A file that is not what it should be: its path, the line and the reason.
inline constexpr const char* ERROR_IN_FILE = "Ошибка в файле %1, строка %2: %3";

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
inline constexpr const char* TEXT_TOO_LONG = "текст длиннее %1 символов";  // MAX_TEXT
inline constexpr const char* NUL_IN_TEXT = "текст содержит нулевой байт";
inline constexpr const char* TRAILING_DATA = "лишние данные после последней записи";
inline constexpr const char* NO_ID_LEFT = "запись без номера, а номера записей исчерпаны";
// The file of kept ids: why its text is refused, after the file and line.
inline constexpr const char* KEPT_IDS_NO_TABLE =
    "строка должна начинаться с имени таблицы (aquarium, feed, fish, speciment, client, order) "
    "и пробела";
inline constexpr const char* KEPT_IDS_NO_NUMBER =
    "после имени таблицы должен стоять номер записи (целое число больше 0)";
inline constexpr const char* KEPT_IDS_TWICE = "таблица уже названа в одной из прежних строк";
inline constexpr const char* KEPT_IDS_TOO_LONG = "файл слишком велик для файла номеров";
// The history: why a line of it is skipped, after its file and line.
inline constexpr const char* HISTORY_BAD_HEADER =
    "первая строка должна быть заголовком «%1»";  // HISTORY_HEADER
inline constexpr const char* HISTORY_LINE_TOO_LONG =
    "строка длиннее %1 байт: программа таких не пишет";
inline constexpr const char* HISTORY_LINE_TORN =
    "последняя строка оборвана (нет конца строки): запись в историю была прервана";
inline constexpr const char* HISTORY_EMPTY_LINE = "пустая строка";

// When the records do not fit in memory, after CANNOT_READ_FILE.
inline constexpr const char* NO_MEMORY_TO_READ = "недостаточно памяти, чтобы разместить его записи";

// "текст длиннее 99 символов", the number from MAX_TEXT; made once.
inline const char* text_too_long() {
  static const std::string reason = fill(TEXT_TOO_LONG, {std::to_string(MAX_TEXT)});
  return reason.c_str();
}

// --- A shop on a PostgreSQL server ---------------------------------------
// %1 is where the server is: "host:port" or "сокет <path>".
inline constexpr const char* SERVER_NO_LIBPQ =
    "Не удалось загрузить библиотеку %1, через которую магазин работает с сервером PostgreSQL "
    "(Debian: apt-get install libpq5): %2";
inline constexpr const char* SERVER_BAD_URI = "Адрес сервера не разобран: %1";
inline constexpr const char* SERVER_PASSWORD_IN_URI =
    "В адресе сервера стоит пароль: его увидит любой пользователь этой машины (список процессов, "
    "история команд). Уберите пароль из адреса и запишите его в файл ~/.pgpass "
    "(строка сервер:порт:база:пользователь:пароль, права 0600)";
inline constexpr const char* SERVER_UNREACHABLE = "Сервер PostgreSQL %1 не отвечает: %2";
inline constexpr const char* SERVER_TIMEOUT =
    "Сервер PostgreSQL %1 не ответил за %2 с (параметр connect_timeout в адресе)";
inline constexpr const char* SERVER_BAD_PASSWORD =
    "Сервер PostgreSQL %1 не принял пользователя %2: неверный пароль или нет пароля "
    "(пароль берётся из ~/.pgpass, PGPASSWORD или файла служб)";
inline constexpr const char* SERVER_REFUSED = "Сервер PostgreSQL %1 отказал в подключении: %2";
inline constexpr const char* SERVER_TOO_OLD =
    "Сервер PostgreSQL %1 слишком стар (версия %2): магазину нужна версия 12 или новее";
inline constexpr const char* SERVER_BAD_ENCODING =
    "База данных %1 на сервере %2 в кодировке %3: магазину нужна UTF8 или WIN866, в которых "
    "помещаются все буквы его текстов";
inline constexpr const char* SERVER_NO_SCHEMA =
    "В базе данных %1 на сервере %2 нет схемы для таблиц магазина (search_path в адресе "
    "называет схему, которой нет)";
inline constexpr const char* SERVER_OTHER_TABLES =
    "База данных %1 на сервере %2 занята другой программой: в ней есть таблицы %3. Магазину "
    "нужна своя база данных (или схема)";
inline constexpr const char* SERVER_LATER_SCHEMA =
    "Таблицы магазина в базе данных %1 на сервере %2 - версии %3, а эта программа знает "
    "версии до %4: обновите программу";
inline constexpr const char* SERVER_BROKEN_SCHEMA =
    "Таблицы магазина в базе данных %1 на сервере %2 неполны: нет %3";
inline constexpr const char* SERVER_SCHEMA_CREATED =
    "База данных %1 на сервере %2 была пуста: в ней созданы таблицы магазина";
inline constexpr const char* SERVER_FAILED = "Сервер PostgreSQL %1: %2";
inline constexpr const char* SERVER_SILENT =
    "сервер ничего не присылал %1 с (FISHSHOP_SERVER_WAIT), соединение закрыто";
inline constexpr const char* SERVER_BAD_WAIT =
    "FISHSHOP_SERVER_WAIT=%1: нужно число секунд от 1 до 86400";
inline constexpr const char* SERVER_BUSY =
    "Сервер PostgreSQL %1: магазин занят - другая касса держит его блокировку дольше %2 с";
inline constexpr const char* SERVER_LOST = "Связь с сервером PostgreSQL %1 потеряна: %2";

// --- A shop moved to a server and back (--backup postgresql://...) --------
// %1 is the database's name, %2 where the server is.
inline constexpr const char* MOVE_NOT_MADE = "Магазин не перенесён на сервер: %1";
inline constexpr const char* MOVE_DATABASE_NOT_EMPTY =
    "база данных %1 на сервере %2 не пуста: в ней есть %3. Магазин переносится только в "
    "пустую базу данных";
inline constexpr const char* MOVE_IDS_DIFFER =
    "таблица %1 на сервере не сошлась с папкой: последний номер %2 (в папке %3), хранимый "
    "номер %4 (%5), записей %6 (%7)";
inline constexpr const char* MOVE_HISTORY_DIFFERS =
    "история на сервере не сошлась с папкой: строк %1 (в папке %2)";
inline constexpr const char* SERVER_NO_SHOP =
    "в базе данных %1 на сервере %2 нет таблиц магазина";
inline constexpr const char* MOVE_HISTORY_TORN_CUT =
    "%1. Такую строку обрезает запуск программы на этой папке";

}  // namespace storage_msg
