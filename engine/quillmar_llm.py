"""Page-command rewrites and sign stops with the language model on this computer.

    quillmar_llm.py --page-command REQUEST.json
        REQUEST holds {"text", "pageCount", "current"}: a typed request the
        application's own parser could not read. Answers {"tier", "phrase"}
        with the request restated as one page command, or {"tier", "reason"}.

    quillmar_llm.py --sign-stops PAGES.json
        PAGES holds {"pages": [{"page", "text"}, ...]}, the reader's page
        texts. Answers {"tier", "cloud", "stops": [{"page", "kind", "text"}]}
        where kind is "sign", "date" or "initial"; when the model could not
        be asked, also "error", the sentence the page shows.

The model is reached only through the qmr-fm tool: QMR_FM_BIN names it, else
the qmr-fm beside the application. Its answer comes back with the tier
"foundation"; without a usable model the tier is "none". No host is contacted
and the account token is never read. Standard library only.
"""

import json
import os
import re
import signal
import subprocess
import sys

import quillmar_engine as engine

TIER_MODEL = "foundation"
TIER_NONE = "none"
# Sign stops have no online service on this build; the reason the page is given.
CLOUD_REASON = "there is no Quillmar AI service on this build"

# Long enough for a slow local model, short enough that nobody waits forever.
MODEL_TIMEOUT = 120
# A tool told to stop has this long (seconds) before it is killed.
TERM_GRACE = 2
# Page text sent to the model for sign stops, in characters.
SIGN_TEXT_LIMIT = 12000
PHRASE_LIMIT = 200

REWRITE_INSTRUCTIONS = (
    "You turn a request about the pages of a PDF into one short command. "
    "Answer with the command alone on one line, using only these forms: "
    "\"delete pages 3 to 5\", \"extract pages 2 to 4\", \"rotate page 4 right\", "
    "\"rotate pages 1 to 3 left\", \"duplicate page 2\", \"move page 5 before page 2\", "
    "\"insert a blank page after page 3\", \"split after page 10\", \"split into single pages\", "
    "\"compress\", \"save pages 1 to 3 as png images\", \"merge with other PDFs\". "
    "Page numbers are whole numbers within the document. "
    "If the request is not one of these, answer NONE."
)

SIGN_INSTRUCTIONS = (
    "You find where a person must sign, date or initial a document. The pages "
    "follow, each after a line \"=== Page N ===\". Answer one line per place, "
    "in the form \"N | sign | short label\", where the second field is sign, "
    "date or initial. Answer NONE when there is no such place. No other text."
)


class ModelUnavailable(Exception):
    """The model cannot be used; the message says why, in words. `no_model`
    when there is no model to ask at all (no tool, or no server set or
    answering), as against one that was asked and failed."""

    def __init__(self, reason, no_model=False):
        super().__init__(reason)
        self.no_model = no_model

    def sentence(self):
        """What the person is shown."""
        if self.no_model:
            return engine.NO_LOCAL_MODEL
        return "The local model could not answer: %s." % self


def fm_path():
    """The qmr-fm tool: QMR_FM_BIN, else beside the application's executable
    (<root>/bin), this script being in <root>/share/quillmar/engine."""
    named = os.environ.get("QMR_FM_BIN", "").strip()
    if named:
        return named
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
    return os.path.join(root, "bin", "qmr-fm")


# What qmr-fm's exit codes mean when no answer came.
FM_FAILURES = {
    2: "the language model on this computer is not available",
    3: "the language model gave no answer",
    4: "the text is too long for the language model",
}


def stop_group(proc):
    """TERM to the tool's process group, KILL after TERM_GRACE seconds."""
    for sig, wait in ((signal.SIGTERM, TERM_GRACE), (signal.SIGKILL, None)):
        try:
            os.killpg(proc.pid, sig)
        except (ProcessLookupError, PermissionError):
            pass
        try:
            proc.communicate(timeout=wait)
            return
        except subprocess.TimeoutExpired:
            continue


def ask_model(instructions, prompt, max_tokens):
    """The model's answer in plain mode, or ModelUnavailable."""
    tool = fm_path()
    if not os.path.isfile(tool) or not os.access(tool, os.X_OK):
        raise ModelUnavailable("the model tool qmr-fm was not found", no_model=True)
    env = {k: v for k, v in os.environ.items() if k != "QMR_ACCOUNT_TOKEN"}
    try:
        # Its own process group, so whatever the tool started ends with it.
        proc = subprocess.Popen(
            [tool, instructions, "--max-tokens", str(max_tokens)],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=env,
            start_new_session=True,
        )
    except OSError as exc:
        raise ModelUnavailable("the model tool could not start (%s)" % exc.strerror, no_model=True)
    try:
        out, err = proc.communicate(prompt.encode("utf-8"), timeout=MODEL_TIMEOUT)
    except subprocess.TimeoutExpired:
        stop_group(proc)
        raise ModelUnavailable("the language model did not answer in time")
    done = subprocess.CompletedProcess(proc.args, proc.returncode, out, err)
    if done.returncode != 0:
        reason = FM_FAILURES.get(done.returncode, "the model tool failed (exit %d)" % done.returncode)
        detail = done.stderr.decode("utf-8", "replace").strip()
        raise ModelUnavailable(reason + (": " + detail if detail else ""), no_model=done.returncode == 2)
    return done.stdout.decode("utf-8", "replace").strip()


def read_json(path):
    with open(path, "rb") as f:
        value = json.loads(f.read().decode("utf-8"))
    if not isinstance(value, dict):
        raise ValueError("the request is not a JSON object")
    return value


def whole(value, default):
    return value if isinstance(value, int) and not isinstance(value, bool) else default


# ---- page-command rewrites -------------------------------------------------------


def clean_phrase(text):
    """The first line of the model's answer without quotes or a final full
    stop; None when it declined or said nothing usable."""
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    if not lines:
        return None
    line = lines[0].strip().strip("\"'\u201c\u201d`").strip().rstrip(".").strip()
    if not line or line.upper() == "NONE" or len(line) > PHRASE_LIMIT:
        return None
    return line


def page_command(path):
    try:
        request = read_json(path)
    except (OSError, ValueError) as exc:
        return {"tier": TIER_NONE, "reason": "the request could not be read (%s)" % exc}
    text = request.get("text")
    if not isinstance(text, str) or not text.strip():
        return {"tier": TIER_NONE, "reason": "the request is empty"}
    count = whole(request.get("pageCount"), 0)
    current = whole(request.get("current"), 1)
    prompt = "The document has %d pages; the current page is %d.\nRequest: %s" % (count, current, text.strip())
    try:
        reply = ask_model(REWRITE_INSTRUCTIONS, prompt, 64)
    except ModelUnavailable as exc:
        return {"tier": TIER_NONE, "reason": str(exc)}
    phrase = clean_phrase(reply)
    if phrase is None:
        return {"tier": TIER_MODEL, "reason": "the model could not read it as a page command"}
    return {"tier": TIER_MODEL, "phrase": phrase}


# ---- sign stops ----------------------------------------------------------------

STOP_LINE = re.compile(r"^\s*(?:page\s*)?(\d{1,6})\s*\|\s*(sign|date|initial)s?\s*(?:\|\s*(.*?))?\s*$", re.I)


def page_texts(value):
    """[(page, text)] from the reader's pages file, in order."""
    pages = value.get("pages") if isinstance(value, dict) else None
    out = []
    for entry in pages if isinstance(pages, list) else []:
        if not isinstance(entry, dict):
            continue
        page = whole(entry.get("page"), 0)
        text = entry.get("text")
        if page >= 1 and isinstance(text, str):
            out.append((page, text))
    return out


def sign_prompt(pages):
    """The page blocks, cut at SIGN_TEXT_LIMIT characters in all."""
    blocks = []
    room = SIGN_TEXT_LIMIT
    for page, text in pages:
        if room <= 0:
            break
        body = text.strip()[:room]
        room -= len(body)
        blocks.append("=== Page %d ===\n%s" % (page, body))
    return "\n\n".join(blocks)


def parse_stops(reply, known_pages):
    """The stops the model named on pages that exist, each once, in page order."""
    stops = []
    seen = set()
    for line in reply.splitlines():
        m = STOP_LINE.match(line)
        if not m:
            continue
        page = int(m.group(1))
        kind = m.group(2).lower()
        label = (m.group(3) or "").strip()[:120]
        if page not in known_pages or (page, kind, label) in seen:
            continue
        seen.add((page, kind, label))
        stops.append({"page": page, "kind": kind, "text": label})
    stops.sort(key=lambda s: s["page"])
    return stops


def sign_stops(path):
    nothing = {"tier": TIER_NONE, "cloud": CLOUD_REASON, "stops": []}
    try:
        pages = page_texts(read_json(path))
    except (OSError, ValueError) as exc:
        return dict(nothing, cloudDetail="the page texts could not be read (%s)" % exc)
    if not any(text.strip() for _, text in pages):
        return dict(nothing, cloudDetail="the pages have no text")
    try:
        reply = ask_model(SIGN_INSTRUCTIONS, sign_prompt(pages), 600)
    except ModelUnavailable as exc:
        # A run that could not ask the model found nothing either way: the
        # page says why instead of "none found".
        return dict(nothing, cloudDetail=str(exc), error=exc.sentence())
    return {"tier": TIER_MODEL, "cloud": CLOUD_REASON, "stops": parse_stops(reply, {p for p, _ in pages})}


def main(args):
    if len(args) == 2 and args[0] == "--page-command":
        return page_command(args[1])
    if len(args) == 2 and args[0] == "--sign-stops":
        return sign_stops(args[1])
    return {"error": "Usage: quillmar_llm.py --page-command REQUEST.json | --sign-stops PAGES.json"}


if __name__ == "__main__":
    engine.run(main)
