#!/usr/bin/env bash
# Side by side: fishshop on its table files against the same shop in SQLite,
# driven by the sqlite3 command-line program, as whole processes, with
# fishshop on each thread count of THREADS.
#
#   bench/compare.sh [RECORDS [RUNS]]     (defaults: 1000000 records, 9 runs)
#
# Builds with `make bench` if needed, generates the shop once (RECORDS
# specimens and orders, see bench/generate.h), loads the same rows into two
# SQLite databases (one with indexes on order.fish_id and
# specimen.aquarium_id, one without), then runs every pair alternately RUNS
# times and prints the medians of wall time and peak memory and each pair's
# ratio as a Markdown table. Work files go to $WORK (default a fresh folder
# under /tmp), removed at the end unless KEEP=1.
#
# THREADS (default "1 2 4 8") gives the values of FISHSHOP_THREADS that
# fishshop runs with; BIN (default build-bench/) the build to time, so that
# an older build can be timed beside a newer one in the same hour.
#
# (h) is `--export` of each table and of all six in turn, against the
# start (d) at the same thread count, with `cat` of the table's file beside
# it; BASE_BIN, when set, is an older build whose export is timed in the
# same groups, alternating with BIN's.
#
# The start (d) is also timed after IDLE seconds (default 3) of nothing, as
# an operator starts it, against `wc -l` after the same: on a virtual
# machine whose host takes back the memory the guest frees (free page
# reporting), fresh memory then costs many times what it costs right after
# another process gave it back. IDLE=0 leaves that out. HISTORY (default
# RECORDS) is the length of the history put beside the tables.
#
# --check (k) is timed against the start (d) on the same threads, and a
# copy's reload (r) after another copy's entry, as the block below says.
#
# The same shop on a PostgreSQL server (the column "server"): unless
# SERVER=0, or where PostgreSQL is not installed, a cluster of its own is
# made in $WORK (as the user postgres when run as root), listening on a
# Unix socket only, and the rows are loaded into a shop's database there;
# the TOP10 (a), the stock (b), the specimen entry (c) and the start (d)
# are then timed on it beside the rest, through a Unix socket.
set -euo pipefail

RECORDS=${1:-1000000}
RUNS=${2:-9}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$ROOT/build-bench}
THREADS=${THREADS:-"1 2 4 8"}
IDLE=${IDLE:-3}
WORK=${WORK:-$(mktemp -d /tmp/fishshop-compare-XXXXXX)}
mkdir -p "$WORK"
export LC_ALL=C.UTF-8

for tool in sqlite3 /usr/bin/time iconv awk; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is missing (apt-get install sqlite3 time)" >&2; exit 1; }
done
if [[ ! -x $BIN/fishshop || ! -x $BIN/bench/fishshop_generate || ! -x $BIN/bench/fishshop_save_table ]]; then
  make -C "$ROOT" bench >/dev/null
fi
cleanup() { [[ ${KEEP:-0} == 1 ]] || rm -rf "$WORK"; }
trap cleanup EXIT

# ---- the data, once ----
"$BIN/bench/fishshop_generate" "$WORK/pristine" "$RECORDS" >&2
DB=$WORK/pristine/db

# The shop's history beside the tables, HISTORY lines long (default a line a
# record; 0: none), so that an entry's append is timed beside a long
# history, as a shop that has kept one for years has it.
HISTORY=${HISTORY:-$RECORDS}
if (( HISTORY > 0 )); then
  # Each line names a client the shop has, as a real history's lines name
  # records still there (a line naming one gone is a note of --check).
  clients=$(head -1 "$DB/client")
  awk -v n="$HISTORY" -v clients="$clients" 'BEGIN {
      print "fishshop history 1"
      for (i = 1; i <= n; ++i) {
        c = (i - 1) % clients + 1
        printf "2026-12-01T10:00:00+03:00\tentered\tclient\t%d\tpipe\tbench\tc%d\n", c, c
      }
    }' > "$DB/history"
fi

# One row per record, fields joined by tabs, names in UTF-8 (what sqlite3 prints).
to_rows() {  # FILE FIELDS
  iconv -f CP866 -t UTF-8 "$1" | awk -v n="$2" 'NR > 1 {
      f[(NR - 2) % n] = $0
      if ((NR - 2) % n == n - 1) { line = f[0]; for (i = 1; i < n; ++i) line = line "\t" f[i]; print line }
    }'
}
mkdir -p "$WORK/rows"
to_rows "$DB/aquarium" 3 | awk -F'\t' -v OFS='\t' '{ print $1, $2, $3 }' > "$WORK/rows/aquarium"
to_rows "$DB/feed" 2 > "$WORK/rows/feed"
to_rows "$DB/fish" 4 > "$WORK/rows/fish"
to_rows "$DB/speciment" 6 > "$WORK/rows/specimen"
to_rows "$DB/client" 2 > "$WORK/rows/client"
to_rows "$DB/order" 4 > "$WORK/rows/order"

make_sqlite() {  # FILE WITH_INDEX
  rm -f "$1"
  {
    echo "CREATE TABLE aquarium(id INTEGER, name TEXT, type INTEGER);"
    echo "CREATE TABLE feed(id INTEGER, name TEXT);"
    echo "CREATE TABLE fish(id INTEGER, name TEXT, feed_id INTEGER, type INTEGER);"
    echo "CREATE TABLE specimen(id INTEGER, fish_id INTEGER, aquarium_id INTEGER, weigth INTEGER, length INTEGER, is_sold INTEGER);"
    echo "CREATE TABLE client(id INTEGER, fio TEXT);"
    echo "CREATE TABLE \"order\"(id INTEGER, fish_id INTEGER, client_id INTEGER, is_exicuted INTEGER);"
    echo ".mode tabs"
    for t in aquarium feed fish specimen client order; do echo ".import '$WORK/rows/$t' \"$t\""; done
    if [[ $2 == 1 ]]; then
      echo "CREATE INDEX order_fish ON \"order\"(fish_id);"
      echo "CREATE INDEX specimen_aquarium ON specimen(aquarium_id);"
    fi
    echo "ANALYZE;"
  } | sqlite3 "$1"
}
make_sqlite "$WORK/plain.sqlite" 0
make_sqlite "$WORK/indexed.sqlite" 1

# ---- the same shop on a server ----
SERVER=${SERVER:-1}
PG_BIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
if [[ $SERVER != 0 && ( -z $PG_BIN || ! -x $PG_BIN/initdb ) ]]; then
  echo "compare.sh: PostgreSQL is not installed, the server column is left out" >&2
  SERVER=0
fi
if [[ $SERVER != 0 ]]; then
  PG_DIR=$WORK/pg
  PG_PORT=54330
  mkdir -p "$PG_DIR"
  chmod 755 "$WORK"
  as_pg() {
    if [[ $(id -u) == 0 ]]; then runuser -u postgres -- "$@"; else "$@"; fi
  }
  [[ $(id -u) == 0 ]] && chown postgres "$PG_DIR"
  as_pg "$PG_BIN/initdb" -D "$PG_DIR/data" -E UTF8 --locale=C -A trust > /dev/null
  as_pg "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -l "$PG_DIR/log" -w \
    -o "-c listen_addresses='' -c unix_socket_directories=$PG_DIR -c port=$PG_PORT" start > /dev/null
  cleanup() {
    as_pg "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -m immediate stop > /dev/null 2>&1 || true
    [[ ${KEEP:-0} == 1 ]] || rm -rf "$WORK"
  }
  PSQL=("$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$PG_DIR" -p "$PG_PORT" -U postgres)
  "${PSQL[@]}" -d postgres -c "CREATE DATABASE shop"
  URI="postgresql:///shop?host=$PG_DIR&port=$PG_PORT&user=postgres"
  # The program makes its tables; the rows then come by COPY, with the
  # triggers and keys off (the generator's shop keeps every rule), each row
  # with its position, a specimen with its species' type.
  "$BIN/fishshop" --db "$URI" <<< 0 > /dev/null 2>&1
  with_pos() { awk -F'\t' -v OFS='\t' '{ print NR - 1, $0 }' "$1"; }
  with_pos "$WORK/rows/aquarium" > "$WORK/rows/pg.aquariums"
  with_pos "$WORK/rows/feed" > "$WORK/rows/pg.feeds"
  with_pos "$WORK/rows/fish" > "$WORK/rows/pg.fishes"
  awk -F'\t' -v OFS='\t' 'NR == FNR { type[$1] = $4; next } { print FNR - 1, $0, type[$2] }' \
    "$WORK/rows/fish" "$WORK/rows/specimen" > "$WORK/rows/pg.specimens"
  with_pos "$WORK/rows/client" > "$WORK/rows/pg.clients"
  with_pos "$WORK/rows/order" > "$WORK/rows/pg.orders"
  {
    echo "SET session_replication_role = replica;"
    echo "BEGIN;"
    echo "\\copy aquariums (pos, id, name, type) FROM '$WORK/rows/pg.aquariums'"
    echo "\\copy feeds (pos, id, name) FROM '$WORK/rows/pg.feeds'"
    echo "\\copy fishes (pos, id, name, feed_id, type) FROM '$WORK/rows/pg.fishes'"
    echo "\\copy specimens (pos, id, fish_id, aquarium_id, weigth, length, is_sold, fish_type) FROM '$WORK/rows/pg.specimens'"
    echo "\\copy clients (pos, id, fio) FROM '$WORK/rows/pg.clients'"
    echo "\\copy orders (pos, id, fish_id, client_id, is_exicuted) FROM '$WORK/rows/pg.orders'"
    for t in aquariums feeds fishes specimens clients orders; do
      echo "UPDATE fishshop_ids SET last_id = (SELECT coalesce(max(id), 0) FROM $t),"
      echo "  next_pos = (SELECT count(*) FROM $t), rows = (SELECT count(*) FROM $t) WHERE table_name = '$t';"
    done
    echo "COMMIT;"
    echo "VACUUM ANALYZE;"
  } | "${PSQL[@]}" -d shop
  fi

# ---- what is asked ----
AQUARIUM=$((RECORDS / 200 + 1))  # an aquarium in the middle of the table
# Non-predatory species that no order waits for, and a non-predatory aquarium.
QUIET=($(awk -F'\t' 'NR == FNR { if ($4 == 0) waited[$2] = 1; next }
                    $4 == 2 && !($1 in waited) { print $1; if (++n == 2) exit }' "$WORK/rows/order" "$WORK/rows/fish"))
FISH=${QUIET[0]}
SHELF=$(awk -F'\t' '$3 == 2 { print $1; exit }' "$WORK/rows/aquarium")
printf '4' > "$WORK/in.top10"
printf '3%s\n0' "$AQUARIUM" > "$WORK/in.stock"
printf '24%s\n%s\n120\n35\n0' "$FISH" "$SHELF" > "$WORK/in.specimen"
printf '0' > "$WORK/in.start"
printf '24%s\n%s\n120\n35\n0' "${QUIET[1]}" "$SHELF" > "$WORK/in.quiet"

# (f): the same shop with half as many orders again, all waiting for $FISH,
# so that its new specimen is announced to each of their clients.
WAITING=$((RECORDS / 2))
cp -a "$WORK/pristine" "$WORK/waiting"
awk -v extra="$WAITING" -v fish="$FISH" -v clients="$(head -n 1 "$DB/client")" '
  NR == 1 { count = $1; print count + extra; next }
  { print; if ((NR - 2) % 4 == 0 && $1 > top) top = $1 }
  END { for (i = 1; i <= extra; ++i) printf "%d\n%d\n%d\n0\n", top + i, fish, 1 + i % clients }
' "$DB/order" > "$WORK/waiting/db/order"

cat > "$WORK/top10.sql" <<'EOF'
SELECT row_number() OVER (ORDER BY n DESC, pos) || char(9) || name || ' (' || n || ')'
FROM (SELECT f.rowid AS pos, f.name AS name, count(o.fish_id) AS n
      FROM fish f LEFT JOIN "order" o ON o.fish_id = f.id GROUP BY f.rowid)
ORDER BY n DESC, pos LIMIT 10;
EOF
cat > "$WORK/stock.sql" <<EOF
SELECT id, fish_id, aquarium_id, weigth, length, is_sold FROM specimen
WHERE aquarium_id = $AQUARIUM AND is_sold = 0 ORDER BY rowid;
EOF
cat > "$WORK/specimen.sql" <<EOF
BEGIN;
UPDATE aquarium SET type = (SELECT type FROM fish WHERE id = $FISH) WHERE id = $SHELF AND type = 0;
INSERT INTO specimen VALUES ((SELECT max(id) + 1 FROM specimen), $FISH, $SHELF, 120, 35, 0);
COMMIT;
EOF

# ---- timing ----
# time_one NAME RESET CMD...: one run; RESET (or "-") is run first, untimed.
# Appends "us kb kernel-seconds" to $WORK/t.NAME.
time_one() {
  local name=$1 reset=$2
  shift 2
  [[ $reset == - ]] || eval "$reset"
  sync
  local t0 t1
  t0=$(date +%s%N)
  /usr/bin/time -f '%M %S' -o "$WORK/mem" "$@" > /dev/null
  t1=$(date +%s%N)
  echo "$(( (t1 - t0) / 1000 )) $(tail -n 1 "$WORK/mem")" >> "$WORK/t.$name"
}
median() {  # FILE COLUMN
  sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
largest() {  # FILE COLUMN
  sort -n -k"$2" "$1" | tail -n 1 | awk -v c="$2" '{ print $c }'
}

SHOP=$WORK/shop
SHOP_F=$WORK/shop_f
reset_shop="rm -rf '$SHOP' && cp -a '$WORK/pristine' '$SHOP'"
reset_waiting="rm -rf '$SHOP_F' && cp -a '$WORK/waiting' '$SHOP_F'"
reset_plain="cp '$WORK/plain.sqlite' '$WORK/plain.run.sqlite'"
reset_indexed="cp '$WORK/indexed.sqlite' '$WORK/indexed.run.sqlite'"
eval "$reset_shop"
eval "$reset_waiting"

# Each comparison is a group: fishshop at each thread count, then what it
# is compared with.
cases=()
groups=()
group() {  # FISHSHOP_CASE (NAME|RESET|CMD with @T for the threads) OTHER_CASE...
  local members="" ours=$1
  shift
  IFS='|' read -r name reset cmd <<< "$ours"
  for t in $THREADS; do
    members+="${#cases[@]} "
    cases+=("${name}_t$t|$reset|${cmd//@T/$t}")
  done
  for other in "$@"; do
    members+="${#cases[@]} "
    cases+=("$other")
  done
  groups+=("$members")
}
run_in() { echo "bash -c 'cd $1 && $2'"; }
ours_in() { echo "bash -c 'cd $1 && FISHSHOP_THREADS=@T exec $2'"; }
# The server shop's run of the same input, beside a group's others: the
# array SRV holds its case, or nothing without a server.
on_server() {  # NAME INPUT
  SRV=()
  [[ $SERVER == 0 ]] || SRV=("$1|-|$(run_in "$WORK" "exec $BIN/fishshop --db \"$URI\" < $WORK/$2")")
}
on_server a_server in.top10
group "a_fishshop|-|$(ours_in "$SHOP" "$BIN/fishshop < $WORK/in.top10")" \
  "a_sqlite|-|$(run_in "$WORK" "exec sqlite3 $WORK/plain.sqlite < $WORK/top10.sql")" \
  "a_sqlite_index|-|$(run_in "$WORK" "exec sqlite3 $WORK/indexed.sqlite < $WORK/top10.sql")" \
  "${SRV[@]}"
on_server b_server in.stock
group "b_fishshop|-|$(ours_in "$SHOP" "$BIN/fishshop < $WORK/in.stock")" \
  "b_sqlite|-|$(run_in "$WORK" "exec sqlite3 $WORK/plain.sqlite < $WORK/stock.sql")" \
  "b_sqlite_index|-|$(run_in "$WORK" "exec sqlite3 $WORK/indexed.sqlite < $WORK/stock.sql")" \
  "${SRV[@]}"
# (On the server each run adds its specimen to the last: one row more a run.)
on_server c_server in.specimen
group "c_fishshop|$reset_shop|$(ours_in "$SHOP" "$BIN/fishshop < $WORK/in.specimen")" \
  "${SRV[@]}" \
  "c_sqlite|$reset_plain|$(run_in "$WORK" "exec sqlite3 $WORK/plain.run.sqlite < $WORK/specimen.sql")" \
  "c_sqlite_index|$reset_indexed|$(run_in "$WORK" "exec sqlite3 $WORK/indexed.run.sqlite < $WORK/specimen.sql")" \
  "c_cp_sync|$reset_shop|$(run_in "$SHOP" "cp db/aquarium db/aquarium.copy && cp db/speciment db/speciment.copy && exec sync")"
# The start and its floor, timed here and again after idle below.
d_start=$(ours_in "$SHOP" "$BIN/fishshop < $WORK/in.start")
d_wc=$(run_in "$SHOP" "exec wc -l db/aquarium db/feed db/fish db/speciment db/client db/order")
on_server d_server in.start
group "d_fishshop|-|$d_start" "d_wc|-|$d_wc" "${SRV[@]}"
group "e_save_table|$reset_shop|$(ours_in "$SHOP" "$BIN/bench/fishshop_save_table")" \
  "e_cp_sync|$reset_shop|$(run_in "$SHOP" "cp db/speciment db/speciment.copy && exec sync")"
group "f_fishshop|$reset_waiting|$(ours_in "$SHOP_F" "$BIN/fishshop < $WORK/in.specimen")"
group "f_quiet|$reset_waiting|$(ours_in "$SHOP_F" "$BIN/fishshop < $WORK/in.quiet")"
group "h_check|-|$(ours_in "$SHOP" "$BIN/fishshop --check")"
# What a reload reads, as a start reads it: --check of a folder that holds
# only the two tables an entry saves (it reads them and finds the rest
# missing), less a process that reads nothing.
mkdir -p "$WORK/two/db"
cp "$DB/aquarium" "$DB/speciment" "$WORK/two/db/"
group "r_read_two|-|bash -c 'cd $WORK/two && FISHSHOP_THREADS=@T $BIN/fishshop --check > /dev/null || true'"
group "r_version|-|$(ours_in "$WORK" "$BIN/fishshop --version")"
group "g_backup|rm -rf $WORK/copy|$(ours_in "$WORK" "$BIN/fishshop --db $SHOP/db --backup $WORK/copy")" \
  "g_sqlite_backup|rm -f $WORK/copy.sqlite|$(run_in "$WORK" "exec sqlite3 $WORK/plain.sqlite \".backup $WORK/copy.sqlite\"")" \
  "g_cp_sync|rm -rf $WORK/copy|$(run_in "$WORK" "mkdir $WORK/copy && cp $SHOP/db/* $WORK/copy/ && exec sync $WORK/copy/* $WORK/copy")"

# (h) --export, each table and all six in turn.
BASE_BIN=${BASE_BIN:-}
EXPORTED=(aquarium feed fish speciment client order)
export_all() {  # BUILD THREADS: the six exports one after another
  echo "bash -c 'cd $SHOP && export FISHSHOP_THREADS=$2 && for t in ${EXPORTED[*]}; do $1/fishshop --export \$t || exit 1; done'"
}
for t in "${EXPORTED[@]}" all; do
  others=()
  if [[ $t == all ]]; then
    others+=("h_cat_all|-|$(run_in "$SHOP" "exec cat db/aquarium db/feed db/fish db/speciment db/client db/order")")
    ours=$(export_all "$BIN" @T)
  else
    others+=("h_cat_$t|-|$(run_in "$SHOP" "exec cat db/$t")")
    ours=$(ours_in "$SHOP" "$BIN/fishshop --export $t")
  fi
  if [[ -n $BASE_BIN ]]; then
    for n in $THREADS; do
      if [[ $t == all ]]; then others+=("h_base_all_t$n|-|$(export_all "$BASE_BIN" "$n")")
      else others+=("h_base_${t}_t$n|-|$(run_in "$SHOP" "FISHSHOP_THREADS=$n exec $BASE_BIN/fishshop --export $t")")
      fi
    done
  fi
  group "h_export_$t|-|$ours" "${others[@]}"
done

# A process runs measurably slower right after a heavy one (the SQLite TOP10
# without index takes seconds of CPU, and the host gives less of it for a
# while after), so each run starts at the next group and steps through the
# groups with a stride of its own, and every other run takes each group's
# members in reverse: every group follows every other about equally often,
# and neither side of a pair always goes first.
rm -f "$WORK"/t.*
echo "timing $RUNS runs of ${#cases[@]} cases..." >&2
n_groups=${#groups[@]}
for ((run = 0; run < RUNS; ++run)); do
  for ((g = 0; g < n_groups; ++g)); do
    members=(${groups[$(( (run + g * (1 + run % (n_groups - 1))) % n_groups ))]})
    (( run % 2 == 0 )) || members=($(printf '%s\n' "${members[@]}" | tac))
    for i in "${members[@]}"; do
      IFS='|' read -r name reset cmd <<< "${cases[$i]}"
      eval "time_one '$name' \"\$reset\" $cmd"
    done
  done
done
# The start after the machine was idle, and `wc -l` after the same.
if [[ $IDLE != 0 ]]; then
  echo "timing $RUNS starts after ${IDLE} s idle..." >&2
  for ((run = 0; run < RUNS; ++run)); do
    for t in $THREADS; do
      eval "time_one d_idle_fishshop_t$t 'sleep $IDLE' ${d_start//@T/$t}"
    done
    eval "time_one d_idle_wc 'sleep $IDLE' $d_wc"
  done
fi
# ---- a copy's reload after another copy's save ----
# A copy runs the menus on input from a FIFO. Once its menu is out, another
# copy makes a specimen entry (a save of aquarium and speciment, as in (c)),
# and the first is then sent the stock of an aquarium and the exit: before
# the listing it reads again the two tables the other saved. The time from
# that key to the first copy's exit, less the same key when the other
# copy's entry went into another folder (r0), is the reload; the peak is
# the first copy's. The other copy runs in both, since the first one's exit
# costs several milliseconds more a while after its start than right after
# it. The two alternate, and so do the thread counts.
SHOP_R=$WORK/shop_r
SHOP_R_OTHER=$WORK/shop_r_other
reload_one() {  # NAME THREADS SAVE(0|1)
  rm -rf "$SHOP_R" "$SHOP_R_OTHER" "$WORK/fifo" "$WORK/out.r"
  cp -a "$WORK/pristine" "$SHOP_R"
  cp -a "$WORK/pristine" "$SHOP_R_OTHER"
  mkfifo "$WORK/fifo"
  (cd "$SHOP_R" && FISHSHOP_THREADS=$2 exec /usr/bin/time -f '%M %S' -o "$WORK/mem.r" \
    "$BIN/fishshop" < "$WORK/fifo" > "$WORK/out.r" 2> /dev/null) &
  local copy=$! looks=0
  exec 3> "$WORK/fifo"
  until grep -q '(0 - ' "$WORK/out.r" 2> /dev/null; do
    (( ++looks < 3000 )) || { echo "compare.sh: the copy reading $WORK/fifo did not start" >&2; exit 1; }
    sleep 0.01
  done
  local saved_in=$SHOP_R_OTHER
  [[ $3 == 1 ]] && saved_in=$SHOP_R
  (cd "$saved_in" && FISHSHOP_THREADS=$2 "$BIN/fishshop" < "$WORK/in.specimen" > /dev/null 2>&1)
  sync
  local t0 t1
  t0=$(date +%s%N)
  printf '3%s\n0' "$AQUARIUM" >&3
  exec 3>&-
  wait "$copy"
  t1=$(date +%s%N)
  echo "$(( (t1 - t0) / 1000 )) $(tail -n 1 "$WORK/mem.r")" >> "$WORK/t.$1"
}
echo "timing $RUNS reloads after another copy's save..." >&2
for ((run = 0; run < RUNS; ++run)); do
  for t in $THREADS; do
    if (( run % 2 == 0 )); then
      reload_one "r_reload_t$t" "$t" 1
      reload_one "r_quiet_t$t" "$t" 0
    else
      reload_one "r_quiet_t$t" "$t" 0
      reload_one "r_reload_t$t" "$t" 1
    fi
  done
done

# The saves alone, as the save_table process times them inside itself: the
# specimen table (e), and the pair of files a specimen entry saves (c).
for ((run = 0; run < RUNS; ++run)); do
  for t in $THREADS; do
    eval "$reset_shop"
    sync
    (cd "$SHOP" && FISHSHOP_THREADS=$t "$BIN/bench/fishshop_save_table" --time) | awk '{ print int($1 / 1000), 0 }' >> "$WORK/t.e_save_only_t$t"
    eval "$reset_shop"
    sync
    (cd "$SHOP" && FISHSHOP_THREADS=$t "$BIN/bench/fishshop_save_table" --time --pair) | awk '{ print int($1 / 1000), 0 }' >> "$WORK/t.c_saves_only_t$t"
  done
done

# ---- the table ----
ms() { awk -v us="$(median "$WORK/t.$1" 1)" 'BEGIN { printf "%.1f", us / 1000 }'; }
mb() { awk -v kb="$(median "$WORK/t.$1" 2)" 'BEGIN { printf "%.1f", kb / 1024 }'; }
ratio() { awk -v a="$(median "$WORK/t.$1" 1)" -v b="$(median "$WORK/t.$2" 1)" 'BEGIN { printf "%.2f", a / b }'; }
row() {  # LABEL OURS THEIRS (OURS without the thread count)
  for t in $THREADS; do
    printf '| %s | %s | %s ms | %s MB | %s ms | %s MB | %s |\n' "$1" "$t" "$(ms "$2_t$t")" "$(mb "$2_t$t")" \
      "$(ms "$3")" "$(mb "$3")" "$(ratio "$2_t$t" "$3")"
  done
}

sizes=$(for f in aquarium feed fish speciment client order; do head -n 1 "$DB/$f"; done | paste -sd' ')
read -r n_aq n_feed n_fish n_spec n_client n_order <<< "$sizes"
records_mb=$(awk -v a="$n_aq" -v f="$n_feed" -v s="$n_fish" -v p="$n_spec" -v c="$n_client" -v o="$n_order" \
  'BEGIN { printf "%.1f", (a * 108 + f * 104 + s * 112 + p * 24 + c * 104 + o * 16) / 1048576 }')
largest_mb=$(ls -l "$DB" | awk 'NR > 1 && $5 > m { m = $5 } END { printf "%.1f", m / 1048576 }')
files_mb=$(du -cb "$DB"/* | awk 'END { printf "%.1f", $1 / 1048576 }')
peak_mb=$(for f in "$WORK"/t.[a-e]_fishshop_t* "$WORK"/t.e_save_table_t*; do largest "$f" 2; done | sort -n | tail -n 1 |
  awk '{ printf "%.1f", $1 / 1024 }')

echo
echo "Shop: $n_aq aquariums, $n_feed feeds, $n_fish species, $n_spec specimens, $n_client clients, $n_order orders;"
echo "files $files_mb MB (largest $largest_mb MB), records in memory $records_mb MB; memory bound $(awk -v r="$records_mb" -v l="$largest_mb" 'BEGIN { printf "%.1f", r + l + 20 }') MB;"
echo "highest peak of any fishshop run of (a) to (e), on any thread count: $peak_mb MB."
echo "Machine: $(nproc) cores, $(uname -sr); medians of $RUNS alternating runs; wall time of the whole process, peak RSS."
echo
echo "| case | threads | fishshop | peak | other | peak | ratio |"
echo "|---|---|---|---|---|---|---|"
row "(a) TOP10 vs SQL, no index" a_fishshop a_sqlite
row "(a) TOP10 vs SQL, index" a_fishshop a_sqlite_index
row "(b) stock of aquarium $AQUARIUM vs SQL, no index" b_fishshop b_sqlite
row "(b) stock vs SQL, index" b_fishshop b_sqlite_index
row "(c) specimen entry + saves vs insert+update transaction, no index" c_fishshop c_sqlite
row "(d) start and exit vs wc -l on the six files" d_fishshop d_wc
if [[ $IDLE != 0 ]]; then
  row "(d) the same, each after $IDLE s idle" d_idle_fishshop d_idle_wc
  for t in $THREADS; do
    printf '| (d) its time in the kernel: right after other runs, after %s s idle | %s | %s ms | | %s ms | | |\n' "$IDLE" "$t" \
      "$(awk -v s="$(median "$WORK/t.d_fishshop_t$t" 3)" 'BEGIN { printf "%.0f", s * 1000 }')" \
      "$(awk -v s="$(median "$WORK/t.d_idle_fishshop_t$t" 3)" 'BEGIN { printf "%.0f", s * 1000 }')"
  done
fi
row "(e) load + save_table(speciment) process vs cp + sync" e_save_table e_cp_sync
row "(g) --backup of the shop vs SQLite's .backup" g_backup g_sqlite_backup
row "(g) --backup vs cp of the six files + sync of each and the folder" g_backup g_cp_sync
for t in $THREADS; do
  floor=$(awk -v w="$(median "$WORK/t.d_wc" 1)" -v c="$(median "$WORK/t.c_cp_sync" 1)" 'BEGIN { print w + c }')
  printf '| (c) specimen entry vs its floor: wc -l + cp + sync of aquarium and speciment | %s | %s ms | | %.1f ms | | %s |\n' \
    "$t" "$(ms "c_fishshop_t$t")" "$(awk -v f="$floor" 'BEGIN { print f / 1000 }')" \
    "$(awk -v a="$(median "$WORK/t.c_fishshop_t$t" 1)" -v f="$floor" 'BEGIN { printf "%.2f", a / f }')"
done
for t in $THREADS; do
  printf '| (e) save_table(speciment) alone vs cp + sync | %s | %s ms | | %s ms | | %s |\n' "$t" \
    "$(ms "e_save_only_t$t")" "$(ms e_cp_sync)" "$(ratio "e_save_only_t$t" e_cp_sync)"
done
for t in $THREADS; do
  printf '| (c) entry minus start (d) vs its two saves alone (aquarium + speciment, journal) | %s | %s ms | | %s ms | | |\n' "$t" \
    "$(awk -v c="$(median "$WORK/t.c_fishshop_t$t" 1)" -v d="$(median "$WORK/t.d_fishshop_t$t" 1)" 'BEGIN { printf "%.1f", (c - d) / 1000 }')" \
    "$(ms "c_saves_only_t$t")"
done
for t in $THREADS; do
  printf '| (f) specimen with %s waiting orders vs one with none, same shop | %s | %s ms | %s MB | %s ms | %s MB | %s |\n' \
    "$WAITING" "$t" "$(ms "f_fishshop_t$t")" "$(mb "f_fishshop_t$t")" "$(ms "f_quiet_t$t")" "$(mb "f_quiet_t$t")" \
    "$(ratio "f_fishshop_t$t" "f_quiet_t$t")"
done
# The server shop against SQLite with its indexes, and the start against
# `wc -l` of the six files or 20 ms, the larger.
if [[ $SERVER != 0 ]]; then
  srow() {  # LABEL SERVER OTHER GOAL
    printf '| %s | server | %s ms | %s MB | %s ms | %s MB | %s (goal %s) |\n' "$1" "$(ms "$2")" "$(mb "$2")" \
      "$(ms "$3")" "$(mb "$3")" "$(ratio "$2" "$3")" "$4"
  }
  srow "(a) TOP10 on the server shop vs SQL, index" a_server a_sqlite_index "at most 2"
  srow "(b) stock on the server shop vs SQL, index" b_server b_sqlite_index "at most 2"
  srow "(c) specimen entry on the server shop vs insert+update transaction, no index" c_server c_sqlite "at most 3"
  srow "(c) specimen entry on the server shop vs insert+update transaction, index" c_server c_sqlite_index "at most 3"
  srow "(d) start and exit of the server shop vs wc -l on the six files" d_server d_wc "at most 1, or 20 ms"
fi
# --check and a reload against the start on the same threads.
for t in $THREADS; do
  printf '| (k) --check vs start and exit (d) | %s | %s ms | %s MB | %s ms | %s MB | %s |\n' "$t" \
    "$(ms "h_check_t$t")" "$(mb "h_check_t$t")" "$(ms "d_fishshop_t$t")" "$(mb "d_fishshop_t$t")" \
    "$(ratio "h_check_t$t" "d_fishshop_t$t")"
done
for t in $THREADS; do
  printf '| (r) stock key after another copy saved speciment + aquarium vs the same key after an entry into another folder (r0) | %s | %s ms | %s MB | %s ms | %s MB | %s |\n' \
    "$t" "$(ms "r_reload_t$t")" "$(mb "r_reload_t$t")" "$(ms "r_quiet_t$t")" "$(mb "r_quiet_t$t")" \
    "$(ratio "r_reload_t$t" "r_quiet_t$t")"
done
for t in $THREADS; do
  printf '| (r) the reload (r minus r0) vs start and exit (d) | %s | %s ms | | %s ms | | %s |\n' "$t" \
    "$(awk -v r="$(median "$WORK/t.r_reload_t$t" 1)" -v q="$(median "$WORK/t.r_quiet_t$t" 1)" 'BEGIN { printf "%.1f", (r - q) / 1000 }')" \
    "$(ms "d_fishshop_t$t")" \
    "$(awk -v r="$(median "$WORK/t.r_reload_t$t" 1)" -v q="$(median "$WORK/t.r_quiet_t$t" 1)" -v d="$(median "$WORK/t.d_fishshop_t$t" 1)" 'BEGIN { printf "%.2f", (r - q) / d }')"
done
for t in $THREADS; do
  printf '| (r) the reload (r minus r0) vs the read of those two tables (--check of them alone, less --version) | %s | %s ms | | %s ms | | %s |\n' "$t" \
    "$(awk -v r="$(median "$WORK/t.r_reload_t$t" 1)" -v q="$(median "$WORK/t.r_quiet_t$t" 1)" 'BEGIN { printf "%.1f", (r - q) / 1000 }')" \
    "$(awk -v c="$(median "$WORK/t.r_read_two_t$t" 1)" -v v="$(median "$WORK/t.r_version_t$t" 1)" 'BEGIN { printf "%.1f", (c - v) / 1000 }')" \
    "$(awk -v r="$(median "$WORK/t.r_reload_t$t" 1)" -v q="$(median "$WORK/t.r_quiet_t$t" 1)" -v c="$(median "$WORK/t.r_read_two_t$t" 1)" -v v="$(median "$WORK/t.r_version_t$t" 1)" 'BEGIN { printf "%.2f", (r - q) / (c - v) }')"
done
# (h) --export of each table and of all six, against a start at the same
# thread count and against `cat` of the files; and against BASE_BIN's.
for t in "${EXPORTED[@]}" all; do
  for n in $THREADS; do
    printf '| (h) --export %s vs start (d) | %s | %s ms | %s MB | %s ms | %s MB | %s |\n' "$t" "$n" \
      "$(ms "h_export_${t}_t$n")" "$(mb "h_export_${t}_t$n")" "$(ms "d_fishshop_t$n")" "$(mb "d_fishshop_t$n")" \
      "$(ratio "h_export_${t}_t$n" "d_fishshop_t$n")"
  done
  printf '| (h) cat of the file%s | | %s ms | %s MB | | | |\n' "$([[ $t == all ]] && echo "s" || echo " $t")" \
    "$(ms "h_cat_$t")" "$(mb "h_cat_$t")"
  if [[ -n $BASE_BIN ]]; then
    for n in $THREADS; do
      printf '| (h) --export %s vs the same of BASE_BIN | %s | %s ms | %s MB | %s ms | %s MB | %s |\n' "$t" "$n" \
        "$(ms "h_export_${t}_t$n")" "$(mb "h_export_${t}_t$n")" "$(ms "h_base_${t}_t$n")" "$(mb "h_base_${t}_t$n")" \
        "$(ratio "h_export_${t}_t$n" "h_base_${t}_t$n")"
    done
  fi
done
