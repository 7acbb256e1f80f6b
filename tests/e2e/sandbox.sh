#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Runs the tool once in a throw-away device, from inside private mount and PID namespaces
# (unshare --mount --pid --fork --mount-proc): a tmpfs at /mnt/ramdisk, overlays on /etc and
# /usr/bin, and stand-in processes for killall to find. Nothing of the host is changed.
#
# usage: sandbox.sh WORK
#   WORK/scenario  bash: tool, tool_runner (an emulator, for a cross build), args, tool_env,
#                  stdin_file, ramdisk_size, decoys, remove_from_usr_bin, closed_fds (0/1/2 the
#                  tool starts without), readerless (1/2: a pipe nobody reads any more),
#                  ramdisk_fixed (the ramdisk a plain directory on a tmpfs /mnt of
#                  ramdisk_size, so that it cannot be remounted larger), inside (commands run
#                  in the sandbox once the package is in place), after (commands run once
#                  the tool has ended; their output goes to WORK/out/after). Without a
#                  tool, inside's commands are the whole run (the benchmark's way: it runs
#                  the tool itself, many times)
#   WORK/ramdisk   package contents, copied onto the ramdisk
#   WORK/etc       files laid over /etc
#   WORK/usr_bin   files laid over /usr/bin
# Results in WORK/out: stdout, stderr, status, ramdisk/ (afterwards), decoys.
set -euo pipefail

work=$1
# shellcheck disable=SC2034  # read inside the eval'd command line below
tool_runner=()
# shellcheck disable=SC2034  # read inside the eval'd command line below
args=()
# shellcheck disable=SC2034  # read inside the eval'd command line below
tool_env=()
decoys=()
remove_from_usr_bin=()
closed_fds=()
readerless=()
ramdisk_fixed=
inside=
after=
ramdisk_size=64m
# shellcheck disable=SC2034  # read inside the eval'd redirections below
stdin_file=/dev/null
# shellcheck source=/dev/null
source "$work/scenario"

out=$work/out
mkdir -p "$out/ramdisk"

mount --make-rprivate /
scratch=$work/scratch
mkdir -p "$scratch"
mount -t tmpfs sandbox-scratch "$scratch"

overlay() {
  local layer=$1 target=$2
  mkdir -p "$scratch/$layer-upper" "$scratch/$layer-work"
  if [ -d "$work/$layer" ]; then cp -a "$work/$layer/." "$scratch/$layer-upper/"; fi
  mount -t overlay sandbox-"$layer" \
    -o "lowerdir=$target,upperdir=$scratch/$layer-upper,workdir=$scratch/$layer-work" "$target"
}
overlay etc /etc
# The tool stops services through /etc/init.d: only the scenario's stubs may be there, never
# the host's own scripts.
mkdir -p /etc/init.d
mount -t tmpfs sandbox-init.d /etc/init.d
if [ -d "$work/etc/init.d" ]; then cp -a "$work/etc/init.d/." /etc/init.d/; fi
# Stand-in processes are started from copies made before /usr/bin may lose anything.
for name in "${decoys[@]}"; do cp /usr/bin/sleep "$scratch/$name"; done
overlay usr_bin /usr/bin
for name in "${remove_from_usr_bin[@]}"; do rm -f "/usr/bin/$name"; done

if [ -n "$ramdisk_fixed" ]; then
  mount -t tmpfs -o "size=$ramdisk_size" sandbox-mnt /mnt
  mkdir /mnt/ramdisk
else
  mount -t tmpfs sandbox-mnt /mnt
  mkdir /mnt/ramdisk
  mount -t tmpfs -o "size=$ramdisk_size" ramdisk /mnt/ramdisk
fi
cp -a "$work/ramdisk/." /mnt/ramdisk/
eval "$inside"
[ -n "${tool:-}" ] || exit 0

declare -A decoy_pids=()
for name in "${decoys[@]}"; do
  "$scratch/$name" 600 &
  disown
  decoy_pids[$name]=$!
done
# A stand-in is only findable by its name once its exec is done; until then it is a copy of
# this shell, which killall would pass over.
for name in "${!decoy_pids[@]}"; do
  while [ "$(readlink "/proc/${decoy_pids[$name]}/exe" 2>/dev/null)" != "$scratch/$name" ]; do
    sleep 0.01
  done
done

# Standard streams as the scenario wants them: closed, a pipe whose reader has gone (a FIFO
# opened by both ends, the reading one closed before the tool starts), or files.
: >"$out/stdout"
: >"$out/stderr"
# shellcheck disable=SC2016  # expanded by the eval that runs the tool
redirections='<"$stdin_file" >"$out/stdout" 2>"$out/stderr"'
for fd in "${readerless[@]}"; do
  mkfifo "$scratch/readerless$fd"
  exec {reader}<>"$scratch/readerless$fd"
  exec {writer}>"$scratch/readerless$fd"
  exec {reader}<&-
  redirections+=" $fd>&$writer"
done
for fd in "${closed_fds[@]}"; do redirections+=" $fd>&-"; done

cd /
set +e
eval '/usr/bin/env -i "${tool_env[@]}" /usr/bin/timeout 60 "${tool_runner[@]}" "$tool" "${args[@]}"' \
  "$redirections"
echo $? >"$out/status"
set -e

# A killed stand-in is gone or a zombie not yet reaped. killall does not wait for its
# victims, and on a busy machine one may still be on its way out: a stand-in that has a
# SIGTERM or SIGKILL pending, or is exiting, is waited for. One that shows neither three
# times running (a signal just taken off the queue shows neither for a moment) is running.
decoy_state() {
  local pid=$1 quiet=0 tries
  for ((tries = 0; tries < 100 && quiet < 3; tries++)); do
    local stat
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || { echo killed; return; }
    stat=${stat##*) }
    read -r -a fields <<<"$stat"
    [ "${fields[0]}" != Z ] || { echo killed; return; }
    local pending
    pending=$(awk '/^(SigPnd|ShdPnd):/ {print $2}' "/proc/$pid/status" 2>/dev/null) || true
    local dying=0 mask
    for mask in $pending; do
      (((0x$mask & 0x4100) != 0)) && dying=1
    done
    # PF_EXITING in the flags field (the ninth of /proc/PID/stat, the seventh after comm).
    (((fields[6] & 0x4) != 0)) && dying=1
    if [ $dying = 1 ]; then quiet=0; else quiet=$((quiet + 1)); fi
    sleep 0.05
  done
  if [ $quiet -ge 3 ]; then echo running; else echo killed; fi
}
for name in "${!decoy_pids[@]}"; do
  echo "$name $(decoy_state "${decoy_pids[$name]}")"
done | sort >"$out/decoys"

eval "$after" >"$out/after" 2>&1
cp -a /mnt/ramdisk/. "$out/ramdisk/"
