"""Pictures of a listed file's pages, for the folder page's previews.

    python3 ostrel_gen.py --render-pages FILE ANSWER

writes {"path": FILE, "pages": [{"page": n, "src": "data:image/png;base64,…"}],
"count": pages in the file, "needs_converter": bool} to ANSWER. A PDF is
drawn by poppler-utils' pdftoppm; another document is made a PDF first by the
office converter (ostrel_convert), and "needs_converter" says there is none.
A file that cannot be drawn gives an empty "pages" list. The application
reads ANSWER once the script has ended and removes it.

The folder page's side: a "Pages" button on each document tile asks for
its pictures ("qeliz://pages", the next documents to prefetch) and
`pagesReady` shows them in a panel beside the list.

Standard library only.
"""

import base64
import html
import json
import os
import re
import subprocess
import tempfile

import ostrel_convert
import quillmar_engine as engine

MAX_PAGES = 24      # the first pages only: enough to recognise a document
LONG_SIDE = 360     # pixels of a picture's longer side
TOOL_SECONDS = 90   # inside the application's limit for the whole render
PREFETCH = 2        # documents after the chosen one rendered ahead


def extension(path):
    return os.path.splitext(path)[1].lower().lstrip(".")


def page_count(pdf):
    try:
        done = subprocess.run(["pdfinfo", pdf], capture_output=True, timeout=TOOL_SECONDS, check=False)
    except (OSError, subprocess.SubprocessError):
        return 0
    found = re.search(rb"^Pages:\s+(\d+)", done.stdout, re.M)
    return int(found.group(1)) if found else 0


def draw(pdf, folder):
    """[{"page": n, "src": data URI}] for the first pages of the PDF, in order."""
    safe = pdf if not pdf.startswith("-") else "./" + pdf
    try:
        subprocess.run(["pdftoppm", "-png", "-scale-to", str(LONG_SIDE), "-f", "1", "-l", str(MAX_PAGES),
                        safe, os.path.join(folder, "p")],
                       capture_output=True, timeout=TOOL_SECONDS, check=False)
    except (OSError, subprocess.SubprocessError):
        return []
    drawn = []
    for name in os.listdir(folder):
        found = re.fullmatch(r"p-(\d+)\.png", name)
        if found:
            drawn.append((int(found.group(1)), name))
    pages = []
    for number, name in sorted(drawn):
        with open(os.path.join(folder, name), "rb") as f:
            pages.append({"page": number,
                          "src": "data:image/png;base64," + base64.b64encode(f.read()).decode("ascii")})
    return pages


def render_pages(source, answer_path):
    answer = {"path": source, "pages": [], "count": 0, "needs_converter": False}
    with tempfile.TemporaryDirectory(prefix="qmr-pages-") as work:
        pdf = source if extension(source) == "pdf" else None
        if pdf is None and os.path.isfile(source):
            converted = ostrel_convert.to_pdf(source, os.path.join(work, "converted.json"))
            answer["needs_converter"] = not converted.get("converter")
            pdf = converted.get("pdf") or None
        if pdf and os.path.isfile(pdf):
            answer["count"] = page_count(pdf)
            answer["pages"] = draw(pdf, work)
    # The answer file is new and the application's alone: written in place.
    with engine.open_private(answer_path) as out:
        json.dump(answer, out, ensure_ascii=False, separators=(",", ":"))
    return {"path": source, "pages": len(answer["pages"])}


def run_flag(args):
    """The render the arguments ask for, or None when they ask for none."""
    if args[:1] != ["--render-pages"]:
        return None
    if len(args) != 3:
        raise ValueError("--render-pages needs a file and an answer file")
    return render_pages(args[1], args[2])


# ---- the folder page's side

STYLE = """
ul.docs button.pagesbtn{position:absolute;top:8px;right:8px;font:inherit;font-size:12px;color:var(--text);
background:var(--bg);border:1px solid var(--line);border-radius:7px;padding:2px 8px;cursor:pointer}
ul.docs button.pagesbtn:hover,ul.docs button.pagesbtn:focus-visible{border-color:var(--gold)}
#pagespanel{position:fixed;top:0;right:0;bottom:0;width:min(420px,45vw);z-index:3;overflow:auto;
background:var(--panel);border-left:1px solid var(--line);box-shadow:-4px 0 18px rgba(0,0,0,.12);padding:14px 18px}
#pagespanel[hidden]{display:none}
#pagespanel header{display:flex;align-items:center;gap:8px;padding:0 0 10px;border:none}
#pagespanel h2{flex:1;font-size:15px;margin:0;word-break:break-word}
#pagespanel button{font:inherit;font-size:13px;color:var(--text);background:var(--bg);border:1px solid var(--line);
border-radius:8px;padding:4px 10px;cursor:pointer}
#pagespanel .note{color:var(--muted);font-size:13px;margin:6px 0 12px}
#pagespanel figure{margin:0 0 14px}
#pagespanel img{display:block;width:100%;background:#fff;box-shadow:0 1px 4px rgba(0,0,0,.18)}
#pagespanel figcaption{color:var(--muted);font-size:12px;margin-top:4px;text-align:center}
"""

SCRIPT = """
(function () {
  // Runs in the tools bar's script, before the list: the panel is looked up when used.
  function part(selector) { return document.querySelector('#pagespanel ' + selector); }
  function close() { document.getElementById('pagespanel').hidden = true; wanted = null; }
  var answers = {};
  var wanted = null;
  function docs() {
    return Array.prototype.map.call(document.querySelectorAll('button.pagesbtn'), function (b) { return b.dataset.path; });
  }
  function name(path) { return path.slice(path.lastIndexOf('/') + 1); }
  function show(answer) {
    var list = part('.shots'), note = part('.note');
    list.textContent = '';
    var pages = Array.isArray(answer.pages) ? answer.pages : [];
    pages.forEach(function (p) {
      if (typeof p.src !== 'string' || p.src.indexOf('data:image/png;base64,') !== 0) return;
      var figure = document.createElement('figure');
      var img = document.createElement('img');
      img.src = p.src;
      img.alt = 'Page ' + p.page;
      var caption = document.createElement('figcaption');
      caption.textContent = 'Page ' + p.page;
      figure.append(img, caption);
      list.append(figure);
    });
    var count = typeof answer.count === 'number' ? answer.count : pages.length;
    note.textContent = pages.length ? (count > pages.length ? 'The first ' + pages.length + ' of ' + count + ' pages' : count + (count === 1 ? ' page' : ' pages'))
      : answer.needs_converter ? 'Pictures of this kind of document need the office converter. Open it to read it.'
      : 'No pages could be drawn for this file.';
  }
  document.addEventListener('click', function (e) {
    if (e.target.closest('#pagespanel button.close')) { close(); return; }
    var button = e.target.closest('button.pagesbtn');
    if (!button) return;
    var path = button.dataset.path;
    var panel = document.getElementById('pagespanel');
    wanted = path;
    panel.hidden = false;
    part('h2').textContent = name(path);
    panel.setAttribute('aria-label', 'Pages of ' + name(path));
    if (answers[path]) { show(answers[path]); return; }
    part('.shots').textContent = '';
    part('.note').textContent = 'Drawing the pages\\u2026';
    var all = docs();
    var at = all.indexOf(path);
    var ahead = all.slice(at + 1, at + 1 + PREFETCH).filter(function (p) { return !answers[p]; });
    qmrSend('qeliz://pages?path=' + encodeURIComponent(path) + '&prefetch=' + encodeURIComponent(JSON.stringify(ahead)));
  });
  document.addEventListener('keydown', function (e) {
    var panel = document.getElementById('pagespanel');
    if (e.key === 'Escape' && panel && !panel.hidden) close();
  });
  window.pagesReady = function (answer) {
    if (!answer || typeof answer.path !== 'string') return;
    answers[answer.path] = answer;
    if (answer.path === wanted) show(answer);
  };
})();
""".replace("PREFETCH", str(PREFETCH))


def preview_button(doc):
    name = os.path.basename(doc)
    return ("<button type=\"button\" class=\"pagesbtn\" data-path=\"%s\" aria-label=\"Show the pages of %s\" "
            "title=\"Show the pages\">Pages</button>" % (html.escape(doc), html.escape(name)))


# The panel the pictures show in; SCRIPT (run with the tools bar's) fills it.
PANEL = ("<section id=\"pagespanel\" role=\"region\" aria-label=\"Pages\" hidden><header><h2></h2>"
         "<button type=\"button\" class=\"close\">Close</button></header>"
         "<div class=\"note\" role=\"status\" aria-live=\"polite\"></div><div class=\"shots\"></div></section>")
