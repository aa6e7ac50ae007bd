"""culvane_photo.py run as the application runs it: a child python3 with an
argument vector, on a folder of stand-in photos."""

import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(os.path.dirname(HERE), "culvane_photo.py")


def b64(names):
    return base64.b64encode(json.dumps(names).encode("utf-8")).decode("ascii")


def tree(folder):
    out = {}
    for root, dirs, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, folder)] = f.read()
    return out


class PhotoScript(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="qm-culvane-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.folder = os.path.join(self.home, "Trip")
        os.mkdir(self.folder)
        for name in ("a.jpg", "b.JPG", "c.heic", "\u00e9t\u00e9.png"):
            with open(os.path.join(self.folder, name), "wb") as f:
                f.write(name.encode("utf-8") * 3)

    def run_script(self, *args):
        env = dict(os.environ, HOME=self.home)
        done = subprocess.run([sys.executable, SCRIPT] + list(args), capture_output=True, env=env, timeout=60)
        lines = [l for l in done.stdout.decode("utf-8").splitlines() if l.strip()]
        self.assertTrue(lines, done.stderr.decode("utf-8", "replace"))
        return json.loads(lines[-1])

    def test_rejected_photos_move_aside_and_are_never_deleted_or_replaced(self):
        rejected = os.path.join(self.folder, "Rejected")
        os.mkdir(rejected)
        with open(os.path.join(rejected, "a.jpg"), "wb") as f:
            f.write(b"rejected earlier")
        before = tree(self.folder)
        answer = self.run_script("apply", "--dir", self.folder, "--reject-b64", b64(["a.jpg", "\u00e9t\u00e9.png", "gone.jpg"]))
        self.assertEqual(answer, {"ok": True, "rejected": 2, "missing": ["gone.jpg"], "folder": rejected})
        after = tree(self.folder)
        self.assertEqual(after["Rejected/a.jpg"], b"rejected earlier")
        self.assertEqual(after["Rejected/a (2).jpg"], before["a.jpg"])
        self.assertEqual(after["Rejected/\u00e9t\u00e9.png"], before["\u00e9t\u00e9.png"])
        self.assertEqual(sorted(after.values()), sorted(before.values()), "every photo is still somewhere")

    def test_names_that_are_not_plain_photo_names_refuse_the_whole_request(self):
        outside = os.path.join(self.home, "outside.jpg")
        with open(outside, "wb") as f:
            f.write(b"x")
        os.symlink(outside, os.path.join(self.folder, "link.jpg"))
        before = tree(self.folder)
        for names in (["a.jpg", "../outside.jpg"], ["a.jpg", "sub/x.jpg"], ["a.jpg", ".hidden.jpg"],
                      ["a.jpg", "notes.txt"], ["a.jpg", 5], [], "a.jpg"):
            with self.subTest(names):
                answer = self.run_script("apply", "--dir", self.folder, "--reject-b64", b64(names))
                self.assertIn("error", answer)
                self.assertEqual(tree(self.folder), before)
        answer = self.run_script("apply", "--dir", self.folder, "--reject-b64", "not base64!")
        self.assertIn("error", answer)
        answer = self.run_script("apply", "--dir", self.folder, "--reject-b64", b64(["link.jpg"]))
        self.assertEqual(answer["rejected"], 0, "a link is no photo of this folder")
        self.assertTrue(os.path.isfile(outside))

    def test_collecting_copies_into_the_album_and_removing_takes_only_the_copies(self):
        originals = tree(self.folder)
        # The folder's own albums folder is made on the first album.
        added = self.run_script("collectapply", "--album", "Best", "--dest", os.path.join(self.folder, "Albums"),
                                "--names-b64", b64(["a.jpg", "c.heic"]), "--dir", self.folder)
        album = os.path.join(self.folder, "Albums", "Best")
        self.assertEqual(added, {"ok": True, "added": 2, "already": 0, "album": album})
        self.assertEqual(tree(album), {"a.jpg": originals["a.jpg"], "c.heic": originals["c.heic"]})
        again = self.run_script("collectapply", "--album", "Best", "--dest", "", "--names-b64", b64(["a.jpg"]),
                                "--dir", self.folder)
        self.assertEqual((again["added"], again["already"]), (0, 1))

        elsewhere = os.path.join(self.home, "Albums")
        missing = self.run_script("collectapply", "--album", "Family", "--dest", elsewhere, "--names-b64",
                                  b64(["b.JPG"]), "--dir", self.folder)
        self.assertIn("error", missing, "another albums folder must exist")
        os.mkdir(elsewhere)
        other = self.run_script("collectapply", "--album", "Family", "--dest", elsewhere, "--names-b64",
                                b64(["b.JPG"]), "--dir", self.folder)
        self.assertEqual(other["album"], os.path.join(elsewhere, "Family"))

        removed = self.run_script("collectremove", "--album", "Best", "--dest", os.path.join(self.folder, "Albums"),
                                  "--names-b64", b64(["a.jpg", "b.JPG"]))
        self.assertEqual(removed["removed"], 1)
        self.assertEqual(tree(album), {"c.heic": originals["c.heic"]})
        for name, data in originals.items():
            self.assertEqual(tree(self.folder)[name], data, "originals stay")

    def test_album_names_that_leave_the_albums_folder_are_refused(self):
        for album in ("../x", ".hidden", "a/b", ""):
            with self.subTest(album):
                answer = self.run_script("collectapply", "--album", album, "--dest", "", "--names-b64",
                                         b64(["a.jpg"]), "--dir", self.folder)
                self.assertIn("error", answer)
        self.assertFalse(os.path.exists(os.path.join(self.folder, "Albums", "a.jpg")))
        self.assertFalse(os.path.exists(os.path.join(self.home, "x")))


if __name__ == "__main__":
    unittest.main()
