// What the operator sees, written out here on its own (not taken from the
// program) so that a test catches any change: the menus, the listing headers,
// the openings and prompts of the entry dialogues, and the lines that follow
// an entry. UTF-8, as a test console shows them.
// Inline, so that they are built before any test file's own constants.
#pragma once

#include <string>

inline const std::string MAIN_MENU =
    "\n1. Просмотреть таблицу\n"
    "2. Добавить запись в таблицу\n"
    "3. Наличие рыбок в аквариуме\n"
    "4. Просмотреть TOP10\n"
    "Введите номер пункта меню (0 - выход): ";
inline const std::string TABLE_MENU =
    "\n1. Аквариум\n"
    "2. Корм\n"
    "3. Рыба\n"
    "4. Рыба-экземпляр\n"
    "5. Клиент\n"
    "6. Заказ\n"
    "Введите номер таблицы: ";

// The heads of the listings; the rows follow, one a line. The specimen
// table's head, which the stock report shows too, has its own spacing.
inline const std::string AQUARIUM_HEADER = "\n=== Таблица Аквариум ===\nid\tname\ttype\n";
inline const std::string FEED_HEADER = "\n=== Таблица Корм ===\nid\tname\n";
inline const std::string FISH_HEADER = "\n=== Таблица Рыба ===\nid\tname\tfeed_id\ttype\n";
inline const std::string SPECIMEN_HEADER =
    "\n===Таблица Рыба-экземпляр ===\nid\tfish_id\taquarium_id\tweigth\tlength\tis_sold\n";
inline const std::string CLIENT_HEADER = "\n=== Таблица Клиент ===\nid\tfio\n";
inline const std::string ORDER_HEADER =
    "\n=== Таблица Заказ ===\nid\tfish_id\tclient_id\tis_exicuted\n";

// The openings of the entries: the text ones with their one question, the
// specimen and the order ones before their first pick list.
inline const std::string ADD_AQUARIUM =
    "\nДобавить новую запись в таблицу Аквариум\n\nВведите описание аквариума: ";
inline const std::string ADD_FEED = "\nДобавить новую запись в таблицу Корм\n\nВведите описание корма: ";
inline const std::string ADD_FISH = "\nДобавить новую запись в таблицу Рыба\n\nВведите название рыбы: ";
inline const std::string ADD_CLIENT = "\nДобавить новую запись в таблицу Клиент\n\nВведите ФИО клиента: ";
inline const std::string ADD_SPECIMEN = "\nДобавить новую запись в таблицу Рыба-экземпляр\n";
inline const std::string ADD_ORDER = "\nДобавить новую запись в таблицу Заказ\n";

// The later questions of the entries.
inline const std::string ASK_FEED = "\nВведите номер корма: ";
inline const std::string ASK_TYPE = "Введите тип рыбки (1 - хищная, 2 - не хищная): ";
inline const std::string ASK_FISH = "Введите номер вида рыбки: ";
inline const std::string ASK_AQUARIUM = "Введите номер аквариума: ";
inline const std::string ASK_WEIGHT = "Введите вес рыбки: ";
inline const std::string ASK_LENGTH = "Введите длину рыбки: ";
inline const std::string ASK_CLIENT = "Введите номер клиента: ";

// Refusals of an answer that more than one test meets. The fish type's
// refusal has no line end.
inline const std::string UNSTORABLE = "Текст содержит символы, которые нельзя сохранить!!!\n";
inline const std::string BAD_TYPE = "Некорректный тип рыбки!!!";
inline const std::string TYPES_DIFFER =
    "Типы рыбки и аквариума не совпадают! Нельзя помещать вместе хищных и не хищных рыбок!!!\n";
inline const std::string BAD_WEIGHT = "Вес не может быть отрицательным!!!\n";
inline const std::string BAD_LENGTH = "Длина не может быть отрицательной!!!\n";

// What follows an entry: an undone entry's last line, a table file that was
// not written, and the notice to a client whose ordered species came in.
inline const std::string NOT_ADDED = "Запись не добавлена.\n";
// What an entry past its commit point says of a file it could not put in
// place yet.
inline std::string still_pending(const std::string& path) {
  return "Запись добавлена, но файл " + path + " ещё не обновлён: следующий запуск закончит запись.\n";
}
inline std::string not_written(const std::string& path) {
  return "Не удалось записать файл " + path + "!!!\n";
}
inline std::string notice(const std::string& fio) {
  return "\nОтправлено сообщение о появлении новой рыбки клиенту " + fio + "\n\n";
}

// Lines said only on a terminal: after a refused entry, and after Ctrl+D on
// an empty answer in an entry and at key 3's question.
inline const std::string NOTHING_STORED = "Запись не добавлена.\n";
inline const std::string ENTRY_CANCELLED = "Ввод отменён (Ctrl+D): запись не добавлена.\n";
inline const std::string ANSWER_CANCELLED = "Ввод отменён (Ctrl+D).\n";

// The start's line on a terminal, before the first main menu: the shop's
// folder as a full path and the tables' counts in the table menu's order.
inline std::string shop_opened(const std::string& full_path, const std::string& counts) {
  return "Открыт магазин в папке " + full_path + ": " + counts + ".\n";
}
inline const std::string SHOP_OPENED_OPENING = "Открыт магазин в папке ";
// The same line for a shop on a server.
inline std::string shop_opened_on_server(const std::string& database, const std::string& server,
                                         const std::string& counts) {
  return "Открыт магазин в базе данных " + database + " на сервере " + server + ": " + counts +
         ".\n";
}
inline const std::string SHOP_ON_SERVER_OPENING = "Открыт магазин в базе данных ";
