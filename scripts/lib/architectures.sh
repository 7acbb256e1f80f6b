# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# The architectures the project builds for (a new one is a line of the table), and what this
# machine needs to build for one. Sourced after common.sh and install.sh.

# One architecture a line, fields separated by '|':
#   arch       Debian's name; a cmake/ARCH-toolchain.cmake builds for it (but amd64, this
#              machine's own), and ctest's Toolchains check holds that file to this line
#   libraries  where the target's libraries come from: "host" (this machine's), "multiarch"
#              (Debian 12's packages of the architecture installed beside this machine's) or
#              "root" (a device root only, unpacked by the device stage)
#   release    "yes" where scripts/release.sh makes a static release archive by default
#   triplet    the GNU triplet: the cross tools' prefix and the multiarch directory
#   qemu       qemu-user's program for running its executables here
#   machine    what readelf -h says of its executables
#   cpu        what readelf -A says of its executables' Tag_CPU_arch, "-" where it says nothing
#   float      "hard" where executables pass floating-point arguments in VFP registers, "soft"
#              where none may use floating-point hardware, "-" where readelf -A says nothing
#   board      the emulated board of the device stage (qemu-system)
#   kernel     Debian's kernel metapackage (name:arch) that board boots
#   processor  what a device needs, as the release's install note says it
#   openssl    OpenSSL's Configure target for the release's libcrypto (scripts/libcrypto.sh)
#   baseline   the compiler flags of the processor the release is built for, as Debian's
#              compilers default to it: the release's libcrypto is built with them ("-": none)
# shellcheck disable=SC2034  # read by name by table_field (scripts/lib/common.sh)
ARCHITECTURE_TABLE='
amd64 | host      | yes | x86_64-linux-gnu    | -            | Advanced Micro Devices X86-64 | -    | -    | -                                           | -                       | x86-64 | linux-x86_64  | -
armhf | multiarch | yes | arm-linux-gnueabihf | qemu-arm     | ARM                           | v7   | hard | qemu-system-arm -M virt -cpu cortex-a15     | linux-image-armmp:armhf | 32-bit ARMv7-A or later with hardware floating point (EABI hard-float) | linux-armv4   | -march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -mthumb
arm64 | multiarch | yes | aarch64-linux-gnu   | qemu-aarch64 | AArch64                       | -    | -    | qemu-system-aarch64 -M virt -cpu cortex-a53 | linux-image-arm64:arm64 | 64-bit ARM (AArch64) | linux-aarch64 | -
armel | root      | yes | arm-linux-gnueabi   | qemu-arm     | ARM                           | v5TE | soft | qemu-system-arm -M virt -cpu cortex-a15     | linux-image-armmp:armhf | 32-bit ARMv5TE or later, soft float (EABI soft-float) | linux-armv4   | -march=armv5te -mfloat-abi=soft -marm
'
# shellcheck disable=SC2034  # read by name by table_field (scripts/lib/common.sh)
ARCHITECTURE_FIELDS=(arch libraries release triplet qemu machine cpu float board kernel processor openssl
                     baseline)

# arch_field ARCH FIELD: the field of the architecture's line.
arch_field() { table_field ARCHITECTURE "$@"; }

# The architecture whose executables readelf calls MACHINE (the first such line).
arch_of_machine() { table_keys ARCHITECTURE machine "$1" | head -n 1; }

# Whether FILE is an executable of the architecture, by readelf -h.
built_for() {
  readelf -hW "$2" | grep -q "Machine: *$(arch_field "$1" machine)\$"
}

# Whether each FILE carries the processor and floating-point attributes (readelf -A) the
# architecture's line asks for; says what it found.
attributes_fit() {
  local arch=$1 cpu float file
  shift
  cpu=$(arch_field "$arch" cpu)
  float=$(arch_field "$arch" float)
  for file in "$@"; do
    [ "$cpu" = - ] || readelf -A "$file" | grep -q "Tag_CPU_arch: $cpu\$" || {
      echo "$file is not $cpu: $(readelf -A "$file" | grep Tag_CPU_arch:)" >&2
      return 1
    }
    if [ "$float" = soft ] && readelf -A "$file" | grep -q 'Tag_FP_arch\|Tag_ABI_VFP_args\|Tag_Advanced_SIMD_arch'; then
      echo "$file uses floating-point hardware: $(readelf -A "$file" | grep 'Tag_FP_arch\|Tag_ABI_VFP_args\|Tag_Advanced_SIMD_arch')" >&2
      return 1
    fi
    [ "$float" != hard ] || readelf -A "$file" | grep -q 'Tag_ABI_VFP_args: VFP registers$' || {
      echo "$file does not pass floating-point arguments in VFP registers" >&2
      return 1
    }
  done
  echo "$(readelf -A "$1" | grep -c Tag_) attributes, $cpu, float $float"
}

# A multiarch architecture as a further dpkg architecture beside the host's, with its
# compiler, qemu-user and the libraries the builds and tests link.
ensure_multiarch() {
  local arch=$1 triplet
  triplet=$(arch_field "$arch" triplet)
  if ! grep -qx "$arch" <<<"$(dpkg --print-foreign-architectures)"; then
    dpkg --add-architecture "$arch"
    # shellcheck disable=SC2034  # install.sh's: the next install fetches the new lists
    apt_updated=
  fi
  ensure_packages "g++-$triplet" qemu-user "libc6:$arch" "libstdc++6:$arch" "libssl-dev:$arch" \
    "libgtest-dev:$arch"
}

# What a build for the given Debian architecture needs: cmake arguments in the array
# named by the second argument. A device-root architecture gets its compiler here; its
# root is the caller's (-DCMAKE_SYSROOT).
# shellcheck disable=SC2034  # architecture_args is the caller's array, filled by name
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
  architecture_args=("$(toolchain_arg "$arch")")
}

# The cmake argument that names the architecture's toolchain file.
toolchain_arg() { echo "-DCMAKE_TOOLCHAIN_FILE=cmake/$1-toolchain.cmake"; }
