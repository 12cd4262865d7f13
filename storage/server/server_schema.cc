/*
 * Holds the script that makes the shop's tables and brings a database to the point where the
 * program may use it: made fresh, found in order, or refused with the reason. prepare_schema lists
 * what stands in the current schema, sorts the names into the program's own and strangers, and
 * goes from there to a version check, a refusal, a creation or a test that no table is missing.
 * The order counts, since a later check relies on what an earlier one has ruled out. It needs a
 * connected link with no transaction open, because creation begins its own.
 */
#include "storage/server/server_schema.h"

#include <algorithm>
#include <string>
#include <vector>

#include "storage/messages.h"
#include "storage/russian.h"

namespace {

// The keys between tables are deferred to COMMIT, since an order and its specimen are written by
// separate statements and disagree in between. If order 5 of client 7 takes specimen 3 of species
// 2, the row (taken 3, client 7, fish 2) must match the specimen's (id 3, is_sold 7, fish 2). A
// generated column is null where its rule does not apply, and a composite key with a null in it is
// not checked: a waiting order names no specimen, and a sold specimen no longer binds its
// aquarium's type. Referenced tables are made before those that refer to them.
const char* const SCHEMA = R"sql(
CREATE TABLE fishshop_schema (version integer NOT NULL);
INSERT INTO fishshop_schema VALUES (1);

CREATE TABLE fishshop_ids (
  table_name text PRIMARY KEY
    CHECK (table_name IN ('aquariums', 'feeds', 'fishes', 'specimens', 'clients', 'orders')),
  last_id integer NOT NULL DEFAULT 0,
  kept_id integer NOT NULL DEFAULT 0,
  next_pos bigint NOT NULL DEFAULT 0,
  rows bigint NOT NULL DEFAULT 0,
  CHECK (last_id >= kept_id));
INSERT INTO fishshop_ids (table_name)
  VALUES ('aquariums'), ('feeds'), ('fishes'), ('specimens'), ('clients'), ('orders');

CREATE FUNCTION fishshop_text_ok(t text) RETURNS boolean
LANGUAGE plpgsql IMMUTABLE AS $$
BEGIN
  IF t ~ '[\x01-\x08\x0a-\x1f\x7f]' THEN RETURN false; END IF;
  RETURN octet_length(convert_to(t, 'WIN866')) <= 99;
EXCEPTION WHEN OTHERS THEN
  RETURN false;
END $$;

CREATE TABLE aquariums (
  pos bigint NOT NULL UNIQUE,
  id integer PRIMARY KEY,
  name text NOT NULL CHECK (fishshop_text_ok(name)),
  type integer NOT NULL DEFAULT 0 CHECK (type IN (0, 1, 2)),
  UNIQUE (id, type));

CREATE TABLE feeds (
  pos bigint NOT NULL UNIQUE,
  id integer PRIMARY KEY,
  name text NOT NULL CHECK (fishshop_text_ok(name)));

CREATE TABLE fishes (
  pos bigint NOT NULL UNIQUE,
  id integer PRIMARY KEY,
  name text NOT NULL CHECK (fishshop_text_ok(name)),
  feed_id integer NOT NULL REFERENCES feeds (id) DEFERRABLE INITIALLY DEFERRED,
  type integer NOT NULL CHECK (type IN (1, 2)),
  UNIQUE (id, type));

CREATE TABLE clients (
  pos bigint NOT NULL UNIQUE,
  id integer PRIMARY KEY,
  fio text NOT NULL CHECK (fishshop_text_ok(fio)));

CREATE TABLE specimens (
  pos bigint NOT NULL UNIQUE,
  id integer PRIMARY KEY,
  fish_id integer NOT NULL,
  aquarium_id integer NOT NULL REFERENCES aquariums (id) DEFERRABLE INITIALLY DEFERRED,
  weigth integer NOT NULL CHECK (weigth > 0),
  length integer NOT NULL CHECK (length > 0),
  is_sold integer NOT NULL DEFAULT 0,
  fish_type integer NOT NULL,
  sold_to integer GENERATED ALWAYS AS (NULLIF(is_sold, 0)) STORED
    REFERENCES clients (id) DEFERRABLE INITIALLY DEFERRED,
  unsold_type integer GENERATED ALWAYS AS (CASE WHEN is_sold = 0 THEN fish_type END) STORED,
  FOREIGN KEY (fish_id, fish_type) REFERENCES fishes (id, type)
    ON UPDATE CASCADE DEFERRABLE INITIALLY DEFERRED,
  FOREIGN KEY (aquarium_id, unsold_type) REFERENCES aquariums (id, type)
    DEFERRABLE INITIALLY DEFERRED,
  UNIQUE (id, is_sold, fish_id));
CREATE INDEX specimens_unsold ON specimens (fish_id, pos) WHERE is_sold = 0;
CREATE INDEX specimens_stock ON specimens (aquarium_id, pos) WHERE is_sold = 0;

CREATE TABLE orders (
  pos bigint NOT NULL UNIQUE,
  id integer PRIMARY KEY,
  fish_id integer NOT NULL REFERENCES fishes (id) DEFERRABLE INITIALLY DEFERRED,
  client_id integer NOT NULL REFERENCES clients (id) DEFERRABLE INITIALLY DEFERRED,
  is_exicuted integer NOT NULL DEFAULT 0,
  taken integer GENERATED ALWAYS AS (NULLIF(is_exicuted, 0)) STORED UNIQUE,
  FOREIGN KEY (taken, client_id, fish_id) REFERENCES specimens (id, is_sold, fish_id)
    DEFERRABLE INITIALLY DEFERRED);
CREATE INDEX orders_waiting ON orders (fish_id, pos) WHERE is_exicuted = 0;
CREATE INDEX orders_of_fish ON orders (fish_id);

-- The token of each entry committed, looked up when the answer to a
-- commit was lost with the connection.
CREATE TABLE fishshop_commits (
  token text PRIMARY KEY,
  at timestamptz NOT NULL DEFAULT now());

CREATE TABLE history (
  n bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  line text NOT NULL);

-- Every write to the shop's tables waits for the shop's lock, as an entry
-- of the program does, so that a change made by hand cannot slip between
-- an entry's reads and its writes.
CREATE FUNCTION fishshop_lock() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  PERFORM pg_advisory_xact_lock(7244011, hashtext(TG_TABLE_SCHEMA));
  RETURN NULL;
END $$;

-- A row given without a position or an id takes the next of each.
CREATE FUNCTION fishshop_fill_row() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  s fishshop_ids%ROWTYPE;
BEGIN
  SELECT * INTO s FROM fishshop_ids WHERE table_name = TG_TABLE_NAME FOR UPDATE;
  IF NEW.pos IS NULL THEN NEW.pos := s.next_pos; END IF;
  IF NEW.id IS NULL OR NEW.id = 0 THEN NEW.id := s.last_id + 1; END IF;
  UPDATE fishshop_ids SET next_pos = greatest(next_pos, NEW.pos + 1),
                          last_id = greatest(last_id, NEW.id)
   WHERE table_name = TG_TABLE_NAME;
  RETURN NEW;
END $$;

-- The ids and positions a table has used, and its count of rows.
CREATE FUNCTION fishshop_count_added() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  -- A kept id below a new record's id keeps nothing any more: it goes.
  UPDATE fishshop_ids
     SET rows = rows + (SELECT count(*) FROM added),
         kept_id = CASE WHEN (SELECT max(id) FROM added) > kept_id THEN 0 ELSE kept_id END,
         last_id = greatest(last_id, (SELECT max(id) FROM added)),
         next_pos = greatest(next_pos, (SELECT max(pos) + 1 FROM added))
   WHERE table_name = TG_TABLE_NAME;
  RETURN NULL;
END $$;
CREATE FUNCTION fishshop_count_removed() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  UPDATE fishshop_ids SET rows = rows - (SELECT count(*) FROM removed)
   WHERE table_name = TG_TABLE_NAME;
  RETURN NULL;
END $$;

CREATE FUNCTION fishshop_count_truncated() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  UPDATE fishshop_ids SET rows = 0 WHERE table_name = TG_TABLE_NAME;
  RETURN NULL;
END $$;
-- A row whose id or position a change raised past the table's last one
-- raises those too, so that the id is not issued again once it is gone.
CREATE FUNCTION fishshop_count_moved() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  UPDATE fishshop_ids
     SET last_id = greatest(last_id, (SELECT max(id) FROM moved)),
         next_pos = greatest(next_pos, (SELECT max(pos) + 1 FROM moved))
   WHERE table_name = TG_TABLE_NAME;
  RETURN NULL;
END $$;

-- A table's last id and next position only grow, a kept id only grows or
-- goes (once a higher id is issued it keeps nothing), and its count of
-- rows is the triggers' own: lowered by hand, an id gone with its record
-- would be issued again.
CREATE FUNCTION fishshop_ids_kept() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP <> 'UPDATE' THEN
    RAISE EXCEPTION 'the ids the shop''s tables issued cannot be removed'
      USING ERRCODE = 'integrity_constraint_violation';
  END IF;
  IF NEW.table_name <> OLD.table_name OR NEW.last_id < OLD.last_id
     OR (NEW.kept_id < OLD.kept_id AND NEW.kept_id <> 0) OR NEW.next_pos < OLD.next_pos THEN
    RAISE EXCEPTION 'the ids and positions of table % only grow', OLD.table_name
      USING ERRCODE = 'integrity_constraint_violation';
  END IF;
  IF NEW.rows <> OLD.rows AND pg_trigger_depth() < 2 THEN
    RAISE EXCEPTION 'the count of rows of table % is kept by the table itself', OLD.table_name
      USING ERRCODE = 'integrity_constraint_violation';
  END IF;
  RETURN NEW;
END $$;
CREATE TRIGGER fishshop_ids_kept BEFORE UPDATE OR DELETE ON fishshop_ids
  FOR EACH ROW EXECUTE FUNCTION fishshop_ids_kept();
CREATE TRIGGER fishshop_ids_kept_whole BEFORE TRUNCATE ON fishshop_ids
  FOR EACH STATEMENT EXECUTE FUNCTION fishshop_ids_kept();

-- A sold specimen is the one an order of its client took.
CREATE FUNCTION fishshop_sold_by_order() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF NEW.is_sold <> 0 AND NOT EXISTS (SELECT 1 FROM orders WHERE taken = NEW.id) THEN
    RAISE EXCEPTION 'specimen % is sold, but no order took it', NEW.id
      USING ERRCODE = 'integrity_constraint_violation';
  END IF;
  RETURN NULL;
END $$;
CREATE FUNCTION fishshop_order_left_sold() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF OLD.is_exicuted <> 0 AND EXISTS (
       SELECT 1 FROM specimens s WHERE s.id = OLD.is_exicuted AND s.is_sold <> 0
          AND NOT EXISTS (SELECT 1 FROM orders o WHERE o.taken = s.id)) THEN
    RAISE EXCEPTION 'specimen % is sold, but no order took it', OLD.is_exicuted
      USING ERRCODE = 'integrity_constraint_violation';
  END IF;
  RETURN NULL;
END $$;
CREATE CONSTRAINT TRIGGER specimens_sold_by_order AFTER INSERT OR UPDATE ON specimens
  DEFERRABLE INITIALLY DEFERRED FOR EACH ROW WHEN (NEW.is_sold <> 0)
  EXECUTE FUNCTION fishshop_sold_by_order();
CREATE CONSTRAINT TRIGGER orders_left_sold AFTER UPDATE OR DELETE ON orders
  DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION fishshop_order_left_sold();
-- TRUNCATE passes by the row triggers: the orders emptied at once may not
-- leave a sold specimen behind (specimens emptied with them are gone too).
CREATE FUNCTION fishshop_orders_truncated() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF EXISTS (SELECT 1 FROM specimens WHERE is_sold <> 0) THEN
    RAISE EXCEPTION 'sold specimens would be left with no order that took them'
      USING ERRCODE = 'integrity_constraint_violation';
  END IF;
  RETURN NULL;
END $$;
CREATE TRIGGER orders_truncated_sold AFTER TRUNCATE ON orders
  FOR EACH STATEMENT EXECUTE FUNCTION fishshop_orders_truncated();

-- A specimen carries its species' type, kept by the species' key.
CREATE FUNCTION fishshop_specimen_type() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  NEW.fish_type := (SELECT type FROM fishes WHERE id = NEW.fish_id);
  RETURN NEW;
END $$;
-- (A row that comes with the type, as a move of a whole shop brings them,
-- is left as it is: the key on the species' id and type judges it.)
CREATE TRIGGER specimens_type BEFORE INSERT ON specimens
  FOR EACH ROW WHEN (NEW.fish_type IS NULL) EXECUTE FUNCTION fishshop_specimen_type();
CREATE TRIGGER specimens_new_species BEFORE UPDATE OF fish_id ON specimens
  FOR EACH ROW EXECUTE FUNCTION fishshop_specimen_type();

DO $$
DECLARE
  t text;
BEGIN
  FOREACH t IN ARRAY ARRAY['aquariums', 'feeds', 'fishes', 'specimens', 'clients', 'orders'] LOOP
    EXECUTE format('CREATE TRIGGER %I BEFORE INSERT OR UPDATE OR DELETE OR TRUNCATE ON %I
                      FOR EACH STATEMENT EXECUTE FUNCTION fishshop_lock()', t || '_lock', t);
    EXECUTE format('CREATE TRIGGER %I BEFORE INSERT ON %I FOR EACH ROW
                      WHEN (NEW.pos IS NULL OR NEW.id IS NULL OR NEW.id = 0)
                      EXECUTE FUNCTION fishshop_fill_row()', t || '_fill', t);
    EXECUTE format('CREATE TRIGGER %I AFTER INSERT ON %I REFERENCING NEW TABLE AS added
                      FOR EACH STATEMENT EXECUTE FUNCTION fishshop_count_added()', t || '_added', t);
    EXECUTE format('CREATE TRIGGER %I AFTER DELETE ON %I REFERENCING OLD TABLE AS removed
                      FOR EACH STATEMENT EXECUTE FUNCTION fishshop_count_removed()', t || '_removed', t);
    EXECUTE format('CREATE TRIGGER %I AFTER UPDATE ON %I REFERENCING NEW TABLE AS moved
                      FOR EACH STATEMENT EXECUTE FUNCTION fishshop_count_moved()', t || '_moved', t);
    EXECUTE format('CREATE TRIGGER %I AFTER TRUNCATE ON %I
                      FOR EACH STATEMENT EXECUTE FUNCTION fishshop_count_truncated()', t || '_truncated', t);
  END LOOP;
END $$;
)sql";

// The tables the program makes, and nothing else may stand beside them.
const char* const OWN_TABLES[] = {"fishshop_schema", "fishshop_ids", "fishshop_commits",
                                  "aquariums", "feeds", "fishes", "specimens", "clients",
                                  "orders", "history"};

// Names are compared exactly, letter case included, as pg_class holds them: a table made by hand
// as "Orders" in quotes is a stranger.
bool own_table(const std::string& name) {
  for (const char* own : OWN_TABLES)
    if (name == own) return true;
  return false;
}

// Writes the message and gives REFUSED, so that a caller can return it in one step. A lock wait
// that ran out gets no message of its own here, as it does in server_error: the shop's lock is not
// taken while the schema is looked at or made.
SchemaState server_fault(PgLink& link, const PgError& e, std::string& error) {
  error = fill(e.fault == PgFault::LOST ? storage_msg::SERVER_LOST : storage_msg::SERVER_FAILED,
               {link.where, pg_error_line(e)});
  return SchemaState::REFUSED;
}

}  // namespace

// The script has no transaction commands of its own (the BEGINs in it open function bodies), so
// whoever runs it must open a transaction around it to have the whole or nothing.
const char* schema_sql() { return SCHEMA; }

// On CREATED `error` carries the notice that the tables were made; on READY it is left as it came.
// The returned state, not an empty `error`, tells how it went.
SchemaState prepare_schema(PgLink& link, std::string& error) {
  PgError e;
  PgResult r;
  // One look: the database, its encoding, the schema the shop's tables are
  // in, and the tables, views and sequences there, as psql's \d lists them
  // (their names joined by a byte no name of the shop's holds).
  if (!pg_run(link,
              "SELECT current_database(), current_setting('server_encoding'), current_schema(), "
              "coalesce((SELECT string_agg(c.relname, chr(1) ORDER BY c.relname) "
              "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
              "WHERE n.nspname = current_schema() AND c.relkind IN ('r','p','v','m','f')), '')",
              {}, r, e) ||
      pg_rows(r.get()) != 1)
    return server_fault(link, e, error);
  // A copy, because `r` takes the version query's result further down while messages after it
  // still need the database's name.
  const std::string db(pg_text(r.get(), 0, 0));
  const std::string encoding(pg_text(r.get(), 0, 1));
  // The tables' check on texts converts them to WIN866. An encoding other than these two is
  // refused before the script is run, so no table is left behind.
  if (encoding != "UTF8" && encoding != "WIN866") {
    error = fill(storage_msg::SERVER_BAD_ENCODING, {db, link.where, encoding});
    return SchemaState::REFUSED;
  }
  // current_schema() is null when the search path names no schema that exists. The list of names
  // is empty then too, because no namespace equals null, so without this test the database would
  // pass for an empty one and the script would run with nowhere to put its tables.
  if (pg_null(r.get(), 0, 2)) {
    error = fill(storage_msg::SERVER_NO_SCHEMA, {db, link.where});
    return SchemaState::REFUSED;
  }
  std::vector<std::string> names;
  // For "feeds\x01fishes" the first pass finds the separator at 5, takes "feeds" and drops 6
  // characters; the second finds none, takes "fishes" up to the end and drops the 6 that are left.
  // Both min() calls keep that last step within the text, and an empty list ends the loop before a
  // name is made of it.
  for (std::string_view all = pg_text(r.get(), 0, 3); !all.empty();) {
    const size_t end = std::min(all.find('\x01'), all.size());
    names.emplace_back(all.substr(0, end));
    all.remove_prefix(std::min(end + 1, all.size()));
  }
  std::vector<std::string> present, strangers;
  for (std::string& name : names) (own_table(name) ? present : strangers).push_back(name);
  // A later program's tables are told as such, whatever they hold.
  bool versioned = false;
  // The version can be asked only where its table exists: the query would fail on an empty
  // database or on one of strangers alone.
  for (const std::string& name : present) versioned = versioned || name == "fishshop_schema";
  if (versioned) {
    if (!pg_run(link, "SELECT max(version) FROM fishshop_schema", {}, r, e))
      return server_fault(link, e, error);
    // max() over no rows still gives one row, holding null; it counts as 0, which is not later
    // than SCHEMA_VERSION.
    const int version = pg_null(r.get(), 0, 0) ? 0 : pg_int(r.get(), 0, 0);
    // This comes before the strangers are judged, because a later version may have tables that
    // OWN_TABLES does not name, and they would be reported as somebody else's.
    if (version > SCHEMA_VERSION) {
      error = fill(storage_msg::SERVER_LATER_SCHEMA,
                   {db, link.where, std::to_string(version), std::to_string(SCHEMA_VERSION)});
      return SchemaState::REFUSED;
    }
  }
  // One stranger is enough to refuse, even beside a full set of the shop's tables; nothing is
  // created or dropped.
  if (!strangers.empty()) {
    std::string named;
    // At most five names are told: seven strangers a to g read "a, b, c, d, e, ...".
    for (size_t i = 0; i < strangers.size() && i < 5; ++i)
      named += (i > 0 ? ", " : "") + strangers[i];
    if (strangers.size() > 5) named += ", ...";
    error = fill(storage_msg::SERVER_OTHER_TABLES, {db, link.where, named});
    return SchemaState::REFUSED;
  }
  // Strangers were refused above, so an empty `present` now means that the whole listing was
  // empty.
  if (present.empty()) {
    // One transaction: a start that fails half-way leaves the database empty.
    if (!pg_do(link, "BEGIN", e)) return server_fault(link, e, error);
    // A separate error, so that the answer to ROLLBACK cannot overwrite the reason the script
    // failed, which is the one reported.
    PgError made;
    if (!pg_script(link, SCHEMA, made)) {
      // After a failed statement the server refuses the rest of the transaction until it is rolled
      // back. If the connection is gone this fails too, and the server drops the transaction
      // itself.
      pg_do(link, "ROLLBACK", e);
      return server_fault(link, made, error);
    }
    if (!pg_do(link, "COMMIT", e)) return server_fault(link, e, error);
    error = fill(storage_msg::SERVER_SCHEMA_CREATED, {db, link.where});
    return SchemaState::CREATED;
  }
  // Some of the shop's tables are there, so the set must be whole. A missing one is reported, the
  // first in the order of OWN_TABLES, and not created: an empty table in its place would hide that
  // its rows are gone. Names alone are compared; columns, keys and triggers are not looked at.
  for (const char* own : OWN_TABLES) {
    bool found = false;
    for (const std::string& name : present) found = found || name == own;
    if (!found) {
      error = fill(storage_msg::SERVER_BROKEN_SCHEMA, {db, link.where, own});
      return SchemaState::REFUSED;
    }
  }
  return SchemaState::READY;
}
