"""The connector server run as the desktop assistant runs it, a child on pipes,
against a fake agent bridge on loopback that checks the token header and
answers as the application's bridge does."""

import http.server
import json
import os
import queue
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(os.path.dirname(HERE), "server.py")
sys.path.insert(0, os.path.dirname(HERE))
import server  # noqa: E402

TOKEN = "0123456789abcdef" * 4


def query_items(target):
    """The bridge's reading of a query: percent escapes only, "+" kept."""
    items = {}
    query = urllib.parse.urlsplit(target).query
    for piece in query.split("&") if query else []:
        name, _, value = piece.partition("=")
        items[urllib.parse.unquote(name)] = urllib.parse.unquote(value)
    return items


class FakeBridge(http.server.BaseHTTPRequestHandler):
    """The routes the tests use; every request is recorded."""

    def log_message(self, *args):
        pass

    def _send(self, body, status=200):
        data = json.dumps(body, sort_keys=True, separators=(",", ":")).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        state = self.server.state
        state["requests"].append({"target": self.path, "headers": dict(self.headers.items())})
        header = self.headers.get("Authorization", "")
        if header.split(" ")[-1] != TOKEN:
            self._send({"ok": False, "error": "bad or missing token"}, 401)
            return
        route = urllib.parse.urlsplit(self.path).path
        q = query_items(self.path)
        if route == "/status":
            self._send({"ok": True, "app": "Quillmar", "pid": 1, "windows": 1,
                        "current_document": state.get("current")})
        elif route == "/open":
            page = int(q["page"]) if q.get("page", "").isdigit() else None
            self._send({"ok": True, "opened": q["path"], "window": "ab12cd34", "kind": "reader",
                        "page": page, "verified": True})
        elif route == "/goto":
            if q.get("window") not in (None, "ab12cd34"):
                self._send({"ok": False, "error": "no matching open reader window. Use /windows "
                                                  "to see what is open, or /open first"})
                return
            page = min(int(q["page"]), 12)
            self._send({"ok": True, "window": "ab12cd34", "document": "/docs/a.pdf",
                        "page": page, "page_count": 12, "verified": True})
        elif route in ("/pagecmd", "/combineimages", "/setsignstops", "/windows"):
            self._send({"ok": True, "query": q})
        else:
            self._send({"ok": False, "error": "unknown endpoint " + route}, 404)


def write_bridge_file(path, port, token=TOKEN, mode=0o600):
    with open(path, "w") as handle:
        json.dump({"app": "Quillmar", "build": "1", "pid": os.getpid(), "port": port,
                   "started": "2026-01-01T00:00:00Z", "token": token, "version": "1.0"}, handle)
    os.chmod(path, mode)


class ConnectorServer:
    """server.py as a child process on pipes."""

    def __init__(self, env):
        self.process = subprocess.Popen([sys.executable, SERVER], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.lines = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.next_id = 0

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def send(self, message):
        self.process.stdin.write(json.dumps(message).encode("utf-8") + b"\n")
        self.process.stdin.flush()

    def answer(self):
        line = self.lines.get(timeout=60)
        if line is None:
            raise AssertionError("the server ended: " + self.process.stderr.read().decode())
        return json.loads(line)

    def rpc(self, method, params=None):
        self.next_id += 1
        message = {"jsonrpc": "2.0", "id": self.next_id, "method": method}
        if params is not None:
            message["params"] = params
        self.send(message)
        answer = self.answer()
        assert answer.get("id") == self.next_id, answer
        return answer

    def call(self, name, arguments):
        """(the tool's JSON answer, isError)."""
        result = self.rpc("tools/call", {"name": name, "arguments": arguments})["result"]
        self.assert_one_text(result)
        return json.loads(result["content"][0]["text"]), result["isError"]

    @staticmethod
    def assert_one_text(result):
        assert len(result["content"]) == 1 and result["content"][0]["type"] == "text", result

    def close(self):
        """Ends the input and waits for the server; what it wrote on standard error."""
        if not self.process.stdin.closed:
            self.process.stdin.close()
        self.process.wait(timeout=30)
        err = self.process.stderr.read().decode("utf-8", "replace")
        self.reader.join(timeout=10)
        self.process.stdout.close()
        self.process.stderr.close()
        return err

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        if not self.process.stderr.closed:
            self.close()


class ServerTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="qm-mcp-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", self.home]))
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), FakeBridge)
        self.httpd.state = {"requests": []}
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        self.addCleanup(self.httpd.server_close)
        self.addCleanup(self.httpd.shutdown)
        self.port = self.httpd.server_address[1]
        self.bridge_file = os.path.join(self.home, "bridge.json")
        write_bridge_file(self.bridge_file, self.port)
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home,
                    "XDG_DATA_HOME": os.path.join(self.home, "data"),
                    "QMR_BRIDGE_FILE": self.bridge_file, "PYTHONDONTWRITEBYTECODE": "1"}

    def start(self, **overrides):
        env = dict(self.env)
        env.update(overrides)
        child = ConnectorServer(env)
        self.addCleanup(child.stop)
        return child

    @property
    def requests(self):
        return self.httpd.state["requests"]

    def test_initialize_and_tool_list(self):
        child = self.start()
        init = child.rpc("initialize", {"protocolVersion": "2025-03-26", "capabilities": {},
                                        "clientInfo": {"name": "test", "version": "1"}})["result"]
        self.assertEqual(init["protocolVersion"], "2025-03-26")
        self.assertEqual(init["serverInfo"]["name"], "quillmar")
        self.assertIn("tools", init["capabilities"])
        # A notification gets no answer: the next line answers the ping.
        child.send({"jsonrpc": "2.0", "method": "notifications/initialized"})
        self.assertEqual(child.rpc("ping")["result"], {})
        unknown = child.rpc("initialize", {"protocolVersion": "1999-01-01"})["result"]
        self.assertEqual(unknown["protocolVersion"], server.PROTOCOL_VERSIONS[0])

        tools = {t["name"]: t for t in child.rpc("tools/list")["result"]["tools"]}
        bridge_routes = {"status": "/status", "list_windows": "/windows", "open_document": "/open",
                         "go_to_page": "/goto", "get_annotations": "/annotations",
                         "signing_assistant": "/signassist", "set_signing_stops": "/setsignstops",
                         "stage_signature": "/stagesignature", "page_command": "/pagecmd",
                         "combine_images": "/combineimages"}
        self.assertEqual(set(tools), set(bridge_routes) | {"search_documents", "read_pages"})
        self.assertEqual({t.route for t in server.BRIDGE_TOOLS}, set(bridge_routes.values()))
        for name, tool in tools.items():
            self.assertEqual(tool["inputSchema"]["type"], "object", name)
            self.assertTrue(tool["description"], name)
        required = {name: tool["inputSchema"].get("required", []) for name, tool in tools.items()}
        self.assertEqual(required["open_document"], ["path"])
        self.assertEqual(required["go_to_page"], ["page"])
        self.assertEqual(required["set_signing_stops"], ["stops"])
        self.assertEqual(required["combine_images"], ["paths"])
        self.assertEqual(set(tools["page_command"]["inputSchema"]["properties"]),
                         {"path", "id", "cmd", "text", "selection", "current"})
        self.assertEqual(set(tools["signing_assistant"]["inputSchema"]["properties"]),
                         {"path", "wait"})
        self.assertEqual(child.close(), "")
        self.assertEqual(self.requests, [], "listing tools asks the bridge nothing")

    def test_open_then_goto_carry_the_token_only_in_the_header(self):
        child = self.start()
        child.rpc("initialize", {"protocolVersion": "2025-06-18"})
        path = os.path.join(self.home, "Q3 report + notes & more.pdf")
        opened, failed = child.call("open_document", {"path": path, "page": 3})
        self.assertFalse(failed)
        self.assertEqual(opened["opened"], path)
        self.assertEqual(opened["page"], 3)
        went, failed = child.call("go_to_page", {"page": 999, "window": opened["window"]})
        self.assertFalse(failed)
        self.assertEqual((went["page"], went["page_count"], went["verified"]), (12, 12, True))

        self.assertEqual(len(self.requests), 2)
        first, second = self.requests
        self.assertEqual(query_items(first["target"]), {"path": path, "page": "3"})
        self.assertEqual(query_items(second["target"]), {"page": "999", "window": "ab12cd34"})
        self.assertNotIn(" ", first["target"], "blanks are escaped, not sent as +")
        for request in self.requests:
            self.assertEqual(request["headers"]["Authorization"], "Bearer " + TOKEN)
            self.assertNotIn(TOKEN, request["target"])
            self.assertNotIn("token", query_items(request["target"]))
            self.assertEqual(request["headers"]["Host"].split(":")[0], "127.0.0.1")
        # A refusal from the bridge is a tool error with the bridge's text.
        missed, failed = child.call("go_to_page", {"page": 2, "window": "nomatch0"})
        self.assertTrue(failed)
        self.assertTrue(missed["error"].startswith("no matching open reader window"))
        self.assertNotIn(TOKEN, child.close())

    def test_arguments_become_the_routes_query_items(self):
        child = self.start()
        cases = [
            ("page_command", {"path": "/d/a.pdf", "cmd": {"op": "rotate", "pages": [1],
                                                          "degrees": 90},
                              "selection": [2, 4], "current": 3, "text": "rotate page 2 left"},
             {"path": "/d/a.pdf", "cmd": '{"op":"rotate","pages":[1],"degrees":90}',
              "selection": "2,4", "current": "3", "text": "rotate page 2 left"}),
            ("page_command", {"path": "/d/a.pdf", "id": "plan-1"},
             {"path": "/d/a.pdf", "id": "plan-1"}),
            ("combine_images", {"paths": ["/i/a b.png", "/i/c+d.jpg"]},
             {"paths": "/i/a b.png|/i/c+d.jpg"}),
            ("set_signing_stops", {"stops": [{"page": 1, "kind": "signature"}], "signer": "Ann",
                                   "path": "/d/a.pdf"},
             {"stops": '[{"page":1,"kind":"signature"}]', "signer": "Ann", "path": "/d/a.pdf"}),
            ("list_windows", {}, {}),
        ]
        for name, arguments, expected in cases:
            answer, failed = child.call(name, arguments)
            self.assertFalse(failed, name)
            self.assertEqual(answer["query"], expected, name)
        # Required arguments are checked before anything is sent.
        before = len(self.requests)
        for name in ("open_document", "go_to_page", "set_signing_stops", "combine_images"):
            answer, failed = child.call(name, {})
            self.assertTrue(failed, name)
            self.assertIn("is required", answer["error"])
        self.assertEqual(len(self.requests), before)
        # A request the bridge could not read whole is refused here.
        answer, failed = child.call("set_signing_stops", {"stops": [{"t": "x" * 70000}]})
        self.assertTrue(failed)
        self.assertIn("too long", answer["error"])
        self.assertEqual(len(self.requests), before)

    def test_bridge_trouble_is_a_clear_tool_error(self):
        missing = os.path.join(self.home, "none", "bridge.json")
        open_file = os.path.join(self.home, "open.json")
        write_bridge_file(open_file, self.port, mode=0o666)
        # The application writes the file 0600: one others may read is not its file.
        group_read = os.path.join(self.home, "group.json")
        write_bridge_file(group_read, self.port, mode=0o640)
        others_read = os.path.join(self.home, "others.json")
        write_bridge_file(others_read, self.port, mode=0o604)
        wrong = os.path.join(self.home, "wrong.json")
        write_bridge_file(wrong, self.port, token="f" * 64)
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        closed_port = listener.getsockname()[1]
        listener.close()
        stale = os.path.join(self.home, "stale.json")
        write_bridge_file(stale, closed_port)
        garbled = os.path.join(self.home, "garbled.json")
        with open(garbled, "w") as handle:
            handle.write('{"port": "x"}')
        os.chmod(garbled, 0o600)
        cases = [
            (missing, "Quillmar is not running, or its agent bridge is off: there is no bridge "
                      "file at " + missing),
            (open_file, "is not private to you"),
            (group_read, "is not private to you"),
            (others_read, "is not private to you"),
            (wrong, "Quillmar refused the bridge token"),
            (stale, "Quillmar is not answering on 127.0.0.1:%d" % closed_port),
            (garbled, "does not name a port and token"),
        ]
        for bridge_file, text in cases:
            child = self.start(QMR_BRIDGE_FILE=bridge_file)
            answer, failed = child.call("list_windows", {})
            self.assertTrue(failed, bridge_file)
            self.assertEqual(answer["ok"], False)
            self.assertIn(text, answer["error"])
            self.assertNotIn(TOKEN, answer["error"])
            self.assertNotIn(TOKEN, child.close())

    def test_protocol_errors(self):
        child = self.start()
        child.process.stdin.write(b"{not json\n")
        child.process.stdin.flush()
        self.assertEqual(child.answer()["error"]["code"], -32700)
        self.assertEqual(child.rpc("resources/list")["error"]["code"], -32601)
        self.assertEqual(child.rpc("tools/call", {"name": "format_disk"})["error"]["code"], -32602)
        child.send({"id": 7, "method": "ping"})
        self.assertEqual(child.answer(), {"jsonrpc": "2.0", "id": 7,
                                          "error": {"code": -32600, "message": "Invalid Request"}})
        child.send([{"jsonrpc": "2.0", "id": 8, "method": "ping"},
                    {"jsonrpc": "2.0", "method": "notifications/initialized"}])
        self.assertEqual(child.answer(), [{"jsonrpc": "2.0", "id": 8, "result": {}}])
        self.assertEqual(child.close(), "")

    def test_search_and_read_pages_with_the_engine_readers(self):
        folder = os.path.join(self.home, "docs")
        os.makedirs(folder)
        lease = os.path.join(folder, "lease.txt")
        with open(lease, "w") as handle:
            handle.write("The tenant pays rent monthly. The security deposit is two months "
                         "of rent and is returned within thirty days.")
        with open(os.path.join(folder, "notes.md"), "w") as handle:
            handle.write("# Notes\nNothing about money here.")
        child = self.start()

        found, failed = child.call("search_documents", {"query": "security deposit",
                                                        "path": folder})
        self.assertFalse(failed)
        self.assertEqual(found["count"], 1)
        self.assertEqual((found["matches"][0]["file"], found["matches"][0]["page"]), (lease, 1))
        self.assertIn("security deposit", found["matches"][0]["snippet"])
        nothing, failed = child.call("search_documents", {"query": "zebra", "path": folder})
        self.assertEqual((nothing["count"], failed), (0, False))

        # Without a path the front window's document is read.
        self.httpd.state["current"] = lease
        read, failed = child.call("read_pages", {})
        self.assertFalse(failed)
        self.assertEqual(read["path"], lease)
        self.assertEqual(read["page_count"], 1)
        self.assertIn("thirty days", read["pages"][0]["text"])
        self.assertEqual(urllib.parse.urlsplit(self.requests[-1]["target"]).path, "/status")
        outside, _ = child.call("read_pages", {"path": lease, "pages": "1, 4-5"})
        self.assertEqual([p["page"] for p in outside["pages"]], [1])
        self.assertEqual(outside["outside"], [4, 5])

        self.httpd.state["current"] = None
        cases = [("read_pages", {}, "path is required"),
                 ("read_pages", {"path": folder}, "is a folder"),
                 ("read_pages", {"path": lease, "pages": "one"}, "pages must be"),
                 ("search_documents", {"path": folder}, "query is required"),
                 ("search_documents", {"query": "x", "path": folder + "/gone.pdf"},
                  "no such file or folder")]
        for name, arguments, text in cases:
            answer, failed = child.call(name, arguments)
            self.assertTrue(failed, (name, arguments))
            self.assertIn(text, answer["error"])
        child.close()

    def test_long_documents_are_read_in_parts(self):
        pages = ["page %d " % n + "x" * 40000 for n in range(1, 6)]
        old = server._readers
        self.addCleanup(setattr, server, "_readers", old)

        class Readers:
            @staticmethod
            def document_pages(path):
                return pages
        server._readers = lambda: Readers
        first = server.read_pages({"path": self.bridge_file})
        self.assertEqual([p["page"] for p in first["pages"]], [1, 2])
        self.assertEqual((first["truncated"], first["next_page"]), (True, 3))
        rest = server.read_pages({"path": self.bridge_file, "pages": "3-"})
        self.assertEqual([p["page"] for p in rest["pages"]], [3, 4])
        self.assertEqual(rest["next_page"], 5)


class RawBridge:
    """A loopback listener that reads a request head and then lets `answer`
    write whatever it likes, as a broken or hostile server would."""

    def __init__(self, answer):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.answer = answer
        self.sent = 0
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        with conn:
            head = b""
            while b"\r\n\r\n" not in head:
                piece = conn.recv(4096)
                if not piece:
                    return
                head += piece
            try:
                self.answer(self, conn)
            except OSError:
                pass  # the client hung up, as it should when it had enough

    def send(self, conn, data):
        conn.sendall(data)
        self.sent += len(data)

    def close(self):
        self.listener.close()


def drip(bridge, conn):
    """A status line and header a byte every 0.3 s, for about 30 s."""
    for byte in b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" * 2:
        bridge.send(conn, bytes([byte]))
        time.sleep(0.3)


def flood(head):
    def answer(bridge, conn):
        bridge.send(conn, head)
        chunk = b" " * 65536
        while bridge.sent < 64 * 1024 * 1024:
            bridge.send(conn, (b"%x\r\n" % len(chunk) + chunk + b"\r\n")
                        if b"chunked" in head else chunk)
    return answer


def large_but_allowed(bridge, conn):
    body = json.dumps({"ok": True, "report": "x" * (2 * 1024 * 1024)}).encode("utf-8")
    bridge.send(conn, b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                % len(body) + body)


class BridgeLimitsTest(unittest.TestCase):
    """An answer is read within the call's time-out and up to a size limit,
    whatever the server on the port does."""

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="qm-mcp-limits-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", self.home]))

    def call(self, answer, timeout=2):
        bridge = RawBridge(answer)
        self.addCleanup(bridge.close)
        path = os.path.join(self.home, "bridge-%d.json" % bridge.port)
        write_bridge_file(path, bridge.port)
        return server.call_bridge("/status", (), timeout, {"QMR_BRIDGE_FILE": path}), bridge

    def test_a_dripping_server_cannot_stretch_the_time_out(self):
        started = time.monotonic()
        with self.assertRaises(server.ToolError) as caught:
            self.call(drip, timeout=2)
        self.assertIn("did not answer within 2 seconds", str(caught.exception))
        # Each byte came well within 2 s; the whole call still ended near its time-out
        # (the server would have dripped for 30 s).
        self.assertLess(time.monotonic() - started, 10)

    def test_an_answer_over_the_limit_is_refused_without_being_read_whole(self):
        heads = {
            "declared length": b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n"
                               % (64 * 1024 * 1024),
            "read to the end": b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n",
            "chunked": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
        }
        for kind, head in heads.items():
            with self.assertRaises(server.ToolError, msg=kind) as caught:
                self.call(flood(head), timeout=30)
            self.assertIn("larger than 16 MiB", str(caught.exception), kind)

    def test_a_large_answer_within_the_limit_is_read(self):
        answer, _ = self.call(large_but_allowed)
        self.assertEqual((answer["ok"], len(answer["report"])), (True, 2 * 1024 * 1024))


class BridgeFileRulesTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="qm-mcp-rules-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", self.root]))

    def test_paths(self):
        home = os.path.join(self.root, "home")
        self.assertEqual(server.bridge_file_path({"QMR_BRIDGE_FILE": "~/b.json", "QMR_TEST": "1",
                                                  "HOME": home}),
                         os.path.join(home, "b.json"))
        self.assertEqual(server.bridge_file_path({"QMR_BRIDGE_FILE": "", "HOME": home,
                                                  "XDG_DATA_HOME": "/x/data"}),
                         "/x/data/Quillmar/agent_bridge.json")
        self.assertEqual(server.bridge_file_path({"HOME": home, "XDG_DATA_HOME": "relative"}),
                         os.path.join(home, ".local/share/Quillmar/agent_bridge.json"))

    def test_test_launch_uses_a_running_copys_file_in_the_private_folder(self):
        runtime = os.path.join(self.root, "run")
        folder = os.path.join(runtime, "quillmar")
        os.makedirs(folder, mode=0o700)
        os.chmod(folder, 0o700)
        ended = subprocess.Popen(["true"])
        ended.wait()
        for pid in (ended.pid, os.getpid()):
            write_bridge_file(os.path.join(folder, "quillmar-test-bridge-%d.json" % pid), 1)
        env = {"QMR_TEST": "1", "XDG_RUNTIME_DIR": runtime, "HOME": self.root}
        self.assertEqual(server.bridge_file_path(env),
                         os.path.join(folder, "quillmar-test-bridge-%d.json" % os.getpid()))
        # A folder others may enter is not the private one.
        os.chmod(folder, 0o755)
        self.assertNotEqual(os.path.dirname(server.bridge_file_path(env)), folder)


if __name__ == "__main__":
    unittest.main()
