#!/usr/bin/env bash
# Installs what the Windows build and its Wine lanes need, from Debian:
# the mingw-w64 cross compilers (32- and 64-bit), nasm for FFmpeg's x86
# assembly, dpkg-dev for `apt-get source`, 32- and 64-bit Wine, zip, NSIS
# for the installer (makensis), GoogleTest's sources for the platform tests
# (googletest); and
# enables what they need first: source entries (deb-src) for FFmpeg's and
# LAME's source packages, and the i386 architecture for wine32.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

changed=0
SOURCES=/etc/apt/sources.list.d/debian.sources
if [ -f "$SOURCES" ] && grep -q '^Types: deb$' "$SOURCES"; then
  $SUDO sed -i 's/^Types: deb$/Types: deb deb-src/' "$SOURCES"
  changed=1
fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  changed=1
fi
# A package list that predates the changes knows neither the sources nor
# the i386 packages.
if ((changed)) || ! apt-cache showsrc ffmpeg >/dev/null 2>&1 ||
   ! apt-cache show wine32:i386 >/dev/null 2>&1; then
  $SUDO apt-get -o DPkg::Lock::Timeout=900 update
fi
# The cross compilers' static zlib, for FFmpeg's PNG encoder. (nasm also
# assembles x264 and x265, whose source packages the same source entries
# serve; x265 builds with cmake, which the base packages hold.)
bash "$ROOT/scripts/install-deps.sh" libz-mingw-w64-dev

bash "$ROOT/scripts/install-deps.sh" \
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 mingw-w64-i686-dev binutils-mingw-w64-i686 \
  nasm dpkg-dev wine wine32:i386 wine64 zip unzip nsis googletest "$@"
