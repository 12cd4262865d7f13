// The entry dialogues: each asks its questions, checks every answer against
// the shop's rules, and either adds one record and gives true, or writes one
// refusal and gives false with no table changed. None writes a file; the
// menu loop saves after a true.
//
// If the input ends while an answer is awaited, a dialogue gives false at
// once, writing nothing (Console::answer_missing tells the loop why).
#pragma once

#include <cstdint>

#include "console/console.h"
#include "storage/records.h"

bool add_aquarium(Console& console);
bool add_feed(Console& console);
bool add_fish(Console& console);
bool add_client(Console& console);

// A specimen of a known species into a known aquarium. Predatory and
// non-predatory fish never share an aquarium: an untyped aquarium takes the
// species' type when its first specimen is stored, a typed one accepts only
// its type. Weight and length must be positive.
bool add_specimen(Console& console);

// One line for each waiting order of the species, in order-table order,
// naming its client (orders whose client is missing are skipped).
void notify_waiting_clients(Console& console, int32_t fish_id);

// An order of a known client for a known species; the first unsold specimen
// of the species, in table order, is allocated to it at once.
bool add_order(Console& console);

// Marks the first unsold specimen of order.fish_id as sold to the order's
// client and records it in the order; the order waits if there is none.
void allocate_specimen(Order& order);
