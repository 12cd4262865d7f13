#!/usr/bin/env bash
# How long `fishshop --import` takes against what it must at least do: a
# start of the shop it leaves and a save of the table it fills.
#
#   bench/import.sh [RECORDS [RUNS]]     (defaults: 1000000 records, 9 runs)
#
# Builds with `make bench` if needed, generates the shop once (RECORDS
# specimens and orders, a tenth as many clients; see bench/generate.h) and
# exports the specimen, order and client tables as CSV (the clients with
# --csv=semicolon). For each of those tables, RUNS times and alternately:
#   import  - `fishshop --import TABLE FILE` into a copy of the shop whose
#             table is empty (the round trip: the result is the shop itself);
#   start   - `fishshop` with input 0 on the whole shop;
#   save    - `fishshop_save_table --table=TABLE` on the whole shop (load,
#             then one save of the table: temporary file, fsync, rename).
# Prints the medians of wall time and peak memory of each whole process and
# the ratio import / (start + save) as a Markdown table. Work files go to
# $WORK (default a fresh folder under /tmp), removed unless KEEP=1.
set -euo pipefail

RECORDS=${1:-1000000}
RUNS=${2:-9}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$ROOT/build-bench}  # another build to compare: BIN=other/build-bench
WORK=${WORK:-$(mktemp -d /tmp/fishshop-import-XXXXXX)}
mkdir -p "$WORK"
export LC_ALL=C.UTF-8

command -v /usr/bin/time >/dev/null || { echo "import.sh: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; }
if [[ ! -x $BIN/fishshop || ! -x $BIN/bench/fishshop_generate || ! -x $BIN/bench/fishshop_save_table ]]; then
  make -C "$ROOT" bench >/dev/null
fi
cleanup() { [[ ${KEEP:-0} == 1 ]] || rm -rf "$WORK"; }
trap cleanup EXIT

"$BIN/bench/fishshop_generate" "$WORK/pristine" "$RECORDS" >&2
TABLES=(speciment order client)
for t in "${TABLES[@]}"; do
  dialect=--csv=comma
  [[ $t == client ]] && dialect=--csv=semicolon
  (cd "$WORK/pristine" && "$BIN/fishshop" --export "$t" "$dialect") > "$WORK/$t.csv"
  rm -rf "$WORK/empty.$t"
  cp -a "$WORK/pristine" "$WORK/empty.$t"
  echo 0 > "$WORK/empty.$t/db/$t"
done
printf '0' > "$WORK/in.start"

# time_one NAME RESET CMD...: one run after RESET (untimed); appends "us kb".
time_one() {
  local name=$1 reset=$2
  shift 2
  eval "$reset"
  sync
  local t0 t1
  t0=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$WORK/mem" "$@" > /dev/null 2>> "$WORK/stderr"
  t1=$(date +%s%N)
  echo "$(( (t1 - t0) / 1000 )) $(tail -n 1 "$WORK/mem")" >> "$WORK/t.$name"
}
median() {  # FILE COLUMN
  sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

RUN=$WORK/run
rm -f "$WORK"/t.*
echo "timing $RUNS runs of ${#TABLES[@]} tables..." >&2
for ((run = 0; run < RUNS; ++run)); do
  for t in "${TABLES[@]}"; do
    cases=(import start save)
    (( run % 2 == 0 )) || cases=(save start import)
    for c in "${cases[@]}"; do
      case $c in
        import) time_one "import.$t" "rm -rf '$RUN' && cp -a '$WORK/empty.$t' '$RUN'" \
                  bash -c "cd '$RUN' && exec '$BIN/fishshop' --import $t '$WORK/$t.csv'" ;;
        start)  time_one "start.$t" "rm -rf '$RUN' && cp -a '$WORK/pristine' '$RUN'" \
                  bash -c "cd '$RUN' && exec '$BIN/fishshop' < '$WORK/in.start'" ;;
        save)   time_one "save.$t" "rm -rf '$RUN' && cp -a '$WORK/pristine' '$RUN'" \
                  bash -c "cd '$RUN' && exec '$BIN/bench/fishshop_save_table' --table=$t" ;;
      esac
    done
  done
done
# The import's result is the shop it came from, byte for byte.
for t in "${TABLES[@]}"; do
  rm -rf "$RUN" && cp -a "$WORK/empty.$t" "$RUN"
  (cd "$RUN" && "$BIN/fishshop" --import "$t" "$WORK/$t.csv" > /dev/null 2>&1)
  cmp "$RUN/db/$t" "$WORK/pristine/db/$t" || { echo "import.sh: the import of $t is not the exported table" >&2; exit 1; }
done

ms() { awk -v us="$(median "$WORK/t.$1" 1)" 'BEGIN { printf "%.1f", us / 1000 }'; }
mb() { awk -v kb="$(median "$WORK/t.$1" 2)" 'BEGIN { printf "%.1f", kb / 1024 }'; }
echo
echo "Shop: $(for f in aquarium feed fish speciment client order; do printf '%s %s, ' "$(head -n 1 "$WORK/pristine/db/$f")" "$f"; done | sed 's/, $//')."
echo "Machine: $(nproc) cores, $(uname -sr); medians of $RUNS alternating runs; wall time of the whole process, peak RSS."
echo
echo "| table | rows | CSV | import | peak | start | peak | save | import / (start + save) |"
echo "|---|---|---|---|---|---|---|---|---|"
for t in "${TABLES[@]}"; do
  rows=$(head -n 1 "$WORK/pristine/db/$t")
  csv_mb=$(stat -c %s "$WORK/$t.csv" | awk '{ printf "%.1f", $1 / 1048576 }')
  ratio=$(awk -v i="$(median "$WORK/t.import.$t" 1)" -v s="$(median "$WORK/t.start.$t" 1)" \
    -v v="$(median "$WORK/t.save.$t" 1)" 'BEGIN { printf "%.2f", i / (s + v) }')
  printf '| %s | %s | %s MB | %s ms | %s MB | %s ms | %s MB | %s ms | %s |\n' "$t" "$rows" "$csv_mb" \
    "$(ms "import.$t")" "$(mb "import.$t")" "$(ms "start.$t")" "$(mb "start.$t")" "$(ms "save.$t")" "$ratio"
done
