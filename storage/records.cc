#include "storage/records.h"

ShopTables shop;
Table<Aquarium>& aquariums = shop.aquariums;
Table<Feed>& feeds = shop.feeds;
Table<Fish>& fishes = shop.fishes;
Table<Specimen>& specimens = shop.specimens;
Table<Client>& clients = shop.clients;
Table<Order>& orders = shop.orders;

void clear_all_tables() { shop = ShopTables{}; }
