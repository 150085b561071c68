#!/usr/bin/env bash
# scripts/wine-run runs a Windows test program once more only when Wine failed to start it (a
# failing status, no output at all, within a tenth of a second); a program that fails in any
# other way fails at once, its output passed through as it was.
# shellcheck disable=SC2016 # the fake programs' scripts expand their own "$1"
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
wine_run="$repo/scripts/wine-run"
# shellcheck source=tests/scripts/check.sh
source "$repo/tests/scripts/check.sh"

# --- the rule: STATUS MILLISECONDS STDOUT STDERR
: >"$work/empty"
printf '%s\n' "[ RUN      ] StateFiles.SavesWhole" "[  FAILED  ] StateFiles.SavesWhole (12 ms)" \
  >"$work/gtest-failure"
printf 'wine: Unhandled page fault on write access to 0000000000000000\n' >"$work/wine-crash"
classify() {
  if bash "$wine_run" --is-start-failure "$@"; then
    echo "start-up failure"
  else
    echo "the program's own"
  fi
}
check "the known start-up failure: status 1, no output, 60 ms" "start-up failure" \
  "$(classify 1 60 "$work/empty" "$work/empty")"
check "an ordinary test failure" "the program's own" \
  "$(classify 1 2300 "$work/gtest-failure" "$work/empty")"
check "an ordinary test failure within a tenth of a second" "the program's own" \
  "$(classify 1 40 "$work/gtest-failure" "$work/empty")"
check "a failure with output on standard error only" "the program's own" \
  "$(classify 5 40 "$work/empty" "$work/wine-crash")"
check "a silent failure that took longer" "the program's own" \
  "$(classify 1 250 "$work/empty" "$work/empty")"
check "a silent success" "the program's own" "$(classify 0 30 "$work/empty" "$work/empty")"

# --- the retry around a fake program. Each run appends a line to $runs; the first run of
# `flaky` is the start-up failure, later ones pass.
runs="$work/runs"
retry() { # retry WINDOW_MS -- COMMAND...: sets status, out, err, ran (WINDOW_MS "": the real one)
  local window=$1
  shift 2
  : >"$runs"
  status=0
  SK_WINE_START_FAILURE_MS=$window bash "$wine_run" --start-retry "$@" >"$work/out" 2>"$work/err" ||
    status=$?
  out="$(cat "$work/out")"
  err="$(cat "$work/err")"
  ran="$(wc -l <"$runs")"
}
# The window is widened for the runs that must count as start-up failures: a loaded machine can
# take longer than a tenth of a second to start even the fake.
flaky='echo run >>"$1"; [ "$(wc -l <"$1")" -gt 1 ] || exit 3
  echo "[  PASSED  ] 1 test."; echo note >&2'
retry 60000 -- sh -c "$flaky" _ "$runs"
check "start-up failure, then a pass: two runs" "2 0" "$ran $status"
check "start-up failure, then a pass: the second run's output" "[  PASSED  ] 1 test." "$out"
check "start-up failure, then a pass: the retry is told" "yes" \
  "$(grep -q 'Wine did not start the program; one more run' <<<"$err" &&
    grep -qx note <<<"$err" && echo yes)"

retry 60000 -- sh -c 'echo run >>"$1"; exit 3' _ "$runs"
check "start-up failure twice: two runs, no third, its status" "2 3" "$ran $status"

retry 60000 -- sh -c 'echo run >>"$1"; echo "[  FAILED  ] A.B"; echo "detail" >&2; exit 1' _ "$runs"
check "an ordinary test failure: one run, its status" "1 1" "$ran $status"
check "an ordinary test failure: its output as it was, apart" "[  FAILED  ] A.B|detail" "$out|$err"

retry 60000 -- sh -c 'echo run >>"$1"; echo "wine: Unhandled page fault" >&2; exit 5' _ "$runs"
check "a failure with output on standard error only: one run" "1 5" "$ran $status"

retry "" -- sh -c 'echo run >>"$1"; sleep 0.3; exit 1' _ "$runs"
check "a silent failure after 0.3 s: one run" "1 1" "$ran $status"

retry 60000 -- sh -c 'echo run >>"$1"; printf "a\nb\n"; echo c >&2' _ "$runs"
check "a pass: one run, its output as it was" "1 0 a
b|c" "$ran $status $out|$err"

finish
