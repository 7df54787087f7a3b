#!/usr/bin/env bash
# quarvo-flash with its history on a file system that stops answering (frozen, as a lost network
# home does): the end, what the device holds and what to do next are told at once, and once the
# file system answers again the process ends with the update's status. Needs root, a loop device
# and fsfreeze; skipped (77) where they are missing.
set -u
flash="$1"
work=$(mktemp -d /tmp/quarvo-frozen.XXXXXX)
mnt="$work/mnt"
cleanup() {
  fsfreeze -u "$mnt" 2> /dev/null
  mountpoint -q "$mnt" && umount "$mnt"
  rm -rf "$work"
}
trap cleanup EXIT
export QUARVO_LOCK_DIR="$work"
export XDG_STATE_HOME="$mnt/state"
mkdir "$mnt" "$work/files"
if [ "$(id -u)" != 0 ] || ! command -v mkfs.ext4 > /dev/null || ! command -v fsfreeze > /dev/null ||
   ! truncate -s 8M "$work/fs.img" || ! mkfs.ext4 -q "$work/fs.img" 2> /dev/null ||
   ! mount -o loop "$work/fs.img" "$mnt" 2> /dev/null; then
  echo "skipped: cannot make, mount and freeze a file system here"
  exit 77
fi
head -c 5000 /dev/urandom > "$work/files/code_data.bin"
head -c 3000 /dev/urandom > "$work/files/car_data.bin"
# A first update makes the history's folder and file, then the file system freezes.
"$flash" -C "$work/files" --simulate > /dev/null 2>&1
if [ ! -s "$XDG_STATE_HOME/quarvo/history.jsonl" ]; then
  echo "skipped: no history kept on the loop file system"
  exit 77
fi
# Whether the file holds the text within about 10 s.
told_within() {
  for _ in $(seq 1 100); do
    grep -qF "$2" "$1" 2> /dev/null && return 0
    sleep 0.1
  done
  return 1
}
failures=0
for scenario in write-fail:5 healthy; do
  fsfreeze -f "$mnt" || exit 77
  want=1 stream=err text="設備目前沒有可用的程式"
  [ "$scenario" = healthy ] && want=0 stream=out text="更新成功!"
  "$flash" -C "$work/files" --simulate="$scenario" > "$work/out" 2> "$work/err" &
  pid=$!
  told_within "$work/$stream" "$text"
  told=$?
  told_notice=1
  told_within "$work/err" "its file system does not answer" && told_notice=0
  # Frozen for longer than every bound of the run's own (25 s): the status is still the update's.
  [ "$scenario" = healthy ] && sleep 15
  fsfreeze -u "$mnt"
  timeout 30 tail --pid=$pid -f /dev/null
  wait $pid
  got=$?
  if [ "$told" = 0 ] && [ "$told_notice" = 0 ] && [ "$got" = "$want" ]; then
    continue
  fi
  failures=$((failures + 1))
  echo "$scenario: told: $told, notice: $told_notice, exited $got:"
  cat "$work/out" "$work/err" | tail -n 8
done
echo "$((2 - failures)) passed, $failures failed"
[ "$failures" = 0 ]
