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
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env.update(HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "data"))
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

    def collect(self, names, album="Best"):
        return self.run_script("collectapply", "--album", album, "--dest", os.path.join(self.folder, "Albums"),
                               "--names-b64", b64(names), "--dir", self.folder)

    def remove(self, names, album="Best", dest=None, folder=None):
        return self.run_script("collectremove", "--album", album,
                               "--dest", os.path.join(self.folder, "Albums") if dest is None else dest,
                               "--names-b64", b64(names), "--dir", folder or self.folder)

    def test_collecting_copies_into_the_album_and_removing_names_only_its_own_copies(self):
        originals = tree(self.folder)
        # The folder's own albums folder is made on the first album.
        added = self.collect(["a.jpg", "c.heic"])
        album = os.path.join(self.folder, "Albums", "Best")
        self.assertEqual(added, {"ok": True, "added": 2, "already": 0, "album": album})
        self.assertEqual(tree(album), {"a.jpg": originals["a.jpg"], "c.heic": originals["c.heic"]},
                         "the album holds the copies and nothing else")
        again = self.run_script("collectapply", "--album", "Best", "--dest", "", "--names-b64", b64(["a.jpg"]),
                                "--dir", self.folder)
        self.assertEqual((again["added"], again["already"]), (0, 1))

        # The script names the copies to take out, with their identity; the
        # application moves them to the Trash. The script itself removes nothing.
        before = tree(self.home)
        removed = self.remove(["a.jpg", "b.JPG"])
        st = os.lstat(os.path.join(album, "a.jpg"))
        self.assertEqual(removed, {"ok": True, "album": album, "copies": [
            {"name": "a.jpg", "dev": st.st_dev, "ino": st.st_ino, "size": st.st_size}]})
        self.assertEqual(tree(self.home), before)

    def test_albums_live_only_in_the_folders_own_albums_folder(self):
        elsewhere = os.path.join(self.home, "Albums")
        os.mkdir(elsewhere)
        answer = self.run_script("collectapply", "--album", "Family", "--dest", elsewhere, "--names-b64",
                                 b64(["b.JPG"]), "--dir", self.folder)
        self.assertIn("error", answer)
        self.assertEqual(os.listdir(elsewhere), [])

    def test_removal_refuses_what_this_sort_did_not_copy_and_touches_nothing(self):
        self.collect(["a.jpg", "b.JPG", "c.heic"])
        album = os.path.join(self.folder, "Albums", "Best")
        pictures = os.path.join(self.home, "Pictures")
        os.mkdir(pictures)
        with open(os.path.join(pictures, "IMG_0001.jpg"), "wb") as f:
            f.write(b"a photo of the person's own")
        other = os.path.join(self.home, "Other")
        os.makedirs(os.path.join(other, "Best"))
        with open(os.path.join(other, "Best", "a.jpg"), "wb") as f:
            f.write(b"not a copy")
        # A file put into the album by hand, and copies changed after copying:
        # one replaced by another file, one rewritten in place at the same size.
        with open(os.path.join(album, "hand.jpg"), "wb") as f:
            f.write(b"put here by hand")
        replacement = os.path.join(self.home, "replacement.jpg")
        with open(replacement, "wb") as f:
            f.write(b"another photo")
        os.replace(replacement, os.path.join(album, "b.JPG"))
        with open(os.path.join(album, "c.heic"), "r+b") as f:
            f.write(b"X")
        os.symlink(other, os.path.join(self.folder, "Albums", "Linked"))
        albums = os.path.join(self.folder, "Albums")
        cases = [
            ("an absolute folder elsewhere", dict(album="Pictures", dest=self.home), ["IMG_0001.jpg"]),
            ("a way out with ..", dict(album="Pictures", dest=os.path.join(albums, "..", "..")), ["IMG_0001.jpg"]),
            ("another albums folder", dict(dest=other), ["a.jpg"]),
            ("an album that links out", dict(album="Linked"), ["a.jpg"]),
            ("the photo folder itself", dict(album="Trip", dest=self.home), ["a.jpg"]),
            ("a file it did not copy", {}, ["hand.jpg"]),
            ("a copy replaced since", {}, ["a.jpg", "b.JPG"]),
            ("a copy rewritten since", {}, ["c.heic"]),
        ]
        before = tree(self.home)
        for what, where, names in cases:
            with self.subTest(what):
                answer = self.remove(names, **where)
                self.assertNotIn("copies", answer)
                self.assertIn("error", answer)
                self.assertTrue(answer["error"].endswith("Nothing was changed."), answer["error"])
                self.assertEqual(tree(self.home), before)
        # A whole albums folder that links out is no albums folder of this one.
        os.rename(albums, albums + ".moved")
        os.symlink(self.home, albums)
        answer = self.remove(["IMG_0001.jpg"], album="Pictures")
        self.assertIn("error", answer)
        self.assertTrue(os.path.isfile(os.path.join(pictures, "IMG_0001.jpg")))

    def test_the_record_of_copies_is_the_applications_own(self):
        self.collect(["a.jpg"])
        records = []
        for root, dirs, files in os.walk(os.path.join(self.home, "data")):
            records += [os.path.join(root, name) for name in files]
        self.assertEqual(len(records), 1, records)
        self.assertEqual(os.stat(records[0]).st_mode & 0o777, 0o600)
        self.assertEqual(os.stat(os.path.dirname(records[0])).st_mode & 0o777, 0o700)
        # A record that cannot be read makes no copy removable.
        with open(records[0], "w") as f:
            f.write("{not json")
        self.assertIn("error", self.remove(["a.jpg"]))
        self.assertTrue(os.path.isfile(os.path.join(self.folder, "Albums", "Best", "a.jpg")))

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
