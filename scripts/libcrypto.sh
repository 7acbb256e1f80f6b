# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# OpenSSL's libcrypto built from source for the static executables (sourced after
# scripts/lib.sh): the newest openssl source that this machine's release offers (its own suite,
# -security and -updates), fetched by apt from the archive this machine's apt sources name and
# checked against its Sources index,
# with Debian's patches of that revision where the archive has them, configured down to what
# the tools use and built static, once per architecture, into build-libcrypto/ARCH.

LIBCRYPTO_WORK=${FWDECRYPT_LIBCRYPTO_DIR:-build-libcrypto}

# What the tools use: AES-CBC and SHA-256 through EVP, random bytes, the error strings ("bad
# decrypt" is the library's). No TLS, engines, modules or configuration files; the assembler
# stays.
LIBCRYPTO_OPTIONS=(no-shared no-pic no-module no-dso no-engine no-tests no-legacy no-ssl no-tls
  no-dtls no-sock no-autoload-config no-aria no-bf no-blake2 no-camellia no-cast no-chacha
  no-cmac no-cmp no-cms no-comp no-ct no-des no-dh no-dsa no-ec no-ec2m no-ecdh no-ecdsa
  no-idea no-md4 no-mdc2 no-ocb no-ocsp no-poly1305 no-rc2 no-rc4 no-rmd160 no-scrypt no-seed
  no-siphash no-siv no-sm2 no-sm3 no-sm4 no-srp no-srtp no-whirlpool no-ts no-psk no-rfc3779
  no-ui-console no-gost no-async no-deprecated no-nextprotoneg no-multiblock)
# Fixed, so that no path of the build machine reaches the executables; nothing is installed
# there and no file is read from there (no configuration, no modules).
LIBCRYPTO_PREFIX=/usr/local/lib/fwdecrypt-openssl
# -O2 or -Os for the library's C code (AES and SHA run in assembler either way).
LIBCRYPTO_OPTIMIZATION=${FWDECRYPT_LIBCRYPTO_OPT:--Os}

# Set by libcrypto_source: the Debian source version, the upstream version, the tarball and its
# SHA-256, what was done with Debian's patches, and the patch series of the newest Debian
# revision the archive could give.
LIBCRYPTO_DEBIAN_VERSION=
LIBCRYPTO_VERSION=
LIBCRYPTO_TARBALL=
LIBCRYPTO_SHA256=
LIBCRYPTO_PATCHED=
LIBCRYPTO_PATCHES_FROM=
LIBCRYPTO_PATCH_DIR=

# The source package's files of this machine's release in its apt sources (the release, its
# security and updates suites: not backports, which carry other upstream versions), in a
# private configuration of deb-src lines: its apt options.
LIBCRYPTO_APT=()
libcrypto_apt() {
  local codename release uri lines=()
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  # shellcheck disable=SC2016
  while read -r release uri; do
    lines+=("deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri $release main")
  done < <(apt-get indextargets --no-release-info --format '$(RELEASE) $(REPO_URI)' |
    awk -v r="$codename" '$1 == r || $1 == r "-security" || $1 == r "-updates"' | sort -u)
  [ ${#lines[@]} -gt 0 ] || {
    echo "this machine's apt sources name no archive for $codename" >&2
    return 1
  }
  suite_apt LIBCRYPTO_APT "$codename-sources" "$(dpkg --print-architecture)" -- "${lines[@]}"
}

# The newest openssl source version of an `apt-cache showsrc openssl` listing (standard
# input), by Debian's ordering; fails with what to do when the listing has none. The installed
# libssl-dev plays no part: the archive keeps only each suite's newest source, so a machine
# whose image is older than the archive would name a version that can no longer be fetched.
newest_source_version() {
  local version newest=
  while read -r version; do
    if [ -z "$newest" ] || dpkg --compare-versions "$version" gt "$newest"; then
      newest=$version
    fi
  done < <(sed -n 's/^Version: //p')
  [ -n "$newest" ] || {
    echo "the Sources index lists no openssl source for $(. /etc/os-release && echo "$VERSION_CODENAME")," \
      "its -security or -updates suite: run apt-get update, and check that the machine's apt" \
      "sources name a Debian archive for them" >&2
    return 1
  }
  echo "$newest"
}

# The SHA-256 that the Sources index gives for FILE of the source package's VERSION.
sources_sha256() {
  apt-cache "${LIBCRYPTO_APT[@]}" showsrc openssl | awk -v v="$1" -v f="$2" '
    /^Version: / { current = ($2 == v) } /^Checksums-Sha256:/ { sums = 1; next }
    /^[^ ]/ { sums = 0 } current && sums && $3 == f { print $1; exit }'
}

# Fetches the upstream tarball of the newest OpenSSL source the archive offers for this
# release and checks it against the Sources index; fetches Debian's patches of that revision,
# or, where the archive has none, those of the newest revision it has, for the record.
libcrypto_source() {
  [ -z "$LIBCRYPTO_TARBALL" ] || return 0
  ensure_packages dpkg-dev perl make
  local dir=$LIBCRYPTO_WORK/source
  mkdir -p "$dir"
  dir=$(realpath "$dir")
  libcrypto_apt
  LIBCRYPTO_DEBIAN_VERSION=$(apt-cache "${LIBCRYPTO_APT[@]}" showsrc openssl | newest_source_version) ||
    return 1
  LIBCRYPTO_VERSION=${LIBCRYPTO_DEBIAN_VERSION#*:}
  LIBCRYPTO_VERSION=${LIBCRYPTO_VERSION%-*}
  echo "OpenSSL $LIBCRYPTO_VERSION: openssl $LIBCRYPTO_DEBIAN_VERSION, the newest source in the" \
    "Sources index (this machine's libssl-dev, $(installed_libssl_dev), is not used)"
  LIBCRYPTO_TARBALL=$dir/openssl_$LIBCRYPTO_VERSION.orig.tar.gz
  LIBCRYPTO_SHA256=$(sources_sha256 "$LIBCRYPTO_DEBIAN_VERSION" "${LIBCRYPTO_TARBALL##*/}")
  [ -n "$LIBCRYPTO_SHA256" ] || {
    echo "no ${LIBCRYPTO_TARBALL##*/} for openssl $LIBCRYPTO_DEBIAN_VERSION in the Sources index" >&2
    return 1
  }
  if ! sha256sum -c --status <<<"$LIBCRYPTO_SHA256  $LIBCRYPTO_TARBALL" 2>/dev/null; then
    rm -f "$LIBCRYPTO_TARBALL"
    (cd "$dir" && apt-get "${LIBCRYPTO_APT[@]}" source -qq --download-only --tar-only \
      "openssl=$LIBCRYPTO_DEBIAN_VERSION" 2>&1 | grep -v -e NOTICE -e salsa -e '^Please use' -e '^git clone' -e 'latest (possibly' -e '^$' >&2) || true
    sha256sum -c --status <<<"$LIBCRYPTO_SHA256  $LIBCRYPTO_TARBALL" || {
      echo "${LIBCRYPTO_TARBALL##*/} is missing or does not match the Sources index" >&2
      return 1
    }
  fi
  echo "OpenSSL $LIBCRYPTO_VERSION: ${LIBCRYPTO_TARBALL##*/} sha256 $LIBCRYPTO_SHA256 (the Sources index's)"
  local version
  if debian_patches "$dir" "$LIBCRYPTO_DEBIAN_VERSION"; then
    LIBCRYPTO_PATCHES_FROM=$LIBCRYPTO_DEBIAN_VERSION
  else
    LIBCRYPTO_PATCHES_FROM=none
    for version in $(apt-cache "${LIBCRYPTO_APT[@]}" showsrc openssl | sed -n 's/^Version: //p' |
      sort -u | sort -r -V); do
      [ "$version" != "$LIBCRYPTO_DEBIAN_VERSION" ] || continue
      if debian_patches "$dir" "$version"; then
        LIBCRYPTO_PATCHES_FROM=$version
        break
      fi
    done
  fi
  if [ "$LIBCRYPTO_PATCHES_FROM" = "$LIBCRYPTO_DEBIAN_VERSION" ]; then
    LIBCRYPTO_PATCHED="with Debian's patches of $LIBCRYPTO_DEBIAN_VERSION"
  else
    LIBCRYPTO_PATCHED="upstream, not patched: the archive has no Debian patches for $LIBCRYPTO_DEBIAN_VERSION"
  fi
  echo "OpenSSL $LIBCRYPTO_VERSION: $LIBCRYPTO_PATCHED"
}

# The installed libssl-dev's version, for the record only.
installed_libssl_dev() {
  dpkg-query -W -f='${Version}' "libssl-dev:$(dpkg --print-architecture)" 2>/dev/null || echo "not installed"
}

# Debian's patch series of the source VERSION, unpacked into DIR/debian-VERSION; fails where
# the archive does not give it.
debian_patches() {
  local dir=$1 version=$2 upstream=${2#*:}
  LIBCRYPTO_PATCH_DIR=$dir/debian-$upstream
  [ ! -f "$LIBCRYPTO_PATCH_DIR/debian/patches/series" ] || return 0
  rm -rf "$LIBCRYPTO_PATCH_DIR"
  local fetch
  fetch=$(mktemp -d "$dir/fetch.XXXXXX")
  if (cd "$fetch" && apt-get "${LIBCRYPTO_APT[@]}" source -qq --download-only --diff-only \
    "openssl=$version" >/dev/null 2>&1) && [ -f "$fetch/openssl_$upstream.debian.tar.xz" ]; then
    mkdir -p "$LIBCRYPTO_PATCH_DIR"
    tar -xJf "$fetch/openssl_$upstream.debian.tar.xz" -C "$LIBCRYPTO_PATCH_DIR"
    rm -rf "$fetch"
    echo "Debian's patches of openssl $version fetched"
    return 0
  fi
  rm -rf "$fetch"
  echo "Debian's patches of openssl $version: not in the archive"
  return 1
}

# The patches of the series: NAME one a line.
patch_series() { grep -v -e '^#' -e '^$' "$LIBCRYPTO_PATCH_DIR/debian/patches/series"; }

# The C compiler for an architecture's libcrypto and its flags: Debian's hardening flags
# (the build type's -g and -O2 and any prefix map of the current directory left out: no
# debugging information, no build path), the optimisation, the baseline, and sections for the
# linker to drop what the tools never call. Debian's defaults alone: no DEB_* setting of the
# caller's environment reaches them (the flags are written into the library).
libcrypto_cflags() {
  local arch=$1 flag flags=() baseline
  for flag in $(env -i PATH="$PATH" DEB_HOST_ARCH="$arch" dpkg-buildflags --get CPPFLAGS) \
    $(env -i PATH="$PATH" DEB_HOST_ARCH="$arch" dpkg-buildflags --get CFLAGS); do
    case $flag in -g | -O? | -f*-prefix-map=*) ;; *) flags+=("$flag") ;; esac
  done
  baseline=$(arch_field "$arch" baseline)
  [ "$baseline" != - ] || baseline=
  read -ra baseline <<<"$baseline"
  # Before ARMv6K there are no 64-bit atomic instructions: OpenSSL's pthread code would take
  # them from libatomic, whose members are built for ARMv7. This makes it take its lock.
  [ "$(arch_field "$arch" cpu)" != v5TE ] || baseline+=(-DBROKEN_CLANG_ATOMICS)
  flags+=("$LIBCRYPTO_OPTIMIZATION" "${baseline[@]}" -ffunction-sections -fdata-sections)
  echo "${flags[*]}"
}

# The Configure command line for an architecture (inside the source tree).
libcrypto_configure_line() {
  local arch=$1
  echo ./Configure "$(arch_field "$arch" openssl)" "--cross-compile-prefix=$(arch_field "$arch" triplet)-" \
    "--prefix=$LIBCRYPTO_PREFIX" "--openssldir=$LIBCRYPTO_PREFIX/ssl" "${LIBCRYPTO_OPTIONS[@]}"
}

# The library's file times and build date: the newest file of the tarball, so that the
# library depends on its source alone.
libcrypto_epoch() {
  date -u +%s -d "$(TZ=UTC0 tar -tvzf "$LIBCRYPTO_TARBALL" --full-time | awk '{ print $4, $5 }' |
    sort | tail -1) UTC"
}

# Builds the trimmed static libcrypto for ARCH into LIBCRYPTO_WORK/ARCH/openssl, unless the
# one there was built from the same source with the same configuration.
libcrypto_build() {
  local arch=$1
  libcrypto_source
  local dir=$LIBCRYPTO_WORK/$arch triplet cflags configure epoch
  triplet=$(arch_field "$arch" triplet)
  command -v "$triplet-gcc" >/dev/null || ensure_packages "gcc-$triplet"
  [ "$arch" = "$(dpkg --print-architecture)" ] || ensure_packages "libc6-dev-$arch-cross"
  cflags=$(libcrypto_cflags "$arch")
  configure=$(libcrypto_configure_line "$arch")
  epoch=$(libcrypto_epoch)
  local stamp
  stamp=$(printf '%s\n' "openssl $LIBCRYPTO_VERSION $LIBCRYPTO_SHA256" "$LIBCRYPTO_PATCHED" \
    "$configure" "CFLAGS=$cflags" "SOURCE_DATE_EPOCH=$epoch" "$("$triplet-gcc" --version | head -1)" \
    "$("$triplet-ar" --version | head -1)")
  if [ -f "$dir/openssl/libcrypto.a" ] && [ "$(cat "$dir/configuration" 2>/dev/null)" = "$stamp" ]; then
    echo "libcrypto for $arch: $dir/openssl/libcrypto.a, built before from the same source and configuration"
    return 0
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  local start=$SECONDS
  tar -xzf "$LIBCRYPTO_TARBALL" -C "$dir"
  mv "$dir/openssl-$LIBCRYPTO_VERSION" "$dir/openssl"
  if [ "$LIBCRYPTO_PATCHES_FROM" = "$LIBCRYPTO_DEBIAN_VERSION" ]; then
    local patch
    for patch in $(patch_series); do
      patch -d "$dir/openssl" -p1 -s <"$LIBCRYPTO_PATCH_DIR/debian/patches/$patch"
    done
  fi
  echo "--- libcrypto for $arch: $configure CFLAGS='$cflags'"
  # In the source tree: the error lines name its files as crypto/..., with no build path. In a
  # bare environment: Configure and make would take CC, CPPFLAGS, LDFLAGS, AR and the like from
  # the caller's, and the compiler's flags are written into the library.
  local build_env=(env -i PATH="$PATH" SOURCE_DATE_EPOCH="$epoch") configure_args
  read -ra configure_args <<<"$configure"
  (cd "$dir/openssl" && "${build_env[@]}" "${configure_args[@]}" "CFLAGS=$cflags" >../configure.log &&
    "${build_env[@]}" make -j"$(build_jobs)" build_generated >../make.log &&
    "${build_env[@]}" make -j"$(build_jobs)" libcrypto.a >>../make.log) || {
    tail -n 30 "$dir/configure.log" "$dir/make.log" >&2
    return 1
  }
  libcrypto_check "$arch" "$dir/openssl/libcrypto.a"
  echo "$stamp" >"$dir/configuration"
  echo "--- libcrypto for $arch built in $((SECONDS - start))s: $(stat -c %s "$dir/openssl/libcrypto.a") bytes, sha256 $(sha256sum "$dir/openssl/libcrypto.a" | cut -d' ' -f1)"
}

# A library for a processor without 64-bit atomics must reach none: they would come from
# libatomic's ARMv7 code.
libcrypto_check() {
  local arch=$1 library=$2 symbols atomics
  [ "$(arch_field "$arch" cpu)" = v5TE ] || return 0
  symbols=$("$(arch_field "$arch" triplet)-nm" "$library") || {
    echo "could not list the symbols of $library" >&2
    return 1
  }
  atomics=$(grep -w 'U __atomic_.*' <<<"$symbols" | sort -u || true)
  [ -z "$atomics" ] || {
    echo "$library needs atomics from libatomic: $atomics" >&2
    return 1
  }
}

# The cmake arguments that link a build with the architecture's library (built if needed).
libcrypto_cmake_args() {
  local dir
  dir=$(realpath "$LIBCRYPTO_WORK/$1/openssl")
  echo "-DOPENSSL_INCLUDE_DIR=$dir/include"
  echo "-DOPENSSL_CRYPTO_LIBRARY=$dir/libcrypto.a"
}

# The patches of the series that change C code compiled into the architecture's library: NAME
# and the files, one patch a line; "(in $LIBCRYPTO_VERSION)" where upstream already has it.
patches_in_library() {
  local tree=$LIBCRYPTO_WORK/$1/openssl patch file built
  for patch in $(patch_series); do
    built=()
    while read -r file; do
      case $file in *.c) ;; *) continue ;; esac
      # Objects of libcrypto.a are named for their module: libcrypto-lib-, and the providers'
      # libdefault-lib- and libcommon-lib-.
      local objects=("$tree/${file%/*}"/lib*-lib-"$(basename "$file" .c)".o)
      [ ! -f "${objects[0]}" ] || built+=("$file")
    done < <(sed -n 's|^+++ [^/]*/\([^[:space:]]*\).*|\1|p' "$LIBCRYPTO_PATCH_DIR/debian/patches/$patch")
    [ ${#built[@]} -gt 0 ] || continue
    local already=
    patch -d "$tree" -p1 -R --dry-run -s -f <"$LIBCRYPTO_PATCH_DIR/debian/patches/$patch" >/dev/null 2>&1 &&
      already=" (in $LIBCRYPTO_VERSION)"
    echo "$patch: ${built[*]}$already"
  done
}

# The archive's record of its OpenSSL (for PACKAGES) and its licence from the built source.
libcrypto_describe() {
  local arch=$1 root=$2
  printf '  %-14s OpenSSL %s, %s (sha256 %s), %s\n' libcrypto.a "$LIBCRYPTO_VERSION" \
    "${LIBCRYPTO_TARBALL##*/}" "$LIBCRYPTO_SHA256" "$LIBCRYPTO_PATCHED"
  printf '  %-14s %s\n' "" "chosen as the newest openssl source of this release's suites in the archive: $LIBCRYPTO_DEBIAN_VERSION"
  printf '  %-14s %s\n' "" "built static: $(libcrypto_configure_line "$arch" | cut -d' ' -f2-)"
  printf '  %-14s %s\n' "" "CFLAGS=$(libcrypto_cflags "$arch")"
  if [ "$LIBCRYPTO_PATCHES_FROM" != "$LIBCRYPTO_DEBIAN_VERSION" ] && [ "$LIBCRYPTO_PATCHES_FROM" != none ]; then
    printf '  %-14s %s\n' "" "Debian's patches of $LIBCRYPTO_PATCHES_FROM, the newest the archive has, that change code built in:"
    patches_in_library "$arch" | sed 's/^/                   /'
  fi
  cp "$LIBCRYPTO_WORK/$arch/openssl/LICENSE.txt" "$root/licenses/openssl.LICENSE"
}
