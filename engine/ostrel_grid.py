"""The folder page's grid controls, made by ostrel_gen.py: the thumbnail size,
the sort, the slideshow, and the facts of each listed item that the sort
reads (name, modification time, size, kind). The functions behind them
(setTW, setSort, toggleSlideshow, rotate, editFocused) are the page's script
grid-page.js over the rules of grid-page-core.js; the View menu calls them
too.

Standard library only.
"""

import html
import os

HERE = os.path.dirname(os.path.abspath(__file__))
CORE = os.path.join(HERE, "vendor", "pdfjs", "grid-page-core.js")
PAGE = os.path.join(HERE, "vendor", "pdfjs", "grid-page.js")

SORTS = (("", "Folder order"), ("name", "Name"), ("date", "Date Modified"), ("size", "Size"), ("type", "Type"))

# The width comes from "--tw" (the View menu's steps change it too); the list
# and column views keep their own row sizes.
STYLE = """
:root{--tw:180px}
ul.docs{grid-template-columns:repeat(auto-fill,minmax(var(--tw),1fr))}
ul.docs .pic{height:calc(var(--tw) * 5 / 6)}
ul.docs .pic img{max-height:calc(var(--tw) * 5 / 6);transition:transform .15s}
ul.docs.view-filmstrip{grid-auto-columns:var(--tw)}
ul.docs li.current>a,ul.docs li.current>div.tile{border-color:var(--gold)}
nav.gridctl{display:flex;flex-wrap:wrap;align-items:center;gap:12px;margin-top:10px;font-size:13px;color:var(--muted)}
nav.gridctl label{display:flex;align-items:center;gap:6px}
nav.gridctl input[type=range]{width:120px;accent-color:var(--gold)}
nav.gridctl select,nav.gridctl button{font:inherit;color:var(--text);background:var(--panel);border:1px solid var(--line);
border-radius:8px;padding:3px 10px}
nav.gridctl button{cursor:pointer}
nav.gridctl select{-webkit-appearance:none;appearance:none;padding-right:26px;cursor:pointer;
background-image:linear-gradient(45deg,transparent 50%,var(--muted) 50%),linear-gradient(135deg,var(--muted) 50%,transparent 50%);
background-size:5px 5px;background-repeat:no-repeat;background-position:right 13px center,right 8px center}
nav.gridctl select:focus-visible,nav.gridctl button:hover,nav.gridctl button:focus-visible{border-color:var(--gold)}
#slideshow{position:fixed;inset:0;z-index:4;display:flex;flex-direction:column;align-items:center;gap:10px;
padding:24px;background:var(--bg);outline:none}
#slideshow[hidden]{display:none}
#slideshow .stage{flex:1;align-self:stretch;min-height:0;display:flex;align-items:center;justify-content:center;overflow:hidden}
#slideshow .stage img{width:min(100%,720px);height:100%;object-fit:contain;transition:transform .15s}
#slideshow .stage .kind{font-size:28px;color:var(--muted);border:2px dashed var(--line);border-radius:14px;padding:80px 60px}
#slideshow .caption{display:flex;gap:14px;align-items:baseline}
#slideshow .caption [data-part=name]{font-weight:600;word-break:break-word}
#slideshow .caption [data-part=position]{color:var(--muted);font-size:13px}
#slideshow .controls{display:flex;gap:8px}
#slideshow .controls button{font:inherit;font-size:13px;color:var(--text);background:var(--panel);border:1px solid var(--line);
border-radius:8px;padding:5px 14px;cursor:pointer}
#slideshow .controls button:hover,#slideshow .controls button:focus-visible{border-color:var(--gold)}
"""


def controls():
    """The size slider, the sort choice and the slideshow button."""
    options = "".join("<option value=\"%s\">%s</option>" % (key, html.escape(label)) for key, label in SORTS)
    return ("<nav class=\"gridctl\" aria-label=\"Arrange the documents\">"
            "<label>Size <input type=\"range\" id=\"tw\" min=\"120\" max=\"380\" step=\"20\" value=\"180\" "
            "aria-label=\"Thumbnail size\"></label>"
            "<label>Sort by <select id=\"gridsort\" aria-label=\"Sort by\">%s</select></label>"
            "<button type=\"button\" id=\"slideshow-go\" title=\"Show the documents one at a time\">Slideshow</button>"
            "</nav>" % options)


def item_attributes(path):
    """The data attributes of a listed item's element: its path, its name,
    its modification time (seconds) and size (bytes), 0 when they cannot be
    read, and its kind (the lower-case extension)."""
    try:
        info = os.stat(path)
        date, size = info.st_mtime, info.st_size
    except OSError:
        date, size = 0, 0
    name = os.path.basename(path.rstrip("/"))
    kind = name.rsplit(".", 1)[1].lower() if "." in name[1:] else ""
    return (" data-path=\"%s\" data-name=\"%s\" data-date=\"%.3f\" data-size=\"%d\" data-kind=\"%s\""
            % (html.escape(path), html.escape(name), date, size, html.escape(kind)))


def scripts():
    """The rules and the page's functions, to run in the page's one script;
    None when either cannot be read."""
    try:
        with open(CORE, encoding="utf-8") as f:
            core = f.read()
        with open(PAGE, encoding="utf-8") as f:
            page = f.read()
    except OSError:
        return None
    return core.replace("</", "<\\/") + "\n" + page.replace("</", "<\\/")
