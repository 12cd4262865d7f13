// Every text the operator sees, in one place, so that the code and the tests
// agree on them byte for byte. Written here in UTF-8; the console writes them
// in code page 866 terms (see encoding.h).
#pragma once

namespace msg {

// Main menu and table menu.
inline constexpr const char* MAIN_MENU =
    "\n1. Просмотреть таблицу\n"
    "2. Добавить запись в таблицу\n"
    "3. Наличие рыбок в аквариуме\n"
    "4. Просмотреть TOP10\n"
    "Введите номер пункта меню (0 - выход): ";
inline constexpr const char* TABLE_MENU =
    "\n1. Аквариум\n"
    "2. Корм\n"
    "3. Рыба\n"
    "4. Рыба-экземпляр\n"
    "5. Клиент\n"
    "6. Заказ\n"
    "Введите номер таблицы: ";

// Listing headers.
inline constexpr const char* AQUARIUM_HEADER = "\n=== Таблица Аквариум ===\nid\tname\ttype\n";
inline constexpr const char* FEED_HEADER = "\n=== Таблица Корм ===\nid\tname\n";
inline constexpr const char* FISH_HEADER = "\n=== Таблица Рыба ===\nid\tname\tfeed_id\ttype\n";
inline constexpr const char* SPECIMEN_HEADER =
    "\n===Таблица Рыба-экземпляр ===\nid\tfish_id\taquarium_id\tweigth\tlength\tis_sold\n";
inline constexpr const char* CLIENT_HEADER = "\n=== Таблица Клиент ===\nid\tfio\n";
inline constexpr const char* ORDER_HEADER =
    "\n=== Таблица Заказ ===\nid\tfish_id\tclient_id\tis_exicuted\n";

// Catalogue dialogues.
inline constexpr const char* ADD_AQUARIUM = "\nДобавить новую запись в таблицу Аквариум\n";
inline constexpr const char* ASK_AQUARIUM_NAME = "\nВведите описание аквариума: ";
inline constexpr const char* ADD_FEED = "\nДобавить новую запись в таблицу Корм\n";
inline constexpr const char* ASK_FEED_NAME = "\nВведите описание корма: ";
inline constexpr const char* ADD_CLIENT = "\nДобавить новую запись в таблицу Клиент\n";
inline constexpr const char* ASK_CLIENT_FIO = "\nВведите ФИО клиента: ";
inline constexpr const char* ADD_FISH = "\nДобавить новую запись в таблицу Рыба\n";
inline constexpr const char* ASK_FISH_NAME = "\nВведите название рыбы: ";
inline constexpr const char* ASK_FEED_ID = "\nВведите номер корма: ";
inline constexpr const char* BAD_FEED_ID = "Некорректный номер корма!!!\n";
inline constexpr const char* ASK_FISH_TYPE = "Введите тип рыбки (1 - хищная, 2 - не хищная): ";
inline constexpr const char* BAD_FISH_TYPE = "Некорректный тип рыбки!!!";

// Specimen dialogue and arrival notices.
inline constexpr const char* ADD_SPECIMEN = "\nДобавить новую запись в таблицу Рыба-экземпляр\n";
inline constexpr const char* ASK_FISH_ID = "Введите номер вида рыбки: ";
inline constexpr const char* BAD_FISH_ID = "Некорректный номер вида рыбки!!!\n";
inline constexpr const char* ASK_AQUARIUM_ID = "Введите номер аквариума: ";
inline constexpr const char* BAD_AQUARIUM_ID = "Некорректный номер аквариума!!!\n";
inline constexpr const char* TYPES_DIFFER =
    "Типы рыбки и аквариума не совпадают! Нельзя помещать вместе хищных и не хищных рыбок!!!\n";
inline constexpr const char* ASK_WEIGHT = "Введите вес рыбки: ";
inline constexpr const char* BAD_WEIGHT = "Вес не может быть отрицательным!!!\n";
inline constexpr const char* ASK_LENGTH = "Введите длину рыбки: ";
inline constexpr const char* BAD_LENGTH = "Длина не может быть отрицательной!!!\n";
// %1 is the client's fio.
inline constexpr const char* NOTICE = "\nОтправлено сообщение о появлении новой рыбки клиенту %1\n\n";

// Order dialogue.
inline constexpr const char* ADD_ORDER = "\nДобавить новую запись в таблицу Заказ\n";
inline constexpr const char* ASK_CLIENT_ID = "Введите номер клиента: ";
inline constexpr const char* BAD_CLIENT_ID = "Некорректный номер клиента!!!\n";

// Refusals common to every dialogue.
inline constexpr const char* TEXT_UNSTORABLE = "Текст содержит символы, которые нельзя сохранить!!!\n";
inline constexpr const char* TEXT_TOO_LONG =
    "Слишком длинный текст, допустимо не более %1 символов!!!\n";  // MAX_TEXT
inline constexpr const char* IDS_EXHAUSTED = "Нельзя добавить запись: номера записей исчерпаны!!!\n";

// After a dialogue, for each file a save left old.
inline constexpr const char* SAVE_FAILED = "Не удалось записать файл %1!!!\n";
// For each file a save past its commit point could not put in place yet.
inline constexpr const char* STORED_FILE_PENDING =
    "Запись добавлена, но файл %1 ещё не обновлён: следующий запуск закончит запись.\n";
// After those lines when every file is still old: the entry was undone.
inline constexpr const char* ENTRY_NOT_ADDED = "Запись не добавлена.\n";
// A shop on a server: the connection went while the commit was on its way,
// and the server could not be asked whether it arrived.
inline constexpr const char* ENTRY_UNKNOWN =
    "Неизвестно, сохранена ли запись: связь с сервером прервалась, когда запись уже была "
    "отправлена. Просмотрите таблицу, прежде чем вводить её снова.\n";

// Said only on a terminal (Console::on_terminal), where a person works the
// menus; through a pipe the screen keeps to the texts above. Each %1, %2, ...
// is filled in with a number or a stored text.
// After a stored entry, the new record's id.
inline constexpr const char* ADDED_AQUARIUM = "Добавлен аквариум %1.\n";
inline constexpr const char* ADDED_FEED = "Добавлен корм %1.\n";
inline constexpr const char* ADDED_FISH = "Добавлен вид рыбки %1.\n";
inline constexpr const char* ADDED_SPECIMEN = "Добавлена рыбка %1.\n";
inline constexpr const char* ADDED_CLIENT = "Добавлен клиент %1.\n";
// After an order that took a fish: the order, the client's fio, the fish,
// its species, weight and length, its aquarium and the aquarium's name.
inline constexpr const char* ORDER_TAKES =
    "Заказ %1: клиенту %2 выдайте рыбку %3 (%4, вес %5, длина %6) из аквариума %7 «%8».\n";
// The same when the fish's aquarium is not in the table (hand-edited files).
inline constexpr const char* ORDER_TAKES_FROM_MISSING_AQUARIUM =
    "Заказ %1: клиенту %2 выдайте рыбку %3 (%4, вес %5, длина %6) из аквариума %7.\n";
// After an order that waits: the order and the species' name.
inline constexpr const char* ORDER_WAITS =
    "Заказ %1 ждёт: свободных рыбок вида %2 нет; о новой рыбке этого вида будет сообщено.\n";
// A text refused for a character that cannot be stored: the character
// itself, or its code, and its position among the typed characters.
inline constexpr const char* UNSTORABLE_CHARACTER = "Символ «%1» (позиция %2) нельзя сохранить.\n";
inline constexpr const char* UNSTORABLE_CODE = "Символ с кодом %1 (позиция %2) нельзя сохранить.\n";
// After the refusal of an entry that broke a rule only once it was applied
// to the tables as another copy of the program had just saved them.
inline constexpr const char* OTHER_COPY_CHANGED =
    "Другая копия программы только что изменила таблицы, и запись с ними не сходится.\n";
// After a refused entry, ENTRY_NOT_ADDED (above) says that nothing was
// stored. After Ctrl+D on an empty answer, in an entry and at key 3's
// question:
inline constexpr const char* ENTRY_CANCELLED = "Ввод отменён (Ctrl+D): запись не добавлена.\n";
inline constexpr const char* ANSWER_CANCELLED = "Ввод отменён (Ctrl+D).\n";
// On a terminal a refused answer is asked again. Before the question once
// more: for an empty answer, and for one that is not a number where a
// number is asked; at a record's number, what a part of its name found.
inline constexpr const char* ENTRY_CANCELLED_BY_INTERRUPT = "Ввод отменён (Ctrl+C): запись не добавлена.\n";
inline constexpr const char* EXPECT_RECORD_NUMBER =
    "Введите номер записи из списка или часть названия, чтобы найти её.\n";
inline constexpr const char* EXPECT_NUMBER = "Введите целое число.\n";
inline constexpr const char* NOT_A_NUMBER = "Это не число: введите целое число.\n";
inline constexpr const char* NAME_NOT_FOUND = "Нет записей, в названии которых есть «%1».\n";
inline constexpr const char* NAME_FOUND = "Найдено по «%1»:\n";
// Key 3 with an aquarium that is not in the table.
inline constexpr const char* NO_SUCH_AQUARIUM = "Аквариума %1 нет.\n";
// A pick list longer than the screen: how many of its first rows are left
// out.
inline constexpr const char* PICK_LIST_CUT =
    "... ещё записей выше: %1 (часть названия в ответе найдёт любую)\n";
// When the pager cannot be started (the listing then follows as is): the
// command, then the reason.
inline constexpr const char* PAGER_FAILED = "Не удалось запустить программу просмотра \"%1\": %2\n";
inline constexpr const char* PAGER_NOT_FOUND = "она не найдена или не запускается";
// At the start, before the main menu: the shop's folder as a full path (so
// that a copy elsewhere, a backup say, is told apart) and how many records
// each table holds, "3 аквариума, 1 корм, ...", in the table menu's order.
inline constexpr const char* SHOP_OPENED = "Открыт магазин в папке %1: %2.\n";
inline constexpr const char* COUNT_AQUARIUMS[] = {" аквариум", " аквариума", " аквариумов"};
inline constexpr const char* COUNT_FEEDS[] = {" корм", " корма", " кормов"};
inline constexpr const char* COUNT_FISHES[] = {" вид рыбки", " вида рыбок", " видов рыбок"};
inline constexpr const char* COUNT_SPECIMENS[] = {" рыбка", " рыбки", " рыбок"};
inline constexpr const char* COUNT_CLIENTS[] = {" клиент", " клиента", " клиентов"};
inline constexpr const char* COUNT_ORDERS[] = {" заказ", " заказа", " заказов"};
// The same for a shop on a server: its database and the server (its host
// and port, or its socket), never the connection's address as given.
inline constexpr const char* SHOP_OPENED_ON_SERVER =
    "Открыт магазин в базе данных %1 на сервере %2: %3.\n";

// Before each warning of the start-up check, on standard error, and the line
// that stands for the warnings past the first twenty: "... таблицах: 5".
inline constexpr const char* WARNING = "Предупреждение: %1";
inline constexpr const char* MORE_WARNINGS = "и ещё предупреждений о таблицах: %1";

// The rules a shop breaks, in words (the start, --check and --edit say them
// alike). %1, %2, ... are filled in turn: numbers, and after a record's
// number its name in «» where it has one.
inline constexpr const char* TEXT_CONTROL_IN = "%1: поле %2 содержит управляющий символ";
inline constexpr const char* TEXT_TOO_LONG_IN = "%1: поле %2 длиннее %3 символов";
inline constexpr const char* AQUARIUM_TYPE_IS = "Аквариум %1%2: тип %3, а должен быть 0, 1 или 2";
inline constexpr const char* FISH_TYPE_IS = "Вид рыбки %1%2: тип %3, а должен быть 1 или 2";
inline constexpr const char* WEIGHT_IS = "Рыбка %1: вес %2, а должен быть больше 0";
inline constexpr const char* LENGTH_IS = "Рыбка %1: длина %2, а должна быть больше 0";
inline constexpr const char* REPEATED_ID = "В файле %1 номер %2 встречается %3";
inline constexpr const char* TIMES_ONE = " раз";
inline constexpr const char* TIMES_FEW = " раза";
inline constexpr const char* TIMES_MANY = " раз";
inline constexpr const char* KEPT_ID_BELOW =
    "В файле %1 для таблицы %2 сохранён номер %3, а в таблице есть номер %4";
inline constexpr const char* FISH_NO_FEED = "Вид рыбки %1%2: нет корма с номером %3";
inline constexpr const char* SPECIMEN_NO_FISH = "Рыбка %1: нет вида рыбки с номером %2";
inline constexpr const char* SPECIMEN_NO_AQUARIUM = "Рыбка %1: нет аквариума с номером %2";
inline constexpr const char* SPECIMEN_NO_CLIENT =
    "Рыбка %1 продана клиенту %2, которого нет в таблице клиентов";
inline constexpr const char* AQUARIUM_MIXED = "Аквариум %1%2 (%3) содержит рыбку %4 вида %5%6 (%7)";
inline constexpr const char* ORDER_NO_FISH = "Заказ %1: нет вида рыбки с номером %2";
inline constexpr const char* ORDER_NO_CLIENT = "Заказ %1: нет клиента с номером %2";
inline constexpr const char* ORDER_NO_SPECIMEN =
    "Заказ %1 выполнен рыбкой %2, которой нет в таблице рыбок";
inline constexpr const char* ORDER_SPECIMEN_UNSOLD = "Заказ %1 выполнен рыбкой %2, которая не продана";
inline constexpr const char* ORDER_SPECIMEN_SOLD_ELSEWHERE =
    "Заказ %1 клиента %2%3 выполнен рыбкой %4, которая продана клиенту %5%6";
inline constexpr const char* ORDER_SPECIMEN_OTHER_SPECIES =
    "Заказ %1 на вид рыбки %2%3 выполнен рыбкой %4 вида %5%6";
inline constexpr const char* ORDER_SPECIMEN_TAKEN =
    "Заказ %1 выполнен рыбкой %2, которой уже выполнен заказ %3";
inline constexpr const char* SPECIMEN_NO_ORDER =
    "Рыбка %1 продана клиенту %2%3, но ни один заказ ею не выполнен";
// A record named at the start of a sentence: "Клиент 3 «Орлов»".
inline constexpr const char* AQUARIUM_WORD = "Аквариум ";
inline constexpr const char* FEED_WORD = "Корм ";
inline constexpr const char* FISH_WORD = "Вид рыбки ";
inline constexpr const char* SPECIMEN_WORD = "Рыбка ";
inline constexpr const char* CLIENT_WORD = "Клиент ";
inline constexpr const char* ORDER_WORD = "Заказ ";
// The fish types: of an aquarium and of a species.
inline constexpr const char* AQUARIUM_UNTYPED = "без типа";
inline constexpr const char* AQUARIUM_PREDATORY = "хищные";
inline constexpr const char* AQUARIUM_PEACEFUL = "не хищные";
inline constexpr const char* FISH_PREDATORY = "хищная";
inline constexpr const char* FISH_PEACEFUL = "не хищная";
inline constexpr const char* OTHER_TYPE = "тип ";  // then the number

// The tools beside the shop (--check, --export, --backup).
inline constexpr const char* RECORDS_ONE = " запись";    // 1, 21, 31...
inline constexpr const char* RECORDS_FEW = " записи";    // 2-4, 22-24...
inline constexpr const char* RECORDS_MANY = " записей";  // 0, 5-20, 25-30...
// %1 is the file's path.
inline constexpr const char* FILE_RECORDS = "%1: %2";  // then the count of records
inline constexpr const char* FILE_MISSING = "%1: файла нет";
inline constexpr const char* FILE_UNREADABLE = "%1: не читается";
inline constexpr const char* JOURNAL_WILL_FINISH =
    "%1: сохранение было прервано, следующий запуск завершит его; таблицы проверены такими, "
    "какими они станут после этого";
inline constexpr const char* JOURNAL_WILL_DROP =
    "%1: журнал прерванного сохранения не совпадает с файлами, следующий запуск отбросит его; "
    "таблицы проверены такими, какие они сейчас";
inline constexpr const char* LEFTOVER =
    "%1: временный файл остался от прерванного сохранения, следующий запуск удалит его";
inline constexpr const char* LINKS_NOT_CHECKED =
    "Ссылки между таблицами не проверены: не все таблицы прочитаны.";
inline constexpr const char* CHECK_CLEAN = "Итог: проблем не найдено.";
inline constexpr const char* CHECK_FOUND = "Итог: найдено проблем: %1.";
inline constexpr const char* BACKUP_DONE = "Копия таблиц записана в папку %1";
inline constexpr const char* BACKUP_INSIDE_SHOP =
    "копию %1 нельзя делать в папку магазина %2 или внутрь неё";
// --backup between a folder and a PostgreSQL server: the move there and
// the copy back. %2 of MOVE_DONE names the database and its server.
inline constexpr const char* MOVE_DONE = "Магазин из папки %1 перенесён на сервер: база данных %2";
inline constexpr const char* MOVE_REFUSED_PROBLEMS =
    "Магазин не перенесён на сервер: в таблицах найдено нарушений правил: %1. Сервер таких "
    "таблиц не примет: исправьте их (fishshop --db %2 --edit ТАБЛИЦА) и проверьте "
    "(fishshop --db %2 --check)";
inline constexpr const char* SERVER_TO_SERVER =
    "копию с сервера на сервер программа не делает: сделайте копию в папку (--backup ПАПКА), "
    "а её перенесите на другой сервер (--db ПАПКА --backup АДРЕС)";
// --waiting, --fill and --cancel: the orders that wait for a fish. A waiting
// order: its id, the client's id and name, the species' id and name; then
// where the first unsold fish of the species is, or that there is none.
inline constexpr const char* WAITING_ORDER = "Заказ %1: клиент %2 %3, вид %4 %5";
inline constexpr const char* WAITING_FISH_IN = "; есть рыбка %1 в аквариуме %2 «%3»";
inline constexpr const char* WAITING_FISH_IN_MISSING = "; есть рыбка %1 в аквариуме %2";
inline constexpr const char* WAITING_NO_FISH = "; свободных рыбок нет";
inline constexpr const char* WAITING_NONE = "Ждущих заказов нет.";
inline constexpr const char* BAD_ORDER_NUMBER = "номер заказа для %1 должен быть целым числом больше 0, а не «%2»";
inline constexpr const char* NO_SUCH_ORDER = "%1: заказа %2 нет";
inline constexpr const char* ORDER_ALREADY_EXECUTED = "%1: заказ %2 уже выполнен (рыбка %3)";
inline constexpr const char* ORDER_CLIENT_GONE = "%1: клиента %2 заказа %3 нет в таблице";
inline constexpr const char* FILL_NO_FISH = "%1: для заказа %2 нет свободных рыбок вида %3";
inline constexpr const char* FILL_NOT_STORED = "%1: заказ %2 не выполнен, таблицы не изменены";
inline constexpr const char* CANCEL_DONE =
    "Заказ %1 (клиент %2 %3, вид %4 %5) удалён; его номер больше не будет выдан.";
inline constexpr const char* CANCEL_NOT_STORED = "%1: заказ %2 не удалён, таблицы не изменены";
// A fill's or a cancellation's file that the journal has yet to put in place.
inline constexpr const char* ORDER_FILE_PENDING =
    "Изменение сохранено; файл %1 будет обновлён при следующем запуске.";
// A fill or a cancellation on a server whose answer to the commit was lost
// with the connection, and that could not be asked again.
inline constexpr const char* FILL_UNKNOWN =
    "%1: неизвестно, выполнен ли заказ %2: связь с сервером прервалась, когда изменение уже "
    "было отправлено. Посмотрите --waiting, прежде чем повторять.";
inline constexpr const char* CANCEL_UNKNOWN =
    "%1: неизвестно, удалён ли заказ %2: связь с сервером прервалась, когда изменение уже "
    "было отправлено. Посмотрите --waiting, прежде чем повторять.";
// The menus' offer of a new fish to the oldest order waiting for its species:
// the fish, the order, the client's name.
inline constexpr const char* OFFER_TO_WAITING = "Отдать рыбку %1 по заказу %2 (клиент %3)? [д/Н] ";
// Before a new order takes a fish while older orders for the species wait:
// the waiting orders ("4 (Петров Иван), 7 (Сидоров Пётр)"), the fish.
inline constexpr const char* WARN_WAITING =
    "На этот вид ждут заказы: %1. Всё равно отдать рыбку %2 новому заказу? [д/Н] ";
inline constexpr const char* WAITING_ENTRY = "%1 (%2)";
// The offer taken, when another counter took the fish or served the order
// meanwhile.
inline constexpr const char* OFFER_GONE =
    "Рыбку %1 или заказ %2 только что занял другой экземпляр программы; ничего не сохранено.\n";
inline constexpr const char* OFFER_NOT_STORED = "Заказ %1 не выполнен.\n";

// --export of a record whose text holds a control byte (after TEXT_CONTROL_IN).
inline constexpr const char* EXPORT_CONTROL_WRITTEN = "%1; в CSV вместо него записан «?»";
// --export whose pieces of CSV did not fit in memory beside the table read
// (the table's file for %1); what was written before stays written.
inline constexpr const char* EXPORT_NO_MEMORY =
    "Недостаточно памяти, чтобы записать таблицу %1 в CSV; выгрузка прервана.";

// The form of --edit: why a line is not taken: the line, the field, the reason.
inline constexpr const char* FORM_FAULT_IN_FIELD = "Строка %1, поле %2: %3";
inline constexpr const char* FORM_FAULT = "Строка %1: %2";
inline constexpr const char* FORM_HEADER_CHANGED =
    "первая строка должна остаться строкой названий столбцов без изменений";
inline constexpr const char* FORM_HEADER_MISSING =
    "нет строки названий столбцов таблицы %1: части таблиц должны идти в том же порядке, каждая "
    "со своей строкой названий";
inline constexpr const char* FORM_HEADER_AGAIN =
    "строка названий столбцов повторяется: каждая таблица открывается ею один раз";
inline constexpr const char* FORM_FIELD_COUNT =
    "полей %1, а должно быть %2 (поля разделяются табуляцией)";
inline constexpr const char* FORM_LINE_TOO_LONG = "строка длиннее %1 байт: это не строка записи";
inline constexpr const char* FORM_UNSTORABLE = "текст содержит символы, которые нельзя сохранить";
inline constexpr const char* FORM_BAD_ESCAPE =
    "после обратной косой черты допустимы только t (табуляция), \\ (сама черта) и xHH "
    "(байт кодовой страницы 866 в шестнадцатеричной записи)";
inline constexpr const char* FORM_CONTROL = "текст содержит управляющий символ";
inline constexpr const char* FORM_AQUARIUM_TYPE =
    "тип должен быть 0 (без типа), 1 (хищные) или 2 (не хищные)";
inline constexpr const char* FORM_FISH_TYPE = "тип должен быть 1 (хищная) или 2 (не хищная)";
inline constexpr const char* FORM_WEIGHT = "вес должен быть больше 0";
inline constexpr const char* FORM_LENGTH = "длина должна быть больше 0";

// Correcting tables in the operator's editor (--edit). Where a text comes
// in two forms, the second speaks of several tables; %1 is the table's
// path, or the paths joined by ", ".
inline constexpr const char* EDIT_NOT_A_SHOP_MISSING =
    "Папка %1 не найдена: исправлять можно только таблицы существующего магазина";
inline constexpr const char* EDIT_NOT_A_SHOP_EMPTY =
    "В папке %1 нет ни одного файла таблицы: исправлять можно только таблицы существующего "
    "магазина";
inline constexpr const char* EDIT_READ_ONLY_ONE =
    "Файл %1: в папку нельзя записывать, поэтому таблицу нельзя исправить.";
inline constexpr const char* EDIT_READ_ONLY_MANY =
    "Файлы %1: в папку нельзя записывать, поэтому таблицы нельзя исправить.";
// The form's temporary file: the folder or the file, then the reason.
inline constexpr const char* FORM_NOT_MADE = "Не удалось создать временный файл в папке %1: %2";
inline constexpr const char* FORM_NOT_WRITTEN = "Не удалось записать временный файл %1: %2";
inline constexpr const char* TABLE_UNCHANGED = "Таблица не изменена.\n";
inline constexpr const char* TABLES_UNCHANGED = "Таблицы не изменены.\n";
// "<why the editor failed>: таблица db/client не изменена."
inline constexpr const char* EDITOR_FAILED_ONE = ": таблица %1 не изменена.";
inline constexpr const char* EDITOR_FAILED_MANY = ": таблицы %1 не изменены.";
// Then one line per fault: of the form, or a problem the edit would bring.
inline constexpr const char* FORM_REFUSED_ONE = "В исправленной таблице %1 есть ошибки:";
inline constexpr const char* FORM_REFUSED_MANY = "В исправленных таблицах %1 есть ошибки:";
inline constexpr const char* FORM_TOO_BIG =
    "файл занимает %1 байт, больше %2: это не текст, который был дан редактору";
inline constexpr const char* ASK_EDIT_AGAIN = "Исправить ещё раз? (д/н) ";
// Before the problems the tables had before the edit and still have.
inline constexpr const char* OLD_PROBLEMS =
    "Эти проблемы были в таблицах и до исправления, сохранению они не мешают:";
inline constexpr const char* EDIT_DROPPED_ONE =
    "Исправление не сохранено: таблица %1 осталась как была.";
inline constexpr const char* EDIT_DROPPED_MANY =
    "Исправление не сохранено: таблицы %1 остались как были.";
// For each file an edit's save past its commit point could not put in
// place yet (the edit stands; the next start finishes it).
inline constexpr const char* EDIT_FILE_PENDING =
    "Исправление сохранено, но файл %1 ещё не обновлён: следующий запуск закончит запись.\n";
// The form changed while it was read back; EDIT_DROPPED_* follows it.
inline constexpr const char* FORM_CHANGED_WHILE_READ =
    "Файл %1 изменился, пока его читали: редактор ещё пишет в него? Дождитесь, пока он "
    "закончит, и исправьте снова.";
// An edit whose form or check did not fit in memory beside the shop; the
// line above follows it.
inline constexpr const char* EDIT_NO_MEMORY =
    "Недостаточно памяти, чтобы прочитать или проверить форму рядом с таблицами магазина.";
// One line per table saved.
inline constexpr const char* EDIT_SAVED =
    "Таблица %1 сохранена, прежняя - в %2. Записей добавлено: %3, изменено: %4, удалено: %5.";
// --edit on a shop on a server, where %1 names a table after the shop as
// a folder's is "db/client". A database without the shop's tables:
// %1 the database, %2 the server.
// A tool that reads the shop, on a database without it.
inline constexpr const char* TOOL_NOT_A_SERVER_SHOP =
    "В базе данных %1 на сервере %2 нет таблиц магазина: их создаёт первый запуск меню "
    "(fishshop -d АДРЕС) или перенос магазина (fishshop -d ПАПКА --backup АДРЕС)";
inline constexpr const char* EDIT_NOT_A_SERVER_SHOP =
    "В базе данных %1 на сервере %2 нет таблиц магазина: исправлять можно только таблицы "
    "существующего магазина";
// One line per table saved: the previous values are in the history's lines.
inline constexpr const char* EDIT_SAVED_ON_SERVER =
    "Таблица %1 сохранена, прежние значения записей - в истории магазина (--history). Записей "
    "добавлено: %2, изменено: %3, удалено: %4.";
// While the form was in the editor another counter changed (or removed) a
// record the edit changes, moves or removes, or added one under an id the
// edit gives: %1 names it ("Клиент 3 «Орлов»"). EDIT_DROPPED_* follows.
inline constexpr const char* EDIT_CHANGED_MEANWHILE =
    "Пока форма была в редакторе, другой экземпляр программы изменил на сервере запись, которую "
    "меняет исправление: %1. Чтобы не затереть его изменение, исправьте таблицу снова.";
// The same known by the server's rules at the commit (%1: the server's words).
inline constexpr const char* EDIT_BROKEN_MEANWHILE =
    "Пока форма была в редакторе, другой экземпляр программы изменил магазин на сервере так, что "
    "исправление нарушило бы его правила (%1). Исправьте таблицу снова.";
inline constexpr const char* EDIT_UNKNOWN =
    "Неизвестно, сохранено ли исправление: связь с сервером прервалась, когда оно уже было "
    "отправлено. Посмотрите историю (--history), прежде чем исправлять снова.";

// The command line.
inline constexpr const char* MORE_HELP = "Подробнее: fishshop --help";
inline constexpr const char* UNKNOWN_TABLE = "неизвестная таблица \"%1\" (таблицы: %2)";
inline constexpr const char* MODES_TOGETHER = "параметры %1 и %2 нельзя указывать вместе";
inline constexpr const char* EMPTY_FOLDER_NAME = "у параметра %1 пустое имя папки";
inline constexpr const char* NO_VALUE = "у параметра %1 не указано значение";
inline constexpr const char* UNKNOWN_OPTION = "неизвестный параметр %1";
inline constexpr const char* TABLE_TWICE = "таблица %1 указана дважды";
inline constexpr const char* EXTRA_WORD = "лишнее слово в командной строке: \"%1\"";
inline constexpr const char* UNKNOWN_CSV_DIALECT = "неизвестный вид CSV \"%1\" (виды: %2)";
inline constexpr const char* IMPORT_NO_FILE =
    "у параметра --import не указан файл (или - для стандартного ввода)";
inline constexpr const char* IMPORT_EMPTY_FILE_NAME = "у параметра --import пустое имя файла";
inline constexpr const char* CSV_ALONE =
    "параметр --csv указывается только вместе с --export, --import или --sales";
inline constexpr const char* UNKNOWN_ENCODING = "неизвестная кодировка \"%1\" (кодировки: %2)";
inline constexpr const char* ENCODING_ALONE =
    "параметр --encoding указывается только вместе с --import";
inline constexpr const char* ALLOW_REPEATS_ALONE =
    "параметр --allow-repeats указывается только вместе с --import";
inline constexpr const char* USAGE =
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
    "                      (АДРЕС postgresql://... вместо папки: перенести магазин\n"
    "                      в пустую базу данных на сервере; с сервера - в папку)\n"
    "      --edit ТАБЛИЦА [ТАБЛИЦА...]\n"
    "                      исправить записи таблиц в своём текстовом редакторе\n"
    "                      ($VISUAL, $EDITOR); изменения проверяются перед записью\n"
    "      --import ТАБЛИЦА ФАЙЛ\n"
    "                      добавить в таблицу записи из файла CSV в UTF-8 или\n"
    "                      Windows-1251 (ФАЙЛ \"-\" - стандартный ввод); файл\n"
    "                      проверяется целиком\n"
    "      --encoding=КОДИРОВКА\n"
    "                      кодировка файла для --import: utf-8, cp1251, koi8-r\n"
    "                      или cp866; без параметра файл не в UTF-8 читается\n"
    "                      как cp1251, если его буквы ясно не говорят о koi8-r\n"
    "                      или cp866\n"
    "      --allow-repeats для --import: добавить записи и тогда, когда каждая\n"
    "                      строка файла повторяет запись таблицы (без него такой\n"
    "                      файл, загруженный второй раз, не принимается)\n"
    "      --waiting       показать ждущие заказы (старые первыми) и свободных\n"
    "                      рыбок их видов\n"
    "      --fill ЗАКАЗ    выполнить ждущий заказ первой свободной рыбкой его вида\n"
    "      --cancel ЗАКАЗ  удалить ждущий заказ, от которого клиент отказался\n"
    "      --sales         сколько рыбок продано, по истории магазина; с ним:\n"
    "        --from ДАТА, --to ДАТА\n"
    "                      период (ГГГГ-ММ-ДД, оба дня включены)\n"
    "        --by СПОСОБ   day (по дням, по умолчанию), week (по неделям ISO),\n"
    "                      month, species (по видам) или client (по клиентам)\n"
    "        --csv=ВИД     вывести как CSV, виды как у --export\n"
    "      --history [ТАБЛИЦА [НОМЕР]]\n"
    "                      история изменений: всех записей, одной таблицы или\n"
    "                      одной записи; --export history выводит её как CSV\n"
    "  -h, --help          показать эту справку\n"
    "  -V, --version       показать версию программы\n"
    "\n"
    "Проверка, выгрузка, копия и работа с заказами идут и тогда, когда магазин\n"
    "открыт; исправление и загрузка, как и меню, занимают папку, пока не\n"
    "закончатся.\n"
    "Код завершения: 0 - успешно, 1 - найдены проблемы или ошибка, 2 - ошибка\n"
    "в командной строке.\n";

// The operator's editor, when it did not end well.
inline constexpr const char* EDITOR_NOT_STARTED = "Не удалось запустить редактор: %1";
inline constexpr const char* EDITOR_NOT_FOUND = "Редактор \"%1\" не найден или не запустился";
inline constexpr const char* EDITOR_EXIT_STATUS = "Редактор завершился с кодом %1";
inline constexpr const char* EDITOR_KILLED = "Редактор прерван сигналом %1";

// When standard output or error could not be written: the reason.
inline constexpr const char* WRITE_FAILED = "fishshop: ошибка записи: %1";

// A terminal whose encoding iconv does not know.
inline constexpr const char* CODESET_UNSUPPORTED = "Кодировка терминала %1 не поддерживается";

// The answers that say yes to a question (lower case; "y" and "yes" too).
inline constexpr const char* YES_SHORT = "д";
inline constexpr const char* YES_LONG = "да";
// CSV (--export, --import): why a record of a CSV file cannot be read.
inline constexpr const char* CSV_TOO_LONG = "запись длиннее %1 байт: это не строка таблицы";
inline constexpr const char* CSV_UNCLOSED_QUOTE =
    "кавычка, открывающая поле, не закрыта до конца файла";
inline constexpr const char* CSV_AFTER_QUOTE =
    "после закрывающей кавычки поля должен идти разделитель или конец строки";
inline constexpr const char* CSV_UTF16 =
    "файл в кодировке UTF-16: сохраните таблицу как CSV в кодировке UTF-8 или Windows-1251";

// Bringing records in from a CSV file (--import). Why a row is not taken,
// after "Строка 5, поле fio: " as the form of --edit says it.
inline constexpr const char* IMPORT_NO_HEADER = "в файле нет строки названий столбцов";
inline constexpr const char* IMPORT_UNKNOWN_COLUMN = "такого столбца в таблице %1 нет (её столбцы: %2)";
inline constexpr const char* IMPORT_COLUMN_TWICE = "столбец назван дважды";
inline constexpr const char* IMPORT_COLUMN_MISSING =
    "нет столбца %1: нужны все столбцы таблицы, кроме id";
inline constexpr const char* IMPORT_UNNAMED_VALUE =
    "у столбца %1 нет названия в первой строке, а в этой строке в нём есть значение";
inline constexpr const char* IMPORT_FIELD_COUNT = "полей %1, а в строке названий столбцов %2";
inline constexpr const char* IMPORT_ID_USED =
    "номер %1 не больше %2, наибольшего номера, который таблица уже выдавала: оставьте поле "
    "пустым или 0, и запись получит новый номер";
inline constexpr const char* IMPORT_LINE_BREAK =
    "текст содержит перевод строки, а в таблице текст занимает одну строку";
inline constexpr const char* IMPORT_NOT_IN_CP866 =
    "символа «%1» нет в кодовой странице 866, в которой хранятся таблицы";
inline constexpr const char* IMPORT_NOT_UTF8 =
    "текст не в кодировке UTF-8, в которой записан остальной файл";
inline constexpr const char* IMPORT_NO_MEMORY =
    "недостаточно памяти, чтобы разместить записи файла рядом с таблицами магазина";
// Notes on texts that are there already: they do not block.
inline constexpr const char* IMPORT_TEXT_IN_TABLE = "«%1» уже есть в таблице, у записи %2";
inline constexpr const char* IMPORT_TEXT_IN_FILE = "«%1» уже есть в строке %2 этого файла";
// Every row repeats a record of the table: the file was brought before.
inline constexpr const char* IMPORT_ALL_REPEATED =
    "эта строка повторяет запись %1 во всех полях, кроме id, и так каждая строка файла: "
    "похоже, файл уже загружен; чтобы всё же добавить записи, укажите --allow-repeats";
// The import as a whole. %1 is where the rows come from, %2 the table's path.
inline constexpr const char* IMPORT_NOT_A_SHOP_MISSING =
    "Папка %1 не найдена: загружать записи можно только в таблицы существующего магазина";
inline constexpr const char* IMPORT_NOT_A_SHOP_EMPTY =
    "В папке %1 нет ни одного файла таблицы: загружать записи можно только в таблицы "
    "существующего магазина";
inline constexpr const char* IMPORT_READ_ONLY =
    "Файл %1: в папку нельзя записывать, поэтому записи нельзя загрузить.";
inline constexpr const char* IMPORT_FROM_FILE = "файле %1";
inline constexpr const char* IMPORT_FROM_STANDARD_INPUT = "стандартном вводе";
inline constexpr const char* IMPORT_INPUT_UNREADABLE = "Не удалось прочитать стандартный ввод: ";
inline constexpr const char* IMPORT_REFUSED = "В %1 есть ошибки, таблица %2 не изменена:";
inline constexpr const char* IMPORT_MORE_PROBLEMS = "и ещё ошибок: %1";
inline constexpr const char* IMPORT_NOTES =
    "Такие тексты уже есть; это не ошибка (у двух клиентов может быть одно имя), записи "
    "добавлены:";
inline constexpr const char* IMPORT_MORE_NOTES = "и ещё таких текстов: %1";
inline constexpr const char* IMPORT_OLD_PROBLEMS =
    "Эти проблемы были в таблицах и до загрузки, сохранению они не мешают:";
inline constexpr const char* IMPORT_NOTHING = "В %1 нет записей: таблица %2 не изменена.";
// For each file an import's save past its commit point could not put in
// place yet (the import stands; the next start finishes it).
inline constexpr const char* IMPORT_FILE_PENDING =
    "Загрузка сохранена, но файл %1 ещё не обновлён: следующий запуск закончит запись.\n";
inline constexpr const char* IMPORT_DROPPED = "Загрузка не сохранена: таблица %1 осталась как была.";
// A file saved over while the import read it.
inline constexpr const char* IMPORT_FILE_CHANGED =
    "Файл %1 изменился, пока его читали: ничего не добавлено.";
// After IMPORT_SAVED, on its line: the encoding the file's texts were read in.
inline constexpr const char* IMPORT_READ_AS = "Файл прочитан в кодировке %1.";
inline constexpr const char* IMPORT_SAVED =
    "Таблица %1 сохранена, прежняя - в %2. Записей добавлено: %3, номер первой - %4, "
    "последней - %5.";
// --import on a shop on a server (%1 names the table as --edit does).
inline constexpr const char* IMPORT_NOT_A_SERVER_SHOP =
    "В базе данных %1 на сервере %2 нет таблиц магазина: загружать записи можно только в "
    "таблицы существующего магазина";
inline constexpr const char* IMPORT_SAVED_ON_SERVER =
    "Таблица %1 сохранена. Записей добавлено: %2, номер первой - %3, последней - %4.";
inline constexpr const char* IMPORT_UNKNOWN =
    "Неизвестно, сохранена ли загрузка: связь с сервером прервалась, когда она уже была "
    "отправлена. Посмотрите таблицу, прежде чем загружать файл снова.";

// The shop's history (--sales, --history, and what --check, --export,
// --edit and --import say of it).
// The command line.
inline constexpr const char* BAD_DATE =
    "у параметра %1 дата «%2» не вида ГГГГ-ММ-ДД или такого дня нет";
inline constexpr const char* FROM_AFTER_TO = "дата --from %1 позже даты --to %2";
inline constexpr const char* UNKNOWN_SALES_BY =
    "неизвестный способ счёта --by \"%1\" (способы: %2)";
inline constexpr const char* SALES_OPTION_ALONE = "параметр %1 указывается только вместе с --sales";
inline constexpr const char* BAD_RECORD_NUMBER =
    "номер записи для --history должен быть целым числом больше 0, а не «%1»";
inline constexpr const char* HISTORY_NOT_A_TABLE =
    "history - история изменений магазина, а не таблица: %1 её не принимает (прочитать её "
    "можно через --history или --export history)";
// A line of the history that cannot be read: the file, the line, the reason.
inline constexpr const char* HISTORY_LINE_SKIPPED = "Ошибка в файле %1, строка %2: %3; строка пропущена";
// A selling line that is not an order's.
inline constexpr const char* HISTORY_SALE_NOT_ORDER = "продажа записана не для таблицы order";
// --sales: the title by the way of counting, then the period.
inline constexpr const char* SALES_BY_DAY = "Продажи рыбок по дням";
inline constexpr const char* SALES_BY_WEEK = "Продажи рыбок по неделям";
inline constexpr const char* SALES_BY_MONTH = "Продажи рыбок по месяцам";
inline constexpr const char* SALES_BY_SPECIES = "Продажи рыбок по видам";
inline constexpr const char* SALES_BY_CLIENT = "Продажи рыбок по клиентам";
inline constexpr const char* SALES_FROM = " с %1";
inline constexpr const char* SALES_TO = " по %1";
inline constexpr const char* SALES_ALL_TIME = " за всё время истории";
inline constexpr const char* SALES_HISTORY_FROM = "История ведётся с %1.";
inline constexpr const char* SALES_NO_HISTORY =
    "Истории ещё нет: она ведётся с первого изменения таблиц.";
// Sold specimens of the tables that no selling line names.
inline constexpr const char* SALES_BEFORE_HISTORY = "Продано до начала истории: %1.";
inline constexpr const char* SALES_NONE = "Продаж за этот период нет.";
// The columns, and the last row.
inline constexpr const char* SALES_DAY = "День";
inline constexpr const char* SALES_WEEK = "Неделя";
inline constexpr const char* SALES_MONTH = "Месяц";
inline constexpr const char* SALES_NUMBER = "Номер";
inline constexpr const char* SALES_SPECIES = "Вид рыбки";
inline constexpr const char* SALES_CLIENT = "Клиент";
inline constexpr const char* SALES_SOLD = "Продано";
inline constexpr const char* SALES_TOTAL = "Итого";
inline constexpr const char* SALES_GONE = "(нет в таблице)";
// --history: a line is "<date> <time> <offset>  <record>: <action>; <details>
// (<counter>, <user>)".
inline constexpr const char* HISTORY_ENTERED = "запись добавлена";
inline constexpr const char* HISTORY_ORDERED_SERVED = "заказ принят и выполнен";
inline constexpr const char* HISTORY_ORDERED_WAITING = "заказ принят и ждёт рыбку";
inline constexpr const char* HISTORY_SERVED = "ждавший заказ выполнен";
inline constexpr const char* HISTORY_CANCELLED = "ждавший заказ удалён";
inline constexpr const char* HISTORY_CORRECTED = "запись исправлена (--edit)";
inline constexpr const char* HISTORY_REMOVED = "запись удалена (--edit)";
inline constexpr const char* HISTORY_IMPORTED = "запись загружена (--import)";
inline constexpr const char* HISTORY_ORDER_PARTS = "вид рыбки %1, клиент %2";
inline constexpr const char* HISTORY_ORDER_SPECIMEN = ", рыбка %1";
inline constexpr const char* HISTORY_CHANGE = "%1: %2 → %3";
inline constexpr const char* HISTORY_NO_FILE =
    "Истории ещё нет: она ведётся с первого изменения таблиц.";
inline constexpr const char* HISTORY_NO_LINES = "В истории нет строк об этом.";
// --check.
inline constexpr const char* HISTORY_LINES_ONE = " строка";
inline constexpr const char* HISTORY_LINES_FEW = " строки";
inline constexpr const char* HISTORY_LINES_MANY = " строк";
inline constexpr const char* HISTORY_NOTE_GONE =
    "Заметка: %1, строка %2: записи %3 таблицы %4 нет, а история не говорит о её удалении (так "
    "бывает после возврата файла .old); это не проблема";

}  // namespace msg
