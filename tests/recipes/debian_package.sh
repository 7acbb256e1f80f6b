# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# Building the Debian packages of debian/ as an engineer would, and checking them (sourced
# after scripts/lib.sh).

# The package of the engineers' commands: both commands, their pages and their bash
# completions, and nothing but what the host component and debhelper put there, nothing of
# the device's.
TOOLS_PACKAGE_NEEDS=(usr/bin/fwdecrypt-keytool usr/bin/fwdecrypt-package
                     usr/share/man/man1/fwdecrypt-keytool.1.gz usr/share/man/man1/fwdecrypt-package.1.gz
                     usr/share/bash-completion/completions/fwdecrypt-keytool
                     usr/share/bash-completion/completions/fwdecrypt-package)
TOOLS_PACKAGE_MAY=('usr/bin/fwdecrypt-*' 'usr/share/man/man1/fwdecrypt-*.1.gz'
                   'usr/share/doc/fwdecrypt-tools/*' 'usr/share/bash-completion/completions/*')

# check_tools_package DEB: the package holds what it needs and nothing else.
check_tools_package() {
  local listed file pattern
  listed=$(dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }')
  for file in "${TOOLS_PACKAGE_NEEDS[@]}"; do
    grep -qx "$file" <<<"$listed" || {
      echo "${1##*/} has no $file: $(tr '\n' ' ' <<<"$listed")" >&2
      return 1
    }
  done
  while IFS= read -r file; do
    for pattern in "${TOOLS_PACKAGE_MAY[@]}"; do
      # shellcheck disable=SC2053
      [[ $file != $pattern ]] || continue 2
    done
    echo "${1##*/} holds $file, which is none of the engineers' files" >&2
    return 1
  done <<<"$listed"
}

# build_debian_packages WORK: dpkg-buildpackage -b -us -uc -Pnocheck in a copy of this tree
# (it writes its packages into the directory above the tree), then lintian on every .deb:
# an error or a warning fails (a warning that does not apply is to be overridden in debian/
# with its reason; none is today).
build_debian_packages() {
  local work=$1 version tree
  version=$(dpkg-parsechangelog -l debian/changelog -S Version)
  tree=$work/fwdecrypt-$version
  rm -rf "$work"
  mkdir -p "$tree"
  # What git holds, with the changes not committed yet: a clean checkout of this tree; outside
  # a checkout, the tree without its build directories.
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard |
      tar --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -xf - -C "$tree"
  else
    tar --exclude='./build*' --exclude=./dist -cf - . | tar -xf - -C "$tree"
  fi
  (cd "$tree" && DEB_BUILD_OPTIONS="parallel=$(build_jobs)" dpkg-buildpackage -b -us -uc -Pnocheck) \
    >"$work.log" 2>&1 || {
    tail -n 40 "$work.log"
    return 1
  }
  if grep -q '^ *dh_auto_test' "$work.log"; then
    echo "the nocheck build ran the tests" >&2
    return 1
  fi
  local debs=("$work"/*.deb) deb
  check_tools_package "$work/fwdecrypt-tools_${version}_$(dpkg --print-architecture).deb" ||
    return 1
  local report status
  for deb in "${debs[@]}"; do
    status=0
    report=$(lintian --fail-on error,warning --info "$deb" 2>&1) || status=$?
    grep -v '^running with root privileges' <<<"$report" || true
    [ "$status" -eq 0 ] || {
      echo "lintian: $deb has errors or warnings (status $status)" >&2
      return 1
    }
  done
  echo "debian: ${debs[*]##*/}, lintian clean"
}
