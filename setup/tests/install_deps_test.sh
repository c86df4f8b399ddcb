#!/bin/bash
# tools/install-deps on a machine without `dotnet` stops before anything else: one line on
# standard error that names it, a non-zero exit, and no package looked at or installed.
# With `dotnet` on PATH the same script goes on to the packages.
#   install_deps_test.sh <tools/install-deps>
#
# The script runs as a copy in a scratch tree, with PATH holding only stand-ins for the
# commands it may start (dpkg-query, apt-get, sudo, id, npm, dotnet); each stand-in notes
# its call and does nothing else, so the test installs nothing and needs no root.
set -u
script=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/tree/tools" "$tmp/tree/node_modules" "$tmp/bin" "$tmp/dotnet-bin"
cp "$script" "$tmp/tree/tools/install-deps"
echo '{"lockfileVersion": 3}' >"$tmp/tree/package-lock.json"
calls=$tmp/calls

# stand_in FOLDER NAME [OUTPUT]: a command that notes "NAME ARGS" and prints OUTPUT.
stand_in() {
  cat >"$1/$2" <<EOF
#!/bin/bash
echo "$2 \$*" >>"$calls"
${3:+printf '%s' '$3'}
EOF
  chmod +x "$1/$2"
}
stand_in "$tmp/bin" dpkg-query 'install ok installed'
stand_in "$tmp/bin" apt-get
stand_in "$tmp/bin" sudo
stand_in "$tmp/bin" id 0
stand_in "$tmp/bin" npm
stand_in "$tmp/dotnet-bin" dotnet

failures=0
fail() { echo "FAIL [$case]: $*"; failures=$((failures + 1)); }

# case | PATH
cases=(
  "no dotnet|$tmp/bin"
  "dotnet|$tmp/dotnet-bin:$tmp/bin:/usr/bin:/bin"
)
for entry in "${cases[@]}"; do
  case=${entry%%|*}
  path=${entry#*|}
  rm -f "$calls"
  status=0
  env PATH="$path" /bin/bash "$tmp/tree/tools/install-deps" >"$tmp/out" 2>"$tmp/err" </dev/null || status=$?
  echo "--- $case: exit code $status; stdout:"; cat "$tmp/out"
  echo "--- stderr:"; cat "$tmp/err"
  echo "--- commands started (first 3):"; head -n 3 "$calls" 2>/dev/null
  if [ "$case" = "no dotnet" ]; then
    [ "$status" != 0 ] || fail "exit code 0"
    [ ! -s "$tmp/out" ] || fail "printed on standard output"
    [ "$(wc -l <"$tmp/err")" = 1 ] || fail "not exactly one line on standard error"
    grep -q "'dotnet'" "$tmp/err" || fail "the line does not name 'dotnet'"
    grep -q "WebView2" "$tmp/err" || fail "the line does not say what dotnet is needed for"
    [ ! -s "$calls" ] || fail "commands ran before the check stopped the script"
  else
    [ "$status" = 0 ] || fail "exit code $status"
    grep -q '^dpkg-query ' "$calls" 2>/dev/null || fail "the packages were not looked at"
    grep -q '^apt-get ' "$calls" 2>/dev/null && fail "apt-get ran although every package is installed"
    grep -q "'dotnet'" "$tmp/err" && fail "complained about dotnet although it is on PATH"
  fi
done

[ "$failures" = 0 ] || exit 1
echo "PASS"
