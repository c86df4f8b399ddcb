#!/bin/bash
# The twin's message box is a real GTK dialog when a display is there: a bad command line
# without /S shows it titled in the display language, nothing goes to standard error,
# and closing it with Return ends the run with exit code 2.
#   dialog_test.sh <zarvo-setup>
#
# Nothing here waits for a fixed time: every wait ends on an event (the server answers,
# the window appears, the program ends), so a slow or busy machine only makes the test
# slower. CTest's timeout is the one guard against a hang.
set -u
exe=$1
if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
  echo "Xvfb or xdotool is missing"
  exit 77
fi
tmp=$(mktemp -d)
# GTK keeps settings and state below the home and XDG folders: the dialog gets its own.
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share" \
       XDG_CACHE_HOME="$tmp/home/.cache" XDG_STATE_HOME="$tmp/home/.local/state"
xpid=
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

alive() { kill -0 "$1" 2>/dev/null; }

# Starts a virtual display of our own and sets DISPLAY once the server answers. The
# server picks a free display number itself; other programs on the machine may start
# and stop X servers at the same moment, so a server that ends before it answers is
# reported rather than waited for.
start_display() {
  : >"$tmp/display"
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
  xpid=$!
  until [ -s "$tmp/display" ]; do
    alive "$xpid" || { echo "Xvfb ended before it chose a display:"; cat "$tmp/xvfb.log"; return 1; }
    sleep 0.1
  done
  export DISPLAY=":$(head -n1 "$tmp/display")"
  until xdotool getdisplaygeometry >/dev/null 2>&1; do
    alive "$xpid" || { echo "Xvfb on $DISPLAY ended before it answered:"; cat "$tmp/xvfb.log"; return 1; }
    sleep 0.1
  done
}

# The display answers, and it is still ours: our server runs and answers on DISPLAY.
display_is_ours() { alive "$xpid" && xdotool getdisplaygeometry >/dev/null 2>&1; }

# One run of the program against a display that answers. 0: the dialog was shown and
# closed with exit code 2; 1: a fault of the program; 3: the display went away under it,
# or the program could not open it although it answered us (seen once on two loaded
# cores; the cause was not found): it then told its message on standard error.
run_once() {
  ZARVO_SIM_ROOT="$tmp/sim" ZARVO_UI_LANGUAGE=0x0419 "$exe" --bogus >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  local win=
  while alive "$pid"; do
    win=$(xdotool search --name '^Установка Zarvo$' 2>/dev/null | head -n1)
    [ -n "$win" ] && break
    sleep 0.1
  done
  if [ -z "$win" ]; then
    wait "$pid"
    local rc=$?
    pid=
    # Without a display the program tells its message on standard error instead.
    if ! display_is_ours; then
      echo "the display $DISPLAY went away while the program started (exit code $rc)"
      return 3
    fi
    if [ "$rc" = 2 ] && [ "$(head -n1 "$tmp/err")" = 'Установка Zarvo' ]; then
      echo "the program could not open the display $DISPLAY and told its message on standard error"
      return 3
    fi
    echo "FAIL: the program ended with exit code $rc and showed no dialog titled 'Установка Zarvo'"
    echo "its standard error:"; cat "$tmp/err"
    return 1
  fi
  # No window manager runs here: give the dialog the focus, then press Return until it
  # closes (the first key can arrive before GTK has mapped its button).
  while alive "$pid"; do
    xdotool windowfocus "$win" key Return >/dev/null 2>&1
    sleep 0.1
  done
  wait "$pid"
  local rc=$?
  pid=
  if [ "$rc" != 2 ]; then echo "FAIL: exit code $rc, expected 2"; return 1; fi
  if [ -s "$tmp/err" ] || [ -s "$tmp/out" ]; then
    echo "FAIL: the dialog run also wrote to the console:"; cat "$tmp/out" "$tmp/err"; return 1
  fi
  echo "PASS: dialog shown and closed, exit code 2"
}

# A display lost to something outside this test is set up again, a few times at most;
# a fault of the program fails at once.
for attempt in 1 2 3; do
  if start_display; then
    run_once
    status=$?
    [ "$status" = 3 ] || exit "$status"
  fi
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  xpid=
  [ "$attempt" = 3 ] || echo "setting up the display again (attempt $((attempt + 1)))"
done
echo "FAIL: three displays in a row were lost, or the program opened none of them"
exit 1
