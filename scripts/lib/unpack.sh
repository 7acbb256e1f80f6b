# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# Unpacking Debian packages into directories, as boards' parts, device roots and SDKs (again
# only when a package changed). Sourced after common.sh and private_apt.sh.

# "PACKAGE VERSION" of a .deb.
deb_version() { echo "$(dpkg-deb -f "$1" Package) $(dpkg-deb -f "$1" Version)"; }

# unpack_deb DEB DIR: the package alone in DIR.
unpack_deb() {
  local deb=$1 dir=$2
  [ "$(cat "$dir/.from" 2>/dev/null)" = "$deb" ] && return 0
  rm -rf "$dir"
  mkdir -p "$dir"
  dpkg-deb -x "$deb" "$dir"
  echo "$deb" >"$dir/.from"
}

# unpack_root DIR SUITE ARCH... -- PACKAGE...: the packages of the suite (the architectures
# as suite_apt takes them) unpacked together into DIR, as a device root or an SDK. Absolute
# symbolic links are made relative, so that they resolve inside DIR as a sysroot.
unpack_root() {
  local dir=$1 suite_args packages apt debs=()
  shift
  split_at_dashes suite_args packages "$@"
  suite_apt apt "${suite_args[@]}" || return 1
  mapfile -t debs < <(fetch_debs "${apt[@]}" -- "${packages[@]}")
  [ ${#debs[@]} -eq ${#packages[@]} ] || return 1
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
