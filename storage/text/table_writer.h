// The writer of table files: a table as the text its file holds, the record
// count on the first line, then every field of every record on a line of its
// own in file order (see FIELDS in records.h), always with LF line ends.
// Integers are plain decimal; a text field is its bytes up to its terminator.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "storage/records.h"

// The file's whole text for the table.
std::string format_table(const Table<Aquarium>& table);
std::string format_table(const Table<Feed>& table);
std::string format_table(const Table<Fish>& table);
std::string format_table(const Table<Specimen>& table);
std::string format_table(const Table<Client>& table);
std::string format_table(const Table<Order>& table);

// The same text handed to `sink` in pieces of some tens of kilobytes, for
// writing it out without holding it whole. Returns true iff the sink took
// every piece; stops at the first piece it refuses. A large table is
// formatted on several threads (pieces.h), the sink always called on
// the calling thread, in order; the threads are out of the job before it
// returns (joined, or waiting in the share that lent them).
using TextSink = std::function<bool(std::string_view piece)>;
bool write_table(const Table<Aquarium>& table, const TextSink& sink);
bool write_table(const Table<Feed>& table, const TextSink& sink);
bool write_table(const Table<Fish>& table, const TextSink& sink);
bool write_table(const Table<Specimen>& table, const TextSink& sink);
bool write_table(const Table<Client>& table, const TextSink& sink);
bool write_table(const Table<Order>& table, const TextSink& sink);
