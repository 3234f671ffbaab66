#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian bookworm machine (run as root),
# then fetches the two dependency sources (XZ Embedded from Debian's busybox source package,
# libfdt from Debian's arm-trusted-firmware source package) into the git-ignored deps/ folder.
# Safe to run again: it skips what is already there.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  gcc-arm-none-eabi libnewlib-arm-none-eabi binutils-arm-none-eabi
  qemu-system-arm qemu-efi-arm u-boot-qemu u-boot-tools qemu-user
  device-tree-compiler libfdt-dev xz-utils
  g++-multilib cmake make python3 googletest libgtest-dev
  gdb-multiarch swtpm swtpm-tools mtools dosfstools fdisk
  dpkg-dev
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

need_src=0
[ -f "$top/deps/xz/xz_dec_stream.c" ] && [ -f "$top/deps/libfdt/fdt.c" ] || need_src=1

if [ "$need_src" = 1 ] || [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  # Source lists for the same archive, so that apt can fetch (and verify) source packages.
  if [ "$need_src" = 1 ] && ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && \
     ! grep -qs '^deb-src' /etc/apt/sources.list; then
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
        > /etc/apt/sources.list.d/kovra-deb-src.sources
    else
      sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > /etc/apt/sources.list.d/kovra-deb-src.list
    fi
  fi
  apt-get update -qq
  if [ "${#missing[@]}" -gt 0 ]; then
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
fi

if [ "$need_src" = 1 ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && apt-get source -qq --download-only busybox arm-trusted-firmware)
  # apt has checked every file against the signed index; dpkg-source checks them against the .dsc.
  (cd "$work" && for dsc in busybox_*.dsc arm-trusted-firmware_*.dsc; do
     dpkg-source -x "$dsc" >/dev/null; done)
  rm -rf "$top/deps/xz" "$top/deps/libfdt"
  mkdir -p "$top/deps/xz" "$top/deps/libfdt"
  for f in xz.h xz_private.h xz_stream.h xz_lzma2.h xz_dec_bcj.c xz_dec_lzma2.c xz_dec_stream.c; do
    cp "$work"/busybox-*/archival/libarchive/unxz/$f "$top/deps/xz/"
  done
  cp "$work"/arm-trusted-firmware-*/lib/libfdt/*.[ch] "$top/deps/libfdt/"
  cp "$work"/arm-trusted-firmware-*/include/lib/libfdt/*.h "$top/deps/libfdt/"
fi
echo "setup: done"
