# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# The device stage's packages (sourced): plaintext trees, encrypted on this machine by
# fwdecrypt-package and, independently, by the openssl command line, each packed as a cpio
# archive onto one raw disk, with what every file must be afterwards.
#
# The tests' fixed keys (tests/support/test_keys.sh) and fixed contents: every run makes the
# same bytes.
source tests/support/test_keys.sh
KEY=$TEST_KEY
IV=$TEST_IV
OTHER_KEY=$TEST_OTHER_KEY
OTHER_IV=$TEST_OTHER_IV
SKIPPED_AT_TOP=(install release-list sign.sf manifest.mf)

# N bytes that look random, the same for the same seed.
bytes() {
  local count=$1 seed=$2
  head -c "$count" /dev/zero |
    openssl enc -aes-128-ctr -K "$(printf '%032x' "$seed")" -iv 00000000000000000000000000000000
}

# A package's plaintext: the scripts the tool hands over to, a nested tree, the files the
# device never decrypts, the archive the tool deletes and a flash image of FLASH_BYTES.
plaintext_tree() {
  local dir=$1 flash_bytes=$2
  mkdir -p "$dir/setup/app/bin" "$dir/setup/app/etc/deep/er" "$dir/setup/app/empty-dir"
  cat >"$dir/setup/check" <<'SCRIPT'
#!/bin/sh
{
  echo "shell $(readlink /proc/$PPID/exe)"
  echo "stdin $(readlink /proc/$$/fd/0)"
} >/tmp/check.ran
exit 0
SCRIPT
  printf '#!/bin/sh\necho patched >/tmp/patch.ran\nexit 7\n' >"$dir/setup/patch"
  chmod 0755 "$dir/setup/check" "$dir/setup/patch"
  echo "plaintext install notes" >"$dir/setup/install"
  echo "1.2.3" >"$dir/setup/release-list"
  bytes 300000 1 >"$dir/setup/app/bin/daemon"
  bytes 12345 2 >"$dir/setup/app/etc/deep/er/settings"
  bytes 16 3 >"$dir/setup/app/etc/one-block"
  : >"$dir/setup/app/etc/empty"
  bytes "$flash_bytes" 4 >"$dir/flash.bin"
  echo "the upgrade's archive" >"$dir/flash.pkg"
}

is_skipped() {
  local rel=$1 name
  for name in "${SKIPPED_AT_TOP[@]}"; do [ "$rel" = "setup/$name" ] && return 0; done
  return 1
}

# What fwdecrypt-package does, by the openssl command line alone.
openssl_encrypt_tree() {
  local src=$1 out=$2 trailer=$3
  cp -a "$src" "$out"
  local rel
  while IFS= read -r rel; do
    is_skipped "$rel" && continue
    openssl enc -aes-256-cbc -K "$KEY" -iv "$IV" -in "$src/$rel" -out "$out/$rel"
  done < <(cd "$src" && find setup -type f)
  if [ "$trailer" = yes ]; then
    head -c -8 "$src/flash.bin" | openssl enc -aes-256-cbc -K "$KEY" -iv "$IV" >"$out/flash.bin"
    tail -c 8 "$src/flash.bin" >>"$out/flash.bin"
  else
    openssl enc -aes-256-cbc -K "$KEY" -iv "$IV" -in "$src/flash.bin" -out "$out/flash.bin"
  fi
}

tool_encrypt_tree() {
  local src=$1 out=$2 trailer=$3
  local staging=$src.staging
  mkdir -p "$staging"
  cp -a "$src/setup" "$src/flash.bin" "$staging/"
  local flags=()
  [ "$trailer" = no ] || flags=(--trailer)
  "$HOST_TOOLS/fwdecrypt-package" encrypt --key-store "$FIXTURES/keystore" "${flags[@]}" \
    "$staging" "$out" >/dev/null
  rm -rf "$staging"
  cp -a "$src/flash.pkg" "$out/"
}

# sha256sum lines (paths as the board sees them) of the files under DIR named by stdin.
sums_of() {
  local dir=$1 rel
  while IFS= read -r rel; do
    echo "$(sha256sum <"$dir/$rel" | cut -d' ' -f1)  /mnt/ramdisk/$rel"
  done
}

# package NAME MAKER(tool|openssl) TRAILER(yes|no) FLASH_BYTES [FAILING...]: a package on
# the disk, its flash image FLASH_BYTES long (an arithmetic expression); each FAILING file
# (under setup/app) is damaged or put under the other key, and must stay as it is.
package() {
  local name=$1 maker=$2 trailer=$3 flash_bytes=$(($4))
  shift 4
  local src=$FIXTURES/plain/$name out=$FIXTURES/packages/$name expect=$FIXTURES/expect/$name
  rm -rf "$src" "$out" "$expect"
  mkdir -p "$src" "$expect" "$FIXTURES/packages"
  plaintext_tree "$src" "$flash_bytes"
  local failing
  for failing in "$@"; do bytes 100000 5 >"$src/setup/app/$failing"; done
  "${maker}_encrypt_tree" "$src" "$out" "$trailer"
  for failing in "$@"; do spoil "$src/setup/app/$failing" "$out/setup/app/$failing"; done

  local files
  files=$(cd "$out" && find setup flash.bin -type f | LC_ALL=C sort)
  sums_of "$out" <<<"$files" >"$expect/cipher.sha256"
  grep -E "/setup/app/($(IFS='|'; echo "${*:-^$}"))\$" "$expect/cipher.sha256" >"$expect/kept.sha256" || true
  local plain=$FIXTURES/plain-after/$name
  rm -rf "$plain"
  mkdir -p "${plain%/*}"
  cp -a "$src" "$plain"
  [ "$trailer" = no ] || truncate -s -8 "$plain/flash.bin"
  grep -v -E "^setup/app/($(IFS='|'; echo "${*:-^$}"))\$" <<<"$files" | sums_of "$plain" >"$expect/plain.sha256"
  echo "$name $(cpio_to_disk "$out") $([ "$trailer" = no ] && echo yes || echo no)" >>"$FIXTURES/index"
}

# A failing file: "damaged" has its padding byte spoilt through the block before it,
# "other-key" is encrypted under another key. Either must fail the padding check.
spoil() {
  local plain=$1 cipher=$2
  case ${cipher##*/} in
    damaged)
      local size
      size=$(stat -c %s "$cipher")
      printf '\xff' | dd of="$cipher" bs=1 seek=$((size - 17)) count=1 conv=notrunc status=none
      ;;
    other-key)
      openssl enc -aes-256-cbc -K "$OTHER_KEY" -iv "$OTHER_IV" -in "$plain" -out "$cipher"
      ;;
  esac
  if openssl enc -d -aes-256-cbc -K "$KEY" -iv "$IV" -in "$cipher" -out /dev/null 2>/dev/null; then
    echo "fixture $cipher decrypts under the package key" >&2
    return 1
  fi
}

# Appends the package as a cpio archive to the disk, padded to whole MiB; prints its
# offset and size in MiB.
cpio_to_disk() {
  local out=$1 disk=$FIXTURES/disk.img
  local offset size
  offset=$(($(stat -c %s "$disk") / 1048576))
  (cd "$out" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) >>"$disk"
  size=$(($(stat -c %s "$disk") - offset * 1048576))
  size=$(((size + 1048575) / 1048576))
  truncate -s $(((offset + size) * 1048576)) "$disk"
  echo "$offset $size"
}

# An empty FIXTURES: no disk contents yet, the key store.
start_fixtures() {
  rm -rf "$FIXTURES"
  mkdir -p "$FIXTURES"
  : >"$FIXTURES/disk.img"
  : >"$FIXTURES/index"
  printf '%s %s\n' "$KEY" "$IV" | "$HOST_TOOLS/fwdecrypt-keytool" create "$FIXTURES/keystore"
}

# The packages the scenarios run on (as their "#@ package" lines say how each is made) into
# FIXTURES: key store, disk.img, index, expect/.
make_packages() {
  start_fixtures
  local lines faults recipe
  lines=$(scenario_lines package "$SCENARIOS"/*.sh)
  faults=$(awk '{ used[$1]; if (NF > 1) made[$1]++ }
    END { for (p in used) if (made[p] != 1) printf " %s (made by %d)", p, made[p] }' <<<"$lines")
  [ -z "$faults" ] || {
    echo "$SCENARIOS: each package must be made by one scenario:$faults" >&2
    return 1
  }
  while read -r -a recipe; do
    [ ${#recipe[@]} -eq 1 ] || package "${recipe[@]}"
  done <<<"$lines"
}
