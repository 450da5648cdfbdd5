#!/usr/bin/env bash
# Builds both release packages (scripts/package.sh) and checks them as a
# user gets them:
#   - the .deb: its files, control fields, maintainer scripts and lintian;
#     installed with dpkg into a throw-away root (its maintainer scripts run
#     too) and purged again; the installed program with no probe and under
#     dapsim, by its bare name as after an install; its manual page rendered
#   - with CI=true or DAPLOAD_PACKAGE_SYSTEM_INSTALL=1, as root, and only
#     where dapload is not installed yet: a real `apt-get install ./...deb`,
#     the same runs through PATH, then `apt-get purge`
#   - both .zip archives (win32 and win64): their files, CR LF text that
#     says which program it holds, the stripped program of the right
#     machine and its version, and the program under Wine of its own
#     architecture with no probe; where this machine cannot run 32-bit x86
#     programs, or with DAPLOAD_SKIP_WINDOWS32=1, the 32-bit program's run
#     is a check left out, named with the reason
#   - the arm64 .deb (unless DAPLOAD_SKIP_ARM64=1): the same files, control
#     fields, maintainer scripts and lintian as the .deb; its program runs in
#     the arm64 leg (scripts/test-arm64.sh)
# Usage: scripts/test-package.sh   (installs what is missing)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/checks.sh
source scripts/lib/wine.sh
source scripts/lib/step.sh

with_arm64=1
[[ "${DAPLOAD_SKIP_ARM64:-0}" == 1 ]] && with_arm64=0
arm64_option=()
(( with_arm64 )) && arm64_option=(--arm64)
scripts/setup-deps.sh --windows --package "${arm64_option[@]}"
echo "=== package: build"
scripts/package.sh --deb --zip "${arm64_option[@]}"
# dapsim, the emulated probe, from the release build.
step_log=build/packages/dapsim-build.log
step "=== package: configuring (build/release)" cmake --preset release
step "=== package: building dapsim" cmake --build --preset release -j "$(nproc)" --target dapsim

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/package/CMakeCache.txt)"
arch="$(dpkg --print-architecture)"
deb="$PWD/build/packages/dapload_${version}_${arch}.deb"
dapsim="$PWD/build/release/sim/usb/dapsim"
no_probe="Error 259.Can not find cmsis dap device."

work="$(mktemp -d)"
system_installed=0
cleanup() {
  if (( system_installed )); then
    apt-get purge -y dapload </dev/null >>"$work/apt.log" 2>&1 || echo "apt-get purge dapload failed" >&2
  fi
  [[ -z "$wine_session" ]] || stop_wine_session "$wine_session"
  rm -rf "$work"
}
wine_session=""
trap cleanup EXIT

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
# A check this machine cannot make is named on the summary (skip_check).
skip() { skip_check "$@"; }

# expect_same WHAT EXPECTED ACTUAL
expect_same() {
  if [[ "$2" == "$3" ]]; then pass "$1"; else
    fail "$1"; diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /' || true
  fi
}

# expect_failure_status WHAT STATUS: a run that found no probe exits with 1.
expect_failure_status() {
  if [[ "$2" == 1 ]]; then pass "$1: exit status 1"; else fail "$1: exit status $2, expected 1"; fi
}

# A small image: three 128-byte chunks and a short one.
python3 -c "import sys; sys.stdout.buffer.write(bytes((i * 7 + 3) & 0xFF for i in range(400)))" >"$work/image.bin"

# check_program WHERE COMMAND...: the program with no probe, under dapsim
# with an image path, and with no arguments (defaultl.bin in the current
# directory, as for a program named without a directory).
check_program() {
  local where="$1"; shift
  local run="$work/run-$where"
  mkdir -p "$run"
  cp "$work/image.bin" "$run/image.bin"
  local out status
  out="$(cd "$run" && "$@" image.bin)" && status=0 || status=$?
  expect_same "$where: no probe prints the error" "$no_probe" "$out"
  expect_failure_status "$where: no probe" "$status"

  if (cd "$run" && "$dapsim" --memory-out memory.bin --log commands.log -- "$@" image.bin >console.txt) \
     && cmp -s "$run/image.bin" "$run/memory.bin" \
     && [[ "$(grep -c '^write' "$run/commands.log")" == 4 && "$(tail -n 1 "$run/commands.log")" == finish ]]; then
    pass "$where: downloads image.bin under dapsim (4 writes, finish, memory equals the image)"
  else
    fail "$where: download under dapsim"; sed 's/^/    /' "$run/console.txt" "$run/commands.log" 2>/dev/null || true
  fi

  rm -f "$run/memory.bin"
  cp "$work/image.bin" "$run/defaultl.bin"
  if (cd "$run" && "$dapsim" --memory-out memory.bin -- "$@" >/dev/null) && cmp -s "$run/defaultl.bin" "$run/memory.bin"; then
    pass "$where: no arguments downloads defaultl.bin from the current directory"
  else
    fail "$where: no arguments did not download ./defaultl.bin"
  fi
  rm -f "$run/defaultl.bin"
}

# check_manual WHERE PAGE: renders without a warning and says what it is.
check_manual() {
  local text warnings
  text="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$2" 2>"$work/man-warnings.txt")" || true
  warnings="$(cat "$work/man-warnings.txt")"
  expect_same "$1: the manual page renders without warnings" "" "$warnings"
  local section missing=()
  for section in NAME SYNOPSIS COMMANDS "EXIT STATUS" DIAGNOSTICS FILES; do
    grep -qx "$section" <<<"$text" || missing+=("$section")
  done
  grep -qF "dapload $version" <<<"$text" || missing+=("version $version")
  grep -qF "$no_probe" <<<"$text" || missing+=("the no-probe message")
  expect_same "$1: the manual page has its sections, version and messages" "" "${missing[*]}"
}

# check_shipped_docs WHERE README USAGE [PAGE]: a package ships the user's
# README and usage.md, not the developers' front page, and its manual page
# holds the same messages and variables as the usage.md beside it.
check_shipped_docs() {
  local where="$1" readme="$2" usage="$3" page="${4:-}"
  expect_same "$where: the shipped README is the user's" "$(cat packaging/README.user.md)" "$(tr -d '\r' <"$readme")"
  expect_same "$where: usage.md is shipped" "$(cat docs/usage.md)" "$(tr -d '\r' <"$usage")"
  [[ -n "$page" ]] || return 0
  local report
  if report="$(python3 tests/docs/man_matches_usage.py "$usage" "$page")"; then
    pass "$where: the manual page matches usage.md ($report)"
  else
    fail "$where: the manual page and usage.md differ"; sed 's/^/    /' <<<"$report"
  fi
}

# check_deb_contents DEB ARCH FOLDER: the package's files, control fields,
# maintainer scripts and lintian; its control files and contents are left
# in FOLDER/control and FOLDER/unpacked.
check_deb_contents() {
  local deb="$1" arch="$2" folder="$3"
  mkdir -p "$folder"
  expected_files="./usr/bin/dapload
./usr/lib/udev/rules.d/60-dapload-cmsis-dap.rules
./usr/share/doc/dapload/README.md
./usr/share/doc/dapload/changelog.gz
./usr/share/doc/dapload/copyright
./usr/share/doc/dapload/usage.md
./usr/share/man/man1/dapload.1.gz"
  expect_same "$arch: package files" "$expected_files" "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)"
  expect_same "$arch: file modes and owners" \
    "-rwxr-xr-x root/root ./usr/bin/dapload
-rw-r--r-- root/root ./usr/lib/udev/rules.d/60-dapload-cmsis-dap.rules" \
    "$(dpkg-deb -c "$deb" | awk '$6 ~ /(bin\/dapload|\.rules)$/ {print $1, $2, $6}' | sort -k3)"

  field() { dpkg-deb -f "$deb" "$1"; }
  expect_same "$arch: Package, Version, Architecture" "dapload $version $arch" \
    "$(field Package) $(field Version) $(field Architecture)"
  depends="$(field Depends)"
  missing_deps=()
  for lib in libc6 libusb-1.0-0 zlib1g libstdc++6; do
    # dpkg-shlibdeps writes each with the lowest version the program needs.
    [[ ", $depends" == *", $lib (>= "* ]] || missing_deps+=("$lib")
  done
  expect_same "$arch: Depends from dpkg-shlibdeps ($depends)" "" "${missing_deps[*]}"
  [[ -n "$(field Maintainer)" && -n "$(field Description)" ]] && pass "$arch: Maintainer and Description set" \
    || fail "$arch: Maintainer or Description empty"

  dpkg-deb -e "$deb" "$folder/control"
  for script in postinst postrm; do
    if [[ -x "$folder/control/$script" ]] && sh -n "$folder/control/$script"; then pass "$arch: $script: executable shell script"
    else fail "$arch: $script missing, not executable or not valid sh"; fi
  done

  dpkg-deb -x "$deb" "$folder/unpacked"
  check_shipped_docs "$arch" "$folder/unpacked/usr/share/doc/dapload/README.md" \
    "$folder/unpacked/usr/share/doc/dapload/usage.md" "$folder/unpacked/usr/share/man/man1/dapload.1.gz"
  rule=usr/lib/udev/rules.d/60-dapload-cmsis-dap.rules
  if cmp -s packaging/udev/60-dapload-cmsis-dap.rules "$folder/unpacked/$rule"; then pass "$arch: $rule is the source tree's rule"
  else fail "$arch: $rule differs from packaging/udev's"; fi
  sections="$(readelf -S -W "$folder/unpacked/usr/bin/dapload")"
  if grep -qE '\.(symtab|comment|debug_)' <<<"$sections"; then fail "$arch: usr/bin/dapload keeps a symbol table, debug sections or .comment"
  else pass "$arch: usr/bin/dapload is stripped"; fi
  machine="$(readelf -h "$folder/unpacked/usr/bin/dapload" | sed -n 's/^ *Machine: *//p')"
  expect_same "$arch: usr/bin/dapload is a program for $arch" "${machines[$arch]}" "$machine"

  echo "--- lintian (fails on errors and warnings; info shown)"
  lintian_out="$(lintian --fail-on error,warning --display-info "$deb" 2>&1)" && status=0 || status=$?
  grep -v 'running with root privileges' <<<"$lintian_out" | sed 's/^/    /' || true
  if (( status == 0 )); then pass "$arch: lintian: no errors or warnings"; else fail "$arch: lintian reports errors or warnings (above)"; fi
}
# What readelf names each architecture's programs.
declare -A machines=([amd64]="Advanced Micro Devices X86-64" [arm64]="AArch64")

echo "=== package: the .deb"
check_deb_contents "$deb" "$arch" "$work"
if (( with_arm64 )); then
  echo "=== package: the arm64 .deb"
  check_deb_contents "$PWD/build/packages/dapload_${version}_arm64.deb" arm64 "$work/arm64"
fi

# The maintainer scripts: they tell udev only where it runs. udev runs
# where its control socket is; here a fake udevadm records its calls.
mkdir -p "$work/fakebin"
cat >"$work/fakebin/udevadm" <<'EOF'
#!/bin/sh
echo "udevadm $*" >>"$UDEVADM_CALLS"
EOF
chmod +x "$work/fakebin/udevadm"
# run_script SCRIPT ARG [DPKG_ROOT] [with-udev]: the calls the script made.
run_script() {
  local calls="$work/udevadm-calls"
  : >"$calls"
  local env=(env PATH="$work/fakebin:$PATH" UDEVADM_CALLS="$calls" DPKG_ROOT="${3:-}")
  if [[ "${4:-}" == with-udev ]]; then
    # A private mount namespace with a socket at /run/udev/control.
    "${env[@]}" "${unshare_mount[@]}" sh -c '
      mount -t tmpfs tmpfs /run && mkdir /run/udev &&
      python3 -c "import socket; socket.socket(socket.AF_UNIX).bind(\"/run/udev/control\")" &&
      exec sh "$0" "$1"' "$work/control/$1" "$2" >/dev/null 2>&1 || echo "script failed"
  else
    "${env[@]}" sh "$work/control/$1" "$2" >/dev/null 2>&1 || echo "script failed"
  fi
  cat "$calls"
}
if [[ -S /run/udev/control ]]; then
  skip "udev runs on this machine, so the case without it cannot be shown here"
else
  expect_same "postinst where udev is absent: does nothing" "" "$(run_script postinst configure)"
  expect_same "postrm where udev is absent: does nothing" "" "$(run_script postrm purge)"
fi
# root makes its own mount namespace; anyone else needs a user namespace too.
unshare_mount=(unshare --mount)
[[ "$(id -u)" == 0 ]] || unshare_mount+=(--map-root-user)
if "${unshare_mount[@]}" true 2>/dev/null; then
  expect_same "postinst where udev runs: reloads the rules and replays the USB events" \
    "udevadm control --reload
udevadm trigger --subsystem-match=usb --action=change" "$(run_script postinst configure "" with-udev)"
  expect_same "postrm where udev runs: reloads the rules" \
    "udevadm control --reload" "$(run_script postrm remove "" with-udev)"
  expect_same "postinst into another root (DPKG_ROOT): leaves the running udev alone" \
    "" "$(run_script postinst configure /some/root with-udev)"
  expect_same "postinst on abort-upgrade: does nothing" "" "$(run_script postinst abort-upgrade "" with-udev)"
else
  skip "no private mount namespace here (unshare), so udev's socket cannot be stood in for"
fi

echo "--- dpkg into a throw-away root"
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
: >"$root/var/lib/dpkg/status"
# The root holds no libraries: the dependencies are the host's, checked by
# apt below. The maintainer scripts run outside the root, told DPKG_ROOT.
dpkg_root=(dpkg --root="$root" --log=/dev/null --force-not-root --force-script-chrootless)
if "${dpkg_root[@]}" --force-depends -i "$deb" >"$work/dpkg.log" 2>&1; then
  pass "dpkg --root installs the package, its maintainer scripts succeed"
else
  fail "dpkg --root -i"; sed 's/^/    /' "$work/dpkg.log"
fi
expect_same "installed files" "$(sed 's|^\.||' <<<"$expected_files")" \
  "$(cd "$root" && find usr -type f | sed 's|^|/|' | sort)"
if apt-get install -s "$deb" 2>&1 | grep -qE '^Inst dapload ' \
   && ! apt-get install -s "$deb" 2>&1 | grep -E '^Inst ' | grep -qv '^Inst dapload '; then
  pass "apt would install dapload alone here: every dependency is met"
else
  fail "apt cannot install the package with what is here"; apt-get install -s "$deb" 2>&1 | sed 's/^/    /'
fi
check_program root env PATH="$root/usr/bin:$PATH" dapload
check_manual root "$root/usr/share/man/man1/dapload.1.gz"
check_shipped_docs root "$root/usr/share/doc/dapload/README.md" "$root/usr/share/doc/dapload/usage.md" \
  "$root/usr/share/man/man1/dapload.1.gz"
if "${dpkg_root[@]}" --purge dapload >>"$work/dpkg.log" 2>&1 && [[ -z "$(cd "$root" && find usr -type f 2>/dev/null)" ]]; then
  pass "dpkg --purge removes every file"
else
  fail "dpkg --root --purge"; tail -n 5 "$work/dpkg.log" | sed 's/^/    /'
fi

if [[ "${CI:-}" == true || "${DAPLOAD_PACKAGE_SYSTEM_INSTALL:-0}" == 1 ]]; then
  echo "--- apt-get install on this system"
  if [[ "$(id -u)" != 0 ]]; then
    skip "apt-get install on this system: not root"
  elif dpkg-query -W -f='${Status}' dapload 2>/dev/null | grep -q 'install ok installed'; then
    skip "apt-get install on this system: dapload is installed here already; it is left alone"
  elif apt-get install -y -o DPkg::Lock::Timeout=120 "$deb" </dev/null >"$work/apt.log" 2>&1; then
    system_installed=1
    pass "apt-get install ./$(basename "$deb")"
    expect_same "dapload is on PATH" /usr/bin/dapload "$(command -v dapload)"
    check_program system dapload
    check_manual system "$(man -w dapload)"
    if apt-get purge -y dapload </dev/null >>"$work/apt.log" 2>&1 && [[ ! -e /usr/bin/dapload ]] \
       && [[ ! -e /usr/lib/udev/rules.d/60-dapload-cmsis-dap.rules ]]; then
      system_installed=0
      pass "apt-get purge removes it again"
    else
      fail "apt-get purge dapload"
    fi
  else
    fail "apt-get install"; tail -n 20 "$work/apt.log" | sed 's/^/    /'
  fi
fi

# check_zip NAME BITS MACHINE OBJDUMP: one Windows archive's files, text
# and program, which it leaves unpacked in $work/NAME.
check_zip() {
  local name="$1" bits="$2" machine="$3" objdump="$4"
  local zip="$PWD/build/packages/dapload-$version-$name.zip" top="dapload-$version-$name"
  echo "=== package: the $name .zip"
  expect_same "$name: archive files" "$top/LICENSE.txt
$top/README.txt
$top/dapload.exe
$top/usage.txt" "$(unzip -Z1 "$zip" | sort)"
  unzip -q "$zip" -d "$work/$name"
  local text
  for text in README.txt LICENSE.txt usage.txt; do
    # Every line ends in CR LF.
    if python3 - "$work/$name/$top/$text" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
lines = data.split(b"\n")
sys.exit(0 if len(lines) > 2 and lines[-1] == b"" and all(l.endswith(b"\r") for l in lines[:-1]) else 1)
EOF
    then pass "$name: $text has CR LF line ends"; else fail "$name: $text: not every line ends in CR LF"; fi
  done
  # README.txt says which program the archive holds and where the other
  # one is, then is the user's README.
  local readme other=win32
  readme="$(tr -d '\r' <"$work/$name/$top/README.txt")"
  [[ "$name" == win32 ]] && other=win64
  expect_same "$name: README.txt opens by naming its program" "dapload $version for $bits-bit Windows ($machine)" \
    "$(head -n 1 <<<"$readme")"
  if sed '/^# dapload$/,$d' <<<"$readme" | grep -qF "dapload-$version-$other.zip"; then
    pass "$name: README.txt names the other archive, dapload-$version-$other.zip"
  else
    fail "$name: README.txt does not name dapload-$version-$other.zip before the user's README"
  fi
  sed -n '/^# dapload$/,$p' <<<"$readme" >"$work/$name-readme.md"
  check_shipped_docs "$name" "$work/$name-readme.md" "$work/$name/$top/usage.txt"
  expect_same "$name: LICENSE.txt is LICENSE" "$(cat LICENSE)" "$(tr -d '\r' <"$work/$name/$top/LICENSE.txt")"

  local exe="$work/$name/$top/dapload.exe"
  if "$objdump" -h "$exe" | grep -q '\.debug_' || "$objdump" -t "$exe" | grep -q '^\['; then
    fail "$name: dapload.exe is not stripped"
  else
    pass "$name: dapload.exe is stripped ($(stat -c %s "$exe") bytes)"
  fi
  local format versions
  format="$("$objdump" -f "$exe" | sed -n 's/.*file format //p')"
  expect_same "$name: dapload.exe is a $bits-bit program" "${pe_formats[$name]}" "$format"
  versions="$(strings -el "$exe" | grep -A1 -xE 'FileVersion|ProductVersion' | grep -vxE 'FileVersion|ProductVersion|--' | sort -u)"
  expect_same "$name: dapload.exe's version resource" "$version" "$versions"
}
# What objdump names each archive's program.
declare -A pe_formats=([win32]=pei-i386 [win64]=pei-x86-64)

# run_zip_program NAME PREFIX WINEARCH LOADER: the archive's dapload.exe,
# unpacked by check_zip, under Wine of its architecture with no probe: the
# error, then the pause prompt.
run_zip_program() {
  local name="$1" prefix="$2" arch="$3" loader="$4"
  local folder="$work/$name/dapload-$version-$name"
  echo "--- the $name archive's dapload.exe under Wine"
  wine_session="$prefix"
  if ! start_wine_session "$prefix" "$arch" "$loader" "$work/wineboot-$name.log"; then
    fail "$name: the Wine session did not start"; tail -n 20 "$work/wineboot-$name.log" | sed 's/^/    /'
    return
  fi
  cp "$work/image.bin" "$folder/"
  local prompt out status expected
  # Wine's cmd.exe now and then prints nothing when the session is busy:
  # such a run is asked again.
  local try
  for try in 1 2 3; do
    prompt="$(cd "$folder" && "$loader" cmd.exe /c PAUSE </dev/null | tr -d '\r')"
    [[ -z "$prompt" ]] || break
  done
  out="$(cd "$folder" && "$loader" dapload.exe image.bin </dev/null | tr -d '\r')" && status=0 || status=$?
  expected="$no_probe"
  [[ -z "$prompt" ]] || expected+=$'\n'"$prompt"
  expect_same "$name: wine dapload.exe with no probe prints the error, then the pause prompt" "$expected" "$out"
  expect_failure_status "$name: wine dapload.exe with no probe" "$status"
  stop_wine_session "$prefix"
  wine_session=""
}
# The Windows leg's prefix of that architecture when it has made one (the
# 64-bit one holds 1.3 GB, the 32-bit one 0.6 GB), else one of this leg's own.
wine_prefix() {
  if [[ -d "$PWD/build/$1/wineprefix" ]]; then echo "$PWD/build/$1/wineprefix"; else echo "$PWD/build/$2/wineprefix"; fi
}

check_zip win32 32 x86 i686-w64-mingw32-objdump
check_zip win64 64 x64 x86_64-w64-mingw32-objdump
run_zip_program win64 "$(wine_prefix windows64 package-windows64)" win64 "$(wine64_loader)"
if reason="$(windows32_left_out)"; then
  skip "win32: the archive's dapload.exe under 32-bit Wine: $reason"
else
  run_zip_program win32 "$(wine_prefix windows package-windows)" win32 wine
fi

summary="all checks passed"
(( failures == 0 )) || summary="$failures checks FAILED"
if (( ${#left_out_checks[@]} )); then
  summary+="; ${#left_out_checks[@]} left out: $(printf '%s; ' "${left_out_checks[@]}")"
  summary="${summary%; }"
fi
echo "=== package: $summary"
(( failures == 0 ))
