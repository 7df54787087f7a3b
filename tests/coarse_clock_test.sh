#!/usr/bin/env bash
# quarvo-flash on a file system that keeps whole seconds (ext4 with 128-byte inodes, as FAT keeps
# two): car_data.bin is written half, the update starts, and the rest comes 1.5 s later. The
# whole file must be what the simulated device gets, in every run. Needs root and a loop device;
# skipped (77) where the file system cannot be made or mounted.
set -u
flash="$1"
RUNS=6
work=$(mktemp -d /tmp/quarvo-coarse.XXXXXX)
mnt="$work/mnt"
cleanup() {
  mountpoint -q "$mnt" && umount "$mnt"
  rm -rf "$work"
}
trap cleanup EXIT
export QUARVO_LOCK_DIR="$work"
export XDG_STATE_HOME="$work/state"
mkdir "$mnt"
if [ "$(id -u)" != 0 ] || ! command -v mkfs.ext4 > /dev/null ||
   ! truncate -s 8M "$work/fs.img" || ! mkfs.ext4 -q -I 128 "$work/fs.img" 2> /dev/null ||
   ! mount -o loop "$work/fs.img" "$mnt" 2> /dev/null; then
  echo "skipped: cannot make and mount a file system with whole-second times here"
  exit 77
fi
failures=0
for run in $(seq 1 "$RUNS"); do
  rm -f "$mnt"/*.bin
  head -c 5000 /dev/urandom > "$mnt/code_data.bin"
  head -c 3000 /dev/urandom > "$mnt/car_data.bin"
  (sleep 1.5; head -c 3000 /dev/urandom >> "$mnt/car_data.bin") &
  writer=$!
  output=$(timeout 60 "$flash" -C "$mnt" --simulate --real-time 2>&1)
  got=$?
  wait "$writer"
  # 6000 bytes go out as 24 pages of 256; the half alone would be 12.
  if [ "$got" = 0 ] && grep -q "written  0x00640000  6144 bytes" <<<"$output"; then
    continue
  fi
  failures=$((failures + 1))
  echo "run $run: exited $got without the whole car_data.bin:"
  grep -E "0x00640000|更新|changed" <<<"$output"
done
echo "$((RUNS - failures)) passed, $failures failed"
[ "$failures" = 0 ]
