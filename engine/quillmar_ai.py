"""Questions about documents, answered by the local model on this computer.

    quillmar_ai.py status
    quillmar_ai.py ask --doc PATH --q QUESTION
    quillmar_ai.py summarize --doc PATH
    quillmar_ai.py terms --doc PATH
    quillmar_ai.py toc --doc PATH
    quillmar_ai.py explain --passages FILE --q QUESTION

PATH is a document (PDF, Word .docx, text, Markdown, CSV, HTML) or a folder of
them. The model is reached only through the qmr-fm tool (QMR_FM_BIN, else
qmr-fm on the search path), which talks to the local model server; nothing
leaves the machine. Answers that came from the model carry "tier":
"foundation". Without a usable model, "status" answers {"running": false} and
every other mode {"error": sentence}.

Standard library only; PDF text comes from pdftotext (poppler-utils).
"""

import json
import os
import re
import shutil
import subprocess
import sys
import time
import zipfile
from xml.etree import ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quillmar_engine as engine  # noqa: E402

TIER = "foundation"
READABLE = {".pdf", ".docx", ".txt", ".md", ".csv", ".html", ".htm"}
# Characters of document text put before the model at once: the tool's
# default context is 4096 tokens, and the answer needs room too.
PROMPT_BUDGET = 9000
FOLDER_FILES_READ = 60
STATUS_SECONDS = 10
ASK_SECONDS = 150

NO_MODEL = engine.NO_LOCAL_MODEL
NO_TEXT = "No readable text was found in this document."
STOP_WORDS = set("""a an and are as at be but by for from has have how i in is it its of on or
that the this to was were what when where which who why will with you your""".split())


class ModelError(Exception):
    """The model gave no answer; the message is a sentence for the person."""


# ---- the model

def fm_binary():
    path = os.environ.get("QMR_FM_BIN", "")
    if path:
        return path
    return shutil.which("qmr-fm") or ""


def run_fm(args, prompt="", seconds=ASK_SECONDS):
    """Runs qmr-fm; (exit code, output, error). 1 when it is missing or
    cannot start, 5 when it outlived its time."""
    tool = fm_binary()
    if not tool or not os.access(tool, os.X_OK):
        return 1, "", "qmr-fm missing"
    env = dict(os.environ)
    env.pop("QMR_ACCOUNT_TOKEN", None)
    try:
        done = subprocess.run([tool] + list(args), input=prompt.encode("utf-8"),
                              capture_output=True, timeout=seconds, env=env)
    except subprocess.TimeoutExpired:
        return 5, "", "timed out"
    except OSError as exc:
        return 1, "", "qmr-fm did not start: %s" % exc
    return (done.returncode, done.stdout.decode("utf-8", "replace"),
            done.stderr.decode("utf-8", "replace"))


def model_status():
    code, out, _ = run_fm(["--status"], seconds=STATUS_SECONDS)
    try:
        status = json.loads(out.strip() or "{}")
    except ValueError:
        status = {}
    if not isinstance(status, dict):
        status = {}
    if status.get("available") is True:
        return {"running": True, "tier": TIER, "contextSize": status.get("contextSize")}
    reason = status.get("reason") or ("helperMissing" if code == 1 else "unavailable")
    return {"running": False, "tier": "none", "reason": reason}


def ask_model(prompt, instructions=None, ask_mode=False, max_tokens=700):
    args = ["--ask"] if ask_mode else []
    args += ["--max-tokens", str(max_tokens)]
    if instructions:
        args += ["--instructions", instructions]
    code, out, err = run_fm(args, prompt)
    if code == 0 and out.strip():
        return out.strip()
    if code == 0:
        raise ModelError("No answer came back. Try asking a different way.")
    if code in (1, 2):
        raise ModelError(NO_MODEL)
    if code == 4:
        raise ModelError("That was more text than the local model reads at once. "
                         "Ask about a narrower part.")
    if code == 5:
        raise ModelError("The local model took too long. Try again, or ask a shorter question.")
    raise ModelError("The local model stopped: " + err.strip()[:160])


# ---- document text

def pdf_pages(path):
    try:
        done = subprocess.run(["pdftotext", "-layout", "-enc", "UTF-8", "--", path, "-"],
                              capture_output=True, timeout=120)
    except (OSError, subprocess.TimeoutExpired):
        return []
    if done.returncode != 0:
        return []
    pages = done.stdout.decode("utf-8", "replace").split("\f")
    if pages and not pages[-1].strip():
        pages.pop()
    return pages


def docx_text(path):
    try:
        with zipfile.ZipFile(path) as archive:
            xml = archive.read("word/document.xml")
    except (OSError, KeyError, zipfile.BadZipFile):
        return ""
    try:
        root = ElementTree.fromstring(xml)
    except ElementTree.ParseError:
        return ""
    ns = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
    paragraphs = []
    for p in root.iter(ns + "p"):
        paragraphs.append("".join(t.text or "" for t in p.iter(ns + "t")))
    return "\n".join(paragraphs)


def plain_text(path):
    try:
        with open(path, "rb") as handle:
            text = handle.read(4 * 1024 * 1024).decode("utf-8", "replace")
    except OSError:
        return ""
    if path.lower().endswith((".html", ".htm")):
        text = re.sub(r"(?is)<(script|style)\b.*?</\1>", " ", text)
        text = re.sub(r"<[^>]+>", " ", text)
    return text


def document_pages(path):
    """The text of each page; a document without pages is one page."""
    ext = os.path.splitext(path)[1].lower()
    if ext == ".pdf":
        return pdf_pages(path)
    if ext == ".docx":
        return [docx_text(path)]
    return [plain_text(path)]


def folder_files(folder):
    names = []
    try:
        entries = os.listdir(folder)
    except OSError:
        return []
    for name in entries:
        if name.startswith("."):
            continue
        full = os.path.join(folder, name)
        if os.path.isfile(full) and os.path.splitext(name)[1].lower() in READABLE:
            names.append(full)
    return sorted(names, key=lambda p: os.path.basename(p).lower())[:FOLDER_FILES_READ]


def passages(path):
    """(file, page number, text) for every page with text, a folder's files in order."""
    files = folder_files(path) if os.path.isdir(path) else [path]
    found = []
    for f in files:
        for number, text in enumerate(document_pages(f), 1):
            if text.strip():
                found.append((f, number, text))
    return found


def words(text):
    return [w for w in re.findall(r"\w+", text.lower()) if w not in STOP_WORDS and len(w) > 1]


def choose(found, question, budget=PROMPT_BUDGET):
    """The passages that fit the budget: the ones sharing the most words with
    the question first (document order without a question), then back in
    document order."""
    wanted = set(words(question or ""))
    order = list(range(len(found)))
    if wanted:
        order.sort(key=lambda i: -len(wanted.intersection(words(found[i][2]))))
    chosen, used = [], 0
    for i in order:
        text = found[i][2].strip()
        if used and used + len(text) > budget:
            continue
        chosen.append(i)
        used += min(len(text), budget)
    return [found[i] for i in sorted(chosen)]


def envelope(chosen, question):
    """The page blocks the ask mode reads; a folder's passages are numbered
    in turn and `sources` says where each came from."""
    blocks, sources = [], []
    for n, (f, page, text) in enumerate(chosen, 1):
        blocks.append('<page n="%d">\n%s\n</page>' % (n, text.strip()[:PROMPT_BUDGET]))
        sources.append({"n": n, "file": os.path.basename(f), "page": page})
    return "<document>\n" + "\n".join(blocks) + "\n</document>\n\n" + question, sources


# ---- modes

def need_model():
    if not model_status()["running"]:
        raise ModelError(NO_MODEL)


def read_doc(doc):
    if not doc or not os.path.exists(doc):
        raise ModelError("The document could not be found.")
    found = passages(doc)
    if not found:
        raise ModelError(NO_TEXT)
    return found


def mode_ask(doc, question):
    if not question.strip():
        raise ModelError("Type a question first.")
    need_model()
    started = time.time()
    found = read_doc(doc)
    folder = os.path.isdir(doc)
    chosen = choose(found, question)
    prompt, sources = envelope(chosen, question)
    answer = ask_model(prompt, ask_mode=True)
    result = {"answer": answer, "tier": TIER, "folder": folder,
              "ms": int((time.time() - started) * 1000)}
    if folder:
        result["sources"] = sources
    else:
        result["pages"] = [page for _, page, _ in chosen]
    return result


def mode_summarize(doc):
    need_model()
    started = time.time()
    chosen = choose(read_doc(doc), "")
    prompt, _ = envelope(chosen, "Summarize this in plain English.")
    summary = ask_model(prompt, ask_mode=True)
    return {"summary": summary, "tier": TIER, "folder": os.path.isdir(doc),
            "pages": [page for _, page, _ in chosen],
            "ms": int((time.time() - started) * 1000)}


def json_in(text, opener):
    """The first JSON array or object in a model's answer, or None."""
    start = text.find(opener)
    end = text.rfind("]" if opener == "[" else "}")
    if start < 0 or end <= start:
        return None
    try:
        return json.loads(text[start:end + 1])
    except ValueError:
        return None


TERMS_INSTRUCTIONS = ("List the defined terms and key terms of the pages. Answer with a JSON array "
                      "only, each element {\"term\": text, \"page\": page number, \"summary\": "
                      "one short sentence}.")


def mode_terms(doc):
    need_model()
    chosen = choose(read_doc(doc), "")
    prompt, _ = envelope(chosen, "List the key terms.")
    listed = json_in(ask_model(prompt, TERMS_INSTRUCTIONS, max_tokens=1200), "[") or []
    terms = []
    for item in listed:
        if isinstance(item, dict) and isinstance(item.get("term"), str) and item["term"].strip():
            page = item.get("page")
            terms.append({"term": item["term"].strip(),
                          "page": page if isinstance(page, int) else None,
                          "summary": str(item.get("summary") or "")})
    return {"terms": terms, "tier": TIER}


TOC_INSTRUCTIONS = ("Find the headings in these pages. Answer with a JSON array only, each element "
                    "{\"title\": heading text, \"page\": the n of its page block, \"level\": 0 for "
                    "a main heading, 1 for a sub-heading}.")


def mode_toc(doc):
    if not doc or not doc.lower().endswith(".pdf") or not os.path.isfile(doc):
        raise ModelError("Contents can be suggested for a PDF only.")
    need_model()
    pages = pdf_pages(doc)
    if not any(p.strip() for p in pages):
        raise ModelError(NO_TEXT)
    items, start = [], 0
    while start < len(pages):
        # Pages go in groups that fit the budget; each group's first lines are
        # where headings are.
        group, used = [], 0
        while start < len(pages) and (not group or used < PROMPT_BUDGET):
            head = "\n".join(pages[start].strip().splitlines()[:40])[:2000]
            group.append((start + 1, head))
            used += len(head)
            start += 1
        engine.progress("\u00b7 Reading pages %d to %d of %d" % (group[0][0], group[-1][0], len(pages)))
        prompt = "<document>\n" + "\n".join('<page n="%d">\n%s\n</page>' % g for g in group) + \
            "\n</document>\n\nList the headings."
        listed = json_in(ask_model(prompt, TOC_INSTRUCTIONS, max_tokens=800), "[") or []
        numbers = {n for n, _ in group}
        for item in listed:
            if not isinstance(item, dict):
                continue
            title = str(item.get("title") or "").strip()
            page = item.get("page")
            if title and isinstance(page, int) and page in numbers:
                level = item.get("level") if item.get("level") in (0, 1) else 0
                items.append({"title": title[:200], "page": page, "level": level})
    engine.progress("\u00b7 Done")
    return {"items": items, "pageCount": len(pages), "tier": TIER}


def mode_explain(passages_file, question):
    try:
        with open(passages_file, encoding="utf-8") as handle:
            hits = json.load(handle)
    except (OSError, ValueError):
        raise ModelError("The selected hits could not be read.")
    if not isinstance(hits, list) or not hits:
        raise ModelError("Select some hits first.")
    need_model()
    blocks = []
    for n, hit in enumerate(hits[:40], 1):
        if not isinstance(hit, dict):
            continue
        text = str(hit.get("text") or hit.get("snippet") or hit.get("context") or "")
        name = os.path.basename(str(hit.get("path") or hit.get("file") or ""))
        blocks.append('<page n="%d">\n%s%s\n</page>' % (n, "[%s] " % name if name else "", text[:1500]))
    ask = question.strip() or "What do these passages say together?"
    prompt = "<document>\n" + "\n".join(blocks) + "\n</document>\n\n" + ask
    return {"answer": ask_model(prompt, ask_mode=True), "tier": TIER}


def option(args, name, default=""):
    if name in args:
        i = args.index(name)
        if i + 1 < len(args):
            return args[i + 1]
    return default


def main(args):
    if not args:
        return {"error": "No mode was given."}
    mode = args[0]
    try:
        if mode == "status":
            return model_status()
        if mode == "ask":
            return mode_ask(option(args, "--doc"), option(args, "--q"))
        if mode == "summarize":
            return mode_summarize(option(args, "--doc"))
        if mode == "terms":
            return mode_terms(option(args, "--doc"))
        if mode == "toc":
            return mode_toc(option(args, "--doc"))
        if mode == "explain":
            return mode_explain(option(args, "--passages"), option(args, "--q"))
    except ModelError as exc:
        return {"error": str(exc), "tier": "none"}
    return {"error": "Unknown mode: %s" % mode}


if __name__ == "__main__":
    engine.run(main)
