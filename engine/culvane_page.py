"""The photo sort page of a review run (modes "single" and "sort", and
"collect"), made by ostrel_gen.py.

Sort: the folder's photos in a grid; the keyboard moves through them and
marks each kept (K) or rejected (X); Apply hands the rejected names to the
application ("qeliz://culvaneapply"), whose photo script moves them into the
folder's "Rejected" folder. Collect: photos picked with the keyboard or a
click are copied into an album, or taken out of it ("qeliz://culvanecollect").
Both offer the bake ("qeliz://culvanebake") when the person configured one.
The page never changes a file itself.
"""

import base64
import hashlib
import html
import json
import os

from culvane_photo import ALBUMS, PHOTO_EXTS, extension

PHOTO_MODES = {"single", "sort", "collect"}

STYLE = """
.bar{display:flex;flex-wrap:wrap;align-items:center;gap:10px;padding:12px 24px;border-bottom:1px solid var(--line)}
.bar button{font:inherit;color:var(--text);background:var(--panel);border:1px solid var(--line);border-radius:6px;padding:5px 14px;cursor:pointer}
.bar button.primary{background:var(--gold);border-color:var(--gold);color:#1d1e20;font-weight:600}
.bar button:disabled{opacity:.5;cursor:default}
.bar input{font:inherit;color:var(--text);background:var(--panel);border:1px solid var(--line);border-radius:5px;padding:4px 6px}
.bar .msg{color:var(--muted)}
.hint{color:var(--muted);padding:8px 24px 0;margin:0;font-size:13px}
.albums{padding:8px 24px 0;margin:0;color:var(--muted);font-size:13px}
ul.photos{list-style:none;margin:0;padding:14px 24px;display:grid;grid-template-columns:repeat(auto-fill,minmax(160px,1fr));gap:14px}
ul.photos figure{margin:0;background:var(--panel);border:2px solid var(--line);border-radius:10px;padding:8px;position:relative;cursor:pointer}
ul.photos figure:focus-visible,ul.photos figure:focus{outline:3px solid var(--gold);outline-offset:2px}
ul.photos .pic{height:120px;display:flex;align-items:center;justify-content:center}
ul.photos img{max-width:100%;max-height:120px}
ul.photos .pic span{font-size:13px;color:var(--muted)}
ul.photos figcaption{margin-top:6px;font-size:12px;word-break:break-word}
ul.photos figure.kept{border-color:var(--insb)}
ul.photos figure.rejected{border-color:var(--delb)}
ul.photos figure.rejected .pic{opacity:.35}
ul.photos figure.picked{border-color:var(--gold);background:var(--line)}
ul.photos .mark{position:absolute;top:6px;right:8px;font-size:12px;font-weight:600}
ul.photos figure.kept .mark{color:var(--insb)}
ul.photos figure.rejected .mark{color:var(--delb)}
"""

SCRIPT = r"""(function () {
'use strict';
var D = JSON.parse(document.getElementById('culvane-data').textContent);
var figs = Array.prototype.slice.call(document.querySelectorAll('figure[data-name]'));
var msg = document.getElementById('msg');
var album = document.getElementById('album');
function b64(list) { return btoa(unescape(encodeURIComponent(JSON.stringify(list)))); }
function enc(v) { return encodeURIComponent(String(v)); }
function say(text) { msg.textContent = text; }
function plural(n, w, many) { return n + ' ' + (n === 1 ? w : many || w + 's'); }
function names(cls) { return figs.filter(function (f) { return f.classList.contains(cls); }).map(function (f) { return f.dataset.name; }); }
function mark(fig, kind) {
  fig.classList.toggle('kept', kind === 'keep');
  fig.classList.toggle('rejected', kind === 'reject');
  fig.querySelector('.mark').textContent = kind === 'keep' ? 'Keep' : kind === 'reject' ? 'Reject' : '';
  fig.setAttribute('aria-label', fig.dataset.name + (kind ? ', ' + (kind === 'keep' ? 'kept' : 'rejected') : ''));
  count();
}
function pick(fig, on) {
  fig.classList.toggle('picked', on);
  fig.setAttribute('aria-pressed', on ? 'true' : 'false');
  count();
}
function inAlbum() { return (D.albums[album ? album.value.trim() : ''] || []); }
function count() {
  var c = document.getElementById('count');
  if (D.mode === 'collect') {
    var members = inAlbum();
    figs.forEach(function (f) { f.querySelector('.mark').textContent = members.indexOf(f.dataset.name) >= 0 ? 'In album' : ''; });
    c.textContent = plural(names('picked').length, 'photo') + ' picked';
  } else {
    c.textContent = names('kept').length + ' kept \u00b7 ' + names('rejected').length + ' rejected \u00b7 ' + figs.length + ' in all';
  }
}
function step(fig, by) {
  var i = figs.indexOf(fig) + by;
  if (i >= 0 && i < figs.length) figs[i].focus();
}
function act(fig, key) {
  if (D.mode === 'collect') {
    if (key === ' ' || key === 'Enter') { pick(fig, !fig.classList.contains('picked')); return true; }
    return false;
  }
  if (key === 'k' || key === 'K') { mark(fig, 'keep'); step(fig, 1); return true; }
  if (key === 'x' || key === 'X' || key === 'Delete' || key === 'Backspace') { mark(fig, 'reject'); step(fig, 1); return true; }
  if (key === ' ') { mark(fig, fig.classList.contains('rejected') ? 'keep' : 'reject'); return true; }
  return false;
}
figs.forEach(function (fig) {
  fig.addEventListener('click', function () { fig.focus(); act(fig, ' '); });
  fig.addEventListener('keydown', function (e) {
    var k = e.key;
    if (k === 'ArrowRight' || k === 'ArrowDown') step(fig, 1);
    else if (k === 'ArrowLeft' || k === 'ArrowUp') step(fig, -1);
    else if (!act(fig, k)) return;
    e.preventDefault();
  });
});
function busy(on) {
  Array.prototype.forEach.call(document.querySelectorAll('.bar button'), function (b) { b.disabled = on; });
}
var apply = document.getElementById('apply');
if (apply) apply.addEventListener('click', function () {
  var rejected = names('rejected');
  if (!rejected.length) { say('Mark the photos to reject with X first.'); return; }
  busy(true);
  say('Moving ' + plural(rejected.length, 'photo') + ' aside\u2026');
  location.href = 'qeliz://culvaneapply?dir=' + enc(D.dir) + '&rejb64=' + enc(b64(rejected));
});
window.culvaneApplied = function (a) {
  busy(false);
  if (!a || !a.ok) { say((a && a.error) || 'The photos could not be moved.'); return; }
  var missing = a.missing || [];
  figs = figs.filter(function (f) {
    if (!f.classList.contains('rejected') || missing.indexOf(f.dataset.name) >= 0) return true;
    f.parentNode.remove();
    return false;
  });
  count();
  say('Moved ' + plural(a.rejected, 'photo') + ' to \u201cRejected\u201d. Nothing was deleted.');
};
function collect(op) {
  var name = album.value.trim();
  var picked = names('picked');
  if (!name) { say('Name the album first.'); album.focus(); return; }
  if (!picked.length) { say('Pick photos with a click or Space first.'); return; }
  busy(true);
  location.href = 'qeliz://culvanecollect?dir=' + enc(D.dir) + '&album=' + enc(name) + '&dest=' + enc(D.dest) + '&filesb64=' + enc(b64(picked)) + '&op=' + op;
}
var add = document.getElementById('add');
if (add) add.addEventListener('click', function () { collect('add'); });
var remove = document.getElementById('remove');
if (remove) remove.addEventListener('click', function () { collect('remove'); });
if (album) album.addEventListener('input', count);
window.culvaneCollected = function (a) {
  busy(false);
  if (!a || !a.ok) { say((a && a.error) || 'The album could not be changed.'); return; }
  var name = album.value.trim();
  var members = D.albums[name] || (D.albums[name] = []);
  var picked = names('picked');
  if (a.removed !== undefined) {
    D.albums[name] = members.filter(function (n) { return picked.indexOf(n) < 0; });
    say('Moved ' + plural(a.removed, 'album copy', 'album copies') + ' of \u201c' + name + '\u201d to the Trash. The originals stay in the folder.');
  } else {
    picked.forEach(function (n) { if (members.indexOf(n) < 0) members.push(n); });
    say('Copied ' + plural(a.added, 'photo') + ' into \u201c' + name + '\u201d.');
  }
  figs.forEach(function (f) { pick(f, false); });
};
var bake = document.getElementById('bake');
if (bake) bake.addEventListener('click', function () {
  busy(true);
  say('Baking\u2026');
  location.href = 'qeliz://culvanebake';
});
window.culvaneBaked = function (a) {
  busy(false);
  say(a && a.ok ? 'The bake finished.' : ((a && a.err) || 'The bake did not run.'));
};
count();
if (figs.length) figs[0].focus();
})();
"""


def script_hash():
    return "'sha256-%s'" % base64.b64encode(hashlib.sha256(SCRIPT.encode("utf-8")).digest()).decode("ascii")


def json_block(value):
    """JSON that cannot end the element it sits in."""
    return (json.dumps(value).replace("<", "\\u003c").replace(">", "\\u003e")
            .replace("&", "\\u0026"))


def photos_in(folder):
    names = []
    with os.scandir(folder) as entries:
        for entry in entries:
            if (not entry.name.startswith(".") and extension(entry.name) in PHOTO_EXTS
                    and entry.is_file(follow_symlinks=False)):
                names.append(entry.name)
    return sorted(names, key=str.lower)


def albums_in(dest):
    albums = {}
    try:
        with os.scandir(dest) as entries:
            for entry in entries:
                if not entry.name.startswith(".") and entry.is_dir(follow_symlinks=False):
                    albums[entry.name] = photos_in(entry.path)
    except OSError:
        pass
    return albums


def bake_configured():
    path = os.path.join(os.path.expanduser("~"), ".culvane", "personal.json")
    try:
        with open(path, encoding="utf-8") as f:
            settings = json.load(f)
    except (OSError, ValueError):
        return False
    return isinstance(settings, dict) and isinstance(settings.get("bake_cmd"), str) and bool(settings["bake_cmd"])


def photo_page(paths, mode, thumbnails):
    """(body, title, extra style, script) of the photo sort page for the
    first folder among paths."""
    collect = mode == "collect"
    folder = next((os.path.abspath(p) for p in paths if os.path.isdir(p)), "")
    name = os.path.basename(folder.rstrip("/")) or "Photos"
    photos = photos_in(folder) if folder else []
    dest = os.path.join(folder, ALBUMS) if folder else ""
    albums = albums_in(dest) if dest else {}
    pictures = thumbnails([os.path.join(folder, p) for p in photos])
    switch = ("<nav class=\"setswitch\" aria-label=\"Mode\">%s%s</nav>" % (
        "<a href=\"qeliz://culvanemode?to=sort\" id=\"to-sort\">Sort</a>" if collect
        else "<span aria-current=\"true\">Sort</span>",
        "<span aria-current=\"true\">Collect</span>" if collect
        else "<a href=\"qeliz://culvanemode?to=collect\" id=\"to-collect\">Collect</a>"))
    # Another folder of photos, through the application's folder chooser.
    switch += ("<nav class=\"choices\" aria-label=\"Other photos\" style=\"margin-top:4px\">"
               "<a href=\"qeliz://cull\" id=\"cull-other\" title=\"Sort the photos of another folder\">"
               "Another folder\u2026</a></nav>")
    out = ["<header class=\"set\"><div><h1>%s</h1><div class=\"sub\">Photo sort \u00b7 %d photo%s</div></div>%s</header>"
           % (html.escape(name), len(photos), "" if len(photos) == 1 else "s", switch)]
    bake = "<button id=\"bake\" type=\"button\">Bake</button>" if bake_configured() else ""
    if collect:
        options = "".join("<option value=\"%s\">" % html.escape(a) for a in sorted(albums))
        out.append("<div class=\"bar\"><label>Album <input id=\"album\" list=\"album-names\" autocomplete=\"off\" "
                   "value=\"%s\"></label><datalist id=\"album-names\">%s</datalist>"
                   "<button id=\"add\" class=\"primary\" type=\"button\">Add to album</button>"
                   "<button id=\"remove\" type=\"button\">Remove from album</button>%s"
                   "<span id=\"count\" role=\"status\"></span><span class=\"msg\" id=\"msg\" role=\"status\"></span></div>"
                   % (html.escape(sorted(albums)[0] if albums else ""), options, bake))
        out.append("<p class=\"hint\">Arrows move \u00b7 Space or a click picks a photo \u00b7 albums are folders of copies in \u201c%s\u201d</p>"
                   % html.escape(ALBUMS))
        if albums:
            out.append("<p class=\"albums\">%s</p>" % " \u00b7 ".join(
                "%s (%d)" % (html.escape(a), len(albums[a])) for a in sorted(albums)))
    else:
        out.append("<div class=\"bar\"><button id=\"apply\" class=\"primary\" type=\"button\">Apply</button>%s"
                   "<span id=\"count\" role=\"status\"></span><span class=\"msg\" id=\"msg\" role=\"status\"></span></div>"
                   % bake)
        out.append("<p class=\"hint\">Arrows move \u00b7 K keeps \u00b7 X rejects \u00b7 Space switches \u00b7 "
                   "Apply moves rejected photos into \u201cRejected\u201d; nothing is deleted</p>")
    if not photos:
        out.append("<div class=\"empty\">No photos were found in this folder.</div>")
    else:
        out.append("<ul class=\"photos\" id=\"photos\">")
        for photo in photos:
            pic = pictures.get(os.path.join(folder, photo))
            inner = ("<img alt=\"\" src=\"data:image/png;base64,%s\">" % pic if pic
                     else "<span>%s</span>" % html.escape(extension(photo).upper()))
            out.append("<li><figure tabindex=\"0\" role=\"button\" data-name=\"%s\" aria-label=\"%s\">"
                       "<span class=\"mark\"></span><div class=\"pic\">%s</div><figcaption>%s</figcaption></figure></li>"
                       % (html.escape(photo), html.escape(photo), inner, html.escape(photo)))
        out.append("</ul>")
    data = {"dir": folder, "mode": "collect" if collect else "sort", "dest": dest, "albums": albums}
    out.append("<script type=\"application/json\" id=\"culvane-data\">%s</script>" % json_block(data))
    out.append("<script>%s</script>" % SCRIPT)
    return "".join(out), name, STYLE, script_hash()
