#!/usr/bin/env python3
"""The connector server: Quillmar's open windows and documents as tools for a
desktop assistant (or any other client of the tool protocol).

    /usr/bin/python3 server.py

It speaks JSON-RPC 2.0 on its standard streams, one message per line: the
client's "initialize", "tools/list" and "tools/call" (and "ping") are answered
on standard output; nothing else is ever written there. Each route of the
running application's agent bridge is one tool, and two more tools search and
read documents with the engine's own text readers (quillmar_ai.py).

The bridge is found through its bridge file, by the application's own rules:
QMR_BRIDGE_FILE when it is set and not empty; under QMR_TEST=1 the test
bridge file of a running copy in the per-user private temporary folder;
otherwise "agent_bridge.json" in the support folder ($XDG_DATA_HOME, else
~/.local/share, then "Quillmar"). Requests go to 127.0.0.1 only, and the
file's token travels only in their Authorization header. The token is never
put in an address, an answer or a log line.

Standard library only.
"""

import errno
import glob
import http.client
import io
import json
import math
import os
import re
import socket
import stat
import sys
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
ENGINE = os.path.dirname(HERE)

SERVER_NAME = "quillmar"
SERVER_VERSION = "1.0"
PROTOCOL_VERSIONS = ("2025-06-18", "2025-03-26", "2024-11-05")

BRIDGE_FILE_NAME = "agent_bridge.json"
TEST_BRIDGE_PREFIX = "quillmar-test-bridge-"
LOOPBACK = "127.0.0.1"
# The bridge reads at most 65,536 bytes of a request head; the rest of the
# head (request line, host and authorization lines) fits in what is left.
MAX_TARGET_BYTES = 65536 - 512
# Characters a query value may carry unescaped in the bridge's addresses.
QUERY_SAFE = ":/?@!$'()*,;"

# Characters of document text one read_pages call returns at most.
READ_BUDGET = 100000
SEARCH_LIMIT = 10
SEARCH_LIMIT_MAX = 50
SNIPPET_RADIUS = 160

JSONRPC_PARSE_ERROR = -32700
JSONRPC_INVALID_REQUEST = -32600
JSONRPC_METHOD_NOT_FOUND = -32601
JSONRPC_INVALID_PARAMS = -32602
JSONRPC_INTERNAL_ERROR = -32603

# A line longer than this is skipped unread: no tool takes arguments near it
# (the bridge reads at most 64 KiB of a request), and reading it whole would
# let one line exhaust the memory of the server every tool depends on.
MAX_LINE_BYTES = 8 * 1024 * 1024
# The most of a bridge answer read; a longer one is refused, not truncated.
MAX_ANSWER_BYTES = 16 * 1024 * 1024
# Room for the status line and headers before the answer's body.
ANSWER_HEAD_BYTES = 65536


class ToolError(Exception):
    """A tool could not do its work; the message is a sentence for the agent."""


def _finite(text):
    value = float(text)
    if not math.isfinite(value):
        raise ValueError("number out of range: " + text)
    return value


def _no_constant(name):
    raise ValueError("not JSON: " + name)


def strict_json(text):
    """The JSON value of `text`, or ValueError. Python's reader also takes NaN,
    Infinity and numbers that overflow to infinity, none of which may be echoed
    back as JSON; they are refused here, where every outside text is read.
    Nesting too deep for the reader is a ValueError too, not a RecursionError."""
    try:
        return json.loads(text, parse_constant=_no_constant, parse_float=_finite)
    except RecursionError:
        raise ValueError("nested too deeply")


# ---- finding the bridge

def _private_folder_of_ours(path):
    try:
        st = os.lstat(path)
    except OSError:
        return False
    return stat.S_ISDIR(st.st_mode) and st.st_uid == os.getuid() and (st.st_mode & 0o077) == 0


def private_temp_folders(env):
    """The per-user 0700 temporary folders the application uses, in its order:
    $XDG_RUNTIME_DIR/quillmar, then /tmp/quillmar-UID."""
    folders = []
    runtime = env.get("XDG_RUNTIME_DIR", "")
    if runtime.startswith("/") and os.path.isdir(runtime):
        folders.append(os.path.join(runtime, "quillmar"))
    folders.append("/tmp/quillmar-%d" % os.getuid())
    return [f for f in folders if _private_folder_of_ours(f)]


def _pid_running(pid):
    try:
        os.kill(pid, 0)
    except OSError as exc:
        return exc.errno == errno.EPERM
    return True


def _test_bridge_files(folder):
    """The test bridge files in a folder whose copy still runs, newest first."""
    found = []
    for path in glob.glob(os.path.join(glob.escape(folder), TEST_BRIDGE_PREFIX + "*.json")):
        digits = os.path.basename(path)[len(TEST_BRIDGE_PREFIX):-len(".json")]
        if not digits.isdigit() or not _pid_running(int(digits)):
            continue
        try:
            found.append((os.stat(path).st_mtime, path))
        except OSError:
            continue
    return [path for _, path in sorted(found, reverse=True)]


def _home(env):
    return env.get("HOME") or os.path.expanduser("~")


def _expand(path, env):
    if path == "~" or path.startswith("~/"):
        return _home(env) + path[1:]
    return path


def data_home(env):
    value = env.get("XDG_DATA_HOME", "")
    if value.startswith("/"):
        return value
    return os.path.join(_home(env), ".local", "share")


def bridge_file_path(env=None):
    """The bridge file to read, by the application's rules."""
    env = os.environ if env is None else env
    named = env.get("QMR_BRIDGE_FILE", "")
    if named:
        return _expand(named, env)
    if env.get("QMR_TEST") == "1":
        folders = private_temp_folders(env)
        for folder in folders:
            files = _test_bridge_files(folder)
            if files:
                return files[0]
        folder = folders[0] if folders else "/tmp/quillmar-%d" % os.getuid()
        return os.path.join(folder, TEST_BRIDGE_PREFIX + "PID.json")
    return os.path.join(data_home(env), "Quillmar", BRIDGE_FILE_NAME)


def read_bridge(path):
    """(port, token) from the bridge file, or ToolError saying why not."""
    not_running = ("Quillmar is not running, or its agent bridge is off: there is no bridge "
                   "file at %s. Open Quillmar and try again." % path)
    try:
        st = os.stat(path)
    except FileNotFoundError:
        raise ToolError(not_running)
    except OSError as exc:
        raise ToolError("The bridge file %s could not be read (%s)." % (path, exc.strerror))
    if not stat.S_ISREG(st.st_mode):
        raise ToolError("The bridge file %s is not a file." % path)
    # The application writes it 0600: a file others may read is not its file.
    if st.st_uid != os.getuid() or st.st_mode & 0o077:
        raise ToolError("The bridge file %s is not private to you, so it is not used." % path)
    try:
        with open(path, "rb") as handle:
            data = strict_json(handle.read(65536).decode("utf-8"))
    except (OSError, ValueError):
        raise ToolError("The bridge file %s could not be read. Restart Quillmar and try again."
                        % path)
    port = data.get("port") if isinstance(data, dict) else None
    token = data.get("token") if isinstance(data, dict) else None
    if (not isinstance(port, int) or isinstance(port, bool) or not 0 < port < 65536
            or not isinstance(token, str) or not re.fullmatch(r"[0-9A-Za-z]{16,256}", token)):
        raise ToolError("The bridge file %s does not name a port and token. Restart Quillmar "
                        "and try again." % path)
    return port, token


def bridge_target(route, items):
    """The request target: the route and its query items, percent-encoded."""
    parts = []
    for name, value in items:
        if value is None:
            continue
        parts.append(urllib.parse.quote(name, safe="") + "=" +
                     urllib.parse.quote(value, safe=QUERY_SAFE))
    return route + ("?" + "&".join(parts) if parts else "")


class _AnswerTooLarge(Exception):
    pass


class _DeadlineReader(io.RawIOBase):
    """The socket's bytes until a deadline and up to a limit: each read waits
    only for what is left of the whole call, so an answer dripped a byte at a
    time cannot stretch it."""

    def __init__(self, sock, deadline, limit):
        super().__init__()
        self._sock = sock
        # The socket's own file keeps it open after the connection lets go of
        # it, until the answer has been read.
        self._file = sock.makefile("rb", buffering=0)
        self._deadline = deadline
        self._left = limit

    def readable(self):
        return True

    def close(self):
        self._file.close()
        super().close()

    def readinto(self, buffer):
        remaining = self._deadline - time.monotonic()
        if remaining <= 0:
            raise socket.timeout("timed out")
        self._sock.settimeout(remaining)
        if self._left <= 0:
            # Only the end of the stream may follow a full allowance.
            if self._file.read(1):
                raise _AnswerTooLarge()
            return 0
        with memoryview(buffer) as view:
            count = self._file.readinto(view[:self._left])
        self._left -= count or 0
        return count


class _DeadlineSocket:
    """What HTTPConnection and HTTPResponse use of a socket, held to the call's
    deadline and answer limit."""

    def __init__(self, sock, deadline, limit):
        self._sock = sock
        self._deadline = deadline
        self._limit = limit

    def sendall(self, data):
        remaining = self._deadline - time.monotonic()
        if remaining <= 0:
            raise socket.timeout("timed out")
        self._sock.settimeout(remaining)
        self._sock.sendall(data)

    def makefile(self, mode):
        assert mode == "rb"
        return io.BufferedReader(_DeadlineReader(self._sock, self._deadline, self._limit))

    def close(self):
        self._sock.close()


class _BridgeConnection(http.client.HTTPConnection):
    def __init__(self, port, deadline, limit):
        super().__init__(LOOPBACK, port, timeout=max(deadline - time.monotonic(), 0.001))
        self._deadline = deadline
        self._limit = limit

    def connect(self):
        super().connect()
        self.sock = _DeadlineSocket(self.sock, self._deadline, self._limit)


def call_bridge(route, items=(), timeout=60, env=None):
    """GET of one route; the bridge's JSON answer (a dict) or ToolError. The
    whole exchange ends within `timeout` seconds, and an answer over
    MAX_ANSWER_BYTES is refused without being held in memory."""
    path = bridge_file_path(env)
    port, token = read_bridge(path)
    target = bridge_target(route, items)
    if len(target.encode("utf-8")) > MAX_TARGET_BYTES:
        raise ToolError("That request is too long for the bridge (%d bytes after encoding, at "
                        "most %d). Send less at once." % (len(target), MAX_TARGET_BYTES))
    deadline = time.monotonic() + timeout
    connection = _BridgeConnection(port, deadline, MAX_ANSWER_BYTES + ANSWER_HEAD_BYTES)
    try:
        connection.request("GET", target, headers={"Authorization": "Bearer " + token,
                                                    "Connection": "close"})
        response = connection.getresponse()
        if response.length is not None and response.length > MAX_ANSWER_BYTES:
            raise _AnswerTooLarge()
        body = response.read()
        status = response.status
    except ConnectionRefusedError:
        raise ToolError("Quillmar is not answering on %s:%d. It may have quit; open it and try "
                        "again." % (LOOPBACK, port))
    except socket.timeout:
        raise ToolError("Quillmar did not answer within %d seconds." % timeout)
    except _AnswerTooLarge:
        raise ToolError("Quillmar's answer was larger than %d MiB, so it was not read. Ask for "
                        "less at once." % (MAX_ANSWER_BYTES // (1024 * 1024)))
    except (OSError, http.client.HTTPException):
        raise ToolError("Quillmar closed the connection without an answer.")
    finally:
        connection.close()
    if len(body) > MAX_ANSWER_BYTES:
        raise ToolError("Quillmar's answer was larger than %d MiB, so it was not read. Ask for "
                        "less at once." % (MAX_ANSWER_BYTES // (1024 * 1024)))
    if status == 401:
        raise ToolError("Quillmar refused the bridge token; the bridge file %s may be left from "
                        "an earlier launch. Restart Quillmar and try again." % path)
    try:
        answer = strict_json(body.decode("utf-8"))
    except ValueError:
        answer = None
    if not isinstance(answer, dict):
        raise ToolError("Quillmar answered %d with nothing readable." % status)
    if status != 200 and answer.get("ok") is not False:
        answer = {"ok": False, "error": "HTTP %d" % status}
    return answer


# ---- the bridge's tools

def _text(value):
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, (int, float)):
        return str(int(value)) if float(value).is_integer() else str(value)
    return str(value)


def _json_text(value):
    if isinstance(value, str):
        return value
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def _joined(separator):
    def convert(value):
        if isinstance(value, (list, tuple)):
            return separator.join(_text(v) for v in value)
        return _text(value)
    return convert


def _required(args, name):
    value = args.get(name)
    if value is None or value == "" or value == []:
        raise ToolError("%s is required." % name)
    return value


STRING = {"type": "string"}
INTEGER = {"type": "integer"}


class BridgeTool:
    def __init__(self, name, route, description, properties=None, required=(), convert=None,
                 timeout=60):
        self.name = name
        self.route = route
        self.description = description
        self.properties = properties or {}
        self.required = list(required)
        self.convert = convert or {}
        self.timeout = timeout

    def schema(self):
        schema = {"type": "object", "properties": self.properties}
        if self.required:
            schema["required"] = self.required
        return schema

    def items(self, args):
        for name in self.required:
            _required(args, name)
        items = []
        for name in self.properties:
            if args.get(name) is None:
                continue
            items.append((name, self.convert.get(name, _text)(args[name])))
        return items

    def timeout_for(self, args):
        return self.timeout(args) if callable(self.timeout) else self.timeout

    def call(self, args, env=None):
        return call_bridge(self.route, self.items(args), self.timeout_for(args), env)


def _sign_assist_timeout(args):
    try:
        wait = int(args.get("wait", 30))
    except (TypeError, ValueError):
        wait = 30
    return min(max(wait, 1), 120) + 30


BRIDGE_TOOLS = [
    BridgeTool(
        "status", "/status",
        "Whether Quillmar is running: its version, process id, number of open windows and the "
        "document shown in the front window (current_document).",
        timeout=15),
    BridgeTool(
        "list_windows", "/windows",
        "Every open Quillmar window and tab: its id, kind (reader, grid, office, review...), "
        "title, documents, and for readers the page shown, page count and zoom. Window ids are "
        "used by go_to_page.",
        timeout=30),
    BridgeTool(
        "open_document", "/open",
        "Opens a file in a Quillmar reader (a folder opens as a review), optionally at a page. "
        "The answer names the window that shows it; verified is false while it is still "
        "opening.",
        {"path": dict(STRING, description="Absolute path of the file or folder (~ allowed)."),
         "page": dict(INTEGER, minimum=1, description="1-based page to open at.")},
        ["path"]),
    BridgeTool(
        "go_to_page", "/goto",
        "Turns an open reader to a page (clamped to the document's pages) and reports the page "
        "it shows. Names the reader by window id, else by document path, else the front window.",
        {"page": dict(INTEGER, minimum=1, description="1-based page number."),
         "window": dict(STRING, description="Window id from list_windows."),
         "path": dict(STRING, description="Path of the document an open reader shows.")},
        ["page"], timeout=30),
    BridgeTool(
        "get_annotations", "/annotations",
        "The annotations of a PDF (page, kind, text, note, author) and a Markdown report of "
        "them, read from the open reader (unsaved marks included) when it is open.",
        {"path": dict(STRING, description="The PDF; the front window's document when left out.")},
        timeout=120),
    BridgeTool(
        "signing_assistant", "/signassist",
        "Opens the reader's signing assistant and waits until it has found where signatures and "
        "other entries go, then returns its state.",
        {"path": dict(STRING, description="Document an open reader shows; the first reader "
                                          "when left out."),
         "wait": dict(INTEGER, minimum=1, maximum=120,
                      description="Seconds to wait for detection (default 30).")},
        timeout=_sign_assist_timeout),
    BridgeTool(
        "set_signing_stops", "/setsignstops",
        "Hands the signing assistant a list of stops (where signatures, initials and other "
        "entries go), opening the document first when needed. The person accepts each stop in "
        "the reader.",
        {"stops": {"type": "array", "items": {"type": "object"}, "minItems": 1,
                   "description": "The assistant's stop descriptions, in order."},
         "path": dict(STRING, description="The PDF; the front reader when left out."),
         "signer": dict(STRING, description="Name of the person signing."),
         "by": dict(STRING, description="Who placed the stops (default Claude).")},
        ["stops"], {"stops": _json_text}, timeout=1260),
    BridgeTool(
        "stage_signature", "/stagesignature",
        "Places a signature image (.png, .jpg or .jpeg) in the reader's signature box for the "
        "person to check. Nothing is saved until they accept it in the reader.",
        {"path": dict(STRING, description="Path of the signature image."),
         "signer": dict(STRING, description="Name of the person signing.")},
        ["path"], timeout=120),
    BridgeTool(
        "page_command", "/pagecmd",
        "Changes a PDF's pages in two steps, always into new files beside it: first send a "
        "request (text, e.g. 'rotate page 2 left', or an exact cmd) to get a preview with an "
        "id; show the preview to the person; when they agree, send the id with the same path "
        "to run it. Answers have kind preview, done, clarify, refuse or error.",
        {"path": dict(STRING, description="The PDF the command applies to."),
         "id": dict(STRING, description="Id of a previewed plan to run."),
         "cmd": {"type": "object", "description": "An exact command: {\"op\": \"rotate\", "
                 "\"pages\": [1], \"degrees\": 90}; op is one of rotate, delete, extract, "
                 "reorder, duplicate, insertBlank, split, compress, toImages, merge; optional "
                 "pages, degrees, after, order, at, jpeg, others, targetBytes."},
         "text": dict(STRING, description="The request in plain English."),
         "selection": {"type": "array", "items": INTEGER,
                       "description": "Pages the person has selected."},
         "current": dict(INTEGER, minimum=1, description="The page the person is on.")},
        ["path"], {"cmd": _json_text, "selection": _joined(",")}, timeout=600),
    BridgeTool(
        "combine_images", "/combineimages",
        "Makes one new PDF from image files, one page per image in the order given, beside the "
        "first image.",
        {"paths": {"type": "array", "items": STRING, "minItems": 1,
                   "description": "Image paths in page order."}},
        ["paths"], {"paths": _joined("|")}, timeout=600),
]


# ---- searching and reading documents

def _readers():
    if ENGINE not in sys.path:
        sys.path.insert(0, ENGINE)
    try:
        import quillmar_ai
    except ImportError as exc:
        raise ToolError("The engine's document readers could not be loaded (%s)." % exc)
    return quillmar_ai


def _document(args, env=None):
    """The path the tool works on: the argument, else the front window's document."""
    path = args.get("path")
    if path:
        path = os.path.expanduser(str(path))
    else:
        status = call_bridge("/status", (), 15, env)
        path = status.get("current_document")
        if not isinstance(path, str) or not path:
            raise ToolError("path is required (no document is open in Quillmar).")
    if not os.path.exists(path):
        raise ToolError("no such file or folder: %s" % path)
    return path


def _snippet(text, needles):
    lower = text.lower()
    at = -1
    for needle in needles:
        at = lower.find(needle)
        if at >= 0:
            break
    start = max(0, at - SNIPPET_RADIUS) if at >= 0 else 0
    piece = " ".join(text[start:start + 2 * SNIPPET_RADIUS].split())
    return ("…" if start > 0 else "") + piece + "…"


def search_documents(args, env=None):
    query = str(args.get("query") or "").strip()
    if not query:
        raise ToolError("query is required.")
    path = _document(args, env)
    try:
        limit = int(args.get("limit", SEARCH_LIMIT))
    except (TypeError, ValueError):
        limit = SEARCH_LIMIT
    limit = min(max(limit, 1), SEARCH_LIMIT_MAX)
    ai = _readers()
    wanted = list(dict.fromkeys(ai.words(query)))
    phrase = " ".join(query.lower().split())
    if not wanted:
        wanted = [phrase]
    scored = []
    for file, page, text in ai.passages(path):
        found = ai.words(text)
        score = sum(found.count(w) for w in wanted)
        flat = " ".join(text.lower().split())
        if phrase and phrase in flat:
            score += 5 * flat.count(phrase)
        if score:
            scored.append((score, file, page, text))
    scored.sort(key=lambda s: (-s[0], s[1], s[2]))
    matches = [{"file": file, "page": page, "score": score,
                "snippet": _snippet(text, [phrase] + wanted)}
               for score, file, page, text in scored[:limit]]
    return {"ok": True, "path": path, "query": query, "count": len(matches),
            "total": len(scored), "matches": matches}


def _page_numbers(asked, count):
    """Pages from [3, 5] or "1-3, 7, 10-"; in order, each once."""
    if asked is None or asked == "" or asked == []:
        return list(range(1, count + 1))
    numbers = []
    pieces = asked if isinstance(asked, list) else str(asked).split(",")
    for piece in pieces:
        if isinstance(piece, int) and not isinstance(piece, bool):
            numbers.append(piece)
            continue
        match = re.fullmatch(r"\s*(\d*)\s*(-\s*(\d*))?\s*", str(piece))
        if not match or (not match.group(1) and not match.group(2)):
            raise ToolError("pages must be page numbers or ranges such as \"1-3, 7\".")
        first = int(match.group(1)) if match.group(1) else 1
        last = first
        if match.group(2):
            last = int(match.group(3)) if match.group(3) else count
        numbers.extend(range(first, last + 1))
    return list(dict.fromkeys(numbers))


def read_pages(args, env=None):
    path = _document(args, env)
    if os.path.isdir(path):
        raise ToolError("read_pages reads one document; %s is a folder (search_documents "
                        "searches a folder)." % path)
    ai = _readers()
    texts = ai.document_pages(path)
    count = len(texts)
    wanted = _page_numbers(args.get("pages"), count)
    inside = [n for n in wanted if 1 <= n <= count]
    outside = [n for n in wanted if not 1 <= n <= count]
    pages, used, next_page = [], 0, None
    for n in inside:
        text = texts[n - 1]
        if pages and used + len(text) > READ_BUDGET:
            next_page = n
            break
        pages.append({"page": n, "text": text[:READ_BUDGET]})
        used += len(text)
    answer = {"ok": True, "path": path, "page_count": count, "pages": pages,
              "truncated": next_page is not None}
    if next_page is not None:
        answer["next_page"] = next_page
    if outside:
        answer["outside"] = outside
    if count == 0:
        answer["note"] = "No readable text was found in this document."
    return answer


LOCAL_TOOLS = {
    "search_documents": (
        search_documents,
        "Searches a document or a folder of documents (PDF, Word .docx, text, Markdown, CSV, "
        "HTML) for words and returns the best-matching pages with a snippet each.",
        {"type": "object",
         "properties": {"query": dict(STRING, description="Words or a phrase to look for."),
                        "path": dict(STRING, description="Document or folder; the front "
                                                         "window's document when left out."),
                        "limit": dict(INTEGER, minimum=1, maximum=SEARCH_LIMIT_MAX,
                                      description="Most matches to return (default 10).")},
         "required": ["query"]}),
    "read_pages": (
        read_pages,
        "The text of a document's pages (PDF, Word .docx, text, Markdown, CSV, HTML), up to "
        "about 100,000 characters per call; truncated answers say the next page to ask for.",
        {"type": "object",
         "properties": {"path": dict(STRING, description="The document; the front window's "
                                                         "document when left out."),
                        "pages": {"type": "string",
                                  "description": "Pages such as \"1-3, 7\" or \"10-\"; every "
                                                 "page when left out."}}}),
}


# ---- the protocol

def tool_list():
    tools = [{"name": t.name, "description": t.description, "inputSchema": t.schema()}
             for t in BRIDGE_TOOLS]
    for name, (_, description, schema) in LOCAL_TOOLS.items():
        tools.append({"name": name, "description": description, "inputSchema": schema})
    return tools


def run_tool(name, args, env=None):
    """The tool's result: its answer as JSON text; isError when it failed."""
    try:
        if name in LOCAL_TOOLS:
            answer = LOCAL_TOOLS[name][0](args, env)
        else:
            tool = next(t for t in BRIDGE_TOOLS if t.name == name)
            answer = tool.call(args, env)
    except ToolError as exc:
        answer = {"ok": False, "error": str(exc)}
    except Exception as exc:  # a fault here must not end the server the client talks to
        answer = {"ok": False, "error": "The connector server failed (%s)." % type(exc).__name__}
    text = json.dumps(answer, ensure_ascii=False, sort_keys=True)
    return {"content": [{"type": "text", "text": text}], "isError": answer.get("ok") is False}


def _error(ident, code, message):
    return {"jsonrpc": "2.0", "id": ident, "error": {"code": code, "message": message}}


def _result(ident, result):
    return {"jsonrpc": "2.0", "id": ident, "result": result}


def _valid_id(ident):
    """JSON-RPC ids are strings, numbers or null."""
    return ident is None or isinstance(ident, str) or (
        isinstance(ident, (int, float)) and not isinstance(ident, bool))


def handle(message, env=None):
    """The answer to one message; None for a notification."""
    if not isinstance(message, dict):
        return _error(None, JSONRPC_INVALID_REQUEST, "Invalid Request")
    ident = message.get("id")
    method = message.get("method")
    notification = "id" not in message
    if not _valid_id(ident):
        return _error(None, JSONRPC_INVALID_REQUEST, "Invalid Request")
    if message.get("jsonrpc") != "2.0" or not isinstance(method, str):
        return None if notification else _error(ident, JSONRPC_INVALID_REQUEST, "Invalid Request")
    if notification:
        return None
    params = message.get("params")
    params = params if isinstance(params, dict) else {}
    if method == "initialize":
        asked = params.get("protocolVersion")
        version = asked if isinstance(asked, str) and asked in PROTOCOL_VERSIONS \
            else PROTOCOL_VERSIONS[0]
        return _result(ident, {
            "protocolVersion": version,
            "capabilities": {"tools": {"listChanged": False}},
            "serverInfo": {"name": SERVER_NAME, "version": SERVER_VERSION},
            "instructions": "Quillmar's open windows and documents. Page changes are previewed "
                            "first; show the preview to the person before running its id.",
        })
    if method == "ping":
        return _result(ident, {})
    if method == "tools/list":
        return _result(ident, {"tools": tool_list()})
    if method == "tools/call":
        name = params.get("name")
        args = params.get("arguments")
        args = args if isinstance(args, dict) else {}
        if not isinstance(name, str):
            return _error(ident, JSONRPC_INVALID_PARAMS, "The tool's name must be a string.")
        if name not in LOCAL_TOOLS and not any(t.name == name for t in BRIDGE_TOOLS):
            return _error(ident, JSONRPC_INVALID_PARAMS, "Unknown tool: %s" % name)
        return _result(ident, run_tool(name, args, env))
    return _error(ident, JSONRPC_METHOD_NOT_FOUND, "Method not found: %s" % method)


def _encoded(answer):
    """One line of JSON text. Strings read from the client or from file names
    may hold lone surrogates, which UTF-8 cannot carry: such an answer is
    written with ASCII escapes instead."""
    try:
        text = json.dumps(answer, ensure_ascii=False, allow_nan=False, separators=(",", ":"))
        return text.encode("utf-8") + b"\n"
    except UnicodeEncodeError:
        text = json.dumps(answer, ensure_ascii=True, allow_nan=False, separators=(",", ":"))
        return text.encode("ascii") + b"\n"


def answer_line(line, env=None):
    """The answer to one line of input, as bytes ending in a newline, or None
    when it needs none. Never raises: whatever the line holds, the server
    answers and goes on to the next."""
    message = None
    try:
        try:
            message = strict_json(line.decode("utf-8", "replace").strip())
        except ValueError:
            return _encoded(_error(None, JSONRPC_PARSE_ERROR, "Parse error"))
        if isinstance(message, list):
            if not message:
                return _encoded(_error(None, JSONRPC_INVALID_REQUEST, "Invalid Request"))
            answers = [a for a in (handle(m, env) for m in message) if a is not None]
            return _encoded(answers) if answers else None
        answer = handle(message, env)
        return None if answer is None else _encoded(answer)
    except Exception:  # a fault in one answer must not end the server
        ident = message.get("id") if isinstance(message, dict) else None
        try:
            return _encoded(_error(ident if _valid_id(ident) else None, JSONRPC_INTERNAL_ERROR,
                                   "Internal error"))
        except Exception:
            return _encoded(_error(None, JSONRPC_INTERNAL_ERROR, "Internal error"))


def _lines(stdin, limit):
    """The lines of `stdin`; a line over `limit` bytes comes as None, its rest
    skipped without being held."""
    while True:
        line = stdin.readline(limit + 1)
        if not line:
            return
        if len(line) > limit and not line.endswith(b"\n"):
            while True:
                rest = stdin.readline(65536)
                if not rest or rest.endswith(b"\n"):
                    break
            yield None
            continue
        yield line


def serve(stdin, stdout, env=None):
    """Answers every line of `stdin` (bytes) on `stdout` (bytes) until it ends."""
    for line in _lines(stdin, MAX_LINE_BYTES):
        if line is None:
            answer = _encoded(_error(None, JSONRPC_INVALID_REQUEST,
                                     "Invalid Request: the line is longer than %d bytes"
                                     % MAX_LINE_BYTES))
        elif not line.strip():
            continue
        else:
            answer = answer_line(line, env)
        if answer is None:
            continue
        stdout.write(answer)
        stdout.flush()


def main():
    try:
        serve(sys.stdin.buffer, sys.stdout.buffer)
    except (BrokenPipeError, KeyboardInterrupt):
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
