# Sourced by the set-up scripts' tests: a scratch folder removed at exit, and `check NAME EXPECTED
# ACTUAL`, which counts and prints each case; `finish` prints the count and fails on any failure.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
passes=0
check() { # name, expected, actual
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"
    echo "--- expected:"
    printf '%s\n' "$2"
    echo "--- got:"
    printf '%s\n' "$3"
    failures=$((failures + 1))
  else
    echo "ok   $1"
    passes=$((passes + 1))
  fi
}
finish() {
  echo "$passes passed, $failures failed"
  [ "$failures" -eq 0 ]
}
