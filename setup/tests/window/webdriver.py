"""A small client of WebKitGTK's WebDriver (WebKitWebDriver) for the window tests: it
starts the driver, which starts the setup with automation allowed, and runs scripts in
the setup's page.

Every call is named by what the test wanted of it, and a failed call says so, with the
driver's answer and whether the setup under the driver still ran. The driver's output,
with the setup's (which the driver hands its own standard streams), goes to a log file
that the case shows when it fails; this client writes a line into the same file before
and after each call, so that the log reads as one time line."""
import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request

from xtest import Fail, wait_for


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriver:
    def __init__(self, exe, env, log=os.devnull):
        self.exe = exe
        self.port = _free_port()
        self.session = None
        self._started = time.monotonic()
        # Opened for appending, so that this client's lines and the driver's output,
        # written through two descriptors, never overwrite each other.
        self._log = os.open(log, os.O_WRONLY | os.O_CREAT | os.O_APPEND | os.O_CLOEXEC, 0o600)
        try:
            self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                         stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log)
        except BaseException:
            os.close(self._log)
            raise
        self._note(f"WebKitWebDriver started on port {self.port} (process {self.proc.pid})")
        wait_for("WebKitWebDriver to listen", self._listening)

    def _note(self, line):
        if self._log is not None:
            os.write(self._log, f"[test {time.monotonic() - self._started:8.3f} s] {line}\n".encode(errors="replace"))

    def _listening(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                return True
        except OSError:
            return False

    def _call(self, what, method, path, body=None, timeout=180):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        self._note(f"-> {what}: {method} {path}")
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                value = json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            answer = f"{e.code} {e.read().decode(errors='replace')}"
        except OSError as e:  # the driver is gone or did not answer in time
            answer = f"no answer ({e})"
        else:
            self._note(f"<- {what}: answered")
            return value
        self._note(f"<- {what}: {answer}")
        raise Fail(f"{what}: WebDriver {method} {path}: {answer}; {self._setup_state()}")

    def _setup_state(self):
        if self.proc.poll() is not None:
            return f"WebKitWebDriver had ended with {self.proc.returncode}"
        if self.browser_pid() is None:
            return "the setup under the driver had ended"
        return "the setup under the driver was still running"

    def start_session(self, args=()):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": self.exe, "args": list(args)},
            "timeouts": {"script": 120000},
        }}}
        self.session = self._call("starting the setup under automation", "POST", "/session", caps)["sessionId"]

    def browser_pid(self):
        """The setup that the driver started."""
        try:
            tasks = os.listdir(f"/proc/{self.proc.pid}/task")
        except OSError:
            return None
        for task in tasks:
            try:
                with open(f"/proc/{self.proc.pid}/task/{task}/children") as f:
                    for pid in f.read().split():
                        with open(f"/proc/{pid}/cmdline", "rb") as c:
                            if os.path.realpath(c.read().split(b"\0")[0].decode()) == os.path.realpath(self.exe):
                                return int(pid)
            except OSError:
                continue
        return None

    def descendant_pid(self, exe):
        """A process started, directly or not, by the driver from program `exe`."""
        todo = [self.proc.pid]
        while todo:
            pid = todo.pop()
            try:
                for task in os.listdir(f"/proc/{pid}/task"):
                    with open(f"/proc/{pid}/task/{task}/children") as f:
                        for child in f.read().split():
                            try:
                                if os.path.realpath(f"/proc/{child}/exe") == os.path.realpath(exe):
                                    return int(child)
                            except OSError:
                                pass
                            todo.append(int(child))
            except OSError:
                continue
        return None

    def execute_async(self, what, script, args=(), timeout=180):
        """Runs `script` in the page and answers what it passes to its callback; `what`
        names the step in the log and in a failure."""
        return self._call(what, "POST", f"/session/{self.session}/execute/async",
                          {"script": script, "args": list(args)}, timeout=timeout)

    def stop(self):
        if self.session:
            try:
                self._call("ending the session", "DELETE", f"/session/{self.session}", timeout=30)
            except Fail:
                pass
        self.proc.terminate()
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        if self._log is not None:
            self._note(f"WebKitWebDriver ended with {self.proc.returncode}")
            os.close(self._log)
            self._log = None
