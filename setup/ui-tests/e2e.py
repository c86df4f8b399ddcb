#!/usr/bin/env python3
"""The page in the twin's real window, driven through WebKitWebDriver in a virtual display:

  install   a fresh install through the page: welcome, progress, done; the simulated
            machine then holds the installed program, and the done view's close button
            ends the run with 0
  cancel    the install cancelled from the progress view: the cancelled view, and the
            simulated machine as it was before
  uninstall after a fresh install, the uninstall window: uninstall, uninstalled; the
            program's folder is gone
  uninstaller  after a fresh install, the installed uninstall.exe itself: its uninstall
            hands its own folder to the cleanup run, which removes it, uninstall.exe
            included, and the window's data folder once the window has closed; that is
            the one cleanup run the setup starts, its window's exit starts none
  running   with the installed stand-in application running, a reinstall through the page
            asks to close it, closes it through its quit event and goes on to the end
  language  the language menu switches the page and the window title to Russian and back
  unreadable  calls the native side cannot read (strings with an unpaired surrogate, a
            number beyond a double's range) are rejected with the reason, the next call
            is answered as usual, and an install through the page then runs to its end
  long      a call of 3 MB (one million empty objects) is rejected as too long, one of
            900 KB is answered, and so is the next call, each within a minute

  e2e.py <case> <zarvo-setup> <i18n folder> <window test folder>

The window test folder supplies the virtual display, the X11 client and the WebDriver
client. Nothing waits for a fixed time; each wait has a ceiling that only catches a hang.
A failure names the step that failed, and a failed case prints WebKitWebDriver's log,
which also holds the setup's own output."""
import json
import os
import shutil
import subprocess
import sys


def setup_driver(run, language, args=(), binary=None):
    from webdriver import WebDriver  # noqa: E402
    from xtest import wait_for  # noqa: E402
    driver = WebDriver(binary or run.exe, run.env(language=language, extra={"ZARVO_TWIN_AUTOMATION": "1"}),
                       run.log_file("webdriver.log"))
    try:
        driver.start_session(args)
        pid = wait_for("the setup under automation", driver.browser_pid)
    except BaseException:
        driver.stop()
        raise
    return driver, pid


def machine(run):
    """Every file of the simulated machine but the temp folder, with its bytes."""
    state = {}
    skip = os.path.realpath(run.temp_dir())
    for root, dirs, files in os.walk(run.sim):
        if os.path.realpath(root) == skip:
            dirs[:] = []
            continue
        for name in files:
            path = os.path.join(root, name)
            try:
                with open(path, "rb") as f:
                    state[os.path.relpath(path, run.sim)] = f.read()
            except OSError:
                state[os.path.relpath(path, run.sim)] = None
    return state


# Presses the primary button and answers the headings the view shows until `want`; with
# `cancel`, presses the cancel button as soon as the progress view stands.
PRESS_AND_FOLLOW = """
    const [want, cancel] = arguments;
    const done = arguments[arguments.length - 1];
    const seen = [];
    let cancelled = false;
    const observer = new MutationObserver(() => {
      const h = document.querySelector('#view h1');
      const text = h ? h.textContent : null;
      if (seen[seen.length - 1] !== text) seen.push(text);
      if (cancel && !cancelled && document.getElementById('percent')) {
        cancelled = true;
        document.getElementById('secondary').click();
      }
      if (text === want) { observer.disconnect(); done(seen); }
    });
    observer.observe(document.getElementById('view'), { childList: true, subtree: true });
    document.getElementById('primary').click();
"""

WAIT_ENABLED = """
    const done = arguments[arguments.length - 1];
    const wait = () => {
      const b = document.getElementById('primary');
      if (b && !b.disabled) done(document.querySelector('.row-path').getAttribute('title'));
      else requestAnimationFrame(wait);
    };
    wait();
"""


# Answers the centre of a button in the page's coordinates once a press there would
# reach it: the button is there and enabled, its view has come to rest (the entry
# animation moves it), and nothing else is topmost at that point.
BUTTON_AT = """
    const [id] = arguments;
    const done = arguments[arguments.length - 1];
    const view = document.getElementById('view');
    const find = () => {
      const b = document.getElementById(id);
      if (b && !b.disabled && view.getAnimations({ subtree: true }).length === 0) {
        const r = b.getBoundingClientRect();
        const x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2);
        const top = document.elementFromPoint(x, y);
        if (top && b.contains(top)) { done([x, y]); return; }
      }
      requestAnimationFrame(find);
    };
    find();
"""


def close_by_button(driver, run, w, button):
    """Closes the window with a click on the page's button `button`, and waits until it
    is gone. The click comes through the display from here, once the script that found
    the button has answered. A press made by the script itself, even on a timer after
    its answer, can end the setup before that answer has left the page (it leaves in a
    later task, which a web process that had no turn for a while may run after the due
    timer); the driver then fails the open call with an empty "unknown error"."""
    from xtest import Fail  # noqa: E402
    x, y = driver.execute_async(f"finding the {button} button that closes the window", BUTTON_AT, [button])
    run.x.pump()
    at = (w.x + x, w.y + y)
    click = subprocess.run(["xdotool", "mousemove", str(at[0]), str(at[1]), "click", "1"], env=run.env(),
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if click.returncode != 0:
        raise Fail(f"xdotool could not click at {at}: {click.stderr.strip()}")
    run.x.wait(f"the window to close after a click on its {button} button at {at}", lambda: w.destroyed)


def install_folder(run, text):
    return os.path.join(run.sim, "drive_c", *text[3:].split("\\"))


def install_through_page(run):
    """A fresh install through the page; answers the install folder."""
    from xtest import Fail  # noqa: E402
    en = lambda key: run.text("en", key)  # noqa: E731
    driver, pid = setup_driver(run, "0x0409")
    try:
        w = run.window(pid, en("window.title"))
        run.shown(w)
        folder = install_folder(run, driver.execute_async("waiting for the install button", WAIT_ENABLED))
        seen = driver.execute_async("installing through the page", PRESS_AND_FOLLOW,
                                    [en("done.install.title"), False])
        if seen[0] != en("progress.install") or seen[-1] != en("done.install.title"):
            raise Fail(f"views seen: {seen}")
        exe = os.path.join(folder, "Zarvo.exe")
        if not os.path.isfile(exe) or os.path.getsize(exe) != 32462848:
            raise Fail(f"{exe} is missing or of the wrong size")
        for name in ("uninstall.exe", "zarvo-install.json"):
            if not os.path.isfile(os.path.join(folder, name)):
                raise Fail(f"{name} is missing in {folder}")
        with open(os.path.join(folder, "zarvo-install.json"), encoding="utf-8") as f:
            manifest = json.load(f)
        if manifest.get("version") != "1.0.1":
            raise Fail(f"manifest: {manifest}")
        close_by_button(driver, run, w, "secondary")
    finally:
        driver.stop()
    print(f"PASS: {seen!r}; {exe} installed; closed by the done view")
    return folder


def case_install(run):
    install_through_page(run)


def case_cancel(run):
    from xtest import Fail  # noqa: E402
    en = lambda key: run.text("en", key)  # noqa: E731
    driver, pid = setup_driver(run, "0x0409")
    try:
        w = run.window(pid, en("window.title"))
        run.shown(w)
        driver.execute_async("waiting for the install button", WAIT_ENABLED)
        before = machine(run)
        seen = driver.execute_async("installing and cancelling through the page", PRESS_AND_FOLLOW,
                                    [en("cancelled.title"), True])
        if seen[0] != en("progress.install") or seen[-1] != en("cancelled.title"):
            raise Fail(f"views seen: {seen}")
        after = machine(run)
        if after != before:
            changed = sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k))
            raise Fail(f"the machine changed: {changed}")
        close_by_button(driver, run, w, "secondary")
    finally:
        driver.stop()
    print(f"PASS: {seen!r}; {len(before)} files of the machine as before")


def case_uninstall(run):
    from xtest import Fail  # noqa: E402
    folder = install_through_page(run)
    en = lambda key: run.text("en", key)  # noqa: E731
    driver, pid = setup_driver(run, "0x0409", ["--uninstall"])
    try:
        w = run.window(pid, en("window.titleUninstall"))
        run.shown(w)
        shown = driver.execute_async("waiting for the uninstall button", WAIT_ENABLED)
        if install_folder(run, shown) != folder:
            raise Fail(f"the uninstall view shows {shown}")
        seen = driver.execute_async("uninstalling through the page", PRESS_AND_FOLLOW,
                                    [en("uninstalled.title"), False])
        if seen[0] != en("progress.uninstall") or seen[-1] != en("uninstalled.title"):
            raise Fail(f"views seen: {seen}")
        if os.path.exists(os.path.join(folder, "Zarvo.exe")):
            raise Fail(f"{folder} still holds Zarvo.exe")
        close_by_button(driver, run, w, "primary")
    finally:
        driver.stop()
    print(f"PASS: {seen!r}; Zarvo.exe removed")


def tracer_of(pid):
    """The tracers of every thread of process `pid` (empty once it has ended)."""
    tracers = set()
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return tracers
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/status", encoding="utf-8") as f:
                tracers.update(int(line.split()[1]) for line in f if line.startswith("TracerPid:"))
        except OSError:
            continue
    return tracers


def trace_from_now(run, pid):
    """strace attached to the running setup `pid`, following every program it starts from
    now on; answers the tracer and its log once every thread of the setup is traced."""
    from xtest import Fail, wait_for  # noqa: E402
    log = run.log_file("uninstaller-trace")
    # Its own complaints (a refused attach, say) go to a log of their own, shown on failure.
    with open(run.log_file("uninstaller-strace-errors"), "w", encoding="utf-8") as errors:
        tracer = subprocess.Popen(["strace", "-f", "-qq", "-e", "trace=execve", "-e", "signal=none", "-s", "4096",
                                   "-o", log, "-p", str(pid)],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors)
    run.procs.append(tracer)

    def attached():
        if tracer.poll() is not None:
            raise Fail(f"strace ended ({tracer.returncode}) before it traced the setup: it may not attach here")
        return tracer_of(pid) == {tracer.pid}
    wait_for("strace to attach to every thread of the setup", attached)
    return tracer, log


def case_uninstaller(run):
    from window_test import cleanup_runs  # noqa: E402
    from xtest import SKIP, Fail, wait_for  # noqa: E402
    if not shutil.which("strace"):
        print("strace is missing")
        return SKIP
    folder = install_through_page(run)
    uninstaller = os.path.join(folder, "uninstall.exe")
    # Windows has no execute bit; the twin adds it as it starts a program, and so do we.
    os.chmod(uninstaller, os.stat(uninstaller).st_mode | 0o100)
    en = lambda key: run.text("en", key)  # noqa: E731
    driver, pid = setup_driver(run, "0x0409", binary=uninstaller)
    try:
        tracer, log = trace_from_now(run, pid)
        w = run.window(pid, en("window.titleUninstall"))
        run.shown(w)
        driver.execute_async("waiting for the uninstall button", WAIT_ENABLED)
        seen = driver.execute_async("uninstalling through the page of uninstall.exe", PRESS_AND_FOLLOW,
                                    [en("uninstalled.title"), False])
        if seen[-1] != en("uninstalled.title"):
            raise Fail(f"views seen: {seen}")
        close_by_button(driver, run, w, "primary")
    finally:
        driver.stop()
    data = os.path.join(run.temp_dir(), f"Zarvo-Setup-WebView-{pid}")
    wait_for("the cleanup run to remove the install folder", lambda: not os.path.exists(folder), ceiling=120)
    wait_for("the cleanup run to remove the window's data", lambda: not os.path.exists(data), ceiling=120)
    # strace ends once the setup and every program it started have ended.
    try:
        tracer.wait(timeout=120)
    except subprocess.TimeoutExpired:
        raise Fail("the setup or a program it started was still running two minutes after the cleanup")
    # The uninstall's own cleanup run, from a copy of the setup in the temp folder, also
    # removes the window's data: the window's exit must not start a second one.
    # strace shows each backslash of an argument doubled.
    win = lambda path: "C:" + path[len(os.path.join(run.sim, "drive_c")):].replace("/", "\\\\")  # noqa: E731
    expected = ["--finish", "--wait-pid", str(pid), "--dir", win(folder), "--webview", win(data)]
    runs = [args[1:] for args in cleanup_runs(log)]
    if runs != [expected]:
        raise Fail(f"{len(runs)} cleanup runs started, expected exactly one with {expected}: {runs}")
    print(f"PASS: {seen!r}; {folder} and the window's data removed by the one cleanup run {runs[0]}")


def case_running(run):
    from xtest import Fail, wait_for  # noqa: E402
    folder = install_through_page(run)
    exe = os.path.join(folder, "Zarvo.exe")
    # Windows has no execute bit; the twin adds it as it starts a program, and so do we.
    os.chmod(exe, os.stat(exe).st_mode | 0o100)
    app = subprocess.Popen([exe], env=run.env())
    run.procs.append(app)
    event = os.path.join(run.sim, "objects", "Local", f"ZarvoQuitRequest-{app.pid}")
    wait_for("the stand-in's quit event", lambda: os.path.exists(event))
    en = lambda key: run.text("en", key)  # noqa: E731
    version = {"version": "1.0.1"}
    driver, pid = setup_driver(run, "0x0409")
    try:
        w = run.window(pid, en("window.title"))
        run.shown(w)
        driver.execute_async("waiting for the install button", WAIT_ENABLED)
        first = driver.execute_async("installing while the application runs", PRESS_AND_FOLLOW,
                                     [en("running.title"), False])
        done_title = en("done.update.title").replace("{version}", version["version"])
        seen = driver.execute_async("closing the application and going on", PRESS_AND_FOLLOW, [done_title, False])
        # The second press shows the running view again (closing), then the work goes on.
        if first != [en("running.title")] or seen != [en("running.title"), en("progress.update"), done_title]:
            raise Fail(f"views seen: {first} then {seen}")
        rc = app.wait(timeout=60)
        if rc != 0:
            raise Fail(f"the stand-in ended with {rc}")
        close_by_button(driver, run, w, "secondary")
    finally:
        driver.stop()
    print(f"PASS: {first!r} then {seen!r}; the stand-in quit with 0")


def case_language(run):
    from xtest import Fail  # noqa: E402
    driver, pid = setup_driver(run, "0x0409")
    try:
        w = run.window(pid, run.text("en", "window.title"))
        run.shown(w)
        for code in ("ru", "en"):
            heading = driver.execute_async(f"choosing the language {code} in the menu", """
                const [code] = arguments;
                const done = arguments[arguments.length - 1];
                document.getElementById('lang-button').click();
                const pick = () => {
                  const item = document.querySelector(`.lang-item[data-code="${code}"]`);
                  if (!document.getElementById('lang-menu').matches(':popover-open')) { requestAnimationFrame(pick); return; }
                  item.click();
                  done([document.documentElement.lang, document.querySelector('#view h1').textContent]);
                };
                pick();
            """, [code])
            if heading != [code, run.text(code, "welcome.fresh.title")]:
                raise Fail(f"after choosing {code}: {heading}")
            title = run.text(code, "window.title")
            run.x.wait(f"the window title {title!r}", lambda: run.x.title(w.id) == title)
            print(f"PASS: {code}: page and window title {title!r}")
        run.x.request_close(w.id)
        run.x.wait("the window to close", lambda: w.destroyed)
    finally:
        driver.stop()


def case_unreadable(run):
    from xtest import Fail  # noqa: E402
    en = lambda key: run.text("en", key)  # noqa: E731
    driver, pid = setup_driver(run, "0x0409")
    try:
        w = run.window(pid, en("window.title"))
        run.shown(w)
        # The page's JSON.stringify writes an unpaired surrogate as an escape, which no
        # strict JSON reader takes, and no number beyond a double's range, which a page
        # can still post as text (here one call's text is changed on its way out): each
        # call must still settle, with the reason.
        settled = driver.execute_async("posting calls the native side cannot read", r"""
            const done = arguments[arguments.length - 1];
            const settle = (p) => p.then((v) => ['resolved', v], (e) => ['rejected', e]);
            const overflowing = () => {
              const stringify = JSON.stringify;
              JSON.stringify = (value) => stringify(value).replace('"x":"huge"', '"x":1e400');
              try { return window.zarvo.invoke('boot', { x: 'huge' }); } finally { JSON.stringify = stringify; }
            };
            // A whole call, then a NUL and more text: the text after it is part of the
            // message, so the message is no call.
            const trailing = () => {
              const stringify = JSON.stringify;
              JSON.stringify = (value) => stringify(value) + '\u0000{"more":1}';
              try { return window.zarvo.invoke('check_dir', { dir: 'C:\\x' }); } finally { JSON.stringify = stringify; }
            };
            Promise.all([
              settle(window.zarvo.invoke('check_dir', { dir: 'C:\\x\ud800' })),
              settle(window.zarvo.invoke('\udc00')),
              settle(overflowing()),
              settle(trailing()),
              settle(window.zarvo.invoke('check_dir', { dir: 'C:\\x' })),
            ]).then(done);
        """)
        for outcome, value in settled[:4]:
            if outcome != "rejected" or not isinstance(value, str) or not value.startswith("unreadable call: "):
                raise Fail(f"an unreadable call settled as {outcome}: {value!r}")
        if settled[2][1] != "unreadable call: number overflow parsing '1e400'":
            raise Fail(f"the call with a number beyond range was rejected with {settled[2][1]!r}")
        if settled[4][0] != "resolved" or not isinstance(settled[4][1], dict):
            raise Fail(f"the readable call after them: {settled[4]!r}")
        # The run goes on as if nothing had happened: an install through the page.
        folder = install_folder(run, driver.execute_async("waiting for the install button", WAIT_ENABLED))
        seen = driver.execute_async("installing through the page", PRESS_AND_FOLLOW,
                                    [en("done.install.title"), False])
        if seen[-1] != en("done.install.title") or not os.path.isfile(os.path.join(folder, "Zarvo.exe")):
            raise Fail(f"the install after the unreadable calls: views seen {seen}")
        print(f"PASS: {[v for _, v in settled[:4]]!r}; the next call answered, then an install: {seen!r}")
        close_by_button(driver, run, w, "secondary")
    finally:
        driver.stop()


def case_long(run):
    from xtest import Fail  # noqa: E402
    en = lambda key: run.text("en", key)  # noqa: E731
    deadline = 60
    driver, pid = setup_driver(run, "0x0409")
    try:
        w = run.window(pid, en("window.title"))
        run.shown(w)
        # The three calls go out at once; each settles, or is given up after the deadline
        # by the page's own timer, which runs whatever the window's main thread does. A
        # window whose main thread is stuck in one message cannot hand back the script's
        # answer either, and the request then ends after the deadline and some room.
        try:
            settled = driver.execute_async("posting calls of 3 MB, of 900 KB and a short one", r"""
                const [deadline] = arguments;
                const done = arguments[arguments.length - 1];
                const timed = (call) => {
                  const start = performance.now();
                  return Promise.race([
                    call.then((v) => ['resolved', v], (e) => ['rejected', e]),
                    new Promise((r) => setTimeout(() => r(['unsettled', null]), deadline)),
                  ]).then(([outcome, value]) => [outcome, value, (performance.now() - start) / 1000]);
                };
                const args = (count) => ({ dir: 'C:\\x', x: Array.from({ length: count }, () => ({})) });
                const sizes = [1000000, 300000].map((n) => JSON.stringify({ id: 1, cmd: 'check_dir', args: args(n) }).length);
                Promise.all([
                  timed(window.zarvo.invoke('check_dir', args(1000000))),
                  timed(window.zarvo.invoke('check_dir', args(300000))),
                  timed(window.zarvo.invoke('check_dir', { dir: 'C:\\x' })),
                ]).then((outcomes) => done([sizes, outcomes]));
            """, [deadline * 1000], timeout=deadline + 60)
        except Fail as e:
            raise Fail(f"the window did not answer the long calls within {deadline + 60} s: {e}")
        sizes, (long_call, below, after) = settled
        if not (3_000_000 <= sizes[0] and 900_000 <= sizes[1] < 1024 * 1024):
            raise Fail(f"the messages are of {sizes} bytes")
        for what, (outcome, value, seconds) in (("3 MB", long_call), ("900 KB", below), ("next", after)):
            if outcome == "unsettled" or seconds >= deadline:
                raise Fail(f"the {what} call was not settled within {deadline} s: {outcome} after {seconds:.1f} s")
        if long_call[:2] != ["rejected", "unreadable call: too long (more than 1048576 bytes)"]:
            raise Fail(f"the 3 MB call settled as {long_call[:2]!r}")
        for what, (outcome, value, _) in (("900 KB", below), ("next", after)):
            if outcome != "resolved" or not isinstance(value, dict):
                raise Fail(f"the {what} call settled as {outcome}: {value!r}")
        print(f"PASS: {sizes[0]} bytes rejected after {long_call[2]:.2f} s ({long_call[1]!r}), {sizes[1]} bytes "
              f"answered after {below[2]:.2f} s, the next call after {after[2]:.2f} s")
        run.x.request_close(w.id)
        run.x.wait("the window to close", lambda: w.destroyed)
    finally:
        driver.stop()


CASES = {"install": case_install, "cancel": case_cancel, "uninstall": case_uninstall,
         "uninstaller": case_uninstaller, "running": case_running, "language": case_language,
         "unreadable": case_unreadable, "long": case_long}


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in CASES:
        print(__doc__)
        return 2
    sys.path.insert(0, os.path.abspath(sys.argv[4]))
    from window_test import Run  # noqa: E402
    from xtest import SKIP, Fail  # noqa: E402
    for tool in ("Xvfb", "WebKitWebDriver", "xdotool"):
        if not shutil.which(tool):
            print(f"{tool} is missing")
            return SKIP
    run = Run(os.path.abspath(sys.argv[2]), sys.argv[3], f"e2e-{sys.argv[1]}")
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
