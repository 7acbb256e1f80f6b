# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# Replaying what Buildroot and Yocto pass to CMake for the recipes of contrib/, and reading
# those recipes (sourced after scripts/lib.sh). Neither build system runs here: the options
# are taken from the recipe files themselves, Buildroot's through GNU make, so that a replay
# and its recipe cannot say different things.

BUILDROOT_TREE=contrib/buildroot
BUILDROOT_PACKAGE=$BUILDROOT_TREE/package/fwdecrypt
YOCTO_LAYER=contrib/yocto/meta-fwdecrypt
# The recipes are built against the device stage's Debian 12 root of its way-1 deployment
# (tests/device/deployments.sh, sourced first), as a build system's staging directory or
# sysroot; the way1 stage builds on the same root.
RECIPES_ARCH=$(deployment_field "$WAY1_DEPLOYMENT" arch)

# The Yocto recipe (its name carries the version).
yocto_recipe() {
  local recipes=("$YOCTO_LAYER"/recipes-support/fwdecrypt/fwdecrypt_*.bb)
  if [ ${#recipes[@]} -ne 1 ] || [ ! -f "${recipes[0]}" ]; then
    echo "no single fwdecrypt_VERSION.bb in $YOCTO_LAYER/recipes-support/fwdecrypt" >&2
    return 1
  fi
  echo "${recipes[0]}"
}

# The Kconfig string defaults of the package's Config.in, as .config lines (NAME="VALUE").
kconfig_defaults() {
  awk '/^config / { name = $2 } name != "" && /^[ \t]+default "/ {
         sub(/^[ \t]+default /, ""); print name "=" $0 }' "$BUILDROOT_PACKAGE/Config.in"
}

# buildroot_value CONFIG VARIABLE: a variable of fwdecrypt.mk as Buildroot's make expands
# it, under the configuration CONFIG (a .config file). qstrip is Buildroot's; the package
# infrastructure's macros are left empty.
buildroot_value() {
  local config=$1 variable=$2
  make --no-print-directory -s -f - <<MAKE
qstrip = \$(strip \$(subst ",,\$(1)))
BR2_EXTERNAL_FWDECRYPT_PATH := $PWD/$BUILDROOT_TREE
include $config
include \$(BR2_EXTERNAL_FWDECRYPT_PATH)/package/fwdecrypt/fwdecrypt.mk
\$(info \$($variable))
all: ;
MAKE
}

# bitbake_value RECIPE VARIABLE [NAME=VALUE...]: a variable as the recipe assigns it (=, or
# ?= where nothing else does), lines continued with a backslash joined and ${NAME} of the
# recipe's other variables and of the given ones expanded, as BitBake would.
bitbake_value() {
  local recipe=$1 variable=$2
  shift 2
  awk -v wanted="$variable" -v given="$*" '
    BEGIN { n = split(given, pairs, " ")
            for (i = 1; i <= n; i++) { eq = index(pairs[i], "="); set[substr(pairs[i], 1, eq - 1)] = substr(pairs[i], eq + 1) } }
    { line = line $0 }
    /\\$/ { sub(/\\$/, "", line); next }
    match(line, /^[A-Za-z0-9_:${}-]+[ \t]*(\?=|=)[ \t]*"/) {
      head = substr(line, 1, RLENGTH); value = substr(line, RLENGTH + 1); sub(/"[ \t]*$/, "", value)
      weak = head ~ /\?=/; name = head; sub(/[ \t]*\??=.*/, "", name)
      if (!weak || !(name in set)) set[name] = value
    }
    { line = "" }
    END {
      if (!(wanted in set)) { print "no " wanted " in the recipe" > "/dev/stderr"; exit 1 }
      value = set[wanted]
      for (round = 0; round < 8 && match(value, /\$\{[A-Za-z0-9_]+\}/); round++)
        for (name in set) if (name ~ /^[A-Za-z0-9_]+$/) gsub("\\$\\{" name "\\}", set[name], value)
      print value
    }' "$recipe"
}

# check_cache BUILD NAME=VALUE...: the build's cache holds each value.
check_cache() {
  local build=$1 pair value
  shift
  for pair in "$@"; do
    value=$(cache_value "$build" "${pair%%=*}")
    [ "$value" = "${pair#*=}" ] || {
      echo "$build: ${pair%%=*} is '$value', the recipe passed '${pair#*=}'" >&2
      return 1
    }
  done
}

# check_tree DIR FILE...: DIR holds exactly these files (and their directories).
check_tree() {
  local dir=$1 found
  shift
  found=$(cd "$dir" && find . ! -type d | sed 's|^\./||' | sort)
  [ "$found" = "$(printf '%s\n' "$@" | sort)" ] || {
    echo "$dir holds:" >&2
    echo "$found" >&2
    echo "instead of: $*" >&2
    return 1
  }
}

# fill_template TEMPLATE OUTPUT NAME=VALUE...: TEMPLATE with each @NAME@ replaced.
fill_template() {
  local template=$1 output=$2 pair text
  shift 2
  text=$(cat "$template")
  for pair in "$@"; do text=${text//@${pair%%=*}@/${pair#*=}}; done
  mkdir -p "$(dirname "$output")"
  printf '%s\n' "$text" >"$output"
}

# A device's settings, none of them the project's defaults, as a Buildroot user's .config
# holds them after the defaults: they must reach the build's cache as written.
BUILDROOT_SETTINGS='BR2_PACKAGE_FWDECRYPT_KEY_STORE="/data/fwdecrypt/keystore"
BR2_PACKAGE_FWDECRYPT_EVENT_DAEMON="evd"
BR2_PACKAGE_FWDECRYPT_SERVICES="videod;storaged;micd;streamerd;discoveryd;httpd"
BR2_PACKAGE_FWDECRYPT_FRONTENDS="update.cgi;fwupdated"'

# replay_buildroot ROOT WORK: the target package's configure, build and install steps as
# pkg-cmake runs them, into WORK/target.
replay_buildroot() {
  local root=$1 work triplet
  work=$(realpath -m "$2")
  triplet=$(arch_field "$RECIPES_ARCH" triplet)
  rm -rf "$work"
  mkdir -p "$work/host/share/buildroot"
  { kconfig_defaults; echo "$BUILDROOT_SETTINGS"; } >"$work/.config"
  # The shell splits the values as it does Buildroot's command lines.
  local conf_opts build_opts install_opts value
  value=$(buildroot_value "$work/.config" FWDECRYPT_CONF_OPTS) || return 1
  eval "conf_opts=($value)" || return 1
  value=$(buildroot_value "$work/.config" FWDECRYPT_BUILD_OPTS) || return 1
  eval "build_opts=($value)" || return 1
  value=$(buildroot_value "$work/.config" FWDECRYPT_INSTALL_TARGET_OPTS) || return 1
  eval "install_opts=($value)" || return 1
  local toolchain=$work/host/share/buildroot/toolchainfile.cmake
  fill_template tests/recipes/buildroot/toolchainfile.cmake.in "$toolchain" "ROOT=$root" \
    "TRIPLET=/usr/bin/$triplet" "BARE_TRIPLET=$triplet" "SOURCE=$PWD" \
    "TARGET_CFLAGS=-D_LARGEFILE_SOURCE -D_LARGEFILE64_SOURCE -D_FILE_OFFSET_BITS=64 -O2 -g0 -D_FORTIFY_SOURCE=1"
  cp -r tests/recipes/buildroot/Platform "$work/host/share/buildroot/"
  local build=$work/build
  mkdir -p "$build"
  (cd "$build" && cmake "$OLDPWD" -G"Ninja" -DCMAKE_MAKE_PROGRAM="$(command -v ninja)" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="/usr" \
    -DCMAKE_INSTALL_RUNSTATEDIR="/run" -DCMAKE_COLOR_MAKEFILE=ON -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_DOC=OFF -DBUILD_DOCS=OFF -DBUILD_EXAMPLE=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TEST=OFF \
    -DBUILD_TESTS=OFF -DBUILD_TESTING=OFF -DENABLE_TEST=OFF -DCMAKE_RULE_MESSAGES=OFF -Wno-dev \
    -DBUILD_SHARED_LIBS=ON -DCMAKE_EXE_LINKER_FLAGS="" -DCMAKE_MODULE_LINKER_FLAGS="" \
    -DCMAKE_SHARED_LINKER_FLAGS="" -DOPTIMIZATION_FLAG="-O2" "${conf_opts[@]}") >"$work/configure.log" 2>&1 || {
    tail -n 40 "$work/configure.log"
    return 1
  }
  cmake --build "$build" -j"$(build_jobs)" "${build_opts[@]}" >"$work/build.log" 2>&1 || {
    tail -n 40 "$work/build.log"
    return 1
  }
  DESTDIR=$work/target cmake --install "$build" "${install_opts[@]}" >/dev/null
  local settings=() line
  while IFS= read -r line; do
    line=${line#BR2_PACKAGE_}
    value=${line#*=\"}
    settings+=("${line%%=*}=${value%\"}")
  done <<<"$BUILDROOT_SETTINGS"
  check_cache "$build" "${settings[@]}" BUILD_TESTING=OFF FWDECRYPT_TESTS=OFF FWDECRYPT_STATIC=OFF \
    || return 1
  check_tree "$work/target" usr/sbin/fwdecrypt usr/share/man/man8/fwdecrypt.8 \
    usr/share/doc/fwdecrypt/LICENSE || return 1
  built_for "$RECIPES_ARCH" "$work/target/usr/sbin/fwdecrypt" || return 1
  echo "buildroot: $(grep -c '^-D' <<<"$(printf '%s\n' "${conf_opts[@]}")") options of" \
    "FWDECRYPT_CONF_OPTS; the target holds the device tool, its page and the licence"
}

# Where cmake.bbclass's relative install directories point, from Yocto's defaults.
YOCTO_DIRS="prefix=/usr bindir=/usr/bin sbindir=/usr/sbin datadir=/usr/share mandir=/usr/share/man
docdir=/usr/share/doc PN=fwdecrypt"

# yocto_package TOOLS_FILES FILE: the package that ships the installed /FILE: the first of
# ${PN}-tools (listed before ${PN} by PACKAGES =+; TOOLS_FILES is its FILES, expanded),
# ${PN}-doc and ${PN} whose FILES holds it, as Yocto's default FILES say for the last two;
# "" where none does.
yocto_package() {
  local file=/$2 pattern
  for pattern in $1; do
    # shellcheck disable=SC2053
    [[ $file == $pattern || $file == $pattern/* ]] && { echo fwdecrypt-tools; return 0; }
  done
  case $file in
    /usr/share/man/* | /usr/share/doc/*) echo fwdecrypt-doc ;;
    /usr/sbin/* | /usr/bin/*) echo fwdecrypt ;;
  esac
}

# replay_yocto ROOT WORK: the recipe's configure, compile and install tasks as cmake.bbclass
# runs them, into WORK/image; then how the installed files split into packages.
replay_yocto() {
  local root=$1 work recipe triplet baseline
  work=$(realpath -m "$2")
  recipe=$(yocto_recipe)
  triplet=$(arch_field "$RECIPES_ARCH" triplet)
  baseline=$(arch_field "$RECIPES_ARCH" baseline)
  rm -rf "$work"
  mkdir -p "$work"
  # The configure task is a shell function: its shell splits EXTRA_OECMAKE.
  local extra value
  value=$(bitbake_value "$recipe" EXTRA_OECMAKE) || return 1
  eval "extra=($value)" || return 1
  local flags="$baseline --sysroot=$root -O2 -pipe -g -feliminate-unused-debug-types"
  flags+=" -fstack-protector-strong -D_FORTIFY_SOURCE=2 -Wformat -Wformat-security -Werror=format-security"
  fill_template tests/recipes/yocto-toolchain.cmake.in "$work/toolchain.cmake" "ROOT=$root" \
    "TRIPLET=/usr/bin/$triplet" "AR=/usr/bin/$triplet-gcc-ar" "FLAGS=$flags" \
    "LDFLAGS=-Wl,-O1 -Wl,--hash-style=gnu -Wl,--as-needed -Wl,-z,relro,-z,now"
  local build=$work/build
  cmake -G 'Ninja' -DCMAKE_MAKE_PROGRAM=ninja -S . -B "$build" \
    -DCMAKE_INSTALL_PREFIX:PATH=/usr -DCMAKE_INSTALL_BINDIR:PATH=bin \
    -DCMAKE_INSTALL_SBINDIR:PATH=sbin -DCMAKE_INSTALL_LIBEXECDIR:PATH=libexec \
    -DCMAKE_INSTALL_SYSCONFDIR:PATH=/etc -DCMAKE_INSTALL_SHAREDSTATEDIR:PATH=com \
    -DCMAKE_INSTALL_LOCALSTATEDIR:PATH=/var -DCMAKE_INSTALL_LIBDIR:PATH=lib \
    -DCMAKE_INSTALL_INCLUDEDIR:PATH=include -DCMAKE_INSTALL_DATAROOTDIR:PATH=share \
    -DPYTHON_EXECUTABLE:PATH= -DPython_EXECUTABLE:PATH= -DPython3_EXECUTABLE:PATH= \
    -DLIB_SUFFIX= -DCMAKE_INSTALL_SO_NO_EXE=0 -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
    -DCMAKE_NO_SYSTEM_FROM_IMPORTED=1 -DCMAKE_EXPORT_NO_PACKAGE_REGISTRY=ON \
    -DFETCHCONTENT_FULLY_DISCONNECTED=ON "${extra[@]}" -Wno-dev >"$work/configure.log" 2>&1 || {
    tail -n 40 "$work/configure.log"
    return 1
  }
  CMAKE_BUILD_PARALLEL_LEVEL=$(build_jobs) cmake --build "$build" --target all -- \
    >"$work/build.log" 2>&1 || {
    tail -n 40 "$work/build.log"
    return 1
  }
  DESTDIR=$work/image cmake --build "$build" --target install -- >/dev/null
  local names=() name
  for name in FWDECRYPT_KEY_STORE FWDECRYPT_EVENT_DAEMON FWDECRYPT_SERVICES FWDECRYPT_FRONTENDS; do
    value=$(bitbake_value "$recipe" "$name") || return 1
    names+=("$name=$value")
  done
  check_cache "$build" "${names[@]}" FWDECRYPT_TESTS=OFF || return 1
  local tools_files file package device=() tools=() unshipped=()
  # shellcheck disable=SC2016,SC2086
  tools_files=$(bitbake_value "$recipe" 'FILES:${PN}-tools' $YOCTO_DIRS) || return 1
  while IFS= read -r file; do
    package=$(yocto_package "$tools_files" "$file")
    case $package in
      fwdecrypt) device+=("$file") ;;
      fwdecrypt-tools) tools+=("$file") ;;
      "") unshipped+=("$file") ;;
    esac
  done < <(cd "$work/image" && find . ! -type d | sed 's|^\./||' | sort)
  [ ${#unshipped[@]} -eq 0 ] || {
    echo "yocto: installed but shipped in no package (installed-vs-shipped): ${unshipped[*]}" >&2
    return 1
  }
  [ "${device[*]}" = usr/sbin/fwdecrypt ] || {
    echo "yocto: the device package would hold ${device[*]}, not only usr/sbin/fwdecrypt" >&2
    return 1
  }
  for file in usr/bin/fwdecrypt-package usr/bin/fwdecrypt-keytool; do
    grep -qx "$file" <<<"$(printf '%s\n' "${tools[@]}")" || {
      echo "yocto: fwdecrypt-tools holds ${tools[*]}, not $file" >&2
      return 1
    }
  done
  built_for "$RECIPES_ARCH" "$work/image/usr/sbin/fwdecrypt" || return 1
  echo "yocto: fwdecrypt holds ${device[*]}; fwdecrypt-tools ${tools[*]}"
}
