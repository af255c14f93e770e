#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages.
set -euo pipefail
packages=(build-essential cmake pkg-config libgtest-dev libgmock-dev ffmpeg
          libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libswscale-dev
          mingw-w64-tools mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 libwine
          comskip  # the cut-list tests read the lists comskip makes
          # The tests' inputs made by other tools, and their second MPEG-2 decoder.
          gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
          gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly mjpegtools mencoder mkvtoolnix
          libopenh264-dev libde265-examples  # the second H.264 (OpenH264) and HEVC (dec265) decoders
          "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  # apt's own output goes to a log, shown only when it fails. Another apt
  # (an unattended upgrade, a second lane) is waited for, not failed on.
  lock=(-o DPkg::Lock::Timeout=900)
  log=$(mktemp)
  echo "Installing from Debian's packages: ${missing[*]}"
  if ! { $SUDO apt-get "${lock[@]}" update &&
        DEBIAN_FRONTEND=noninteractive $SUDO apt-get "${lock[@]}" install -y "${missing[@]}"; } \
      >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
fi
