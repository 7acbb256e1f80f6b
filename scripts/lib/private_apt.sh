# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# Debian packages of another release, or of an architecture this machine has not added, for
# building and booting devices: looked up through a private apt configuration, downloaded and
# kept, never installed. Sourced after common.sh and install.sh.
#
# The look-ups take apt's options first, ended by "--": none for this machine's own apt
# configuration and lists, or the private configuration's (suite_apt).

# The downloaded packages are kept here between runs; a machine without them fetches them
# again.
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

# suite_apt OPTIONS SUITE ARCH... [-- SOURCE_LINE...]: sets the array named OPTIONS to apt's
# options for a private configuration for the Debian release SUITE (bullseye, bookworm...)
# and the architectures given, the first as the native one: its own sources, lists, status
# and cache under DEVICE_CACHE, on the archive of this machine's sources (the suite alone: the
# security archive here carries no armhf or armel), or on the SOURCE_LINEs given (deb-src
# lines, say), for a configuration named SUITE. Its lists are refreshed once a day.
suite_apt() {
  local -n apt_options=$1
  local suite=$2 arches source_lines
  split_at_dashes arches source_lines "${@:3}"
  set -- "${arches[@]}"
  local dir
  dir=$DEVICE_CACHE/apt/$suite-$(IFS=-; echo "$*")
  apt_options=(-o "Dir::Etc::SourceList=$dir/sources.list" -o "Dir::Etc::SourceParts=$dir/empty"
               -o "Dir::Etc::Preferences=$dir/empty/none" -o "Dir::Etc::PreferencesParts=$dir/empty"
               -o "Dir::State=$dir/state" -o "Dir::State::status=$dir/status" -o "Dir::Cache=$dir/cache"
               -o "APT::Architecture=$1" -o "APT::Architectures=" -o Acquire::Languages=none
               -o APT::Sandbox::User=root -o Debug::NoLocking=true)
  local arch
  for arch in "$@"; do apt_options+=(-o "APT::Architectures::=$arch"); done
  [ -z "$(find "$dir/updated" -mmin -1440 2>/dev/null)" ] || return 0
  ensure_packages debian-archive-keyring
  if [ ${#source_lines[@]} -eq 0 ]; then
    local archive
    archive=$(host_archive)
    [ -n "$archive" ] || {
      echo "this machine's apt sources name no archive for its own release" >&2
      return 1
    }
    source_lines=("deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $archive $suite main")
  fi
  mkdir -p "$dir/empty" "$dir/state/lists/partial" "$dir/cache/archives/partial"
  : >"$dir/status"
  printf '%s\n' "${source_lines[@]}" >"$dir/sources.list"
  # Checked here, not left to errexit: callers run this under `||`, where bash ignores it, and
  # a failed update must not be marked fresh.
  apt-get "${apt_options[@]}" update -qq >/dev/null || {
    echo "apt could not update the lists of $suite" >&2
    return 1
  }
  touch "$dir/updated"
}

# candidate_field [APT_OPTION...] -- PACKAGE FIELD: a field of the package's candidate
# version in the apt lists (this machine's are refreshed once if they lack it).
candidate_field() {
  local apt args
  split_at_dashes apt args "$@"
  local package=${args[0]} field=${args[1]} value
  value=$(apt-cache "${apt[@]}" show --no-all-versions "$package" 2>/dev/null | sed -n "s/^$field: //p")
  if [ -z "$value" ] && [ ${#apt[@]} -eq 0 ]; then
    apt_update_once
    value=$(apt-cache show --no-all-versions "$package" | sed -n "s/^$field: //p")
  fi
  [ -n "$value" ] || {
    echo "no $field for $package in the apt lists" >&2
    return 1
  }
  echo "$value"
}

# fetch_debs [APT_OPTION...] -- PACKAGE...: the cached .debs of the PACKAGEs (name:arch, or
# name for this machine's architecture) in their candidate versions, one a line in the order
# given, downloaded if missing. One look-up for all: each apt-cache call reads the whole lists.
fetch_debs() {
  local apt packages
  split_at_dashes apt packages "$@"
  local stanzas
  stanzas=$(apt-cache "${apt[@]}" show --no-all-versions "${packages[@]}" 2>/dev/null |
    awk '/^Package: / { p = $2 } /^Architecture: / { a = $2 } /^Version: / { v = $2 }
         /^$/ { if (p != "") print p, a, v; p = "" } END { if (p != "") print p, a, v }')
  local package name arch version file files=() missing=()
  for package in "${packages[@]}"; do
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
    (cd "$DEVICE_CACHE" && apt-get "${apt[@]}" download -q "${missing[@]}" 2>&1 |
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

# fetch_deb [APT_OPTION...] -- PACKAGE: the cached .deb of PACKAGE (name:arch) in its
# candidate version, downloaded if missing. This machine's lists are refreshed once if they
# lack it.
fetch_deb() {
  local apt package
  split_at_dashes apt package "$@"
  [ ${#apt[@]} -eq 0 ] || {
    fetch_debs "${apt[@]}" -- "${package[@]}"
    return
  }
  fetch_debs -- "${package[@]}" 2>/dev/null && return 0
  apt_update_once
  fetch_debs -- "${package[@]}"
}

# on_suite SUITE ARCH -- COMMAND ARG...: runs COMMAND [APT_OPTION...] -- ARG... (fetch_deb,
# candidate_field...) on this machine's apt configuration where its lists serve SUITE and
# ARCH, else on the suite's private configuration.
on_suite() {
  local where command
  split_at_dashes where command "$@"
  local suite=${where[0]} arch=${where[1]} native apt=()
  native=$(dpkg --print-architecture)
  if [ "$suite" != "$(. /etc/os-release && echo "$VERSION_CODENAME")" ] ||
    { [ "$arch" != "$native" ] && ! grep -qx "$arch" <<<"$(dpkg --print-foreign-architectures)"; }; then
    suite_apt apt "$suite" "$native" "$arch" || return 1
  fi
  "${command[0]}" "${apt[@]}" -- "${command[@]:1}"
}
