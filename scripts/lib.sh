# SPDX-License-Identifier: Apache-2.0
# Shared by the scripts: installs what is missing and builds. Debian 12, as root.

# groff-base: the suite renders the manual pages and fails on any warning.
# btrfs-progs and xfsprogs make the copy-on-write file systems on which host decryption is
# tested to refuse, not die in the middle of, a file it has no room to rewrite; e2fsprogs the
# disk-backed ext4 on which a package is tested to be on the disk once encrypt says so.
FWDECRYPT_PACKAGES=(cmake make g++ libssl-dev libgtest-dev openssl psmisc util-linux mount procps
                    groff-base btrfs-progs xfsprogs e2fsprogs)
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
DEVICE_PACKAGES=(qemu-system-arm cpio file)

apt_updated=
apt_update_once() {
  if [ -z "$apt_updated" ]; then
    apt-get update -qq
    apt_updated=1
  fi
}

# Installs the named Debian packages that are not installed yet.
ensure_packages() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    apt_update_once
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" \
      >/dev/null
  fi
}

# The architectures the project builds for, one a line, fields separated by '|':
#   arch       Debian's name; a cmake/ARCH-toolchain.cmake builds for it (but amd64, this
#              machine's own)
#   libraries  where the target's libraries come from: "host" (this machine's), "multiarch"
#              (Debian 12's packages of the architecture installed beside this machine's) or
#              "root" (a device root only, unpacked by the device stage)
#   triplet    the GNU triplet: the cross tools' prefix and the multiarch directory
#   qemu       qemu-user's program for running its executables here
#   machine    what readelf -h says of its executables
#   board      the emulated board of the device stage (qemu-system)
#   kernel     Debian's kernel metapackage (name:arch) that board boots
#   processor  what a device needs, as the release's install note says it
ARCHITECTURE_TABLE='
amd64 | host      | x86_64-linux-gnu    | -            | Advanced Micro Devices X86-64 | -                                           | -                 | x86-64
armhf | multiarch | arm-linux-gnueabihf | qemu-arm     | ARM                           | qemu-system-arm -M virt -cpu cortex-a15     | linux-image-armmp:armhf | 32-bit ARMv7-A or later with hardware floating point (EABI hard-float)
arm64 | multiarch | aarch64-linux-gnu   | qemu-aarch64 | AArch64                       | qemu-system-aarch64 -M virt -cpu cortex-a53 | linux-image-arm64:arm64 | 64-bit ARM (AArch64)
armel | root      | arm-linux-gnueabi   | qemu-arm     | ARM                           | qemu-system-arm -M virt -cpu cortex-a15     | linux-image-armmp:armhf | 32-bit ARMv5TE or later, soft float (EABI soft-float)
'
ARCHITECTURE_FIELDS=(arch libraries triplet qemu machine board kernel processor)

# arch_field ARCH FIELD: the field of the architecture's line in the table.
arch_field() {
  local arch=$1 field=$2 i
  for i in "${!ARCHITECTURE_FIELDS[@]}"; do
    [ "${ARCHITECTURE_FIELDS[$i]}" = "$field" ] && break
  done
  [ "${ARCHITECTURE_FIELDS[$i]}" = "$field" ] || {
    echo "no architecture field $field" >&2
    return 1
  }
  local value
  value=$(awk -F'|' -v a="$arch" -v n=$((i + 1)) '
    { gsub(/^ +| +$/, "", $1) } $1 == a { gsub(/^ +| +$/, "", $n); print $n; found = 1 }
    END { exit !found }' <<<"$ARCHITECTURE_TABLE") || {
    echo "unknown architecture: $arch ($(awk -F'|' 'NF { gsub(/ /, "", $1); printf "%s ", $1 }' <<<"$ARCHITECTURE_TABLE"))" >&2
    return 1
  }
  echo "$value"
}

# The architecture whose executables readelf calls MACHINE (the first such line).
arch_of_machine() {
  awk -F'|' -v m="$1" '{ gsub(/^ +| +$/, "", $1); gsub(/^ +| +$/, "", $5) } $5 == m { print $1; exit }' <<<"$ARCHITECTURE_TABLE"
}

# A multiarch architecture as a further dpkg architecture beside the host's, with its
# compiler, qemu-user and the libraries the builds and tests link.
ensure_multiarch() {
  local arch=$1 triplet
  triplet=$(arch_field "$arch" triplet)
  if ! grep -qx "$arch" <<<"$(dpkg --print-foreign-architectures)"; then
    dpkg --add-architecture "$arch"
    apt_updated=
  fi
  ensure_packages "g++-$triplet" qemu-user "libc6:$arch" "libstdc++6:$arch" "libssl-dev:$arch" \
    "libgtest-dev:$arch"
}

# What a build for the given Debian architecture needs: cmake arguments in the array
# named by the second argument. A device-root architecture gets its compiler here; its
# root is the caller's (-DCMAKE_SYSROOT).
ensure_architecture() {
  local arch=$1
  local -n architecture_args=$2
  local libraries
  libraries=$(arch_field "$arch" libraries)
  architecture_args=()
  case $libraries in
    host) return 0 ;;
    multiarch) ensure_multiarch "$arch" ;;
    root) ensure_packages "g++-$(arch_field "$arch" triplet)" qemu-user ;;
  esac
  architecture_args=("-DCMAKE_TOOLCHAIN_FILE=cmake/$arch-toolchain.cmake")
}

# The one value of a cache entry of a build directory.
cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

# Configures and builds into the given directory; further arguments go to cmake.
build_fwdecrypt() {
  local build_dir=$1
  shift
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$build_dir" -j"$(nproc)"
}

# Packages of another Debian release or of an architecture this machine has not added, for
# building and booting devices: downloaded and unpacked, never installed. Kept between runs
# here; a machine without it fetches them again.
DEVICE_CACHE=${FWDECRYPT_DEVICE_CACHE:-/var/cache/fwdecrypt-device}

# The archive address that this machine's apt sources give for its own release; the other
# releases are suites of the same archive. Read from the sources alone: a machine that has
# not fetched its lists yet has it too.
host_archive() {
  local codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  # shellcheck disable=SC2016
  apt-get indextargets --no-release-info --format '$(RELEASE) $(REPO_URI)' | awk -v r="$codename" '$1 == r { print $2; exit }'
}

# suite_apt SUITE ARCH...: sets SUITE_APT to the options of a private apt configuration for
# the Debian release SUITE (bullseye, bookworm...) and the architectures given, the first
# as the native one: its own sources, lists, status and cache under DEVICE_CACHE, on the
# archive of this machine's sources (the suite alone: the security archive here carries no
# armhf or armel). Its lists are refreshed once a day. SUITE_APT_LINES, where set, are the
# sources list instead (e.g. deb-src lines), for a configuration named SUITE.
SUITE_APT_LINES=()
suite_apt() {
  local suite=$1
  shift
  local dir=$DEVICE_CACHE/apt/$suite-$(IFS=-; echo "$*")
  SUITE_APT=(-o "Dir::Etc::SourceList=$dir/sources.list" -o "Dir::Etc::SourceParts=$dir/empty"
             -o "Dir::Etc::Preferences=$dir/empty/none" -o "Dir::Etc::PreferencesParts=$dir/empty"
             -o "Dir::State=$dir/state" -o "Dir::State::status=$dir/status" -o "Dir::Cache=$dir/cache"
             -o "APT::Architecture=$1" -o "APT::Architectures=" -o Acquire::Languages=none
             -o APT::Sandbox::User=root -o Debug::NoLocking=true)
  local arch
  for arch in "$@"; do SUITE_APT+=(-o "APT::Architectures::=$arch"); done
  [ -z "$(find "$dir/updated" -mmin -1440 2>/dev/null)" ] || return 0
  ensure_packages debian-archive-keyring
  local archive
  archive=$(host_archive "")
  [ -n "$archive" ] || {
    echo "this machine's apt sources name no archive for its own release" >&2
    return 1
  }
  mkdir -p "$dir/empty" "$dir/state/lists/partial" "$dir/cache/archives/partial"
  : >"$dir/status"
  if [ ${#SUITE_APT_LINES[@]} -gt 0 ]; then
    printf '%s\n' "${SUITE_APT_LINES[@]}"
  else
    echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $archive $suite main"
  fi >"$dir/sources.list"
  apt-get "${SUITE_APT[@]}" update -qq >/dev/null
  touch "$dir/updated"
}

# A field of a package's candidate version in the apt lists: this machine's (refreshed once
# if unknown) or, inside with_suite, the suite's.
candidate_field() {
  local package=$1 field=$2 value
  value=$(apt-cache "${SUITE_APT[@]}" show --no-all-versions "$package" 2>/dev/null | sed -n "s/^$field: //p")
  if [ -z "$value" ] && [ ${#SUITE_APT[@]} -eq 0 ]; then
    apt_update_once
    value=$(apt-cache show --no-all-versions "$package" | sed -n "s/^$field: //p")
  fi
  [ -n "$value" ] || {
    echo "no $field for $package in the apt lists" >&2
    return 1
  }
  echo "$value"
}

# The cached .debs of the PACKAGEs (name:arch, or name for this machine's architecture) in
# their candidate versions, one a line in the order given, downloaded if missing. One look-up
# for all: each apt-cache call reads the whole lists.
fetch_debs() {
  local stanzas
  stanzas=$(apt-cache "${SUITE_APT[@]}" show --no-all-versions "$@" 2>/dev/null |
    awk '/^Package: / { p = $2 } /^Architecture: / { a = $2 } /^Version: / { v = $2 }
         /^$/ { if (p != "") print p, a, v; p = "" } END { if (p != "") print p, a, v }')
  local package name arch version file files=() missing=()
  for package in "$@"; do
    name=${package%%:*}
    arch=${package#"$name"}
    arch=${arch#:}
    read -r _ arch version < <(awk -v n="$name" -v a="${arch:-$(dpkg --print-architecture)}" \
      '$1 == n && ($2 == a || $2 == "all") { print; exit }' <<<"$stanzas") || {
      echo "no candidate for $package in the apt lists" >&2
      return 1
    }
    file="$DEVICE_CACHE/${name}_${version//:/%3a}_$arch.deb"
    files+=("$file")
    [ -f "$file" ] || missing+=("$package=$version")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    mkdir -p "$DEVICE_CACHE"
    (cd "$DEVICE_CACHE" && apt-get "${SUITE_APT[@]}" download -q "${missing[@]}" 2>&1 |
      grep -v '^W: Download is performed unsandboxed' >&2) || true
  fi
  for file in "${files[@]}"; do
    [ -f "$file" ] || {
      echo "could not download ${file##*/} into $DEVICE_CACHE" >&2
      return 1
    }
    echo "$file"
  done
}

# The cached .deb of PACKAGE (name:arch) in its candidate version, downloaded if missing.
# This machine's lists are refreshed once if they lack it.
fetch_deb() {
  [ ${#SUITE_APT[@]} -eq 0 ] || {
    fetch_debs "$1"
    return
  }
  fetch_debs "$1" 2>/dev/null && return 0
  apt_update_once
  fetch_debs "$1"
}
SUITE_APT=()

# on_suite SUITE ARCH -- COMMAND...: runs the command (fetch_deb, candidate_field...) on this
# machine's apt lists where they serve SUITE and ARCH, else on the suite's private
# configuration.
on_suite() {
  local suite=$1 arch=$2 native foreign
  shift 3
  native=$(dpkg --print-architecture)
  foreign=$(dpkg --print-foreign-architectures)
  if [ "$suite" = "$(. /etc/os-release && echo "$VERSION_CODENAME")" ] &&
    { [ "$arch" = "$native" ] || grep -qx "$arch" <<<"$foreign"; }; then
    "$@"
  else
    with_suite "$suite" "$native" "$arch" -- "$@"
  fi
}

# with_suite SUITE ARCH... -- COMMAND...: runs the command (fetch_deb, candidate_field...)
# on the suite's private apt configuration.
with_suite() {
  local args=()
  while [ "$1" != -- ]; do
    args+=("$1")
    shift
  done
  shift
  suite_apt "${args[@]}"
  "$@"
  local status=$?
  SUITE_APT=()
  return $status
}

deb_version() { echo "$(dpkg-deb -f "$1" Package) $(dpkg-deb -f "$1" Version)"; }

unpack_deb() {
  local deb=$1 dir=$2
  [ "$(cat "$dir/.from" 2>/dev/null)" = "$deb" ] && return 0
  rm -rf "$dir"
  mkdir -p "$dir"
  dpkg-deb -x "$deb" "$dir"
  echo "$deb" >"$dir/.from"
}

# unpack_root DIR SUITE ARCH... -- PACKAGE...: the packages of the suite unpacked together
# into DIR, as a device root or an SDK (again only when a package changed). Absolute
# symbolic links are made relative, so that they resolve inside DIR as a sysroot.
unpack_root() {
  local dir=$1 suite_args=()
  shift
  while [ "$1" != -- ]; do
    suite_args+=("$1")
    shift
  done
  shift
  local debs=()
  suite_apt "${suite_args[@]}"
  mapfile -t debs < <(fetch_debs "$@")
  SUITE_APT=()
  [ ${#debs[@]} -eq $# ] || return 1
  [ "$(cat "$dir/.from" 2>/dev/null)" = "${debs[*]}" ] && return 0
  rm -rf "$dir"
  mkdir -p "$dir"
  local deb
  for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$dir"; done
  local link target
  while IFS= read -r link; do
    target=$(readlink "$link")
    ln -sfn "$(realpath -m -s --relative-to="$(dirname "$link")" "$dir$target")" "$link"
  done < <(find "$dir" -type l -lname '/*')
  echo "${debs[*]}" >"$dir/.from"
}
