# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# What the scripts install on this machine (Debian 12, as root), and installing it.

# groff-base: the suite renders the manual pages and fails on any warning.
# btrfs-progs and xfsprogs make the copy-on-write file systems (btrfs, a reflinked copy on
# XFS, an overlay on btrfs) on which host decryption is tested on a full disk to fail as
# writes fail, leaving nothing behind; e2fsprogs the disk-backed ext4 on which a package is
# tested to be on the disk once encrypt says so.
# dpkg-dev: dpkg-buildflags, the flags of Debian's packages, which the native build is held to.
# The suite checks the scripts with shellcheck.
# shellcheck disable=SC2034  # for the scripts that source this file
FWDECRYPT_PACKAGES=(cmake make g++ libssl-dev libgtest-dev openssl psmisc util-linux mount procps
                    groff-base btrfs-progs xfsprogs e2fsprogs dpkg-dev shellcheck)
# shellcheck disable=SC2034  # for the scripts that source this file
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# shellcheck disable=SC2034  # for the scripts that source this file
DEVICE_PACKAGES=(qemu-system-arm cpio file)
# The recipes stage (tests/recipes): ninja-build is the generator Buildroot's and Yocto's
# CMake steps use, which their replays use too; debhelper (dh, its CMake build system) and
# dpkg-dev (dpkg-buildpackage) build the Debian packages of debian/, lintian checks them.
# shellcheck disable=SC2034  # for the scripts that source this file
RECIPES_PACKAGES=(ninja-build debhelper dpkg-dev lintian)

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
