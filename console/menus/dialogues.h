// The entry dialogues: each asks its questions, has every answer checked by
// the shop's rules (storage/rules/shop_rules.h) as soon as it is read, and either
// applies one entry to the shop's tables or writes one refusal with no table
// changed. None writes a file: the menu loop saves after an applied entry
// and undoes it, with the EntryOutcome the dialogue filled, if the save did
// not get through.
//
// On a terminal (Console::on_terminal) a refusal is followed by a line that
// nothing was stored, and a text refused for a character that cannot be
// stored names that character and its position instead of the plain refusal.
#pragma once

#include <cstdint>
#include <optional>

#include "console/terminal/console.h"
#include "console/menus/shared_shop.h"
#include "storage/rules/shop_rules.h"

// How a dialogue ended. INPUT_ENDED: the input ended while an answer was
// awaited; CANCELLED: the operator cancelled an answer (Ctrl+C while typing
// it on a terminal). In both cases no table changed.
enum class DialogueEnd { STORED, REFUSED, INPUT_ENDED, CANCELLED };

// Each fills `entry` with what it applied when it gives STORED. Those that
// show or check an answer against a table first bring the tables up to the
// files through `session` (see shared_shop.h).
DialogueEnd add_aquarium(Console& console, ShopSession& session, EntryOutcome& entry);
DialogueEnd add_feed(Console& console, ShopSession& session, EntryOutcome& entry);
DialogueEnd add_fish(Console& console, ShopSession& session, EntryOutcome& entry);
DialogueEnd add_client(Console& console, ShopSession& session, EntryOutcome& entry);
DialogueEnd add_specimen(Console& console, ShopSession& session, EntryOutcome& entry);
DialogueEnd add_order(Console& console, ShopSession& session, EntryOutcome& entry);

// Key 3's question, where a person answers at the terminal: the number of
// the aquarium to show, asked again while the answer is empty or a part of
// a name (which lists the aquariums whose name holds it). Nothing when the
// answer was cancelled or the input ended, as read_int.
std::optional<int32_t> ask_aquarium_to_show(Console& console, ShopSession& session);

// The refusal of an entry that was applied again at its commit, to tables
// another copy changed since (see shared_shop.h), as its dialogue would
// write it; on a terminal one more line says that another copy changed
// the tables a moment ago.
void refuse_at_commit(Console& console, Refusal why);

// On a terminal, once an entry is saved: one line naming the new record's
// table and id, or for an order the fish to hand over (its client, species,
// weight, length and aquarium) or that the order waits. Nothing through a
// pipe.
void confirm_entry(Console& console, const EntryOutcome& entry);

// One line for each waiting order a new specimen's arrival concerns,
// naming its client (entry.waiting_clients). Written once the specimen is
// saved, so that no client hears of a fish the files never held. Many
// notices are made in pieces on the pool and written in order, the same
// bytes as on one thread; the pool's threads are joined before it returns.
void announce_arrival(Console& console, const EntryOutcome& entry);

// On a terminal, before a new order for the species `fish_id` takes a fish
// while older orders for the species wait: names those orders and the fish,
// and asks whether the new order takes it all the same. True when it may
// (also when nothing waits or no fish is unsold, without a question).
bool warn_of_waiting(Console& console, const ShopTables& tables, int32_t fish_id);

// On a terminal, once a specimen entry whose species has waiting orders is
// saved and its notices shown: offers the new fish to the oldest of those
// orders, and at the operator's yes serves it (commit_serving) and says
// what to hand over. Nothing through a pipe.
void offer_to_waiting(Console& console, ShopSession& session, const EntryOutcome& entry);
