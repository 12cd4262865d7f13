// The shop's tables on a PostgreSQL server: the six tables with the fields
// of the records and each record's position in its table (the order the
// listings follow, which is not id order), the ids a table has issued and
// keeps, the history, and the version of the whole. The shop's rules are
// the server's own constraints, so that a change made by hand with psql
// cannot break the shop either:
// - references by foreign keys; types in range, weight and length above
//   0, ids that repeat nowhere within a table, by checks and keys;
// - a text code page 866 can hold, of at most 99 bytes there and with no
//   control byte but a tab (fishshop_text_ok);
// - the stocking rule: an unsold specimen carries its species' type
//   (kept by a key on the species' id and type) and its aquarium must
//   have that type (a key on the aquarium's id and type);
// - an executed order and the specimen it took name each other: the
//   order's key names the specimen, its client and its species; no two
//   orders take one specimen; a sold specimen that no order took is
//   refused at commit;
// - every write to the six tables first takes the shop's lock, the one an
//   entry of the program holds (SHOP_LOCK_SQL).
#pragma once

#include <cstdint>
#include <string>

#include "storage/server/pg_link.h"

// The version of the tables this program makes and knows.
constexpr int SCHEMA_VERSION = 1;
// The advisory lock that every change of a shop holds until it commits.
// Advisory locks are the database's own; a database may hold several shops,
// one a schema (named by the URI's search_path), so the lock's key is the
// program's class of lock and the shop's schema. The schema's triggers take
// the same lock for a change made by hand (by the schema of the table
// changed).
constexpr int32_t SHOP_LOCK_KEY = 7244011;
constexpr const char* SHOP_LOCK_SQL =
    "SELECT pg_advisory_xact_lock(7244011, hashtext(current_schema()))";

// The statements that make the shop's tables, in the order they run.
const char* schema_sql();

// What the start found in the database.
enum class SchemaState { READY, CREATED, REFUSED };

// Makes the shop's tables in an empty database, in one transaction, or
// makes sure the database holds them at a version this program knows and
// nothing else. REFUSED with `error` (in Russian) naming what is wrong:
// other tables, a later version, tables missing, no schema to make them
// in, an encoding that cannot hold the shop's texts, or the server's fault.
SchemaState prepare_schema(PgLink& link, std::string& error);
