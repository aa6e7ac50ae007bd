"""What a person's hands and eyes do on the session suite's desktop.

Hands: real keys and clicks of the X server (xdotool, through XTEST), into
whatever window has the focus. Eyes: the window manager's view of the windows
(titles, sizes, which one is active) and, for the menu bars and the tab bars,
the accessibility tree (what a screen reader would read out): which item the
keyboard is on, and where a tab and its menu's rows are drawn. Menu bar items
are chosen with keys; a tab menu with the pointer, as it was opened.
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


def popup_frames(pid):
    """The screen frames (x, y, width, height) of the application's mapped
    pop-ups (menus), which the toolkit maps override-redirect."""
    text = run("xdotool", "search", "--onlyvisible", "--pid", str(pid)) or ""
    frames = []
    for wid in text.split():
        info = run("xwininfo", "-id", wid) or ""
        if "Override Redirect State: yes" not in info:
            continue
        values = {}
        for line in info.splitlines():
            if ":" in line:
                k, _, v = line.partition(":")
                values[k.strip()] = v.strip()
        try:
            frames.append(
                tuple(int(values[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
            )
        except (KeyError, ValueError):
            continue
    return frames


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

    @staticmethod
    def _children(node):
        try:
            return [node.get_child_at_index(i) for i in range(node.get_child_count())]
        except Exception:
            return []

    @staticmethod
    def _visible(node):
        try:
            return node.get_state_set().contains(Atspi.StateType.VISIBLE)
        except Exception:
            return False

    def _bars(self, app):
        """(frame, bar) for the menu bars and tab bars of the visible windows.

        Nothing else of the windows is read: this toolkit's accessibility side
        answers questions about hidden pages (a tab view's other tabs, a
        stack's unmapped children) with a bad reply that ends the application.
        Both bars sit two levels below their frame, beside the tab view.
        """
        found = []
        for frame in self._children(app):
            if not self._visible(frame):
                continue
            level = [frame]
            for _ in range(2):
                level = [c for n in level for c in self._children(n) if self._visible(c)]
                bars = []
                for n in level:
                    try:
                        if n.get_role() == Atspi.Role.MENU_BAR or n.get_name() == "AdwTabBar":
                            bars.append(n)
                    except Exception:
                        continue
                if bars:
                    found += [(frame, bar) for bar in bars]
                    break
        return found

    def showing_menu_items(self, kinds=("menu bar",)):
        """Every menu item on screen now, as (name, focused, enabled, accessible):
        those of the menu bars' menus and of the tab bars' menus (`kinds`)."""
        app = self.application()
        found = []
        if app is None:
            return found

        def walk(node, depth):
            if node is None or depth > 30 or not self._visible(node):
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
                # Every question is answered by the application's main loop,
                # slowly when the machine is busy: a row's own parts (its
                # labels, its icon) are not read. Only a bar's items hold a
                # menu; a submenu is a page beside the rows, not inside one.
                if depth > 1:
                    return
            elif role == Atspi.Role.LABEL:
                return
            for child in self._children(node):
                walk(child, depth + 1)

        for _, bar in self._bars(app):
            kind = "tab bar" if bar.get_name() == "AdwTabBar" else "menu bar"
            if kind in kinds:
                walk(bar, 0)
        return found

    def tabs(self, title):
        """The tabs of the tab bar of the window titled `title`, left to right,
        as (x, y, width, height) in the window's own coordinates (this toolkit
        gives no screen coordinates)."""
        app = self.application()
        if app is None:
            return []
        boxes = []

        def walk(node, depth):
            if node is None or depth > 8 or not self._visible(node):
                return
            try:
                name = node.get_name()
            except Exception:
                return
            if name == "AdwTab":
                e = node.get_extents(Atspi.CoordType.WINDOW)
                if e.width > 0 and e.height > 0:
                    boxes.append((e.x, e.y, e.width, e.height))
                return  # a tab's own parts (its label, its close button) are no tabs
            try:
                if node.get_role() == Atspi.Role.MENU:
                    return  # a menu open over the bar
            except Exception:
                return
            for child in self._children(node):
                walk(child, depth + 1)

        for frame, bar in self._bars(app):
            if (frame.get_name() or "") == title and bar.get_name() == "AdwTabBar":
                walk(bar, 0)
        return sorted(boxes)

    def focused_menu_item(self):
        for name, focused, _, _ in self.showing_menu_items():
            if focused:
                return name
        return None


def walk_menu(access, path):
    """Chooses an item of the menu open now with the keyboard: Down walks to
    each step of `path`, Right opens a submenu, Return chooses. Returns None,
    or why it could not (the menu is then closed)."""
    for depth, step in enumerate(path):
        reached = False
        # Reading the tree is slow on a busy machine: the Down presses to the
        # row are counted from one reading (the rows of the open menu follow
        # each other in it, disabled ones are passed over by the keyboard),
        # then checked; the row-by-row walk below is the fallback.
        items = access.showing_menu_items()
        names = [n for n, _, _, _ in items]
        focused_at = next((i for i, (_, f, _, _) in enumerate(items) if f), None)
        if step in names and focused_at is not None and focused_at < names.index(step):
            target = names.index(step)
            presses = sum(1 for _, _, enabled, _ in items[focused_at + 1 : target + 1] if enabled)
            for _ in range(presses):
                key("Down", delay=0.05)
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
        if depth < len(path) - 1:
            key("Right", delay=0.4)
    key("Return", delay=0.3)
    return None


# The menu bar's menus, in their order.
MENU_BAR = ["Quillmar", "File", "Edit", "View", "Go", "Tools", "Window", "Help"]


def choose_menu_item(access, path):
    """Chooses a menu bar item with the keyboard: F10 opens the bar's first
    menu, Right moves to the menu `path` names first, then walk_menu walks to
    the rest. Returns None, or why it could not."""
    menu, *rest = path
    key("F10", delay=0.5)
    for _ in range(MENU_BAR.index(menu)):
        key("Right", delay=0.15)
    # A menu takes a moment to open on a busy machine.
    if not wait_until(lambda: rest[0] in [n for n, _, _, _ in access.showing_menu_items()], 5, step=0.3):
        key("Escape", "Escape", "Escape")
        return f"the {menu} menu did not open showing {rest[0]!r}"
    return walk_menu(access, rest)


def click(window, x, y, button=1):
    """A click of the pointer at (x, y) in the window's own coordinates."""
    run("xdotool", "mousemove", "--window", window.id, str(x), str(y), "click", str(button))


def choose_tab_menu_item(access, window, tab, path):
    """Right-clicks tab number `tab` (0 the leftmost, -1 the last) of the
    window's tab bar, where the accessibility tree places it, and walks the
    tab menu that opens to the item. Returns None, or why it could not."""
    title = window.title()
    popups_before = set(popup_frames(access.pid))
    boxes = wait_until(lambda: access.tabs(title), 3)
    if not boxes:
        return f"no tab bar shows in {window}"
    try:
        x, y, w, h = boxes[tab]
    except IndexError:
        return f"{window} shows {len(boxes)} tabs, not tab {tab}"
    # A third of the way in: on the tab's title, clear of its close button.
    click(window, x + w // 3, y + h // 2, button=3)

    def rows():
        # The rows drawn now, with their places: a submenu's page, not shown,
        # has no size.
        shown = []
        for name, _, enabled, node in access.showing_menu_items(kinds=("tab bar",)):
            try:
                e = node.get_extents(Atspi.CoordType.WINDOW)
            except Exception:
                continue
            if e.width > 0 and e.height > 0:
                shown.append((name, enabled, (e.x, e.y, e.width, e.height)))
        return shown

    items = wait_until(rows, 3)
    if not items:
        key("Escape")
        return f"no menu opened on a right-click on tab {tab} of {window}"
    # The menu's rows are clicked with the pointer, as most people choose in
    # a menu they opened with it: the keys sent while this toolkit's tab menu
    # is open do not reach it (the first row keeps the keyboard).
    step = path[0]
    shown = next((r for r in items if r[0] == step), None)
    if shown is None:
        key("Escape")
        return f"the tab menu has no {step!r}: {[n for n, _, _ in items]}"
    if not shown[1]:
        key("Escape")
        return f"{step!r} is shown disabled"
    # This toolkit reports a menu row's place within the menu's own pop-up
    # surface, not the window: the pop-up's place on the screen is added.
    popup = wait_until(lambda: [f for f in popup_frames(access.pid) if f not in popups_before], 2)
    if not popup:
        key("Escape")
        return "the tab menu's pop-up window was not found"
    px, py, _, _ = popup[-1]
    x, y, w, h = shown[2]
    run("xdotool", "mousemove", str(px + x + w // 2), str(py + y + h // 2), "click", "1")
    return None


# The reader page's status bar is web content, and this WebKit does not put
# web content in the accessibility tree (no screen reader sees it either, so
# there is nothing to read its controls' places from); its controls' places
# follow the fonts. So the page is steered as a keyboard user steers it:
# Home gives the document view the focus (a page key always does), Tab walks
# the status bar's controls in their order, Down opens a menu button's menu
# on its first entry, and a letter jumps to the next entry that starts with
# it. What the command opens is checked afterwards, so a wrong count fails
# the command rather than passing unseen.
# The bar's first controls in their order (the search and links toggles are
# placed after the thumbnails toggle by their own modules).
READER_BAR = ["toctgl", "thumbtgl", "searchtgl", "linkstgl", "pagesmenu", "toolsmenu"]
ENGINE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "engine", "vendor", "pdfjs")


def reader_tools_entries():
    """The Tools menu's labels in menu order, as the page lists them for a
    document outside the Dropbox (read from the page's own list)."""
    import json
    import re

    with open(os.path.join(ENGINE, "reader-tools.js"), encoding="utf-8") as f:
        text = f.read()
    block = text[text.index("export const TOOL_ENTRIES") :]
    block = block[: block.index("\n];")]
    labels = []
    for line in block.splitlines():
        m = re.search(r"\{ label: '([^']*)'", line)
        if m and "dropboxOnly: true" not in line:
            labels.append(json.loads('"' + m.group(1) + '"'))
    return labels


def letters_to(entries, label):
    """The letter keys that take a page menu's focus from its first entry to
    `label`: its first letter, once for each entry starting with it on the way."""
    target = entries.index(label)
    letter = label[0].lower()
    count = sum(1 for e in entries[1 : target + 1] if e[0].lower() == letter)
    return [letter] * count


def choose_page_menu_item(button, entries, label):
    """Opens the reader's status-bar menu `button` (an id of READER_BAR) with
    the keyboard and chooses `label` among its `entries`."""
    key("Home", delay=0.3)
    key(*["Tab"] * (READER_BAR.index(button) + 1), delay=0.15)
    key("Down", delay=0.4)
    key(*letters_to(entries, label), delay=0.15)
    key("Return", delay=0.3)
