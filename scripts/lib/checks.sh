# shellcheck shell=bash
# Sourced by the test scripts: how a leg names a check it leaves out.
# Each such check is printed as "skip: WHAT" and, under scripts/test.sh,
# written one a line to $DAPLOAD_SKIPPED_CHECKS, from which test.sh names it
# on the leg's summary and counts it as skipped on its last line.

left_out_checks=()

# skip_check WHAT: a check this machine cannot make, or that was switched off.
skip_check() {
  echo "skip: $*"
  left_out_checks+=("$*")
  [[ -z "${DAPLOAD_SKIPPED_CHECKS:-}" ]] || echo "$*" >>"$DAPLOAD_SKIPPED_CHECKS"
}

# ctest_naming_skips PREFIX COMMAND...: runs a ctest COMMAND and names each
# test that skipped itself (ctest's "(Skipped)"), after PREFIX, as a check
# left out. Its status is the command's.
ctest_naming_skips() {
  local prefix="$1" output status=0 name
  shift
  output="$(mktemp)"
  "$@" | tee "$output" || status=$?
  while IFS= read -r name; do
    [[ -z "$name" ]] || skip_check "$prefix$name" >/dev/null
  done < <(sed -n 's/^[[:space:]]*[0-9][0-9]* - \(.*\) (Skipped)$/\1/p' "$output" | sed 's/  # GetParam() = .*//')
  rm -f "$output"
  return "$status"
}
