"""What the engine keeps for the application is the user's alone: its folders
(the working folder, the support folder and what is below them) are 0700 and
its files 0600 under an open umask, while folders the person's own documents
are sorted into follow the umask. The scripts run as the application runs
them: a child python3 in a private home."""
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

ENGINE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
sys.path.insert(0, ENGINE)

import quillmar_engine as engine  # noqa: E402

WORK_NAME = "Ostrel Review and Compare"


def mode_of(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


class PrivateCase(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="qm-private-home-")
        self.addCleanup(shutil.rmtree, self.home, True)
        # The umask most desktops run with: without care, what is made is
        # readable by everyone.
        saved = os.umask(0o022)
        self.addCleanup(os.umask, saved)

    def run_script(self, name, *args):
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env.update(HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "data"),
                   QMR_FM_BIN=os.path.join(self.home, "no-model-tool"), PYTHONDONTWRITEBYTECODE="1")
        env.pop("QMR_ENGINE_PARENT_PID", None)
        done = subprocess.run([sys.executable, os.path.join(ENGINE, name)] + list(args), env=env,
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr + done.stdout)
        return json.loads(done.stdout.splitlines()[-1])


class Helpers(PrivateCase):
    def test_private_folder_makes_and_tightens_folders(self):
        cases = [
            # (label, folder to ask for, what is there before, folders that must be 0700)
            ("missing with missing parents", "a/b/c", None, ["a", "a/b", "a/b/c"]),
            ("left open by an earlier run", "old", 0o755, ["old"]),
            ("open to the group only", "group", 0o770, ["group"]),
            ("already private", "closed", 0o700, ["closed"]),
        ]
        for label, rel, before, private in cases:
            with self.subTest(label):
                path = os.path.join(self.home, rel)
                if before is not None:
                    os.mkdir(path)
                    os.chmod(path, before)
                self.assertEqual(engine.private_folder(path), path)
                for folder in private:
                    self.assertEqual(mode_of(os.path.join(self.home, folder)), 0o700, folder)

    def test_private_folder_refuses_a_file_in_the_way(self):
        blocker = os.path.join(self.home, "file")
        with open(blocker, "w") as f:
            f.write("x")
        with self.assertRaises(NotADirectoryError):
            engine.private_folder(blocker)
        with self.assertRaises(OSError):
            engine.private_folder(os.path.join(blocker, "below"))
        self.assertEqual(mode_of(blocker), 0o644, "the file in the way is left as it was")

    def test_open_private_writes_owner_only_files(self):
        fresh = os.path.join(self.home, "new.json")
        old = os.path.join(self.home, "old.json")
        with open(old, "w") as f:
            f.write("an older answer")
        os.chmod(old, 0o644)
        for path in (fresh, old):
            with engine.open_private(path) as out:
                out.write("{}")
            with open(path) as f:
                self.assertEqual(f.read(), "{}")
            self.assertEqual(mode_of(path), 0o600, path)
        link = os.path.join(self.home, "link.json")
        os.symlink(os.path.join(self.home, "elsewhere.json"), link)
        with self.assertRaises(OSError):
            engine.open_private(link)
        self.assertFalse(os.path.exists(os.path.join(self.home, "elsewhere.json")))


class Scripts(PrivateCase):
    def test_a_review_page_is_private_in_a_private_working_folder(self):
        docs = os.path.join(self.home, "docs")
        os.mkdir(docs)
        with open(os.path.join(docs, "notes.md"), "w") as f:
            f.write("# notes")
        work = os.path.join(self.home, WORK_NAME)
        for label in ("made by the run", "left open by an earlier run"):
            with self.subTest(label):
                if os.path.isdir(work):
                    os.chmod(work, 0o755)
                result = self.run_script("ostrel_gen.py", "--choose", "--", docs)["result"]
                self.assertEqual(os.path.dirname(result), work)
                self.assertEqual(mode_of(work), 0o700)
                self.assertEqual(mode_of(result), 0o600)

    def test_the_pages_answer_is_private(self):
        work = os.path.join(self.home, WORK_NAME)
        os.mkdir(work, 0o700)
        answer = os.path.join(work, ".pages-test.json")
        self.run_script("ostrel_gen.py", "--render-pages", os.path.join(self.home, "missing.pdf"), answer)
        with open(answer, encoding="utf-8") as f:
            self.assertEqual(json.load(f)["pages"], [])
        self.assertEqual(mode_of(answer), 0o600)

    def test_the_organizer_log_is_private_and_the_sorted_folder_follows_the_umask(self):
        inbox = os.path.join(self.home, "Inbox")
        os.mkdir(inbox)
        with open(os.path.join(inbox, "invoice_2024-03-05.pdf"), "wb") as f:
            f.write(b"%PDF-1.4\n")
        planned = self.run_script("quillmar_organize.py", "plan", "--folder", inbox)
        plan = os.path.join(self.home, "approved.json")
        with open(plan, "w") as f:
            json.dump(planned, f)
        applied = self.run_script("quillmar_organize.py", "apply", "--plan", plan)
        self.assertTrue(applied["ok"], applied)
        support = os.path.join(self.home, "data", "Quillmar")
        self.assertEqual(mode_of(support), 0o700)
        self.assertEqual(mode_of(os.path.dirname(applied["manifest"])), 0o700)
        self.assertEqual(mode_of(applied["manifest"]), 0o600)
        # The person's own folder is theirs to share: what is made there keeps the umask.
        self.assertEqual(mode_of(os.path.join(inbox, "Invoices")), 0o755)


if __name__ == "__main__":
    unittest.main()
