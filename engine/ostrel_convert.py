"""The one-shot runs of the review generator that open a document outside the
reader's own format:

    --to-pdf INPUT ANSWER      office and text documents to PDF
    --edit-probe INPUT ANSWER  can a plain editor take the document whole?
    --grid-json INPUT ANSWER   a delimited table as the grid page's JSON

Each writes one JSON object to ANSWER (atomically) and returns it. The
application reads ANSWER once the run ends and removes it.

Conversion runs the office suite headless, with a private profile made fresh
for the run (copied from a prepared one, so it does not pay for a first start
every time) in which macros are switched off, and stops it, with everything it
started, at its time limit. Converted PDFs are kept in ".pdfcache" beside
ANSWER, named by the document's path, modification time and size, so opening
the same unchanged document again converts nothing.

Standard library only.
"""

import csv
import hashlib
import io
import json
import os
import shutil
import signal
import subprocess
import tempfile
import zipfile
from xml.parsers import expat as xml_expat

CONVERT_SECONDS = 110  # the application stops the whole run at 120 s
GRID_ROW_CAP = 5000
TEXT_EXTS = {"txt", "md"}

# Profile settings every conversion runs with: no macro of a document runs,
# whatever the document asks for.
NO_MACROS = """<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="DisableMacrosExecution" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="MacroSecurityLevel" oor:op="fuse"><value>3</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="FirstRun" oor:op="fuse"><value>false</value></prop></item>
</oor:items>
"""


def extension(path):
    name = os.path.basename(path.rstrip("/"))
    return name.rsplit(".", 1)[1].lower() if "." in name[1:] else ""


def write_atomic(path, text):
    """Writes text (UTF-8) through a temporary file beside path and a rename."""
    folder = os.path.dirname(os.path.abspath(path)) or "."
    fd, tmp = tempfile.mkstemp(prefix=".qmr-", suffix=".tmp", dir=folder)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as out:
            out.write(text)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def write_answer(path, value):
    write_atomic(path, json.dumps(value, ensure_ascii=False, separators=(",", ":")))
    return value


# ---- conversion

def find_converter():
    for name in ("soffice", "libreoffice"):
        found = shutil.which(name)
        if found:
            return found
    return None


def cache_path(folder, source):
    st = os.stat(source)
    key = "%s\0%d\0%d" % (os.path.realpath(source), st.st_mtime_ns, st.st_size)
    return os.path.join(folder, ".pdfcache", hashlib.sha256(key.encode("utf-8", "surrogateescape")).hexdigest() + ".pdf")


def run_group(cmd, seconds, env):
    """Runs cmd in a process group of its own; past `seconds` the whole group
    is killed. True when it ended by itself with status 0."""
    child = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True, env=env)
    try:
        return child.wait(timeout=seconds) == 0
    except subprocess.TimeoutExpired:
        try:
            os.killpg(child.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        child.wait()
        return False


def profile_url(folder):
    return "file://" + os.path.abspath(folder).replace("%", "%25").replace(" ", "%20")


def converter_command(soffice, profile, outdir, source):
    return [soffice, "-env:UserInstallation=" + profile_url(profile), "--headless", "--invisible",
            "--norestore", "--nolockcheck", "--nodefault", "--nologo", "--convert-to", "pdf",
            "--outdir", outdir, source]


def seed_profile(soffice, cache_folder, env):
    """A prepared profile (first start done, macros off) to copy for each run;
    None when it cannot be made."""
    seed = os.path.join(cache_folder, "profile-seed")
    if os.path.isdir(os.path.join(seed, "user")):
        return seed
    os.makedirs(cache_folder, exist_ok=True)
    work = tempfile.mkdtemp(prefix=".seed-", dir=cache_folder)
    try:
        os.makedirs(os.path.join(work, "user"))
        with open(os.path.join(work, "user", "registrymodifications.xcu"), "w", encoding="utf-8") as out:
            out.write(NO_MACROS)
        # A first start over an empty text file fills the profile.
        blank = os.path.join(work, "blank.txt")
        open(blank, "w").close()
        run_group(converter_command(soffice, work, work, blank), 60, env)
        for leftover in ("blank.txt", "blank.pdf"):
            try:
                os.unlink(os.path.join(work, leftover))
            except OSError:
                pass
        # Settings the first start may have rewritten are laid on again.
        xcu_path = os.path.join(work, "user", "registrymodifications.xcu")
        with open(xcu_path, encoding="utf-8") as xcu:
            text = xcu.read()
        if "DisableMacrosExecution" not in text or "</oor:items>" not in text:
            items = "".join(line + "\n" for line in NO_MACROS.splitlines() if line.startswith("<item "))
            text = text.replace("</oor:items>", items + "</oor:items>") if "</oor:items>" in text else NO_MACROS
            with open(xcu_path, "w", encoding="utf-8") as xcu:
                xcu.write(text)
        try:
            os.rename(work, seed)
        except OSError:
            shutil.rmtree(work, ignore_errors=True)  # another run made it first
        return seed if os.path.isdir(seed) else None
    except OSError:
        shutil.rmtree(work, ignore_errors=True)
        return None


def fresh_profile(run_folder, seed):
    profile = os.path.join(run_folder, "profile")
    if seed:
        shutil.copytree(seed, profile, symlinks=True)
    else:
        os.makedirs(os.path.join(profile, "user"))
        with open(os.path.join(profile, "user", "registrymodifications.xcu"), "w", encoding="utf-8") as out:
            out.write(NO_MACROS)
    return profile


def to_pdf(source, answer_path, seconds=CONVERT_SECONDS):
    soffice = find_converter()
    if not soffice:
        return write_answer(answer_path, {"pdf": "", "converter": False})
    if not os.path.isfile(source):
        return write_answer(answer_path, {"pdf": "", "converter": True, "error": "missing"})
    folder = os.path.dirname(os.path.abspath(answer_path))
    cached = cache_path(folder, source)
    if os.path.isfile(cached) and os.path.getsize(cached) > 0:
        return write_answer(answer_path, {"pdf": cached, "converter": True, "cached": True})

    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    cache_folder = os.path.dirname(cached)
    os.makedirs(cache_folder, exist_ok=True)
    run_folder = tempfile.mkdtemp(prefix=".convert-", dir=cache_folder)
    try:
        profile = fresh_profile(run_folder, seed_profile(soffice, cache_folder, env))
        # The suite picks its import filter by extension; Markdown is plain text to it.
        ext = extension(source)
        given = source
        if ext in TEXT_EXTS:
            given = os.path.join(run_folder, "document.txt")
            shutil.copyfile(source, given)
        outdir = os.path.join(run_folder, "out")
        os.makedirs(outdir)
        run_group(converter_command(soffice, profile, outdir, given), seconds, env)
        made = os.path.join(outdir, os.path.splitext(os.path.basename(given))[0] + ".pdf")
        if not os.path.isfile(made) or os.path.getsize(made) == 0:
            return write_answer(answer_path, {"pdf": "", "converter": True, "error": "not converted"})
        os.replace(made, cached)
        return write_answer(answer_path, {"pdf": cached, "converter": True})
    finally:
        shutil.rmtree(run_folder, ignore_errors=True)


# ---- edit probe
#
# The editor writes edits back by patching the file: every paragraph it did not
# change keeps its bytes, and what it cannot edit (tables, pictures, fields,
# comments, tracked changes...) stays in place as it was. So a document it can
# read loses nothing, and the probe names only what stops it reading one:
# "unreadable" (a broken package or text that is not UTF-8) or "format" (a kind
# of document the editor does not take). These are the same checks the
# editor's own reader makes, with the same library for the XML.

WORD_MAIN = ("http://schemas.openxmlformats.org/wordprocessingml/2006/main",
             "http://purl.oclc.org/ooxml/wordprocessingml/main")
MAIN_PART_CAP = 128 * 1024 * 1024


class Unreadable(Exception):
    pass


def docx_readable(path):
    with zipfile.ZipFile(path) as archive:
        info = archive.getinfo("word/document.xml")
        if info.file_size > MAIN_PART_CAP:
            raise Unreadable()
        xml = archive.read(info)
    if xml[:2] in (b"\xff\xfe", b"\xfe\xff"):
        raise Unreadable()
    seen = {"body": False}
    parser = xml_expat.ParserCreate("UTF-8", " ")

    def start(name, _attrs):
        uri, _, local = name.partition(" ")
        if local == "body" and uri in WORD_MAIN:
            seen["body"] = True

    def doctype(*_args):
        raise Unreadable()

    parser.StartElementHandler = start
    parser.StartDoctypeDeclHandler = doctype
    parser.Parse(xml, True)
    if not seen["body"]:
        raise Unreadable()


def text_readable(path):
    with open(path, "rb") as text:
        text.read().decode("utf-8")


def rtf_readable(path):
    with open(path, "rb") as source:
        if source.read(5) != b"{\\rtf":
            raise Unreadable()


def edit_probe(source, answer_path):
    checks = {"docx": docx_readable, "rtf": rtf_readable, "txt": text_readable, "md": text_readable}
    check = checks.get(extension(source))
    why = []
    if check is None:
        why = ["format"]
    else:
        try:
            check(source)
        except (OSError, KeyError, ValueError, Unreadable, zipfile.BadZipFile, xml_expat.ExpatError):
            why = ["unreadable"]
    return write_answer(answer_path, {"editable": not why, "why": why})


# ---- grid data

def grid_json(source, answer_path, cap=GRID_ROW_CAP):
    name = os.path.basename(source)
    try:
        with open(source, "rb") as table:
            raw = table.read()
    except OSError:
        return write_answer(answer_path, {"error": "This file could not be read."})
    try:
        text, encoding = raw.decode("utf-8-sig"), "utf-8"
    except UnicodeDecodeError:
        text, encoding = raw.decode("latin-1"), "latin-1"
    delimiter = "\t" if extension(source) in ("tsv", "tab") else ","
    rows = []
    total = 0
    try:
        for row in csv.reader(io.StringIO(text, newline=""), delimiter=delimiter):
            total += 1
            if len(rows) < cap:
                rows.append(row)
    except csv.Error as exc:
        return write_answer(answer_path, {"error": "This file could not be read: %s." % exc})
    columns = max((len(r) for r in rows), default=0)
    return write_answer(answer_path, {
        "name": name, "encoding": encoding, "delimiter": delimiter, "columns": columns,
        "rows": rows, "total_rows": total, "truncated": total > len(rows), "row_cap": cap})


RUNS = {"--to-pdf": to_pdf, "--edit-probe": edit_probe, "--grid-json": grid_json}


def run_flag(args):
    """The run the arguments name, or None when they name none of them."""
    for i, arg in enumerate(args):
        if arg in RUNS:
            rest = args[i + 1:]
            if len(rest) < 2:
                raise ValueError("%s needs an input and an answer file" % arg)
            return RUNS[arg](rest[0], rest[1])
    return None
