"""The engine module's watch on the application: a script ends when the
process named by QMR_ENGINE_PARENT_PID is gone."""
import os
import select
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

ENGINE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir)

# Watches its parent, says so, then would sleep for two minutes.
SLEEPER = (
    "import sys, time\n"
    "sys.path.insert(0, %r)\n"
    "import quillmar_engine as engine\n"
    "engine.watch_parent(interval=0.05)\n"
    "print('watching', flush=True)\n"
    "time.sleep(120)\n"
    "print('outlived', flush=True)\n" % ENGINE
)

# Bounds each wait so a fault fails the test instead of hanging it.
GUARD_SECONDS = 30


def read_to_end(stream):
    """Everything until the last holder of the pipe closes it."""
    out = b""
    while True:
        ready, _, _ = select.select([stream], [], [], GUARD_SECONDS)
        if not ready:
            raise AssertionError("the script did not end; it wrote %r" % out)
        chunk = os.read(stream.fileno(), 4096)
        if not chunk:
            return out
        out += chunk


def child_env(parent):
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    env["QMR_ENGINE_PARENT_PID"] = str(parent)
    return env


class WatchParent(unittest.TestCase):
    def test_ends_when_its_own_parent_exits(self):
        # The middle process starts the script with its own pid, waits until
        # it watches, and exits. The script holds the test's pipe (as its
        # standard error) until it ends, which must be soon after.
        middle = (
            "import os, subprocess, sys\n"
            "env = dict(os.environ, QMR_ENGINE_PARENT_PID=str(os.getpid()))\n"
            "child = subprocess.Popen([sys.executable, '-c', sys.argv[1]], env=env,\n"
            "                         stdout=subprocess.PIPE, stderr=sys.stdout)\n"
            "sys.exit(0 if child.stdout.readline() == b'watching\\n' else 3)\n"
        )
        proc = subprocess.Popen([sys.executable, "-c", middle, SLEEPER],
                                stdout=subprocess.PIPE, env=child_env(1))
        with proc.stdout:
            self.assertEqual(read_to_end(proc.stdout), b"")
        self.assertEqual(proc.wait(), 0)

    def test_ends_when_a_named_process_that_is_not_its_parent_ends(self):
        other = subprocess.Popen(["sleep", "120"])
        try:
            proc = subprocess.Popen([sys.executable, "-c", SLEEPER],
                                    stdout=subprocess.PIPE, env=child_env(other.pid))
            self.assertEqual(proc.stdout.readline(), b"watching\n")
        finally:
            other.kill()
            other.wait()
        with proc.stdout:
            self.assertEqual(read_to_end(proc.stdout), b"")
        self.assertEqual(proc.wait(), 1)

    def test_without_a_parent_named_it_runs_on(self):
        env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
        env.pop("QMR_ENGINE_PARENT_PID", None)
        script = ("import sys\nsys.path.insert(0, %r)\nimport quillmar_engine as engine\n"
                  "print(engine.watch_parent())\n" % ENGINE)
        out = subprocess.run([sys.executable, "-c", script], env=env,
                             capture_output=True, timeout=GUARD_SECONDS).stdout
        self.assertEqual(out, b"None\n")


class ReplaceSynced(unittest.TestCase):
    def setUp(self):
        sys.path.insert(0, ENGINE)
        import quillmar_engine
        self.engine = quillmar_engine
        self.dir = tempfile.mkdtemp(prefix="qm-replace-")
        self.addCleanup(shutil.rmtree, self.dir)

    def test_replaces_whole_and_private_leaving_no_temporary_file(self):
        path = os.path.join(self.dir, "record.json")
        with open(path, "wb") as f:
            f.write(b"old")
        self.engine.replace_synced(path, b"new contents")
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"new contents")
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        self.assertEqual(os.listdir(self.dir), ["record.json"])

    def test_a_failed_rename_keeps_what_was_there_and_removes_the_new_file(self):
        # A folder at the path: the rename over it fails after the write.
        path = os.path.join(self.dir, "record.json")
        os.mkdir(path)
        with open(os.path.join(path, "inside"), "wb") as f:
            f.write(b"kept")
        with self.assertRaises(OSError):
            self.engine.replace_synced(path, b"new contents")
        self.assertEqual(os.listdir(self.dir), ["record.json"])
        with open(os.path.join(path, "inside"), "rb") as f:
            self.assertEqual(f.read(), b"kept")

    def test_a_link_where_the_new_file_goes_is_not_followed(self):
        path = os.path.join(self.dir, "record.json")
        target = os.path.join(self.dir, "elsewhere")
        os.symlink(target, "%s.%d.tmp" % (path, os.getpid()))
        with self.assertRaises(OSError):
            self.engine.replace_synced(path, b"new contents")
        self.assertFalse(os.path.exists(target))
        self.assertFalse(os.path.exists(path))


if __name__ == "__main__":
    unittest.main()
