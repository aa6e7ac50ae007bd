"""scripts/check-layers on small planted trees: what it lets through and what it stops."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "check-layers")

LAYERS = textwrap.dedent("""\
    # a comment line
    app/top
    app/mid app/peer   # peers
    app/low
    base

    acyclic app/mid
    """)


class PlantedTree:
    def __init__(self, files):
        self.dir = tempfile.TemporaryDirectory()
        root = self.dir.name
        os.makedirs(os.path.join(root, "scripts"))
        with open(os.path.join(root, "scripts", "layers.txt"), "w") as f:
            f.write(LAYERS)
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(textwrap.dedent(text))

    def check(self):
        run = subprocess.run([sys.executable, CHECK, "--root", self.dir.name],
                             capture_output=True, text=True, timeout=60)
        return run.returncode, run.stdout

    def close(self):
        self.dir.cleanup()


# Every include of this tree goes down, or stays in its folder, or is a
# test's use of a fixture.
SOUND = {
    "app/top/Shell.cpp": '#include "app/top/Shell.h"\n#include "app/mid/Part.h"\n#include "base/Io.h"\n',
    "app/top/Shell.h": "#pragma once\n#include <string>\n",
    "app/mid/Part.h": '#pragma once\n#include "app/low/Value.h"\n',
    "app/mid/Part.cpp": '#include "app/mid/Part.h"\n#include "app/mid/sub/Piece.h"\n',
    "app/mid/sub/Piece.h": '#pragma once\n#include "base/Io.h"\n',
    "app/mid/tests/PartTests.cpp": '#include "app/mid/Part.h"\n#include "app/top/tests/ShellFixture.h"\n#include "base/testing/Fake.h"\n',
    "app/top/tests/ShellFixture.h": '#pragma once\n#include "app/top/Shell.h"\n',
    "app/peer/Other.cpp": '#include "app/low/Value.h"\n#include "generated/Config.h"\n',
    "app/low/Value.h": "#pragma once\n",
    "base/Io.h": "#pragma once\n",
    "base/testing/Fake.h": '#pragma once\n#include "base/Io.h"\n',
}


class CheckLayersTest(unittest.TestCase):
    def run_tree(self, extra=None, drop=()):
        files = dict(SOUND)
        for path in drop:
            files.pop(path)
        files.update(extra or {})
        tree = PlantedTree(files)
        self.addCleanup(tree.close)
        return tree.check()

    def test_a_tree_whose_includes_all_go_down_passes(self):
        code, out = self.run_tree()
        self.assertEqual(code, 0, out)
        self.assertIn("every include goes down", out)

    def test_each_wrong_include_fails_naming_the_file_line_and_include(self):
        cases = [
            ("an upward include", "app/low/Value.cpp", '#include "base/Io.h"\n#include "app/mid/Part.h"\n',
             'app/low/Value.cpp:2: includes "app/mid/Part.h" (app/low -> app/mid, up)'),
            ("a peer's header", "app/peer/Peer.cpp", '#include "app/mid/Part.h"\n',
             'app/peer/Peer.cpp:1: includes "app/mid/Part.h" (app/peer -> app/mid, sideways)'),
            ("a deep sub-folder reaching up", "base/deep/er/Thing.h", '#pragma once\n  #  include "app/top/Shell.h"\n',
             'base/deep/er/Thing.h:2: includes "app/top/Shell.h" (base -> app/top, up)'),
            ("a test using a higher layer's production header", "app/low/tests/ValueTests.cpp",
             '#include "app/top/Shell.h"\n',
             'app/low/tests/ValueTests.cpp:1: includes "app/top/Shell.h" (app/low -> app/top, up)'),
        ]
        for what, path, text, expected in cases:
            with self.subTest(what):
                code, out = self.run_tree({path: text})
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out.splitlines())
                self.assertIn("1 include(s) against the layer order", out)

    def test_a_file_outside_every_listed_folder_of_a_walked_top_is_reported(self):
        code, out = self.run_tree({"app/unplaced/Thing.cpp": '#include "base/Io.h"\n'})
        self.assertEqual(code, 1, out)
        self.assertIn("app/unplaced/Thing.cpp: its folder has no place in layers.txt", out.splitlines())

    def test_an_include_cycle_inside_an_acyclic_folder_fails_and_elsewhere_does_not(self):
        code, out = self.run_tree({
            "app/mid/Owner.h": '#pragma once\n#include "app/mid/Part.h"\n',
            "app/mid/Part.cpp": '#include "app/mid/Part.h"\n#include "app/mid/Owner.h"\n',
        }, drop=["app/mid/Part.cpp"])
        self.assertEqual(code, 1, out)
        self.assertIn("app/mid: these include one another: app/mid/Owner, app/mid/Part", out)

        code, out = self.run_tree({
            "app/low/A.h": '#pragma once\n#include "app/low/B.h"\n',
            "app/low/B.cpp": '#include "app/low/A.h"\n',
            "app/low/B.h": "#pragma once\n",
        })
        self.assertEqual(code, 0, out)

    def test_a_folder_placed_twice_is_refused(self):
        tree = PlantedTree({"base/Io.h": "#pragma once\n"})
        self.addCleanup(tree.close)
        with open(os.path.join(tree.dir.name, "scripts", "layers.txt"), "a") as f:
            f.write("app/low\n")
        code, out = tree.check()
        self.assertNotEqual(code, 0)


if __name__ == "__main__":
    unittest.main()
