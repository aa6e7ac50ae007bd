#!/usr/bin/python3
"""A person's session with Quillmar, run as it runs on their desktop.

The application starts as `scripts/run` starts it, with a document and its
production defaults (the warm spare, every timer); only the home, the buses
and the display are the test's own. A window manager runs on the display and a
tray host (tray_host.py) on the session bus, there before the application as
on a desktop with a tray. Once the spare is ready, every command of the table
is given the way a person gives it (its shortcut, the menu bar walked with the
keyboard, a right-click on a tab, a click in the status item's menu), and what
it opens must reach its loaded state within 10 s and then close again. Last,
Ctrl+Q with a second window, the spare and an engine run alive must end the
application with status 0 and nothing unexpected on its standard error.

    session_suite.py QUILLMAR DOCUMENT [--spare kept|released] [--only NAME]

With "--spare released" the desktop's low-memory monitor warns first, as
memory pressure does, and the table runs without a spare.
Prints "ok NAME" or "FAIL NAME: why" for each command, then "N passed, N failed".
Exit 0 when all passed, 1 otherwise, 77 when the desktop lacks a tool it needs.
"""
import argparse
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from commands import AWAITING_MEND, COMMANDS  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
LOADED_WITHIN = 10.0
# A page that is replaced after it showed (the fault this suite was built
# for) is replaced within this time.
STAYS_FOR = 2.0
# The password a person chooses when the desktop's keyring asks for one.
KEYRING_PASSWORD = "session-suite"


class ReaderLog:
    def __init__(self):
        self.path = os.path.join(os.environ["XDG_STATE_HOME"], "Quillmar", "logs", "reader.log")

    def text(self):
        try:
            with open(self.path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def mark(self):
        return len(self.text())

    def since(self, mark):
        return self.text()[mark:]

    def wait_for(self, pattern, seconds, mark=0):
        rx = re.compile(pattern)
        return desktop.wait_until(lambda: rx.search(self.since(mark)), seconds)


class Session:
    def __init__(self, quillmar, document):
        self.quillmar = quillmar
        self.document = document
        self.children = []
        self.app = None
        self.log = ReaderLog()
        self.monitor = None

    def spawn(self, args, **kw):
        child = subprocess.Popen(args, **kw)
        self.children.append(child)
        return child

    def start_desktop(self):
        # The system bus is a private one, with the desktop's low-memory
        # monitor on it (a session bus configuration: no policy to install).
        bus = self.spawn(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
            stdout=subprocess.PIPE,
            text=True,
        )
        address = bus.stdout.readline().strip()
        if not address:
            raise SystemExit("FAIL setup: the private system bus did not start")
        os.environ["DBUS_SYSTEM_BUS_ADDRESS"] = address
        self.monitor = self.spawn(
            ["/usr/bin/python3", os.path.join(HERE, "low_memory_monitor.py"), "255"],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
        )
        if self.monitor.stdout.readline().strip() != "ready":
            raise SystemExit("FAIL setup: the low-memory monitor did not start")
        # The panel's tray host, there before the application as on a desktop
        # with a tray.
        self.tray = self.spawn(
            ["/usr/bin/python3", os.path.join(HERE, "tray_host.py")],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
            bufsize=1,
        )
        self.tray_pending = ""
        if self.tray_answer() != "ready":
            raise SystemExit("FAIL setup: the tray host did not start")
        self.spawn(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not desktop.wait_until(lambda: desktop.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"), 10):
            raise SystemExit("FAIL setup: the window manager did not start")

    def start_app(self):
        self.stderr_path = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"qm-session-{os.getpid()}.err")
        self.stderr = open(self.stderr_path, "w")
        self.app = subprocess.Popen([self.quillmar, self.document], stdout=subprocess.DEVNULL, stderr=self.stderr)
        if not self.log.wait_for(r"timing: launch-to-ready", 60):
            raise SystemExit("FAIL setup: the application never became ready")
        if not self.log.wait_for(r"warm spare ready", 60):
            raise SystemExit("FAIL setup: the warm spare was never ready")
        self.main_window = desktop.wait_until(self.document_window, 20)
        if not self.main_window:
            raise SystemExit("FAIL setup: no window shows the document")
        if not self.tray_answer().startswith("registered "):
            raise SystemExit("FAIL setup: the status item never registered with the tray host")

    def tray_answer(self, seconds=15):
        """The tray host's next line, or "" when none came in time."""
        end = time.monotonic() + seconds
        while "\n" not in self.tray_pending:
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.tray.stdout], [], [], left)[0]:
                return ""
            chunk = os.read(self.tray.stdout.fileno(), 4096)
            if not chunk:
                return ""
            self.tray_pending += chunk.decode("utf-8", "replace")
        line, self.tray_pending = self.tray_pending.split("\n", 1)
        return line.strip()

    def choose_in_tray(self, path):
        """What a person does in the tray: opens the status item's menu and
        clicks the item (through the submenus named before it)."""
        self.tray.stdin.write("choose " + "\t".join(path) + "\n")
        self.tray.stdin.flush()
        answer = self.tray_answer()
        return None if answer == "chose " + path[-1] else f"the tray host answered {answer!r}"

    def document_window(self):
        name = os.path.basename(self.document)
        for w in desktop.visible_windows(self.app.pid):
            if w.title() == name:
                return w
        return None

    def release_spare(self):
        mark = self.log.mark()
        self.monitor.stdin.write("warn\n")
        self.monitor.stdin.flush()
        if not self.log.wait_for(r"warm spare released \(memory pressure\)", 20, mark):
            raise SystemExit("FAIL setup: the low-memory warning did not release the spare")

    def windows(self):
        return set(desktop.visible_windows(self.app.pid))

    def stop(self):
        code = None
        if self.app and self.app.poll() is None:
            self.main_window and self.main_window.activate()
            desktop.key("ctrl+q")
            try:
                code = self.app.wait(15)
            except subprocess.TimeoutExpired:
                self.app.kill()
                code = self.app.wait()
        for child in reversed(self.children):
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(5)
                except subprocess.TimeoutExpired:
                    child.kill()
        return code


# What the application may print on its standard error in a session, each
# with its reason. A GLib or GTK critical is never one of them.
EXPECTED_STDERR = [
    # The suite's eyes ask the toolkit where a tab is; GTK 4.8 on X11 knows
    # only window coordinates (which the suite uses) and says so each time.
    r"\(quillmar:\d+\): Gtk-WARNING \*\*: [\d:.]+: Screen coordinates not supported, reported positions will be wrong",
    # The file chooser asks the document portal's mount in the suite's own
    # runtime folder for its free space, which the mount refuses to root.
    r"\(quillmar:\d+\): Gtk-WARNING \*\*: [\d:.]+: Failed to measure available space: Error getting filesystem "
    r"info for .*/runtime/doc: Operation not permitted",
    # A chooser opened from the status item has no window of Quillmar to
    # belong to, and the toolkit notes it.
    r"Gtk-Message: [\d:.]+: GtkDialog mapped without a transient parent\. This is discouraged\.",
    # The print dialog looks for network printers through Avahi, which the
    # suite's private bus does not carry.
    r"\*\* \(quillmar:\d+\): WARNING \*\*: [\d:.]+: GDBus\.Error:org\.freedesktop\.DBus\.Error\.ServiceUnknown: "
    r"The name org\.freedesktop\.Avahi was not provided by any \.service files",
    # On a display whose GL is software the application starts the toolkit
    # without GL (platform/gtk/RendererChoice), and the web engine notes that
    # its views draw without it, as they do anyway (GtkWebView).
    r"\*\* \(quillmar:\d+\): WARNING \*\*: [\d:.]+: Disabled hardware acceleration because GTK failed to "
    r"initialize GL: GL support disabled via GDK_DEBUG\.",
    # The folder review's engine, a child sharing the application's standard
    # error, says what it found.
    r"Found \d+ documents?",
]


def unexpected_stderr(text):
    lines = [line for line in text.splitlines() if line.strip()]
    return [line for line in lines if not any(re.fullmatch(rx, line) for rx in EXPECTED_STDERR)]


def engine_runs(pid):
    """The application's descendant processes that run the engine's scripts."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
    runs = []
    for child in parents:
        at = child
        while at in parents and at != pid and at > 1:
            at = parents[at]
        if at != pid or child == pid:
            continue
        try:
            with open(f"/proc/{child}/cmdline", "rb") as f:
                line = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if "/engine/" in line and "WebKit" not in line:
            runs.append(line)
    return runs


def quit_with_everything_open(session):
    """Ctrl+Q while a second window (the status item's New Window), the spare (when kept) and an engine run
    are alive: the application ends with status 0 and prints nothing on its
    standard error but the expected lines."""
    # The second window from the status item, which answers whatever window
    # has the keyboard.
    mark = session.log.mark()
    why = session.choose_in_tray(["New Window"])
    if why:
        return f"the status item's New Window: {why}"
    if not session.log.wait_for(r"page loaded: window \S+: \.welcome-", 10, mark):
        return "the status item's New Window showed no welcome page"
    # A run of the engine: the document's folder handed over as a second
    # launch hands it (a review of the folder), quit as soon as its process
    # shows.
    subprocess.run([session.quillmar, os.path.dirname(session.document)], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=30)
    if not desktop.wait_until(lambda: engine_runs(session.app.pid), 20, step=0.02):
        return "no engine run started for the folder handed over"
    session.main_window.activate()
    desktop.key("ctrl+q", delay=0.1)
    try:
        code = session.app.wait(20)
    except subprocess.TimeoutExpired:
        return "the application did not end within 20 s of Ctrl+Q"
    session.stderr.flush()
    with open(session.stderr_path, encoding="utf-8", errors="replace") as f:
        extra = unexpected_stderr(f.read())
    why = []
    if code != 0:
        why.append(f"it exited with status {code}")
    if extra:
        why.append(f"it printed {len(extra)} unexpected lines on its standard error, first {extra[:5]}")
    return "; ".join(why) or None


def check_fits(window, area):
    """Why the window's whole frame (decorations included) is not inside the
    work area, or None. A window that is still being placed is given a moment."""

    def outside():
        frame = window.frame()
        if not frame:
            return f"{window} has no geometry"
        x, y, w, h = frame
        ax, ay, aw, ah = area
        if x < ax or y < ay or x + w > ax + aw or y + h > ay + ah:
            return f"{window} takes {w}×{h}+{x}+{y}, outside the {aw}×{ah}+{ax}+{ay} work area"
        return None

    if desktop.wait_until(lambda: not outside(), 2):
        return None
    return outside()


def give(session, how):
    kind, what = how
    if kind == "keys":
        desktop.key(*what.split())
        return None
    if kind == "menu":
        return desktop.choose_menu_item(session.access, what)
    if kind == "tabmenu":
        tab, path = what
        return desktop.choose_tab_menu_item(session.access, desktop.active_window(), tab, path)
    if kind == "tray":
        return session.choose_in_tray(what)
    if kind == "page":
        button, item = what
        if item is None:
            box = desktop.press_page_button(desktop.active_window(), button)
            if isinstance(box, str):
                return box
            # Kept for closing what it opened: a pressed button is drawn
            # highlighted, which the recogniser reads poorly.
            session.pressed = box
            return None
        return desktop.choose_page_menu_item(desktop.active_window(), button, item)
    raise ValueError(kind)


def await_tab(session, mark, title, page):
    """The front window shows `title` and its last page loaded is `page`, and
    both still hold STAYS_FOR seconds later."""
    page_rx = re.compile(r"page loaded: window (\S+): (\S+)")

    def shown():
        w = desktop.active_window()
        if not w or not re.fullmatch(title, w.title()):
            return None
        loads = page_rx.findall(session.log.since(mark))
        if not loads or not re.fullmatch(page, loads[-1][1]):
            return None
        return w

    window = desktop.wait_until(shown, LOADED_WITHIN)
    if not window:
        w = desktop.active_window()
        loads = page_rx.findall(session.log.since(mark))
        return None, (
            f"not loaded within {LOADED_WITHIN:.0f} s: the front window is "
            f"{w.title() if w else None!r}, pages loaded {[p for _, p in loads]}"
        )
    time.sleep(STAYS_FOR)
    if not shown():
        w = desktop.active_window()
        loads = page_rx.findall(session.log.since(mark))
        return None, (
            f"showed and was then replaced: the front window is {w.title() if w else None!r}, "
            f"pages loaded {[p for _, p in loads]}"
        )
    return window, None


def await_window(session, before, title):
    def appeared():
        # The kit's dialog comes with a dim window over its parent, both
        # untitled: the dialog is the smaller.
        found = [w for w in session.windows() - before if re.fullmatch(title, w.title())]
        sized = [(g[2] * g[3], w) for w in found if (g := w.geometry())]
        return min(sized, key=lambda pair: pair[0])[1] if sized else None

    window = desktop.wait_until(appeared, LOADED_WITHIN)
    if not window:
        return None, (
            f"no window titled {title!r} within {LOADED_WITHIN:.0f} s; new windows: "
            f"{[w.title() for w in session.windows() - before]}"
        )
    return window, None


def keyring_prompts():
    """The desktop keyring's password prompts on the screen (their own
    program's windows, not the application's)."""
    found = desktop.run("xdotool", "search", "--onlyvisible", "--class", "gcr-prompter") or ""
    return [desktop.Window(wid) for wid in found.split()]


def answer_keyring_prompt(session, before):
    """What a person does when the desktop's keyring asks for the password of a
    new keyring before it keeps the application's first secret (a fresh home
    has none): types one twice and goes on. Nothing when the application's
    window comes first (the keyring was open, or the session has none)."""
    prompt = desktop.wait_until(lambda: "none" if session.windows() - before else keyring_prompts(), LOADED_WITHIN)
    if not isinstance(prompt, list):
        return
    prompt[0].activate()
    desktop.type_text(KEYRING_PASSWORD)
    desktop.key("Tab")
    desktop.type_text(KEYRING_PASSWORD)
    desktop.key("Return")
    desktop.wait_until(lambda: not keyring_prompts(), 10)


def run_command(session, command, screen):
    name, how, expect = command["name"], command["how"], command["expect"]
    # In front before the command is given, as a person gives the next
    # command: the last command's dialog may only just have closed.
    session.main_window.activate()
    desktop.wait_until(lambda: desktop.active_window() == session.main_window, 3)
    if "first" in command:
        why = give(session, command["first"])
        if why:
            return f"before the command: {why}"
        time.sleep(1.0)
    before = session.windows()
    mark = session.log.mark()
    why = give(session, how)
    if why:
        return why
    if command.get("keyring"):
        answer_keyring_prompt(session, before)
    kind = expect[0]
    if kind == "tab":
        window, why = await_tab(session, mark, expect[1], expect[2])
        if why:
            return why
        why = check_fits(window, screen)
        desktop.key("ctrl+w", delay=0.5)
        return why
    if kind == "window":
        window, why = await_window(session, before, expect[1])
        if why:
            return why
        # A panel's page says when it has loaded; its keys work from then on.
        panel = expect[3] if len(expect) > 3 else None
        if panel and not session.log.wait_for(r"panel loaded: " + re.escape(panel) + r"\b", LOADED_WITHIN, mark):
            return f"the {panel} panel's page did not load within {LOADED_WITHIN:.0f} s"
        why = check_fits(window, screen)
        close = expect[2] if len(expect) > 2 else "alt+F4"
        # As a person does: the keys once the window is in front.
        window.activate()
        desktop.wait_until(lambda: desktop.active_window() == window, 3)
        desktop.key(close, delay=0.5)
        if not desktop.wait_until(lambda: window not in session.windows(), 10):
            return why or f"{window} did not close with {close}"
        return why
    if kind == "card":
        # Drawn inside the window: seen on the screen (any of its texts: the
        # recogniser may misread one), and closed as it was opened (its
        # button is a toggle).
        texts = expect[1]
        reads = []

        def shown():
            words = desktop.screen_words(session.main_window.frame())
            reads.append(words)
            return any(desktop.find_label(words, text) for text in texts)

        if not desktop.wait_until(shown, LOADED_WITHIN, step=0.2):
            # What the screen said, so that a lost click (nothing opened) can
            # be told from a misread panel.
            seen = " ".join(text for text, _, _ in reads[-1]) if reads and reads[-1] else "nothing"
            return (f"none of {texts} was shown within {LOADED_WITHIN:.0f} s "
                    f"({len(reads)} reads; clicked {session.pressed}; the last read: {seen[:600]})")
        desktop.click_screen(session.pressed)
        if not desktop.wait_until(lambda: not shown(), LOADED_WITHIN, step=0.2):
            return f"{texts} were still shown {LOADED_WITHIN:.0f} s after closing"
        return None
    raise ValueError(kind)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("quillmar")
    parser.add_argument("document")
    parser.add_argument("--spare", choices=["kept", "released"], default="kept")
    parser.add_argument("--only", help="a pattern: only the commands whose names it matches")
    args = parser.parse_args()

    for tool in ("xdotool", "xprop", "openbox", "dbus-daemon", "import", "tesseract"):
        if not shutil.which(tool):
            print(f"SKIP: no {tool}")
            return 77
    if not os.environ.get("DISPLAY"):
        print("SKIP: no display")
        return 77

    home_doc = os.path.join(os.environ["HOME"], "Documents", os.path.basename(args.document))
    os.makedirs(os.path.dirname(home_doc), exist_ok=True)
    shutil.copyfile(args.document, home_doc)

    session = Session(args.quillmar, home_doc)
    passed = failed = 0
    try:
        session.start_desktop()
        session.start_app()
        session.access = desktop.Accessibility(session.app.pid)
        if args.spare == "released":
            session.release_spare()
        screen = desktop.work_area()
        for command in COMMANDS + (AWAITING_MEND if args.only else []):
            if args.only and not re.search(args.only, command["name"]):
                continue
            started = time.monotonic()
            try:
                why = run_command(session, command, screen)
            except Exception as error:  # one command's fault is that command's failure
                why = f"{type(error).__name__}: {error}"
            if why:
                failed += 1
                print(f"FAIL {command['name']}: {why} ({time.monotonic() - started:.1f} s)", flush=True)
                # What is left open is closed so the next command starts clean.
                for w in session.windows() - {session.main_window}:
                    w.close()
                desktop.key("Escape")
            else:
                passed += 1
                print(f"ok {command['name']} ({time.monotonic() - started:.1f} s)", flush=True)
        name = "Quit (Ctrl+Q) with windows, the spare and a run open"
        if not args.only or re.search(args.only, name):
            why = quit_with_everything_open(session)
            if why:
                failed += 1
                print(f"FAIL {name}: {why}", flush=True)
            else:
                passed += 1
                print(f"ok {name}", flush=True)
    finally:
        code = session.stop()
    if code not in (0, None):
        failed += 1
        print(f"FAIL quit: the application exited with {code}")
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    sys.exit(main())
