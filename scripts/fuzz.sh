#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each one
# for a bounded time from its committed seed corpus, copied to a working
# corpus so that fuzz/corpus/ is never changed. Fails on any finding; the
# input that found it is kept under build/fuzz/findings/ and should become
# a regression test.
#
# Usage: scripts/fuzz.sh [TARGET...]    (default: all)
#   in memory:    c_array_text deflate transfer exchanges
#   command line: dispatch (over small files in a scratch directory)
#   whole files:  bin_to_c packer
#   DAPLOAD_FUZZ_SECONDS   run time per target in seconds (default 60)
#   DAPLOAD_FUZZ_JOBS      targets run at once (default: one per processor;
#                          each target is one process on one processor)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/step.sh

seconds="${DAPLOAD_FUZZ_SECONDS:-60}"
jobs="${DAPLOAD_FUZZ_JOBS:-$(nproc)}"
targets=("$@")
if (( ${#targets[@]} == 0 )); then targets=(c_array_text deflate transfer exchanges dispatch bin_to_c packer); fi

scripts/setup-deps.sh --fuzz
step_log=build/fuzz-build.log
step "=== fuzz: configuring (build/fuzz)" cmake --preset fuzz
step "=== fuzz: building ${targets[*]/#/fuzz_}" cmake --build --preset fuzz -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

build=build/fuzz
findings="$PWD/$build/findings"
mkdir -p "$findings"
# Scratch files on a memory file system when there is one: the whole-file
# targets and the dispatcher write and read small files on every run.
scratch_base=/tmp
[[ -d /dev/shm && -w /dev/shm ]] && scratch_base=/dev/shm
work="$(mktemp -d "$scratch_base/dapload-fuzz-run-XXXXXX")"
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# One target: its own corpus copy, scratch directory and log; the exit
# status lands in $work/$target.status.
fuzz_one() {
  local target="$1" corpus="$work/corpus-$1"
  mkdir -p "$corpus" "$work/scratch-$target"
  cp fuzz/corpus/"$target"/* "$corpus"/
  local rc=0
  DAPLOAD_FUZZ_SCRATCH="$work/scratch-$target" "$build/fuzz/fuzz_$target" \
    -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$findings/$target-" "$corpus" </dev/null >"$work/$target.log" 2>&1 || rc=$?
  echo "$rc" >"$work/$target.status"
}

echo "=== fuzz: ${targets[*]} for ${seconds} s each, ${jobs} at once"
running=0
for target in "${targets[@]}"; do
  if (( running >= jobs )); then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
wait

status=0
for target in "${targets[@]}"; do
  log="$work/$target.log"
  if [[ "$(cat "$work/$target.status" 2>/dev/null)" == 0 ]]; then
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
    echo "fuzz_$target: ${runs:-?} runs, no finding"
  else
    status=1
    echo "fuzz_$target: FINDING (input kept under $findings/)"
    grep -v '^#[0-9]' "$log" | tail -n 60
  fi
done
exit "$status"
