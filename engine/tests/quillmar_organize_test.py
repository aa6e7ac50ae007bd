"""quillmar_organize.py run as the application runs it: a child python3 with
an argument vector, in a private home, with stand-in model tools."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from review_scripts_test import HAVE_PDFTOTEXT, tiny_pdf

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(os.path.dirname(HERE), "quillmar_organize.py")


def snapshot(folder):
    """{relative path: bytes, or "dir" / "link -> target"} of everything
    under folder."""
    out = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            rel = os.path.relpath(path, folder)
            if os.path.islink(path):
                out[rel] = "link -> " + os.readlink(path)
            elif os.path.isdir(path):
                out[rel] = "dir"
            else:
                with open(path, "rb") as f:
                    out[rel] = f.read()
    return out


class OrganizerCase(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="qm-organize-home-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.folder = os.path.join(self.home, "Inbox")
        os.mkdir(self.folder)
        self.fm = None

    def write(self, rel, data):
        path = os.path.join(self.folder, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("utf-8"))
        return path

    def run_script(self, *args):
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env.update(HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "data"),
                   QMR_FM_BIN=self.fm or os.path.join(self.home, "no-model-tool"))
        done = subprocess.run([sys.executable, SCRIPT] + list(args), capture_output=True, env=env,
                              timeout=120)
        lines = [l for l in done.stdout.decode("utf-8").splitlines() if l.strip()]
        self.assertTrue(lines, done.stderr.decode("utf-8", "replace"))
        return json.loads(lines[-1]), done.stderr.decode("utf-8").splitlines()

    def log_folder(self):
        return os.path.join(self.home, "data", "Quillmar", "Organizer Log")

    def stand_in_model(self, status, reply):
        """A model tool that answers --status with `status`, any prompt with
        `reply`, and records each prompt it gets."""
        self.prompts = os.path.join(self.home, "prompts.log")
        self.fm = os.path.join(self.home, "fake-fm")
        with open(self.fm, "w") as f:
            f.write("#!/bin/sh\n"
                    "if [ \"$1\" = --status ]; then echo '%s'; exit 0; fi\n"
                    "cat >> '%s'; echo '---' >> '%s'\n"
                    "echo '%s'\n" % (json.dumps(status), self.prompts, self.prompts, reply))
        os.chmod(self.fm, 0o755)

    def plan_file(self, plan):
        path = os.path.join(self.home, "approved.json")
        with open(path, "w") as f:
            json.dump(plan, f)
        return path

    def manifests(self):
        folder = self.log_folder()
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


class Plan(OrganizerCase):
    def setUp(self):
        super().setUp()
        self.write("invoice_2024-03-05.pdf", tiny_pdf(["Amount due 120 EUR"]))
        self.write("Dear Sam.txt", "Dear Sam,\nsee you on March 7, 2024.\nKind regards")
        self.write("scratch.md", "nothing to go by")
        self.write(".hidden.pdf", tiny_pdf(["Invoice"]))
        self.write("photo.png", b"\x89PNG\r\n")
        self.write("Sub/inner.pdf", tiny_pdf(["Invoice"]))

    def test_plans_from_names_dates_and_text_and_changes_nothing(self):
        before = snapshot(self.folder)
        answer, progress = self.run_script("plan", "--folder", self.folder)
        self.assertEqual(snapshot(self.folder), before)
        plan = answer["plan"]
        self.assertEqual(plan["folder"], os.path.realpath(self.folder))
        self.assertEqual(answer["files"], 3)
        self.assertFalse(answer["model"])
        moves = {m["from"]: m["to"] for m in plan["moves"]}
        self.assertEqual(moves["invoice_2024-03-05.pdf"], "Invoices/2024-03-05 invoice.pdf")
        self.assertEqual(moves["Dear Sam.txt"], "Letters/2024-03-07 Dear Sam.txt")
        self.assertNotIn("scratch.md", moves, "nothing to go by: it stays where it is")
        self.assertEqual(["\u00b7 Reading %d/3" % i for i in (1, 2, 3)],
                         [" ".join(line.split(" ")[:3]) for line in progress])
        self.assertFalse(os.path.exists(self.log_folder()), "a plan keeps no record")

    @unittest.skipUnless(HAVE_PDFTOTEXT, "pdftotext is needed for the first page's text")
    def test_first_page_text_files_a_pdf_whose_name_says_nothing(self):
        self.write("scan0001.pdf", tiny_pdf(["INVOICE No 7 dated 2023-11-02", "Contract terms"]))
        answer, _ = self.run_script("plan", "--folder", self.folder)
        moves = {m["from"]: m["to"] for m in answer["plan"]["moves"]}
        self.assertEqual(moves["scan0001.pdf"], "Invoices/2023-11-02 scan0001.pdf")

    def test_a_target_never_aims_at_an_existing_entry(self):
        self.write("Invoices/2024-03-05 invoice.pdf", b"already filed")
        answer, _ = self.run_script("plan", "--folder", self.folder)
        moves = {m["from"]: m["to"] for m in answer["plan"]["moves"]}
        self.assertEqual(moves["invoice_2024-03-05.pdf"], "Invoices/2024-03-05 invoice (2).pdf")

    def test_the_model_is_asked_only_when_its_status_says_available(self):
        self.stand_in_model({"available": False, "reason": "noServer"}, "Taxes")
        answer, _ = self.run_script("plan", "--folder", self.folder)
        self.assertFalse(answer["model"])
        self.assertFalse(os.path.exists(self.prompts), "no prompt reaches an unavailable model")

        self.stand_in_model({"available": True}, "Taxes")
        answer, _ = self.run_script("plan", "--folder", self.folder)
        self.assertTrue(answer["model"])
        moves = {m["from"]: m["to"] for m in answer["plan"]["moves"]}
        self.assertEqual(moves["scratch.md"], "Taxes/scratch.md")
        with open(self.prompts) as f:
            self.assertIn("invoice_2024-03-05.pdf", f.read())

    def test_a_model_answer_that_is_no_folder_name_is_not_used(self):
        self.stand_in_model({"available": True}, "../../etc")
        answer, _ = self.run_script("plan", "--folder", self.folder)
        moves = {m["from"]: m["to"] for m in answer["plan"]["moves"]}
        self.assertEqual(moves["invoice_2024-03-05.pdf"], "Invoices/2024-03-05 invoice.pdf")
        self.assertTrue(all(".." not in m["to"] for m in answer["plan"]["moves"]))

    def test_a_missing_folder_is_refused(self):
        answer, _ = self.run_script("plan", "--folder", os.path.join(self.home, "gone"))
        self.assertEqual(answer, {"error": "That folder could not be opened."})


class ApplyAndUndo(OrganizerCase):
    def setUp(self):
        super().setUp()
        self.write("invoice_2024-03-05.pdf", tiny_pdf(["Amount due"]))
        self.write("Dear Sam.txt", "Dear Sam,\nKind regards")
        self.write("report 2023.01.31.md", "findings")
        self.write("Letters/old.txt", "kept")

    def test_plan_apply_undo_restores_the_folder_byte_for_byte(self):
        before = snapshot(self.folder)
        planned, _ = self.run_script("plan", "--folder", self.folder)
        self.assertEqual(len(planned["plan"]["moves"]), 3)
        applied, progress = self.run_script("apply", "--plan", self.plan_file(planned))
        self.assertTrue(applied["ok"])
        self.assertEqual(applied["moved"], 3)
        self.assertEqual(os.path.dirname(applied["manifest"]), self.log_folder())
        after = snapshot(self.folder)
        self.assertEqual(after["Invoices/2024-03-05 invoice.pdf"], before["invoice_2024-03-05.pdf"])
        self.assertEqual(after["Reports/2023-01-31 report.md"], b"findings")
        self.assertEqual(after["Letters/old.txt"], b"kept")
        self.assertNotIn("Dear Sam.txt", after)
        self.assertTrue(any(line.startswith("\u00b7 Moving ") and line.endswith("3/3") for line in progress))

        undone, _ = self.run_script("undo", "--manifest", applied["manifest"])
        self.assertEqual(undone["restored"], 3)
        self.assertTrue(undone["ok"])
        self.assertEqual(snapshot(self.folder), before)

        again, _ = self.run_script("undo", "--manifest", applied["manifest"])
        self.assertIn("error", again)
        self.assertEqual(snapshot(self.folder), before)

    def test_the_plan_object_alone_is_taken_as_approved(self):
        self.write("b.txt", "b")
        plan = {"folder": self.folder, "moves": [{"from": "b.txt", "to": "New/b.txt"}]}
        applied, _ = self.run_script("apply", "--plan", self.plan_file(plan))
        self.assertEqual(applied["moved"], 1)
        self.assertTrue(os.path.isfile(os.path.join(self.folder, "New", "b.txt")))

    def test_plans_reaching_outside_or_replacing_are_refused_whole(self):
        outside = os.path.join(self.home, "Outside")
        os.mkdir(outside)
        with open(os.path.join(outside, "secret.pdf"), "w") as f:
            f.write("secret")
        os.symlink(outside, os.path.join(self.folder, "out"))
        os.symlink(os.path.join(outside, "secret.pdf"), os.path.join(self.folder, "link.pdf"))
        good = {"from": "Dear Sam.txt", "to": "Letters/Dear Sam.txt"}
        cases = [
            ("absolute target", {"from": "invoice_2024-03-05.pdf", "to": outside + "/x.pdf"}),
            ("dot-dot target", {"from": "invoice_2024-03-05.pdf", "to": "../x.pdf"}),
            ("dot-dot inside a path", {"from": "invoice_2024-03-05.pdf", "to": "A/../../x.pdf"}),
            ("dot-dot source", {"from": "../Outside/secret.pdf", "to": "x.pdf"}),
            ("through a folder link", {"from": "invoice_2024-03-05.pdf", "to": "out/x.pdf"}),
            ("source through a folder link", {"from": "out/secret.pdf", "to": "x.pdf"}),
            ("a linked source", {"from": "link.pdf", "to": "x.pdf"}),
            ("an existing target", {"from": "invoice_2024-03-05.pdf", "to": "Letters/old.txt"}),
            ("the same target twice", {"from": "report 2023.01.31.md", "to": "Letters/Dear Sam.txt"}),
            ("a missing source", {"from": "gone.pdf", "to": "x.pdf"}),
            ("not a path", {"from": 7, "to": "x.pdf"}),
        ]
        before, outside_before = snapshot(self.folder), snapshot(outside)
        for label, bad in cases:
            with self.subTest(label):
                plan = {"folder": self.folder, "moves": [good, bad]}
                answer, _ = self.run_script("apply", "--plan", self.plan_file(plan))
                self.assertEqual(list(answer), ["error"])
                self.assertTrue(answer["error"].endswith("Nothing was changed."), answer["error"])
                self.assertEqual(snapshot(self.folder), before)
                self.assertEqual(snapshot(outside), outside_before)
        self.assertEqual(self.manifests(), [])

    def test_a_folder_reached_through_a_link_or_missing_is_refused(self):
        link = os.path.join(self.home, "alias")
        os.symlink(self.folder, link)
        for folder in (link, os.path.join(self.home, "gone"), "relative/folder"):
            with self.subTest(folder):
                plan = {"folder": folder, "moves": [{"from": "Dear Sam.txt", "to": "x.txt"}]}
                answer, _ = self.run_script("apply", "--plan", self.plan_file(plan))
                self.assertIn("error", answer)
        self.assertTrue(os.path.isfile(os.path.join(self.folder, "Dear Sam.txt")))

    def test_a_foreign_manifest_is_refused_and_nothing_moves(self):
        planned, _ = self.run_script("plan", "--folder", self.folder)
        applied, _ = self.run_script("apply", "--plan", self.plan_file(planned))
        organized = snapshot(self.folder)
        foreign = os.path.join(self.home, "organize-foreign.json")
        shutil.copy(applied["manifest"], foreign)
        sneaky = os.path.join(self.log_folder(), "organize-link.json")
        os.symlink(foreign, sneaky)
        for manifest in (foreign, sneaky, os.path.join(self.log_folder(), "..", "organize-x.json"), ""):
            with self.subTest(manifest):
                answer, _ = self.run_script("undo", "--manifest", manifest)
                self.assertIn("error", answer)
                self.assertEqual(snapshot(self.folder), organized)

    def test_undo_refuses_whole_when_a_name_was_taken_meanwhile(self):
        planned, _ = self.run_script("plan", "--folder", self.folder)
        applied, _ = self.run_script("apply", "--plan", self.plan_file(planned))
        self.write("Dear Sam.txt", "a new file with the old name")
        organized = snapshot(self.folder)
        answer, _ = self.run_script("undo", "--manifest", applied["manifest"])
        self.assertIn("already exists", answer["error"])
        self.assertEqual(snapshot(self.folder), organized)


if __name__ == "__main__":
    unittest.main()
