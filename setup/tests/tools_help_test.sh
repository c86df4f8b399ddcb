#!/bin/bash
# Every script of tools/ answers -h and --help with its usage on standard output and exit
# code 0, and a wrong option or argument with its usage on standard error and exit code
# 2, in both cases without doing any of its work. tools/wine-run ends at once with exit
# code 2 for a program that is not there, and hands a program that is there to Wine with
# the arguments after it untouched; tools/run-setup hands its arguments to the program.
# A benchmark whose packages cannot be installed measures nothing: exit code 1 and a line
# that says so.
#   tools_help_test.sh <tools folder>
#
# The scripts run as copies in a scratch tree, with stand-ins first on PATH for the
# commands that do the work (apt-get, sudo, dpkg-query, cmake, ctest, wine, wineserver,
# dotnet, npm, clang++-16, ...); each notes its call and fails. "No work" means no
# stand-in was called and no file appeared in the scratch tree. Each run is bounded by
# `timeout`, so a script that never ends fails the test instead of hanging it (the bound
# is far above the fraction of a second a run takes).
set -u
src=$(cd "$1" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
tree=$tmp/tree
mkdir -p "$tree" "$tmp/bin"
cp -R "$src" "$tree/tools"
# bench-window reads its X11 helpers from here.
mkdir -p "$tree/setup/tests/window"
cp "$src/../setup/tests/window/xtest.py" "$tree/setup/tests/window/"
# test-all reads the preset names from here.
cp "$src/../CMakePresets.json" "$tree/"
calls=$tmp/calls

for cmd in apt-get sudo dpkg-query dpkg-source cmake ctest wine wine64 wineserver wineboot winepath \
           dotnet npm node-gyp clang++-16 chromium xvfb-run hyperfine; do
  cat >"$tmp/bin/$cmd" <<EOF
#!/bin/bash
echo "$cmd \$*" >>"$calls"
exit 1
EOF
  chmod +x "$tmp/bin/$cmd"
done
export PATH="$tmp/bin:$PATH"
unset ZARVO_WINE_ROOT FUZZ_OUT ZARVO_RUN_BUILD
command -v node >/dev/null || { echo "FAIL: node is not on PATH (tools/install-deps installs it)"; exit 1; }
# The interpreter itself, not a version manager's shim in front of it, which takes most
# of a second to start.
python=$(python3 -c 'import sys; print(sys.executable)') || { echo "FAIL: python3 is not on PATH"; exit 1; }

# A build folder outside the tree whose prefix looks made: a program of its drive C:, and
# one of Wine's programs.
build=$tmp/build
drive_c=$build/wine/prefix/drive_c
mkdir -p "$drive_c/users/Me/Programs" "$drive_c/windows/system32"
touch "$build/CMakeCache.txt" "$build/wine/prefix-ready" "$build/app.exe" \
      "$drive_c/users/Me/Programs/Uninstall.exe" "$drive_c/windows/system32/reg.exe"
# A build folder in the tree whose prefix is not made yet, so that anything made in it
# shows, and Wine's own programs where the first run would copy them from: beside the
# stand-in wine, as Wine's own build installs them.
fresh=$tree/fresh-build
mkdir -p "$fresh" "$tmp/lib/wine/x86_64-windows"
touch "$fresh/CMakeCache.txt" "$tmp/lib/wine/x86_64-windows/reg.exe"

failures=0
# check CODE STDOUT STDERR WORK -- COMMAND...
#   CODE    the exit code expected
#   STDOUT  an extended regular expression that standard output must match, "" for
#           none at all, "-" for anything
#   STDERR  the same for standard error
#   WORK    "none": no stand-in called and no new file in the tree; "NAME": the stand-in
#           NAME was called (the script went on to its work); "-": not looked at
check() {
  local code=$1 out_re=$2 err_re=$3 work=$4 status what
  shift 5
  what="$*"
  what=${what//$tree\//}
  what=${what//$tmp\//}
  rm -f "$calls"
  (cd "$tree" && find . | sort) >"$tmp/before"
  status=0
  (cd "$tree" && timeout -k 5 60 "$@") >"$tmp/out" 2>"$tmp/err" </dev/null || status=$?
  local bad=()
  [ "$status" != 124 ] || bad+=("did not end within 60 s")
  [ "$status" = "$code" ] || bad+=("exit code $status, not $code")
  if [ -z "$out_re" ]; then
    [ ! -s "$tmp/out" ] || bad+=("printed on standard output")
  elif [ "$out_re" != - ] && ! grep -Eq -- "$out_re" "$tmp/out"; then
    bad+=("standard output does not match /$out_re/")
  fi
  if [ -z "$err_re" ]; then
    [ ! -s "$tmp/err" ] || bad+=("printed on standard error")
  elif [ "$err_re" != - ] && ! grep -Eq -- "$err_re" "$tmp/err"; then
    bad+=("standard error does not match /$err_re/")
  fi
  case $work in
    none)
      [ ! -s "$calls" ] || bad+=("started: $(head -n 3 "$calls" | cut -c 1-60 | tr '\n' ';')")
      (cd "$tree" && find . | sort) | diff "$tmp/before" - >"$tmp/diff" ||
        bad+=("changed the tree: $(grep '^[<>]' "$tmp/diff" | head -n 3 | tr '\n' ';')")
      ;;
    -) ;;
    *) grep -q "^$work " "$calls" 2>/dev/null || bad+=("did not go on to its work ($work not started)") ;;
  esac
  if [ ${#bad[@]} -eq 0 ]; then
    echo "ok   $what"
  else
    failures=$((failures + 1))
    echo "FAIL $what: $(printf '%s; ' "${bad[@]}")"
    echo "  stdout: $(head -c 300 "$tmp/out")"
    echo "  stderr: $(head -c 300 "$tmp/err")"
  fi
}

t=$tree/tools
scripts=("$t/fetch-brotli-src" "$t/fuzz" "$t/fuzz-manifest" "$t/install-deps" "$t/make-icons"
         "$t/run-setup" "$t/screenshots" "$t/test-all" "$t/wine-env" "$t/wine-run" "$t/wine-stop"
         "$python $t/gen_unicode_lower.py")
usage='^usage: '
for script in "${scripts[@]}"; do
  read -r -a cmd <<<"$script"
  check 0 "$usage" "" none -- "${cmd[@]}" --help
  check 0 "$usage" "" none -- "${cmd[@]}" -h
  # run-setup hands every option to the program; it is checked below.
  [ "${cmd[0]}" = "$t/run-setup" ] || check 2 "" "$usage" none -- "${cmd[@]}" --no-such-option
done
# The benchmarks' usage names the script, and a bad command line ends with it.
benches=(bench-bridge bench-install bench-page bench-verify-payload bench-window)
for b in "${benches[@]}"; do
  check 0 "tools/$b" "" none -- "$t/$b" --help
  check 0 "tools/$b" "" none -- "$t/$b" -h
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
  read -r -a args <<<"${entry#*|}"
  check 2 "" "[Uu]sage" none -- "$t/${entry%%|*}" "${args[@]}"
done

# Wrong arguments, found before any work.
nobody='C:\nowhere\nothing.exe'
check 2 "" "$usage" none -- "$t/test-all" no-such-preset
check 2 "" "$usage" none -- "$t/test-all" twin no-such-preset
check 2 "" "$usage" none -- "$t/test-all" twin --no-such-option
check 2 "" "$usage" none -- "$t/fuzz"
check 2 "" "$usage" none -- "$t/fuzz" no-such-target
check 2 "" "$usage" none -- "$t/fuzz" cli 10s
check 2 "" "$usage" none -- "$t/fuzz-manifest" 10 20
check 2 "" "$usage" none -- "$t/install-deps" extra
check 2 "" "$usage" none -- "$t/fetch-brotli-src" a b
check 2 "" "$usage" none -- "$t/wine-stop"
check 2 "" "$usage" none -- "$t/wine-stop" a b
check 2 "" "$usage" none -- "$t/wine-run"
check 2 "" "$usage" none -- "$t/wine-run" --root
check 2 "" "$usage" none -- "$t/wine-run" "$nobody"

# A program that is not there, whatever its text, with and without a build folder, and
# with one whose prefix is not made yet.
for program in /no/such/program.exe no/such/program.exe --help "$nobody" 'D:\setup.exe' no-such-program; do
  [ "$program" = "$nobody" ] || [ "$program" = 'D:\setup.exe' ] ||
    check 2 "" "^wine-run: no such program: $program\$" none -- "$t/wine-run" -- "$program"
  for root in "$build" "$fresh"; do
    check 2 "" "^wine-run: no such program: ${program//\\/\\\\}\$" none -- "$t/wine-run" --root "$root" -- "$program"
  done
done

# A program that is there goes on to Wine (here, to the wineserver that fails to start),
# with every argument after it left to it.
for program in "$build/app.exe" 'C:\users\Me\Programs\Uninstall.exe' 'c:\USERS\me\programs\uninstall.EXE' reg; do
  check 1 "" "could not start" wineserver -- "$t/wine-run" --root "$build" "$program" --help -x /S
done
check 1 "" "could not start" wineserver -- "$t/wine-run" "$build/app.exe" --no-such-option
# Before the first run has made the prefix, one of Wine's own programs goes on to Wine,
# which makes the prefix (here, a wineboot that fails).
for program in reg REG.exe; do
  check 1 "" "wineboot --init failed" wineboot -- "$t/wine-run" --root "$fresh" "$program" /x
  rm -rf "$fresh/wine"
done

# run-setup hands its arguments to the program, options and a --help after -- too: it
# goes on to its work (tools/install-deps, its first step, here a stand-in that fails)
# instead of showing its usage.
cat >"$t/install-deps" <<EOF
#!/bin/bash
echo "install-deps \$*" >>"$calls"
exit 1
EOF
for args in "/S --frobnicate" "-- --help" "--no-such-option"; do
  read -r -a cmd <<<"$args"
  check 1 "-" "^run-setup: installing" install-deps -- "$t/run-setup" "${cmd[@]}"
  grep -q "$usage" "$tmp/out" "$tmp/err" && { failures=$((failures + 1)); echo "FAIL run-setup $args showed its usage"; }
done

# A benchmark with a good command line goes as far as installing the packages, and ends
# there, saying so in the benchmarks' words for what was not measured.
good=("bench-bridge|1 1" "bench-install|--runs 1" "bench-page|5" "bench-verify-payload|--runs 2" "bench-window|1")
for entry in "${good[@]}"; do
  b=${entry%%|*}
  read -r -a args <<<"${entry#*|}"
  check 1 "" "^$b: not measured: .*could not be installed" install-deps -- "$t/$b" "${args[@]}"
  [ "$(cat "$calls" 2>/dev/null)" = "install-deps " ] ||
    { failures=$((failures + 1)); echo "FAIL $b ${args[*]} ran other than install-deps once: $(tr '\n' ';' <"$calls")"; }
done

# A part that can be measured is measured and printed when another cannot be: timings
# that fail (hyperfine, a stand-in) leave the twin's memory figures. The packages are
# there, the twin's build folder is made up (its build a stand-in cmake that succeeds,
# its zarvo-setup one that answers as the program does), and the peaks are measured by
# the real /usr/bin/time.
if [ ! -x /usr/bin/time ]; then
  failures=$((failures + 1))
  echo "FAIL /usr/bin/time is missing (tools/install-deps installs it)"
else
  twin=$tmp/bench-twin
  mkdir -p "$twin/payload"
  echo stream >"$twin/payload/payload.br"
  touch "$twin/CMakeCache.txt"
  printf '#!/bin/bash\n[ "$*" = --verify-payload ] || exit 2\necho "The embedded program is intact."\n' \
    >"$twin/zarvo-setup"
  # A stand-in that notes its call, runs the line given and succeeds.
  stand_in_ok() {
    printf '#!/bin/bash\necho "%s $*" >>"%s"\n%s\n' "${1##*/}" "$calls" "${2:-}" >"$1"
  }
  stand_in_ok "$t/install-deps"
  stand_in_ok "$tmp/bin/cmake"
  # brotli -d -c FILE: its "decoding" is the file itself.
  stand_in_ok "$tmp/bin/brotli" 'cat "${@: -1}"'
  chmod +x "$twin/zarvo-setup" "$t/install-deps" "$tmp/bin/cmake" "$tmp/bin/brotli"
  check 1 "peak RSS above floor +[0-9.]+ MiB" "^bench-verify-payload: not measured: twin: the timings \(hyperfine failed\)" \
    hyperfine -- "$t/bench-verify-payload" --runs 2 --no-wine --twin "$twin"
fi

[ "$failures" = 0 ] || { echo "$failures failed"; exit 1; }
echo "PASS"
