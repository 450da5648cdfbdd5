# shellcheck shell=bash
# Sourced by the legs that run the Windows programs under Wine
# (scripts/test-windows.sh, scripts/test-package.sh).
#
# The 32-bit program runs under the i386 loader `wine` in a 32-bit prefix,
# the 64-bit one under the 64-bit loader in a 64-bit prefix. Some machines
# cannot execute any i386 program ("Exec format error"): there 32-bit Wine
# cannot start, and the legs leave the 32-bit runs out by name.

# Wine's own output stays off the tests' pipes: no debug channels, no
# Mono/Gecko offers, no crash dumps on stdout.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"

# wine64_loader: the 64-bit loader, `wine64` on PATH or Debian's own path.
wine64_loader() {
  if command -v wine64 2>/dev/null; then return 0; fi
  if [[ -x /usr/lib/wine/wine64 ]]; then echo /usr/lib/wine/wine64; return 0; fi
  echo "no 64-bit Wine loader (wine64) found" >&2
  return 1
}

# windows32_left_out: prints why the 32-bit runs are left out on this
# machine and succeeds, or fails silently where they run. It asks the
# machine itself, by running a tiny static i386 program built here: the
# kernel's configuration claims i386 support on machines that refuse it.
windows32_left_out() {
  if [[ "${DAPLOAD_SKIP_WINDOWS32:-0}" == 1 ]]; then
    echo "DAPLOAD_SKIP_WINDOWS32=1"
    return 0
  fi
  # In the build folder, not /tmp, which may be mounted noexec.
  local dir="$PWD/build/i386-check"
  mkdir -p "$dir"
  printf '\t.globl _start\n_start:\n\tmovl $1, %%eax\n\txorl %%ebx, %%ebx\n\tint $0x80\n' >"$dir/exit.s"
  if ! as --32 -o "$dir/exit.o" "$dir/exit.s" 2>/dev/null || ! ld -m elf_i386 -o "$dir/exit" "$dir/exit.o" 2>/dev/null; then
    echo "no i386 assembler and linker (as --32, ld -m elf_i386) to tell whether this machine runs 32-bit x86 programs"
    return 0
  fi
  if "$dir/exit" 2>/dev/null; then return 1; fi
  echo "this machine cannot run 32-bit x86 programs"
  return 0
}

# start_wine_session PREFIX ARCH LOADER LOG: a persistent Wine session for
# PREFIX (WINEARCH ARCH, win32 or win64), started once on /dev/null, since
# Wine's background processes inherit the standard handles of the command
# that starts them and would hold ctest's pipes open. WINEPREFIX and
# WINEARCH stay exported for what runs after it. A server of an earlier
# run may still be shutting down: it is waited for first, and a session
# that does not start is tried once more.
start_wine_session() {
  local prefix="$1" arch="$2" loader="$3" log="$4"
  export WINEPREFIX="$prefix" WINEARCH="$arch"
  mkdir -p "$prefix"
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  if wine_session_up "$loader" "$log"; then return 0; fi
  echo "the Wine session in $prefix did not start; once more (see $log)"
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  wine_session_up "$loader" "$log"
}

wine_session_up() {
  wineserver -p </dev/null >/dev/null 2>&1 &&
    "$1" wineboot --init </dev/null >"$2" 2>&1 &&
    "$1" cmd.exe /c exit </dev/null >/dev/null 2>&1
}

# stop_wine_session PREFIX
stop_wine_session() {
  WINEPREFIX="$1" wineserver -k 2>/dev/null || true
}
