// Every text of the storage side that reaches the operator (start-up notices,
// refusals of files, save failures, warnings of the start-up check), in one
// place, so that the code and the tests agree on them byte for byte. Written
// in UTF-8; the console converts them as it does its own texts.
#pragma once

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

}  // namespace storage_msg
