"""quillmar_llm.py run as the application runs it (a child python3 with an
argument vector), against stand-in model tools and against the real qmr-fm
talking to a chat server on loopback. QMR_TEST_FM_BIN names the real tool;
without it those cases are skipped."""
import http.server
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ENGINE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
sys.path.insert(0, ENGINE)
import quillmar_engine  # noqa: E402
import quillmar_llm  # noqa: E402

REAL_FM = os.environ.get("QMR_TEST_FM_BIN", "")


class ChatServer:
    """A chat-completions server on 127.0.0.1 that answers every chat with
    `reply` and keeps the requests it got."""

    def __init__(self, reply):
        self.reply = reply
        self.chats = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def send_json(self, value, status=200):
                body = json.dumps(value).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                if self.path == "/v1/models":
                    self.send_json({"data": [{"id": "test-model"}]})
                else:
                    self.send_json({"error": "no"}, 404)

            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))) or b"{}")
                if self.path == "/v1/chat/completions":
                    server.chats.append(body)
                    self.send_json({"choices": [{"message": {"role": "assistant", "content": server.reply},
                                                 "finish_reason": "stop"}]})
                else:
                    self.send_json({"error": "no"}, 404)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.address = "http://127.0.0.1:%d" % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class LlmCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qm-llm-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("QMR_")}
        self.env["HOME"] = self.dir

    def write(self, name, value):
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(value if isinstance(value, str) else json.dumps(value))
        return path

    def stand_in(self, body):
        """A qmr-fm that runs the shell `body`; its standard input is in $IN."""
        path = self.write("fm.sh", "#!/bin/sh\nIN=$(cat)\n" + body + "\n")
        os.chmod(path, stat.S_IRWXU)
        return path

    def run_script(self, *args, env=None):
        done = subprocess.run([sys.executable, os.path.join(ENGINE, "quillmar_llm.py")] + list(args),
                              env=env or self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        lines = done.stdout.decode().strip().splitlines()
        self.assertTrue(lines, done.stderr.decode())
        return json.loads(lines[-1])

    def page_command(self, text="remove the boring pages", count=12, current=1):
        return self.run_script("--page-command", self.write("req.json", {"text": text, "pageCount": count,
                                                                         "current": current}))

    def sign_stops(self, pages):
        return self.run_script("--sign-stops", self.write("pages.json", {"pages": pages}))


class WithoutAModel(LlmCase):
    def test_no_tool_gives_tier_none_with_a_reason(self):
        self.env["QMR_FM_BIN"] = os.path.join(self.dir, "missing-qmr-fm")
        answer = self.page_command()
        self.assertEqual(answer["tier"], "none")
        self.assertNotIn("phrase", answer)
        self.assertIn("qmr-fm", answer["reason"])
        stops = self.sign_stops([{"page": 1, "text": "Signature: ______"}])
        self.assertEqual((stops["tier"], stops["stops"]), ("none", []))
        self.assertTrue(stops["cloud"])
        self.assertEqual(stops["error"], quillmar_engine.NO_LOCAL_MODEL)

    def test_sign_stops_that_could_not_ask_the_model_say_why(self):
        # Exit 2 is the tool's "no model to ask"; other failures name their
        # reason. Neither is an empty list without a sentence.
        cases = [
            ("exit 2", quillmar_engine.NO_LOCAL_MODEL),
            ("echo 'too big' >&2; exit 4",
             "The local model could not answer: the text is too long for the language model: too big."),
            ("exit 3", "The local model could not answer: the language model gave no answer."),
        ]
        for body, sentence in cases:
            with self.subTest(body):
                self.env["QMR_FM_BIN"] = self.stand_in(body)
                stops = self.sign_stops([{"page": 1, "text": "Signature: ______"}])
                self.assertEqual((stops["tier"], stops["stops"], stops["error"]), ("none", [], sentence))
        self.env["QMR_FM_BIN"] = self.stand_in("echo NONE")
        stops = self.sign_stops([{"page": 1, "text": "The lease runs two years."}])
        self.assertEqual((stops["tier"], stops["stops"]), ("foundation", []))
        self.assertNotIn("error", stops)

    def test_tool_exit_codes(self):
        cases = [
            ("exit 2", "none", None, "not available"),
            ("echo 'too big' >&2; exit 4", "none", None, "too long for the language model: too big"),
            ("exit 3", "none", None, "gave no answer"),
            ("exit 9", "none", None, "exit 9"),
            ("echo NONE", "foundation", None, "could not read it"),
            ("printf '\\n  \"Delete pages 3 to 5.\"\\nmore\\n'", "foundation", "Delete pages 3 to 5", None),
        ]
        for body, tier, phrase, reason in cases:
            with self.subTest(body):
                self.env["QMR_FM_BIN"] = self.stand_in(body)
                answer = self.page_command()
                self.assertEqual(answer["tier"], tier)
                self.assertEqual(answer.get("phrase"), phrase)
                if reason:
                    self.assertIn(reason, answer["reason"])

    def test_bad_requests_answer_tier_none(self):
        self.env["QMR_FM_BIN"] = self.stand_in("echo 'delete page 1'")
        self.assertEqual(self.run_script("--page-command", self.write("r.json", "[1]"))["tier"], "none")
        self.assertEqual(self.run_script("--page-command", os.path.join(self.dir, "gone.json"))["tier"], "none")
        self.assertEqual(self.page_command(text="  ")["tier"], "none")
        self.assertEqual(self.sign_stops([{"page": 1, "text": "  "}])["stops"], [])
        self.assertIn("error", self.run_script("--nothing"))

    def test_the_account_token_never_reaches_the_tool(self):
        seen = os.path.join(self.dir, "env.txt")
        self.env["QMR_FM_BIN"] = self.stand_in("env > '%s'; echo 'compress'" % seen)
        self.env["QMR_ACCOUNT_TOKEN"] = "secret-token-123"
        self.assertEqual(self.page_command()["phrase"], "compress")
        with open(seen, encoding="utf-8") as f:
            self.assertNotIn("secret-token-123", f.read())

    def test_a_tool_ignoring_term_is_killed_at_the_time_limit(self):
        pidfile = os.path.join(self.dir, "pid")
        os.environ["QMR_FM_BIN"] = self.stand_in("echo $$ > '%s'; trap '' TERM; sleep 30; sleep 30" % pidfile)
        self.addCleanup(os.environ.pop, "QMR_FM_BIN", None)
        saved = quillmar_llm.MODEL_TIMEOUT
        quillmar_llm.MODEL_TIMEOUT = 1
        self.addCleanup(setattr, quillmar_llm, "MODEL_TIMEOUT", saved)
        with self.assertRaises(quillmar_llm.ModelUnavailable) as caught:
            quillmar_llm.ask_model("x", "y", 32)
        self.assertIn("in time", str(caught.exception))
        with open(pidfile, encoding="utf-8") as f:
            pid = int(f.read())
        with self.assertRaises(ProcessLookupError):
            os.kill(pid, 0)


class StopParsing(unittest.TestCase):
    def test_lines_become_stops_on_known_pages_in_page_order(self):
        reply = "\n".join([
            "3 | date | Date of signing",
            "Page 1 | SIGN | Tenant",
            "1 | sign | Tenant",  # repeated
            "7 | sign | beyond the document",
            "2 | initials",
            "here you go:",
            "4 | stamp | not a kind",
        ])
        self.assertEqual(quillmar_llm.parse_stops(reply, {1, 2, 3, 4}), [
            {"page": 1, "kind": "sign", "text": "Tenant"},
            {"page": 2, "kind": "initial", "text": ""},
            {"page": 3, "kind": "date", "text": "Date of signing"},
        ])

    def test_prompt_is_cut_at_the_limit(self):
        pages = [(1, "x" * 8000), (2, "y" * 8000), (3, "z" * 10)]
        prompt = quillmar_llm.sign_prompt(pages)
        self.assertIn("=== Page 2 ===", prompt)
        self.assertNotIn("=== Page 3 ===", prompt)
        self.assertEqual(prompt.count("x") + prompt.count("y"), quillmar_llm.SIGN_TEXT_LIMIT)


@unittest.skipUnless(REAL_FM and os.access(REAL_FM, os.X_OK), "QMR_TEST_FM_BIN does not name qmr-fm")
class WithTheChatServer(LlmCase):
    def serve(self, reply):
        server = ChatServer(reply)
        self.addCleanup(server.close)
        self.env["QMR_FM_BIN"] = REAL_FM
        self.env["QMR_FM_SERVER"] = server.address
        return server

    def test_rewrite_through_qmr_fm(self):
        server = self.serve("delete pages 3 to 5")
        answer = self.page_command("get rid of three, four and five", count=12, current=2)
        self.assertEqual(answer, {"tier": "foundation", "phrase": "delete pages 3 to 5"})
        user = [m["content"] for m in server.chats[0]["messages"] if m["role"] == "user"][0]
        self.assertIn("12 pages", user)
        self.assertIn("get rid of three, four and five", user)

    def test_sign_stops_through_qmr_fm(self):
        server = self.serve("2 | sign | Buyer\n1 | date | Date\n9 | sign | no such page")
        answer = self.sign_stops([{"page": 1, "text": "Dated: ____"}, {"page": 2, "text": "Buyer: ____"}])
        self.assertEqual(answer["tier"], "foundation")
        self.assertTrue(answer["cloud"])
        self.assertEqual(answer["stops"], [{"page": 1, "kind": "date", "text": "Date"},
                                           {"page": 2, "kind": "sign", "text": "Buyer"}])
        user = [m["content"] for m in server.chats[0]["messages"] if m["role"] == "user"][0]
        self.assertIn("=== Page 2 ===\nBuyer: ____", user)

    def test_sign_stops_with_no_server_or_one_that_is_down_say_no_local_model(self):
        server = ChatServer("x")
        down = server.address
        server.close()
        self.env["QMR_FM_BIN"] = REAL_FM
        for address in (None, down):
            with self.subTest(address=address):
                self.env.pop("QMR_FM_SERVER", None)
                if address:
                    self.env["QMR_FM_SERVER"] = address
                stops = self.sign_stops([{"page": 1, "text": "Tenant signature: ______"}])
                self.assertEqual((stops["tier"], stops["stops"]), ("none", []))
                self.assertEqual(stops["error"], quillmar_engine.NO_LOCAL_MODEL)

    def test_a_server_that_is_gone_gives_tier_none(self):
        server = ChatServer("x")
        address = server.address
        server.close()
        self.env["QMR_FM_BIN"] = REAL_FM
        self.env["QMR_FM_SERVER"] = address
        answer = self.page_command()
        self.assertEqual(answer["tier"], "none")
        self.assertIn("not available", answer["reason"])


if __name__ == "__main__":
    unittest.main()
