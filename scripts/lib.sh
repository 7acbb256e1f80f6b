# Shared by the scripts: installs what is missing and builds. Debian 12, as root.

FWDECRYPT_PACKAGES=(cmake make g++ libssl-dev libgtest-dev openssl psmisc util-linux mount procps)
ARMHF_PACKAGES=(g++-arm-linux-gnueabihf qemu-user libc6:armhf libstdc++6:armhf libssl-dev:armhf
                libgtest-dev:armhf)
FUZZ_PACKAGES=(clang libclang-rt-14-dev)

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

# The device's architecture, as a second dpkg architecture beside the host's.
ensure_armhf() {
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    dpkg --add-architecture armhf
    apt_updated=
  fi
  ensure_packages "${ARMHF_PACKAGES[@]}"
}

# Configures and builds into the given directory; further arguments go to cmake.
build_fwdecrypt() {
  local build_dir=$1
  shift
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$build_dir" -j"$(nproc)"
}
