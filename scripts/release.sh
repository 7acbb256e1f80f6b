#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Release archives of the static executables, as root on Debian 12 (amd64):
#   dist/fwdecrypt-VERSION-ARCH.tar.gz for each ARCH given (default: those the architecture
#   table, scripts/lib/architectures.sh, marks for release), dist/SHA256SUMS.
# Every archive links the same OpenSSL, its libcrypto built from source for the architecture
# (scripts/libcrypto.sh), once per run, shared by both builds below.
# For each architecture:
#  1. a static build in build-release/ARCH runs the whole test suite; its end-to-end tests
#     run the stripped executables (under qemu for ARM), and those very bytes are packed;
#  2. the archive gets what the install rules install (the executables and their manual
#     pages and the project's licence), the user's README (not the maintainers' docs/), an
#     install note, the licence texts of the project and of what is linked in, and the Debian
#     package versions it was built from;
#  3. a second static build, in another directory and without the tests, must give the
#     same archive byte for byte: for every architecture, unless FWDECRYPT_REPRODUCE names
#     the architectures to rebuild (the test suite's release stage rebuilds amd64's alone).
# File times in the archives are SOURCE_DATE_EPOCH, by default the last commit's time.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
source scripts/libcrypto.sh

arches=("$@")
[ ${#arches[@]} -gt 0 ] || mapfile -t arches < <(table_keys ARCHITECTURE release yes)
read -ra reproduced <<<"${FWDECRYPT_REPRODUCE:-${arches[*]}}"

# Whether ARCH's archive is built a second time to prove it reproducible.
reproduced() {
  local arch
  for arch in "${reproduced[@]}"; do [ "$arch" != "$1" ] || return 0; done
  return 1
}

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) || {
    echo "not a git checkout: set SOURCE_DATE_EPOCH" >&2
    exit 1
  }
fi
export SOURCE_DATE_EPOCH

# A fresh static build; further arguments go to cmake.
build_static() {
  local dir=$1
  shift
  rm -rf "$dir"
  build_fwdecrypt "$dir" -DFWDECRYPT_STATIC=ON "$@"
}

# Each executable the install rules name, installed and stripped into ROOT.
install_stripped() {
  local dir=$1 root=$2
  DESTDIR=$root cmake --install "$dir" --prefix / --strip >/dev/null
}

# The packed files are the tested ones; each is static and carries its version.
check_executables() {
  local dir=$1 root=$2 arch=$3 version=$4
  local runner
  runner=$(arch_field "$arch" qemu)
  [ "$runner" != - ] || runner=
  local packed=("$root"/sbin/* "$root"/bin/*) tested=("$dir"/stripped/*)
  [ ${#tested[@]} -eq ${#packed[@]} ] || {
    echo "packed ${#packed[@]} executables, the build tested ${#tested[@]}" >&2
    return 1
  }
  for file in "${packed[@]}"; do
    local name=${file##*/}
    cmp "$file" "$dir/stripped/$name"
    built_for "$arch" "$file" || {
      echo "$name is not built for $arch" >&2
      return 1
    }
    if readelf -lW "$file" | grep -q 'INTERP' || readelf -dW "$file" | grep -q 'NEEDED'; then
      echo "$name is not statically linked" >&2
      return 1
    fi
  done
  attributes_fit "$arch" "${packed[@]}"
  grep -aq "fwdecrypt $version (OpenSSL " "$root/sbin/fwdecrypt"
  for file in "$root"/bin/*; do
    local name=${file##*/} out
    out=$($runner "$file" --version)
    echo "$out"
    [[ $out == "$name $version (OpenSSL "*")" ]] || {
      echo "$name --version printed: $out" >&2
      return 1
    }
  done
}

# The Debian package that holds a file (the file itself, or the link to it), and its installed
# version: a record of what was linked in, whatever the archive holds now (a new machine has
# its image's versions); nothing is chosen by it.
package_of() {
  local file=$1 owner
  [ -e "$file" ] || {
    echo "no such file: '$file'" >&2
    return 1
  }
  owner=$(dpkg -S "$(realpath "$file")" 2>/dev/null || dpkg -S "$(realpath -s "$file")")
  owner=${owner%%: *}
  echo "$owner $(dpkg-query -W -f='${Version}' "$owner" 2>/dev/null || echo "(version unknown)")"
}

# The C++ compiler a build used (a toolchain file's compiler is not in the cache).
compiler_of() {
  sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$1"/CMakeFiles/*/CMakeCXXCompiler.cmake
}

# PACKAGES and licenses/: what is linked in (libcrypto, the C library, libstdc++, libgcc) and
# what built it, as Debian packages; each linked package's copyright file.
describe_packages() {
  local dir=$1 root=$2 arch=$3
  local cxx linked=() file package
  cxx=$(compiler_of "$dir")
  [ -x "$cxx" ] || {
    echo "no compiler found for $dir" >&2
    return 1
  }
  for file in libc.a libstdc++.a libgcc.a libgcc_eh.a; do
    linked+=("$(realpath "$("$cxx" -print-file-name="$file")")")
  done
  mkdir -p "$root/licenses"
  {
    echo "fwdecrypt for $arch was built on Debian $(cut -d. -f1 /etc/debian_version) from these packages."
    echo
    echo "Linked into the executables:"
    libcrypto_describe "$arch" "$root"
    for file in "${linked[@]}"; do
      package=$(package_of "$file")
      printf '  %-14s %s\n' "${file##*/}" "$package"
      package=${package%% *}
      cp "/usr/share/doc/${package%%:*}/copyright" "$root/licenses/${package%%:*}.copyright"
    done
    echo
    echo "Toolchain:"
    printf '  %-14s %s\n' compiler "$(package_of "$cxx")"
    # The native compiler names its linker without a path ("ld"): look it up as the shell would.
    printf '  %-14s %s\n' linker "$(package_of "$(command -v "$("$cxx" -print-prog-name=ld)")")"
    printf '  %-14s %s\n' cmake "$(package_of "$(command -v cmake)")"
  } >"$root/PACKAGES"
}

write_install_note() {
  local dir=$1 root=$2 arch=$3 version=$4
  local kernel cpu
  kernel=$(readelf -nW "$root/sbin/fwdecrypt" | sed -n 's/.*OS: Linux, ABI: \([0-9.]*\).*/\1/p')
  cpu=$(arch_field "$arch" processor)
  cat >"$root/INSTALL" <<EOF
fwdecrypt $version, static executables for $arch

They need no shared library: Linux $kernel or later on $cpu.

  sbin/fwdecrypt           the device tool: copy to /usr/sbin on the device
  bin/fwdecrypt-keytool    creates and checks key stores: on the device or an engineer's machine
  bin/*                    the other engineers' commands

Built in, fixed at build time (another value needs a build from source: README, "Deploying"):
  key store        $(cache_value "$dir" FWDECRYPT_KEY_STORE)
                   (owned by root, mode 0600, made with fwdecrypt-keytool create)
  event daemon     $(cache_value "$dir" FWDECRYPT_EVENT_DAEMON)
  services         $(cache_value "$dir" FWDECRYPT_SERVICES)
  front ends       $(cache_value "$dir" FWDECRYPT_FRONTENDS)

fwdecrypt reads no option but "-d": ANY run of it prepares the device (kills the daemon and
the front ends, stops the services, deletes /mnt/ramdisk/flash.pkg, remounts the ramdisk).
Run it only as the upgrade process does. Its version: strings fwdecrypt | grep '^fwdecrypt '.
The OpenSSL inside reads no OpenSSL configuration file.

share/man/  the manual pages: man -l share/man/man8/fwdecrypt.8, and so on
share/bash-completion/completions/  bash completion of the engineers' commands
licenses/   fwdecrypt's licence (Apache-2.0, also share/doc/fwdecrypt/LICENSE), and the
            copyright and licence texts of what is linked in: OpenSSL's from the source that
            was built, the rest from their Debian packages
PACKAGES    the Debian package versions this was built from
EOF
}

# ARCHIVE from the install tree of build DIR: a directory fwdecrypt-VERSION-ARCH with fixed
# owners, modes and times, sorted, gzip without a name or time stamp.
pack() {
  local dir=$1 arch=$2 version=$3 archive=$4
  local staging name=fwdecrypt-$version-$arch
  staging=$(mktemp -d)
  local root=$staging/$name
  install_stripped "$dir" "$root"
  cp README.md "$root/"
  write_install_note "$dir" "$root" "$arch" "$version"
  describe_packages "$dir" "$root" "$arch"
  cp LICENSE "$root/licenses/fwdecrypt.LICENSE"
  find "$root" -type d -exec chmod 0755 {} +
  find "$root" -type f -exec chmod 0644 {} +
  chmod 0755 "$root"/sbin/* "$root"/bin/*
  tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    --format=gnu -C "$staging" -cf - "$name" | gzip -9n >"$archive"
  echo "$root"
}

# Names the members in which two archives differ.
explain_difference() {
  local work
  work=$(mktemp -d)
  mkdir "$work/a" "$work/b"
  tar -xzf "$1" -C "$work/a"
  tar -xzf "$2" -C "$work/b"
  diff -r "$work/a" "$work/b" || true
  rm -rf "$work"
}

release_architecture() {
  local arch=$1 cmake_args=()
  ensure_architecture "$arch" cmake_args
  libcrypto_build "$arch"
  mapfile -t -O ${#cmake_args[@]} cmake_args < <(libcrypto_cmake_args "$arch")
  # A device-root architecture links the cross compiler's own C library; GoogleTest comes
  # from the architecture's Debian package, unpacked.
  if [ "$(arch_field "$arch" libraries)" = root ]; then
    local suite gtest
    suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
    gtest=$DEVICE_CACHE/gtest-$suite-$arch
    unpack_root "$gtest" "$suite" "$(dpkg --print-architecture)" "$arch" -- "libgtest-dev:$arch"
    cmake_args+=("-DCMAKE_FIND_ROOT_PATH=$(realpath "$gtest")")
  fi
  local dir=build-release/$arch again
  again=$(mktemp -d /tmp/fwdecrypt-rebuild.XXXXXX)

  echo "--- $arch: static build and the whole test suite"
  build_static "$dir" "${SUITE_BUILD[@]}" "${cmake_args[@]}"
  run_suite "$dir"
  local version root
  version=$(cache_value "$dir" CMAKE_PROJECT_VERSION)
  local archive=dist/fwdecrypt-$version-$arch.tar.gz
  root=$(pack "$dir" "$arch" "$version" "$archive")
  check_executables "$dir" "$root" "$arch" "$version"
  # For the device stage, which boots these files only when they are of the tree it tests.
  source_state >"$dir/tested-source"
  (cd "$root" && stat -c '  %s bytes  %n' sbin/* bin/*)
  rm -rf "$(dirname "$root")"

  if ! reproduced "$arch"; then
    rm -rf "$again"
    echo "--- $arch: not built again (FWDECRYPT_REPRODUCE=${reproduced[*]})"
    return 0
  fi
  echo "--- $arch: the same archive again from $again/$arch"
  # Without GoogleTest: the tests must not matter to what is shipped (and are never needed
  # for it; CMake would say that the GTest setting went unused).
  build_static "$again/$arch" "${cmake_args[@]}" -DFWDECRYPT_TESTS=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON --no-warn-unused-cli
  root=$(pack "$again/$arch" "$arch" "$version" "$again/again.tar.gz")
  rm -rf "$(dirname "$root")"
  if ! cmp "$archive" "$again/again.tar.gz"; then
    explain_difference "$archive" "$again/again.tar.gz"
    echo "$arch: the second build gave a different archive; not reproducible" >&2
    return 1
  fi
  rm -rf "$again"
  echo "--- $arch: $archive reproduced byte for byte"
}

# qemu-user traces the static executables' system calls in the tests, amd64's too.
ensure_packages "${FWDECRYPT_PACKAGES[@]}" qemu-user
[ "$(dpkg --print-architecture)" = amd64 ] || {
  echo "release builds run on amd64 Debian 12" >&2
  exit 1
}
rm -rf dist
mkdir -p dist
for arch in "${arches[@]}"; do
  start=$SECONDS
  release_architecture "$arch"
  echo "--- $arch done in $((SECONDS - start))s"
done
(cd dist && sha256sum fwdecrypt-*.tar.gz >SHA256SUMS && sha256sum -c SHA256SUMS)
