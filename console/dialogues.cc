#include "console/dialogues.h"

#include <cstring>
#include <optional>
#include <string>

#include "console/console_input.h"
#include "console/listings.h"
#include "console/messages.h"

namespace {

bool refuse(Console& c, const char* message) {
  say(c, message);
  return false;
}

// Reads a text answer into a record's field. Refused (with its message) if it
// cannot be held in code page 866, or could not be read back unchanged from
// the file (a zero byte or a carriage return), or is longer than 99 bytes.
bool read_text(Console& c, char (&field)[NAME_SIZE]) {
  std::optional<std::string> line = read_line(c);
  if (!line) return false;
  std::string stored;
  if (!from_console(c.encoding, *line, stored) ||
      stored.find_first_of(std::string_view("\0\r", 2)) != std::string::npos)
    return refuse(c, msg::TEXT_UNSTORABLE);
  if (stored.size() > static_cast<size_t>(MAX_TEXT)) return refuse(c, msg::TEXT_TOO_LONG);
  std::memcpy(field, stored.data(), stored.size());
  field[stored.size()] = '\0';
  return true;
}

// Asks for a number; false only when the input has ended.
bool ask_int(Console& c, const char* prompt, int32_t& value) {
  say(c, prompt);
  std::optional<int32_t> answer = read_int(c);
  if (!answer) return false;
  value = *answer;
  return true;
}

template <typename Record>
bool store(Console& c, Table<Record>& table, const Record& record) {
  if (!table.can_issue_id()) return refuse(c, msg::IDS_EXHAUSTED);
  table.add(record);
  return true;
}

}  // namespace

bool add_aquarium(Console& c) {
  Aquarium record;
  say(c, msg::ADD_AQUARIUM);
  say(c, msg::ASK_AQUARIUM_NAME);
  if (!read_text(c, record.name)) return false;
  return store(c, aquariums, record);
}

bool add_feed(Console& c) {
  Feed record;
  say(c, msg::ADD_FEED);
  say(c, msg::ASK_FEED_NAME);
  if (!read_text(c, record.name)) return false;
  return store(c, feeds, record);
}

bool add_client(Console& c) {
  Client record;
  say(c, msg::ADD_CLIENT);
  say(c, msg::ASK_CLIENT_FIO);
  if (!read_text(c, record.fio)) return false;
  return store(c, clients, record);
}

bool add_fish(Console& c) {
  Fish record;
  say(c, msg::ADD_FISH);
  say(c, msg::ASK_FISH_NAME);
  if (!read_text(c, record.name)) return false;
  print_table(c, feeds);
  if (!ask_int(c, msg::ASK_FEED_ID, record.feed_id)) return false;
  if (!feeds.exists(record.feed_id)) return refuse(c, msg::BAD_FEED_ID);
  if (!ask_int(c, msg::ASK_FISH_TYPE, record.type)) return false;
  if (record.type != FISH_TYPE_PREDATORY && record.type != FISH_TYPE_NON_PREDATORY)
    return refuse(c, msg::BAD_FISH_TYPE);
  return store(c, fishes, record);
}

bool add_specimen(Console& c) {
  Specimen record;
  say(c, msg::ADD_SPECIMEN);
  print_table(c, fishes);
  if (!ask_int(c, msg::ASK_FISH_ID, record.fish_id)) return false;
  const Fish* fish = fishes.find(record.fish_id);
  if (fish == nullptr) return refuse(c, msg::BAD_FISH_ID);
  print_table(c, aquariums);
  if (!ask_int(c, msg::ASK_AQUARIUM_ID, record.aquarium_id)) return false;
  Aquarium* aquarium = aquariums.find(record.aquarium_id);
  if (aquarium == nullptr) return refuse(c, msg::BAD_AQUARIUM_ID);
  if (aquarium->type != FISH_TYPE_NONE && aquarium->type != fish->type)
    return refuse(c, msg::TYPES_DIFFER);
  if (!ask_int(c, msg::ASK_WEIGHT, record.weigth)) return false;
  if (record.weigth <= 0) return refuse(c, msg::BAD_WEIGHT);
  if (!ask_int(c, msg::ASK_LENGTH, record.length)) return false;
  if (record.length <= 0) return refuse(c, msg::BAD_LENGTH);
  if (!specimens.can_issue_id()) return refuse(c, msg::IDS_EXHAUSTED);
  // The aquarium takes its type only together with its first specimen, so a
  // refused entry never leaves an empty aquarium typed.
  if (aquarium->type == FISH_TYPE_NONE) aquarium->type = fish->type;
  specimens.add(record);
  notify_waiting_clients(c, record.fish_id);
  return true;
}

void notify_waiting_clients(Console& c, int32_t fish_id) {
  for (const Order& order : orders.items) {
    if (order.fish_id != fish_id || order.is_exicuted != 0) continue;
    const Client* client = clients.find(order.client_id);
    if (client == nullptr) continue;
    say(c, msg::NOTICE_BEFORE);
    write_text(c, std::string_view(client->fio, strnlen(client->fio, NAME_SIZE - 1)));
    say(c, msg::NOTICE_AFTER);
  }
}

void allocate_specimen(Order& order) {
  for (Specimen& s : specimens.items) {
    if (s.fish_id == order.fish_id && s.is_sold == 0) {
      order.is_exicuted = s.id;
      s.is_sold = order.client_id;
      return;
    }
  }
}

bool add_order(Console& c) {
  Order record;
  say(c, msg::ADD_ORDER);
  print_table(c, clients);
  if (!ask_int(c, msg::ASK_CLIENT_ID, record.client_id)) return false;
  if (!clients.exists(record.client_id)) return refuse(c, msg::BAD_CLIENT_ID);
  print_table(c, fishes);
  if (!ask_int(c, msg::ASK_FISH_ID, record.fish_id)) return false;
  if (!fishes.exists(record.fish_id)) return refuse(c, msg::BAD_FISH_ID);
  if (!orders.can_issue_id()) return refuse(c, msg::IDS_EXHAUSTED);
  allocate_specimen(record);
  orders.add(record);
  return true;
}
