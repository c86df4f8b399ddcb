#!/bin/bash
# The twin's message box is a real GTK dialog when a display is there: a bad command line
# without /S shows it titled in the display language, nothing goes to standard error,
# and closing it with Return ends the run with exit code 2.
#   dialog_test.sh <zarvo-setup>
set -u
exe=$1
if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
  echo "Xvfb or xdotool is missing"
  exit 77
fi
tmp=$(mktemp -d)
xpid=
cleanup() { [ -n "$xpid" ] && kill "$xpid" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$tmp/display" >/dev/null 2>&1 &
xpid=$!
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
[ -s "$tmp/display" ] || { echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n1 "$tmp/display")"

ZARVO_SIM_ROOT="$tmp/sim" ZARVO_UI_LANGUAGE=0x0419 "$exe" --bogus >"$tmp/out" 2>"$tmp/err" &
pid=$!
win=
for _ in $(seq 150); do
  win=$(xdotool search --name '^Установка Zarvo$' 2>/dev/null | head -n1)
  [ -n "$win" ] && break
  sleep 0.1
done
if [ -z "$win" ]; then
  echo "FAIL: no dialog titled 'Установка Zarvo' appeared"
  kill "$pid" 2>/dev/null
  exit 1
fi
# No window manager runs here: give the dialog the focus, then press Return until it
# closes (the first key can arrive before GTK has mapped its button).
for _ in $(seq 50); do
  kill -0 "$pid" 2>/dev/null || break
  xdotool windowfocus "$win" key Return >/dev/null 2>&1
  sleep 0.1
done
wait "$pid"
rc=$?
if [ "$rc" != 2 ]; then echo "FAIL: exit code $rc, expected 2"; exit 1; fi
if [ -s "$tmp/err" ] || [ -s "$tmp/out" ]; then
  echo "FAIL: the dialog run also wrote to the console:"; cat "$tmp/out" "$tmp/err"; exit 1
fi
echo "PASS: dialog shown and closed, exit code 2"
