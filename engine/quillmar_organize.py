"""The folder organizer: proposes how to file the documents of one folder,
applies a plan the person approved, and undoes an applied plan.

    python3 quillmar_organize.py plan --folder FOLDER
    python3 quillmar_organize.py apply --plan PLAN_FILE
    python3 quillmar_organize.py undo --manifest MANIFEST

plan answers {"plan": {"folder", "moves": [{"from", "to"}]}, "files", "model"},
the paths of a move relative to the folder. It reads names, dates and the
first page's text (poppler-utils' pdftotext), and asks the language model on
this computer for a folder name only when the model tool says it is
available. Nothing is changed by a plan.

apply takes the plan file's JSON (that object, or the plan run's whole
answer) as approved. Every source and target must stay inside the folder:
relative, no "..", no symbolic link on the way out; a file is never
overwritten; a plan that fails any check is refused whole and nothing moves.
A move that fails part-way puts back what already moved. The record of what
moved (the manifest) is kept in the support folder's organizer log; apply
answers {"ok", "moved", "manifest"}.

undo puts the files of one manifest back, removes the folders that apply
created when they are empty again, and answers {"ok", "restored"}. It acts
only on a manifest in the organizer log.

Every refusal answers {"error": sentence}. Standard library only.
"""

import datetime
import errno
import json
import os
import re
import shutil
import subprocess
import sys
import uuid

import quillmar_engine as engine

DOC_EXTS = {"pdf", "doc", "docx", "rtf", "txt", "md", "markdown", "odt", "html", "htm"}
TEXT_EXTS = {"txt", "md", "markdown", "html", "htm", "rtf"}
LOG_FOLDER = "Organizer Log"
TOOL_SECONDS = 30
STATUS_SECONDS = 10
MODEL_SECONDS = 60
TEXT_CHARS = 2000

# Folder names by what the first page and the name say, first match wins.
CATEGORIES = [
    ("Invoices", ("invoice", "amount due", "bill to", "rechnung")),
    ("Receipts", ("receipt", "payment received", "thank you for your purchase")),
    ("Contracts", ("agreement", "contract", "hereinafter", "the parties")),
    ("Statements", ("statement", "account summary", "closing balance")),
    ("Letters", ("dear ", "sincerely", "kind regards")),
    ("Reports", ("report", "analysis", "findings")),
    ("Notes", ("notes", "minutes", "todo")),
]

MONTHS = {name: i + 1 for i, name in enumerate(
    ["january", "february", "march", "april", "may", "june", "july", "august", "september",
     "october", "november", "december"])}
ISO_DATE = re.compile(r"(?<!\d)((?:19|20)\d\d)[-_.]([01]\d)[-_.]([0-3]\d)(?!\d)")
WORD_DATE = re.compile(r"\b(" + "|".join(MONTHS) + r")\s+([0-3]?\d)(?:st|nd|rd|th)?,?\s+((?:19|20)\d\d)\b",
                       re.IGNORECASE)
MODEL_FOLDER = re.compile(r"^[\w][\w &,'-]{0,39}$", re.UNICODE)

REFUSED = "Nothing was changed."


class Refusal(Exception):
    """A check failed; the message is the sentence for the person."""


# ---- where things are

def support_folder():
    base = os.environ.get("XDG_DATA_HOME", "").strip()
    if not base or not os.path.isabs(base):
        base = os.path.join(os.path.expanduser("~"), ".local", "share")
    return os.path.join(base, "Quillmar")


def log_folder():
    return os.path.join(support_folder(), LOG_FOLDER)


def extension(name):
    return name.rsplit(".", 1)[1].lower() if "." in name[1:] else ""


def documents(folder):
    """The folder's own documents: plain files (no links), not hidden, with a
    document extension, by plain string order."""
    names = []
    with os.scandir(folder) as entries:
        for entry in entries:
            if entry.name.startswith(".") or extension(entry.name) not in DOC_EXTS:
                continue
            if entry.is_file(follow_symlinks=False):
                names.append(entry.name)
    return sorted(names)


# ---- reading a document

def first_page_text(path):
    ext = extension(path)
    if ext == "pdf":
        try:
            done = subprocess.run(["pdftotext", "-f", "1", "-l", "1", "-enc", "UTF-8", "--", path, "-"],
                                  capture_output=True, timeout=TOOL_SECONDS, check=False)
        except (OSError, subprocess.SubprocessError):
            return ""
        return done.stdout.decode("utf-8", "replace")[:TEXT_CHARS] if done.returncode == 0 else ""
    if ext in TEXT_EXTS:
        try:
            with open(path, "rb") as f:
                return f.read(TEXT_CHARS * 2).decode("utf-8", "replace")[:TEXT_CHARS]
        except OSError:
            return ""
    return ""


def date_in(text):
    """The first date written as 2024-03-05 (also with "_" or "."), or as
    March 5, 2024, as YYYY-MM-DD; None when there is none."""
    match = ISO_DATE.search(text)
    if match:
        year, month, day = (int(g) for g in match.groups())
    else:
        match = WORD_DATE.search(text)
        if not match:
            return None
        year, month, day = int(match.group(3)), MONTHS[match.group(1).lower()], int(match.group(2))
    try:
        return datetime.date(year, month, day).isoformat()
    except ValueError:
        return None


def category(name, text):
    haystack = (name.replace("_", " ").replace("-", " ") + "\n" + text).lower()
    for folder, words in CATEGORIES:
        if any(word in haystack for word in words):
            return folder
    return None


def new_name(name, date):
    """The name filed under its date: "2024-03-05 invoice.pdf" from
    "invoice_2024-03-05.pdf"; unchanged without a date."""
    if not date:
        return name
    stem, dot, ext = name.rpartition(".")
    if not dot:
        stem, ext = name, ""
    stem = ISO_DATE.sub(" ", stem)
    stem = re.sub(r"[\s_.-]+", " ", stem).strip(" -_.")
    if not stem:
        return date + (dot + ext if dot else "")
    return date + " " + stem + (dot + ext if dot else "")


# ---- the language model, only when it says it is there

def fm_path():
    named = os.environ.get("QMR_FM_BIN", "").strip()
    if named:
        return named
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
    return os.path.join(root, "bin", "qmr-fm")


def model_env():
    return {k: v for k, v in os.environ.items() if k != "QMR_ACCOUNT_TOKEN"}


def model_available():
    tool = fm_path()
    if not os.path.isfile(tool) or not os.access(tool, os.X_OK):
        return False
    try:
        done = subprocess.run([tool, "--status"], capture_output=True, timeout=STATUS_SECONDS,
                              env=model_env(), check=False)
        status = json.loads(done.stdout.decode("utf-8", "replace").strip() or "{}")
    except (OSError, subprocess.SubprocessError, ValueError):
        return False
    return isinstance(status, dict) and status.get("available") is True


def model_folder(name, text):
    """A folder name the model proposes, or None when its answer is no plain
    folder name."""
    instructions = ("You file documents into folders. Reply with only a short folder name "
                    "(one to three words, no punctuation) for the document below.")
    prompt = "File name: %s\n\nFirst page:\n%s" % (name, text[:TEXT_CHARS])
    try:
        done = subprocess.run([fm_path(), instructions, "--max-tokens", "16"], input=prompt.encode("utf-8"),
                              capture_output=True, timeout=MODEL_SECONDS, env=model_env(), check=False)
    except (OSError, subprocess.SubprocessError):
        return None
    if done.returncode != 0:
        return None
    lines = done.stdout.decode("utf-8", "replace").strip().splitlines()
    answer = lines[0].strip().strip("\"'.").strip() if lines else ""
    return answer if MODEL_FOLDER.match(answer) else None


# ---- plan

def unique_target(folder, wanted, taken):
    """`wanted` (relative), or "name (2).ext" and so on, so that no two moves
    share a target and no existing entry is aimed at."""
    base, name = os.path.split(wanted)
    stem, dot, ext = name.rpartition(".")
    if not dot:
        stem, ext = name, ""
    candidate, n = wanted, 2
    while candidate in taken or os.path.lexists(os.path.join(folder, candidate)):
        candidate = os.path.join(base, "%s (%d)%s" % (stem, n, dot + ext if dot else ""))
        n += 1
    return candidate


def plan(folder):
    if not folder or not os.path.isdir(folder):
        raise Refusal("That folder could not be opened.")
    root = os.path.realpath(folder)
    try:
        names = documents(root)
    except OSError:
        raise Refusal("That folder could not be opened.")
    use_model = bool(names) and model_available()
    moves, taken = [], set()
    for i, name in enumerate(names, 1):
        engine.progress("\u00b7 Reading %d/%d %s" % (i, len(names), name))
        text = first_page_text(os.path.join(root, name))
        where = (model_folder(name, text) if use_model else None) or category(name, text)
        target = new_name(name, date_in(name) or date_in(text))
        if where:
            target = os.path.join(where, target)
        if target == name:
            continue
        target = unique_target(root, target, taken)
        taken.add(target)
        moves.append({"from": name, "to": target})
    return {"plan": {"folder": root, "moves": moves}, "files": len(names), "model": use_model}


# ---- checks shared by apply and undo

def relative_parts(text):
    """The components of a folder-relative path; a Refusal for anything that
    could reach outside (absolute, "..", empty, NUL)."""
    if not isinstance(text, str) or not text or "\0" in text or text.startswith("/"):
        raise Refusal("The plan names a file outside the folder. " + REFUSED)
    parts = text.split("/")
    if any(part in ("", ".", "..") for part in parts):
        raise Refusal("The plan names a file outside the folder. " + REFUSED)
    return parts


def inside(root, parts):
    """root joined with parts, when every existing step on the way stays in
    root once links are resolved; else a Refusal."""
    path = os.path.join(root, *parts)
    resolved = os.path.realpath(path)
    if os.path.commonpath([root, resolved]) != root:
        raise Refusal("The plan names a file outside the folder. " + REFUSED)
    # The folders on the way must resolve inside as well (a link among them
    # that points elsewhere is caught by realpath above; this rejects a
    # final link that points back in under another name).
    if os.path.islink(path):
        raise Refusal("The plan names a symbolic link. " + REFUSED)
    return path


def checked_moves(folder, moves, forward):
    """The moves of a plan or manifest as absolute (source, target) pairs,
    every one checked before any file moves. forward: from -> to; else back."""
    if not isinstance(folder, str) or not os.path.isabs(folder) or not os.path.isdir(folder):
        raise Refusal("The organized folder could not be found. " + REFUSED)
    root = os.path.realpath(folder)
    if root != os.path.normpath(folder):
        raise Refusal("The organized folder is reached through a symbolic link. " + REFUSED)
    if not isinstance(moves, list) or not moves:
        raise Refusal("The plan moves no files. " + REFUSED)
    pairs, sources, targets = [], set(), set()
    for move in moves:
        if not isinstance(move, dict):
            raise Refusal("The plan could not be read. " + REFUSED)
        a, b = relative_parts(move.get("from")), relative_parts(move.get("to"))
        src, dst = (inside(root, a), inside(root, b)) if forward else (inside(root, b), inside(root, a))
        if src in sources or dst in targets or src in targets or dst in sources:
            raise Refusal("The plan names a file twice. " + REFUSED)
        if not os.path.isfile(src):
            raise Refusal("%s is no longer in the folder. %s" % (os.path.relpath(src, root), REFUSED))
        if os.path.lexists(dst):
            raise Refusal("%s already exists and would be replaced. %s" % (os.path.relpath(dst, root), REFUSED))
        parent = os.path.dirname(dst)
        while not os.path.lexists(parent):
            parent = os.path.dirname(parent)
        if not os.path.isdir(parent):
            raise Refusal("%s cannot be made into a folder. %s" % (os.path.relpath(parent, root), REFUSED))
        sources.add(src)
        targets.add(dst)
        pairs.append((src, dst))
    return root, pairs


def move_no_replace(src, dst):
    """Moves a file without ever replacing an entry at dst: a hard link made
    exclusively, then the old name removed. Where links are not supported,
    a rename after a last look."""
    try:
        os.link(src, dst, follow_symlinks=False)
    except OSError as exc:
        if exc.errno not in (errno.EPERM, errno.ENOTSUP, errno.EOPNOTSUPP, errno.EMLINK, errno.EXDEV):
            raise
        if os.path.lexists(dst):
            raise FileExistsError(errno.EEXIST, "exists", dst)
        os.rename(src, dst)
        return
    os.unlink(src)


def make_parents(root, dst, created):
    """Makes the missing folders above dst, recording each one made."""
    missing = []
    parent = os.path.dirname(dst)
    while parent != root and not os.path.lexists(parent):
        missing.append(parent)
        parent = os.path.dirname(parent)
    for folder in reversed(missing):
        os.mkdir(folder)
        created.append(folder)


def remove_empty(folders):
    for folder in reversed(folders):
        try:
            os.rmdir(folder)
        except OSError:
            pass


def carry_out(root, pairs, verb):
    """Makes every move, or none: on a failure the moves made are reversed and
    the folders made removed. Answers the folders made."""
    done, created = [], []
    try:
        for i, (src, dst) in enumerate(pairs, 1):
            engine.progress("\u00b7 %s %s %d/%d" % (verb, os.path.relpath(src, root), i, len(pairs)))
            make_parents(root, dst, created)
            move_no_replace(src, dst)
            done.append((src, dst))
    except OSError as exc:
        for src, dst in reversed(done):
            try:
                move_no_replace(dst, src)
            except OSError:
                pass
        remove_empty(created)
        raise Refusal("%s could not be moved (%s). %s" % (
            os.path.relpath(exc.filename or "", root) if exc.filename else "A file",
            exc.strerror or "error", REFUSED))
    return created


def write_json_new(path, value):
    """Writes a JSON file that did not exist, mode 0600, whole or not at all."""
    engine.replace_synced(path, json.dumps(value, ensure_ascii=False, indent=1).encode("utf-8"))


# ---- apply and undo

def read_json(path, what):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        raise Refusal("The %s could not be read. %s" % (what, REFUSED))


def apply(plan_file):
    value = read_json(plan_file, "plan")
    if isinstance(value, dict) and isinstance(value.get("plan"), dict):
        value = value["plan"]
    if not isinstance(value, dict):
        raise Refusal("The plan could not be read. " + REFUSED)
    root, pairs = checked_moves(value.get("folder"), value.get("moves"), True)
    logs = log_folder()
    try:
        engine.private_folder(logs)
    except OSError:
        raise Refusal("The organizer log could not be written. " + REFUSED)
    stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
    manifest = os.path.join(logs, "organize-%s-%s.json" % (stamp, uuid.uuid4().hex[:8]))
    created = carry_out(root, pairs, "Moving")
    record = {
        "folder": root,
        "applied": datetime.datetime.now().astimezone().isoformat(timespec="seconds"),
        "moves": [{"from": os.path.relpath(s, root), "to": os.path.relpath(d, root)} for s, d in pairs],
        "created": [os.path.relpath(c, root) for c in created],
    }
    try:
        write_json_new(manifest, record)
    except OSError:
        # Without a record the change could not be undone: take it back.
        for src, dst in reversed(pairs):
            try:
                move_no_replace(dst, src)
            except OSError:
                pass
        remove_empty(created)
        raise Refusal("The organizer log could not be written. " + REFUSED)
    return {"ok": True, "moved": len(pairs), "manifest": manifest, "folder": root}


def undo(manifest):
    logs = os.path.realpath(log_folder())
    path = os.path.realpath(manifest) if manifest else ""
    if (not path or os.path.dirname(path) != logs or not os.path.isfile(path)
            or os.path.islink(manifest) or not os.path.basename(path).startswith("organize-")):
        raise Refusal("That is not a record of Quillmar's organizer. " + REFUSED)
    record = read_json(path, "undo record")
    if not isinstance(record, dict):
        raise Refusal("The undo record could not be read. " + REFUSED)
    if record.get("undone"):
        raise Refusal("This organize was already undone. " + REFUSED)
    root, pairs = checked_moves(record.get("folder"), record.get("moves"), False)
    carry_out(root, list(reversed(pairs)), "Restoring")
    created = record.get("created") if isinstance(record.get("created"), list) else []
    folders = []
    for rel in created:
        try:
            folders.append(inside(root, relative_parts(rel)))
        except Refusal:
            continue
    remove_empty(folders)
    record["undone"] = datetime.datetime.now().astimezone().isoformat(timespec="seconds")
    try:
        write_json_new(path, record)
    except OSError:
        pass  # the files are back; a second undo finds them in place and refuses
    return {"ok": True, "restored": len(pairs), "folder": root}


def option(args, name):
    if name in args:
        i = args.index(name)
        if i + 1 < len(args):
            return args[i + 1]
    return None


def main(args):
    command = args[0] if args else ""
    try:
        if command == "plan":
            return plan(option(args, "--folder") or "")
        if command == "apply":
            return apply(option(args, "--plan") or "")
        if command == "undo":
            return undo(option(args, "--manifest") or "")
    except Refusal as refusal:
        return {"error": str(refusal)}
    return {"error": "The organizer was asked for something it does not do."}


if __name__ == "__main__":
    engine.run(main)
