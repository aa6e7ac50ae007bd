"""The generator's one-shot runs (--to-pdf, --edit-probe, --grid-json), run
as the application runs them: a child python3 with an argument vector. The
office suite is a stand-in script on PATH that records how it was called;
where the real suite is installed, it also converts documents with outside
links (a loopback server, a picture elsewhere on the disk) and long
documents whose run is ended every way the application ends one."""
import contextlib
import http.server
import json
import os
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
import unittest
import zipfile
import zlib
from unittest import mock

ENGINE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
sys.path.insert(0, ENGINE)
import ostrel_convert  # noqa: E402

# Writes <outdir>/<stem>.pdf, or sleeps when the document says so (leaving a
# process of its own session behind that names the profile, as a suite's
# helper might); appends its arguments, the profile's settings and the run
# folder's mode to $FAKE_LOG.
FAKE_SOFFICE = textwrap.dedent("""\
    #!/usr/bin/python3
    import json, os, subprocess, sys, time
    args = sys.argv[1:]
    profile_arg = next(a for a in args if a.startswith("-env:UserInstallation=file://"))
    profile = profile_arg[len("-env:UserInstallation=file://"):]
    xcu = os.path.join(profile, "user", "registrymodifications.xcu")
    settings = open(xcu).read() if os.path.exists(xcu) else ""
    source = args[-1]
    outdir = args[args.index("--outdir") + 1]
    with open(os.environ["FAKE_LOG"], "a") as log:
        log.write(json.dumps({"args": args, "macros_off": "DisableMacrosExecution" in settings,
                              "links_blocked": '<prop oor:name="BlockUntrustedRefererLinks" oor:op="fuse"><value>true' in settings,
                              "folder_mode": os.stat(os.path.dirname(outdir)).st_mode & 0o777}) + "\\n")
    if open(source).read().startswith("SLEEP"):
        subprocess.Popen([sys.executable, "-c", "import time; time.sleep(60)", profile_arg], start_new_session=True)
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


def processes_naming(folder):
    """Processes whose arguments name a profile under folder: a run's own."""
    needle = ("-env:UserInstallation=file://" + folder + "/").encode()
    found = []
    for name in os.listdir("/proc"):
        try:
            with open(os.path.join("/proc", name, "cmdline"), "rb") as cmdline:
                args = cmdline.read().split(b"\0")
        except (OSError, ValueError):
            continue
        if any(arg.startswith(needle) for arg in args):
            found.append(int(name))
    return found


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
            self.assertTrue(call["links_blocked"])
            self.assertEqual(call["folder_mode"], 0o700)
            self.assertIn("--headless", call["args"])
            # Markdown and text reach the suite under a .txt name in the run's folder.
            self.assertTrue(call["args"][-1].endswith("/document.txt"))
        # The run's folders (profiles, copies) are gone afterwards; what stays
        # is its owner's only.
        left = [n for n in os.listdir(os.path.join(self.work, ".pdfcache")) if n.startswith(".convert-")]
        self.assertEqual(left, [])
        for pdf in (first["pdf"], third["pdf"]):
            self.assertEqual(stat.S_IMODE(os.stat(pdf).st_mode), 0o600)
        for top, dirs, files in os.walk(os.path.join(self.work, ".pdfcache")):
            self.assertEqual(stat.S_IMODE(os.stat(top).st_mode), 0o700, top)
            for name in files:
                self.assertEqual(stat.S_IMODE(os.lstat(os.path.join(top, name)).st_mode), 0o600, name)

    def test_a_profile_seeded_earlier_gets_the_settings_laid_over(self):
        self.install_fake_soffice()
        seed = os.path.join(self.work, ".pdfcache", "profile-seed", "user")
        os.makedirs(seed)
        with open(os.path.join(seed, "registrymodifications.xcu"), "w") as xcu:
            xcu.write('<?xml version="1.0" encoding="UTF-8"?>\n<oor:items xmlns:oor="http://openoffice.org/2001/registry">\n'
                      '<item oor:path="/org.openoffice.Office.Common/Security/Scripting">'
                      '<prop oor:name="BlockUntrustedRefererLinks" oor:op="fuse"><value>false</value></prop></item>\n'
                      "</oor:items>\n")
        self.assertTrue(self.run_flag("--to-pdf", self.write("memo.md", "# hello"))["pdf"])
        [call] = self.soffice_calls()
        self.assertTrue(call["links_blocked"])
        self.assertTrue(call["macros_off"])

    def test_run_folders_left_by_an_earlier_run_go_with_their_processes(self):
        self.install_fake_soffice()
        cache = os.path.join(self.work, ".pdfcache")
        stale, live = os.path.join(cache, ".convert-stale"), os.path.join(cache, ".convert-live")
        for folder in (stale, live):
            os.makedirs(os.path.join(folder, "profile"))
        an_hour_ago = time.time() - 3600
        os.utime(stale, (an_hour_ago, an_hour_ago))
        leftover = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(60)",
                                     "-env:UserInstallation=" + ostrel_convert.profile_url(os.path.join(stale, "profile"))])
        try:
            self.assertTrue(self.run_flag("--to-pdf", self.write("memo.txt", "hello"))["pdf"])
            self.assertFalse(os.path.exists(stale))
            self.assertTrue(os.path.isdir(live), "a folder as young as a live run stays")
            self.assertEqual(leftover.wait(timeout=10), -signal.SIGKILL)
        finally:
            leftover.kill()
            leftover.wait()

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
        # Also what the converter started in a session of its own is gone.
        self.assertEqual(processes_naming(self.work), [])
        self.assertEqual([n for n in os.listdir(os.path.join(self.work, ".pdfcache")) if n.startswith(".convert-")], [])

    def test_a_supervisor_killed_outright_takes_the_suite_with_it(self):
        # The stand-in and a helper it starts stay in the run's group and name no
        # profile, as the suite's own processes under its launcher.
        pids = os.path.join(self.dir, "suite-pids")
        stand_in = textwrap.dedent("""\
            import subprocess, sys, time
            helper = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(60)"])
            with open(sys.argv[1], "w") as out:
                out.write("%d %d" % (helper.pid, __import__("os").getpid()))
            time.sleep(60)
        """)
        run_folder = os.path.join(self.work, ".pdfcache", ".convert-killed")
        os.makedirs(run_folder)
        supervisor = subprocess.Popen(
            [sys.executable, "-I", os.path.join(ENGINE, "ostrel_convert.py"), "--supervise", run_folder, "60",
             "--", sys.executable, "-c", stand_in, pids],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        suite = []
        try:
            deadline = time.monotonic() + 30
            while not suite:
                self.assertLess(time.monotonic(), deadline, "the stand-in never started")
                time.sleep(0.05)
                if os.path.exists(pids):
                    with open(pids) as text:
                        suite = [int(p) for p in text.read().split()]
            os.kill(supervisor.pid, signal.SIGKILL)
            supervisor.wait()
            deadline = time.monotonic() + 10
            while [p for p in suite if alive(p)] and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual([p for p in suite if alive(p)], [], "the suite outlived its supervisor")
        finally:
            supervisor.stdin.close()
            for pid in suite:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass

    def test_the_copy_the_suite_opens_has_no_outside_links(self):
        rels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        document_rels = (
            '<?xml version="1.0" encoding="UTF-8"?>'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="r1" Type="%simage" Target="http://127.0.0.1:9/p.png" TargetMode="External"/>'
            '<Relationship Id="r2" Type="%soleObject" Target="file:///etc/passwd" TargetMode="External"/>'
            '<Relationship Id="r3" Type="%ssubDocument" Target="//host/share/x.docx" TargetMode="External"/>'
            '<Relationship Id="r4" Type="%sframe" Target="http://127.0.0.1:9/f.html" TargetMode="external"/>'
            '<Relationship Id="r5" Type="%shyperlink" Target="http://example.invalid/" TargetMode="External"/>'
            '<Relationship Id="r6" Type="%simage" Target="media/image1.png"/>'
            '</Relationships>' % ((rels,) * 6))
        settings_rels = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                         '<Relationship Id="t" Type="%sattachedTemplate" Target="http://127.0.0.1:9/t.dotm" '
                         'TargetMode="External"/></Relationships>' % rels)
        plain_rels = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                      '<Relationship Id="rId1" Type="%sofficeDocument" Target="word/document.xml"/></Relationships>' % rels)
        docx_path = os.path.join(self.dir, "linked.docx")
        docx(docx_path, "<w:p/>", {"word/_rels/document.xml.rels": document_rels,
                                   "word/_rels/settings.xml.rels": settings_rels,
                                   "_rels/.rels": plain_rels, "word/media/image1.png": "PNG"})

        odf_ns = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
                  'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
                  'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
                  'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
                  'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
                  'xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" '
                  'xmlns:l="http://www.w3.org/1999/xlink"')
        content = ('<?xml version="1.0" encoding="UTF-8"?>\n<office:document-content %s><office:body><office:text>'
                   '<draw:image l:href="http://127.0.0.1:9/p.png" l:type="simple" draw:name="a > b"/>'
                   "<draw:object l:href='file:///etc/hosts'/>"
                   '<text:section-source l:href="../other.odt"/>'
                   '<draw:image l:href="C:\\pics\\p.png"/>'
                   '<draw:image l:href="Pictures/in.png"/><draw:object l:href="./Object 1"/>'
                   '<text:p><text:a l:href="http://example.invalid/">link</text:a></text:p>'
                   '<table:table-cell table:formula="of:=[.A1]+1"/>'
                   '</office:text></office:body></office:document-content>' % odf_ns).encode()
        styles = ('<office:document-styles %s><style:background-image l:href="https://127.0.0.1:9/bg.png"/>'
                  '</office:document-styles>' % odf_ns).encode()
        odt_path = os.path.join(self.dir, "linked.odt")
        with zipfile.ZipFile(odt_path, "w") as z:
            z.writestr("mimetype", "application/vnd.oasis.opendocument.text")
            z.writestr("content.xml", content, zipfile.ZIP_DEFLATED)
            z.writestr("styles.xml", styles, zipfile.ZIP_DEFLATED)
            z.writestr("Object 1/content.xml", content, zipfile.ZIP_DEFLATED)
        flat_path = self.write("linked.fodt", content, "wb")
        expected_content = content
        for attribute in (b' l:href="http://127.0.0.1:9/p.png"', b" l:href='file:///etc/hosts'",
                          b' l:href="../other.odt"', b' l:href="C:\\pics\\p.png"'):
            self.assertIn(attribute, expected_content)
            expected_content = expected_content.replace(attribute, b"", 1)

        run_folder = os.path.join(self.dir, "run")
        os.makedirs(run_folder)
        copy = ostrel_convert.document_copy(docx_path, run_folder)
        with zipfile.ZipFile(copy) as z:
            self.assertEqual(z.read("word/media/image1.png"), b"PNG")
            self.assertEqual(z.read("_rels/.rels").decode(), plain_rels)
            kept = z.read("word/_rels/document.xml.rels").decode()
            for rid, stays in (("r1", False), ("r2", False), ("r3", False), ("r4", False), ("r5", True), ("r6", True)):
                self.assertEqual('Id="%s"' % rid in kept, stays, rid)
            self.assertNotIn("attachedTemplate", z.read("word/_rels/settings.xml.rels").decode())
        copy = ostrel_convert.document_copy(odt_path, run_folder)
        with zipfile.ZipFile(copy) as z:
            self.assertEqual(z.infolist()[0].compress_type, zipfile.ZIP_STORED)
            self.assertEqual(z.read("content.xml"), expected_content)
            self.assertEqual(z.read("Object 1/content.xml"), expected_content)
            self.assertNotIn(b"href", z.read("styles.xml"))
        with open(ostrel_convert.document_copy(flat_path, run_folder), "rb") as flat:
            self.assertEqual(flat.read(), expected_content)
        # What is no package, or a package that cannot be read, goes as it is.
        for name, data in (("old.doc", b"\xd0\xcf\x11\xe0 binary"), ("broken.docx", b"PK\x03\x04 not really")):
            with open(ostrel_convert.document_copy(self.write(name, data, "wb"), run_folder), "rb") as copied:
                self.assertEqual(copied.read(), data)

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



CLICKABLE = "http://example.invalid/clickable"


def png(path, side=48):
    rows = b"".join(b"\0" + b"\xc8\x1e\x1e" * side for _ in range(side))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0))
                  + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def linked_picture_docx(path, url):
    ns = ('xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" '
          'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" '
          'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" '
          'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
          'xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"')
    picture = ('<w:r><w:drawing><wp:inline><wp:extent cx="914400" cy="914400"/><wp:docPr id="1" name="P"/>'
               '<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic>'
               '<pic:nvPicPr><pic:cNvPr id="1" name="p.png"/><pic:cNvPicPr/></pic:nvPicPr>'
               '<pic:blipFill><a:blip r:link="rIdPic"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>'
               '<pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="914400" cy="914400"/></a:xfrm>'
               '<a:prstGeom prst="rect"/></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>')
    package = "http://schemas.openxmlformats.org/package/2006/"
    office = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("[Content_Types].xml",
                   '<Types xmlns="%scontent-types"><Default Extension="rels" '
                   'ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" '
                   'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
                   '</Types>' % package)
        z.writestr("_rels/.rels", '<Relationships xmlns="%srelationships"><Relationship Id="rId1" '
                   'Type="%sofficeDocument" Target="word/document.xml"/></Relationships>' % (package, office))
        z.writestr("word/document.xml", '<w:document %s><w:body><w:p><w:r><w:t>Linked picture:</w:t></w:r>%s'
                   '</w:p></w:body></w:document>' % (ns, picture))
        z.writestr("word/_rels/document.xml.rels",
                   '<Relationships xmlns="%srelationships"><Relationship Id="rIdPic" Type="%simage" '
                   'Target="%s" TargetMode="External"/></Relationships>' % (package, office, url))


def linked_picture_odt(path, url, picture=None, element="image"):
    """With `picture` (a PNG file), url names it inside the package; with
    element "object", url names an embedded object (another document)."""
    content = ('<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
               'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
               'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
               'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
               'xmlns:xlink="http://www.w3.org/1999/xlink" office:version="1.2"><office:body><office:text>'
               '<text:p>Linked picture:<draw:frame draw:name="P" text:anchor-type="as-char" svg:width="2cm" '
               'svg:height="2cm"><draw:%s xlink:href="%s" xlink:type="simple" xlink:show="embed" '
               'xlink:actuate="onLoad"/></draw:frame><text:a xlink:type="simple" xlink:href="%s">a link</text:a>'
               '</text:p></office:text></office:body></office:document-content>' % (element, url, CLICKABLE))
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.text")
        z.writestr("META-INF/manifest.xml",
                   '<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" '
                   'manifest:version="1.2"><manifest:file-entry manifest:full-path="/" '
                   'manifest:media-type="application/vnd.oasis.opendocument.text"/><manifest:file-entry '
                   'manifest:full-path="content.xml" manifest:media-type="text/xml"/>%s</manifest:manifest>'
                   % ('<manifest:file-entry manifest:full-path="%s" manifest:media-type="image/png"/>' % url
                      if picture else ""), zipfile.ZIP_DEFLATED)
        z.writestr("content.xml", content, zipfile.ZIP_DEFLATED)
        if picture:
            z.write(picture, url)


class Requests(http.server.BaseHTTPRequestHandler):
    """Records every request, whatever its method, and serves a picture."""
    seen = []
    picture = b""

    def parse_request(self):
        ok = super().parse_request()
        Requests.seen.append("%s %s" % (self.command, self.path))
        return ok

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "image/png")
        self.send_header("Content-Length", str(len(self.picture)))
        self.end_headers()
        self.wfile.write(self.picture)

    def log_message(self, *_args):
        pass


@unittest.skipUnless(ostrel_convert.find_converter(), "no office suite installed")
class OfficeSuite(unittest.TestCase):
    """The installed suite itself, in a working folder kept for the class so
    its prepared profile is made once."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = os.path.realpath(cls.tmp.name)
        cls.work = os.path.join(cls.dir, "work")
        os.makedirs(cls.work)
        cls.elsewhere = os.path.join(cls.dir, "elsewhere", "secret.png")
        os.makedirs(os.path.dirname(cls.elsewhere))
        png(cls.elsewhere)
        with open(cls.elsewhere, "rb") as picture:
            Requests.picture = picture.read()
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Requests)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        url = "http://127.0.0.1:%d/pic.png" % cls.server.server_address[1]
        cls.linked = []
        linked_object_odt = lambda path, target: linked_picture_odt(path, target, element="object")  # noqa: E731
        for name, make, target in (("web.docx", linked_picture_docx, url), ("web.odt", linked_picture_odt, url),
                                   ("web-object.odt", linked_object_odt, url.replace(".png", ".odt")),
                                   ("disk.docx", linked_picture_docx, "file://" + cls.elsewhere),
                                   ("disk.odt", linked_picture_odt, "file://" + cls.elsewhere)):
            make(os.path.join(cls.dir, name), target)
            cls.linked.append(os.path.join(cls.dir, name))
        # The first run prepares the profile the later runs copy.
        warm = os.path.join(cls.dir, "warm.txt")
        with open(warm, "w") as text:
            text.write("warm")
        assert ostrel_convert.to_pdf(warm, os.path.join(cls.work, "warm.json"))["pdf"]

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()
        cls.tmp.cleanup()

    def setUp(self):
        Requests.seen.clear()
        cache = os.path.join(self.work, ".pdfcache")
        for name in os.listdir(cache):
            if name.endswith(".pdf"):
                os.unlink(os.path.join(cache, name))

    def convert(self, source, **options):
        answer = ostrel_convert.to_pdf(source, os.path.join(self.work, "a.json"), **options)
        self.assertTrue(answer["pdf"], answer)
        with open(answer["pdf"], "rb") as pdf:
            return pdf.read()

    def test_linked_pictures_are_not_fetched_nor_embedded(self):
        # As the application runs it.
        for source in self.linked:
            with self.subTest(os.path.basename(source)):
                self.setUp()
                answer = os.path.join(self.work, "a.json")
                subprocess.run([sys.executable, os.path.join(ENGINE, "ostrel_gen.py"), "--to-pdf", source, answer],
                               check=True, capture_output=True, timeout=120)
                with open(answer) as text:
                    converted = json.load(text)["pdf"]
                with open(converted, "rb") as pdf:
                    pdf = pdf.read()
                self.assert_without_linked_content(pdf)
                if source.endswith(".odt"):
                    self.assertIn(CLICKABLE.encode(), pdf, "the clickable link stays")

    def test_each_layer_alone_keeps_linked_pictures_out(self):
        plain_copy = shutil_copy
        unblocked = tuple((path, name, "false" if name == "BlockUntrustedRefererLinks" else value)
                          for path, name, value in ostrel_convert.PROFILE_SETTINGS)
        layers = [
            ("the copy without outside links", [("PROFILE_SETTINGS", unblocked)], {"no_network": False}, self.linked),
            ("the profile", [("document_copy", plain_copy)], {"no_network": False}, self.linked),
        ]
        if ostrel_convert.no_network_prefix():
            layers.append(("the network namespace", [("document_copy", plain_copy), ("PROFILE_SETTINGS", unblocked)],
                           {}, [p for p in self.linked if os.path.basename(p).startswith("web.")]))
        for layer, patches, options, documents in layers:
            for source in documents:
                with self.subTest(layer=layer, document=os.path.basename(source)):
                    self.setUp()
                    with contextlib.ExitStack() as stack:
                        for name, value in patches:
                            stack.enter_context(mock.patch.object(ostrel_convert, name, value))
                        self.assert_without_linked_content(self.convert(source, **options))

    def assert_without_linked_content(self, pdf):
        self.assertTrue(pdf.startswith(b"%PDF-"))
        self.assertEqual(Requests.seen, [])
        self.assertEqual(pdf.replace(b" /Image", b"/Image").count(b"/Subtype/Image"), 0,
                         "a picture from outside the document is in the PDF")

    def test_a_picture_inside_the_document_still_shows(self):
        # The same picture, embedded: the PDF has it, so the check above can see one.
        source = os.path.join(self.dir, "inside.odt")
        linked_picture_odt(source, "Pictures/p.png", self.elsewhere)
        self.assertIn(b"/Subtype/Image", self.convert(source).replace(b" /Image", b"/Image"))

    def test_a_long_conversion_ends_with_its_run_however_the_run_ends(self):
        big = os.path.join(self.dir, "long.txt")
        with open(big, "w") as text:
            line = "a line of plain text that the suite lays out on many pages %d\n"
            text.writelines(line % i for i in range(120000))
        cache = os.path.join(self.work, ".pdfcache")
        ends = [
            ("the application's time limit (TERM to the run's group)", lambda run, parent: os.killpg(run.pid, signal.SIGTERM)),
            ("the engine killed", lambda run, parent: os.kill(run.pid, signal.SIGKILL)),
            ("the application gone", lambda run, parent: (parent.kill(), parent.wait())),
        ]
        for end, stop in ends:
            with self.subTest(end):
                parent = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(300)"])
                env = dict(os.environ, QMR_ENGINE_PARENT_PID=str(parent.pid), PYTHONDONTWRITEBYTECODE="1")
                run = subprocess.Popen([sys.executable, os.path.join(ENGINE, "ostrel_gen.py"), "--to-pdf", big,
                                        os.path.join(self.work, "long.json")],
                                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       start_new_session=True)
                try:
                    deadline = time.monotonic() + 60
                    while not [pid for pid in processes_naming(cache)
                               if cmdline(pid).split(b"\0")[0].endswith(b"soffice.bin")]:
                        self.assertIsNone(run.poll(), "the conversion ended before it could be stopped")
                        self.assertLess(time.monotonic(), deadline, "the suite never started")
                        time.sleep(0.05)
                    time.sleep(1)
                    self.assertIsNone(run.poll(), "the conversion ended before it could be stopped")
                    stop(run, parent)
                    run.wait(timeout=30)
                    deadline = time.monotonic() + 10
                    while (processes_naming(cache) or run_folders(cache)) and time.monotonic() < deadline:
                        time.sleep(0.05)
                    self.assertEqual(processes_naming(cache), [])
                    self.assertEqual(run_folders(cache), [])
                finally:
                    for process in (run, parent):
                        if process.poll() is None:
                            process.kill()
                            process.wait()
                    for pid in processes_naming(cache):
                        os.kill(pid, signal.SIGKILL)


def shutil_copy(source, run_folder):
    given = os.path.join(run_folder, "document." + ostrel_convert.extension(source))
    with open(source, "rb") as original, open(given, "wb") as copy:
        copy.write(original.read())
    return given


def cmdline(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as text:
            return text.read()
    except OSError:
        return b""


def alive(pid):
    """Whether the process runs (an unreaped zombie has ended)."""
    try:
        with open("/proc/%d/stat" % pid) as text:
            return text.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def run_folders(cache):
    return [name for name in os.listdir(cache) if name.startswith(".convert-")]

if __name__ == "__main__":
    unittest.main()
