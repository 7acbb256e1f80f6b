# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# Emulated ARM boards for the device stage and the board benchmark (sourced after
# scripts/lib.sh): Debian's kernel and busybox-static of the board's architecture, downloaded
# and unpacked (never installed on this machine), a BusyBox initramfs, and a boot under
# qemu-system with a time limit.

ensure_board() {
  # shellcheck disable=SC2034  # a build's cmake arguments, which a board does not need
  local cmake_args
  ensure_architecture "$1" cmake_args
  ensure_packages "${DEVICE_PACKAGES[@]}"
}

# The kernel package that the metapackage currently names in SUITE: the ABI number changes
# with updates.
kernel_package() {
  local arch=$1 suite=$2 metapackage depends
  metapackage=$(arch_field "$arch" kernel)
  depends=$(on_suite "$suite" "${metapackage##*:}" -- candidate_field "$metapackage" Depends)
  echo "${depends%% *}:${metapackage##*:}"
}

# prepare_board ARCH DIR [SUITE]: unpacks the board's kernel and BusyBox of the Debian
# release SUITE (default: this machine's) into DIR (again only when the package changed);
# sets BOARD_KERNEL, BOARD_MODULES (the kernel's module tree), BOARD_BUSYBOX and
# BOARD_VERSIONS.
prepare_board() {
  local arch=$1 dir=$2 suite=${3:-$(. /etc/os-release && echo "$VERSION_CODENAME")}
  local kernel kernel_deb busybox_deb
  kernel=$(kernel_package "$arch" "$suite")
  kernel_deb=$(on_suite "$suite" "${kernel##*:}" -- fetch_deb "$kernel")
  busybox_deb=$(on_suite "$suite" "$arch" -- fetch_deb "busybox-static:$arch")
  unpack_deb "$kernel_deb" "$dir/kernel"
  unpack_deb "$busybox_deb" "$dir/busybox"
  BOARD_KERNEL=$(echo "$dir"/kernel/boot/vmlinuz-*)
  BOARD_MODULES=$(echo "$dir"/kernel/lib/modules/*/kernel)
  BOARD_BUSYBOX=$dir/busybox/bin/busybox
  # qemu-system's -kernel takes a zImage or a plain or gzip Image, not an EFI zboot image.
  local kind
  kind=$(file -b "$BOARD_KERNEL")
  case $kind in
    "Linux kernel ARM boot executable zImage"* | "Linux kernel ARM64 boot executable Image"* | gzip*) ;;
    *)
      echo "$BOARD_KERNEL is not a kernel qemu-system can boot with -kernel: $kind" >&2
      return 1
      ;;
  esac
  BOARD_VERSIONS="$(deb_version "$kernel_deb"), $(deb_version "$busybox_deb"), $(qemu_version "$arch")"
  printf 'BOARD_KERNEL=%q\nBOARD_MODULES=%q\nBOARD_BUSYBOX=%q\nBOARD_VERSIONS=%q\n' \
    "$BOARD_KERNEL" "$BOARD_MODULES" "$BOARD_BUSYBOX" "$BOARD_VERSIONS" >"$dir/board.env"
}

# The board prepare_board last made in DIR.
# shellcheck source=/dev/null  # written by prepare_board
use_board() { source "$1/board.env"; }

# A BusyBox root file system in ROOT: the applets as links, the pseudo file system mount
# points, the given kernel modules (loaded in this order) and the board's init.
make_board_root() {
  local root=$1
  shift
  rm -rf "$root"
  mkdir -p "$root"/{bin,sbin,usr/bin,usr/sbin,proc,sys,dev,tmp,etc/init.d,lib/modules,mnt/ramdisk,var/log,board}
  cp "$BOARD_BUSYBOX" "$root/bin/busybox"
  local applet
  for applet in $(qemu_user_of "$BOARD_BUSYBOX" "$root/bin/busybox" --list); do
    [ -e "$root/bin/$applet" ] || ln -s busybox "$root/bin/$applet"
  done
  : >"$root/board/modules"
  local module
  for module in "$@"; do
    cp "$BOARD_MODULES/$module" "$root/lib/modules/"
    echo "${module##*/}" >>"$root/board/modules"
  done
  cp tests/device/board/init "$root/init"
}

# Runs an ARM executable of this machine's build directory under qemu-user.
qemu_user_of() {
  local file=$1 machine
  shift
  machine=$(readelf -hW "$file" | sed -n 's/^ *Machine: *//p')
  "$(arch_field "$(arch_of_machine "$machine")" qemu)" "$@"
}

make_initramfs() {
  local root=$1 out=$2
  (cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) >"$out"
}

# boot_board ARCH CPUS MEMORY_MIB INITRAMFS DISK LIMIT_SECONDS LOG: boots the board with the
# disk as its first virtio disk (read-only); the console goes to LOG. Returns qemu's status
# (124 when the time limit ended it).
boot_board() {
  local arch=$1 cpus=$2 memory=$3 initramfs=$4 disk=$5 limit=$6 log=$7
  local status=0
  # shellcheck disable=SC2046
  timeout -k 10 "$limit" $(arch_field "$arch" board) -smp "$cpus" -m "$memory" -nographic \
    -nic none -no-reboot -kernel "$BOARD_KERNEL" -initrd "$initramfs" \
    -append "console=ttyAMA0 panic=-1 loglevel=1 rdinit=/init" \
    -drive "file=$disk,format=raw,if=none,id=packages,readonly=on" \
    -device virtio-blk-device,drive=packages </dev/null 2>&1 | sed -u 's/\r$//' >"$log" ||
    status=${PIPESTATUS[0]}
  return "$status"
}

qemu_version() {
  local qemu
  qemu=$(arch_field "$1" board)
  "${qemu%% *}" -version | head -n 1
}
