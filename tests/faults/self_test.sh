# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# shellcheck disable=SC2154,SC2034  # run.sh, which sources this, sets work, place and fixture, and reads mode
# The fault runner's checks, each shown a result planted to break its promise: a check that
# lets one through would let every real violation of its kind through too. Sourced by run.sh
# (self-test), the device's part inside the sandbox. Each case starts from a clean run, breaks
# one thing (the files themselves where the check reads them, else the recorded result), and
# expects the check to name its cause; the controls expect no objection.

self_test_failures=0

# expect SCENARIO RUN CLEAN CAUSE|"" WHAT: the check's objections to RUN include CAUSE (none,
# for a control).
expect() {
  local scenario=$1 run=$2 clean=$3 cause=$4 what=$5 got
  got=$({ check_run "$scenario" "$run" "$clean" || true; } | cut -d'|' -f1 | sed 's/ *$//')
  if [ -z "$cause" ] && [ -z "$got" ]; then echo "ok: $scenario, $what: no objection"
  elif [ -n "$cause" ] && grep -qxF "$cause" <<<"$got"; then echo "ok: $scenario, $what: $cause"
  else
    echo "FAILED: $scenario, $what: expected ${cause:-no objection}, got: ${got:-nothing}"
    self_test_failures=$((self_test_failures + 1))
  fi
}

# planted SCENARIO NAME: a copy of the scenario's clean run to break, in $planted.
planted() {
  planted=$work/self-test/$1/$2
  rm -rf "$planted"
  mkdir -p "$planted"
  cp -a "$work/self-test/$1/clean/." "$planted/"
}

clean_run() {
  local clean=$work/self-test/$1/clean
  rm -rf "$clean"
  run_once "$1" "$clean"
  counts_of "$clean/counts" >"${clean%/*}/counts"
  expect "$1" "$clean" "$clean" "" "the clean run"
}

self_test_host() {
  local c=$work/self-test/encrypt/clean
  clean_run encrypt
  planted encrypt signal; echo 134 >"$planted/status"
  expect encrypt "$planted" "$c" "killed by signal 6" "status 134"
  planted encrypt hung; echo 124 >"$planted/status"
  expect encrypt "$planted" "$c" "hung" "status 124"
  planted encrypt wrong-out; echo x >"$place/o/out/setup/empty"
  snapshot encrypt "$planted"
  expect encrypt "$planted" "$c" "status 0 with OUT not the clean one" "a changed file in OUT"
  planted encrypt left; echo 1 >"$planted/status"; mkdir "$place/o/.fwdecrypt-AbCdEf"
  rm -rf "$place/o/out"; snapshot encrypt "$planted"
  expect encrypt "$planted" "$c" "status 1 with something left" "a temporary beside OUT"
  planted encrypt silent; echo 1 >"$planted/status"; : >"$planted/stderr"; : >"$planted/left"
  expect encrypt "$planted" "$c" "status 1 without a reason on stderr" "no reason"
  planted encrypt status; echo 2 >"$planted/status"; : >"$planted/left"
  expect encrypt "$planted" "$c" "status neither 0 nor 1" "status 2"
  planted encrypt input; echo changed >"$planted/input_digest"
  expect encrypt "$planted" "$c" "changed what it must not" "the input changed"
  planted encrypt eintr; echo "write 3 EINTR 1" >"$planted/injection"; echo "x" >>"$planted/stdout"
  expect encrypt "$planted" "$c" "an interrupted call changed the result" "EINTR, other output"

  c=$work/self-test/create-new/clean
  clean_run create-new
  planted create-new temporary; touch "$place/k/.fwdecrypt-AbCdEf"; snapshot create-new "$planted"
  expect create-new "$planted" "$c" "a temporary left" "a temporary beside PATH"
  planted create-new unsaid; echo 1 >"$planted/status"
  expect create-new "$planted" "$c" "failure with the new store in place, not said" \
    "status 1, the new store, no line"
  planted create-new said; echo 1 >"$planted/status"
  echo "$place/k/store is the new key store; it may not survive a power loss" >"$planted/stderr"
  expect create-new "$planted" "$c" "" "status 1, the new store, the line"
  c=$work/self-test/create-replace/clean
  clean_run create-replace
  planted create-replace broken; echo 1 >"$planted/status"; head -c 100 /dev/zero >"$place/k/store"
  snapshot create-replace "$planted"
  expect create-replace "$planted" "$c" "failure with PATH neither absent nor the old store" \
    "status 1, PATH cut"
  planted create-replace old; echo 1 >"$planted/status"; cp "$fixture/old-store" "$place/k/store"
  snapshot create-replace "$planted"
  expect create-replace "$planted" "$c" "" "status 1, the old store kept"
  planted create-replace wrong; cp "$fixture/old-store" "$place/k/store"
  snapshot create-replace "$planted"
  expect create-replace "$planted" "$c" "status 0 without the new store" "status 0, the old store"

  c=$work/self-test/verify/clean
  clean_run verify
  planted verify other; echo "verify: all 5 files pass" >"$planted/stdout"
  expect verify "$planted" "$c" "status 0 with output not the clean run's" "fewer files"
  planted verify read; echo "read 2 EIO 1" >"$planted/injection"
  expect verify "$planted" "$c" "status 0 after a failed read" "a failed read ignored"
  planted verify empty; echo 1 >"$planted/status"
  echo "verify: FAILED, 6 problems in 6 files; key fingerprint " >"$planted/stdout"
  expect verify "$planted" "$c" "an empty fingerprint" "an empty fingerprint in a failure"
  c=$work/self-test/fingerprint/clean
  clean_run fingerprint
  planted fingerprint empty; echo >"$planted/stdout"
  expect fingerprint "$planted" "$c" "an empty fingerprint" "status 0, no fingerprint"
}

# Inside the sandbox: what it plants outside the ramdisk goes on its private /mnt, never on the
# shared /.
self_test_device() {
  local c=$work/self-test/device-d/clean
  clean_run device-d
  planted device-d other; run_once device-d "$planted"
  printf 'x' | dd of=/mnt/ramdisk/flash.bin bs=1 seek=100 conv=notrunc status=none
  snapshot device-d "$planted"
  expect device-d "$planted" "$c" "a file neither plaintext nor its ciphertext" "a changed byte"
  planted device-d unnamed; run_once device-d "$planted"
  cp "$fixture/enc/setup/bin/tool" /mnt/ramdisk/setup/bin/tool
  snapshot device-d "$planted"
  expect device-d "$planted" "$c" "a file left as ciphertext without a word" "ciphertext, unnamed"
  echo "Can't open /mnt/ramdisk/setup/bin" >>"$planted/stderr"
  expect device-d "$planted" "$c" "" "ciphertext, its directory named"
  planted device-d named; echo "Decrypt fail /mnt/ramdisk/setup/lib/deep/data" >>"$planted/stdout"
  expect device-d "$planted" "$c" "a plaintext file named as failed" "plaintext, named as failed"
  planted device-d errno; echo "open 1 EIO 1" >"$planted/injection"
  echo "Open file fail /mnt/ramdisk/setup/empty (2:No such file or directory)" >>"$planted/stdout"
  expect device-d "$planted" "$c" "a failure line without the injected errno" "another errno"
  planted device-d outside; run_once device-d "$planted"; touch /mnt/stray; snapshot device-d "$planted"
  rm /mnt/stray
  expect device-d "$planted" "$c" "changed what it must not" "a file outside the ramdisk"
  planted device-d status; echo 1 >"$planted/status"
  expect device-d "$planted" "$c" "status neither 0 nor 255 with -d" "status 1"
  planted device-d signal; echo 139 >"$planted/status"
  expect device-d "$planted" "$c" "killed by signal 11" "status 139"
  planted device-d eintr; echo "read 1 EINTR 1" >"$planted/injection"; echo "x" >>"$planted/stdout"
  expect device-d "$planted" "$c" "an interrupted call changed the result" "EINTR, other output"
  c=$work/self-test/device-handoff/clean
  clean_run device-handoff
  local handoff
  handoff=$(awk '$1 == "execl" {print $2}' "$work/self-test/device-handoff/counts")
  planted device-handoff exec; echo "execl $handoff ENOENT 1" >"$planted/injection"
  expect device-handoff "$planted" "$c" "a failed exec without 127 and its line" \
    "the handoff's exec failed, status 0"
  [ "$self_test_failures" = 0 ]
}

self_test_all() {
  local status=0
  self_test_host || status=1
  [ "$self_test_failures" = 0 ] || status=1
  mode=self-test
  sandboxed device-d 0
  cat "$work/sandbox-device-d/sandbox.log"
  grep -q "^ok: device-handoff, the handoff's exec failed" "$work/sandbox-device-d/sandbox.log" || status=1
  ! grep -q '^FAILED' "$work/sandbox-device-d/sandbox.log" || status=1
  [ ! -s "$work/violations" ] || { cat "$work/violations"; status=1; }
  if [ $status = 0 ]; then echo "=== self-test: every check objected to its planted break"
  else echo "=== self-test FAILED"; fi
  return $status
}
