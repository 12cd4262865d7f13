#include "storage/records.h"

Table<Aquarium> aquariums;
Table<Feed> feeds;
Table<Fish> fishes;
Table<Specimen> specimens;
Table<Client> clients;
Table<Order> orders;

void clear_all_tables() {
  aquariums.clear();
  feeds.clear();
  fishes.clear();
  specimens.clear();
  clients.clear();
  orders.clear();
}
