# Shared by the scripts: installs what is missing and builds. Debian 12, as root.

# groff-base: the suite renders the manual pages and fails on any warning.
# btrfs-progs and xfsprogs make the copy-on-write file systems on which host decryption is
# tested to refuse, not die in the middle of, a file it has no room to rewrite; e2fsprogs the
# disk-backed ext4 on which a package is tested to be on the disk once encrypt says so.
FWDECRYPT_PACKAGES=(cmake make g++ libssl-dev libgtest-dev openssl psmisc util-linux mount procps
                    groff-base btrfs-progs xfsprogs e2fsprogs)
ARMHF_PACKAGES=(g++-arm-linux-gnueabihf qemu-user libc6:armhf libstdc++6:armhf libssl-dev:armhf
                libgtest-dev:armhf)
ARM64_PACKAGES=(g++-aarch64-linux-gnu qemu-user libc6:arm64 libstdc++6:arm64 libssl-dev:arm64
                libgtest-dev:arm64)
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

# A device architecture as a further dpkg architecture beside the host's, and its packages.
ensure_foreign_architecture() {
  local arch=$1
  shift
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    dpkg --add-architecture "$arch"
    apt_updated=
  fi
  ensure_packages "$@"
}

ensure_armhf() { ensure_foreign_architecture armhf "${ARMHF_PACKAGES[@]}"; }
ensure_arm64() { ensure_foreign_architecture arm64 "${ARM64_PACKAGES[@]}"; }

# What a build for the given Debian architecture needs: cmake arguments in the array
# named by the second argument. amd64 is this machine's own.
ensure_architecture() {
  local arch=$1
  local -n architecture_args=$2
  case $arch in
    amd64) architecture_args=() ;;
    armhf | arm64)
      "ensure_$arch"
      architecture_args=("-DCMAKE_TOOLCHAIN_FILE=cmake/$arch-toolchain.cmake")
      ;;
    *)
      echo "unknown architecture: $arch (amd64, armhf or arm64)" >&2
      return 1
      ;;
  esac
}

# Configures and builds into the given directory; further arguments go to cmake.
build_fwdecrypt() {
  local build_dir=$1
  shift
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$build_dir" -j"$(nproc)"
}
