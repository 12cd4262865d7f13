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
inline constexpr const char* NOTICE_BEFORE = "\nОтправлено сообщение о появлении новой рыбки клиенту ";
inline constexpr const char* NOTICE_AFTER = "\n\n";

// Order dialogue.
inline constexpr const char* ADD_ORDER = "\nДобавить новую запись в таблицу Заказ\n";
inline constexpr const char* ASK_CLIENT_ID = "Введите номер клиента: ";
inline constexpr const char* BAD_CLIENT_ID = "Некорректный номер клиента!!!\n";

// Refusals common to every dialogue.
inline constexpr const char* TEXT_UNSTORABLE = "Текст содержит символы, которые нельзя сохранить!!!\n";
inline constexpr const char* TEXT_TOO_LONG =
    "Слишком длинный текст, допустимо не более 99 символов!!!\n";
inline constexpr const char* IDS_EXHAUSTED = "Нельзя добавить запись: номера записей исчерпаны!!!\n";

// After a dialogue: "Не удалось записать файл %s!!!\n".
inline constexpr const char* SAVE_FAILED_BEFORE = "Не удалось записать файл ";
inline constexpr const char* SAVE_FAILED_AFTER = "!!!\n";
// After those lines when every file is still old: the entry was undone.
inline constexpr const char* ENTRY_NOT_ADDED = "Запись не добавлена.\n";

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
// After a refused entry, ENTRY_NOT_ADDED (above) says that nothing was
// stored. After Ctrl+D on an empty answer, in an entry and at key 3's
// question:
inline constexpr const char* ENTRY_CANCELLED = "Ввод отменён (Ctrl+D): запись не добавлена.\n";
inline constexpr const char* ANSWER_CANCELLED = "Ввод отменён (Ctrl+D).\n";
// When the pager cannot be started (the listing then follows as is): the
// command, then the reason.
inline constexpr const char* PAGER_FAILED = "Не удалось запустить программу просмотра \"%1\": %2\n";
inline constexpr const char* PAGER_NOT_FOUND = "она не найдена или не запускается";

// Before each warning of the start-up check, on standard error, and the line
// that stands for the warnings past the first twenty: "... таблицах: 5".
inline constexpr const char* WARNING = "Предупреждение: ";
inline constexpr const char* MORE_WARNINGS = "и ещё предупреждений о таблицах: ";

// The tools beside the shop (--check, --export, --backup).
inline constexpr const char* RECORDS_ONE = " запись";    // 1, 21, 31...
inline constexpr const char* RECORDS_FEW = " записи";    // 2-4, 22-24...
inline constexpr const char* RECORDS_MANY = " записей";  // 0, 5-20, 25-30...
inline constexpr const char* FILE_MISSING = ": файла нет";
inline constexpr const char* FILE_UNREADABLE = ": не читается";
inline constexpr const char* FILE_NOT_FOUND_BEFORE = "Файл ";
inline constexpr const char* FILE_NOT_FOUND_AFTER = " не найден";
inline constexpr const char* JOURNAL_WILL_FINISH =
    ": сохранение было прервано, следующий запуск завершит его; таблицы проверены такими, "
    "какими они станут после этого";
inline constexpr const char* JOURNAL_WILL_DROP =
    ": журнал прерванного сохранения не совпадает с файлами, следующий запуск отбросит его; "
    "таблицы проверены такими, какие они сейчас";
inline constexpr const char* LINKS_NOT_CHECKED =
    "Ссылки между таблицами не проверены: не все таблицы прочитаны.";
inline constexpr const char* CHECK_CLEAN = "Итог: проблем не найдено.";
inline constexpr const char* CHECK_FOUND = "Итог: найдено проблем: ";
inline constexpr const char* BACKUP_HOLDS_TABLE_BEFORE = "Папка ";
inline constexpr const char* BACKUP_HOLDS_TABLE_MIDDLE = " уже содержит файл таблицы ";
inline constexpr const char* BACKUP_HOLDS_TABLE_AFTER = ": копия не сделана";
inline constexpr const char* BACKUP_NOT_MADE = "Копия не сделана: ";
inline constexpr const char* BACKUP_DONE_BEFORE = "Копия таблиц записана в папку ";

// Correcting a table in the operator's editor (--edit).
inline constexpr const char* EDIT_READ_ONLY_AFTER =
    ": в папку нельзя записывать, поэтому таблицу нельзя исправить.";
inline constexpr const char* FORM_NOT_MADE_BEFORE = "Не удалось создать временный файл в папке ";
inline constexpr const char* FORM_NOT_WRITTEN_BEFORE = "Не удалось записать временный файл ";
inline constexpr const char* FORM_NOT_READ_BEFORE = "Не удалось прочитать временный файл ";
inline constexpr const char* TABLE_UNCHANGED = "Таблица не изменена.\n";
// "<why the editor failed>: таблица db/client не изменена."
inline constexpr const char* EDITOR_FAILED_MIDDLE = ": таблица ";
inline constexpr const char* EDITOR_FAILED_AFTER = " не изменена.";
// "В исправленной таблице db/client есть ошибки:", then one line per fault.
inline constexpr const char* FORM_REFUSED_BEFORE = "В исправленной таблице ";
inline constexpr const char* FORM_REFUSED_AFTER = " есть ошибки:";
inline constexpr const char* ASK_EDIT_AGAIN = "Исправить ещё раз? (д/н) ";
// "После исправления таблицы db/client появятся проблемы:", then the
// warnings of the start-up check that the edit brings.
inline constexpr const char* NEW_PROBLEMS_BEFORE = "После исправления таблицы ";
inline constexpr const char* NEW_PROBLEMS_AFTER = " появятся проблемы:";
inline constexpr const char* ASK_SAVE_ANYWAY = "Сохранить всё равно? (д/н) ";
// "Исправление не сохранено: таблица db/client осталась как была."
inline constexpr const char* EDIT_DROPPED_BEFORE = "Исправление не сохранено: таблица ";
inline constexpr const char* EDIT_DROPPED_AFTER = " осталась как была.";
// "Таблица db/client сохранена, прежняя - в db/client.old. Записей добавлено:
// 1, изменено: 2, удалено: 0."
inline constexpr const char* EDIT_SAVED_BEFORE = "Таблица ";
inline constexpr const char* EDIT_SAVED_MIDDLE = " сохранена, прежняя - в ";
inline constexpr const char* EDIT_ADDED = ". Записей добавлено: ";
inline constexpr const char* EDIT_CHANGED = ", изменено: ";
inline constexpr const char* EDIT_REMOVED = ", удалено: ";

}  // namespace msg
