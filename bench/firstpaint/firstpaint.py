#!/usr/bin/python3
"""One round of the first-paint bench, on a display, bus and home of its own
(run.sh starts it through scripts/with-display).

The desktop is the session suite's (a window manager, a private system bus
with the low-memory monitor); Quillmar starts as a person starts it, with the
first document and its production defaults, then each further document is
handed to it as a person hands one (`quillmar FILE` again) once the previous
one showed and the application has its spare reader ready again. For each,
the time from the command to the first look at the screen that shows page 1's
heading (bench_inkwatch), then pdftocairo drawing the same page at 96 dpi.

    firstpaint.py QUILLMAR INKWATCH DOCS OUT

DOCS: lines "name<TAB>path<TAB>r g b" (bench_firstpaint_docs). OUT gets one line
a document: name, order ("first" or "handed"), ms to ink, pdftocairo ms, and
the reader log's load-to-first-page and load-to-first-paint ("-" if absent);
OUT.reader.log the round's reader log.
"""
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "app", "shell", "tests", "session"))
import desktop  # noqa: E402
from session_suite import Session  # noqa: E402

INK_TIMEOUT_MS = 20000
SPARE_WITHIN = 30


def ink_ms(inkwatch, colour, command):
    """Runs `command` and returns the ms from its start to the first look that
    showed `colour`, or None; and the started process."""
    watch = subprocess.Popen([inkwatch, *colour.split(), "40", "300", str(INK_TIMEOUT_MS)],
                             stdout=subprocess.PIPE, text=True)
    ready = watch.stdout.readline().split()
    if not ready or ready[0] != "ready":
        raise SystemExit("firstpaint: the screen watcher did not start")
    if int(ready[1]) >= 300:
        raise SystemExit(f"firstpaint: the colour {colour} is on screen before its document opened")
    start = time.monotonic_ns()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    answer = watch.stdout.readline().split()
    watch.wait()
    if answer and answer[0] == "ink":
        return (int(answer[1]) - start) / 1e6, process
    return None, process


def pdftocairo_ms(path, work):
    start = time.monotonic_ns()
    subprocess.run(["pdftocairo", "-png", "-f", "1", "-l", "1", "-r", "96", path, os.path.join(work, "p1")],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (time.monotonic_ns() - start) / 1e6


def spare_ready(text):
    """The application holds a spare reader, primed and not yet taken."""
    return text.rfind("warm spare ready") > max(text.rfind("warm spare adopted"), text.rfind("warm spare released"))


def logged(text, mark):
    m = re.search(r"timing: load-to-" + mark + r" (\d+) ms", text)
    return m.group(1) if m else "-"


def main():
    quillmar, inkwatch, docs_list, out = sys.argv[1:5]
    for tool in ("xdotool", "openbox", "dbus-daemon", "pdftocairo"):
        if not shutil.which(tool):
            print(f"firstpaint: no {tool}", file=sys.stderr)
            return 77
    docs = []
    folder = os.path.join(os.environ["HOME"], "Documents")
    os.makedirs(folder, exist_ok=True)
    with open(docs_list) as f:
        for line in f:
            name, path, colour = line.rstrip("\n").split("\t")
            copy = os.path.join(folder, os.path.basename(path))
            shutil.copyfile(path, copy)
            docs.append((name, copy, colour))

    session = Session(quillmar, docs[0][1])
    rows = []
    try:
        session.start_desktop()
        for i, (name, path, colour) in enumerate(docs):
            if i > 0:
                # A person hands the next document over once the last one
                # showed; the application keeps a spare reader for it.
                if not desktop.wait_until(lambda: spare_ready(session.log.text()), SPARE_WITHIN):
                    print(f"firstpaint: no spare reader within {SPARE_WITHIN} s before {name}", file=sys.stderr)
                time.sleep(1)
            mark = session.log.mark()
            ms, process = ink_ms(inkwatch, colour, [quillmar, path])
            if i == 0:
                session.app = process
            else:
                try:
                    process.wait(30)
                except subprocess.TimeoutExpired:
                    print(f"firstpaint: the second launch for {name} did not hand over", file=sys.stderr)
            # Both timing lines follow the page; give the second a moment.
            session.log.wait_for(r"timing: load-to-first-paint", 10, mark)
            text = session.log.since(mark)
            cairo = pdftocairo_ms(path, os.environ.get("TMPDIR", "/tmp"))
            rows.append((name, "first" if i == 0 else "handed", "-" if ms is None else f"{ms:.0f}",
                         f"{cairo:.0f}", logged(text, "first-page"), logged(text, "first-paint")))
            print("\t".join(rows[-1]), flush=True)
        windows = desktop.visible_windows(session.app.pid) if session.app else []
        session.main_window = windows[0] if windows else None
    finally:
        session.stop()
        # The application's own account of the round, to find where time went.
        with open(out + ".reader.log", "w") as f:
            f.write(session.log.text())
    with open(out, "w") as f:
        for row in rows:
            f.write("\t".join(row) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
