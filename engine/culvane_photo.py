"""The photo sort's file changes, run by the application for the photo sort
page.

    python3 culvane_photo.py apply --dir FOLDER --reject-b64 NAMES
    python3 culvane_photo.py collectapply --album NAME --dest FOLDER --names-b64 NAMES --dir FOLDER
    python3 culvane_photo.py collectremove --album NAME --dest FOLDER --names-b64 NAMES --dir FOLDER

NAMES is base64 of a JSON list of photo names. Only plain names are taken:
no folder part, not hidden, a photo extension; one name that is not plain
refuses the whole request and nothing changes.

apply moves the rejected photos into the folder's "Rejected" folder (never
deleting one, never replacing a file there) and answers {"ok", "rejected",
"missing", "folder"}. collectapply copies photos of the folder into the album
DEST/NAME, where DEST is the folder's own "Albums" (or empty for it; any other
albums folder is refused), never replacing a different file, records each
copy it makes (size, device and inode, SHA-256 of its content) in the
application's data folder, and answers {"ok", "added", "already", "album"}.

collectremove changes nothing: it answers which of the named photos in the
album are copies it made and that still match their record, as {"ok",
"album", "copies": [{"name", "dev", "ino", "size"}]}; the application moves
those to the Trash. One named file in the album that is not such a copy
refuses the whole request. Names not in the album are left out.

Refusals answer {"error": sentence}. Standard library only.
"""

import base64
import binascii
import errno
import fcntl
import filecmp
import hashlib
import json
import os
import shutil
import stat

import quillmar_engine as engine

PHOTO_EXTS = {"jpg", "jpeg", "png", "heic", "heif", "tif", "tiff", "gif", "bmp", "webp"}
REJECTED = "Rejected"
ALBUMS = "Albums"
NOTHING = "Nothing was changed."
# The records of album copies, one file an album, in the application's data
# folder: only this user can read or change them.
RECORDS = "Photo Sort Copies"
RECORD_LIMIT = 4 << 20


class Refusal(Exception):
    pass


def extension(name):
    return name.rsplit(".", 1)[1].lower() if "." in name[1:] else ""


def plain_name(name, photo=True):
    """True for a name that stays in the folder it is joined to."""
    return (isinstance(name, str) and name and "/" not in name and "\0" not in name
            and not name.startswith(".") and (not photo or extension(name) in PHOTO_EXTS))


def names_from(text):
    try:
        names = json.loads(base64.b64decode(text or "", validate=True).decode("utf-8"))
    except (binascii.Error, ValueError, UnicodeDecodeError):
        raise Refusal("The list of photos could not be read. " + NOTHING)
    if not isinstance(names, list) or not names:
        raise Refusal("No photos were named. " + NOTHING)
    if not all(plain_name(n) for n in names):
        raise Refusal("Only photos of this folder can be sorted. " + NOTHING)
    return list(dict.fromkeys(names))


def folder_of(path, what="The photo folder"):
    if not path or not os.path.isabs(path) or not os.path.isdir(path):
        raise Refusal("%s could not be found. %s" % (what, NOTHING))
    return os.path.realpath(path)


def free_name(folder, name):
    """name, or "name (2).ext" and so on, whichever is not taken in folder."""
    stem, dot, ext = name.rpartition(".")
    candidate, n = name, 2
    while os.path.lexists(os.path.join(folder, candidate)):
        candidate = "%s (%d).%s" % (stem, n, ext)
        n += 1
    return candidate


def subfolder(parent, name):
    """parent/name as a real folder of parent (made when missing); a link in
    its place is refused."""
    path = os.path.join(parent, name)
    try:
        os.mkdir(path, 0o755)
    except FileExistsError:
        pass
    if os.path.islink(path) or not os.path.isdir(path):
        raise Refusal("%s is not a folder. %s" % (name, NOTHING))
    return path


def is_photo_file(path):
    return os.path.isfile(path) and not os.path.islink(path)


def move_aside(src, folder, name):
    """Moves src into folder without replacing anything there; answers the
    name it got."""
    while True:
        target = os.path.join(folder, free_name(folder, name))
        try:
            os.link(src, target, follow_symlinks=False)
        except FileExistsError:
            continue  # taken meanwhile: the next free name
        except OSError as exc:
            if exc.errno not in (errno.EPERM, errno.ENOTSUP, errno.EOPNOTSUPP, errno.EXDEV):
                raise
            if os.path.lexists(target):
                continue
            os.rename(src, target)
            return os.path.basename(target)
        os.unlink(src)
        return os.path.basename(target)


def apply(folder, rejected_b64):
    root = folder_of(folder)
    names = names_from(rejected_b64)
    present = [n for n in names if is_photo_file(os.path.join(root, n))]
    missing = [n for n in names if n not in present]
    if not present:
        return {"ok": True, "rejected": 0, "missing": missing, "folder": os.path.join(root, REJECTED)}
    aside = subfolder(root, REJECTED)
    for i, name in enumerate(present, 1):
        engine.progress("\u00b7 Rejecting %s %d/%d" % (name, i, len(present)))
        move_aside(os.path.join(root, name), aside, name)
    return {"ok": True, "rejected": len(present), "missing": missing, "folder": aside}


def album_folder(dest, album, root, make=True):
    """The album's folder in root's own albums folder (made when missing and
    make); any other albums folder, or one that links elsewhere, is refused."""
    if not plain_name(album, photo=False):
        raise Refusal("An album name cannot hold \u201c/\u201d or start with a dot. " + NOTHING)
    if dest and not (os.path.basename(dest.rstrip("/")) == ALBUMS
                     and os.path.realpath(os.path.dirname(dest.rstrip("/"))) == root):
        raise Refusal("Albums are kept only in the \u201c%s\u201d folder of the folder this page shows. %s"
                      % (ALBUMS, NOTHING))
    if make:
        # The folder's own albums folder is made on the first album.
        return subfolder(subfolder(root, ALBUMS), album)
    base = os.path.join(root, ALBUMS)
    target = os.path.join(base, album)
    for path in (base, target):
        if os.path.islink(path) or (os.path.lexists(path) and not os.path.isdir(path)):
            raise Refusal("%s is not a folder. %s" % (os.path.basename(path), NOTHING))
    return target


# ---- the record of the copies an album holds

def support_folder():
    base = os.environ.get("XDG_DATA_HOME", "").strip()
    if not base or not os.path.isabs(base):
        base = os.path.join(os.path.expanduser("~"), ".local", "share")
    return os.path.join(base, "Quillmar")


def record_path(album):
    key = hashlib.sha256(os.fsencode(album)).hexdigest()
    return os.path.join(support_folder(), RECORDS, key + ".json")


def private_folder(path):
    os.makedirs(path, 0o700, exist_ok=True)
    if os.path.islink(path) or not os.path.isdir(path):
        raise Refusal("The record of album copies could not be kept. " + NOTHING)
    os.chmod(path, 0o700)
    return path


def locked():
    """The records' folder, open and locked against other runs until the
    descriptor is closed."""
    fd = os.open(private_folder(os.path.join(support_folder(), RECORDS)),
                 os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
    fcntl.flock(fd, fcntl.LOCK_EX)
    return fd


def read_record(album):
    """{name: {"dev", "ino", "size", "sha256"}} of the copies made into album;
    empty when there is no readable record of it."""
    try:
        fd = os.open(record_path(album), os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except OSError:
        return {}
    with os.fdopen(fd, "rb") as f:
        if not stat.S_ISREG(os.fstat(f.fileno()).st_mode):
            return {}
        data = f.read(RECORD_LIMIT + 1)
    try:
        record = json.loads(data.decode("utf-8"))
    except (ValueError, UnicodeDecodeError):
        return {}
    if not isinstance(record, dict) or record.get("album") != album or not isinstance(record.get("copies"), dict):
        return {}
    fields = ("dev", "ino", "size", "sha256")
    return {name: entry for name, entry in record["copies"].items()
            if plain_name(name) and isinstance(entry, dict) and all(k in entry for k in fields)}


def write_record(album, copies):
    """Replaces the album's record: a new file written in full and synced,
    then renamed over the old one; a failed write leaves the old record."""
    path = record_path(album)
    folder = private_folder(os.path.dirname(path))
    data = json.dumps({"album": album, "copies": copies}, sort_keys=True).encode("utf-8")
    engine.replace_synced(path, data)
    dirfd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(dirfd)
    finally:
        os.close(dirfd)


def identity(st, digest):
    return {"dev": st.st_dev, "ino": st.st_ino, "size": st.st_size, "sha256": digest}


def content_hash(path):
    """SHA-256 of a plain file's content (a link is never followed)."""
    digest = hashlib.sha256()
    fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
    with os.fdopen(fd, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def still_the_copy(path, entry):
    """True while path is the very file recorded: a plain file with the same
    device, inode and size, and the same content."""
    try:
        st = os.lstat(path)
    except OSError:
        return False
    if not stat.S_ISREG(st.st_mode) or (st.st_dev, st.st_ino, st.st_size) != (
            entry["dev"], entry["ino"], entry["size"]):
        return False
    try:
        return content_hash(path) == entry["sha256"]
    except OSError:
        return False


def collect_apply(album, dest, names_b64, folder):
    root = folder_of(folder)
    names = names_from(names_b64)
    target = album_folder(dest, album, root)
    lock = locked()
    try:
        # Entries of copies that are gone or changed are dropped.
        copies = {name: entry for name, entry in read_record(target).items()
                  if still_the_copy(os.path.join(target, name), entry)}
        added, already = 0, 0
        try:
            for i, name in enumerate(names, 1):
                src = os.path.join(root, name)
                if not is_photo_file(src):
                    continue
                engine.progress("\u00b7 Adding %s %d/%d" % (name, i, len(names)))
                existing = os.path.join(target, name)
                if is_photo_file(existing) and filecmp.cmp(src, existing, shallow=False):
                    already += 1
                    continue
                copy = free_name(target, name)
                copies[copy] = copy_new(src, os.path.join(target, copy))
                added += 1
        finally:
            write_record(target, copies)
    finally:
        os.close(lock)
    return {"ok": True, "added": added, "already": already, "album": target}


def copy_new(src, dst):
    """Copies src to a new file dst (created exclusively), times kept;
    answers the copy's identity for the record."""
    digest = hashlib.sha256()
    with open(src, "rb") as fin:
        fd = os.open(dst, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o644)
        try:
            with os.fdopen(fd, "wb") as fout:
                for block in iter(lambda: fin.read(1 << 20), b""):
                    digest.update(block)
                    fout.write(block)
                fout.flush()
                os.fsync(fout.fileno())
            shutil.copystat(src, dst)
        except BaseException:
            os.unlink(dst)
            raise
    return identity(os.lstat(dst), digest.hexdigest())


def collect_remove(album, dest, names_b64, folder):
    root = folder_of(folder)
    names = names_from(names_b64)
    target = album_folder(dest, album, root, make=False)
    if not os.path.lexists(target):
        return {"ok": True, "album": target, "copies": []}
    copies = read_record(target)
    found = []
    for name in names:
        path = os.path.join(target, name)
        if not os.path.lexists(path):
            continue
        entry = copies.get(name)
        if entry is None or not still_the_copy(path, entry):
            raise Refusal("\u201c%s\u201d in the album is not a copy this photo sort made, or it changed "
                          "since. %s" % (name, NOTHING))
        found.append({"name": name, "dev": entry["dev"], "ino": entry["ino"], "size": entry["size"]})
    return {"ok": True, "album": target, "copies": found}


def option(args, name):
    if name in args:
        i = args.index(name)
        if i + 1 < len(args):
            return args[i + 1]
    return ""


def main(args):
    command = args[0] if args else ""
    try:
        if command == "apply":
            return apply(option(args, "--dir"), option(args, "--reject-b64"))
        if command == "collectapply":
            return collect_apply(option(args, "--album"), option(args, "--dest"),
                                 option(args, "--names-b64"), option(args, "--dir"))
        if command == "collectremove":
            return collect_remove(option(args, "--album"), option(args, "--dest"), option(args, "--names-b64"),
                                  option(args, "--dir"))
    except Refusal as refusal:
        return {"error": str(refusal)}
    except OSError as exc:
        return {"error": "The photos could not be sorted (%s)." % (exc.strerror or "error")}
    return {"error": "The sort engine was asked for something it does not do."}


if __name__ == "__main__":
    engine.run(main)
