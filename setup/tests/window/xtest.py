"""A virtual display and a small X11 client (through ctypes, no packages) for the window
tests: it records every top-level window's creation, geometry changes and mapping, reads
window properties and asks a window to close the way a window manager does; and a
screenshot of a display as a PNG file."""
import ctypes
import ctypes.util
import fcntl
import os
import struct
import subprocess
import time
import zlib

SKIP = 77


class Fail(Exception):
    pass


def wait_for(what, predicate, ceiling=90.0, step=0.05):
    """Polls `predicate` until it gives a true value; the ceiling only catches a hang."""
    end = time.monotonic() + ceiling
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise Fail(f"timed out waiting for {what}")
        time.sleep(step)


def seed_webview_runtime(sim):
    """Gives the simulated machine at `sim` the web-view runtime: a usable version under
    the machine-wide client key, in the registry store's own file form."""
    key = os.path.join(sim, "registry", "HKLM", "SOFTWARE", "WOW6432Node", "Microsoft", "EdgeUpdate", "Clients",
                       "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}")
    os.makedirs(key, exist_ok=True)
    data = "120.0.2210.91\0".encode("utf-16-le").hex()
    with open(os.path.join(key, ".values"), "w") as f:
        f.write(f"zarvo-registry-values 1\n1\tpv\t{data}\n")


def hold_named_mutex(sim, name):
    """Holds the named mutex `name` ("Local\\...") of the simulated machine at `sim`, in
    the twin's form: a file below its objects folder, locked with flock. The lock lasts
    until the descriptor answered is closed, or this process ends."""
    path = os.path.join(sim, "objects", *name.split("\\"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        os.close(fd)
        raise Fail(f"the mutex {name} is held already")
    return fd


def own_home(folder):
    """The variables that give a program `folder` as its home: GTK, WebKit, browsers and
    their helpers keep their settings, data and caches there instead of in the user's."""
    runtime = os.path.join(folder, "run")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    return {"HOME": folder, "XDG_CONFIG_HOME": os.path.join(folder, ".config"),
            "XDG_DATA_HOME": os.path.join(folder, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(folder, ".cache"),
            "XDG_STATE_HOME": os.path.join(folder, ".local", "state"), "XDG_RUNTIME_DIR": runtime}


class VirtualDisplay:
    """An Xvfb server of its own, on a display number the server picks."""

    def __init__(self, width=1280, height=800):
        self.width, self.height = width, height
        # The server writes its display number into a pipe: no file of ours is needed.
        r, w = os.pipe()
        self._proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            self.close()
            raise Fail("Xvfb did not start")
        self.name = f":{number}"

    def close(self):
        self._proc.terminate()
        self._proc.wait()


# --- Xlib through ctypes -------------------------------------------------------------

Window = ctypes.c_ulong
Atom = ctypes.c_ulong


class XAnyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", Window), ("window", Window)]


class XCreateWindowEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("parent", Window), ("window", Window),
                ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("override_redirect", ctypes.c_int)]


class XConfigureEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", Window), ("window", Window),
                ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("above", Window), ("override_redirect", ctypes.c_int)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xany", XAnyEvent), ("xcreatewindow", XCreateWindowEvent),
                ("xconfigure", XConfigureEvent), ("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


CREATE_NOTIFY, DESTROY_NOTIFY, UNMAP_NOTIFY, MAP_NOTIFY, CONFIGURE_NOTIFY = 16, 17, 18, 19, 22
CLIENT_MESSAGE = 33
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
NO_EVENT_MASK = 0


class TopLevel:
    def __init__(self, wid, x, y, width, height):
        self.id = wid
        self.x, self.y, self.width, self.height = x, y, width, height
        self.mapped = False
        self.destroyed = False
        self.pid = None
        # (x, y, width, height) at each time the window was mapped, and every geometry
        # it had while mapped.
        self.maps = []
        self.mapped_geometries = []

    def geometry(self):
        return (self.x, self.y, self.width, self.height)


def open_display(display_name):
    """libX11, with the signatures every user of it here needs, and a connection to the
    display."""
    path = ctypes.util.find_library("X11")
    if not path:
        raise Fail("libX11 is missing")
    x = ctypes.CDLL(path)
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = Window
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    dpy = x.XOpenDisplay(display_name.encode())
    if not dpy:
        raise Fail(f"cannot open display {display_name}")
    return x, dpy


class X11:
    """Records the top-level windows of one display."""

    def __init__(self, display_name):
        x, self._dpy = open_display(display_name)
        x.XSelectInput.argtypes = [ctypes.c_void_p, Window, ctypes.c_long]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
        x.XInternAtom.restype = Atom
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(Window), ctypes.POINTER(ctypes.c_int)]
        self._x = x
        self.display_name = display_name
        self.root = x.XDefaultRootWindow(self._dpy)
        x.XSelectInput(self._dpy, self.root, SUBSTRUCTURE_NOTIFY_MASK)
        x.XSync(self._dpy, 0)
        self.windows = {}
        self._wm_protocols = x.XInternAtom(self._dpy, b"WM_PROTOCOLS", 0)
        self._net_wm_ping = x.XInternAtom(self._dpy, b"_NET_WM_PING", 0)
        self._pings = 0
        self._pongs = set()

    def pump(self):
        """Takes every queued event into the record."""
        ev = XEvent()
        while self._x.XPending(self._dpy):
            self._x.XNextEvent(self._dpy, ctypes.byref(ev))
            t = ev.type
            if t == CLIENT_MESSAGE and ev.xclient.window == self.root:
                c = ev.xclient
                if c.message_type == self._wm_protocols and c.data[0] == self._net_wm_ping:
                    self._pongs.add(c.data[1])
                continue
            if t == CREATE_NOTIFY:
                c = ev.xcreatewindow
                if c.parent == self.root and not c.override_redirect:
                    self.windows[c.window] = TopLevel(c.window, c.x, c.y, c.width, c.height)
                continue
            w = self.windows.get(ev.xany.window)
            if w is None:
                continue
            if t == CONFIGURE_NOTIFY:
                c = ev.xconfigure
                w.x, w.y, w.width, w.height = c.x, c.y, c.width, c.height
                if w.mapped:
                    w.mapped_geometries.append(w.geometry())
            elif t == MAP_NOTIFY:
                w.mapped = True
                w.maps.append(w.geometry())
                w.mapped_geometries.append(w.geometry())
            elif t == UNMAP_NOTIFY:
                w.mapped = False
            elif t == DESTROY_NOTIFY:
                w.destroyed = True
                w.mapped = False

    def wait(self, what, predicate, ceiling=90.0):
        def check():
            self.pump()
            return predicate()
        return wait_for(what, check, ceiling)

    def property(self, wid, name):
        """A window property as xprop prints it, or "" when it is not set."""
        out = subprocess.run(["xprop", "-display", self.display_name, "-id", str(wid), name],
                             capture_output=True, text=True).stdout.strip()
        return "" if "not found" in out or "no such atom" in out else out

    def title(self, wid):
        out = self.property(wid, "_NET_WM_NAME")
        if "=" not in out:
            return None
        return out.split("=", 1)[1].strip().strip('"')

    def pid(self, wid):
        """The process that owns a window; remembered once known, as it never changes."""
        w = self.windows.get(wid)
        if w is not None and w.pid is not None:
            return w.pid
        out = self.property(wid, "_NET_WM_PID")
        pid = int(out.split("=", 1)[1]) if "=" in out else None
        if w is not None:
            w.pid = pid
        return pid

    def windows_of(self, pid):
        self.pump()
        return [w for w in self.windows.values() if not w.destroyed and self.pid(w.id) == pid]

    def focus(self):
        """The window that has the keyboard focus (the display has no window manager, so
        a program gives it itself)."""
        window, revert = Window(), ctypes.c_int()
        self._x.XGetInputFocus(self._dpy, ctypes.byref(window), ctypes.byref(revert))
        return window.value

    def round_trip(self, wid):
        """Pings window `wid` (_NET_WM_PING) and waits for its answer: the event loop of
        the program that owns it has run since this call began."""
        self._pings += 1
        token = self._pings
        ev = XEvent()
        ev.xclient.type = CLIENT_MESSAGE
        ev.xclient.window = wid
        ev.xclient.message_type = self._wm_protocols
        ev.xclient.format = 32
        ev.xclient.data[0] = self._net_wm_ping
        ev.xclient.data[1] = token  # stands for the time stamp, which the answer carries back
        ev.xclient.data[2] = wid
        self._x.XSendEvent(self._dpy, wid, 0, NO_EVENT_MASK, ctypes.byref(ev))
        self._x.XFlush(self._dpy)
        self.wait(f"window {wid} to answer a ping", lambda: token in self._pongs)

    def request_close(self, wid):
        """WM_DELETE_WINDOW, as a window manager sends it when the user closes a window."""
        ev = XEvent()
        ev.xclient.type = CLIENT_MESSAGE
        ev.xclient.window = wid
        ev.xclient.message_type = self._x.XInternAtom(self._dpy, b"WM_PROTOCOLS", 0)
        ev.xclient.format = 32
        ev.xclient.data[0] = self._x.XInternAtom(self._dpy, b"WM_DELETE_WINDOW", 0)
        ev.xclient.data[1] = 0  # CurrentTime
        self._x.XSendEvent(self._dpy, wid, 0, NO_EVENT_MASK, ctypes.byref(ev))
        self._x.XFlush(self._dpy)


def on_screen(geometry, width, height):
    x, y, w, h = geometry
    return x < width and y < height and x + w > 0 and y + h > 0


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


Z_PIXMAP, ALL_PLANES, LSB_FIRST = 2, 0xFFFFFFFF, 0


def screenshot(display_name, path):
    """Writes what the display's screen shows into a PNG file (no image tools needed:
    the display is read with XGetImage). Expects the 24-bit screen our Xvfb has."""
    x, dpy = open_display(display_name)
    x.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XGetImage.restype = ctypes.POINTER(XImage)
    x.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                            ctypes.c_ulong, ctypes.c_int]
    x.XFree.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    try:
        width, height = x.XDisplayWidth(dpy, 0), x.XDisplayHeight(dpy, 0)
        image = x.XGetImage(dpy, x.XDefaultRootWindow(dpy), 0, 0, width, height, ALL_PLANES, Z_PIXMAP)
        if not image:
            raise Fail(f"cannot read the screen of {display_name}")
        im = image.contents
        if im.bits_per_pixel != 32 or im.byte_order != LSB_FIRST:
            raise Fail(f"unexpected screen format: {im.bits_per_pixel} bits per pixel")
        pixels = ctypes.string_at(im.data, im.bytes_per_line * height)
        stride = im.bytes_per_line
        x.XFree(im.data)
        x.XFree(image)
    finally:
        x.XCloseDisplay(dpy)
    rows = bytearray()
    for y in range(height):
        bgrx = pixels[y * stride:y * stride + 4 * width]
        rgb = bytearray(3 * width)
        rgb[0::3], rgb[1::3], rgb[2::3] = bgrx[2::4], bgrx[1::4], bgrx[0::4]
        rows += b"\0" + rgb

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))
