"""The review generator and the draft differ, run as the application runs
them: a child python3 with an argument vector, in a private home."""
import html
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import zipfile

ENGINE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
HAVE_PDFTOTEXT = shutil.which("pdftotext") is not None


def tiny_pdf(lines_per_page):
    """A PDF with one Helvetica text line per entry, pages in order, with
    exact cross-reference offsets."""
    objects = []
    pages = []
    font_id = 3
    next_id = 4
    for line in lines_per_page:
        content = ("BT /F1 24 Tf 72 700 Td (%s) Tj ET" % line).encode("latin-1")
        page_id, content_id = next_id, next_id + 1
        next_id += 2
        pages.append(page_id)
        objects.append((page_id, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                        b"/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % content_id))
        objects.append((content_id, b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content)))
    kids = b" ".join(b"%d 0 R" % p for p in pages)
    objects = [(1, b"<< /Type /Catalog /Pages 2 0 R >>"),
               (2, b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, len(pages))),
               (font_id, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")] + objects
    objects.sort()
    out = b"%PDF-1.4\n"
    offsets = {}
    for num, body in objects:
        offsets[num] = len(out)
        out += b"%d 0 obj\n%s\nendobj\n" % (num, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for num in range(1, len(objects) + 1):
        out += b"%010d 00000 n \n" % offsets[num]
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class ScriptCase(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="qm-engine-home-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.work = os.path.join(self.home, "Ostrel Review and Compare")
        os.makedirs(self.work)
        self.docs = os.path.join(self.home, "docs")
        os.makedirs(self.docs)

    def run_script(self, name, args):
        env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "data"),
                   PYTHONDONTWRITEBYTECODE="1")
        env.pop("QMR_ENGINE_PARENT_PID", None)
        return subprocess.run([sys.executable, os.path.join(ENGINE, name)] + args, env=env,
                              capture_output=True, text=True, timeout=120)

    def write(self, name, data):
        path = os.path.join(self.docs, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)
        return path


class GeneratorTest(ScriptCase):
    def generate(self, paths, mode=None, options=()):
        loading = os.path.join(self.work, ".loading-test.html")
        with open(loading, "w") as f:
            f.write("<p>preparing</p>")
        args = (["--choose", "--loading-file", loading] + (["--mode", mode] if mode else []) + list(options)
                + ["--"] + paths)
        done = self.run_script("ostrel_gen.py", args)
        self.assertEqual(done.returncode, 0, done.stderr + done.stdout)
        # The loading page names the result the way the application reads it.
        text = read(loading)
        start = text.index("location.replace(") + len("location.replace(")
        url = json.loads(text[start:text.index(");", start)])
        self.assertTrue(url.startswith("file://"))
        result = urllib.parse.unquote(url[len("file://"):])
        self.assertEqual(os.path.dirname(result), self.work)
        self.assertTrue(os.path.basename(result).startswith(".") and result.endswith(".html"))
        return read(result)

    def test_a_folder_lists_its_documents_each_opening_in_the_reader(self):
        pdf = self.write("Folder/Contract.pdf", tiny_pdf(["one"]))
        notes = self.write("Folder/sub/notes.md", "# notes")
        self.write("Folder/.hidden.pdf", tiny_pdf(["no"]))
        self.write("Folder/picture.xyz", "not a document")
        page = self.generate([os.path.join(self.docs, "Folder")], mode="rank")
        links = re.findall(r'href="qeliz://reader\?path=([^"]+)"', page)
        self.assertEqual([urllib.parse.unquote(l) for l in links], [pdf, notes])
        self.assertIn("Rank mode", page)
        self.assertIn("Content-Security-Policy", page)

    def test_photo_sort_pages_list_the_photos_and_run_only_their_own_script(self):
        import base64
        import hashlib
        for name in ("b.jpg", "A.png", ".hidden.jpg", "notes.txt", "Albums/Best/A.png"):
            self.write("Trip/" + name, b"x")
        folder = os.path.join(self.docs, "Trip")
        for mode, switch in (("single", "qeliz://culvanemode?to=collect"), ("collect", "qeliz://culvanemode?to=sort")):
            with self.subTest(mode):
                page = self.generate([folder], mode=mode)
                self.assertEqual(re.findall(r'data-name="([^"]+)"', page), ["A.png", "b.jpg"])
                self.assertIn(switch, page)
                policy = re.search(r'http-equiv="Content-Security-Policy" content="([^"]+)"', page).group(1)
                script = re.search(r"<script>(.*?)</script>", page, re.S).group(1)
                digest = base64.b64encode(hashlib.sha256(script.encode("utf-8")).digest()).decode("ascii")
                self.assertIn("script-src 'sha256-%s'" % digest, policy.replace("&#x27;", "'"))
                data = json.loads(re.search(r'id="culvane-data">(.*?)</script>', page, re.S).group(1))
                self.assertEqual(data["dir"], folder)
                self.assertEqual(data["albums"], {"Best": ["A.png"]})
        self.assertIn('id="apply"', self.generate([folder], mode="sort"))
        self.assertIn('href="qeliz://cull"', self.generate([folder], mode="sort"), "another folder to sort")
        self.assertNotIn('id="bake"', self.generate([folder], mode="sort"), "no bake configured")
    def test_chosen_files_get_the_tools_bar_and_only_its_script_may_run(self):
        pdf = self.write("Folder/Contract.pdf", tiny_pdf(["one"]))
        photo = self.write("Folder/IMG_1.JPG", b"\xff\xd8\xff")
        page = self.generate([os.path.join(self.docs, "Folder")])
        boxes = re.findall(r'class="pick" data-path="([^"]+)"', page)
        self.assertEqual(sorted(html.unescape(b) for b in boxes), sorted([pdf, photo]))
        ops = re.findall(r'<button type="button" data-op="([a-z]+)">', page)
        self.assertEqual(ops, ["compress", "split", "blank", "toimages", "merge", "imagestopdf"])
        self.assertIn('id="toolsbar" role="toolbar"', page)
        # The picture is listed to be chosen, not opened in the reader.
        self.assertNotIn("reader?path=" + urllib.parse.quote(photo, safe=""), page)
        nonce = re.search(r"script-src 'nonce-([0-9a-f]+)'", html.unescape(page)).group(1)
        self.assertEqual(re.findall(r'<script nonce="([^"]+)">', page), [nonce])
        self.assertIn("QmrToolOpCore", page)
        # The file actions go with the same bar; a new folder is made in the folder shown.
        self.assertEqual(re.findall(r'data-action="([a-z]+)"', page),
                         ["move", "moveinto", "newfolder", "rename", "opendefault", "reveal", "trash", "print", "signrun"])
        self.assertIn('<select id="fa-dest" aria-label="Folder to move into">', page)
        self.assertIn('data-folder="%s"' % html.escape(os.path.abspath(os.path.join(self.docs, "Folder"))), page)
        self.assertIn("QmrFileActionsCore", page)
        # Chosen documents can open each in its own tab.
        self.assertIn('id="open-separately"', page)
        self.assertIn("qmrSend('qeliz://openseparately?paths=' + encodeURIComponent(JSON.stringify(paths))",
                      page)
        # Commands leave through the pages' one sender, carried in the script.
        self.assertIn("root.qmrSend = send;", page)
        self.assertNotIn("location.href = ", page.replace("win.location.href = ", ""))
        # The chosen documents can be signed one after another.
        self.assertIn("QmrSignRunCore", page)
        self.assertIn("qeliz://signrun?paths=", page)
        # An empty folder has nothing to choose: no bar, no script.
        os.makedirs(os.path.join(self.docs, "Empty"))
        empty = self.generate([os.path.join(self.docs, "Empty")])
        self.assertNotIn("<script", empty)
        self.assertNotIn("script-src", empty)

    def test_grid_items_carry_what_the_sort_reads_and_the_grid_controls_come_with_the_bar(self):
        big = self.write("Folder/b big.pdf", tiny_pdf(["one", "two", "three"]))
        small = self.write("Folder/a&small.md", "# x")
        os.utime(big, (1700000000.5, 1700000000.5))
        page = self.generate([os.path.join(self.docs, "Folder")])
        facts = {html.unescape(m[0]): m[1:] for m in re.findall(
            r'<li data-path="([^"]+)" data-name="[^"]+" data-date="([^"]+)" data-size="(\d+)" data-kind="([^"]*)">',
            page)}
        self.assertEqual(facts[big], ("1700000000.500", str(os.path.getsize(big)), "pdf"))
        self.assertEqual(facts[small][1:], (str(os.path.getsize(small)), "md"))
        self.assertIn('data-name="a&amp;small.md"', page)
        # The controls, and the functions the View menu calls, in the page's one script.
        self.assertIn('<input type="range" id="tw" min="120" max="380" step="20" value="180"', page)
        self.assertEqual(re.findall(r'<option value="([a-z]*)">', page), ["", "name", "date", "size", "type"])
        self.assertIn('id="slideshow-go"', page)
        script = re.search(r'<script nonce="[^"]+">(.*?)</script>', page, re.S).group(1)
        for name in ("window.setTW", "window.setSort", "window.toggleSlideshow", "window.rotate",
                     "window.editFocused", "QmrGridCore"):
            self.assertIn(name, script)
        self.assertIn("ul.docs{grid-template-columns:repeat(auto-fill,minmax(var(--tw),1fr))}", page)
        # Nothing listed: nothing to arrange.
        os.makedirs(os.path.join(self.docs, "Empty"))
        self.assertNotIn('id="tw"', self.generate([os.path.join(self.docs, "Empty")]))

    def test_a_folder_review_shows_the_types_chosen_and_offers_its_choices(self):
        pdf = self.write("Folder/Contract.pdf", tiny_pdf(["one"]))
        notes = self.write("Folder/notes.md", "# notes")
        folder = os.path.join(self.docs, "Folder")
        listed = lambda page: [urllib.parse.unquote(l) for l in re.findall(r'href="qeliz://reader\?path=([^"]+)"', page)]
        cases = [
            ([], [pdf, notes], "All types"),
            (["--include-types=pdf"], [pdf], "PDF"),
            (["--include-types= .MD ,"], [notes], "MD"),
            (["--include-types=-x"], [], None),  # a type found nowhere here
            (["--include-types=,"], [pdf, notes], "All types"),  # names none: every type
        ]
        for options, docs, current in cases:
            page = self.generate([folder], options=options)
            self.assertEqual(listed(page), docs, options)
            if current:
                self.assertIn('<span class="on" aria-current="true">%s</span>' % current, page, options)
            else:
                self.assertNotIn('class="on"', page, options)
            self.assertIn('href="qeliz://addfolder"', page)
            self.assertIn('href="qeliz://adjust"', page)
        chosen = self.generate([folder], options=["--include-types=pdf"])
        self.assertIn('href="qeliz://review?types=null"', chosen)
        self.assertIn('href="qeliz://review?types=md"', chosen)
        self.assertIn('id="timeline-go"', chosen)
        self.assertIn("'qeliz://timelinego?paths='", chosen)
        # A set of documents is not a folder review: no choices.
        self.assertNotIn("qeliz://addfolder", self.generate([pdf, notes]))

    def test_a_name_with_markup_and_a_line_feed_stays_text(self):
        odd = self.write('Folder/a "quoted"\n<b>name</b>.txt', "text")
        page = self.generate([os.path.join(self.docs, "Folder")])
        self.assertNotIn("<b>name</b>", page)
        self.assertIn(urllib.parse.quote(odd, safe=""), page)

    def test_only_a_set_of_documents_gets_the_separately_switch(self):
        a = self.write("a.pdf", tiny_pdf(["a"]))
        b = self.write("b.docx", "not really a document")
        folder = os.path.dirname(a)
        cases = [
            ([a, b], None, True),
            ([a], None, False),            # one document is not a set
            ([a, folder], None, False),    # a folder among them
            ([a, b], "rank", False),       # a run in a mode
        ]
        for paths, mode, switch in cases:
            page = self.generate(paths, mode)
            self.assertEqual('href="qeliz://multidoc?mode=separately"' in page, switch, (paths, mode))

    def test_a_folder_review_can_be_pinned_and_every_review_rebuilt(self):
        a = self.write("A & B/a.pdf", tiny_pdf(["a"]))
        folder = os.path.dirname(a)
        for paths, pinned in (([folder], folder), ([a], None), ([a, folder], folder)):
            page = html.unescape(self.generate(paths))
            pins = re.findall(r'href="qeliz://pin\?path=([^"]+)"', page)
            self.assertEqual([urllib.parse.unquote(p) for p in pins], [pinned] if pinned else [], paths)
            self.assertIn('href="qeliz://recache"', page, paths)
    def test_the_folder_page_is_laid_out_as_configured_and_switches_the_setting(self):
        pdf = self.write("Folder/Contract.pdf", tiny_pdf(["one"]))
        config = os.path.join(self.home, "data", "Quillmar", "config.json")
        os.makedirs(os.path.dirname(config))
        cases = [
            (None, "grid"),
            ({"folder_view": "filmstrip"}, "filmstrip"),
            ({"folder_view": "list"}, "list"),
            ({"folder_view": "Column"}, "grid"),   # not a view: letter case counts
            ({"folder_view": 3}, "grid"),
            ("not json", "grid"),
        ]
        for stored, view in cases:
            if stored is None:
                if os.path.exists(config):
                    os.remove(config)
            else:
                with open(config, "w") as f:
                    f.write(stored if isinstance(stored, str) else json.dumps(stored))
            page = self.generate([os.path.dirname(pdf)])
            self.assertIn('<ul class="docs view-%s">' % view, page, stored)
            for mode in ("grid", "list", "column", "filmstrip"):
                link = '<a href="qeliz://setview?mode=%s" data-view="%s"' % (mode, mode)
                self.assertIn(link + (' aria-current="true">' if mode == view else ">"), page, (stored, mode))

    @unittest.skipUnless(HAVE_PDFTOTEXT, "pdftotext (poppler-utils) is not installed")
    def test_compare_boxes_the_changed_word_on_both_sides(self):
        a = self.write("old.pdf", tiny_pdf(["Same first page", "The fee is ten dollars"]))
        b = self.write("new.pdf", tiny_pdf(["Same first page", "The fee is twelve dollars"]))
        page = self.generate([a, b], mode="compare")
        self.assertIn("1 word removed · 1 word added", page)
        sides = page.split('<section class="side"')[1:]
        self.assertEqual(len(sides), 2)
        for side, kind, path in ((sides[0], "del", a), (sides[1], "ins", b)):
            pages = side.split('<div class="pg"')[1:]
            self.assertEqual(len(pages), 2)
            self.assertIn("xqpage://document/?p=" + urllib.parse.quote(path, safe=""), side)
            self.assertNotIn('class="box', pages[0], "the unchanged page has no box")
            self.assertEqual(pages[1].count('class="box %s"' % kind), 1)

    def test_compare_of_text_files_marks_words(self):
        a = self.write("a.txt", "alpha beta gamma")
        b = self.write("b.md", "alpha delta gamma")
        page = self.generate([a, b], mode="compare")
        self.assertIn('<mark class="del">beta</mark>', page)
        self.assertIn('<mark class="ins">delta</mark>', page)

    def test_a_comparison_that_fails_still_replaces_the_loading_page(self):
        page = self.generate([self.write("only.pdf", tiny_pdf(["x"]))], mode="compare")
        self.assertIn("could not be prepared", page)


class MultiDiffTest(ScriptCase):
    def multi_diff(self, request):
        req = os.path.join(self.home, "req.json")
        out = os.path.join(self.home, "out.json")
        with open(req, "w") as f:
            json.dump(request, f)
        done = self.run_script("quillmar_diff.py", ["--multi-diff", req, out])
        return done, out

    def test_pairs_of_text_and_docx_drafts(self):
        d0 = self.write("d0.txt", "one two three")
        d1 = self.write("d1.md", "one two four")
        d2 = os.path.join(self.docs, "d2.docx")
        with zipfile.ZipFile(d2, "w") as z:
            z.writestr("word/document.xml", "<w:document><w:body><w:p><w:r><w:t>one five four"
                                            "</w:t></w:r></w:p></w:body></w:document>")
        done, out = self.multi_diff({"paths": [d0, d1, d2], "meta": True, "pairs": [[2, 0], [1, 1]]})
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(json.loads(done.stdout.strip().splitlines()[-1]), {"ok": True})
        result = json.loads(read(out))
        self.assertEqual([d["words"] for d in result["drafts"]], [3, 3, 3])
        self.assertEqual(sorted(result["diffs"]), ["1>1", "2>0"])
        self.assertEqual(result["diffs"]["1>1"]["added"], 0)
        self.assertEqual(result["diffs"]["2>0"]["removed"], 2)
        self.assertEqual(result["diffs"]["2>0"]["added"], 2)

    def test_a_bad_request_answers_an_error_and_writes_nothing(self):
        req = os.path.join(self.home, "req.json")
        with open(req, "w") as f:
            f.write("[not json")
        out = os.path.join(self.home, "out.json")
        done = self.run_script("quillmar_diff.py", ["--multi-diff", req, out])
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("error", json.loads(done.stdout.strip().splitlines()[-1]))
        self.assertFalse(os.path.exists(out))


HAVE_PDFTOPPM = shutil.which("pdftoppm") is not None and shutil.which("pdfinfo") is not None


class RenderPagesTest(ScriptCase):
    def render(self, source):
        out = os.path.join(self.work, ".pages-TEST.json")
        done = self.run_script("ostrel_gen.py", ["--render-pages", source, out])
        self.assertEqual(done.returncode, 0, done.stderr + done.stdout)
        return json.loads(read(out))

    @unittest.skipUnless(HAVE_PDFTOPPM, "needs poppler-utils")
    def test_a_pdf_gives_a_picture_of_each_page_in_order(self):
        # A name an option parser or a shell would misread reaches the tools intact.
        pdf = self.write('-v "x" $HOME.pdf', tiny_pdf(["one", "two"]))
        answer = self.render(pdf)
        self.assertEqual(answer["path"], pdf)
        self.assertEqual(answer["count"], 2)
        self.assertFalse(answer["needs_converter"])
        self.assertEqual([p["page"] for p in answer["pages"]], [1, 2])
        for p in answer["pages"]:
            self.assertTrue(p["src"].startswith("data:image/png;base64,iVBORw0KGgo"))
        self.assertEqual(sorted(os.listdir(self.work)), [".pages-TEST.json"])

    def test_a_file_that_cannot_be_drawn_gives_no_pages(self):
        for source in (os.path.join(self.docs, "gone.pdf"), self.write("broken.pdf", b"%PDF-1.4 not really")):
            with self.subTest(source):
                answer = self.render(source)
                self.assertEqual((answer["path"], answer["pages"], answer["needs_converter"]), (source, [], False))

    def test_the_folder_page_offers_the_pages_of_each_document(self):
        pdf = self.write("Folder/Contract.pdf", tiny_pdf(["one"]))
        page = GeneratorTest.generate(self, [os.path.join(self.docs, "Folder")])
        self.assertEqual([html.unescape(p) for p in re.findall(r'class="pagesbtn" data-path="([^"]+)"', page)], [pdf])
        self.assertIn('id="pagespanel"', page)
        self.assertIn("qeliz://pages?path=", page)


if __name__ == "__main__":
    unittest.main()
