#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The tool's whole job on a small sample package, in a sandbox: private mount and PID
# namespaces with a tmpfs ramdisk and overlays on /etc and /usr/bin, so that the host's
# processes, services and files are never touched. Debian 12, as root.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

ensure_packages "${FWDECRYPT_PACKAGES[@]}"
build_fwdecrypt build
tool=$PWD/build/fwdecrypt
keytool=$PWD/build/fwdecrypt-keytool
package_tool=$PWD/build/fwdecrypt-package
key_store=$(cache_value build FWDECRYPT_KEY_STORE)

work=$(mktemp -d /tmp/fwdecrypt-demo.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/{ramdisk,etc,usr_bin,plain,out/record}

echo "== provisioning a demo key store with fwdecrypt-keytool"
key=$(openssl rand -hex 32)
iv=$(openssl rand -hex 16)
mkdir -p "$work/etc/$(dirname "${key_store#/etc/}")"
store=$work/etc/${key_store#/etc/}
printf '%s %s\n' "$key" "$iv" | "$keytool" create "$store"
"$keytool" check "$store" && echo "key store well formed"
echo "fingerprint: $("$keytool" fingerprint "$store")"

echo "== making a sample package with fwdecrypt-package"
plain=$work/plain
mkdir -p "$plain/setup/app/bin" "$plain/setup/app/etc"
cat >"$plain/setup/check" <<'SCRIPT'
#!/bin/sh
echo "check: standard input is $(readlink /proc/$$/fd/0)"
echo "check: ramdisk size $(df -h /mnt/ramdisk | awk 'NR==2 {print $2}')"
echo "check: $(head -c 40 /mnt/ramdisk/setup/app/etc/app.conf)"
exit 0
SCRIPT
cat >"$plain/setup/patch" <<'SCRIPT'
#!/bin/sh
echo "patch: installing $(wc -c </mnt/ramdisk/flash.bin) bytes of flash image"
/mnt/ramdisk/setup/app/bin/hello
exit 0
SCRIPT
printf '#!/bin/sh\necho "hello from the decrypted payload"\n' >"$plain/setup/app/bin/hello"
echo "video.bitrate=4096" >"$plain/setup/app/etc/app.conf"
chmod 755 "$plain/setup/check" "$plain/setup/patch" "$plain/setup/app/bin/hello"
printf '#!/bin/sh\n' >"$plain/setup/install"
echo "release 1.0" >"$plain/setup/release-list"
echo "SIGNATURE" >"$plain/setup/sign.sf"
echo "MANIFEST" >"$plain/setup/manifest.mf"
# This device has no verifier program: the flash image ends in an 8-byte trailer.
head -c 3000000 /dev/urandom >"$work/flash-plaintext"
{ cat "$work/flash-plaintext"; printf 'TRAILER!'; } >"$plain/flash.bin"
"$package_tool" encrypt --key-store "$store" --trailer "$plain" "$work/package"
echo "== checking it before shipping"
"$package_tool" verify --key-store "$store" --trailer "$work/package"
cp -a "$work/package/." "$work/ramdisk/"
echo "archive" >"$work/ramdisk/flash.pkg"
cp "$work/flash-plaintext" "$plain/flash.bin"  # what the device keeps of it

# The device: init scripts that say when they are stopped.
mkdir -p "$work/etc/init.d"
for service in $(cache_value build FWDECRYPT_SERVICES | tr ';' ' '); do
  # shellcheck disable=SC2016  # $1 and $RECORD are the init script's own, at its run
  printf '#!/bin/sh\necho "%s $1" >>"$RECORD/init"\n' "$service" >"$work/etc/init.d/$service"
  chmod 755 "$work/etc/init.d/$service"
done
cat >"$work/scenario" <<SCENARIO
tool=$tool
tool_env=(PATH=/usr/sbin:/usr/bin:/sbin:/bin RECORD=$work/out/record)
read -ra decoys <<<"$(sed -n 's/^FWDECRYPT_\(EVENT_DAEMON\|FRONTENDS\):STRING=//p' build/CMakeCache.txt | tr ';\n' '  ')"
remove_from_usr_bin=(verify_pkg)
ramdisk_size=16m
SCENARIO

echo "== running fwdecrypt in the sandbox"
unshare --mount --pid --fork --mount-proc bash tests/e2e/sandbox.sh "$work"
echo "-- standard output (the tool's messages, then the scripts'):"
sed 's/^/   /' "$work/out/stdout"
echo "-- standard error:"
sed 's/^/   /' "$work/out/stderr"
echo "-- exit status: $(cat "$work/out/status")"
echo "-- services stopped:"
sed 's/^/   /' "$work/out/record/init"
echo "-- processes:"
sed 's/^/   /' "$work/out/decoys"

echo "== the package afterwards"
(cd "$work/out/ramdisk" && find . -type f | sort) | while read -r file; do
  if [ -f "$plain/$file" ] && cmp -s "$plain/$file" "$work/out/ramdisk/$file"; then
    state="plaintext"
  elif cmp -s "$work/package/$file" "$work/out/ramdisk/$file"; then
    state="untouched"
  else
    state="CHANGED, NOT THE PLAINTEXT"
  fi
  printf '   %-32s %s\n' "${file#./}" "$state"
done
[ -e "$work/out/ramdisk/flash.pkg" ] || echo "   flash.pkg                        deleted"
