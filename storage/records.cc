#include "storage/records.h"

// Never destroyed: at the end of a run the system takes the tables' memory
// back at once, where freeing some tens of megabytes table by table would
// keep the operator's shell waiting for milliseconds.
ShopTables& shop = *new ShopTables;
Table<Aquarium>& aquariums = shop.aquariums;
Table<Feed>& feeds = shop.feeds;
Table<Fish>& fishes = shop.fishes;
Table<Specimen>& specimens = shop.specimens;
Table<Client>& clients = shop.clients;
Table<Order>& orders = shop.orders;

void clear_all_tables() { shop = ShopTables{}; }
