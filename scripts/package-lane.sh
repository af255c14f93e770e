#!/usr/bin/env bash
# The Debian package's round trip: builds it with CPack, checks it with
# lintian, installs it with dpkg, cuts a file with the installed kerfcut,
# reads its man page and completion, then purges it and checks that none of
# its files is left.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh lintian man-db bash-completion file dpkg-dev
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
build=build-package
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DBUILD_TESTING=OFF -DKERF_WERROR="${KERF_WERROR:-OFF}" >/dev/null
rm -f "$build"/kerfmarker_*.deb
# The build's own output goes to a log, shown only when it fails (CPack
# notes there that the module, loaded by path, has no versioned soname).
if ! cmake --build "$build" -j"$(nproc)" --target package >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  exit 1
fi
deb=$(ls "$build"/kerfmarker_*.deb)
echo "Built $deb"

echo "lintian:"
lintian_status=0
lintian --fail-on error "$deb" >"$work/lintian" 2>&1 || lintian_status=$?
grep -v 'running with root privileges' "$work/lintian" || true
((lintian_status == 0)) || { echo "lintian reports errors" >&2; exit 1; }

if dpkg-query -W -f='${Status}' kerfmarker 2>/dev/null | grep -q "install ok installed"; then
  echo "kerfmarker is installed already; this lane needs a machine without it" >&2
  exit 1
fi
fail() { echo "package lane: $*" >&2; $SUDO dpkg --purge kerfmarker >/dev/null || true; exit 1; }
# A minimal image may leave man pages out (a dpkg path-exclude); this
# package's are what the lane reads.
$SUDO dpkg -i --path-include='/usr/share/man/man1/kerf*' "$deb" >/dev/null 2>&1 ||
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 -f install -y >/dev/null
dpkg-query -W -f='${Status}\n' kerfmarker | grep -q "install ok installed" || fail "dpkg did not install it"
dpkg-query -L kerfmarker >"$work/files"

[ "$(command -v kerfcut)" = /usr/bin/kerfcut ] || fail "kerfcut is not /usr/bin/kerfcut"
kerfcut --version | tee "$work/version"
grep -q "^kerfcut $(sed -n 's/^project(Kerfmarker VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)$" "$work/version" ||
  fail "--version does not name the project's version"

ffmpeg -nostdin -v error -y -threads 1 -f lavfi -i testsrc2=size=320x240:rate=25:duration=4 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 \
  -threads 1 -c:v mpeg2video -g 12 -bf 2 -c:a mp2 -f vob "$work/in.mpg"
# The dynamic loader's log tells which module the cut loaded: the
# installed one, not the one in the build tree.
LD_DEBUG=files LD_DEBUG_OUTPUT="$work/loader" kerfcut --quiet --cut 1-2 "$work/in.mpg" "$work/out.mpg" ||
  fail "the installed kerfcut did not cut"
grep -Eq "calling init: /usr/(bin/\.\./)?lib/.*libkerfmarker\.so" "$work"/loader.* ||
  fail "the installed kerfcut did not load the installed module"
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
  -of default=nw=1:nk=1 "$work/out.mpg")
[ "$frames" = 75 ] || fail "the cut has $frames pictures, not 75"
[ -z "$(ffmpeg -nostdin -v error -i "$work/out.mpg" -f null - 2>&1)" ] || fail "the cut does not decode cleanly"
kerfcut --preview "$work/seams.png" --cut 1-2 "$work/in.mpg" || fail "no preview sheet"
echo "Installed kerfcut cut 1-2 s: $frames pictures, decoding silent; preview sheet written"

man -P cat kerfcut 2>/dev/null | grep -q -- "--preview SHEET.png" || fail "man kerfcut does not read"
man -P cat kerf-regsvr 2>/dev/null | grep -q "DllRegisterServer" || fail "man kerf-regsvr does not read"
completions=$(bash -c 'source /usr/share/bash-completion/completions/kerfcut
  COMP_WORDS=(kerfcut --pre); COMP_CWORD=1; _kerfcut; echo "${COMPREPLY[*]}"')
[ "$completions" = "--preview" ] || fail "bash completes '--pre' as '$completions'"
echo "man kerfcut, man kerf-regsvr and kerfcut's bash completion read"

$SUDO dpkg --purge kerfmarker >/dev/null
left=()
while read -r path; do
  # Folders shared with other packages stay; the package's own go.
  if [ -d "$path" ]; then
    case $path in *kerfmarker* | *Kerfmarker*) [ -e "$path" ] && left+=("$path") ;; esac
  elif [ -e "$path" ] || [ -L "$path" ]; then
    left+=("$path")
  fi
done <"$work/files"
((${#left[@]} == 0)) || { printf 'left after purge: %s\n' "${left[@]}" >&2; exit 1; }
! dpkg-query -W kerfmarker >/dev/null 2>&1 || { echo "dpkg still knows kerfmarker" >&2; exit 1; }
echo "Purged: none of its $(wc -l <"$work/files") paths is left"
