"""scripts/check-switches on small planted trees: which sets of a switch it lets through."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "check-switches")

DATA = textwrap.dedent("""\
    allow HOME: the home folder
    allow XDG_*_HOME: the home's folders
    allow ZQ_SERVICE_URL: where the service lives
    switch ZQ_NO_SPARE: app/core/tests/SpareTests.cpp
    not-variable ZQ_OS_KEY: a key of a file, not a variable
    """)

# Production code reads a switch, an address, a home folder, a file key; the
# switch's own test sets it; other tests only set what is allowed or unset it.
SOUND = {
    "app/core/Spare.cpp": textwrap.dedent("""\
        #include <cstdlib>
        bool spareOff() { return std::getenv("ZQ_NO_SPARE") != nullptr; }
        const char *home() { return std::getenv("HOME"); }
        """),
    "app/core/Service.cpp": textwrap.dedent("""\
        #include <cstdlib>
        constexpr const char *kServiceVariable = "ZQ_SERVICE_URL";
        std::string url() { return env(kServiceVariable); }
        std::string release() { return osReleaseValue(text, "ZQ_OS_KEY"); }
        """),
    "engine/tool.py": 'import os\nLEVEL = os.environ.get("ZQ_ENGINE_LEVEL", "")\n',
    "app/core/tests/SpareTests.cpp": textwrap.dedent("""\
        TEST(Spare, Off) {
            setenv("ZQ_NO_SPARE", "1", 1);
            qmtest::ScopedEnv off("ZQ_NO_SPARE", "1");
        }
        """),
    "app/core/tests/ServiceTests.cpp": textwrap.dedent("""\
        TEST(Service, Url) {
            qmtest::ScopedEnv url("ZQ_SERVICE_URL", "http://127.0.0.1:1");
            qmtest::ScopedEnv spare("ZQ_NO_SPARE", nullptr);  // the production default
            unsetenv("ZQ_NO_SPARE");
            setenv("XDG_DATA_HOME", "/tmp/x", 1);
            // ZQ_NO_SPARE=1 would be a set, but this is a comment
            for (const char *name : {"ZQ_NO_SPARE", "ZQ_ENGINE_LEVEL"}) unsetenv(name);
        }
        """),
    "app/core/tests/launch.sh": "#!/bin/bash\nenv -u ZQ_NO_SPARE HOME=/tmp/h ./app\n",
    "app/core/CMakeLists.txt": "set_tests_properties(t PROPERTIES ENVIRONMENT_MODIFICATION ZQ_NO_SPARE=unset:)\n",
}


class PlantedTree:
    def __init__(self, files):
        self.dir = tempfile.TemporaryDirectory()
        root = self.dir.name
        os.makedirs(os.path.join(root, "scripts"))
        with open(os.path.join(root, "scripts", "switches.txt"), "w") as f:
            f.write(DATA)
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)

    def check(self, *extra):
        run = subprocess.run([sys.executable, CHECK, "--root", self.dir.name, *extra],
                             capture_output=True, text=True, timeout=60)
        return run.returncode, run.stdout

    def close(self):
        self.dir.cleanup()


class CheckSwitchesTest(unittest.TestCase):
    def run_tree(self, extra=None, *args):
        files = dict(SOUND)
        files.update(extra or {})
        tree = PlantedTree(files)
        self.addCleanup(tree.close)
        return tree.check(*args)

    def test_a_tree_whose_tests_set_only_allowed_variables_and_their_own_switch_passes(self):
        code, out = self.run_tree()
        self.assertEqual(code, 0, out)
        self.assertEqual(out.strip(), "2 switches, each set only by its own tests")

    def test_the_switches_are_what_production_reads_less_the_allowed(self):
        code, out = self.run_tree(None, "--list")
        self.assertEqual(code, 0, out)
        names = [line.split(":")[0] for line in out.splitlines()]
        self.assertEqual(names, ["ZQ_ENGINE_LEVEL", "ZQ_NO_SPARE"])

    def test_each_set_by_another_test_is_reported_with_its_file_and_line(self):
        message = "{}: ZQ_NO_SPARE is set here, but this file is not a test of that switch"
        cases = [
            ("setenv", "app/core/tests/A.cpp", 'void f() {\n  setenv("ZQ_NO_SPARE", "1", 1);\n}\n',
             "app/core/tests/A.cpp:2"),
            ("a scoped variable", "app/core/tests/B.cpp", 'qmtest::ScopedEnv s("ZQ_NO_SPARE", "ABCD2345");\n',
             "app/core/tests/B.cpp:1"),
            ("a launched copy's environment", "app/core/tests/C.cpp",
             'spec.setEnv = {{"HOME", home}, {"ZQ_NO_SPARE", "1"}};\n', "app/core/tests/C.cpp:1"),
            ("a shell prefix", "app/core/tests/run.sh", "#!/bin/bash\n\nZQ_NO_SPARE=1 ./app\n",
             "app/core/tests/run.sh:3"),
            ("a CTest environment", "app/other/CMakeLists.txt",
             "set_tests_properties(t PROPERTIES ENVIRONMENT ZQ_NO_SPARE=1)\n", "app/other/CMakeLists.txt:1"),
            ("a Python test's environment", "engine/tests/tool_test.py",
             'env = {"HOME": "/tmp", "ZQ_NO_SPARE": "1"}\nos.environ["ZQ_NO_SPARE"] = "1"\n',
             "engine/tests/tool_test.py:1"),
        ]
        for what, path, text, where in cases:
            with self.subTest(what):
                code, out = self.run_tree({path: text})
                self.assertEqual(code, 1, out)
                self.assertIn(message.format(where), out.splitlines())
                problems = [line for line in out.splitlines() if "is set here" in line]
                self.assertEqual(len(problems), 2 if what == "a Python test's environment" else 1, out)

    def test_a_set_through_the_production_constant_is_seen(self):
        code, out = self.run_tree({
            "app/core/Level.h": 'inline constexpr const char *levelVariable = "ZQ_LEVEL";\n',
            "app/core/Level.cpp": '#include "app/core/Level.h"\nint level() { return std::getenv(levelVariable) ? 1 : 0; }\n',
            "app/core/tests/LevelTests.cpp": 'qmtest::ScopedEnv e(Level::levelVariable, "2");\n',
        })
        self.assertEqual(code, 1, out)
        self.assertIn("app/core/tests/LevelTests.cpp:1: ZQ_LEVEL is set here, but this file is not a test "
                      "of that switch", out.splitlines())

    def test_stale_entries_of_the_data_file_are_reported(self):
        tree = PlantedTree(SOUND)
        self.addCleanup(tree.close)
        with open(os.path.join(tree.dir.name, "scripts", "switches.txt"), "a") as f:
            f.write("switch ZQ_GONE: app/core/tests/SpareTests.cpp\n")
            f.write("switch ZQ_NO_SPARE: app/core/tests/Missing.cpp\n")
        code, out = tree.check()
        self.assertEqual(code, 1, out)
        self.assertIn("switches.txt:6: ZQ_GONE is not a switch production code reads", out)
        self.assertIn("switches.txt:7: app/core/tests/Missing.cpp (a test of ZQ_NO_SPARE) does not exist", out)


if __name__ == "__main__":
    unittest.main()
