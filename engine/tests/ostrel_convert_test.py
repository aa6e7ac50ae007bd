"""The generator's one-shot runs (--to-pdf, --edit-probe, --grid-json), run
as the application runs them: a child python3 with an argument vector. The
office suite is a stand-in script on PATH that records how it was called."""
import json
import os
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest
import zipfile

ENGINE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
sys.path.insert(0, ENGINE)
import ostrel_convert  # noqa: E402

# Writes <outdir>/<stem>.pdf, or sleeps when the document says so; appends
# its arguments and the profile's settings to $FAKE_LOG.
FAKE_SOFFICE = textwrap.dedent("""\
    #!/usr/bin/python3
    import json, os, sys, time
    args = sys.argv[1:]
    profile = next(a for a in args if a.startswith("-env:UserInstallation=file://"))[len("-env:UserInstallation=file://"):]
    xcu = os.path.join(profile, "user", "registrymodifications.xcu")
    settings = open(xcu).read() if os.path.exists(xcu) else ""
    with open(os.environ["FAKE_LOG"], "a") as log:
        log.write(json.dumps({"args": args, "macros_off": "DisableMacrosExecution" in settings}) + "\\n")
    source = args[-1]
    outdir = args[args.index("--outdir") + 1]
    if open(source).read().startswith("SLEEP"):
        time.sleep(60)
    stem = os.path.splitext(os.path.basename(source))[0]
    with open(os.path.join(outdir, stem + ".pdf"), "w") as out:
        out.write("%PDF-1.4 converted")
""")


def docx(path, body_xml, extra=None):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("word/document.xml",
                   '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
                   '<w:body>%s</w:body></w:document>' % body_xml)
        for name, text in (extra or {}).items():
            z.writestr(name, text)


class Runs(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.work = os.path.join(self.dir, "work")
        os.makedirs(self.work)
        self.bin = os.path.join(self.dir, "bin")
        os.makedirs(self.bin)
        self.log = os.path.join(self.dir, "soffice.log")
        self.env = dict(os.environ, HOME=self.dir, FAKE_LOG=self.log, PATH=self.bin + ":/usr/bin:/bin")

    def tearDown(self):
        self.tmp.cleanup()

    def install_fake_soffice(self):
        path = os.path.join(self.bin, "soffice")
        with open(path, "w") as out:
            out.write(FAKE_SOFFICE)
        os.chmod(path, 0o755)

    def run_flag(self, flag, source, env=None):
        answer = os.path.join(self.work, ".run-%d.json" % time.monotonic_ns())
        subprocess.run([sys.executable, os.path.join(ENGINE, "ostrel_gen.py"), flag, source, answer],
                       env=env or self.env, check=True, capture_output=True, timeout=120)
        with open(answer, encoding="utf-8") as text:
            return json.load(text)

    def write(self, name, data, mode="w"):
        path = os.path.join(self.dir, name)
        with open(path, mode) as out:
            out.write(data)
        return path

    def soffice_calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as log:
            return [json.loads(line) for line in log]

    # ---- conversion

    def test_without_a_converter_the_answer_says_so(self):
        env = dict(self.env, PATH=self.bin)  # nothing there
        answer = subprocess.run([sys.executable, os.path.join(ENGINE, "ostrel_gen.py"), "--to-pdf",
                                 self.write("a.docx", "x"), os.path.join(self.work, "a.json")],
                                env=env, capture_output=True, timeout=60)
        self.assertEqual(answer.returncode, 0, answer.stderr)
        with open(os.path.join(self.work, "a.json")) as text:
            self.assertEqual(json.load(text), {"pdf": "", "converter": False})

    def test_conversion_uses_a_fresh_private_profile_without_macros_and_caches(self):
        self.install_fake_soffice()
        source = self.write("memo.txt", "hello")
        first = self.run_flag("--to-pdf", source)
        self.assertTrue(first["converter"])
        self.assertTrue(first["pdf"].startswith(os.path.join(self.work, ".pdfcache")))
        with open(first["pdf"]) as pdf:
            self.assertEqual(pdf.read(), "%PDF-1.4 converted")
        second = self.run_flag("--to-pdf", source)
        self.assertEqual(second["pdf"], first["pdf"])
        # A change of the file (size and time) converts again.
        time.sleep(0.01)
        self.write("memo.txt", "hello again")
        third = self.run_flag("--to-pdf", source)
        self.assertNotEqual(third["pdf"], first["pdf"])

        calls = [c for c in self.soffice_calls() if not c["args"][-1].endswith("blank.txt")]
        self.assertEqual(len(calls), 2, "the unchanged document came from the cache")
        profiles = [next(a for a in c["args"] if a.startswith("-env:UserInstallation=")) for c in calls]
        self.assertNotEqual(profiles[0], profiles[1], "every run gets its own profile")
        for call in calls:
            self.assertTrue(call["macros_off"])
            self.assertIn("--headless", call["args"])
            # Markdown and text reach the suite under a .txt name in the run's folder.
            self.assertTrue(call["args"][-1].endswith("/document.txt"))
        # The run's folders (profiles, copies) are gone afterwards.
        left = [n for n in os.listdir(os.path.join(self.work, ".pdfcache")) if n.startswith(".convert-")]
        self.assertEqual(left, [])

    def test_a_converter_past_its_time_limit_is_stopped(self):
        self.install_fake_soffice()
        source = self.write("slow.odt", "SLEEP")
        answer = os.path.join(self.work, "slow.json")
        os.environ.update(FAKE_LOG=self.log)
        old_path = os.environ["PATH"]
        os.environ["PATH"] = self.env["PATH"]
        try:
            started = time.monotonic()
            result = ostrel_convert.to_pdf(source, answer, seconds=2)
        finally:
            os.environ["PATH"] = old_path
        self.assertLess(time.monotonic() - started, 30)
        self.assertEqual(result["pdf"], "")
        self.assertTrue(result["converter"])

    # ---- edit probe

    def test_probe_names_only_what_stops_the_editor(self):
        plain = os.path.join(self.dir, "plain.docx")
        docx(plain, "<w:p><w:r><w:t>Just text</w:t></w:r></w:p>")
        # Tables, pictures and headers are kept as they are by the editor.
        rich = os.path.join(self.dir, "rich.docx")
        docx(rich, "<w:tbl><w:tr/></w:tbl><w:p><w:r><w:rPr><w:b/></w:rPr><w:drawing/></w:r></w:p>",
             {"word/footnotes.xml": '<w:footnotes><w:footnote w:id="0"/><w:footnote w:id="1"/></w:footnotes>',
              "word/header1.xml": "<w:hdr/>"})
        broken = os.path.join(self.dir, "broken.docx")
        docx(broken, "<w:p><w:r><w:t>unclosed</w:r></w:p>")
        cases = [
            (self.write("a.txt", "plain ünïcode"), True, []),
            (self.write("b.md", b"caf\xe9", "wb"), False, ["unreadable"]),
            (plain, True, []),
            (rich, True, []),
            (broken, False, ["unreadable"]),
            (self.write("c.rtf", r"{\rtf1 plain text}"), True, []),
            (self.write("d.rtf", r"{\rtf1 {\b bold} \trowd\cell\row}"), True, []),
            (self.write("e.docx", "not a zip"), False, ["unreadable"]),
            (self.write("f.rtf", "not rtf"), False, ["unreadable"]),
            (self.write("g.odt", "anything"), False, ["format"]),
        ]
        for path, editable, why in cases:
            with self.subTest(os.path.basename(path)):
                answer = self.run_flag("--edit-probe", path)
                self.assertEqual(answer["editable"], editable)
                self.assertEqual(answer["why"], why)

    # ---- grid data

    def test_grid_reads_tables_with_their_delimiter_and_encoding(self):
        cases = [
            ("t.csv", b'a,"b,c"\r\n1,2\n', "utf-8", [["a", "b,c"], ["1", "2"]]),
            ("t.tsv", b"a\tb,c\n", "utf-8", [["a", "b,c"]]),
            ("t.tab", b"x\ty\n", "utf-8", [["x", "y"]]),
            ("t2.csv", b"caf\xe9,1\n", "latin-1", [["caf\u00e9", "1"]]),
            ("bom.csv", b"\xef\xbb\xbfh1,h2\n", "utf-8", [["h1", "h2"]]),
            ("empty.csv", b"", "utf-8", []),
        ]
        for name, data, encoding, rows in cases:
            with self.subTest(name):
                answer = self.run_flag("--grid-json", self.write(name, data, "wb"))
                self.assertEqual(answer["rows"], rows)
                self.assertEqual(answer["encoding"], encoding)
                self.assertFalse(answer["truncated"])

    def test_grid_tells_the_page_of_its_row_cap(self):
        path = self.write("big.csv", "".join("%d,x\n" % i for i in range(12)))
        answer = ostrel_convert.grid_json(path, os.path.join(self.work, "big.json"), cap=5)
        self.assertEqual(len(answer["rows"]), 5)
        self.assertEqual(answer["total_rows"], 12)
        self.assertTrue(answer["truncated"])
        self.assertEqual(answer["row_cap"], 5)
        missing = ostrel_convert.grid_json(os.path.join(self.dir, "nope.csv"), os.path.join(self.work, "m.json"))
        self.assertEqual(missing, {"error": "This file could not be read."})


if __name__ == "__main__":
    unittest.main()
