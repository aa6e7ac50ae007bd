"""The photo sort's file changes, run by the application for the photo sort
page.

    python3 culvane_photo.py apply --dir FOLDER --reject-b64 NAMES
    python3 culvane_photo.py collectapply --album NAME --dest FOLDER --names-b64 NAMES --dir FOLDER
    python3 culvane_photo.py collectremove --album NAME --dest FOLDER --names-b64 NAMES

NAMES is base64 of a JSON list of photo names. Only plain names are taken:
no folder part, not hidden, a photo extension; one name that is not plain
refuses the whole request and nothing changes.

apply moves the rejected photos into the folder's "Rejected" folder (never
deleting one, never replacing a file there) and answers {"ok", "rejected",
"missing", "folder"}. collectapply copies photos of the folder into the album
DEST/NAME (DEST empty: the folder's "Albums"), never replacing a different
file, and answers {"ok", "added", "already", "album"}. collectremove removes
the album's copies of the photos (the originals stay where they are) and
answers {"ok", "removed", "album"}. Refusals answer {"error": sentence}.
Standard library only.
"""

import base64
import binascii
import errno
import filecmp
import json
import os
import shutil

import quillmar_engine as engine

PHOTO_EXTS = {"jpg", "jpeg", "png", "heic", "heif", "tif", "tiff", "gif", "bmp", "webp"}
REJECTED = "Rejected"
ALBUMS = "Albums"
NOTHING = "Nothing was changed."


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


def album_folder(dest, album, root=None, make=True):
    if not plain_name(album, photo=False):
        raise Refusal("An album name cannot hold \u201c/\u201d or start with a dot. " + NOTHING)
    if root and (not dest or (os.path.basename(dest.rstrip("/")) == ALBUMS
                              and os.path.realpath(os.path.dirname(dest.rstrip("/"))) == root)):
        # The folder's own albums folder is made on the first album.
        base = subfolder(root, ALBUMS) if make else os.path.join(root, ALBUMS)
    elif dest:
        base = folder_of(dest, "The albums folder")
    elif root:
        base = subfolder(root, ALBUMS) if make else os.path.join(root, ALBUMS)
    else:
        raise Refusal("The albums folder could not be found. " + NOTHING)
    return subfolder(base, album) if make else os.path.join(base, album)


def collect_apply(album, dest, names_b64, folder):
    root = folder_of(folder)
    names = names_from(names_b64)
    target = album_folder(dest, album, root)
    added, already = 0, 0
    for i, name in enumerate(names, 1):
        src = os.path.join(root, name)
        if not is_photo_file(src):
            continue
        engine.progress("\u00b7 Adding %s %d/%d" % (name, i, len(names)))
        existing = os.path.join(target, name)
        if is_photo_file(existing) and filecmp.cmp(src, existing, shallow=False):
            already += 1
            continue
        copy_new(src, os.path.join(target, free_name(target, name)))
        added += 1
    return {"ok": True, "added": added, "already": already, "album": target}


def copy_new(src, dst):
    """Copies src to a new file dst (created exclusively), times kept."""
    with open(src, "rb") as fin:
        fd = os.open(dst, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o644)
        try:
            with os.fdopen(fd, "wb") as fout:
                shutil.copyfileobj(fin, fout)
        except BaseException:
            os.unlink(dst)
            raise
    shutil.copystat(src, dst)


def collect_remove(album, dest, names_b64):
    names = names_from(names_b64)
    target = album_folder(dest, album, make=False)
    if os.path.islink(target) or not os.path.isdir(target):
        return {"ok": True, "removed": 0, "album": target}
    removed = 0
    for name in names:
        copy = os.path.join(target, name)
        if is_photo_file(copy):
            os.unlink(copy)
            removed += 1
    return {"ok": True, "removed": removed, "album": target}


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
            return collect_remove(option(args, "--album"), option(args, "--dest"), option(args, "--names-b64"))
    except Refusal as refusal:
        return {"error": str(refusal)}
    except OSError as exc:
        return {"error": "The photos could not be sorted (%s)." % (exc.strerror or "error")}
    return {"error": "The sort engine was asked for something it does not do."}


if __name__ == "__main__":
    engine.run(main)
