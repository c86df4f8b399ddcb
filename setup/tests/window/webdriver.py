"""A small client of WebKitGTK's WebDriver (WebKitWebDriver) for the window tests: it
starts the driver, which starts the setup with automation allowed, and runs scripts in
the setup's page."""
import json
import os
import socket
import subprocess
import urllib.error
import urllib.request

from xtest import Fail, wait_for


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriver:
    def __init__(self, exe, env):
        self.exe = exe
        self.port = _free_port()
        self.session = None
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("WebKitWebDriver to listen", self._listening)

    def _listening(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                return True
        except OSError:
            return False

    def _call(self, method, path, body=None, timeout=180):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise Fail(f"WebDriver {method} {path}: {e.code} {e.read().decode(errors='replace')}")

    def start_session(self):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": self.exe, "args": []},
            "timeouts": {"script": 120000},
        }}}
        self.session = self._call("POST", "/session", caps)["sessionId"]

    def browser_pid(self):
        """The setup that the driver started."""
        for task in os.listdir(f"/proc/{self.proc.pid}/task"):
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

    def execute_async(self, script, args=(), timeout=180):
        return self._call("POST", f"/session/{self.session}/execute/async", {"script": script, "args": list(args)},
                          timeout=timeout)

    def stop(self):
        if self.session:
            try:
                self._call("DELETE", f"/session/{self.session}", timeout=30)
            except (Fail, OSError):
                pass
        self.proc.terminate()
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
