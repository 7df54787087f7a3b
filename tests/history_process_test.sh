#!/usr/bin/env bash
# quarvo-flash beside another program that keeps the update history locked (flock, as a second
# updater stopped in its tracks or a backup tool would): the record waits 2 s for the lock at
# most, then the run tells its end with a notice that the record was not kept, and exits; a
# SIGTERM meanwhile ends the wait at once. Every run is bounded: a hang fails its case instead of
# holding the suite.
set -u
flash="$1"
work=$(mktemp -d /tmp/quarvo-history.XXXXXX)
holder=""
cleanup() {
  [ -n "$holder" ] && kill "$holder" 2>/dev/null && wait "$holder" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# A single-instance guard of this run's own, apart from any real updater's.
export QUARVO_LOCK_DIR="$work"
# The update history of this run's own, apart from the user's.
export XDG_STATE_HOME="$work/state"
# Far beyond the 2 s the record waits and the moments a run takes to end on a loaded machine.
HANG_BOUND=30
# How long a run may take to exit after a SIGTERM.
TERM_BOUND_MS=3000
# How long after its start the run is sent SIGTERM.
TERM_AFTER=0.5
HOLD_SECONDS=60
mkdir -p "$work/files" "$XDG_STATE_HOME/quarvo"
head -c 5000 /dev/urandom > "$work/files/code_data.bin"
head -c 3000 /dev/urandom > "$work/files/car_data.bin"
history="$XDG_STATE_HOME/quarvo/history.jsonl"
: > "$history"
passed=0
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { passed=$((passed + 1)); }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
UPDATE_OK="更新成功!"

# Another program takes the lock and keeps it: the lock is on a descriptor of the holder's own,
# so that ending the holder gives it back, and the holder keeps none of the test's outputs open.
( exec 9>>"$history" && flock 9 && exec sleep "$HOLD_SECONDS" ) > /dev/null 2>&1 &
holder=$!
for _ in $(seq 1 $((HANG_BOUND * 10))); do
  flock -n "$history" true || break
  sleep 0.1
done
if flock -n "$history" true; then
  echo "the holder did not take the history's lock"
  exit 1
fi

# The update succeeds, says why its record was not kept, and exits with its success.
output=$(timeout -k 5 "$HANG_BOUND" "$flash" -C "$work/files" --simulate 2>&1)
got=$?
if [ "$got" = 0 ] && grep -qF "$UPDATE_OK" <<<"$output" &&
   grep -qF "record could not be kept: the file stayed locked by another program for 2 s" \
     <<<"$output"; then pass; else
  fail "with the history locked quarvo-flash exited $got:"; echo "$output"; fi

# SIGTERM ends the record's wait at once: the run exits soon after it, whether the update had
# ended by then (its success stands) or not (stopped).
"$flash" -C "$work/files" --simulate > "$work/term.out" 2>&1 &
pid=$!
sleep "$TERM_AFTER"
kill -TERM "$pid"
sent=$(now_ms)
timeout "$HANG_BOUND" tail --pid="$pid" -f /dev/null
took=$(($(now_ms) - sent))
wait "$pid"
got=$?
if { [ "$got" = 0 ] || [ "$got" = 143 ]; } && [ "$took" -lt "$TERM_BOUND_MS" ] &&
   grep -qF "record could not be kept: stopped while another program held the file locked" \
     "$work/term.out"; then pass; else
  fail "SIGTERM with the history locked: status $got, exited ${took} ms after the signal:"
  cat "$work/term.out"
fi

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
