#!/usr/bin/env python3
"""The page in the twin's real window, driven through WebKitWebDriver in a virtual display:

  install   a fresh install through the page: welcome, progress, done; the simulated
            machine then holds the installed program, and the done view's close button
            ends the run with 0
  language  the language menu switches the page and the window title to Russian and back

  e2e.py <case> <zarvo-setup> <i18n folder> <window test folder>

The window test folder supplies the virtual display, the X11 client and the WebDriver
client. Nothing waits for a fixed time; each wait has a ceiling that only catches a hang."""
import json
import os
import shutil
import sys


def setup_driver(run, language):
    from webdriver import WebDriver  # noqa: E402
    from xtest import wait_for  # noqa: E402
    driver = WebDriver(run.exe, run.env(language=language, extra={"ZARVO_TWIN_AUTOMATION": "1"}))
    driver.start_session()
    pid = wait_for("the setup under automation", driver.browser_pid)
    return driver, pid


# Waits in the page until `selector`'s text is `text`, then answers the headings seen.
WAIT_HEADING = """
    const [want, click] = arguments;
    const done = arguments[arguments.length - 1];
    const seen = [];
    const heading = () => { const h = document.querySelector('#view h1'); return h ? h.textContent : null; };
    const look = () => {
      const h = heading();
      if (seen[seen.length - 1] !== h) seen.push(h);
      if (h === want) { done(seen); return; }
      requestAnimationFrame(look);
    };
    if (click) document.getElementById(click).click();
    look();
"""


def case_install(run):
    from xtest import Fail  # noqa: E402
    en = lambda key: run.text("en", key)  # noqa: E731
    driver, pid = setup_driver(run, "0x0409")
    try:
        w = run.window(pid, en("window.title"))
        run.shown(w)
        seen = driver.execute_async(WAIT_HEADING, [en("welcome.fresh.title"), None])
        dir_ = driver.execute_async("""
            const done = arguments[arguments.length - 1];
            const wait = () => {
              const b = document.getElementById('primary');
              if (b && !b.disabled) done(document.querySelector('.row-path').getAttribute('title'));
              else requestAnimationFrame(wait);
            };
            wait();
        """)
        # Progress shows every heading change; the install's end is the done view.
        seen = driver.execute_async("""
            const [want] = arguments;
            const done = arguments[arguments.length - 1];
            const seen = [];
            const observer = new MutationObserver(() => {
              const h = document.querySelector('#view h1');
              const text = h ? h.textContent : null;
              if (seen[seen.length - 1] !== text) seen.push(text);
              if (text === want) { observer.disconnect(); done(seen); }
            });
            observer.observe(document.getElementById('view'), { childList: true, subtree: true });
            document.getElementById('primary').click();
        """, [en("done.install.title")])
        if seen[0] != en("progress.install") or seen[-1] != en("done.install.title"):
            raise Fail(f"views seen: {seen}")
        folder = os.path.join(run.sim, "drive_c", *dir_[3:].split("\\"))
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
        # The close ends the page, so the press comes after the script has answered.
        driver.execute_async("""
            arguments[arguments.length - 1](null);
            setTimeout(() => document.getElementById('secondary').click(), 50);
        """)
        run.x.wait("the window to close", lambda: w.destroyed)
    finally:
        driver.stop()
    print(f"PASS: {' -> '.join(seen)}; {exe} installed; closed")


def case_language(run):
    from xtest import Fail  # noqa: E402
    driver, pid = setup_driver(run, "0x0409")
    try:
        w = run.window(pid, run.text("en", "window.title"))
        run.shown(w)
        for code in ("ru", "en"):
            heading = driver.execute_async("""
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


CASES = {"install": case_install, "language": case_language}


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in CASES:
        print(__doc__)
        return 2
    sys.path.insert(0, os.path.abspath(sys.argv[4]))
    from window_test import Run  # noqa: E402
    from xtest import SKIP, Fail  # noqa: E402
    for tool in ("Xvfb", "WebKitWebDriver"):
        if not shutil.which(tool):
            print(f"{tool} is missing")
            return SKIP
    run = Run(os.path.abspath(sys.argv[2]), sys.argv[3])
    try:
        return CASES[sys.argv[1]](run) or 0
    except Fail as e:
        print(f"FAIL: {e}")
        return 1
    finally:
        run.close()


if __name__ == "__main__":
    sys.exit(main())
