/*
 * Runs the question-and-answer entry of one record and hands it to the shop's tables. A dialogue
 * fills a local record answer by answer, with pick lists printed before the ids that refer to
 * them, and passes the whole record to an enter_ function at the end. The helpers return a Stop:
 * empty means ask the next question, a value ends the dialogue with that result. Leaving early
 * therefore needs no undoing, since until the last step only the local record has been written.
 */
#include "console/dialogues.h"

#include <cstring>
#include <optional>
#include <string>

#include "console/console_input.h"
#include "console/encoding.h"
#include "console/listings.h"
#include "console/messages.h"
#include "storage/id_index.h"

namespace {

const char* refusal_text(Refusal why) {
  switch (why) {
    case Refusal::NONE: break;
    case Refusal::TEXT_UNSTORABLE: return msg::TEXT_UNSTORABLE;
    case Refusal::TEXT_TOO_LONG: return msg::TEXT_TOO_LONG;
    case Refusal::IDS_EXHAUSTED: return msg::IDS_EXHAUSTED;
    case Refusal::NO_SUCH_FEED: return msg::BAD_FEED_ID;
    case Refusal::BAD_FISH_TYPE: return msg::BAD_FISH_TYPE;
    case Refusal::NO_SUCH_FISH: return msg::BAD_FISH_ID;
    case Refusal::NO_SUCH_AQUARIUM: return msg::BAD_AQUARIUM_ID;
    case Refusal::TYPES_DIFFER: return msg::TYPES_DIFFER;
    case Refusal::BAD_WEIGHT: return msg::BAD_WEIGHT;
    case Refusal::BAD_LENGTH: return msg::BAD_LENGTH;
    case Refusal::NO_SUCH_CLIENT: return msg::BAD_CLIENT_ID;
  }
  // Reached for NONE, which verdict filters out before it asks for a text.
  return "";
}

// Set when the dialogue ends at this answer; empty while it goes on.
using Stop = std::optional<DialogueEnd>;

// Why an answer did not come.
DialogueEnd no_answer(const Console& c) {
  // Meaningful only straight after a read that gave nothing, since the flag tells a cancelled
  // answer from ended input.
  return c.answer_cancelled ? DialogueEnd::CANCELLED : DialogueEnd::INPUT_ENDED;
}

// Turns a rule's judgement into the dialogue's next step and writes the refusal, so a caller that
// gets a Stop must not report it again.
Stop verdict(Console& c, Refusal why) {
  if (why == Refusal::NONE) return std::nullopt;
  say(c, refusal_text(why));
  return DialogueEnd::REFUSED;
}

// Reads a text answer into a record's field. Refused if it cannot be held in
// code page 866 or breaks the rules for stored text. Of a longer answer only
// its first 100 characters' worth of bytes is kept, enough to know it is too
// long; those alone are checked for characters that cannot be stored.
Stop read_text(Console& c, char (&field)[NAME_SIZE]) {
  std::optional<Line> line = read_line(c, MAX_CHARACTER_BYTES * NAME_SIZE);
  if (!line) return no_answer(c);
  std::string stored;
  // A cut can fall inside a multi-byte character, so a shortened line goes through the conversion
  // meant for the start of a text.
  bool converted = line->cut ? from_console_start(c.encoding, line->text, stored)
                             : from_console(c.encoding, line->text, stored);
  if (!converted) return verdict(c, Refusal::TEXT_UNSTORABLE);
  if (Stop stop = verdict(c, check_text(stored))) return stop;
  // The kept part may pass check_text by itself; without this test a shortened name would be
  // stored as if it were whole.
  if (line->cut) return verdict(c, Refusal::TEXT_TOO_LONG);
  // The copy and the terminator need stored.size() below NAME_SIZE. Nothing here measures the text
  // again, so this rests on check_text having refused longer ones.
  std::memcpy(field, stored.data(), stored.size());
  field[stored.size()] = '\0';
  return std::nullopt;
}

// Asks for a number and has `check` judge it at once.
template <typename Check>
Stop ask_int(Console& c, const char* prompt, int32_t& value, Check check) {
  say(c, prompt);
  std::optional<int32_t> answer = read_int(c);
  if (!answer) return no_answer(c);
  // Stored before it is judged, so a refused number stays in the record, which the caller then
  // drops.
  value = *answer;
  return verdict(c, check(value));
}

// Copies the outcome to the caller only on success; after a refusal `entry` keeps what it held
// before.
DialogueEnd finish(Console& c, const EntryOutcome& applied, EntryOutcome& entry) {
  if (Stop stop = verdict(c, applied.refusal)) return *stop;
  entry = applied;
  return DialogueEnd::STORED;
}

}  // namespace

DialogueEnd add_aquarium(Console& c, EntryOutcome& entry) {
  Aquarium record;
  say(c, msg::ADD_AQUARIUM);
  say(c, msg::ASK_AQUARIUM_NAME);
  if (Stop stop = read_text(c, record.name)) return *stop;
  return finish(c, enter_aquarium(shop, record), entry);
}

DialogueEnd add_feed(Console& c, EntryOutcome& entry) {
  Feed record;
  say(c, msg::ADD_FEED);
  say(c, msg::ASK_FEED_NAME);
  if (Stop stop = read_text(c, record.name)) return *stop;
  return finish(c, enter_feed(shop, record), entry);
}

DialogueEnd add_client(Console& c, EntryOutcome& entry) {
  Client record;
  say(c, msg::ADD_CLIENT);
  say(c, msg::ASK_CLIENT_FIO);
  if (Stop stop = read_text(c, record.fio)) return *stop;
  return finish(c, enter_client(shop, record), entry);
}

DialogueEnd add_fish(Console& c, EntryOutcome& entry) {
  Fish r;
  say(c, msg::ADD_FISH);
  say(c, msg::ASK_FISH_NAME);
  if (Stop stop = read_text(c, r.name)) return *stop;
  print_table(c, feeds);
  // The id is judged before the type is asked, so a wrong feed ends the dialogue at once.
  if (Stop stop = ask_int(c, msg::ASK_FEED_ID, r.feed_id,
                          [](int32_t id) { return check_feed_of_fish(shop, id); }))
    return *stop;
  if (Stop stop = ask_int(c, msg::ASK_FISH_TYPE, r.type, check_fish_type)) return *stop;
  return finish(c, enter_fish(shop, r), entry);
}

DialogueEnd add_specimen(Console& c, EntryOutcome& entry) {
  Specimen r;
  say(c, msg::ADD_SPECIMEN);
  print_table(c, fishes);
  if (Stop stop = ask_int(c, msg::ASK_FISH_ID, r.fish_id,
                          [](int32_t id) { return check_species(shop, id); }))
    return *stop;
  print_table(c, aquariums);
  // The lambda reads r.fish_id by reference, so the species must be answered and accepted first:
  // whether an aquarium suits depends on it.
  if (Stop stop = ask_int(c, msg::ASK_AQUARIUM_ID, r.aquarium_id,
                          [&](int32_t id) { return check_aquarium_for(shop, r.fish_id, id); }))
    return *stop;
  if (Stop stop = ask_int(c, msg::ASK_WEIGHT, r.weigth, check_weight)) return *stop;
  if (Stop stop = ask_int(c, msg::ASK_LENGTH, r.length, check_length)) return *stop;
  return finish(c, enter_specimen(shop, r), entry);
}

DialogueEnd add_order(Console& c, EntryOutcome& entry) {
  Order r;
  say(c, msg::ADD_ORDER);
  print_table(c, clients);
  if (Stop stop = ask_int(c, msg::ASK_CLIENT_ID, r.client_id,
                          [](int32_t id) { return check_client(shop, id); }))
    return *stop;
  print_table(c, fishes);
  if (Stop stop = ask_int(c, msg::ASK_FISH_ID, r.fish_id,
                          [](int32_t id) { return check_species(shop, id); }))
    return *stop;
  return finish(c, enter_order(shop, r), entry);
}

void announce_arrival(Console& c, const EntryOutcome& entry) {
  // Leaves before the index is built, so an arrival nobody waits for costs no pass over the
  // clients.
  if (entry.waiting_orders.empty()) return;
  // One index of the clients and the notice's words in code page 866 once,
  // for all the notices, however many wait.
  const IdIndex client_ids(clients);
  const std::string before = cp866(msg::NOTICE_BEFORE), after = cp866(msg::NOTICE_AFTER);
  for (int32_t at : entry.waiting_orders) {
    // `at` is a position in orders.items, not an order's id, and find gives a position in
    // clients.items. With at = 4 and a client_id of 7 there, find(7) might give 2, and the name
    // comes from clients.items[2].
    const int32_t client = client_ids.find(orders.items[static_cast<size_t>(at)].client_id);
    // A negative position means no client has that id; the order gets no notice and the rest still
    // do.
    if (client < 0) continue;
    write_text(c, before);
    write_stored_text(c, clients.items[static_cast<size_t>(client)].fio);
    write_text(c, after);
  }
}
