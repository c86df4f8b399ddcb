#!/bin/bash
# The benchmarks' command lines: `--help` and `-h` print the usage on standard output and
# end with exit code 0, and a bad command line prints the usage on standard error and
# ends with exit code 2, both without installing or building anything; when the packages
# cannot be installed, nothing can be measured: exit code 1 and a line that says so.
#   bench_command_line_test.sh <tools folder>
#
# The scripts run as copies in a scratch tree whose tools/install-deps is a stand-in that
# notes its call and fails, with a `cmake` stand-in ahead on PATH that notes its call, so
# the test installs, builds and measures nothing.
set -u
tools=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/tree/tools/lib" "$tmp/tree/setup/tests/window" "$tmp/bin"
benches=(bench-bridge bench-install bench-page bench-verify-payload bench-window)
for b in "${benches[@]}"; do cp "$tools/$b" "$tmp/tree/tools/$b"; done
cp "$tools/lib/install-deps.js" "$tmp/tree/tools/lib/"
cp "$tools/../setup/tests/window/xtest.py" "$tmp/tree/setup/tests/window/"
calls=$tmp/calls
for stand_in in "$tmp/tree/tools/install-deps" "$tmp/bin/cmake"; do
  cat >"$stand_in" <<EOF
#!/bin/bash
echo "$(basename "$stand_in") \$*" >>"$calls"
exit 1
EOF
  chmod +x "$stand_in"
done

failures=0
fail() { echo "FAIL [$case]: $*"; failures=$((failures + 1)); }

# run SCRIPT ARGS...: runs the copy with the stand-ins; sets status, and the files out, err.
run() {
  local script=$1
  shift
  rm -f "$calls"
  status=0
  env PATH="$tmp/bin:/usr/bin:/bin" "$tmp/tree/tools/$script" "$@" >"$tmp/out" 2>"$tmp/err" </dev/null || status=$?
  echo "--- $case: exit code $status; stdout (first 3 lines):"; head -n 3 "$tmp/out"
  echo "--- stderr (first 3 lines):"; head -n 3 "$tmp/err"
}

for b in "${benches[@]}"; do
  for flag in --help -h; do
    case="$b $flag"
    run "$b" "$flag"
    [ "$status" = 0 ] || fail "exit code $status"
    grep -q "tools/$b" "$tmp/out" || fail "the usage (tools/$b) is not on standard output"
    [ ! -s "$tmp/err" ] || fail "printed on standard error"
    [ ! -s "$calls" ] || fail "ran $(head -n 1 "$calls")"
  done
done

bad=(
  "bench-bridge|--frobnicate" "bench-bridge|x" "bench-bridge|0" "bench-bridge|8 x" "bench-bridge|8 5 1"
  "bench-install|--frobnicate" "bench-install|--runs x" "bench-install|--runs 0" "bench-install|--runs"
  "bench-install|extra" "bench-install|--no"
  "bench-page|--frobnicate" "bench-page|x" "bench-page|0" "bench-page|1.5" "bench-page|300 1"
  "bench-verify-payload|--frobnicate" "bench-verify-payload|--runs x" "bench-verify-payload|--runs 1"
  "bench-verify-payload|--runs" "bench-verify-payload|--twin" "bench-verify-payload|extra"
  "bench-window|--frobnicate" "bench-window|x" "bench-window|0" "bench-window|-3" "bench-window|7 7"
)
for entry in "${bad[@]}"; do
  b=${entry%%|*}
  read -r -a args <<<"${entry#*|}"
  case="$b ${args[*]}"
  run "$b" "${args[@]}"
  [ "$status" = 2 ] || fail "exit code $status, not 2"
  grep -qi "usage" "$tmp/err" || fail "no usage on standard error"
  [ ! -s "$tmp/out" ] || fail "printed on standard output"
  [ ! -s "$calls" ] || fail "ran $(head -n 1 "$calls")"
done

# A good command line gets as far as installing the packages, and ends there.
good=("bench-bridge|1 1" "bench-install|--runs 1" "bench-page|5" "bench-verify-payload|--runs 2" "bench-window|1")
for entry in "${good[@]}"; do
  b=${entry%%|*}
  read -r -a args <<<"${entry#*|}"
  case="$b ${args[*]} (the packages cannot be installed)"
  run "$b" "${args[@]}"
  [ "$status" = 1 ] || fail "exit code $status, not 1"
  grep -q "^$b: .*could not be installed" "$tmp/err" || fail "no line of $b saying the packages could not be installed"
  [ ! -s "$tmp/out" ] || fail "printed on standard output"
  [ "$(cat "$calls" 2>/dev/null)" = "install-deps " ] || fail "ran other than install-deps once: $(tr '\n' ';' <"$calls" 2>/dev/null)"
done

[ "$failures" = 0 ] || exit 1
echo "PASS"
