"""Differences between drafts of one document.

    python3 quillmar_diff.py --multi-diff REQUEST.json ANSWER.json

The request holds "paths" (the drafts), "meta" (also describe each draft) and
optionally "pairs" (lists of two draft indices). The answer file gets
{"drafts": [...] or null, "diffs": {"i>j": {...}}}, and {"ok": true} is
printed. Words come from pdftotext for PDFs, from word/document.xml for .docx
and from the file itself for .txt and .md; difflib compares them.

Standard library only.
"""

import difflib
import json
import os
import re
import subprocess
import sys
import tempfile
import zipfile

import quillmar_engine as engine

TOOL_SECONDS = 60
MAX_CHANGES = 300


def extension(path):
    name = os.path.basename(path)
    return name.rsplit(".", 1)[1].lower() if "." in name[1:] else ""


def draft_text(path):
    """The text of a draft, or None when it cannot be read."""
    ext = extension(path)
    try:
        if ext == "pdf":
            safe = path if not path.startswith("-") else "./" + path
            done = subprocess.run(["pdftotext", "-enc", "UTF-8", safe, "-"], capture_output=True,
                                  timeout=TOOL_SECONDS, check=False)
            return done.stdout.decode("utf-8", "replace") if done.returncode == 0 else None
        if ext == "docx":
            with zipfile.ZipFile(path) as z:
                xml = z.read("word/document.xml").decode("utf-8", "replace")
            xml = re.sub(r"</w:p>", "\n", xml)
            return re.sub(r"<[^>]+>", "", xml)
        if ext in ("txt", "md"):
            with open(path, encoding="utf-8", errors="replace") as f:
                return f.read()
    except (OSError, KeyError, zipfile.BadZipFile, subprocess.SubprocessError):
        return None
    return None


def word_diff(a, b):
    matcher = difflib.SequenceMatcher(None, a, b, autojunk=False)
    added = removed = 0
    changes = []
    for op, i1, i2, j1, j2 in matcher.get_opcodes():
        if op == "equal":
            continue
        removed += i2 - i1
        added += j2 - j1
        if len(changes) < MAX_CHANGES:
            changes.append({"op": op, "a": " ".join(a[i1:i2]), "b": " ".join(b[j1:j2]), "at": j1})
    return {"added": added, "removed": removed, "changes": changes,
            "similarity": round(matcher.ratio(), 4)}


def multi_diff(request):
    paths = [p for p in request.get("paths", []) if isinstance(p, str)]
    words = {}

    def words_of(i):
        if i not in words:
            text = draft_text(paths[i]) if 0 <= i < len(paths) else None
            words[i] = text.split() if text is not None else None
        return words[i]

    drafts = None
    if request.get("meta"):
        drafts = []
        for i, path in enumerate(paths):
            w = words_of(i)
            try:
                mtime = os.stat(path).st_mtime
            except OSError:
                mtime = None
            drafts.append({"path": path, "name": os.path.basename(path), "words": len(w) if w else 0,
                           "readable": w is not None, "mtime": mtime})
    pairs = request.get("pairs")
    if pairs is None:
        pairs = [[i, i + 1] for i in range(len(paths) - 1)]
    diffs = {}
    for pair in pairs:
        if not (isinstance(pair, list) and len(pair) == 2 and all(isinstance(x, int) for x in pair)):
            continue
        a, b = words_of(pair[0]), words_of(pair[1])
        if a is None or b is None:
            continue
        diffs["%d>%d" % (pair[0], pair[1])] = word_diff(a, b)
    return {"drafts": drafts, "diffs": diffs}


def main(args):
    if len(args) != 3 or args[0] != "--multi-diff":
        raise ValueError("usage: quillmar_diff.py --multi-diff REQUEST ANSWER")
    with open(args[1], encoding="utf-8") as f:
        request = json.load(f)
    if not isinstance(request, dict):
        raise ValueError("the request is not a JSON object")
    result = multi_diff(request)
    folder = os.path.dirname(os.path.abspath(args[2]))
    fd, tmp = tempfile.mkstemp(prefix=".qmr-", suffix=".tmp", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        json.dump(result, out)
    os.replace(tmp, args[2])
    return {"ok": True}


if __name__ == "__main__":
    engine.run(main)
