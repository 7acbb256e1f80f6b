# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=sh
# What the board's scenarios (tests/device/scenarios/) share, run by the board's init (BusyBox
# sh) ahead of them. Each scenario starts from a fresh ramdisk with its package unpacked from
# the package disk, the key store provisioned and the daemons, services and front ends
# running, then runs the tool and prints one line per check:
#   @@ RESULT SCENARIO CHECK pass|fail [DETAIL]
# The checks below ("#@ check") are every scenario's.
# /board/names gives the deployment's names (DAEMON, SERVICES, FRONTENDS, KEY_STORE);
# /board/index the packages on the disk (NAME OFFSET_MIB SIZE_MIB VERIFIER yes|no);
# /board/packages/NAME/*.sha256 what each file must be afterwards.
# shellcheck source=/dev/null  # the deployment's, written into the board's root
. /board/names
RAMDISK=/mnt/ramdisk
TOOL=/usr/sbin/fwdecrypt
STDIN_MARK=/board/stdin-of-the-caller
SAMPLE_RAMDISK=
SAMPLE_SOCKETS=
RUN_LIMIT=240
scenario=  # the scenario running: the board's init sets it as it calls each

pass() { echo "@@ RESULT $scenario $1 pass${2:+ $2}"; }
fail() { echo "@@ RESULT $scenario $1 fail${2:+ $2}"; }
# expect CHECK COMMAND...: the check passes when the command succeeds.
expect() {
  check=$1
  shift
  if "$@" >/dev/null 2>&1; then pass "$check"; else fail "$check"; fi
}
info() { echo "@@ INFO $scenario $*"; }

# The names of the live processes (zombies left out) as " NAME NAME ... ", read by one sed
# over /proc: the shell's own loop read each file a byte at a time, which took seconds on an
# emulated board for every check.
live_names() {
  echo " $(sed -n 's/^[0-9]* (\(.*\)) [^Z] .*/\1/p' /proc/[0-9]*/stat 2>/dev/null | tr '\n' ' ')"
}
# Whether NAME is one of the names LIVE (as live_names gives them).
among() {
  case $2 in *" $1 "*) return 0 ;; esac
  return 1
}
none_alive() {
  live=$(live_names)
  for name in "$@"; do ! among "$name" "$live" || return 1; done
}
all_alive() {
  live=$(live_names)
  for name in "$@"; do among "$name" "$live" || return 1; done
}
services_stopped() {
  live=$(live_names)
  for name in $SERVICES; do
    grep -qx "stop $name" /var/log/init.d.log && ! among "$name" "$live" || return 1
  done
}
# within TENTHS COMMAND...: whether the command succeeds within that many tenths of a second.
within() {
  tries=$1
  shift
  until "$@"; do
    [ "$tries" -gt 0 ] || return 1
    tries=$((tries - 1))
    usleep 100000
  done
}
ramdisk_used_kib() { df -k "$RAMDISK" | sed -n '2s/^[^ ]* *[0-9]* *\([0-9]*\) .*/\1/p'; }
matches() { sha256sum -c -s "/board/packages/$package/$1.sha256"; }

#@ check package-unpacked
#@ check standins-running
# A fresh device: a new ramdisk holding the package, the key store, the verifier as the
# package wants it, the processes the tool is to stop, nothing left of an earlier run.
fresh_device() {
  package=$1
  cd /
  for name in $DAEMON $SERVICES $FRONTENDS; do killall -9 "$name" 2>/dev/null; done
  umount "$RAMDISK" 2>/dev/null
  mount -t tmpfs -o size=200m,mode=0755 ramdisk "$RAMDISK"
  read -r _ offset size verifier <<EOT
$(grep "^$package " /board/index)
EOT
  dd if=/dev/vda bs=1048576 skip="$offset" count="$size" 2>/dev/null | (cd "$RAMDISK" && cpio -idm 2>/dev/null)
  if [ "$verifier" = yes ]; then cp /board/verify_pkg /usr/bin/verify_pkg; else rm -f /usr/bin/verify_pkg; fi
  mkdir -p "${KEY_STORE%/*}"
  cp /board/keystore "$KEY_STORE"
  chown 0:0 "$KEY_STORE"
  chmod 0600 "$KEY_STORE"
  rm -f /tmp/check.ran /tmp/patch.ran /tmp/out /tmp/err
  : >/var/log/init.d.log
  # shellcheck disable=SC2086  # lists of names, a word each
  for name in $DAEMON $SERVICES $FRONTENDS; do "/usr/sbin/$name" & done
  expect package-unpacked matches cipher
  # shellcheck disable=SC2086  # lists of names, a word each
  expect standins-running within 50 all_alive $DAEMON $SERVICES $FRONTENDS
}

# Seconds since boot into "now", without a fork.
read_uptime() {
  read -r now _ </proc/uptime
  now=${now%.*}
}

# A run that has not ended within RUN_LIMIT seconds: where each of its threads waits, what
# it holds open, and the kernel's last words, then it is killed (its status then is 137).
stuck() {
  info "still running after ${RUN_LIMIT}s; killed. Where its threads wait:"
  for task in "/proc/$1"/task/*; do
    info "  thread ${task##*/}: $(tr '\n' ' ' <"$task/status" | sed 's/.*State:\([^ ]* [^ ]*\).*/\1/')" \
      "wchan $(cat "$task/wchan" 2>/dev/null) syscall $(cat "$task/syscall" 2>/dev/null)"
  done
  # shellcheck disable=SC2012  # ls -l shows each descriptor's target, only to be read
  info "  open: $(ls -l "/proc/$1/fd" 2>/dev/null | sed 's/.* -> //' | tr '\n' ' ')"
  dmesg | tail -n 5 | while read -r line; do info "  kernel: $line"; done
  kill -9 "$1"
}

# run_tool [COMMAND...] -- ARGS: runs the tool (after COMMAND, e.g. taskset) with the
# caller's standard input, sampling while it runs: its peak thread count, whether it held
# sockets (AF_ALG) and, with SAMPLE_RAMDISK=1, the ramdisk's peak use. Sets status,
# peak_threads, peak_used_kib, sockets.
run_tool() {
  prefix=
  while [ "$1" != -- ]; do prefix="$prefix $1"; shift; done
  shift
  peak_threads=0
  peak_used_kib=0
  sockets=0
  read_uptime
  start=$now
  $prefix "$TOOL" "$@" <"$STDIN_MARK" >/tmp/out 2>/tmp/err &
  pid=$!
  # Shell built-ins only while sampling, so that a short run is still seen.
  while :; do
    state=
    {
      while read -r key value _; do
        case $key in
          State:) state=$value ;;
          Threads:) [ "$value" -gt "$peak_threads" ] && peak_threads=$value ;;
        esac
      done <"/proc/$pid/status"
    } 2>/dev/null
    # shellcheck disable=SC2015  # both tests have to hold, or the run has ended
    [ -n "$state" ] && [ "$state" != Z ] || break
    read_uptime
    if [ $((now - start)) -gt "$RUN_LIMIT" ]; then
      stuck "$pid"
      break
    fi
    # shellcheck disable=SC2010  # the targets are searched, not the names
    if [ "$SAMPLE_SOCKETS" = 1 ] && ls -l "/proc/$pid/fd" 2>/dev/null | grep -q 'socket:'; then
      sockets=1
    fi
    if [ "$SAMPLE_RAMDISK" = 1 ]; then
      used=$(ramdisk_used_kib)
      [ "${used:-0}" -gt "$peak_used_kib" ] && peak_used_kib=$used
    fi
  done
  wait "$pid"
  status=$?
  read_uptime
  info "fwdecrypt $* took $((now - start))s, status $status, peak threads $peak_threads"
  sed "s|^|@@ STDOUT $scenario |" /tmp/out
  sed "s|^|@@ STDERR $scenario |" /tmp/err
}

# What every run leaves behind, whatever its mode: the event daemon killed, the services
# stopped by their init scripts, the package archive deleted, the ramdisk remounted.
expect_device_prepared() {
  # shellcheck disable=SC2086  # a list of names, a word each
  expect daemon-killed none_alive $DAEMON
  expect services-stopped services_stopped
  expect package-archive-deleted [ ! -e "$RAMDISK/flash.pkg" ]
  expect ramdisk-remounted-2g grep -q " $RAMDISK tmpfs .*size=2097152k" /proc/mounts
}
