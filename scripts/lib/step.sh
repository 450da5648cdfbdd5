# shellcheck shell=bash
# Sourced by the scripts that run quiet steps (set-up, builds, packing).
# A step is one line on the terminal, ended by the time it took; the
# command's output goes to the log the script names in $step_log, under a
# "=== WHAT" header. A failed step shows its own part of the log, without
# ninja's progress lines, and stops the script.

# step WHAT COMMAND...
step() {
  local what="$1" start="$SECONDS" from
  shift
  : "${step_log:?the script names its log in step_log before its first step}"
  mkdir -p "$(dirname "$step_log")"
  echo "=== $what" >>"$step_log"
  from=$(( $(stat -c %s "$step_log") + 1 ))
  printf '%s ... ' "$what"
  # No standard input: a command that would ask (apt, dpkg) fails instead
  # of waiting for an answer the terminal never shows.
  if "$@" </dev/null >>"$step_log" 2>&1; then
    echo "$(( SECONDS - start )) s"
    return 0
  fi
  echo "FAILED after $(( SECONDS - start )) s"
  echo "FAILED: $what. Its last lines in $step_log:" >&2
  tail -c "+$from" "$step_log" | grep -v '^\[[0-9]*/[0-9]*\] ' | tail -n 80 >&2
  exit 1
}
