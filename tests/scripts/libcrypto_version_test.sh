#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The OpenSSL source chosen for the static archives, on canned `apt-cache showsrc openssl`
# listings: the newest by Debian's ordering whatever is installed, and a clear refusal when the
# index lists none.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
source scripts/libcrypto.sh

failed=0
stanza() { printf 'Package: openssl\nVersion: %s\nChecksums-Sha256:\n 00 1 openssl_%s.orig.tar.gz\n\n' "$1" "$2"; }

# name | listing | expected version ("" for a refusal)
check() {
  local name=$1 listing=$2 expected=$3 out err status=0 ok=1
  err=$(mktemp)
  out=$(newest_source_version <<<"$listing" 2>"$err") || status=$?
  if [ -n "$expected" ]; then
    if [ "$status" -ne 0 ] || [ "$out" != "$expected" ]; then
      echo "FAIL $name: got '$out' (status $status), expected '$expected'"
      ok=0
    fi
  else
    if [ "$status" -eq 0 ] || [ -n "$out" ] || ! grep -q 'lists no openssl source.*apt-get update' "$err"; then
      echo "FAIL $name: got '$out' (status $status, '$(cat "$err")'), expected a refusal"
      ok=0
    fi
  fi
  rm -f "$err"
  if [ "$ok" -eq 1 ]; then echo "ok $name"; else failed=1; fi
}

# The image's libssl-dev (3.0.19 at the time) is in no suite of the index: the index's own
# newest is taken, never the installed one.
check "installed version in no suite" "$(stanza 3.0.22-1~deb12u2 3.0.22)" 3.0.22-1~deb12u2
# The release suite and -security disagree; Debian's ordering, not the text's: 3.0.9 < 3.0.11,
# ~deb12u1 < the same without the tilde, an epoch wins.
check "two suites, the higher" "$(stanza 3.0.11-1~deb12u2 3.0.11; stanza 3.0.9-1 3.0.9)" 3.0.11-1~deb12u2
check "tilde sorts first" "$(stanza 3.0.15-1 3.0.15; stanza 3.0.15-1~deb12u1 3.0.15)" 3.0.15-1
check "epoch wins" "$(stanza 3.0.22-1 3.0.22; stanza 1:1.1.1w-0 1.1.1w)" 1:1.1.1w-0
check "no source listed" "" ""
exit "$failed"
