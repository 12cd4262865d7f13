#!/usr/bin/env bash
# Peak memory of `fishshop --edit` and `--import` of one large table beside
# what a start and `--check` of the same shop take.
#
#   bench/edit_memory.sh [RECORDS [RUNS]]     (defaults: 1000000 clients, 3 runs)
#
# Builds with `make bench` if needed. The shop: the generator's at
# RECORDS/10 records (see bench/generate.h), its client table then replaced
# by RECORDS clients (ids 1 to RECORDS, the generated names over again), so
# that one table holds nearly all of it. Each case runs RUNS times on a fresh
# copy of the shop; the median of the peak resident size of the whole
# process (`/usr/bin/time`'s maximum resident size) is printed, in MB and
# against the start's, as a Markdown table:
#   start        - `fishshop` with input 0;
#   check        - `fishshop --check`;
#   edit, none   - `--edit client` with an editor that changes nothing;
#   edit, one    - the same, the editor changing one client's line;
#   edit, tenth  - the same, the editor changing every tenth line;
#   import       - `--import client FILE` of the table's own CSV into the
#                  shop with that table empty.
# Memory only: the figures are no timing. Work files go to $WORK (default a
# fresh folder under /tmp), removed unless KEEP=1.
set -euo pipefail

RECORDS=${1:-1000000}
RUNS=${2:-3}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$ROOT/build-bench}  # another build to compare: BIN=other/build-bench
WORK=${WORK:-$(mktemp -d /tmp/fishshop-edit-memory-XXXXXX)}
mkdir -p "$WORK"
export LC_ALL=C.UTF-8

command -v /usr/bin/time >/dev/null || { echo "edit_memory.sh: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; }
if [[ ! -x $BIN/fishshop || ! -x $BIN/bench/fishshop_generate ]]; then
  make -C "$ROOT" bench >/dev/null
fi
cleanup() { [[ ${KEEP:-0} == 1 ]] || rm -rf "$WORK"; }
trap cleanup EXIT

"$BIN/bench/fishshop_generate" "$WORK/pristine" $(( RECORDS / 10 > 1000 ? RECORDS / 10 : 1000 )) >&2
# RECORDS clients: the file's count line, then an id line and a name line each.
LC_ALL=C awk -v n="$RECORDS" 'NR > 1 && NR % 2 == 1 { names[k++] = $0 }
  END { print n; for (i = 1; i <= n; ++i) { print i; print names[(i - 1) % k] } }' \
  "$WORK/pristine/db/client" > "$WORK/client.many"
mv "$WORK/client.many" "$WORK/pristine/db/client"
(cd "$WORK/pristine" && "$BIN/fishshop" --export client --csv=semicolon) > "$WORK/client.csv"
rm -rf "$WORK/empty"
cp -a "$WORK/pristine" "$WORK/empty"
echo 0 > "$WORK/empty/db/client"
printf '0' > "$WORK/in.start"
printf 'sed -i "2s/$/!/" "$1"\n' > "$WORK/one.sh"
printf 'sed -i "2~10s/$/!/" "$1"\n' > "$WORK/tenth.sh"

# peak NAME FROM CMD...: one run in a fresh copy of FROM; appends its peak in kB.
RUN=$WORK/run
peak() {
  local name=$1 from=$2
  shift 2
  rm -rf "$RUN" && cp -a "$WORK/$from" "$RUN"
  (cd "$RUN" && TMPDIR=$WORK /usr/bin/time -f '%M' -o "$WORK/mem" "$@" > /dev/null 2>> "$WORK/stderr") ||
    { echo "edit_memory.sh: $name failed:" >&2; tail -n 5 "$WORK/stderr" >&2; exit 1; }
  tail -n 1 "$WORK/mem" >> "$WORK/m.$name"
}
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

CASES=(start check edit.none edit.one edit.tenth import)
rm -f "$WORK"/m.*
echo "measuring $RUNS runs of ${#CASES[@]} cases..." >&2
for ((run = 0; run < RUNS; ++run)); do
  peak start pristine sh -c "exec '$BIN/fishshop' < '$WORK/in.start'"
  peak check pristine "$BIN/fishshop" --check
  peak edit.none pristine env EDITOR=true "$BIN/fishshop" --edit client
  peak edit.one pristine env EDITOR="sh $WORK/one.sh" "$BIN/fishshop" --edit client
  peak edit.tenth pristine env EDITOR="sh $WORK/tenth.sh" "$BIN/fishshop" --edit client
  peak import empty "$BIN/fishshop" --import client "$WORK/client.csv"
done

echo
echo "Shop: $(for f in aquarium feed fish speciment client order; do printf '%s %s, ' "$(head -n 1 "$WORK/pristine/db/$f")" "$f"; done | sed 's/, $//');" \
  "the client file $(stat -c %s "$WORK/pristine/db/client" | awk '{ printf "%.1f", $1 / 1048576 }') MB."
echo "Machine: $(nproc) cores, $(uname -sr); medians of $RUNS runs; peak RSS of the whole process."
echo
echo "| case | peak | against the start |"
echo "|---|---|---|"
start_kb=$(median "$WORK/m.start")
for c in "${CASES[@]}"; do
  kb=$(median "$WORK/m.$c")
  awk -v c="$c" -v kb="$kb" -v s="$start_kb" 'BEGIN { printf "| %s | %.1f MB | %.2f |\n", c, kb / 1024, kb / s }'
done
