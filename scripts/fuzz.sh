#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each one
# for a bounded time from its committed seed corpus, copied to a working
# corpus so that fuzz/corpus/ is never changed. Fails on any finding; the
# input that found it is kept under build/fuzz/findings/ and should become
# a regression test.
#
# Usage: scripts/fuzz.sh [TARGET...]    targets: dispatch bin_to_c packer transfer exchanges (default: all)
#   DAPLOAD_FUZZ_SECONDS   run time per target in seconds (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${DAPLOAD_FUZZ_SECONDS:-60}"
targets=("$@")
if (( ${#targets[@]} == 0 )); then targets=(dispatch bin_to_c packer transfer exchanges); fi

scripts/setup-deps.sh --fuzz
echo "=== fuzz: configure and build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]/#/fuzz_}"

build=build/fuzz
findings="$PWD/$build/findings"
mkdir -p "$findings"
# Scratch files on a memory file system when there is one: the targets
# write and read small files on every run.
scratch_base=/tmp
[[ -d /dev/shm && -w /dev/shm ]] && scratch_base=/dev/shm
work="$(mktemp -d "$scratch_base/dapload-fuzz-run-XXXXXX")"
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
for target in "${targets[@]}"; do
  corpus="$work/corpus-$target"
  mkdir -p "$corpus" "$work/scratch-$target"
  cp fuzz/corpus/"$target"/* "$corpus"/
  log="$work/$target.log"
  echo "=== fuzz: $target for ${seconds} s"
  if DAPLOAD_FUZZ_SCRATCH="$work/scratch-$target" "$build/fuzz/fuzz_$target" \
      -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$findings/$target-" "$corpus" </dev/null >"$log" 2>&1; then
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
    echo "fuzz_$target: ${runs:-?} runs, no finding"
  else
    status=1
    echo "fuzz_$target: FINDING (input kept under $findings/)"
    grep -v '^#[0-9]' "$log" | tail -n 60
  fi
done
exit "$status"
