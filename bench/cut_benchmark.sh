#!/usr/bin/env bash
# Installs the tools the cut benchmark runs (Debian packages) and runs it:
#   bash bench/cut_benchmark.sh [--build DIR] [--baseline DIR] [--minutes M] [--rounds N]
#                               [--inputs sd-ts,sd-ps,hd-ts,avi] [--cuts 3,20] [--perf]
# See bench/README.md for what it measures and prints.
set -euo pipefail
cd "$(dirname "$0")/.."
need=()
command -v ffmpeg >/dev/null || need+=(ffmpeg)
command -v dvbcut >/dev/null || need+=(dvbcut)
[ -x /usr/bin/time ] || need+=(time)
case " $* " in *" --perf "*) command -v perf >/dev/null || need+=(linux-perf) ;; esac
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get -o DPkg::Lock::Timeout=900 install -y "${need[@]}"
fi
exec python3 bench/cut_benchmark.py "$@"
