"""The review generator: makes the page a review run shows and points the
run's loading page at it.

    python3 ostrel_gen.py [--choose] [--loading-file PAGE] [--mode MODE]
                          [other options] -- PATH...
    python3 ostrel_gen.py --to-pdf|--edit-probe|--grid-json INPUT ANSWER
    python3 ostrel_gen.py --render-pages FILE ANSWER

The result is a hidden page (".review-<id>.html") in the working folder,
beside the loading page. The loading page is then replaced, atomically, by a
page whose script holds location.replace("file://…") naming the result: the
application watches the loading page for exactly that and loads the result.

Plain runs list the documents of the given files and folders with a small
picture of each (made by qelthumb, embedded in the page) and the mode named;
each opens in the reader through "qeliz://reader". The mode "compare" sets
two documents side by side, their pages drawn by the tab ("xqpage"), with
the words that changed boxed on both sides.

Standard library only; poppler-utils' pdftotext gives the words of a PDF.
"""

import argparse
import base64
import difflib
import html
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse
import uuid
import xml.etree.ElementTree as ET

import culvane_page
import ostrel_convert
import ostrel_grid
import ostrel_pages
import quillmar_engine as engine
import quillmar_organize

READER_EXTS = {"pdf", "ppt", "pptx", "key", "doc", "docx", "rtf", "odp", "odt", "pages", "txt", "md"}
# Pictures the file tools combine into a PDF; listed for choosing only.
IMAGE_EXTS = {"png", "jpg", "jpeg", "heic", "heif", "tif", "tiff", "gif", "bmp", "webp"}
TOOLOP_CORE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "vendor", "pdfjs", "toolop-core.js")
FILE_ACTIONS_CORE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "vendor", "pdfjs", "file-actions-core.js")
SIGN_RUN_CORE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "vendor", "pdfjs", "signrun-core.js")
# The pages' one command sender (qmrSend), carried in the page's script.
COMMANDS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "vendor", "pdfjs", "reader-commands.js")
TEXT_EXTS = {"txt", "md"}
MAX_DOCUMENTS = 400
MAX_THUMBS = 60
TOOL_SECONDS = 60

POLICY = ("default-src 'none'; img-src data: xqpage:; style-src 'unsafe-inline'; "
          "base-uri 'none'; form-action 'none'; frame-src 'none'; child-src 'none'; object-src 'none'")


def policy(script_source=None):
    """The page's policy; with a script source ("'nonce-…'" or "'sha256-…'"),
    the one script it names may run."""
    return POLICY + ("; script-src " + script_source if script_source else "")

STYLE = """
:root{--bg:#F7F5EF;--panel:#FBFAF6;--line:#E2DCCF;--text:#1B1A17;--muted:#6B6455;--gold:#C8A872;
--del:rgba(179,64,47,.28);--delb:#B3402F;--ins:rgba(62,140,84,.25);--insb:#3E8C54}
@media (prefers-color-scheme:dark){:root{--bg:#1b1b1d;--panel:#242427;--line:#3a3a3e;--text:#E8E2D6;
--muted:#9A9690}}
body{margin:0;background:var(--bg);color:var(--text);font:14px/1.45 system-ui,sans-serif}
header{padding:18px 24px;border-bottom:1px solid var(--line)}
h1{font-family:Cambria,"Big Caslon","Hoefler Text",Georgia,serif;font-weight:600;font-size:24px;margin:0}
.sub{color:var(--muted);margin-top:4px}
ul.docs{list-style:none;margin:0;padding:18px 24px;display:grid;grid-template-columns:repeat(auto-fill,minmax(180px,1fr));gap:16px}
ul.docs a{display:block;text-decoration:none;color:inherit;background:var(--panel);border:1px solid var(--line);border-radius:12px;padding:10px}
ul.docs a:hover,ul.docs a:focus-visible{border-color:var(--gold)}
.pic{height:150px;display:flex;align-items:center;justify-content:center}
.pic img{max-width:100%;max-height:150px;box-shadow:0 1px 4px rgba(0,0,0,.18)}
.pic span{font-size:13px;color:var(--muted);border:1px dashed var(--line);border-radius:8px;padding:40px 10px}
.nm{margin-top:8px;font-size:13px;word-break:break-word}
.empty{padding:24px;color:var(--muted)}
ul.docs li{position:relative}
ul.docs input.pick{position:absolute;top:8px;left:8px;width:18px;height:18px;margin:0;accent-color:var(--gold)}
ul.docs div.tile{background:var(--panel);border:1px solid var(--line);border-radius:12px;padding:10px}
#toolsbar{position:sticky;top:0;z-index:2;display:flex;flex-wrap:wrap;align-items:center;gap:8px;
padding:10px 24px;background:var(--panel);border-bottom:1px solid var(--line)}
#toolsbar[hidden]{display:none}
#toolsbar .count{font-weight:600;margin-right:6px}
#toolsbar .sep{width:1px;align-self:stretch;background:var(--line)}
#toolsbar button{font:inherit;font-size:13px;color:var(--text);background:var(--bg);border:1px solid var(--line);
border-radius:8px;padding:5px 11px;cursor:pointer}
#toolsbar button:hover,#toolsbar button:focus-visible{border-color:var(--gold)}
#toolsbar button:disabled{opacity:.5;cursor:default}
#toolstatus{flex-basis:100%;color:var(--muted);font-size:13px;min-height:1em}
header.set{display:flex;align-items:flex-start;gap:16px}
header.set>div{flex:1}
nav.setswitch{display:flex;align-items:center;margin-top:4px}
nav.viewacts{float:right;display:flex;gap:12px;font-size:13px}
nav.viewacts a{color:var(--muted);text-decoration:none}
nav.viewacts a:hover,nav.viewacts a:focus-visible{color:var(--text)}
nav.setswitch span,nav.setswitch a{border:1px solid var(--line);padding:4px 12px;font-size:13px;color:var(--text);text-decoration:none}
nav.setswitch :first-child{border-radius:8px 0 0 8px}
nav.setswitch :last-child{border-radius:0 8px 8px 0;border-left:none}
nav.choices{display:flex;flex-wrap:wrap;align-items:center;gap:6px;margin-top:10px;font-size:13px}
nav.choices a,nav.choices span.on{border:1px solid var(--line);border-radius:8px;padding:3px 10px;color:var(--text);text-decoration:none}
nav.choices span.on{background:var(--line)}
nav.choices a:hover,nav.choices a:focus-visible{border-color:var(--gold)}
nav.choices .gap{flex:1}
nav.setswitch span{background:var(--line)}
nav.setswitch a:hover,nav.setswitch a:focus-visible{border-color:var(--gold)}
.pair{display:grid;grid-template-columns:1fr 1fr;gap:18px;padding:14px 24px}
.side h2{font-size:13px;font-weight:600;color:var(--muted);margin:0 0 8px;word-break:break-all}
.pg{position:relative;margin-bottom:18px;background:#fff;box-shadow:0 1px 4px rgba(0,0,0,.18)}
.pg img{display:block;width:100%}
.box{position:absolute;border-radius:2px}
.box.del{background:var(--del);outline:1.5px solid var(--delb)}
.box.ins{background:var(--ins);outline:1.5px solid var(--insb)}
.none{height:120px;display:flex;align-items:center;justify-content:center;color:var(--muted);background:var(--panel);border:1px dashed var(--line)}
pre.text{white-space:pre-wrap;background:var(--panel);border:1px solid var(--line);padding:12px;border-radius:8px;font:13px/1.5 ui-monospace,monospace}
pre.text mark.del{background:var(--del)}
pre.text mark.ins{background:var(--ins)}
header.views{display:flex;align-items:flex-start;gap:16px}
header.views>div{flex:1}
nav.viewswitch{display:flex;align-items:center;margin-top:4px}
nav.viewswitch a{border:1px solid var(--line);border-left:none;padding:4px 10px;font-size:13px;color:var(--text);text-decoration:none}
nav.viewswitch a:first-child{border-left:1px solid var(--line);border-radius:8px 0 0 8px}
nav.viewswitch a:last-child{border-radius:0 8px 8px 0}
nav.viewswitch a[aria-current]{background:var(--line)}
nav.viewswitch a:hover,nav.viewswitch a:focus-visible{outline:1px solid var(--gold)}
ul.docs.view-list,ul.docs.view-column{gap:6px}
ul.docs.view-list{grid-template-columns:1fr}
ul.docs.view-column{display:block;columns:3 240px;column-gap:16px}
ul.docs.view-column li{break-inside:avoid;margin-bottom:6px}
ul.docs.view-list a,ul.docs.view-column a,ul.docs.view-list div.tile,ul.docs.view-column div.tile{display:flex;align-items:center;gap:12px;padding:6px 10px 6px 36px}
ul.docs.view-list .pic,ul.docs.view-column .pic{height:40px;width:40px;flex:none}
ul.docs.view-list .pic img,ul.docs.view-column .pic img{max-height:40px}
ul.docs.view-list .pic span,ul.docs.view-column .pic span{padding:10px 2px;font-size:10px}
ul.docs.view-list .nm,ul.docs.view-column .nm{margin:0}
ul.docs.view-filmstrip{grid-template-columns:none;grid-auto-flow:column;grid-auto-columns:180px;overflow-x:auto}
"""

# How folder pages lay out their documents: the "folder_view" setting, which
# the page's switch changes ("qeliz://setview").
FOLDER_VIEWS = (("grid", "Grid"), ("list", "List"), ("column", "Columns"), ("filmstrip", "Filmstrip"))


def folder_view():
    """The configured folder view, "grid" when none (or an unknown one) is set."""
    try:
        with open(os.path.join(quillmar_organize.support_folder(), "config.json"), encoding="utf-8") as f:
            view = json.load(f).get("folder_view")
    except (OSError, ValueError, AttributeError):
        view = None
    return view if view in dict(FOLDER_VIEWS) else "grid"


def view_switch(current):
    links = "".join("<a href=\"qeliz://setview?mode=%s\" data-view=\"%s\"%s>%s</a>"
                    % (mode, mode, " aria-current=\"true\"" if mode == current else "", label)
                    for mode, label in FOLDER_VIEWS)
    return "<nav class=\"viewswitch\" aria-label=\"Show the documents as\">%s</nav>" % links


# The switch changes this page at once; the setting it stores is for the next
# folder pages.
VIEW_SCRIPT = """
for (const a of document.querySelectorAll('nav.viewswitch a')) {
  a.addEventListener('click', () => {
    const list = document.querySelector('ul.docs');
    if (list) list.className = 'docs view-' + a.dataset.view;
    for (const other of document.querySelectorAll('nav.viewswitch a')) other.removeAttribute('aria-current');
    a.setAttribute('aria-current', 'true');
  });
}
"""


# ---- arguments and files

def parse_args(argv):
    parser = argparse.ArgumentParser(prog="ostrel_gen.py", add_help=False)
    parser.add_argument("--choose", action="store_true")
    parser.add_argument("--loading-file")
    parser.add_argument("--mode")
    parser.add_argument("--include-folders")
    parser.add_argument("--include-types")
    parser.add_argument("--remember", action="store_true")
    parser.add_argument("--fresh", action="store_true")
    parser.add_argument("--reset-pref", action="store_true")
    parser.add_argument("paths", nargs="*")
    return parser.parse_args(argv)


def extension(path):
    name = os.path.basename(path.rstrip("/"))
    return name.rsplit(".", 1)[1].lower() if "." in name[1:] else ""


def work_folder(loading_file):
    if loading_file:
        return os.path.dirname(os.path.abspath(loading_file))
    return os.path.join(os.path.expanduser("~"), "Ostrel Review and Compare")


def file_url(path):
    return "file://" + urllib.parse.quote(os.path.abspath(path))


write_atomic = ostrel_convert.write_atomic


def script_string(text):
    """A JavaScript string literal that cannot end its script element."""
    return (json.dumps(text).replace("<", "\\u003c").replace("/", "\\/")
            .replace("\u2028", "\\u2028").replace("\u2029", "\\u2029"))


def publish(loading_file, body_html, title, extra_style="", script_source=None):
    """Writes the result page and points the loading page at it. Returns the
    result's path. A page with a script names it (script_source, a nonce
    or a hash); no other script runs."""
    folder = engine.private_folder(work_folder(loading_file))
    result = os.path.join(folder, ".review-%s.html" % uuid.uuid4())
    page = ("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<meta http-equiv=\"Content-Security-Policy\" content=\"%s\">"
            "<title>%s</title><style>%s</style></head><body>%s</body></html>\n"
            % (html.escape(policy(script_source)), html.escape(title), STYLE + extra_style, body_html))
    write_atomic(result, page)
    if loading_file:
        redirect = ("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%s</title></head>"
                    "<body><script>location.replace(%s);</script></body></html>\n"
                    % (html.escape(title), json.dumps(file_url(result))))
        write_atomic(loading_file, redirect)
    return result


def documents_of(paths):
    """The reader documents named or inside the folders named, in order, no
    hidden files, at most MAX_DOCUMENTS."""
    found = []
    for path in paths:
        if os.path.isdir(path):
            for root, dirs, files in os.walk(path):
                dirs[:] = sorted(d for d in dirs if not d.startswith("."))
                for name in sorted(files, key=str.lower):
                    if not name.startswith(".") and extension(name) in READER_EXTS:
                        found.append(os.path.join(root, name))
                if len(found) >= MAX_DOCUMENTS:
                    break
        elif os.path.isfile(path):
            found.append(path)
        if len(found) >= MAX_DOCUMENTS:
            break
    return found[:MAX_DOCUMENTS]


def pictures_of(paths):
    """The image files named or inside the folders named, in order, no hidden
    files, at most MAX_DOCUMENTS."""
    found = []
    for path in paths:
        if os.path.isdir(path):
            for root, dirs, files in os.walk(path):
                dirs[:] = sorted(d for d in dirs if not d.startswith("."))
                found.extend(os.path.join(root, name) for name in sorted(files, key=str.lower)
                             if not name.startswith(".") and extension(name) in IMAGE_EXTS)
                if len(found) >= MAX_DOCUMENTS:
                    break
        elif os.path.isfile(path) and extension(path) in IMAGE_EXTS:
            found.append(path)
    return found[:MAX_DOCUMENTS]


# ---- the tools bar for chosen files

# Chosen files get a bar of the file tools; each sends "qeliz://toolop" with
# the chosen paths, and the application answers with progress and one
# closing sentence (qmrToolProgress, qmrToolDone), shown in the bar.
TOOLS_BAR_SCRIPT = """
(function () {
  var core = window.QmrToolOpCore;
  var bar = document.getElementById('toolsbar');
  var status = document.getElementById('toolstatus');
  var count = bar.querySelector('.count');
  function chosen() {
    return Array.prototype.map.call(document.querySelectorAll('input.pick:checked'),
      function (box) { return box.dataset.path; });
  }
  function refresh() {
    var n = chosen().length;
    bar.hidden = n === 0;
    count.textContent = n + (n === 1 ? ' file selected' : ' files selected');
    var timeline = document.getElementById('timeline-go');
    if (timeline) timeline.disabled = n < 2;
  }
  document.addEventListener('change', function (e) {
    if (e.target.classList.contains('pick')) refresh();
  });
  var timeline = document.getElementById('timeline-go');
  if (timeline) timeline.addEventListener('click', function () {
    qmrSend('qeliz://timelinego?paths=' + encodeURIComponent(JSON.stringify(chosen())));
  });
  bar.addEventListener('click', function (e) {
    var button = e.target.closest('button[data-op]');
    if (!button) return;
    status.textContent = 'Working\u2026';
    qmrSend(core.toolOpAddress(button.dataset.op, chosen()));
  });
  window.qmrToolProgress = function (p) { status.textContent = core.progressText(p); };
  window.qmrToolDone = function (d) {
    var note = core.doneNote(d);
    status.textContent = note.text;
    status.classList.toggle('bad', note.bad);
  };
  refresh();
})();
"""

# The file actions on chosen files: move (to a folder the person picks, or into
# a folder of this page), group in a new folder, rename, open in the default
# application, show in the file manager, trash, print (one job of every chosen
# file the print dialog can take). The application answers the moves, the new
# folder, the rename and the trash with one result object (fileOpDone); the
# list drops what left it and renames what was renamed.
FILE_ACTIONS_SCRIPT = """
(function () {
  var core = window.QmrFileActionsCore;
  var bar = document.getElementById('toolsbar');
  var status = document.getElementById('toolstatus');
  function chosen() {
    return Array.prototype.map.call(document.querySelectorAll('input.pick:checked'),
      function (box) { return box.dataset.path; });
  }
  function itemFor(path) {
    return Array.prototype.find.call(document.querySelectorAll('input.pick'),
      function (box) { return box.dataset.path === path; });
  }
  var dest = document.getElementById('fa-dest');
  // The list follows this bar in the page: its folders are read once it is parsed.
  function fillTargets() {
    if (!dest) return;
    var listed = Array.prototype.map.call(document.querySelectorAll('input.pick'),
      function (box) { return box.dataset.path; });
    var root = (bar.dataset.folder || '').replace(/\/+$/, '');
    core.moveTargets(root, listed).forEach(function (folder) {
      var option = document.createElement('option');
      option.value = folder;
      option.textContent = folder === root ? core.baseName(folder) || folder : folder.slice(root.length + 1);
      dest.appendChild(option);
    });
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', fillTargets);
  else fillTargets();
  function one(paths) {
    if (paths.length === 1) return true;
    status.textContent = 'Choose one item';
    return false;
  }
  bar.addEventListener('click', function (e) {
    var button = e.target.closest('button[data-action]');
    if (!button) return;
    var paths = chosen();
    if (!paths.length) return;
    var action = button.dataset.action;
    if (action === 'move') qmrSend(core.moveToAddress(paths));
    else if (action === 'moveinto') { if (dest && dest.value) qmrSend(core.moveIntoAddress(dest.value, paths)); }
    else if (action === 'opendefault') { if (one(paths)) qmrSend(core.openDefaultAddress(paths[0])); }
    else if (action === 'reveal') { if (one(paths)) qmrSend(core.revealAddress(paths[0])); }
    else if (action === 'newfolder') qmrSend(core.newFolderAddress(bar.dataset.folder, paths));
    else if (action === 'trash') qmrSend(core.trashAddress(paths));
    else if (action === 'print') qmrSend('qeliz://printpaths?paths=' + encodeURIComponent(JSON.stringify(paths)));
    else if (action === 'signrun') {
      var docs = window.QmrSignRunCore.signable(paths);
      if (!docs.length) { status.textContent = 'Choose documents to sign'; return; }
      qmrSend(window.QmrSignRunCore.runAddress(docs));
    }
    else if (action === 'rename') {
      if (paths.length !== 1) { status.textContent = 'Choose one item to rename'; return; }
      var name = prompt('Rename \u201c' + core.baseName(paths[0]) + '\u201d to:', core.baseName(paths[0]));
      if (name !== null && name !== '') qmrSend(core.renameAddress(paths[0], name));
    }
  });
  // The main menu's Print asks the page which files are chosen.
  window.__qmrPrintTargets = chosen;
  // What the application says of a print (the documents it converts first,
  // the files it leaves out) shows on the bar's status line.
  window.qmrToast = function (text) {
    status.textContent = String(text || '');
    status.classList.remove('bad');
  };
  window.fileOpDone = function (result) {
    var o = core.outcome(result);
    o.gone.forEach(function (path) {
      var box = itemFor(path);
      if (box) box.closest('li').remove();
    });
    o.renamed.forEach(function (r) {
      var box = itemFor(r.from);
      if (!box) return;
      var li = box.closest('li');
      box.dataset.path = r.to;
      box.setAttribute('aria-label', 'Select ' + core.baseName(r.to));
      var nm = li.querySelector('.nm');
      if (nm) nm.textContent = core.baseName(r.to);
      var link = li.querySelector('a');
      if (link) { link.href = 'qeliz://reader?path=' + encodeURIComponent(r.to); link.title = r.to; }
    });
    status.textContent = o.text;
    status.classList.toggle('bad', o.bad);
    var n = document.querySelectorAll('input.pick:checked').length;
    bar.querySelector('.count').textContent = n + (n === 1 ? ' file selected' : ' files selected');
    bar.hidden = n === 0 && !o.text;
  };
})();
"""

# Chosen documents open each in its own reader tab. The application keeps
# only the reader documents among them and opens nothing for fewer than two,
# so the button waits for two chosen files.
OPEN_SEPARATELY_BUTTON = ("<button type=\"button\" id=\"open-separately\" "
                          "title=\"Open each selected document in its own tab\">Open Separately</button>")
OPEN_SEPARATELY_SCRIPT = """
(function () {
  var button = document.getElementById('open-separately');
  function chosen() {
    return Array.prototype.map.call(document.querySelectorAll('input.pick:checked'),
      function (box) { return box.dataset.path; });
  }
  function refresh() { button.disabled = chosen().length < 2; }
  document.addEventListener('change', function (e) {
    if (e.target.classList.contains('pick')) refresh();
  });
  button.addEventListener('click', function () {
    var paths = chosen();
    if (paths.length >= 2) qmrSend('qeliz://openseparately?paths=' + encodeURIComponent(JSON.stringify(paths)));
  });
  refresh();
})();
"""

FILE_ACTIONS = [("move", "Move to\u2026"), ("moveinto", "Move Into"), ("newfolder", "New Folder"),
                ("rename", "Rename\u2026"), ("opendefault", "Open in Default Application"),
                ("reveal", "Show in File Manager"), ("trash", "Move to Trash"),
                ("print", "Print\u2026"), ("signrun", "Sign in Order\u2026")]

# The folders of this page that chosen items can move into ("Move Into").
MOVE_INTO_CHOICE = "<select id=\"fa-dest\" aria-label=\"Folder to move into\"></select>"

FILE_TOOLS = [("compress", "Make a compressed copy"), ("split", "Split into single-page files"),
              ("blank", "Remove blank pages"), ("toimages", "Save pages as images"),
              ("merge", "Merge PDFs"), ("imagestopdf", "Combine images into a PDF")]


def tools_bar(nonce, folder=""):
    """The bar (hidden until a file is chosen) and its script, or nothing
    when the shared rules cannot be read. `folder` is where a new folder is
    made (the folder the page shows)."""
    try:
        with open(TOOLOP_CORE, encoding="utf-8") as f:
            core = f.read()
        with open(FILE_ACTIONS_CORE, encoding="utf-8") as f:
            actions_core = f.read()
        with open(SIGN_RUN_CORE, encoding="utf-8") as f:
            sign_core = f.read()
        with open(COMMANDS, encoding="utf-8") as f:
            commands = f.read()
    except OSError:
        return ""
    grid = ostrel_grid.scripts()
    if grid is None:
        return ""
    buttons = "".join("<button type=\"button\" data-op=\"%s\">%s</button>" % (op, html.escape(label))
                      for op, label in FILE_TOOLS)
    actions = "".join("<button type=\"button\" data-action=\"%s\" id=\"fa-%s\">%s</button>%s"
                      % (action, action, html.escape(label), MOVE_INTO_CHOICE if action == "moveinto" else "")
                      for action, label in FILE_ACTIONS)
    return ("<div id=\"toolsbar\" role=\"toolbar\" aria-label=\"Tools for the selected files\" data-folder=\"%s\" hidden>"
            "<span class=\"count\"></span>%s%s<span class=\"sep\" aria-hidden=\"true\"></span>%s"
            "<span class=\"sep\" aria-hidden=\"true\"></span>"
            "<button type=\"button\" id=\"timeline-go\" title=\"The selected drafts in the order they were written\">"
            "Draft timeline</button>"
            "<div id=\"toolstatus\" role=\"status\" aria-live=\"polite\"></div></div>"
            "<script nonce=\"%s\">%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s</script>"
            % (html.escape(folder), OPEN_SEPARATELY_BUTTON, actions, buttons, nonce,
               commands.replace("</", "<\\/"), core.replace("</", "<\\/"),
               TOOLS_BAR_SCRIPT, actions_core.replace("</", "<\\/"), sign_core.replace("</", "<\\/"),
               FILE_ACTIONS_SCRIPT, OPEN_SEPARATELY_SCRIPT, ostrel_pages.SCRIPT + VIEW_SCRIPT, grid))


def pick_box(path):
    name = os.path.basename(path)
    return ("<input type=\"checkbox\" class=\"pick\" data-path=\"%s\" aria-label=\"Select %s\">"
            % (html.escape(path), html.escape(name)))


# ---- pictures

def qelthumb():
    here = os.path.dirname(os.path.abspath(__file__))
    for candidate in (os.environ.get("QMR_QELTHUMB", ""),
                      os.path.join(here, "..", "..", "..", "bin", "qelthumb"),
                      os.path.join(here, "..", "..", "bin", "qelthumb"),
                      shutil.which("qelthumb") or ""):
        if candidate and os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return os.path.abspath(candidate)
    return None


def thumbnails(docs):
    """{path: base64 PNG} for the documents qelthumb could draw."""
    tool = qelthumb()
    if not tool or not docs:
        return {}
    pictures = {}
    with tempfile.TemporaryDirectory(prefix="qmr-thumbs-") as folder:
        lines, targets = [], {}
        for i, doc in enumerate(docs[:MAX_THUMBS]):
            if "\t" in doc or "\n" in doc:
                continue
            target = os.path.join(folder, "%d.png" % i)
            targets[doc] = target
            lines.append("%s\t%s\t256\n" % (doc, target))
        try:
            subprocess.run([tool], input="".join(lines), capture_output=True, text=True,
                           timeout=TOOL_SECONDS * 2, check=False)
        except (OSError, subprocess.SubprocessError):
            return {}
        for doc, target in targets.items():
            try:
                with open(target, "rb") as f:
                    pictures[doc] = base64.b64encode(f.read()).decode("ascii")
            except OSError:
                pass
    return pictures


def is_document_set(paths, mode):
    """Two or more reader documents given together, none a folder, and no
    mode: the application shows them as one set and may switch them."""
    return (not mode and len(paths) >= 2
            and all(not os.path.isdir(p) and extension(p) in READER_EXTS for p in paths))


# The set's switch: together is what this page is; the link shows each
# document in its own reader tab.
SET_SWITCH = ("<nav class=\"setswitch\" aria-label=\"Show the set\">"
              "<span aria-current=\"true\">Together</span>"
              "<a href=\"qeliz://multidoc?mode=separately\" id=\"set-separately\" "
              "title=\"Show each document in its own tab\">Separately</a></nav>")


def view_actions(paths):
    """The review's own links: pin the folder it reviews (when it reviews one)
    and rebuild it without the cache."""
    links = []
    folder = next((p for p in paths if os.path.isdir(p)), None)
    if folder:
        address = "qeliz://pin?path=" + urllib.parse.quote(os.path.abspath(folder), safe="")
        links.append("<a href=\"%s\" title=\"Keep this folder on the welcome page and in the menus\">Pin folder</a>"
                     % html.escape(address))
    links.append("<a href=\"qeliz://recache\" title=\"Read every document again, without the cache\">Rebuild</a>")
    return "<nav class=\"viewacts\" aria-label=\"This review\">%s</nav>" % "".join(links)


def included_types(text):
    """The extensions of a "--include-types" text ("pdf,docx"), lower case;
    None (every type) for no text or one that names none."""
    types = {t.strip().lstrip(".").lower() for t in (text or "").split(",")}
    types.discard("")
    return types or None


def review_choices(all_docs, types):
    """The folder review's own controls: which types it shows (each a new run
    of this review with that choice), more folders, and the full chooser."""
    found = sorted({extension(d) for d in all_docs if extension(d)})
    items = ["<span class=\"on\" aria-current=\"true\">All types</span>" if types is None
             else "<a href=\"qeliz://review?types=null\">All types</a>"]
    for ext in found:
        label = html.escape(ext.upper())
        if types is not None and ext in types:
            items.append("<span class=\"on\" aria-current=\"true\">%s</span>" % label)
        else:
            items.append("<a href=\"qeliz://review?types=%s\" title=\"Only %s files\">%s</a>"
                         % (urllib.parse.quote(ext, safe=""), label, label))
    items.append("<span class=\"gap\"></span>")
    items.append("<a href=\"qeliz://addfolder\" id=\"add-folder\">Add folder\u2026</a>")
    items.append("<a href=\"qeliz://adjust\" id=\"adjust\">Change what\u2019s included\u2026</a>")
    return "<nav class=\"choices\" aria-label=\"What this review shows\">%s</nav>" % "".join(items)


def plain_page(paths, mode, include_types=None):
    """The page's body, its title and the nonce of its script (None without one).
    A folder review shows only the documents of `include_types` (a
    "--include-types" text) and offers its choices."""
    all_docs = documents_of(paths)
    types = included_types(include_types)
    docs = [d for d in all_docs if types is None or extension(d) in types]
    listed = set(docs)
    images = [p for p in pictures_of(paths) if p not in listed]
    engine.progress("Found %d document%s" % (len(docs), "" if len(docs) == 1 else "s"))
    pictures = thumbnails(docs + images)
    names = ", ".join(os.path.basename(p.rstrip("/")) or p for p in paths)
    mode_name = "Review" if not mode else mode.capitalize()
    title_line = ("<h1>%s</h1><div class=\"sub\">%s · %d document%s</div>"
                  % (html.escape(names or "Review"), html.escape(mode_name + " mode"), len(docs),
                     "" if len(docs) == 1 else "s"))
    view = folder_view()
    nonce = uuid.uuid4().hex if (docs or images) else None
    folder = next((p for p in paths if os.path.isdir(p)), os.path.dirname(docs[0]) if docs else "")
    bar = tools_bar(nonce, os.path.abspath(folder) if folder else "") if nonce else ""
    if not bar:
        nonce = None
    # The grid's controls work through the bar's script.
    arrange = ostrel_grid.controls() if bar else ""
    switch = view_switch(view) if (docs or images) else ""
    if is_document_set(paths, mode):
        out = ["<header class=\"set\"><div>%s%s%s</div>%s%s</header>"
               % (view_actions(paths), title_line, arrange, switch, SET_SWITCH)]
    elif switch or any(os.path.isdir(p) for p in paths):
        choices = review_choices(all_docs, types) if any(os.path.isdir(p) for p in paths) else ""
        out = ["<header class=\"views\"><div>%s%s%s%s</div>%s</header>"
               % (view_actions(paths), title_line, choices, arrange, switch)]
    else:
        out = ["<header>%s%s%s</header>" % (view_actions(paths), title_line, arrange)]
    out.append(bar)
    if not docs and not images:
        out.append("<div class=\"empty\">No readable documents were found here.</div>")
    else:
        out.append("<ul class=\"docs view-%s\">" % view)
        for image in images:
            pic = pictures.get(image)
            inner = ("<img alt=\"\" src=\"data:image/png;base64,%s\">" % pic if pic
                     else "<span>%s</span>" % html.escape(extension(image).upper()))
            out.append("<li%s>%s<div class=\"tile\" title=\"%s\"><div class=\"pic\">%s</div>"
                       "<div class=\"nm\">%s</div></div></li>"
                       % (ostrel_grid.item_attributes(image), pick_box(image) if bar else "", html.escape(image),
                          inner, html.escape(os.path.basename(image))))
        for doc in docs:
            href = "qeliz://reader?path=" + urllib.parse.quote(doc, safe="")
            pic = pictures.get(doc)
            inner = ("<img alt=\"\" src=\"data:image/png;base64,%s\">" % pic if pic
                     else "<span>%s</span>" % html.escape(extension(doc).upper() or "FILE"))
            out.append("<li%s><a href=\"%s\" title=\"%s\"><div class=\"pic\">%s</div>"
                       "<div class=\"nm\">%s</div></a>%s%s</li>"
                       % (ostrel_grid.item_attributes(doc), html.escape(href), html.escape(doc), inner,
                          html.escape(os.path.basename(doc)),
                          pick_box(doc) if bar else "", ostrel_pages.preview_button(doc) if bar else ""))
        out.append("</ul>")
        if bar and docs:
            out.append(ostrel_pages.PANEL)
    return "".join(out), names or "Review", nonce


# ---- comparison

def pdf_words(path):
    """[(page index, word, (x0, y0, x1, y1) as fractions of the page)] from
    pdftotext's word boxes; None when the words cannot be read."""
    safe = path if not path.startswith("-") else "./" + path
    try:
        done = subprocess.run(["pdftotext", "-bbox-layout", "-enc", "UTF-8", safe, "-"],
                              capture_output=True, timeout=TOOL_SECONDS, check=False)
    except (OSError, subprocess.SubprocessError):
        return None
    if done.returncode != 0:
        return None
    text = re.sub(rb"<!DOCTYPE[^>]*>", b"", done.stdout)
    try:
        root = ET.fromstring(text)
    except ET.ParseError:
        return None
    words = []
    index = 0
    for page in root.iter():
        if not page.tag.endswith("page"):
            continue
        width = float(page.get("width", "0") or 0) or 1.0
        height = float(page.get("height", "0") or 0) or 1.0
        for word in page.iter():
            if not word.tag.endswith("word") or not (word.text or "").strip():
                continue
            box = tuple(float(word.get(k, "0")) for k in ("xMin", "yMin", "xMax", "yMax"))
            words.append((index, word.text.strip(),
                          (box[0] / width, box[1] / height, box[2] / width, box[3] / height)))
        index += 1
    return words, index


def text_words(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def changed_indices(a_words, b_words):
    """The positions of removed words in A and added words in B."""
    matcher = difflib.SequenceMatcher(None, a_words, b_words, autojunk=False)
    removed, added = set(), set()
    for op, i1, i2, j1, j2 in matcher.get_opcodes():
        if op in ("replace", "delete"):
            removed.update(range(i1, i2))
        if op in ("replace", "insert"):
            added.update(range(j1, j2))
    return removed, added


def pdf_side(path, words, pages, changed, kind):
    by_page = {}
    for i, (page, _, box) in enumerate(words):
        if i in changed:
            by_page.setdefault(page, []).append(box)
    out = []
    for page in range(pages):
        src = "xqpage://document/?p=%s&i=%d&w=1000" % (urllib.parse.quote(path, safe=""), page)
        boxes = "".join(
            "<div class=\"box %s\" style=\"left:%.3f%%;top:%.3f%%;width:%.3f%%;height:%.3f%%\"></div>"
            % (kind, x0 * 100, y0 * 100, max(x1 - x0, 0.002) * 100, max(y1 - y0, 0.002) * 100)
            for x0, y0, x1, y1 in by_page.get(page, []))
        out.append("<div class=\"pg\" data-page=\"%d\"><img alt=\"Page %d\" src=\"%s\">%s</div>"
                   % (page + 1, page + 1, html.escape(src), boxes))
    return "".join(out)


def text_side(tokens, changed, kind):
    out = []
    for i, token in enumerate(tokens):
        piece = html.escape(token)
        out.append("<mark class=\"%s\">%s</mark>" % (kind, piece) if i in changed else piece)
    return "<pre class=\"text\">%s</pre>" % " ".join(out)


def compare_page(paths):
    if len(paths) < 2:
        raise ValueError("a comparison needs two documents")
    a, b = paths[0], paths[1]
    sides = []
    for path in (a, b):
        ext = extension(path)
        if ext == "pdf":
            read = pdf_words(path)
            if read is None:
                raise ValueError("could not read the words of %s" % os.path.basename(path))
            words, pages = read
            sides.append(("pdf", path, [w for _, w, _ in words], words, pages))
        elif ext in TEXT_EXTS:
            tokens = text_words(path).split()
            sides.append(("text", path, tokens, None, 0))
        else:
            sides.append(("other", path, [], None, 0))
    engine.progress("Comparing %d and %d words" % (len(sides[0][2]), len(sides[1][2])))
    removed, added = changed_indices(sides[0][2], sides[1][2])
    title = "%s → %s" % (os.path.basename(a), os.path.basename(b))
    summary = ("No differences in the text" if not removed and not added
               else "%d word%s removed · %d word%s added"
               % (len(removed), "" if len(removed) == 1 else "s", len(added), "" if len(added) == 1 else "s"))
    cols = []
    for (kind, path, tokens, words, pages), changed, mark, label in (
            (sides[0], removed, "del", "A · older"), (sides[1], added, "ins", "B · newer")):
        if kind == "pdf":
            body = pdf_side(path, words, pages, changed, mark)
        elif kind == "text":
            body = text_side(tokens, changed, mark)
        else:
            body = ("<div class=\"none\">This kind of document cannot be compared yet: "
                    "open a PDF or a text version of it.</div>")
        cols.append("<section class=\"side\"><h2 title=\"%s\">%s — %s</h2>%s</section>"
                    % (html.escape(path), html.escape(label), html.escape(os.path.basename(path)), body))
    out = ("<header><h1>%s</h1><div class=\"sub\" id=\"summary\">Compare mode · %s</div></header>"
           "<div class=\"pair\">%s</div>" % (html.escape(title), html.escape(summary), "".join(cols)))
    return out, title


def main(args):
    one_shot = ostrel_pages.run_flag(args)
    if one_shot is not None:
        return one_shot
    one_shot = ostrel_convert.run_flag(args)
    if one_shot is not None:
        return one_shot
    options = parse_args(args)
    extra_style, script_source = "", None
    try:
        if options.mode in culvane_page.PHOTO_MODES:
            body, title, extra_style, script_source = culvane_page.photo_page(options.paths, options.mode, thumbnails)
        elif options.mode == "compare":
            body, title = compare_page(options.paths)
        else:
            body, title, nonce = plain_page(options.paths, options.mode, options.include_types)
            extra_style = ostrel_pages.STYLE + ostrel_grid.STYLE
            script_source = "'nonce-%s'" % nonce if nonce else None
    except (OSError, ValueError) as exc:
        # The tab must not keep spinning: it shows what went wrong instead.
        body = ("<header><h1>This review could not be prepared</h1><div class=\"sub\">%s. "
                "Nothing was changed.</div></header>" % html.escape(str(exc)))
        title = "Review"
    result = publish(options.loading_file, body, title, extra_style, script_source)
    return {"result": result}


if __name__ == "__main__":
    engine.run(main)
