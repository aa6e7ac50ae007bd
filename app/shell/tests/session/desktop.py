"""What a person's hands and eyes do on the session suite's desktop.

Hands: real keys and clicks of the X server (xdotool, through XTEST), into
whatever window has the focus. Eyes: the window manager's view of the windows
(titles, sizes, which one is active); for the menu bars and the tab bars, the
accessibility tree (what a screen reader would read out): which item the
keyboard is on, and where a tab is drawn; for the rest (a tab menu's rows, the
reader page's status bar and its menus), the screen itself, read by a text
recogniser. Menu bar items are chosen with keys; a tab menu and the reader's
controls with the pointer.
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
    # Each key waits until the screen shows what it did: a key pressed while
    # a menu is still opening on a busy machine can be lost, and one pressed
    # again too soon goes one menu too far. The pop-ups' frames are read from
    # the display, not the accessibility tree (asked often while menus open,
    # this toolkit's tree has ended the application).
    # Pop-ups shown already (a notice card) are not the menu.
    before = set(popup_frames(access.pid))

    def open_menu(other_than=None):
        frames = [f for f in popup_frames(access.pid) if f not in before and f != other_than]
        return frames[0] if frames else None

    at = None
    for _ in range(3):
        key("F10", delay=0.2)
        at = wait_until(open_menu, 4, step=0.1)
        if at:
            break
    if not at:
        key("Escape", "Escape")
        return "F10 opened no menu"
    for _ in range(MENU_BAR.index(menu)):
        moved = None
        for _ in range(3):
            key("Right", delay=0.1)
            moved = wait_until(lambda: open_menu(other_than=at), 4, step=0.1)
            if moved:
                break
        if not moved:
            key("Escape", "Escape", "Escape")
            return f"Right did not move the open menu on the way to {menu}"
        at = moved
    # A menu takes a moment to open on a busy machine.
    if not wait_until(lambda: rest[0] in [n for n, _, _, _ in access.showing_menu_items()], 5, step=0.3):
        key("Escape", "Escape", "Escape")
        return f"the {menu} menu did not open showing {rest[0]!r}"
    return walk_menu(access, rest)


def click(window, x, y, button=1):
    """A click of the pointer at (x, y) in the window's own coordinates."""
    run("xdotool", "mousemove", "--window", window.id, str(x), str(y), "click", str(button))


def click_screen(box, button=1):
    """A click of the pointer at the centre of `box` (x, y, width, height) on
    the screen, a moment after the pointer arrived there, as a hand's: a menu
    takes the row under the pointer only once it has seen the pointer enter."""
    x, y, w, h = box
    run("xdotool", "mousemove", str(x + w // 2), str(y + h // 2))
    time.sleep(0.3)
    run("xdotool", "click", str(button))


# Where the accessibility tree says nothing (this toolkit's pop-up menus place
# their rows relative to their own surface; this WebKit keeps web content out
# of the tree), the suite reads the screen as a person does: a picture of a
# part of it, and the words on it with their places, found by a text
# recogniser. The picture is enlarged first (the recogniser reads the small
# print of a user interface much better at twice its size) and its contrast
# steepened, so that dark print on a highlighted row or a pressed button
# reads as well as on a plain one.
def screen_words(region):
    """The words drawn in `region` (x, y, width, height) of the screen now, as
    (text, line, (x, y, width, height)) in screen coordinates, `line` naming
    the line of text each belongs to."""
    x, y, w, h = region
    try:
        shot = subprocess.run(
            ["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage", "png:-"],
            capture_output=True, timeout=20,
        ).stdout
        shot = subprocess.run(
            ["convert", "png:-", "-resize", "200%", "-colorspace", "Gray", "-sigmoidal-contrast", "10,60%", "png:-"],
            input=shot, capture_output=True, timeout=20,
        ).stdout
        # One thread: on a busy machine the recogniser's threads wait on
        # each other for tens of seconds.
        env = dict(os.environ, OMP_THREAD_LIMIT="1")
        tsv = subprocess.run(["tesseract", "stdin", "-", "--psm", "11", "tsv"], input=shot, capture_output=True,
                             env=env, timeout=30).stdout.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return []
    words = []
    for row in tsv.splitlines()[1:]:
        f = row.split("\t")
        if len(f) != 12 or not f[11].strip():
            continue
        try:
            left, top, width, height, conf = int(f[6]), int(f[7]), int(f[8]), int(f[9]), float(f[10])
        except ValueError:
            continue
        if conf > 0:
            words.append((f[11], (f[2], f[3], f[4]), (x + left // 2, y + top // 2, width // 2, height // 2)))
    return words


def _folded(text):
    """A label's words as the recogniser's are compared with them: lower case,
    without the punctuation around them (an ellipsis reads as three dots, a
    button's border as a bracket)."""
    words = []
    for word in text.replace("\u2026", " ").split():
        word = word.lower().strip("()[]|{}.,:;'\"‘’“”!?¥▾")
        if word:
            words.append(word)
    return words


def find_label(words, label):
    """The screen box of `label` among `words` (screen_words), or None: a line
    that is the label alone is preferred (a menu's row "Compress" rather than
    the start of "Compress PDF…")."""
    want = _folded(label)
    lines = {}
    for text, line, box in words:
        lines.setdefault(line, []).append((text, box))
    best = None
    for line in lines.values():
        line.sort(key=lambda word: word[1][0])
        texts = [" ".join(_folded(text)) for text, _ in line]
        for i in range(len(line) - len(want) + 1):
            if texts[i : i + len(want)] != want:
                continue
            boxes = [box for _, box in line[i : i + len(want)]]
            x0, y0 = min(b[0] for b in boxes), min(b[1] for b in boxes)
            x1, y1 = max(b[0] + b[2] for b in boxes), max(b[1] + b[3] for b in boxes)
            found = (len([t for t in texts if t]) != len(want), (x0, y0, x1 - x0, y1 - y0))
            if best is None or found < best:
                best = found
    return best[1] if best else None


def wait_for_label(region, label, seconds):
    """The screen box of `label` once it is drawn in `region` and stays where
    it is for a moment (a menu that is still being placed moves), or None."""
    last = [None]

    def settled():
        box = find_label(screen_words(region), label)
        if box and box == last[0]:
            return box
        last[0] = box
        time.sleep(0.2)
        return None

    return wait_until(settled, seconds, step=0)


def choose_tab_menu_item(access, window, tab, path):
    """Right-clicks tab number `tab` (0 the leftmost, -1 the last) of the
    window's tab bar, where the accessibility tree places it, and clicks the
    row of the tab menu that opens where the screen shows it. Returns None, or
    why it could not."""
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
    popup = wait_until(lambda: [f for f in popup_frames(access.pid) if f not in popups_before], 5)
    if not popup:
        key("Escape")
        return f"no menu opened on a right-click on tab {tab} of {window}"
    step = path[0]
    row = wait_for_label(popup[-1], step, 10)
    if not row:
        key("Escape")
        # The recogniser does not read a disabled row's faint print either.
        return f"the tab menu shows no {step!r} (or shows it disabled)"
    click_screen(row)
    return None


def status_bar(window):
    """The screen part of the reader's status bar: the window's bottom rows."""
    x, y, w, h = window.frame()
    return x, y + h - 110, w, 110


def press_page_button(window, button):
    """Clicks the reader's status-bar button labelled `button` where the screen
    shows it. Returns its screen box, or why it is not there (a string)."""
    box = wait_for_label(status_bar(window), button, 10)
    if not box:
        return f"the reader's status bar shows no {button!r}"
    click_screen(box)
    return box


def choose_page_menu_item(window, button, label):
    """Opens the reader's status-bar menu `button` (Pages, Tools) with a click
    and clicks its entry `label`, both where the screen shows them. Returns
    None, or why it could not."""
    box = press_page_button(window, button)
    if isinstance(box, str):
        return box
    # The menu opens over the page beside its button: the recogniser reads
    # that column only, which is quicker on a busy machine than the window.
    x, y, w, h = window.frame()
    left = max(x, box[0] - 200)
    row = wait_for_label((left, y, min(x + w, box[0] + 500) - left, h), label, 10)
    if not row:
        key("Escape")
        return f"the {button} menu shows no {label!r}"
    click_screen(row)
    return None
