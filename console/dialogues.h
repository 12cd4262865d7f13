// The entry dialogues: each asks its questions, has every answer checked by
// the shop's rules (storage/shop_rules.h) as soon as it is read, and either
// applies one entry to the shop's tables or writes one refusal with no table
// changed. None writes a file: the menu loop saves after an applied entry and
// undoes it, with the EntryOutcome the dialogue filled, if the save did not get
// through.
#pragma once

#include "console/console.h"
#include "storage/shop_rules.h"

// How a dialogue ended. INPUT_ENDED: the input ended while an answer was
// awaited; CANCELLED: the operator cancelled an answer (Ctrl+C while typing
// it on a terminal). In both cases no table changed.
enum class DialogueEnd { STORED, REFUSED, INPUT_ENDED, CANCELLED };

// Each fills `entry` with what it applied when it gives STORED.
DialogueEnd add_aquarium(Console& console, EntryOutcome& entry);
DialogueEnd add_feed(Console& console, EntryOutcome& entry);
DialogueEnd add_fish(Console& console, EntryOutcome& entry);
DialogueEnd add_client(Console& console, EntryOutcome& entry);
DialogueEnd add_specimen(Console& console, EntryOutcome& entry);
DialogueEnd add_order(Console& console, EntryOutcome& entry);

// One line for each waiting order a new specimen's arrival concerns
// (entry.waiting_orders), naming its client. Written once the specimen is
// saved, so that no client hears of a fish the files never held.
void announce_arrival(Console& console, const EntryOutcome& entry);
