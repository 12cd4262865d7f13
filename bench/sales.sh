#!/usr/bin/env bash
# --sales over a long history against the same question asked of SQLite
# over the same rows, as whole processes.
#
#   bench/sales.sh [RECORDS [LINES [RUNS]]]   (defaults: 1000000 records,
#                                              1000000 lines, 9 runs)
#
# Builds with `make bench` if needed, generates the shop (RECORDS specimens
# and orders, see bench/generate.h) and a year of history for it (LINES
# lines, bench/generate_history.cc), loads the history's lines and the
# species into SQLite, then runs each pair alternately RUNS times and
# prints the medians of wall time and peak memory as a Markdown table:
# `--sales --by month` and `--by species` against a GROUP BY of the selling
# lines (by species joined with the species' names). fishshop also reads
# the species, specimen and client tables on each run (for the names and
# the sales before the history); SQLite reads only its two tables. Work
# files go to $WORK (default a fresh folder under /tmp), removed at the end
# unless KEEP=1; BIN (default build-bench/) is the build to time.
set -euo pipefail

RECORDS=${1:-1000000}
LINES=${2:-1000000}
RUNS=${3:-9}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$ROOT/build-bench}
WORK=${WORK:-$(mktemp -d /tmp/fishshop-sales-XXXXXX)}
mkdir -p "$WORK"
export LC_ALL=C.UTF-8

for tool in sqlite3 /usr/bin/time iconv awk; do
  command -v "$tool" >/dev/null || { echo "sales.sh: $tool is missing (apt-get install sqlite3 time)" >&2; exit 1; }
done
if [[ ! -x $BIN/fishshop || ! -x $BIN/bench/fishshop_generate || ! -x $BIN/bench/fishshop_generate_history ]]; then
  make -C "$ROOT" bench >/dev/null
fi
cleanup() { [[ ${KEEP:-0} == 1 ]] || rm -rf "$WORK"; }
trap cleanup EXIT

"$BIN/bench/fishshop_generate" "$WORK" "$RECORDS" >&2
"$BIN/bench/fishshop_generate_history" "$WORK" "$LINES"
DB=$WORK/db

# The selling lines as rows (date, action, species, client, specimen), and
# the species with their names in UTF-8, as sqlite3 prints them.
iconv -f CP866 -t UTF-8 "$DB/history" |
  awk -F'\t' -v OFS='\t' 'NR > 1 && $3 == "order" { print substr($1, 1, 10), $2, $7, $8, $9 }' > "$WORK/history.rows"
iconv -f CP866 -t UTF-8 "$DB/fish" | awk 'NR > 1 { f[(NR - 2) % 4] = $0; if ((NR - 2) % 4 == 3) print f[0] "\t" f[1] }' > "$WORK/fish.rows"
{
  echo "CREATE TABLE history(day TEXT, what TEXT, fish_id INTEGER, client_id INTEGER, specimen INTEGER);"
  echo "CREATE TABLE fish(id INTEGER PRIMARY KEY, name TEXT);"
  echo ".mode tabs"
  echo ".import '$WORK/history.rows' history"
  echo ".import '$WORK/fish.rows' fish"
  echo "ANALYZE;"
} | sqlite3 "$WORK/history.sqlite"

cat > "$WORK/month.sql" <<'SQL'
SELECT substr(day, 1, 7) AS month, count(*) FROM history
WHERE what IN ('ordered-served', 'served') GROUP BY month ORDER BY month;
SQL
cat > "$WORK/species.sql" <<'SQL'
SELECT h.fish_id, f.name, count(*) AS n FROM history h LEFT JOIN fish f ON f.id = h.fish_id
WHERE h.what IN ('ordered-served', 'served') GROUP BY h.fish_id ORDER BY n DESC, f.name, h.fish_id;
SQL

# The two answers agree: the rows of each month and of each species.
diff <("$BIN/fishshop" --db "$DB" --sales --by month --csv=comma | tr -d '\r' | tail -n +2) \
     <(sqlite3 -separator , "$WORK/history.sqlite" < "$WORK/month.sql") >&2 ||
  { echo "sales.sh: fishshop and SQLite count the months differently" >&2; exit 1; }
# (Sorted, since the two may order the species of one count apart: the
# program by the names' bytes in code page 866, SQLite by UTF-8.)
diff <("$BIN/fishshop" --db "$DB" --sales --by species --csv=comma | tr -d '\r' | tail -n +2 | cut -d, -f1,3 | sort) \
     <(sqlite3 -separator , "$WORK/history.sqlite" < "$WORK/species.sql" | awk -F, '{ print $1 "," $NF }' | sort) >&2 ||
  { echo "sales.sh: fishshop and SQLite count the species differently" >&2; exit 1; }

# time_one NAME CMD...: one run, "us kb" appended to $WORK/t.NAME.
time_one() {
  local name=$1
  shift
  local t0 t1
  t0=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$WORK/mem" "$@" > /dev/null
  t1=$(date +%s%N)
  echo "$(( (t1 - t0) / 1000 )) $(tail -n 1 "$WORK/mem")" >> "$WORK/t.$name"
}
median() {  # FILE COLUMN
  sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

cases=(
  "month_fishshop|$BIN/fishshop --db $DB --sales --by month"
  "month_sqlite|sqlite3 $WORK/history.sqlite -init $WORK/month.sql .quit"
  "species_fishshop|$BIN/fishshop --db $DB --sales --by species"
  "species_sqlite|sqlite3 $WORK/history.sqlite -init $WORK/species.sql .quit"
)
for ((run = 0; run < RUNS; ++run)); do
  for c in "${cases[@]}"; do
    IFS='|' read -r name cmd <<< "$c"
    # shellcheck disable=SC2086
    time_one "$name" $cmd
  done
done

ms() { awk -v us="$1" 'BEGIN { printf "%.1f ms", us / 1000 }'; }
mb() { awk -v kb="$1" 'BEGIN { printf "%.1f MB", kb / 1024 }'; }
echo "History of $LINES lines ($(du -m "$DB/history" | cut -f1) MB) beside a shop of $RECORDS records, medians of $RUNS alternating runs ($(date -u '+%Y-%m-%d %H:%M') UTC):"
echo
echo "| question | fishshop | memory | SQLite | memory | ratio |"
echo "|---|---|---|---|---|---|"
for q in month species; do
  ours=$(median "$WORK/t.${q}_fishshop" 1)
  theirs=$(median "$WORK/t.${q}_sqlite" 1)
  echo "| --sales --by $q | $(ms "$ours") | $(mb "$(median "$WORK/t.${q}_fishshop" 2)") | $(ms "$theirs") | $(mb "$(median "$WORK/t.${q}_sqlite" 2)") | $(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }') |"
done
