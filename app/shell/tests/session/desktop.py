"""What a person's hands and eyes do on the session suite's desktop.

Hands: real keys and clicks of the X server (xdotool, through XTEST), into
whatever window has the focus. Eyes: the window manager's view of the windows
(titles, sizes, which one is active) and, for menus, the accessibility tree
(what a screen reader would read out), used only to see which item the
keyboard is on: every choice is still made with keys.
"""
import os
import subprocess
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def run(*args, timeout=10):
    """A tool's output, or None when it failed or did not answer in time."""
    try:
        done = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    return done.stdout.strip() if done.returncode == 0 else None


def key(*keys, delay=0.15):
    for k in keys:
        run("xdotool", "key", "--clearmodifiers", k)
        time.sleep(delay)


def type_text(text):
    run("xdotool", "type", "--delay", "40", text)


def wait_until(check, seconds, step=0.1):
    """The first true value `check` returns within `seconds`, else None."""
    end = time.monotonic() + seconds
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() >= end:
            return None
        time.sleep(step)


class Window:
    def __init__(self, wid):
        self.id = wid

    def __eq__(self, other):
        return isinstance(other, Window) and other.id == self.id

    def __hash__(self):
        return hash(self.id)

    def __repr__(self):
        return f"window {self.id} ({self.title()!r})"

    def title(self):
        return run("xdotool", "getwindowname", self.id) or ""

    def geometry(self):
        """(x, y, width, height) as the window manager placed it, or None."""
        text = run("xdotool", "getwindowgeometry", "--shell", self.id)
        if not text:
            return None
        values = dict(line.split("=", 1) for line in text.splitlines() if "=" in line)
        try:
            return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        except (KeyError, ValueError):
            return None

    def frame(self):
        """(x, y, width, height) of the whole window as the screen shows it: the
        window manager's decorations (title bar, borders) included; or None."""
        # xwininfo's absolute corner is the window's own; xdotool's position
        # already has the decorations' offsets added.
        info = run("xwininfo", "-id", self.id) or ""
        values = {}
        for line in info.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        try:
            x, y = int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"])
            w, h = int(values["Width"]), int(values["Height"])
        except (KeyError, ValueError):
            return None
        text = run("xprop", "-id", self.id, "_NET_FRAME_EXTENTS") or ""
        try:
            left, right, top, bottom = (int(v) for v in text.split("=", 1)[1].split(","))
        except (IndexError, ValueError):
            left = right = top = bottom = 0
        return x - left, y - top, w + left + right, h + top + bottom

    def kind(self):
        text = run("xprop", "-id", self.id, "_NET_WM_WINDOW_TYPE") or ""
        return text.split("=", 1)[-1].strip()

    def activate(self):
        run("xdotool", "windowactivate", "--sync", self.id, timeout=5)
        time.sleep(0.2)

    def close(self):
        """As a person closes a window: its frame's close, which the window manager
        sends to the window (Alt+F4 in the default configuration)."""
        self.activate()
        key("alt+F4")


def screen_size():
    text = run("xdotool", "getdisplaygeometry") or "0 0"
    w, h = text.split()
    return int(w), int(h)


def work_area():
    """(x, y, width, height) of the part of the screen windows may take (the
    screen less the desktop's panels), as the window manager publishes it."""
    text = run("xprop", "-root", "_NET_WORKAREA") or ""
    try:
        values = [int(v) for v in text.split("=", 1)[1].split(",")]
    except (IndexError, ValueError):
        values = []
    if len(values) >= 4:
        return tuple(values[:4])
    w, h = screen_size()
    return 0, 0, w, h


def visible_windows(pid):
    """The application's mapped windows that the window manager manages (not
    its menus and other pop-ups, which the toolkit maps override-redirect)."""
    text = run("xdotool", "search", "--onlyvisible", "--pid", str(pid)) or ""
    windows = []
    for wid in text.split():
        info = run("xwininfo", "-id", wid) or ""
        if "Override Redirect State: no" in info:
            windows.append(Window(wid))
    return windows


def active_window():
    wid = run("xdotool", "getactivewindow")
    return Window(wid) if wid else None


class Accessibility:
    """The application's accessibility tree, read as a screen reader does."""

    MENU_ROLES = {Atspi.Role.MENU_ITEM, Atspi.Role.CHECK_MENU_ITEM, Atspi.Role.RADIO_MENU_ITEM, Atspi.Role.MENU}

    def __init__(self, pid):
        self.pid = pid
        Atspi.init()

    def application(self):
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app is not None and app.get_process_id() == self.pid:
                    return app
            except Exception:
                continue
        return None

    def showing_menu_items(self):
        """Every menu item on screen now, as (name, focused, enabled, accessible).

        Only the menu bars of the application's windows are read, and within
        them only what is open: this toolkit's accessibility side answers
        questions about hidden pages (a tab view's other tabs, a stack's
        unmapped children) with a bad reply that ends the application.
        """
        app = self.application()
        found = []
        if app is None:
            return found

        def children(node):
            try:
                return [node.get_child_at_index(i) for i in range(node.get_child_count())]
            except Exception:
                return []

        def visible(node):
            try:
                return node.get_state_set().contains(Atspi.StateType.VISIBLE)
            except Exception:
                return False

        def walk(node, depth):
            if node is None or depth > 30 or not visible(node):
                return
            try:
                role = node.get_role()
            except Exception:
                return
            if role in self.MENU_ROLES and role != Atspi.Role.MENU:
                states = node.get_state_set()
                found.append(
                    (
                        (node.get_name() or "").strip(),
                        states.contains(Atspi.StateType.FOCUSED),
                        states.contains(Atspi.StateType.SENSITIVE),
                        node,
                    )
                )
            for child in children(node):
                walk(child, depth + 1)

        # A window's menu bar sits at most two levels below its frame.
        for frame in children(app):
            if not visible(frame):
                continue
            level = [frame]
            for _ in range(2):
                level = [c for n in level for c in children(n) if visible(c)]
                bars = [n for n in level if n.get_role() == Atspi.Role.MENU_BAR]
                if bars:
                    for bar in bars:
                        walk(bar, 0)
                    break
        return found

    def focused_menu_item(self):
        for name, focused, _, _ in self.showing_menu_items():
            if focused:
                return name
        return None


def choose_menu_item(access, path, log=print):
    """Chooses a menu bar item with the keyboard: F10 opens the bar, Right moves
    to the next menu until the wanted title shows, Down walks to it, Right opens
    a submenu, Return chooses. Returns None, or why it could not."""
    key("F10", delay=0.5)
    *containers, leaf = path
    steps = containers + [leaf]
    # Find the menu whose items include the first step.
    for _ in range(12):
        # A menu takes a moment to open on a busy machine.
        if wait_until(lambda: steps[0] in [n for n, _, _, _ in access.showing_menu_items()], 1.5):
            break
        key("Right", delay=0.2)
    else:
        key("Escape", "Escape", "Escape")
        return f"no menu of the bar shows {steps[0]!r}"
    for depth, step in enumerate(steps):
        reached = False
        for _ in range(60):
            items = access.showing_menu_items()
            focused = next((n for n, f, _, _ in items if f), None)
            if focused == step:
                reached = True
                break
            shown = next(((e, n) for n, f, e, _ in items if n == step), None)
            if shown is not None and not shown[0]:
                key("Escape", "Escape", "Escape")
                return f"{step!r} is shown disabled"
            key("Down", delay=0.12)
        if not reached:
            key("Escape", "Escape", "Escape")
            return f"the keyboard never reached {step!r}"
        if depth < len(steps) - 1:
            key("Right", delay=0.4)
    key("Return", delay=0.3)
    return None
