"""The one-shot runs of the review generator that open a document outside the
reader's own format:

    --to-pdf INPUT ANSWER      office and text documents to PDF
    --edit-probe INPUT ANSWER  can a plain editor take the document whole?
    --grid-json INPUT ANSWER   a delimited table as the grid page's JSON

Each writes one JSON object to ANSWER (atomically) and returns it. The
application reads ANSWER once the run ends and removes it.

Conversion runs the office suite headless on a copy of the document without
its outside links, with a private profile made fresh for the run (copied from
a prepared one, so it does not pay for a first start every time) in which
macros are switched off and linked content is not loaded, without network
where the system allows, and stops it, with everything it started, at its
time limit or when the run ends in any other way. Converted PDFs are kept,
readable by their owner only, in ".pdfcache" beside ANSWER, named by the
document's path, modification time and size, so opening the same unchanged
document again converts nothing.

Standard library only.
"""

import csv
import hashlib
import io
import json
import os
import re
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import zipfile
from xml.etree import ElementTree
from xml.parsers import expat as xml_expat

GRID_ROW_CAP = 5000
TEXT_EXTS = {"txt", "md"}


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
#
# What a document can reach while the suite converts it is held in three
# layers, each enough for the common cases on its own:
#  - the copy the suite opens has its outside links taken out: relationships
#    that load content from outside an Office Open XML package (pictures,
#    objects, frames, templates, subdocuments; clickable hyperlinks stay) and
#    xlink:href references outside an OpenDocument package (clickable links
#    stay);
#  - the profile treats no document as a trusted referrer, so the suite loads
#    no linked picture, object or file on its own either;
#  - where the system allows it, the suite runs in a network namespace of its
#    own, with no network at all.
#
# The suite runs under a small supervisor process (this file run as a script)
# that the run's engine holds by a pipe. When the engine goes, however it
# goes (the time limit, the application quitting, a kill), the pipe closes and
# the supervisor kills the suite's process group and every process naming the
# run's profile, and removes the run's folder. A supervisor killed outright
# leaves a watcher of its own that does the killing for it. A folder that
# outlives its run (a machine that stopped mid-run) is removed by the next
# conversion.

CONVERT_SECONDS = 110  # the application stops the whole run at 120 s
RUN_LIMIT_SECONDS = 120  # no live run has a folder older than this
CHECKED_PART_CAP = 256 * 1024 * 1024

SCRIPTING = "/org.openoffice.Office.Common/Security/Scripting"
PROFILE_SETTINGS = (
    (SCRIPTING, "DisableMacrosExecution", "true"),
    (SCRIPTING, "MacroSecurityLevel", "3"),
    # No document is among the trusted locations (there are none), so no
    # linked picture, object or file is loaded for it.
    (SCRIPTING, "BlockUntrustedRefererLinks", "true"),
    ("/org.openoffice.Office.Common/Misc", "FirstRun", "false"),
)
PROFILE_HEAD = ('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<oor:items xmlns:oor="http://openoffice.org/2001/registry" '
                'xmlns:xs="http://www.w3.org/2001/XMLSchema" '
                'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">\n')


def settings_items():
    return "".join('<item oor:path="%s"><prop oor:name="%s" oor:op="fuse"><value>%s</value></prop></item>\n'
                   % setting for setting in PROFILE_SETTINGS)


def lay_settings(profile):
    """Writes the conversion's settings into the profile, over whatever the
    profile held for them (a first start may rewrite the file)."""
    xcu_path = os.path.join(profile, "user", "registrymodifications.xcu")
    try:
        with open(xcu_path, encoding="utf-8") as xcu:
            text = xcu.read()
    except OSError:
        text = ""
    if "</oor:items>" not in text:
        text = PROFILE_HEAD + "</oor:items>\n"
    ours = "|".join('<item oor:path="%s"><prop oor:name="%s"' % (re.escape(path), re.escape(name))
                    for path, name, _ in PROFILE_SETTINGS)
    text = re.sub(r'(?:%s)[^>]*>.*?</prop></item>\n?' % ours, "", text)
    text = text.replace("</oor:items>", settings_items() + "</oor:items>", 1)
    os.makedirs(os.path.dirname(xcu_path), mode=0o700, exist_ok=True)
    fd = os.open(xcu_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        out.write(text)


def private_tree(folder):
    """Folders 0700 and files 0600 under folder (links are left alone)."""
    os.chmod(folder, 0o700)
    for top, dirs, files in os.walk(folder):
        for name in dirs:
            path = os.path.join(top, name)
            if not os.path.islink(path):
                os.chmod(path, 0o700)
        for name in files:
            path = os.path.join(top, name)
            if not os.path.islink(path):
                os.chmod(path, 0o600)


def find_converter():
    for name in ("soffice", "libreoffice"):
        found = shutil.which(name)
        if found:
            return found
    return None


def cache_path(folder, source):
    st = os.stat(source)
    # The leading "2" names the way of converting: PDFs of an older way,
    # which let documents load outside links, are not reused.
    key = "2\0%s\0%d\0%d" % (os.path.realpath(source), st.st_mtime_ns, st.st_size)
    return os.path.join(folder, ".pdfcache", hashlib.sha256(key.encode("utf-8", "surrogateescape")).hexdigest() + ".pdf")


def profile_url(folder):
    return "file://" + os.path.abspath(folder).replace("%", "%25").replace(" ", "%20")


def converter_command(soffice, profile, outdir, source):
    return [soffice, "-env:UserInstallation=" + profile_url(profile), "--headless", "--invisible",
            "--norestore", "--nolockcheck", "--nodefault", "--nologo", "--convert-to", "pdf",
            "--outdir", outdir, source]


def no_network_prefix():
    """The command prefix that runs a program in a network namespace of its
    own (no interface but a loopback of its own, which is down), or [] where
    the system does not allow one."""
    unshare = shutil.which("unshare", path="/usr/bin:/bin")
    true = shutil.which("true", path="/usr/bin:/bin")
    if not unshare or not true:
        return []
    prefix = [unshare, "--net", "--map-root-user", "--"]
    try:
        done = subprocess.run(prefix + [true], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=10)
    except (OSError, subprocess.SubprocessError):
        return []
    return prefix if done.returncode == 0 else []


# ---- the processes of a run

def processes_naming(folder):
    """Ids of the processes, other than this one, whose arguments name a
    profile in folder (or folder itself as the profile)."""
    marker = ("-env:UserInstallation=" + profile_url(folder)).encode("utf-8", "surrogateescape")
    found = []
    try:
        names = os.listdir("/proc")
    except OSError:
        return found
    for name in names:
        if not name.isdigit() or int(name) == os.getpid():
            continue
        try:
            with open(os.path.join("/proc", name, "cmdline"), "rb") as cmdline:
                args = cmdline.read().split(b"\0")
        except OSError:
            continue
        if any(arg == marker or arg.startswith(marker + b"/") for arg in args):
            found.append(int(name))
    return found


def end_processes_naming(folder, seconds=5.0):
    """Kills every process naming a profile in folder and waits (up to
    `seconds`) until none is left. True when none is left."""
    deadline = time.monotonic() + seconds
    while True:
        left = processes_naming(folder)
        if not left:
            return True
        if time.monotonic() > deadline:
            return False
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        time.sleep(0.02)


def watch_for_supervisor_end(group, run_folder):
    """Starts a watcher that outlives this process: when this process ends
    without having said it is done (a SIGKILL leaves no time for anything),
    the watcher kills `group` and every process naming the run's profile.
    Returns (the watcher's pid, the pipe end to write b"done" to)."""
    read_end, write_end = os.pipe()
    watcher = os.fork()
    if watcher == 0:
        try:
            os.close(write_end)
            said = b""
            while True:
                piece = os.read(read_end, 16)
                if not piece:
                    break
                said += piece
            if said != b"done":
                try:
                    os.killpg(group, signal.SIGKILL)
                except OSError:
                    pass
                end_processes_naming(run_folder)
        finally:
            os._exit(0)
    os.close(read_end)
    return watcher, write_end


def supervise(run_folder, seconds, cmd):
    """Runs cmd in a process group of its own until it ends, `seconds` pass
    or standard input closes (the engine that started this is gone). Then
    the group and every process naming the run's profile are killed, and
    when the engine is gone, run_folder is removed too. Returns 0 when cmd
    ended by itself with status 0, else 1."""
    child = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True)
    # The pipe's write end is made after the child started, so only this
    # process holds it: its end, however it comes, is the watcher's signal.
    watcher, done = watch_for_supervisor_end(child.pid, run_folder)
    watch = select.poll()
    watch.register(0, select.POLLIN | select.POLLHUP | select.POLLERR)
    try:
        child_fd = os.pidfd_open(child.pid)
        watch.register(child_fd, select.POLLIN)
    except (AttributeError, OSError):
        child_fd = None
    deadline = time.monotonic() + seconds
    status = None
    engine_gone = False
    while True:
        # WNOWAIT leaves the child unreaped, so its group id stays its own
        # until the group is killed below.
        ended = os.waitid(os.P_PID, child.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT)
        if ended is not None:
            status = ended.si_status if ended.si_code == os.CLD_EXITED else -1
            break
        left = deadline - time.monotonic()
        if left <= 0:
            break
        events = watch.poll(min(left * 1000, 50 if child_fd is None else 1000))
        if any(fd == 0 for fd, _ in events) and not os.read(0, 64):
            engine_gone = True
            break
    try:
        os.killpg(child.pid, signal.SIGKILL)
    except OSError:
        pass
    # Said before the child is reaped, while its group id cannot be anyone
    # else's yet.
    os.write(done, b"done")
    os.close(done)
    os.waitpid(watcher, 0)
    child.wait()
    end_processes_naming(run_folder)
    if engine_gone:
        shutil.rmtree(run_folder, ignore_errors=True)
    return 0 if status == 0 else 1


def run_supervised(cmd, run_folder, seconds, env):
    """Runs cmd under a supervisor (see supervise) tied to this process: the
    suite ends, with everything it started, within `seconds`, and with this
    process whenever that ends. True when cmd ended by itself with status 0."""
    interpreter = sys.executable or "/usr/bin/python3"
    supervisor = subprocess.Popen(
        [interpreter, "-I", os.path.abspath(__file__), "--supervise", run_folder, str(seconds), "--"] + cmd,
        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        start_new_session=True, env=env)
    try:
        return supervisor.wait() == 0
    finally:
        supervisor.stdin.close()


def remove_stale_runs(cache_folder):
    """Removes the run folders in cache_folder older than any live run, and
    ends any process still naming one."""
    now = time.time()
    try:
        names = os.listdir(cache_folder)
    except OSError:
        return
    for name in names:
        if not name.startswith((".convert-", ".seed-")):
            continue
        path = os.path.join(cache_folder, name)
        try:
            st = os.lstat(path)
        except OSError:
            continue
        if not stat.S_ISDIR(st.st_mode) or now - st.st_mtime < RUN_LIMIT_SECONDS:
            continue
        end_processes_naming(path)
        shutil.rmtree(path, ignore_errors=True)


# ---- the copy the suite opens

XLINK = "http://www.w3.org/1999/xlink"
ODF_CLICKABLE = {"a", "event-listener"}  # text:a, draw:a and click actions: they load nothing
ODF_FLAT_EXTS = {"fodt", "fods", "fodp", "fodg"}
RELATIONSHIPS = "http://schemas.openxmlformats.org/package/2006/relationships"
START_TAG_NAME = re.compile(rb"<[^\s/>]+")
TAG_ATTRIBUTE = re.compile(rb"\s+([^\s=/>]+)\s*=\s*(?:\"[^\"]*\"|'[^']*')")
TAG_END = re.compile(rb"\s*/?>")


def inside_package(href):
    """Whether an OpenDocument reference names a part of its own package."""
    if href.startswith("#"):
        return True
    path = href.replace("\\", "/")
    if path.startswith("/") or ":" in path.split("/", 1)[0]:
        return False
    parts = [part for part in path.split("/") if part not in ("", ".")]
    return bool(parts) and ".." not in parts


def start_tag_without_href(data, at):
    """The start tag at byte `at` without its href attributes, and where the
    tag ends."""
    name = START_TAG_NAME.match(data, at)
    if not name:
        raise ValueError("no start tag at %d" % at)
    kept = [name.group(0)]
    pos = name.end()
    while True:
        attribute = TAG_ATTRIBUTE.match(data, pos)
        if not attribute:
            break
        if attribute.group(1).rpartition(b":")[2] != b"href":
            kept.append(attribute.group(0))
        pos = attribute.end()
    end = TAG_END.match(data, pos)
    if not end:
        raise ValueError("unreadable start tag at %d" % at)
    kept.append(end.group(0))
    return b"".join(kept), end.end()


def odf_without_outside_links(data):
    """OpenDocument XML with the references to anything outside the package
    taken out of every element but clickable links."""
    parser = xml_expat.ParserCreate(None, " ")
    outside = []

    def start(name, attrs):
        href = attrs.get(XLINK + " href")
        if href is not None and name.rpartition(" ")[2] not in ODF_CLICKABLE and not inside_package(href):
            outside.append(parser.CurrentByteIndex)

    def doctype(*_args):
        raise ValueError("a document type declaration")

    parser.StartElementHandler = start
    parser.StartDoctypeDeclHandler = doctype
    parser.Parse(data, True)
    if not outside:
        return data
    out = []
    last = 0
    for at in outside:
        tag, end = start_tag_without_href(data, at)
        out += [data[last:at], tag]
        last = end
    out.append(data[last:])
    return b"".join(out)


def rels_without_outside_links(data):
    """Office Open XML relationships without those that load content from
    outside the package (every external one but hyperlinks)."""
    if b"<!DOCTYPE" in data:
        raise ValueError("a document type declaration")
    root = ElementTree.fromstring(data)
    outside = [rel for rel in root
               if rel.get("TargetMode", "").strip().lower() == "external"
               and not rel.get("Type", "").endswith("/hyperlink")]
    if not outside:
        return data
    for rel in outside:
        root.remove(rel)
    ElementTree.register_namespace("", RELATIONSHIPS)
    return ElementTree.tostring(root, encoding="UTF-8", xml_declaration=True)


def package_without_outside_links(source, target):
    """Copies the package source to target with its outside links taken out
    (see above). Raises on a package it cannot read whole."""
    with zipfile.ZipFile(source) as package, zipfile.ZipFile(target, "w") as copy:
        names = package.namelist()
        odf = "mimetype" in names and package.read("mimetype").startswith(b"application/vnd.oasis.opendocument")
        for info in package.infolist():
            base = info.filename.rsplit("/", 1)[-1]
            checked = base in ("content.xml", "styles.xml") if odf else base.endswith(".rels")
            if checked and info.file_size > CHECKED_PART_CAP:
                if odf:
                    raise ValueError("a part too large to check")
                continue  # relationships this large are no document's; left out
            if not checked:
                with package.open(info) as part, copy.open(info, "w", force_zip64=True) as out:
                    shutil.copyfileobj(part, out, 1024 * 1024)
                continue
            data = package.read(info)
            copy.writestr(info, odf_without_outside_links(data) if odf else rels_without_outside_links(data))


def document_copy(source, run_folder):
    """The copy of source the suite opens, in run_folder. The suite picks its
    import filter by extension; Markdown is plain text to it. A package that
    cannot be read whole goes as it is: the profile and the namespace still
    hold its links."""
    ext = extension(source)
    if ext in TEXT_EXTS:
        given = os.path.join(run_folder, "document.txt")
        shutil.copyfile(source, given)
        return given
    given = os.path.join(run_folder, "document." + ext if ext else "document")
    try:
        if zipfile.is_zipfile(source):
            package_without_outside_links(source, given)
            return given
        if ext in ODF_FLAT_EXTS:
            with open(source, "rb") as flat:
                data = odf_without_outside_links(flat.read())
            with open(given, "wb") as out:
                out.write(data)
            return given
    except (OSError, ValueError, RuntimeError, EOFError, NotImplementedError, zipfile.BadZipFile,
            zipfile.LargeZipFile, xml_expat.ExpatError, ElementTree.ParseError):
        pass
    shutil.copyfile(source, given)
    return given


# ---- the run

def seed_profile(soffice, cache_folder, env, prefix):
    """A prepared profile (first start done) to copy for each run; None when
    it cannot be made."""
    seed = os.path.join(cache_folder, "profile-seed")
    if os.path.isdir(os.path.join(seed, "user")):
        return seed
    work = tempfile.mkdtemp(prefix=".seed-", dir=cache_folder)
    try:
        lay_settings(work)
        # A first start over an empty text file fills the profile.
        blank = os.path.join(work, "blank.txt")
        open(blank, "w").close()
        run_supervised(prefix + converter_command(soffice, work, work, blank), work, 60, env)
        for leftover in ("blank.txt", "blank.pdf"):
            try:
                os.unlink(os.path.join(work, leftover))
            except OSError:
                pass
        lay_settings(work)
        private_tree(work)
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
        os.makedirs(os.path.join(profile, "user"), mode=0o700)
    lay_settings(profile)  # also over a seed made before a setting was added
    return profile


def to_pdf(source, answer_path, seconds=CONVERT_SECONDS, no_network=True):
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
    os.makedirs(cache_folder, mode=0o700, exist_ok=True)
    remove_stale_runs(cache_folder)
    prefix = no_network_prefix() if no_network else []
    seed = seed_profile(soffice, cache_folder, env, prefix)
    # Made after the seed, so its age is the conversion's own.
    run_folder = tempfile.mkdtemp(prefix=".convert-", dir=cache_folder)
    try:
        profile = fresh_profile(run_folder, seed)
        given = document_copy(source, run_folder)
        outdir = os.path.join(run_folder, "out")
        os.makedirs(outdir, mode=0o700)
        run_supervised(prefix + converter_command(soffice, profile, outdir, given), run_folder, seconds, env)
        made = os.path.join(outdir, os.path.splitext(os.path.basename(given))[0] + ".pdf")
        if not os.path.isfile(made) or os.path.getsize(made) == 0:
            return write_answer(answer_path, {"pdf": "", "converter": True, "error": "not converted"})
        os.chmod(made, 0o600)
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


if __name__ == "__main__" and sys.argv[1:2] == ["--supervise"] and "--" in sys.argv:
    # The supervisor of one conversion: --supervise RUN_FOLDER SECONDS -- COMMAND...
    split = sys.argv.index("--")
    sys.exit(supervise(sys.argv[2], float(sys.argv[3]), sys.argv[split + 1:]))
