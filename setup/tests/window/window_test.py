#!/usr/bin/env python3
"""The setup window of the twin, in a virtual display:

  shown   hidden until the page says it is ready, then shown at 880 x 560, centred,
          without a frame and not resizable
  unasked a page that never says it is ready: the shell shows the window itself once
          the guard time after the page's load has passed, centred and focused; closing
          it ends the run with 0 and one cleanup run
  unloaded  a page that never loads (its web process stopped as it starts): the shell
          shows the window itself once the longer guard time after the window was made
          has passed, centred and focused; closing it ends the run with 0 and one cleanup
          run, and leaves the lock free
  title   the title follows the mode (install, uninstall) and the language
  close   a close with no worker running ends the process with 0 and starts exactly one
          cleanup run, which removes the window's data folder
  busy    a close while an install runs is refused and cancels the install; the window
          stays, and closes on the next request (driven through WebKitWebDriver)
  second  a second interactive setup shows its box and exits with 8, the first unaffected
  inspector  with WebKit's inspector-server variables in its environment, nothing listens
          on their ports while the window is up
  webdied the web process of the page is killed on the welcome view: the window-failed box,
          exit code 1 after one cleanup run, and a silent install right after succeeds
  webdied_busy  the web process is killed while an install runs: the install is cancelled
          and rolled back, then the box, and exit code 1
  webdied_hidden  the web process is killed before the window was shown, on a page that
          would never ask: the box, and the window stays hidden behind it past both guard
          times; exit code 1 after one cleanup run

  window_test.py <case> <zarvo-setup> <i18n folder>

Nothing here waits for a fixed time but to see that something does not happen by a
time the setup itself keeps: each other wait is for an event or a condition, with a
generous ceiling that only catches a hang."""
import json
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xtest import (SKIP, Fail, VirtualDisplay, X11, hold_named_mutex, on_screen, own_home,  # noqa: E402
                   seed_webview_runtime, wait_for)

WIDTH, HEIGHT = 880, 560
# How long after its page has loaded the setup shows its window when the page has not
# asked; the window can never appear sooner than this after the process started.
SHOW_UNASKED_AFTER = 5.0
# How long after the window was made the setup shows it when its page has not loaded.
SHOW_UNLOADED_AFTER = 15.0


class Run:
    """One case: its own sim root, display, home and single-instance lock (`name`, with
    this process's id, names the lock)."""

    def __init__(self, exe, i18n, name):
        self.exe = exe
        self.i18n = i18n
        self.tmp = tempfile.mkdtemp(prefix="zarvo-window-")
        self.sim = os.path.join(self.tmp, "sim")
        self.home = own_home(os.path.join(self.tmp, "home"))
        self.procs = []
        self.stopped = []  # web processes that the test stopped
        self.logs = []  # the log files of helper programs, shown when the case fails
        self.display = None
        self._holder = None
        try:
            # The setups of this case take the lock the test names, while it holds the
            # name's holder (see the setup's app/instance.hpp).
            self.instance = f"{name}-{os.getpid()}"
            self._holder = hold_named_mutex(self.sim, "Local\\ZarvoTestInstance-" + self.instance)
            self.display = VirtualDisplay()
            self.x = X11(self.display.name)
            seed_webview_runtime(self.sim)
        except BaseException:
            self.close()
            raise

    def env(self, language=None, extra=None):
        env = dict(os.environ)
        env.update(self.home)
        env.update({"DISPLAY": self.display.name, "ZARVO_SIM_ROOT": self.sim, "ZARVO_TEST_INSTANCE": self.instance})
        env.pop("WAYLAND_DISPLAY", None)
        if language:
            env["ZARVO_UI_LANGUAGE"] = language
        if extra:
            env.update(extra)
        return env

    def start(self, args=(), language=None, prefix=(), extra_env=None):
        p = subprocess.Popen([*prefix, self.exe, *args], env=self.env(language, extra_env),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.procs.append(p)
        return p

    def log_file(self, name):
        """A new file in the case's folder for a helper program's output: shown when the
        case fails, removed with the folder either way."""
        path = os.path.join(self.tmp, f"{len(self.logs) + 1}-{name}")
        self.logs.append(path)
        return path

    def show_logs(self, limit=200_000):
        """Prints the helper programs' logs (the end of each, when it is longer than
        `limit` characters)."""
        for path in self.logs:
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
            except OSError:
                continue
            cut = f" (its last {limit} of {len(text)} characters)" if len(text) > limit else ""
            print(f"----- {os.path.basename(path)}{cut}")
            print(text[-limit:], end="" if text.endswith("\n") else "\n")
            print(f"----- end of {os.path.basename(path)}")

    def text(self, language, key):
        with open(os.path.join(self.i18n, f"{language}.json"), encoding="utf-8") as f:
            return json.load(f)[key]

    def temp_dir(self):
        return os.path.join(self.sim, "drive_c", "Users", "user", "AppData", "Local", "Temp")

    def window(self, pid, title):
        """The setup window of process `pid`, once it exists with its title."""
        def find():
            for w in self.x.windows_of(pid):
                if (w.width, w.height) == (WIDTH, HEIGHT) and self.x.title(w.id) == title:
                    return w
            return None
        return self.x.wait(f"the window titled {title!r} of process {pid}", find)

    def shown(self, w):
        return self.x.wait("the window to be shown", lambda: w.mapped and on_screen(
            w.geometry(), self.display.width, self.display.height))

    def finish(self, p, what):
        try:
            out, err = p.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            p.kill()
            raise Fail(f"{what} did not end")
        return p.returncode, out.decode(errors="replace"), err.decode(errors="replace")

    def close_and_end(self, p, w, what="the setup"):
        """Asks window `w` to close, as its close button does, and waits for process `p`,
        which must then end with exit code 0."""
        self.x.request_close(w.id)
        rc, _, err = self.finish(p, what)
        if rc != 0:
            raise Fail(f"{what}: exit code {rc} after the close, expected 0; stderr: {err}")

    def kill_stopped(self):
        """Kills the web processes that the test stopped (a stopped process would never
        notice that its setup has gone); only those still there as web processes."""
        for pid in self.stopped:
            try:
                with open(f"/proc/{pid}/comm", encoding="utf-8", errors="replace") as f:
                    if f.read().startswith("WebKit"):
                        os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        self.stopped = []

    def machine_processes(self):
        """The processes running on this case's simulated machine, whoever started them:
        a setup's cleanup run outlives the setup, and the setups under WebKitWebDriver
        are the driver's children."""
        mark = f"ZARVO_SIM_ROOT={self.sim}".encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if mark in f.read().split(b"\0"):
                        found.append(int(entry))
            except OSError:
                continue
        return found

    def close(self):
        self.kill_stopped()
        for p in self.procs:
            if p.poll() is None:
                p.send_signal(signal.SIGKILL)
                p.wait()
        # A cleanup run ends by itself soon after its setup; whatever still runs on the
        # machine after that is stopped, so that nothing writes into it once it is gone.
        try:
            wait_for("the processes of the simulated machine to end", lambda: not self.machine_processes(), 60.0)
        except Fail:
            for pid in self.machine_processes():
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        if self.display is not None:
            self.display.close()
        if self._holder is not None:
            os.close(self._holder)
        shutil.rmtree(self.tmp, ignore_errors=True)


def check_parked_then_centred(run, w):
    """Mapped first where nobody sees it (so the page can paint), then moved on-screen,
    centred."""
    if not w.maps or on_screen(w.maps[0], run.display.width, run.display.height):
        raise Fail(f"the window was mapped on-screen before it was to be shown: {w.maps}")
    for g in w.mapped_geometries:
        if on_screen(g, run.display.width, run.display.height):
            expected = ((run.display.width - WIDTH) // 2, (run.display.height - HEIGHT) // 2, WIDTH, HEIGHT)
            if g != expected:
                raise Fail(f"the window was shown at {g}, expected centred at {expected}")
            break


def case_shown(run):
    title = run.text("en", "window.title")
    p = run.start(language="0x0409")
    w = run.window(p.pid, title)
    run.shown(w)
    check_parked_then_centred(run, w)
    # No frame: the window asks for no decorations (motif hints: flags 2, decorations 0).
    hints = run.x.property(w.id, "_MOTIF_WM_HINTS")
    values = [v.strip() for v in hints.split("=", 1)[1].split(",")] if "=" in hints else []
    if len(values) < 3 or int(values[0], 16) & 2 == 0 or int(values[2], 16) != 0:
        raise Fail(f"the window asks for decorations: {hints!r}")
    # Neither resizable nor maximizable: its smallest and largest size are its size.
    normal = run.x.property(w.id, "WM_NORMAL_HINTS")
    for bound in ("minimum", "maximum"):
        if f"program specified {bound} size: {WIDTH} by {HEIGHT}" not in normal:
            raise Fail(f"the window's {bound} size is not {WIDTH} x {HEIGHT}: {normal!r}")
    # The default window icon of the generated context is the window's icon.
    icon = run.x.property(w.id, "_NET_WM_ICON")
    if "Icon (32 x 32)" not in icon:
        raise Fail(f"the window has no 32 x 32 icon: {icon[:80]!r}")
    run.close_and_end(p, w)
    print(f"PASS: mapped off-screen at {w.maps[0]}, shown centred at {w.mapped_geometries[-1]}, no frame")


def case_title(run):
    for args, language, code, key in (((), "0x0409", "en", "window.title"),
                                      (("--uninstall",), "0x0409", "en", "window.titleUninstall"),
                                      ((), "0x0419", "ru", "window.title"),
                                      (("--uninstall",), "0x0419", "ru", "window.titleUninstall")):
        title = run.text(code, key)
        p = run.start(args, language=language)
        w = run.window(p.pid, title)
        run.shown(w)
        run.close_and_end(p, w, f"the setup {' '.join(args)} in {language}")
        print(f"PASS: {' '.join(args) or '(install)'} in {code}: {title!r}")


def cleanup_runs(strace_log, exe=None):
    """Every start of a program with --finish that the trace saw: of the setup program
    `exe` only, when given (an uninstall's cleanup run is a copy of it)."""
    runs = []
    with open(strace_log, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.match(r'\d+\s+execve\("([^"]*)", \[(.*?)\], ', line)
            if m and (exe is None or os.path.realpath(m.group(1)) == os.path.realpath(exe)):
                args = re.findall(r'"((?:[^"\\]|\\.)*)"', m.group(2))
                if "--finish" in args:
                    runs.append(args)
    return runs


class TracedSetup:
    """The setup under strace, which records every program it starts."""

    def __init__(self, run, extra_env=None):
        self.run = run
        self.log = os.path.join(run.tmp, "trace")
        self.proc = run.start(language="0x0409", extra_env=extra_env,
                              prefix=("strace", "-f", "-qq", "-e", "trace=execve", "-e", "signal=none",
                                      "-s", "4096", "-o", self.log))
        self.pid = wait_for("the setup to start", lambda: _first_pid(self.log))
        self.data_dir = os.path.join(run.temp_dir(), f"Zarvo-Setup-WebView-{self.pid}")

    def shown_window(self):
        """The setup's window, once it is shown."""
        w = self.run.window(self.pid, self.run.text("en", "window.title"))
        self.run.shown(w)
        return w

    def close_and_check_cleanup(self, w):
        """Closes the window: exit code 0 and exactly one cleanup run, which removes the
        window's data folder. Returns the cleanup run's arguments."""
        self.check_data_dir()
        self.run.close_and_end(self.proc, w)
        return self.check_one_cleanup()

    def check_data_dir(self):
        if not os.path.isdir(self.data_dir):
            raise Fail(f"the window's data folder {self.data_dir} does not exist while it runs")

    def check_one_cleanup(self):
        """Once strace has ended: exactly one cleanup run, which removed the window's data
        folder. Returns the cleanup run's arguments."""
        run = self.run
        # strace ends after every traced process, so the cleanup run has ended too.
        runs = cleanup_runs(self.log, run.exe)
        if len(runs) != 1:
            raise Fail(f"{len(runs)} cleanup runs started, expected exactly one: {runs}")
        args = runs[0][1:]
        win_dir = "C:\\\\Users\\\\user\\\\AppData\\\\Local\\\\Temp\\\\Zarvo-Setup-WebView-" + str(self.pid)
        expected = ["--finish", "--wait-pid", str(self.pid), "--webview", win_dir]
        if args != expected:
            raise Fail(f"cleanup run started with {args}, expected {expected}")
        if os.path.exists(self.data_dir):
            raise Fail("the cleanup run left the window's data folder")
        return args


def case_close(run):
    if not shutil.which("strace"):
        print("strace is missing")
        return SKIP
    setup = TracedSetup(run)
    w = setup.shown_window()
    args = setup.close_and_check_cleanup(w)
    print(f"PASS: exit code 0, one cleanup run {args}, data folder removed")


def case_unasked(run):
    if not shutil.which("strace"):
        print("strace is missing")
        return SKIP
    # The twin's window answers the page's `ready` itself: the application never hears it.
    started = time.monotonic()
    setup = TracedSetup(run, extra_env={"ZARVO_TWIN_WITHHOLD_READY": "1"})
    w = setup.shown_window()
    # A lower bound only, which a slow machine can only make longer: the window did not
    # come from anything but the guard.
    waited = time.monotonic() - started
    if waited < SHOW_UNASKED_AFTER:
        raise Fail(f"the window was shown {waited:.1f} s after the start, before the guard time")
    check_parked_then_centred(run, w)
    run.x.wait("the window to take the focus", lambda: run.x.focus() == w.id)
    args = setup.close_and_check_cleanup(w)
    print(f"PASS: shown unasked after {waited:.1f} s, centred and focused; exit code 0, one cleanup run {args}")


def case_unloaded(run):
    if not shutil.which("strace"):
        print("strace is missing")
        return SKIP
    started = time.monotonic()
    setup = TracedSetup(run)
    victims = stop_web_process(run, setup.pid)
    w = setup.shown_window()
    # A lower bound only, as for the guard after a load: a page that loaded before its
    # web process was stopped would have asked for the window long before.
    waited = time.monotonic() - started
    if waited < SHOW_UNLOADED_AFTER:
        raise Fail(f"the window was shown {waited:.1f} s after the start, before the guard time for a page "
                   f"that never loads (web process {victims} stopped)")
    check_parked_then_centred(run, w)
    run.x.wait("the window to take the focus", lambda: run.x.focus() == w.id)
    setup.check_data_dir()
    # Closed while the page's process is still stopped, as a user would close it.
    run.x.request_close(w.id)
    wait_for("the setup to end", lambda: process_ended(setup.pid))
    # The lock went with the setup, whatever it left stopped.
    silent = run.start(["/S"], language="0x0409")
    rc, out, err = run.finish(silent, "the silent install")
    if rc != 0:
        raise Fail(f"the silent install after the closed window exited with {rc}; stdout {out!r} stderr {err!r}")
    run.kill_stopped()
    rc, _, err = run.finish(setup.proc, "the setup")
    if rc != 0:
        raise Fail(f"exit code {rc} after the close, expected 0; stderr: {err}")
    args = setup.check_one_cleanup()
    print(f"PASS: web process {victims} stopped; shown unasked after {waited:.1f} s, centred and focused; "
          f"exit code 0, one cleanup run {args}; then /S installed: {out.strip()}")


def listening_ports():
    """The local TCP ports that something on this machine listens on."""
    ports = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table, encoding="ascii") as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if fields[3] == "0A":  # LISTEN
                        ports.add(int(fields[1].rsplit(":", 1)[1], 16))
        except FileNotFoundError:
            pass
    return ports


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def case_inspector(run):
    # One variable at a time: with both set, WebKit serves only one of them.
    ports = {}
    for variable in ("WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"):
        port = ports[variable] = _free_port()
        p = run.start(language="0x0409", extra_env={variable: f"127.0.0.1:{port}"})
        w = run.window(p.pid, run.text("en", "window.title"))
        run.shown(w)
        # The page has painted and asked to be shown: WebKit made its web context long
        # ago, and with it the inspector server the variable names.
        if port in listening_ports():
            raise Fail(f"the setup's web view listens for inspectors on port {port} ({variable})")
        run.close_and_end(p, w, f"the setup with {variable}")
    print(f"PASS: nothing listens on the inspector ports {ports} while the window is up")


def web_processes(pid, comm="WebKitWebProces"):
    """The WebKit web processes among the descendants of process `pid` (or with `comm`,
    its other processes: "WebKitNetworkPr")."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(entry))
        except (OSError, ValueError, IndexError):
            continue
    found, todo = [], list(children.get(pid, []))
    while todo:
        child = todo.pop()
        todo.extend(children.get(child, []))
        try:
            with open(f"/proc/{child}/comm", encoding="utf-8", errors="replace") as f:
                if f.read().strip().startswith(comm):
                    found.append(child)
        except OSError:
            continue
    return found


def kill_web_process(pid):
    victims = wait_for("the setup's web process", lambda: web_processes(pid))
    for victim in victims:
        os.kill(victim, signal.SIGKILL)
    return victims


def stop_web_process(run, pid, comm="WebKitWebProces"):
    """Stops the web process (or the WebKit process named `comm`) of setup `pid` the moment
    it appears, before the page can load; `run` kills it when the case ends."""
    victims = wait_for(f"the setup's {comm}", lambda: web_processes(pid, comm), step=0.005)
    for victim in victims:
        os.kill(victim, signal.SIGSTOP)
        run.stopped.append(victim)
    return victims


def process_ended(pid):
    """True once every thread of process `pid` has ended, when its files, and the locks
    held on them, are let go. Its main thread shows as a zombie as soon as it has ended
    itself, while the other threads, which share those files, may still be ending: on a
    busy machine, for long enough that a setup started then still finds the lock held."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as f:
            if f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X"):
                return False
        return os.listdir(f"/proc/{pid}/task") == [str(pid)]
    except OSError:
        return True


def failed_box(run, pid):
    """The window-failed box of process `pid`, once it is up."""
    box_title = run.text("en", "native.title")

    def box():
        for v in run.x.windows_of(pid):
            if v.mapped and (v.width, v.height) != (WIDTH, HEIGHT) and run.x.title(v.id) == box_title:
                return v
        return None
    return run.x.wait("the window-failed box", box)


def answer_failed_box(run, pid, b=None):
    """Waits for the window-failed box of process `pid` (unless given) and presses its one
    button."""
    if b is None:
        b = failed_box(run, pid)

    def answered():
        run.x.pump()
        if b.destroyed or not b.mapped:
            return True
        subprocess.run(["xdotool", "windowfocus", str(b.id), "key", "Return"], env=run.env(),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return False
    wait_for("the box to close", answered, step=0.2)


def expect_failed_window_end(run, setup):
    """The run whose web process died ended as it must: exit code 1, and exactly one
    cleanup run, the one for the window's data folder."""
    rc, _, err = run.finish(setup.proc, "the setup")
    if rc != 1:
        raise Fail(f"exit code {rc} after the web process died, expected 1; stderr: {err}")
    runs = cleanup_runs(setup.log, run.exe)
    if len(runs) != 1 or "--webview" not in runs[0]:
        raise Fail(f"{len(runs)} cleanup runs started, expected exactly one for the data folder: {runs}")


def case_webdied(run):
    if not shutil.which("strace"):
        print("strace is missing")
        return SKIP
    setup = TracedSetup(run)
    w = setup.shown_window()
    victims = kill_web_process(setup.pid)
    answer_failed_box(run, setup.pid)
    expect_failed_window_end(run, setup)
    if os.path.exists(setup.data_dir):
        raise Fail("the cleanup run left the window's data folder")
    # The lock went with the process: the next setup runs.
    silent = run.start(["/S"], language="0x0409")
    rc, out, err = run.finish(silent, "the silent install")
    if rc != 0:
        raise Fail(f"the silent install after the failed window exited with {rc}; stdout {out!r} stderr {err!r}")
    print(f"PASS: web process {victims} killed: the box, exit code 1, one cleanup run; then /S installed: {out.strip()}")


def case_webdied_hidden(run):
    if not shutil.which("strace"):
        print("strace is missing")
        return SKIP
    # A page that would never ask to be shown, so that only a guard could show the window,
    # and that never loads either: the network process is stopped as it starts. Its web
    # process is killed once it has connected to the setup (WebKit ends the setup itself
    # when a web process dies while it is being started).
    setup = TracedSetup(run, extra_env={"ZARVO_TWIN_WITHHOLD_READY": "1"})
    stop_web_process(run, setup.pid, "WebKitNetworkPr")
    w = run.window(setup.pid, run.text("en", "window.title"))
    run.x.wait("the window to be mapped where nobody sees it", lambda: w.mapped)
    # The guard was armed before the window was mapped.
    parked_at = time.monotonic()
    victims = wait_for("the setup's web process", lambda: web_processes(setup.pid))
    for victim in victims:
        wait_for("the web process to connect", lambda: "ReceiveQueue" in thread_names(victim))
    run.x.pump()
    if any(on_screen(g, run.display.width, run.display.height) for g in w.mapped_geometries):
        raise Fail("the window was shown before its web process could be killed")
    for victim in victims:
        os.kill(victim, signal.SIGKILL)
    b = failed_box(run, setup.pid)
    # With the box up, let the guard's time pass, then make sure the setup's event loop has
    # turned since (more than once: what the guard does takes turns of its own), so that a
    # guard that fired would have been seen.
    time.sleep(max(0.0, parked_at + SHOW_UNLOADED_AFTER + 1.0 - time.monotonic()))
    for _ in range(3):
        run.x.round_trip(w.id)
    run.x.pump()
    shown = [g for g in w.mapped_geometries if on_screen(g, run.display.width, run.display.height)]
    if shown or b.destroyed or not b.mapped:
        raise Fail(f"the window came up behind the box at {shown}" if shown else "the box went by itself")
    answer_failed_box(run, setup.pid, b)
    wait_for("the setup to end", lambda: process_ended(setup.pid))
    run.x.pump()
    run.kill_stopped()
    expect_failed_window_end(run, setup)
    shown = [g for g in w.mapped_geometries if on_screen(g, run.display.width, run.display.height)]
    if shown:
        raise Fail(f"the window came up at {shown} before the run ended")
    print(f"PASS: web process {victims} killed before the window was shown: the window stayed hidden past "
          f"the guard time while the box was up; exit code 1, one cleanup run")


def case_webdied_busy(run):
    # The driver starts the setup through a script that keeps its exit code.
    rc_file = os.path.join(run.tmp, "rc")
    wrapper = os.path.join(run.tmp, "setup.sh")
    with open(wrapper, "w") as f:
        f.write(f'#!/bin/sh\n"{run.exe}" "$@"\necho $? > "{rc_file}"\n')
    os.chmod(wrapper, 0o755)
    real_exe, run.exe = run.exe, wrapper
    try:
        started = automated_window(run, setup_exe=real_exe)
    finally:
        run.exe = real_exe
    if started is None:
        return SKIP
    driver, w, setup_pid = started
    folder = os.path.join(run.sim, "drive_c", "Users", "user", "AppData", "Local", "Programs", "Zarvo")
    os.makedirs(folder)
    # The install reads an earlier install's manifest once it has staged its files; a
    # pipe in its place holds the install there, with its changes made, until the test
    # lets it go on.
    manifest = os.path.join(folder, "zarvo-install.json")
    os.mkfifo(manifest)
    links = [os.path.join(run.sim, "drive_c", "Users", "user", "Desktop"),
             os.path.join(run.sim, "drive_c", "Users", "user", "AppData", "Roaming", "Microsoft", "Windows",
                          "Start Menu", "Programs")]
    uninstall_key = os.path.join(run.sim, "registry", "HKCU", "Software", "Microsoft", "Windows", "CurrentVersion",
                                 "Uninstall", "Zarvo")
    before = {d: sorted(os.listdir(d)) if os.path.isdir(d) else None for d in links}
    writer = None
    try:
        answer = driver.execute_async("starting an install that the manifest's pipe holds", """
            const done = arguments[arguments.length - 1];
            const channel = new window.zarvo.Channel(() => {});
            window.zarvo.invoke('start_install', {
              args: {dir: 'C:\\\\Users\\\\user\\\\AppData\\\\Local\\\\Programs\\\\Zarvo',
                     desktop: true, autostart: false},
              channel,
            }).then(() => done('started'), (e) => done('rejected: ' + e));
        """)
        if answer != "started":
            raise Fail(f"start_install: {answer}")

        def worker_at_manifest():
            nonlocal writer
            try:
                writer = os.open(manifest, os.O_WRONLY | os.O_NONBLOCK)
                return True
            except OSError:  # no reader yet
                return False
        wait_for("the install to reach the manifest", worker_at_manifest)
        if not os.listdir(folder) or len(os.listdir(folder)) < 2:
            raise Fail(f"the install made no change before the manifest: {os.listdir(folder)}")
        kill_web_process(setup_pid)
        # The setup names the thread that waits for the worker: the install has been
        # asked to stop by then.
        wait_for("the setup to wait for its worker", lambda: "await worker" in thread_names(setup_pid))
        os.close(writer)
        writer = None
        answer_failed_box(run, setup_pid)
        rc = wait_for("the setup to end", lambda: open(rc_file).read().strip() if os.path.exists(rc_file) else None)
    finally:
        if writer is not None:
            os.close(writer)
        driver.stop()
    if rc != "1":
        raise Fail(f"exit code {rc} after the web process died during the install, expected 1")
    left = os.listdir(folder)
    if left != ["zarvo-install.json"] or not stat.S_ISFIFO(os.lstat(manifest).st_mode):
        raise Fail(f"the install was not rolled back: the folder holds {left}")
    after = {d: sorted(os.listdir(d)) if os.path.isdir(d) else None for d in links}
    if after != before or os.path.exists(uninstall_key):
        raise Fail(f"the install was not rolled back: links {before} -> {after}, "
                   f"uninstall key there: {os.path.exists(uninstall_key)}")
    print("PASS: the install was cancelled and rolled back, then the box, exit code 1")


def thread_names(pid):
    names = set()
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{task}/comm", encoding="utf-8", errors="replace") as f:
                    names.add(f.read().strip())
            except OSError:
                continue
    except OSError:
        pass
    return names


def _first_pid(log):
    try:
        with open(log, encoding="utf-8", errors="replace") as f:
            m = re.match(r"(\d+)\s+execve", f.readline())
            return int(m.group(1)) if m else None
    except FileNotFoundError:
        return None


def case_second(run):
    title = run.text("ru", "window.title")
    first = run.start(language="0x0419")
    w = run.window(first.pid, title)
    run.shown(w)
    # A stale cleanup copy that only the first run could have removed stays.
    stale = os.path.join(run.temp_dir(), "Zarvo-Cleanup-999999.exe")
    with open(stale, "wb") as f:
        f.write(b"stale")
    second = run.start(language="0x0419")
    box_title = run.text("ru", "native.title")

    def box():
        for v in run.x.windows_of(second.pid):
            if v.mapped and (v.width, v.height) != (WIDTH, HEIGHT) and run.x.title(v.id) == box_title:
                return v
        return None
    b = run.x.wait("the second setup's box", box)
    # The box has one button; Return presses it.
    def answered():
        if second.poll() is not None:
            return True
        subprocess.run(["xdotool", "windowfocus", str(b.id), "key", "Return"], env=run.env(),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return False
    wait_for("the box to close", answered, step=0.2)
    rc, _, err = run.finish(second, "the second setup")
    if rc != 8:
        raise Fail(f"the second setup exited with {rc}, expected 8; stderr: {err}")
    if not os.path.exists(stale):
        raise Fail("the second setup removed a stale cleanup copy")
    run.x.pump()
    if first.poll() is not None or not w.mapped or w.destroyed:
        raise Fail("the first setup did not survive the second")
    run.close_and_end(first, w, "the first setup")
    print("PASS: box shown, exit code 8, the first window went on and closed with 0")


def automated_window(run, setup_exe=None):
    """The setup under WebKitWebDriver with its window shown: (driver, window), or with
    `setup_exe` (the setup that `run.exe` starts) (driver, window, the setup's pid); None
    when the driver is missing."""
    from webdriver import WebDriver  # noqa: E402
    if not shutil.which("WebKitWebDriver"):
        print("WebKitWebDriver is missing")
        return None
    driver = WebDriver(run.exe, run.env(language="0x0409", extra={"ZARVO_TWIN_AUTOMATION": "1"}),
                       run.log_file("webdriver.log"))
    try:
        driver.start_session()
        if setup_exe is None:
            setup_pid = wait_for("the setup under automation", driver.browser_pid)
        else:
            setup_pid = wait_for("the setup under automation", lambda: driver.descendant_pid(setup_exe))
        w = run.window(setup_pid, run.text("en", "window.title"))
        run.shown(w)
    except BaseException:
        driver.stop()
        raise
    return (driver, w) if setup_exe is None else (driver, w, setup_pid)


def case_busy(run):
    started = automated_window(run)
    if started is None:
        return SKIP
    driver, w = started
    try:
        # Start an install and, in the same turn of the page, close the window: both calls
        # reach the main thread back to back, so the close meets a running worker.
        result = driver.execute_async("starting an install and closing the window in the same turn", """
            const done = arguments[arguments.length - 1];
            const messages = [];
            const channel = new window.zarvo.Channel((m) => {
              messages.push(m);
              if (m.kind === 'done' || m.kind === 'failed') done({messages});
            });
            window.zarvo.invoke('start_install', {
              args: {dir: 'C:\\\\Users\\\\user\\\\AppData\\\\Local\\\\Programs\\\\Zarvo',
                     desktop: false, autostart: false},
              channel,
            }).catch((e) => done({rejected: e}));
            window.zarvo.invoke('close_window');
        """)
        if "rejected" in result:
            raise Fail(f"start_install was rejected: {result['rejected']}")
        last = result["messages"][-1]
        if last.get("kind") != "failed" or last.get("error", {}).get("code") != "cancelled":
            raise Fail(f"the refused close did not cancel the install: {result['messages']}")
        run.x.pump()
        if w.destroyed or not w.mapped:
            raise Fail("the window closed while the install ran")
        run.x.request_close(w.id)
        run.x.wait("the window to close once the worker ended", lambda: w.destroyed)
    finally:
        driver.stop()
    print("PASS: the close during the install was refused, the install was cancelled, the next close closed")


def case_guard(run):
    started = automated_window(run)
    if started is None:
        return SKIP
    driver, w = started
    try:
        # Each probe settles to a text; the page's own origin must survive all of them.
        result = driver.execute_async("probing the page's security policy", """
            const done = arguments[arguments.length - 1];
            const out = {origin: location.origin + location.pathname};
            const settle = (p, ms) => Promise.race([p, new Promise((r) => setTimeout(() => r('pending'), ms))]);
            const violations = [];
            document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
            (async () => {
              out.fetchOwn = await settle(fetch('/index.html').then(() => 'loaded', () => 'blocked'), 60000);
              out.open = String(window.open('zarvo://app/index.html'));
              const img = document.createElement('img');
              out.inline = await settle(new Promise((resolve) => {
                img.setAttribute('onerror', 'window.__inlineRan = true');
                img.addEventListener('error', () => setTimeout(() => resolve(window.__inlineRan ? 'ran' : 'blocked'), 0));
                img.src = '/favicon.ico';
                document.body.appendChild(img);
              }), 60000);
              out.violations = violations;
              done(out);
            })();
        """)
        if result.get("fetchOwn") != "blocked":
            raise Fail(f"a fetch was let through: {result}")
        if result.get("open") != "null":
            raise Fail(f"the page opened a window: {result}")
        if result.get("inline") != "blocked" or "connect-src" not in " ".join(result.get("violations", [])):
            raise Fail(f"the page's policy is not in force: {result}")
        # Navigating away is refused: the page stays where it is and keeps answering.
        driver.execute_async("navigating away", """
            const done = arguments[arguments.length - 1];
            location.href = 'https://example.invalid/';
            setTimeout(() => done(null), 0);
        """)
        after = driver.execute_async("an unknown command after the navigation", """
            const done = arguments[arguments.length - 1];
            window.zarvo.invoke('no_such_command').then(
              () => done({at: location.href, answer: 'resolved'}),
              (e) => done({at: location.href, answer: String(e)}));
        """)
        if after.get("at") != "zarvo://app/index.html" or "not found" not in after.get("answer", ""):
            raise Fail(f"the page did not stay on its origin or lost its calls: {after}")
    finally:
        driver.stop()
    print(f"PASS: {result}; navigation away refused, unknown command answered {after['answer']!r}")


def case_drag(run):
    started = automated_window(run)
    if started is None:
        return SKIP
    driver, w = started
    try:
        # A point of the page whose topmost element is itself a drag region.
        point = driver.execute_async("finding a point of a drag region", """
            const done = arguments[arguments.length - 1];
            for (let y = 2; y < innerHeight; y += 6) {
              for (let x = 2; x < innerWidth; x += 6) {
                const e = document.elementFromPoint(x, y);
                if (e && e.hasAttribute('data-zarvo-drag-region')) { done([x, y]); return; }
              }
            }
            done(null);
        """)
        if not point:
            raise Fail("the page has no drag region")
        x0, y0 = w.x + point[0], w.y + point[1]
        start = (w.x, w.y)

        def xdo(*args):
            subprocess.run(["xdotool", *map(str, args)], env=run.env(), check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        xdo("mousemove", x0, y0)
        xdo("mousedown", 1)
        step = [0]

        def moved():
            # The move starts once the page's press has reached the window; until then
            # the pointer keeps walking right and down.
            run.x.pump()
            if (w.x, w.y) != start:
                return True
            step[0] += 1
            xdo("mousemove", x0 + 2 * step[0], y0 + step[0])
            return False
        run.x.wait("the window to follow the pointer", moved)
        xdo("mouseup", 1)
        run.x.pump()
        if not (w.x > start[0] and w.y > start[1]) or (w.width, w.height) != (WIDTH, HEIGHT):
            raise Fail(f"the window went from {start} to {w.geometry()}, expected right and down")
    finally:
        driver.stop()
    print(f"PASS: a press on the drag region at {point} moved the window from {start} to {(w.x, w.y)}")


def case_nodisplay(run):
    # Without a display the shell cannot build its application: the box (on the twin,
    # standard error when no display is there) and exit code 1.
    env = run.env(language="0x0409")
    env.pop("DISPLAY")
    p = subprocess.Popen([run.exe], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    run.procs.append(p)
    rc, _, err = run.finish(p, "the setup")
    template = run.text("en", "native.windowFailed")
    before, _, after = template.partition("{detail}")
    lines = err.splitlines()
    if rc != 1 or run.text("en", "native.title") not in lines or not any(
            line.startswith(before) and line.endswith(after) and len(line) > len(before + after) for line in lines):
        raise Fail(f"exit code {rc}, stderr {err!r}; expected 1 and the window-failed text")
    print(f"PASS: exit code 1, {lines[-1]!r}")


CASES = {"inspector": case_inspector, "webdied": case_webdied, "webdied_busy": case_webdied_busy,
         "webdied_hidden": case_webdied_hidden, "unasked": case_unasked, "unloaded": case_unloaded, "drag": case_drag, "nodisplay": case_nodisplay, "guard": case_guard, "shown": case_shown, "title": case_title, "close": case_close, "second": case_second, "busy": case_busy}


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in CASES:
        print(__doc__)
        return 2
    for tool in ("Xvfb", "xprop", "xdotool"):
        if not shutil.which(tool):
            print(f"{tool} is missing")
            return SKIP
    run = Run(os.path.abspath(sys.argv[2]), sys.argv[3], f"window-{sys.argv[1]}")
    try:
        return CASES[sys.argv[1]](run) or 0
    except Fail as e:
        print(f"FAIL: {e}")
        run.show_logs()
        return 1
    except BaseException:
        run.show_logs()
        raise
    finally:
        run.close()


if __name__ == "__main__":
    sys.exit(main())
