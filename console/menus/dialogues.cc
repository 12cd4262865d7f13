#include "console/menus/dialogues.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "console/terminal/console_input.h"
#include "console/terminal/encoding.h"
#include "console/terminal/line_editor.h"
#include "console/terminal/visible_text.h"
#include "console/terminal/question.h"
#include "console/menus/listings.h"
#include "console/messages.h"
#include "console/menus/shared_shop.h"
#include "storage/pool/pieces.h"
#include "storage/russian.h"

namespace {

std::string refusal_text(Refusal why) {
  switch (why) {
    case Refusal::NONE: break;
    case Refusal::TEXT_UNSTORABLE: return msg::TEXT_UNSTORABLE;
    case Refusal::TEXT_TOO_LONG: return fill(msg::TEXT_TOO_LONG, {std::to_string(MAX_TEXT)});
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
  return "";
}

// Set when the dialogue ends at this answer; empty while it goes on.
using Stop = std::optional<DialogueEnd>;

bool asks_again(const Console& c);

// Why an answer did not come.
DialogueEnd no_answer(const Console& c) {
  return c.answer_cancelled ? DialogueEnd::CANCELLED : DialogueEnd::INPUT_ENDED;
}

// After the refusal: on a terminal a line that nothing was stored, for the
// operator who typed several answers to see the entry lost whole.
DialogueEnd refused_entry(Console& c) {
  if (c.on_terminal) say(c, msg::ENTRY_NOT_ADDED);
  if (asks_again(c)) drop_typed_ahead(c);
  return DialogueEnd::REFUSED;
}

// A person answers at the terminal: a refused answer is asked again.
// (Through a pipe, and from a console over a string, a refusal ends the
// entry.)
bool asks_again(const Console& c) { return c.on_terminal && c.in_terminal; }

void say_refusal(Console& c, Refusal why) {
  const std::string text = refusal_text(why);
  say(c, text);
  // The fish type's refusal has no line end of its own.
  if (c.on_terminal && !text.ends_with('\n')) say(c, "\n");
}

Stop verdict(Console& c, Refusal why) {
  if (why == Refusal::NONE) return std::nullopt;
  say_refusal(c, why);
  return refused_entry(c);
}

std::string num(int64_t value) { return std::to_string(value); }

// An ASCII control character by its byte's value, any other by its
// Unicode name.
std::string code_text(uint32_t code) {
  if (code < 0x80) return num(code);
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(code));
  return buf;
}

// On a terminal: the refusal of a typed text that names its first character
// that cannot be stored and its position among the typed characters, from
// 1. A character is named by its code where showing it would act on the
// terminal, and so are bytes that are no character of its encoding. False
// if there is no such character (the text ends inside one of a cut answer).
bool say_unstorable_character(Console& c, std::string_view typed, bool cut) {
  size_t position = 1;
  for (size_t at = 0; at < typed.size(); ++position) {
    size_t length = 0;
    uint32_t code = 0;
    NextCharacter next = next_character(c.encoding, typed.substr(at), length, code);
    if (next == NextCharacter::CUT_SHORT && cut) return false;
    std::string_view character = typed.substr(at, length);
    std::string stored;
    at += length;
    bool whole = next == NextCharacter::WHOLE;
    if (whole && from_console(c.encoding, character, stored) && check_text(stored) == Refusal::NONE)
      continue;
    if (!whole)  // a byte, by its value
      say_filled(c, msg::UNSTORABLE_CODE, {num(code), num(position)});
    else if (hidden_character(code))  // showing it would act on the terminal
      say_filled(c, msg::UNSTORABLE_CODE, {code_text(code), num(position)});
    else
      say_filled(c, msg::UNSTORABLE_CHARACTER, {std::string(character), num(position)});
    return true;
  }
  return false;
}

enum class TextAnswer { TAKEN, REFUSED, MISSING };

// Reads a text answer into a record's field. Refused, with the reason said,
// if it cannot be held in code page 866 or breaks the rules for stored
// text. Of a longer answer only its first 100 characters' worth of bytes is
// kept, enough to know it is too long; those alone are checked for
// characters that cannot be stored.
TextAnswer read_text(Console& c, char (&field)[NAME_SIZE]) {
  std::optional<Line> line = read_line(c, MAX_CHARACTER_BYTES * NAME_SIZE);
  if (!line) return TextAnswer::MISSING;
  std::string stored;
  bool converted = line->cut ? from_console_start(c.encoding, line->text, stored)
                             : from_console(c.encoding, line->text, stored);
  Refusal why = converted ? check_text(stored) : Refusal::TEXT_UNSTORABLE;
  if (why == Refusal::TEXT_UNSTORABLE && c.on_terminal &&
      say_unstorable_character(c, line->text, line->cut))
    return TextAnswer::REFUSED;
  if (why == Refusal::NONE && line->cut) why = Refusal::TEXT_TOO_LONG;
  if (why != Refusal::NONE) {
    say_refusal(c, why);
    return TextAnswer::REFUSED;
  }
  std::memcpy(field, stored.data(), stored.size());
  field[stored.size()] = '\0';
  return TextAnswer::TAKEN;
}

// Asks for a text; on a terminal a refused one is asked again.
Stop ask_text(Console& c, const char* prompt, char (&field)[NAME_SIZE]) {
  for (;;) {
    say(c, prompt);
    switch (read_text(c, field)) {
      case TextAnswer::TAKEN: return std::nullopt;
      case TextAnswer::MISSING: return no_answer(c);
      case TextAnswer::REFUSED:
        if (!asks_again(c)) return refused_entry(c);
        drop_typed_ahead(c);
        break;
    }
  }
}

// Code page 866 text folded for a search by a part of a name: letters in
// lower case, Ё and ё as е.
std::string folded(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    auto b = static_cast<unsigned char>(ch);
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 0x20);
    else if (b >= 0x80 && b <= 0x8F) b = static_cast<unsigned char>(b + 0x20);  // А..П
    else if (b >= 0x90 && b <= 0x9F) b = static_cast<unsigned char>(b + 0x50);  // Р..Я
    else if (b == 0xF0 || b == 0xF1) b = 0xA5;                                   // Ё, ё
    ch = static_cast<char>(b);
  }
  return out;
}

// Where a question for a record's number finds the records by name: the
// table as it is now (or, on a server, the records the part of a name may
// name) and the field that names its records.
template <typename Record>
struct NamedRecords {
  const Table<Record>& table;
  char (Record::*name)[NAME_SIZE];
};

// The records to look in for a part of a name (code page 866, folded),
// fetched when the part is known.
template <typename Record>
using FindNamed = std::function<NamedRecords<Record>(const std::string& folded_part)>;

// The records whose name holds `part` (code page 866), case aside.
template <typename Record>
std::vector<const Record*> named_like(const NamedRecords<Record>& records, std::string_view part) {
  std::vector<const Record*> found;
  const std::string wanted = folded(part);
  for (const Record& r : records.table.items)
    if (folded(r.*records.name).find(wanted) != std::string::npos) found.push_back(&r);
  return found;
}

// An answer that is not a number, at a record's number: the records whose
// name holds it, with their numbers. One alone has its number put into the
// next answer's line.
template <typename Record>
void find_by_name(Console& c, const FindNamed<Record>& fetch, const std::string& typed) {
  std::string part;
  std::vector<const Record*> found;
  std::optional<NamedRecords<Record>> records;
  if (from_console_start(c.encoding, typed, part)) {
    records.emplace(fetch(folded(part)));
    found = named_like(*records, part);
  }
  if (found.empty()) {
    say_filled(c, msg::NAME_NOT_FOUND, {typed});
    return;
  }
  say_filled(c, msg::NAME_FOUND, {typed});
  for (const Record* r : found)
    say_filled(c, "%1\t%2\n", {num(r->id), console_form(c, r->*records->name)});
  if (found.size() == 1 && c.editor != nullptr) preset_next_line(*c.editor, num(found[0]->id));
}

// Tab at a record's number: the name of the one record whose name holds
// what is typed.
template <typename Record>
std::optional<std::string> complete_name(Console& c, const FindNamed<Record>& fetch,
                                         const std::string& typed) {
  std::string part;
  if (typed.empty() || !from_console_start(c.encoding, typed, part)) return std::nullopt;
  const NamedRecords<Record> records = fetch(folded(part));
  std::vector<const Record*> found = named_like(records, part);
  if (found.size() != 1) return std::nullopt;
  return console_form(c, found[0]->*records.name);
}

// No records to find by name: the question asks for a plain number.
struct NoNames {};

// On a terminal: asks until `check` takes the answer. An empty answer says
// what is expected, one that is not a number is looked for among the
// records' names (or said not to be a number), and a refused one says why;
// then the question comes again. `records` gives the records to look in,
// as they are at the moment of the answer.
template <typename Check, typename Records>
Stop ask_int_again(Console& c, const char* prompt, int32_t& value, Check check, Records records) {
  constexpr bool named = !std::is_same_v<Records, NoNames>;
  for (;;) {
    if constexpr (named) {
      if (c.editor != nullptr)
        set_completer(*c.editor, [&c, &records](const std::string& typed) {
          return complete_name(c, records, typed);
        });
    }
    say(c, prompt);
    std::optional<Line> line = read_line(c, MAX_CHARACTER_BYTES * NAME_SIZE);
    if (c.editor != nullptr) set_completer(*c.editor, nullptr);
    if (!line) return no_answer(c);
    const size_t from = line->text.find_first_not_of(" \t");
    std::string typed =
        from == std::string::npos
            ? ""
            : line->text.substr(from, line->text.find_last_not_of(" \t") - from + 1);
    if (typed.empty()) {
      say(c, named ? msg::EXPECT_RECORD_NUMBER : msg::EXPECT_NUMBER);
      drop_typed_ahead(c);
      continue;
    }
    NumberSoFar so_far;
    int32_t number = 0;
    size_t used = 0;
    NumberScan scan = scan_number(typed, true, so_far, number, used);
    if (scan == NumberScan::NUMBER && used == typed.size()) {
      value = number;
    } else if (scan == NumberScan::OUT_OF_RANGE && typed.find_first_not_of("+-0123456789") ==
                                                        std::string::npos) {
      value = 0;  // as through a pipe: no number of any record
    } else {
      if constexpr (named) find_by_name(c, records, typed);
      else say(c, msg::NOT_A_NUMBER);
      drop_typed_ahead(c);
      continue;
    }
    Refusal why = check(value);
    if (why == Refusal::NONE) return std::nullopt;
    say_refusal(c, why);
    drop_typed_ahead(c);
  }
}

// Asks for a number and has `check` judge it at once.
template <typename Check, typename Records = NoNames>
Stop ask_int(Console& c, const char* prompt, int32_t& value, Check check,
             Records records = {}) {
  if (asks_again(c)) return ask_int_again(c, prompt, value, check, records);
  say(c, prompt);
  std::optional<int32_t> answer = read_int(c);
  if (!answer) return no_answer(c);
  value = *answer;
  return verdict(c, check(value));
}

DialogueEnd finish(Console& c, const EntryOutcome& applied, EntryOutcome& entry) {
  if (Stop stop = verdict(c, applied.refusal)) return *stop;
  entry = applied;
  return DialogueEnd::STORED;
}

// The rows the entry stands on could not be had (a shop on a server that
// failed, said already): the entry is lost whole, as a save that wrote
// nothing.
DialogueEnd not_stored(Console& c) {
  say(c, msg::ENTRY_NOT_ADDED);
  if (asks_again(c)) drop_typed_ahead(c);
  return DialogueEnd::REFUSED;
}

// Applies the typed record to the shop's tables, the rows it stands on
// fetched first on a shop on a server (unless `fetched`).
template <typename Record>
DialogueEnd finish(Console& c, ShopSession& session, const Record& record, EntryOutcome& entry,
                   bool fetched = false) {
  const EntryRecord typed{record};
  if (!fetched && !rows_for_entry(c, session, typed)) return not_stored(c);
  const EntryOutcome applied = enter_again(shop, typed);
  // On a server the entry is applied to the rows as they are now: a record
  // its answers named, or an aquarium's type, that each answer found right
  // and that is wrong now was changed by another counter since, and is said
  // as a commit on files says it.
  switch (applied.refusal) {
    case Refusal::NO_SUCH_FEED:
    case Refusal::NO_SUCH_FISH:
    case Refusal::NO_SUCH_AQUARIUM:
    case Refusal::TYPES_DIFFER:
    case Refusal::NO_SUCH_CLIENT:
      if (session.server == nullptr) break;
      refuse_at_commit(c, applied.refusal);
      if (asks_again(c)) drop_typed_ahead(c);
      return DialogueEnd::REFUSED;
    default: break;
  }
  return finish(c, applied, entry);
}

}  // namespace

DialogueEnd add_aquarium(Console& c, ShopSession& session, EntryOutcome& entry) {
  Aquarium record;
  say(c, msg::ADD_AQUARIUM);
  if (Stop stop = ask_text(c, msg::ASK_AQUARIUM_NAME, record.name)) return *stop;
  return finish(c, session, record, entry);
}

DialogueEnd add_feed(Console& c, ShopSession& session, EntryOutcome& entry) {
  Feed record;
  say(c, msg::ADD_FEED);
  if (Stop stop = ask_text(c, msg::ASK_FEED_NAME, record.name)) return *stop;
  return finish(c, session, record, entry);
}

DialogueEnd add_client(Console& c, ShopSession& session, EntryOutcome& entry) {
  Client record;
  say(c, msg::ADD_CLIENT);
  if (Stop stop = ask_text(c, msg::ASK_CLIENT_FIO, record.fio)) return *stop;
  return finish(c, session, record, entry);
}

// A record's number, asked after its table's pick list: `check` judges the
// number against the tables as the files hold them, and an answer that is
// not a number finds the records whose `name` holds it.
// `also` names the records besides the answer's that `check` reads.
template <typename Record, typename Check>
Stop ask_record(Console& c, ShopSession& session, const char* prompt, int32_t& value,
                Table<Record> ShopTables::*table, char (Record::*name)[NAME_SIZE], Check check,
                std::vector<std::pair<TableId, int32_t>> also = {}) {
  constexpr TableId asked = table_id_of<Record>();
  show_pick_list(c, session, asked);
  return ask_int(
      c, prompt, value,
      [&](int32_t id) {
        std::vector<std::pair<TableId, int32_t>> read = also;
        read.emplace_back(asked, id);
        return check(rows_for(c, session, read), id);
      },
      FindNamed<Record>([&c, &session, table, name](const std::string& part) {
        return NamedRecords<Record>{named_rows(c, session, asked, part).*table, name};
      }));
}

DialogueEnd add_fish(Console& c, ShopSession& session, EntryOutcome& entry) {
  Fish r;
  say(c, msg::ADD_FISH);
  if (Stop stop = ask_text(c, msg::ASK_FISH_NAME, r.name)) return *stop;
  if (Stop stop = ask_record(c, session, msg::ASK_FEED_ID, r.feed_id, &ShopTables::feeds,
                             &Feed::name, check_feed_of_fish))
    return *stop;
  if (Stop stop = ask_int(c, msg::ASK_FISH_TYPE, r.type, check_fish_type)) return *stop;
  return finish(c, session, r, entry);
}

DialogueEnd add_specimen(Console& c, ShopSession& session, EntryOutcome& entry) {
  Specimen r;
  say(c, msg::ADD_SPECIMEN);
  if (Stop stop = ask_record(c, session, msg::ASK_FISH_ID, r.fish_id, &ShopTables::fishes,
                             &Fish::name, check_species))
    return *stop;
  if (Stop stop = ask_record(c, session, msg::ASK_AQUARIUM_ID, r.aquarium_id,
                             &ShopTables::aquariums, &Aquarium::name,
                             [&r](const ShopTables& tables, int32_t id) {
                               return check_aquarium_for(tables, r.fish_id, id);
                             },
                             {{TableId::FISHES, r.fish_id}}))
    return *stop;
  if (Stop stop = ask_int(c, msg::ASK_WEIGHT, r.weigth, check_weight)) return *stop;
  if (Stop stop = ask_int(c, msg::ASK_LENGTH, r.length, check_length)) return *stop;
  return finish(c, session, r, entry);
}

DialogueEnd add_order(Console& c, ShopSession& session, EntryOutcome& entry) {
  Order r;
  say(c, msg::ADD_ORDER);
  if (Stop stop = ask_record(c, session, msg::ASK_CLIENT_ID, r.client_id, &ShopTables::clients,
                             &Client::fio, check_client))
    return *stop;
  if (Stop stop = ask_record(c, session, msg::ASK_FISH_ID, r.fish_id, &ShopTables::fishes,
                             &Fish::name, check_species))
    return *stop;
  if (!rows_for_entry(c, session, EntryRecord{r})) return not_stored(c);
  if (c.on_terminal && !warn_of_waiting(c, shop, r.fish_id))
    return c.answer_missing || c.answer_cancelled ? no_answer(c) : refused_entry(c);
  return finish(c, session, r, entry, true);
}

std::optional<int32_t> ask_aquarium_to_show(Console& c, ShopSession& session) {
  int32_t id = 0;
  // Any number is taken: the menu says when there is no such aquarium.
  if (ask_int_again(
          c, msg::ASK_AQUARIUM_ID, id, [](int32_t) { return Refusal::NONE; },
          FindNamed<Aquarium>([&c, &session](const std::string& part) {
            return NamedRecords<Aquarium>{
                named_rows(c, session, TableId::AQUARIUMS, part).aquariums, &Aquarium::name};
          })))
    return std::nullopt;
  return id;
}

void refuse_at_commit(Console& c, Refusal why) {
  const std::string text = refusal_text(why);
  say(c, text);
  if (!c.on_terminal) return;
  if (!text.ends_with('\n')) say(c, "\n");
  say(c, msg::OTHER_COPY_CHANGED);
  say(c, msg::ENTRY_NOT_ADDED);
}

namespace {

void confirm_order(Console& c, const EntryOutcome& entry) {
  const Order& order = orders.items.back();
  const Fish* species = fishes.find(order.fish_id);
  std::string species_name = species != nullptr ? console_form(c, species->name) : "";
  if (entry.sold_specimen < 0) {
    say_filled(c, msg::ORDER_WAITS, {num(order.id), species_name});
    return;
  }
  const Specimen& fish = specimens.items[static_cast<size_t>(entry.sold_specimen)];
  const Client* client = clients.find(order.client_id);
  const Aquarium* aquarium = aquariums.find(fish.aquarium_id);
  say_filled(c, aquarium != nullptr ? msg::ORDER_TAKES : msg::ORDER_TAKES_FROM_MISSING_AQUARIUM,
             {num(order.id), client != nullptr ? console_form(c, client->fio) : "", num(fish.id),
              species_name, num(fish.weigth), num(fish.length), num(fish.aquarium_id),
              aquarium != nullptr ? console_form(c, aquarium->name) : ""});
}

}  // namespace

void confirm_entry(Console& c, const EntryOutcome& entry) {
  if (!c.on_terminal) return;
  // The entry's record is the last of its table.
  auto added = [&c](const char* text, const auto& table) {
    say_filled(c, text, {num(table.items.back().id)});
  };
  switch (entry.table) {
    case TableId::AQUARIUMS: added(msg::ADDED_AQUARIUM, aquariums); break;
    case TableId::FEEDS: added(msg::ADDED_FEED, feeds); break;
    case TableId::FISHES: added(msg::ADDED_FISH, fishes); break;
    case TableId::SPECIMENS: added(msg::ADDED_SPECIMEN, specimens); break;
    case TableId::CLIENTS: added(msg::ADDED_CLIENT, clients); break;
    case TableId::ORDERS: confirm_order(c, entry); break;
  }
}

namespace {

// Threads pay for the notices from two stretches of this many on, some
// milliseconds of work: five thousand notices, as a shop of ten thousand
// orders may send, start none.
constexpr size_t NOTICES_A_THREAD_PAYS_FOR = 8192;
// They are made in pieces of this many, a few hundred kilobytes of text,
// into as many buffers as the pool has threads and one more: the memory of
// the notices stays at that however many are sent.
constexpr size_t NOTICES_A_PIECE = 2048;
// How many notices ahead of the one being written its client is fetched:
// the clients lie anywhere in their table, and a notice is written in
// less time than a record takes to come from memory.
constexpr size_t CLIENTS_AHEAD = 16;

// The words of a notice around the client's name, in code page 866 and,
// where the console shows each byte alike wherever it stands, in the
// console's encoding (with the form of each byte), once for all notices.
struct NoticeWords {
  std::string before, after;
  const ByteForm* form = nullptr;
};

NoticeWords notice_words(const Console& c) {
  static_assert(std::string_view(msg::NOTICE).find("%1") != std::string_view::npos);
  const std::string notice = cp866(msg::NOTICE);
  const size_t name_at = notice.find("%1");
  NoticeWords words{notice.substr(0, name_at), notice.substr(name_at + 2), byte_form(c.encoding)};
  if (words.form != nullptr) {
    words.before = to_console(c.encoding, words.before);
    words.after = to_console(c.encoding, words.after);
  }
  return words;
}

// The most bytes `count` notices can take.
size_t room_for(const NoticeWords& words, size_t count) {
  const size_t most_name = words.form != nullptr ? MAX_TEXT * MAX_CHARACTER_BYTES : MAX_TEXT;
  return count * (words.before.size() + most_name + words.after.size());
}

// Notices `from` to `to` of `waiting` (client positions) into `out`, which
// has room_for them; gives the bytes written. Each name is shown as
// write_stored_text shows it, taken in the same pass that copies it, up
// to its zero byte (a zero byte is a control byte too), so that a name is
// read once, from a record fetched some notices before.
size_t make_notices(const NoticeWords& words, const std::vector<int32_t>& waiting, size_t from,
                    size_t to, char* out) {
  // Kept in locals, which the bytes written cannot change.
  const Client* const all = clients.items.data();
  const ByteForm* const form = words.form;
  const std::string_view before = words.before, after = words.after;
  char* p = out;
  for (size_t i = from; i < to; ++i) {
    if (i + CLIENTS_AHEAD < to) {
      // A name of 99 bytes may lie across three cache lines.
      const char* ahead = all[static_cast<size_t>(waiting[i + CLIENTS_AHEAD])].fio;
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + MAX_TEXT / 2);
      __builtin_prefetch(ahead + MAX_TEXT);
    }
    const char* name = all[static_cast<size_t>(waiting[i])].fio;
    std::memcpy(p, before.data(), before.size());
    p += before.size();
    for (const char* end = name + MAX_TEXT; name != end && *name != '\0'; ++name) {
      const char shown = is_control_byte(*name) ? '?' : *name;
      const auto b = static_cast<unsigned char>(shown);
      if (form == nullptr || b < 0x80) {
        *p++ = shown;
      } else {
        std::memcpy(p, form->text[b], 4);
        p += form->length[b];
      }
    }
    std::memcpy(p, after.data(), after.size());
    p += after.size();
  }
  return static_cast<size_t>(p - out);
}

}  // namespace

void announce_arrival(Console& c, const EntryOutcome& entry) {
  const std::vector<int32_t>& waiting = entry.waiting_clients;
  if (waiting.empty()) return;
  // Half a million notices are tens of megabytes of text: made in pieces,
  // on the pool when there are several, and written out in order, a few
  // pieces held at a time. The pieces are made in the console's encoding
  // when it shows every byte alike (made apart, they join as the whole
  // would convert); else in code page 866, converted as they are written.
  const NoticeWords words = notice_words(c);
  std::optional<ThreadPool> own;
  ThreadPool* pool = pool_for_pieces(own, waiting.size() / NOTICES_A_THREAD_PAYS_FOR);
  PiecesInOrder job;
  job.pieces = (waiting.size() + NOTICES_A_PIECE - 1) / NOTICES_A_PIECE;
  job.slots = std::min(job.pieces, pool != nullptr ? size_t{pool->size()} + 1 : 1);
  // Left as they come: a buffer's pages are taken up only as far as its
  // text reaches (four bytes to each letter of 99-letter names at most).
  const size_t room = room_for(words, std::min(waiting.size(), NOTICES_A_PIECE));
  std::vector<std::unique_ptr<char[]>> slots(job.slots);
  for (auto& slot : slots) slot = std::make_unique_for_overwrite<char[]>(room);
  std::vector<size_t> made(job.slots);
  job.make = [&](size_t piece, size_t slot) {
    const size_t from = piece * NOTICES_A_PIECE;
    const size_t to = std::min(waiting.size(), from + NOTICES_A_PIECE);
    made[slot] = make_notices(words, waiting, from, to, slots[slot].get());
  };
  job.hand_over = [&](size_t, size_t slot) {
    const std::string_view text(slots[slot].get(), made[slot]);
    if (words.form != nullptr)
      write_bytes(c, text);  // already in the console's encoding
    else
      write_text(c, text);
    return c.out_failed == 0;  // nothing more can reach the output
  };
  make_in_order(pool, job);
}

bool warn_of_waiting(Console& c, const ShopTables& tables, int32_t fish_id) {
  if (!c.on_terminal) return true;
  const Specimen* fish = first_unsold(tables, fish_id);
  if (fish == nullptr) return true;
  // The first few are enough to know whom the fish was kept for.
  constexpr size_t NAMED = 5;
  std::string named;
  size_t waiting = 0;
  for (int32_t at : waiting_orders_of(tables, fish_id)) {
    const Order& o = tables.orders.items[static_cast<size_t>(at)];
    const Client* client = tables.clients.find(o.client_id);
    if (client == nullptr) continue;
    if (++waiting > NAMED) continue;
    if (!named.empty()) named += ", ";
    named += fill(msg::WAITING_ENTRY, {num(o.id), console_form(c, client->fio)});
  }
  if (waiting == 0) return true;
  if (waiting > NAMED) named += ", ...";
  say_filled(c, msg::WARN_WAITING, {named, num(fish->id)});
  return ask_yes(c, "");
}

void offer_to_waiting(Console& c, ShopSession& session, const EntryOutcome& entry) {
  if (!c.on_terminal || entry.table != TableId::SPECIMENS || entry.waiting_orders.empty()) return;
  // The entry's record is the last of its table, and the orders are those
  // the entry was applied to: nothing was read again since its save.
  const int32_t fish_id = specimens.items.back().id;
  const Order& oldest = orders.items[static_cast<size_t>(entry.waiting_orders.front())];
  const int32_t order_id = oldest.id;
  say_filled(c, msg::OFFER_TO_WAITING,
             {num(fish_id), num(order_id),
              console_form(c, clients.items[static_cast<size_t>(entry.waiting_clients.front())].fio)});
  if (!ask_yes(c, "")) return;
  ServedOrder done;
  if (!commit_serving(c, session, order_id, fish_id, done)) return;
  const Order& order = orders.items[static_cast<size_t>(done.order)];
  const Specimen& fish = specimens.items[static_cast<size_t>(done.specimen)];
  const Fish* species = fishes.find(order.fish_id);
  const Client* client = clients.find(order.client_id);
  const Aquarium* aquarium = aquariums.find(fish.aquarium_id);
  say_filled(c, aquarium != nullptr ? msg::ORDER_TAKES : msg::ORDER_TAKES_FROM_MISSING_AQUARIUM,
             {num(order.id), client != nullptr ? console_form(c, client->fio) : "", num(fish.id),
              species != nullptr ? console_form(c, species->name) : "", num(fish.weigth),
              num(fish.length), num(fish.aquarium_id),
              aquarium != nullptr ? console_form(c, aquarium->name) : ""});
}
