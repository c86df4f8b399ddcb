#!/usr/bin/env python3
"""The Windows folder dialog of `pick_dir`, as Wine draws it, answered with the keyboard.
  pick_dir_wine.py TEST_PROGRAM.exe ROOT WINE_RUN

Runs the Windows test program (test_pick_dir_window.exe) under Wine in a virtual display
of its own. Wine draws its dialogs only with a display, and the other Windows tests run
without one, so this test has a Wine prefix of its own under ROOT, whose server it stops
before and after the run (a server outlives its display otherwise).

The program writes a cue file when a dialog is up and has the keyboard: the call's number,
the dialog's title and the keys to press. Each cue is answered once: the dialog is found
by its title, pictured into ROOT/shots/<number>.png, given the X focus (the display has no
window manager), and the keys are pressed with xdotool. The program checks the answers;
its exit code is this test's. Every wait polls for its condition; CTest's timeout is the
one guard against a hang.
"""
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "window"))
from xtest import SKIP, Fail, VirtualDisplay, screenshot, wait_for  # noqa: E402


def xdotool(display, *args):
    return subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=display),
                          capture_output=True, text=True).stdout.split()


def read_cue(path):
    """(number, title, keys) of the cue the program wrote last; None while it is absent or
    being written."""
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
    except FileNotFoundError:
        return None
    if len(lines) < 4:
        return None
    return int(lines[0]), lines[1], lines[2]


def find_dialog(display, title):
    """The visible top-level window named `title` exactly, or None."""
    for wid in xdotool(display, "search", "--onlyvisible", "--name", "."):
        names = subprocess.run(["xdotool", "getwindowname", wid], env=dict(os.environ, DISPLAY=display),
                               capture_output=True, text=True).stdout
        if names.rstrip("\n") == title:
            return wid
    return None


def answer(display, wid, keys):
    def focused():
        xdotool(display, "windowfocus", wid)
        return xdotool(display, "getwindowfocus") == [wid]
    wait_for(f"the X focus on the dialog {wid}", focused)
    for step in keys.split(" ; "):
        command, _, argument = step.partition(" ")
        if command not in ("type", "key"):
            raise Fail(f"the cue asks for '{step}'; only 'type TEXT' and 'key KEYS' are known")
        subprocess.run(["xdotool", command, argument], env=dict(os.environ, DISPLAY=display), check=True)


def main():
    exe, root, wine_run = sys.argv[1:4]
    # CTest ends a test that runs too long with SIGTERM: the display and the server still
    # have to be stopped.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("FAIL: ended from outside"))
    for tool in ("Xvfb", "xdotool", "wine"):
        if not shutil.which(tool):
            print(f"{tool} is missing")
            return SKIP
    root = os.path.abspath(root)
    wine_stop = os.path.join(os.path.dirname(wine_run), "wine-stop")
    cue = os.path.join(root, "cue")
    shots = os.path.join(root, "shots")
    os.makedirs(root, exist_ok=True)
    shutil.rmtree(shots, ignore_errors=True)
    os.makedirs(shots)
    if os.path.exists(cue):
        os.remove(cue)

    display = VirtualDisplay(1024, 768)
    env = dict(os.environ, ZARVO_WINE_DISPLAY=display.name, ZARVO_PICK_DIR_CUE="Z:" + cue.replace("/", "\\"))
    log_path = os.path.join(root, "test.log")
    proc = None
    try:
        # A server left by an earlier run would still draw on that run's display.
        subprocess.run([wine_stop, root], env=env, check=True)
        with open(log_path, "wb") as log:
            proc = subprocess.Popen([wine_run, "--root", root, exe], env=env, stdin=subprocess.DEVNULL,
                                    stdout=log, stderr=subprocess.STDOUT)
            answered = 0
            while proc.poll() is None:
                got = read_cue(cue)
                if got is None or got[0] <= answered:
                    time.sleep(0.1)
                    continue
                number, title, keys = got
                wid = find_dialog(display.name, title)
                if wid is None:
                    time.sleep(0.1)
                    continue
                screenshot(display.name, os.path.join(shots, f"{number}.png"))
                print(f"dialog {number} ({wid}, '{title}'): {keys}", flush=True)
                answer(display.name, wid, keys)
                answered = number
            code = proc.wait()
    except Fail as e:
        print(f"FAIL: {e}")
        code = 1
    finally:
        if proc is not None and proc.poll() is None:
            proc.kill()
            proc.wait()
        subprocess.run([wine_stop, root], env=env)
        display.close()
        if os.path.exists(log_path):
            with open(log_path, encoding="utf-8", errors="replace") as f:
                sys.stdout.write(f.read())
    return code


if __name__ == "__main__":
    sys.exit(main())
