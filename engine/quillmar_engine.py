"""What every engine script that the application runs has in common.

The application starts a script with /usr/bin/python3, reads one JSON answer
(an object or a list) from its standard output, shows each line the script
writes to standard error as progress, and names itself in the environment
variable QMR_ENGINE_PARENT_PID. A script built on this module:

    import quillmar_engine as engine

    def main(args):
        engine.progress("Reading 3 files")
        ...
        return {"moved": 3}

    if __name__ == "__main__":
        engine.run(main)

Standard library only.
"""

import errno
import json
import os
import stat
import sys
import threading
import time

PARENT_PID_VARIABLE = "QMR_ENGINE_PARENT_PID"

# What every script that needs the language model answers when there is none
# to ask (no qmr-fm, or no model server set or answering). The application
# says the same words (kNoLocalModel in app/ai/QmrNativeAI.h).
NO_LOCAL_MODEL = ("This needs a local model, and none is set up and running on this computer: see "
                  "\u201cLocal model\u201d under \u201cPrograms\u201d in the README to set one up.")

# Text goes out as UTF-8 whatever the locale says; the application reads bytes.
for _stream in (sys.stdout, sys.stderr):
    try:
        _stream.reconfigure(encoding="utf-8", errors="replace")
    except (AttributeError, ValueError):
        pass


def progress(text):
    """Writes one progress line to standard error. Line breaks inside the
    text become spaces, so one call is always one line; blank text is not
    written."""
    line = " ".join(str(text).split())
    if not line:
        return
    try:
        sys.stderr.write(line + "\n")
        sys.stderr.flush()
    except (OSError, ValueError):
        pass  # nobody is reading any more; the work goes on


def answer(value):
    """Writes the answer, a JSON object or list, as one line on standard
    output. Call it once, at the end: the application reads the last line."""
    if not isinstance(value, (dict, list)):
        raise TypeError("an engine answer is a JSON object or list")
    sys.stdout.write(json.dumps(value, ensure_ascii=True, separators=(",", ":")) + "\n")
    sys.stdout.flush()


def fail(message):
    """Answers {"error": message}."""
    answer({"error": str(message)})


# The application's own folders (the working folder, its ".pdfcache", the
# support folder) and the files in them are the user's alone, whatever the
# umask: they hold copies of the user's documents.
PRIVATE_FOLDER_MODE = 0o700
PRIVATE_FILE_MODE = 0o600


def private_folder(path):
    """Makes the folder, and the folders above it that are missing, with mode
    0700; a folder of ours that exists, such as one an earlier run left open,
    loses group and other access. Returns the path. Raises OSError when it is
    not a folder afterwards."""
    path = os.path.abspath(path)
    parent = os.path.dirname(path)
    if parent != path and not os.path.exists(parent):
        private_folder(parent)
    try:
        os.mkdir(path, PRIVATE_FOLDER_MODE)  # the umask never adds bits to 0700
        return path
    except FileExistsError:
        pass
    st = os.stat(path)
    if not stat.S_ISDIR(st.st_mode):
        raise NotADirectoryError(errno.ENOTDIR, "Not a folder", path)
    if st.st_uid == os.getuid() and st.st_mode & 0o077:
        os.chmod(path, stat.S_IMODE(st.st_mode) & PRIVATE_FOLDER_MODE)
    return path


def open_private(path, encoding="utf-8"):
    """Opens a file of the application's own folders for writing text: a new
    file is made with mode 0600, one that exists is emptied and closed to
    others. A symbolic link at the path is refused (OSError)."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC | os.O_NOFOLLOW,
                 PRIVATE_FILE_MODE)
    try:
        os.fchmod(fd, PRIVATE_FILE_MODE)
        return os.fdopen(fd, "w", encoding=encoding)
    except BaseException:
        os.close(fd)
        raise


def replace_synced(path, data):
    """Puts data (bytes) at path whole or not at all: a new file beside it
    (mode 0600, made exclusively, never through a link) is written, synced
    and renamed over the path; on any failure the new file is removed, what
    was at the path stays, and the error goes on."""
    temp = "%s.%d.tmp" % (path, os.getpid())
    fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC,
                 PRIVATE_FILE_MODE)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.rename(temp, path)
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise


def parent_pid():
    """The application's process id from the environment, or None."""
    text = os.environ.get(PARENT_PID_VARIABLE, "").strip()
    if not text.isdigit() or int(text) <= 1:
        return None
    return int(text)


def _parent_alive(pid, direct):
    if direct:
        # Our own parent: once it is gone we are handed to another process.
        return os.getppid() == pid
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True  # it exists, under another user
    return True


def watch_parent(interval=0.5):
    """Ends this process, at once and with status 1, when the application
    named by QMR_ENGINE_PARENT_PID is gone, so a script never outlives the
    application that waits for its answer. Watches from a daemon thread and
    returns it; returns None when the variable names no process."""
    pid = parent_pid()
    if pid is None:
        return None
    direct = os.getppid() == pid
    if not _parent_alive(pid, direct):
        os._exit(1)

    def watch():
        while _parent_alive(pid, direct):
            time.sleep(interval)
        os._exit(1)

    thread = threading.Thread(target=watch, name="quillmar-parent-watch", daemon=True)
    thread.start()
    return thread


def run(main, argv=None):
    """Watches the parent, calls main(args) with the script's arguments and
    answers what it returns. An exception answers {"error": ...} and the
    script exits with status 1."""
    watch_parent()
    args = sys.argv[1:] if argv is None else list(argv)
    try:
        result = main(args)
    except Exception as exc:  # every failure still answers JSON
        fail("%s: %s" % (type(exc).__name__, exc))
        sys.exit(1)
    answer(result)
