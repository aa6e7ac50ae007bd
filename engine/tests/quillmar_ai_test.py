"""quillmar_ai.py run as the application runs it, with the real qmr-fm
(QMR_FM_BIN) talking to a fake local model server on loopback, and with no
server at all."""

import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(os.path.dirname(HERE), "quillmar_ai.py")
FM_BIN = os.environ.get("QMR_FM_BIN", "")
sys.path.insert(0, os.path.dirname(HERE))
import quillmar_engine  # noqa: E402


class FakeModel(http.server.BaseHTTPRequestHandler):
    """A chat-completions server; `reply(system, user)` makes each answer."""
    reply = staticmethod(lambda system, user: "An answer [p. 1].")
    prompts = []

    def log_message(self, *args):
        pass

    def _send(self, body, status=200):
        data = json.dumps(body).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/v1/models":
            self._send({"object": "list", "data": [{"id": "local-test-model"}]})
        else:
            self._send({"error": "not found"}, 404)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = json.loads(self.rfile.read(length) or b"{}")
        if self.path != "/v1/chat/completions":
            self._send({"error": "not found"}, 404)
            return
        system = "".join(m["content"] for m in body["messages"] if m["role"] == "system")
        user = "".join(m["content"] for m in body["messages"] if m["role"] == "user")
        FakeModel.prompts.append((system, user))
        text = FakeModel.reply(system, user)
        self._send({"choices": [{"index": 0, "finish_reason": "stop",
                                 "message": {"role": "assistant", "content": text}}]})


def tiny_pdf(path, pages):
    """A PDF with one line of Helvetica text per page."""
    objects = ["<< /Type /Catalog /Pages 2 0 R >>", None,
               "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    kids = []
    for text in pages:
        stream = "BT /F1 18 Tf 72 720 Td (%s) Tj ET" % text
        objects.append("<< /Length %d >>\nstream\n%s\nendstream" % (len(stream), stream))
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                       "/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % len(objects))
        kids.append("%d 0 R" % len(objects))
    objects[1] = "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join(kids), len(kids))
    out, offsets = b"%PDF-1.4\n", []
    for n, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += ("%d 0 obj\n%s\nendobj\n" % (n, body)).encode("latin-1")
    xref = len(out)
    out += ("xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)).encode()
    out += "".join("%010d 00000 n \n" % o for o in offsets).encode()
    out += ("trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n"
            % (len(objects) + 1, xref)).encode()
    with open(path, "wb") as handle:
        handle.write(out)


def run_ai(*args, server=None, tool=None):
    env = dict(os.environ)
    env.pop("QMR_FM_SERVER", None)
    env["QMR_ACCOUNT_TOKEN"] = "must-not-leak"
    if server:
        env["QMR_FM_SERVER"] = server
    if tool:
        env["QMR_FM_BIN"] = tool
    done = subprocess.run([sys.executable, SCRIPT] + list(args), capture_output=True, env=env,
                          timeout=120)
    lines = [l for l in done.stdout.decode("utf-8").splitlines() if l.strip()]
    return json.loads(lines[-1]), done.stderr.decode("utf-8")


@unittest.skipUnless(FM_BIN and os.access(FM_BIN, os.X_OK), "QMR_FM_BIN names no qmr-fm")
class WithLocalModel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), FakeModel)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.address = "http://127.0.0.1:%d" % cls.server.server_address[1]

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qmr-ai-test-")
        FakeModel.prompts = []
        FakeModel.reply = staticmethod(lambda system, user: "Rent is due on the first [p. 1].")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(text)
        return path

    def test_status_says_running_with_the_foundation_tier(self):
        status, _ = run_ai("status", server=self.address)
        self.assertEqual(status["running"], True)
        self.assertEqual(status["tier"], "foundation")

    def test_ask_sends_page_blocks_and_the_question(self):
        doc = self.write("lease.txt", "The lease runs two years.")
        answer, _ = run_ai("ask", "--doc", doc, "--q", "When is rent due?", server=self.address)
        self.assertEqual(answer["answer"], "Rent is due on the first [p. 1].")
        self.assertEqual(answer["tier"], "foundation")
        self.assertEqual(answer["pages"], [1])
        self.assertFalse(answer["folder"])
        _, user = FakeModel.prompts[-1]
        self.assertIn('<page n="1">\nThe lease runs two years.\n</page>', user)
        self.assertIn("</document>\n\nWhen is rent due?", user)

    def test_folder_ask_reads_docx_and_text_and_names_sources(self):
        self.write("a-notes.md", "Deposit is one month.")
        with zipfile.ZipFile(os.path.join(self.dir, "B-contract.docx"), "w") as z:
            z.writestr("word/document.xml",
                       '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/'
                       '2006/main"><w:body><w:p><w:r><w:t>Rent is 900 a month.</w:t></w:r></w:p>'
                       '</w:body></w:document>')
        self.write(".hidden.txt", "secret")
        self.write("photo.jpg", "not a document")
        answer, _ = run_ai("ask", "--doc", self.dir, "--q", "What is the rent?", server=self.address)
        self.assertTrue(answer["folder"])
        self.assertEqual([s["file"] for s in answer["sources"]], ["a-notes.md", "B-contract.docx"])
        _, user = FakeModel.prompts[-1]
        self.assertIn("Rent is 900 a month.", user)
        self.assertNotIn("secret", user)

    def test_terms_and_summary(self):
        doc = self.write("lease.txt", "\"Tenant\" means the person renting.")
        FakeModel.reply = staticmethod(lambda s, u: 'Here: [{"term":"Tenant","page":1,'
                                       '"summary":"The renter."}, {"term":""}]')
        answer, _ = run_ai("terms", "--doc", doc, server=self.address)
        self.assertEqual(answer["terms"], [{"term": "Tenant", "page": 1, "summary": "The renter."}])
        FakeModel.reply = staticmethod(lambda s, u: "A one-page lease.")
        answer, _ = run_ai("summarize", "--doc", doc, server=self.address)
        self.assertEqual(answer["summary"], "A one-page lease.")

    @unittest.skipUnless(shutil.which("pdftotext"), "pdftotext is not installed")
    def test_toc_reports_progress_and_keeps_only_pages_it_sent(self):
        pdf = os.path.join(self.dir, "report.pdf")
        tiny_pdf(pdf, ["Introduction", "Methods", "Results"])
        FakeModel.reply = staticmethod(lambda s, u: '[{"title":"Introduction","page":1,"level":0},'
                                       '{"title":"Methods","page":2,"level":1},'
                                       '{"title":"Invented","page":9,"level":0}]')
        answer, progress = run_ai("toc", "--doc", pdf, server=self.address)
        self.assertEqual(answer["items"], [{"title": "Introduction", "page": 1, "level": 0},
                                           {"title": "Methods", "page": 2, "level": 1}])
        self.assertEqual(answer["pageCount"], 3)
        self.assertIn("\u00b7 Reading pages 1 to 3 of 3", progress)
        _, user = FakeModel.prompts[-1]
        self.assertIn("Results", user)

    def test_explain_reads_the_hits_file(self):
        hits = self.write("hits.json", json.dumps([{"path": "/d/a.pdf", "text": "Clause 4 says X."}]))
        answer, _ = run_ai("explain", "--passages", hits, "--q", "", server=self.address)
        self.assertEqual(answer["tier"], "foundation")
        _, user = FakeModel.prompts[-1]
        self.assertIn("[a.pdf] Clause 4 says X.", user)


class WithoutModel(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qmr-ai-test-")
        self.doc = os.path.join(self.dir, "lease.txt")
        with open(self.doc, "w") as handle:
            handle.write("The lease runs two years.")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_status_is_not_running(self):
        status, _ = run_ai("status")
        self.assertEqual(status["running"], False)
        self.assertEqual(status["tier"], "none")

    def test_every_mode_says_no_local_model_is_set_up(self):
        # No server set, a server set that refuses connections, no tool: each
        # mode that needs the model answers the one sentence, never a result.
        gone = http.server.ThreadingHTTPServer(("127.0.0.1", 0), FakeModel)
        down = "http://127.0.0.1:%d" % gone.server_address[1]
        gone.server_close()
        pdf = os.path.join(self.dir, "lease.pdf")
        tiny_pdf(pdf, ["Tenant signature", "Payments"])
        hits = os.path.join(self.dir, "hits.json")
        with open(hits, "w") as handle:
            json.dump([{"path": self.doc, "text": "The lease runs two years."}], handle)
        modes = [["ask", "--doc", self.doc, "--q", "When?"], ["summarize", "--doc", self.doc],
                 ["terms", "--doc", self.doc], ["toc", "--doc", pdf],
                 ["explain", "--passages", hits, "--q", ""]]
        setups = [("no server", {}), ("server down", {"server": down}),
                  ("no tool", {"tool": os.path.join(self.dir, "no-qmr-fm")})]
        for name, setup in setups:
            if "tool" not in setup and not (FM_BIN and os.access(FM_BIN, os.X_OK)):
                continue
            for args in modes:
                with self.subTest(setup=name, mode=args[0]):
                    answer, _ = run_ai(*args, **setup)
                    self.assertEqual(answer.get("error"), quillmar_engine.NO_LOCAL_MODEL)
                    self.assertEqual(answer["tier"], "none")
                    self.assertFalse({"answer", "summary", "terms", "items"} & set(answer))

    def test_bad_requests_answer_errors(self):
        self.assertIn("error", run_ai("nonsense")[0])
        self.assertIn("error", run_ai("ask", "--doc", self.doc, "--q", "  ")[0])
        self.assertIn("error", run_ai("toc", "--doc", self.doc)[0])  # not a PDF


if __name__ == "__main__":
    unittest.main()
