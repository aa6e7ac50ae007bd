"""The pages of the application's own panels: Settings, Help, About, the
file-access panel ("fda") and the agreements list.

    python3 panels.py KIND OUTPUT --version V --app NAME --category C [FLAG VALUE]...

writes one self-contained HTML page to OUTPUT (mode 0600, whole or not at
all) and exits 0. An unknown kind, or a missing output path, writes nothing
and exits 2. The application shows the page in a small window and learns
what the person chose only from the navigations the page makes: every
command is a literal "qeliz://<command>?<query>" address, whose values the
page URL-encodes. The window cancels those navigations and runs the command.

Flags of "settings": --config (config.json, read for the current choices),
--fda, --finderext, --iconsdir, --defaultpdf, --defaultgroups, --defaultnever,
--voices, --mcpstatus, --vellrosestatus, --accountstatus, --feedback,
--syncstatus, --openpalette, --nightwindow and --keepwindows. "fda" takes --fda and --icon;
"agreements" takes --vellrosestatus, --agreements and --agreementserror.
A status document that is not JSON of the expected shape counts as empty,
and the page still renders.

Everything from an argument or a document is escaped before it reaches the
page, and the page's data travels as JSON that cannot end its element. The
pair code is never written into a page. Standard library only.
"""

import base64
import hashlib
import html
import json
import os
import re
import sys
import tempfile
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
KINDS = ("settings", "help", "about", "fda", "agreements")
TABS = (("general", "General"), ("appearance", "Appearance"), ("shortcuts", "Shortcuts"),
        ("defaultapps", "Default apps"), ("connections", "Connections"), ("voices", "Voices"),
        ("feedback", "Feedback"), ("updates", "Updates"))
MAX_CONFIG_BYTES = 4 * 1024 * 1024
MAX_IMAGE_BYTES = 2 * 1024 * 1024
MAX_ICONS = 48
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
AGREEMENT_ID = re.compile(r"[A-Za-z0-9_-]{1,128}")
HHMM = re.compile(r"\d{1,2}:\d{2}")
DEFAULT_ICON = "stack_slate_light"

# The commands whose shortcuts the person may change, in the menus' order,
# with their built-in keys (the menus' own table; "ctrl" is the shortcut
# modifier on this desktop).
SHORTCUT_ACTIONS = (
    ("reload", "Reload & Recache", "ctrl+r"),
    ("open", "Open\u2026", "ctrl+o"),
    ("newtab", "New Tab", "ctrl+t"),
    ("newwin", "New Window", "ctrl+n"),
    ("reopentab", "Reopen Closed Tab", "ctrl+shift+t"),
    ("edit", "Open in Default App", "ctrl+e"),
    ("rotate", "Rotate Image", ""),
    ("slideshow", "Slideshow", ""),
    ("theme", "Toggle Light / Dark", ""),
    ("history", "File History\u2026", ""),
    ("library", "Library", "ctrl+j"),
    ("shareonline", "Share Online\u2026", ""),
    ("myshares", "My Online Shares\u2026", ""),
    ("account", "Lumevaro Account", ""),
)

# The opening surfaces' palettes and their background colours.
PALETTES = (("cream", "Cream", "#f4efe4"), ("slate", "Slate", "#eef1f4"),
            ("paper", "Paper", "#ffffff"), ("warmdark", "Warm dark", "#1c1a17"))

# The reader stylesheet's colours, for a copy of the engine folder without it.
FALLBACK_THEME = """:root{--bg:#e9e7e2;--bar:#f7f6f3;--ink:#23262a;--muted:#6b6f75;--line:rgba(0,0,0,.12);
--accent:#c8a872;--accent-soft:rgba(200,168,114,.28);--menu:#fff;--shadow:rgba(0,0,0,.22)}
:root[data-theme='dark']{--bg:#1d1e20;--bar:#2a2b2e;--ink:#ecebe8;--muted:#a3a3a0;
--line:rgba(255,255,255,.12);--menu:#34353a;--shadow:rgba(0,0,0,.55)}"""


# ---- arguments and documents

def parse_args(argv):
    """(kind, output path, {flag: value}) of the command line; a flag without
    a value is dropped, a repeated flag keeps its last value."""
    kind = argv[0] if argv else ""
    output = argv[1] if len(argv) > 1 else ""
    flags = {}
    rest = argv[2:]
    i = 0
    while i < len(rest):
        if rest[i].startswith("--") and i + 1 < len(rest):
            flags[rest[i][2:]] = rest[i + 1]
            i += 2
        else:
            i += 1
    return kind, output, flags


def json_object(text):
    """The object a status document holds, or {} for anything else."""
    try:
        value = json.loads(text) if text else {}
    except ValueError:
        return {}
    return value if isinstance(value, dict) else {}


def json_list(text):
    """The objects of a list document, or [] when it is not a list."""
    try:
        value = json.loads(text) if text else []
    except ValueError:
        return []
    return [item for item in value if isinstance(item, dict)] if isinstance(value, list) else []


def text_of(value, fallback=""):
    return value if isinstance(value, str) else fallback


def load_config(path):
    if not path:
        return {}
    try:
        with open(path, "rb") as f:
            data = f.read(MAX_CONFIG_BYTES + 1)
    except OSError:
        return {}
    if len(data) > MAX_CONFIG_BYTES:
        return {}
    try:
        value = json.loads(data.decode("utf-8"))
    except (ValueError, UnicodeDecodeError):
        return {}
    return value if isinstance(value, dict) else {}


def cfg_text(config, key, fallback=""):
    return text_of(config.get(key), fallback)


def cfg_switch(config, key, fallback):
    """A switch as the application reads it: a Boolean, a whole number (not 0
    is on), the text "1" or "true"; anything else gives the fallback."""
    value = config.get(key)
    if isinstance(value, bool):
        return value
    if isinstance(value, int):
        return value != 0
    if isinstance(value, str):
        return value in ("1", "true")
    return fallback


def cfg_number(config, key):
    value = config.get(key)
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return None
    return value


def png_data_uri(path):
    """A data address of a PNG file, or "" when it is not a readable PNG of
    a sensible size."""
    if not path:
        return ""
    try:
        with open(path, "rb") as f:
            data = f.read(MAX_IMAGE_BYTES + 1)
    except OSError:
        return ""
    if len(data) > MAX_IMAGE_BYTES or not data.startswith(PNG_SIGNATURE):
        return ""
    return "data:image/png;base64," + base64.b64encode(data).decode("ascii")


# ---- writing the page

def esc(value):
    return html.escape(str(value), quote=True)


def script_json(value):
    """JSON for a script element: "<", ">", "&", "/", U+2028 and U+2029 are
    written as escapes, so no text in it can end the element or the line."""
    return (json.dumps(value, ensure_ascii=False).replace("<", "\\u003c").replace(">", "\\u003e")
            .replace("&", "\\u0026").replace("/", "\\/")
            .replace("\u2028", "\\u2028").replace("\u2029", "\\u2029"))


def command(host, *items):
    """The literal address of a command; items are (name, value) pairs."""
    query = "&".join("%s=%s" % (name, urllib.parse.quote(str(value), safe="")) for name, value in items)
    return "qeliz://" + host + ("?" + query if query else "")


def write_private(path, text):
    """Puts text at path whole or not at all: a new file beside it (mode
    0600, as mkstemp makes it) is written, synced and renamed over it."""
    folder = os.path.dirname(os.path.abspath(path))
    fd, temp = tempfile.mkstemp(prefix=".panel-", suffix=".tmp", dir=folder)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as out:
            out.write(text)
            out.flush()
            os.fsync(out.fileno())
        os.replace(temp, path)
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise


def theme_style():
    """The colours the engine's pages share: the light and dark custom
    properties of the reader's stylesheet, the dark ones also under
    prefers-color-scheme, then the tool pages' stylesheet."""
    try:
        with open(os.path.join(HERE, "vendor", "pdfjs", "reader.css"), encoding="utf-8") as f:
            reader = f.read()
        light = re.search(r"(?m)^:root\s*\{[^}]*\}", reader).group(0)
        dark = re.search(r"(?m)^:root\[data-theme='dark'\]\s*\{([^}]*)\}", reader)
        theme = light + "\n" + dark.group(0)
        dark_body = dark.group(1)
    except (OSError, AttributeError):
        theme = FALLBACK_THEME
        dark_body = re.search(r"\[data-theme='dark'\]\{([^}]*)\}", FALLBACK_THEME).group(1)
    try:
        with open(os.path.join(HERE, "vendor", "pdfjs", "tool-page.css"), encoding="utf-8") as f:
            tool = f.read()
    except OSError:
        tool = ""
    return (theme + "\n@media (prefers-color-scheme: dark){:root:not([data-theme='light']){" + dark_body +
            "}\n:root.tool:not([data-theme='light']){color-scheme:dark}}\n" + tool)


def page(kind, title, body, data):
    script_hash = "'sha256-%s'" % base64.b64encode(hashlib.sha256(SCRIPT.encode("utf-8")).digest()).decode("ascii")
    policy = ("default-src 'none'; img-src data:; style-src 'unsafe-inline'; script-src " + script_hash +
              "; base-uri 'none'; form-action 'none'; frame-src 'none'; object-src 'none'")
    return ("<!DOCTYPE html>\n<html lang=\"en\" class=\"tool\">\n<head><meta charset=\"utf-8\">"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
            "<meta http-equiv=\"Content-Security-Policy\" content=\"%s\">"
            "<title>%s</title><style>%s\n%s</style></head>\n"
            "<body class=\"panel-%s\" data-kind=\"%s\">%s\n"
            "<script type=\"application/json\" id=\"qmr-data\">%s</script>\n"
            "<script>%s</script>\n</body></html>\n"
            % (esc(policy), esc(title), theme_style(), STYLE, esc(kind), esc(kind), body,
               script_json(data), SCRIPT))


# ---- pieces of a page

def button(label, address, primary=False, attrs=""):
    return ("<button type=\"button\"%s data-go=\"%s\"%s>%s</button>"
            % (" class=\"primary\"" if primary else "", esc(address), attrs, esc(label)))


def hint(text, ident=""):
    return "<p class=\"hint\"%s>%s</p>" % (" id=\"%s\"" % esc(ident) if ident else "", esc(text))


def group(heading, rows, ident=""):
    ident = ident or "grp-" + re.sub(r"[^a-z0-9]+", "-", heading.lower()).strip("-")
    return ("<section class=\"group\" aria-labelledby=\"%s\"><h3 id=\"%s\">%s</h3>%s</section>"
            % (esc(ident), esc(ident), esc(heading), "".join(rows)))


def row(label_html, control_html, note=""):
    return "<div class=\"row\"><div class=\"label\">%s%s</div><div class=\"control\">%s</div></div>" % (
        label_html, "<span class=\"note\">%s</span>" % esc(note) if note else "", control_html)


def switch_row(key, label, on, note=""):
    ident = "cfg-" + key
    return row("<label for=\"%s\">%s</label>" % (esc(ident), esc(label)),
               "<input type=\"checkbox\" role=\"switch\" id=\"%s\" data-key=\"%s\"%s>"
               % (esc(ident), esc(key), " checked" if on else ""), note)


def select_row(key, label, options, current, note="", attrs=""):
    ident = "cfg-" + key
    opts = "".join("<option value=\"%s\"%s>%s</option>" % (esc(value), " selected" if value == current else "",
                                                            esc(text)) for value, text in options)
    return row("<label for=\"%s\">%s</label>" % (esc(ident), esc(label)),
               "<select id=\"%s\" data-key=\"%s\"%s>%s</select>" % (esc(ident), esc(key), attrs, opts), note)


def input_row(key, label, value, kind="text", note="", attrs=""):
    ident = "cfg-" + key
    return row("<label for=\"%s\">%s</label>" % (esc(ident), esc(label)),
               "<input type=\"%s\" id=\"%s\" data-key=\"%s\" value=\"%s\" autocomplete=\"off\" spellcheck=\"false\"%s>"
               % (esc(kind), esc(ident), esc(key), esc(value), attrs), note)


def clock_row(key, label, value, when=""):
    """A time of day typed as text: the page reads "18:00", "1800", "6pm" or
    "6:30 pm" and sends it as HH:MM (the form the schedule reads)."""
    return input_row(key, label, value, "text", "24-hour, e.g. 18:00 or 1800",
                     " data-clock=\"1\" inputmode=\"numeric\" maxlength=\"8\" placeholder=\"HH:MM\""
                     + (" data-when=\"%s\"" % esc(when) if when else ""))


def radio_group(key, legend, options, current, note="", stacked=False):
    """A set of choices sending setcfg for `key`; options are (value, label)."""
    choices = "".join(
        "<label class=\"choice\"><input type=\"radio\" name=\"%s\" id=\"cfg-%s-%d\" value=\"%s\" data-key=\"%s\"%s> %s</label>"
        % (esc(key), esc(key), i, esc(value), esc(key), " checked" if value == current else "", esc(text))
        for i, (value, text) in enumerate(options))
    return ("<fieldset class=\"row radios\"><legend>%s</legend><div class=\"choices%s\">%s</div>%s</fieldset>"
            % (esc(legend), " stacked" if stacked else "", choices, hint(note) if note else ""))


def status_line(text, ident="", tone=""):
    return "<p class=\"status%s\"%s role=\"status\">%s</p>" % (
        " " + tone if tone else "", " id=\"%s\"" % esc(ident) if ident else "", esc(text))


def actions(*buttons):
    return "<div class=\"actions\">%s</div>" % "".join(b for b in buttons if b)


# ---- shortcuts

def combo_parts(text):
    """(modifiers, key) of a combination text, read as the menus read it; the
    key is "" when the text names none."""
    mods, key = [], ""
    for piece in text.lower().split("+"):
        piece = piece.strip(" \t")
        if not piece:
            continue
        if piece in ("cmd", "command", "\u2318", "ctrl", "control", "\u2303"):
            name = "Ctrl"
        elif piece in ("shift", "\u21e7"):
            name = "Shift"
        elif piece in ("opt", "option", "alt", "\u2325"):
            name = "Alt"
        elif piece in ("return", "enter", "\u21a9"):
            key = "Return"
            continue
        elif piece == "space":
            key = "Space"
            continue
        else:
            key = piece[:1].upper()
            continue
        if name not in mods:
            mods.append(name)
    order = ("Ctrl", "Alt", "Shift")
    return [m for m in order if m in mods], key


def shortcut_label(default, override):
    """What a command's shortcut reads as: the override when it is usable,
    "None" for "none", else the built-in keys ("None" when there are none)."""
    if override:
        if override.lower() == "none":
            return "None"
        mods, key = combo_parts(override)
        if key:
            return "+".join(mods + [key])
    mods, key = combo_parts(default)
    return "+".join(mods + [key]) if key else "None"


# ---- the Settings page

def tab_general(config, flags):
    skipped = sorted(k for k, v in config.items() if k.startswith("pageops_skip_") and v is True)
    depth = config.get("max_depth", 2)
    depth = "-1" if depth is None else str(depth) if isinstance(depth, int) and not isinstance(depth, bool) else "2"
    depths = [("1", "This folder only"), ("2", "2 levels"), ("3", "3 levels"), ("4", "4 levels"),
              ("5", "5 levels"), ("-1", "Every level")]
    if depth not in [d for d, _ in depths]:
        depths.insert(0, (depth, depth + " levels"))
    finder_on = flags.get("finderext") == "1"
    out = [group("Opening", [
        select_row("open_in", "Open documents in", [("tab", "A new tab"), ("window", "A new window")],
                   "window" if cfg_text(config, "open_in", "tab") == "window" else "tab"),
        # No stored choice opens a set together, so that is what the row shows.
        select_row("multidoc_open_mode", "Several files at once",
                   [("together", "Together, as a set"), ("separately", "Each on its own")],
                   "separately" if cfg_text(config, "multidoc_open_mode") == "separately" else "together"),
        switch_row("remember_closed_tabs", "Remember open and closed tabs",
                   cfg_switch(config, "remember_closed_tabs", True),
                   "Open tabs come back after an update, and closed ones with Reopen Closed Tab."),
        # This computer's own choice, not a key of the configuration: its
        # switch sends a command of its own.
        row("<label for=\"keepwindows\">Reopen tabs at start</label>",
            "<input type=\"checkbox\" role=\"switch\" id=\"keepwindows\"%s>"
            % (" checked" if flags.get("keepwindows") == "1" else ""),
            "The tabs open when you quit come back the next time you start."),
        switch_row("always_on_top", "Keep document windows above other windows",
                   cfg_switch(config, "always_on_top", False)),
    ]), group("Reader", [
        select_row("reader_default_zoom", "Starting zoom",
                   [("page-width", "Page width"), ("page-fit", "Whole page"), ("page-actual", "Actual size"),
                    ("auto", "Automatic")], cfg_text(config, "reader_default_zoom", "page-width")),
        switch_row("reader_zoom_with_window", "Zoom follows the window size",
                   cfg_switch(config, "reader_zoom_with_window", True)),
        switch_row("reader_statusbar", "Show the status bar", cfg_switch(config, "reader_statusbar", True)),
    ]), group("Folders", [
        select_row("max_depth", "Look into subfolders", depths, depth),
        switch_row("ignore_archive_folders", "Skip archive folders", cfg_switch(config, "ignore_archive_folders", True)),
        switch_row("auto_refresh", "Refresh open folders when files change", cfg_switch(config, "auto_refresh", True)),
        row("<span class=\"rowtitle\">Working folder</span>", button("Show in File Manager", command("reveal-archive")),
            "Where the pages of reviews are kept."),
    ]), group("Editing", [
        switch_row("pageops_confirm", "Ask before a page change rewrites a saved file",
                   cfg_switch(config, "pageops_confirm", True)),
        switch_row("edit_fidelity_warn", "Warn before saving an edit that may lose content",
                   cfg_switch(config, "edit_fidelity_warn", True)),
        select_row("editor_paper", "Editor paper", [("auto", "Follows light and dark"), ("light", "Always light")],
                   "light" if cfg_text(config, "editor_paper", "auto") == "light" else "auto"),
        row("<span class=\"rowtitle\">\u201cDon\u2019t ask again\u201d choices</span>",
            button("Ask Again", command("resetpageopskip")),
            ("%d kind%s of page change no longer ask%s first." % (len(skipped), "" if len(skipped) == 1 else "s",
                                                                    "s" if len(skipped) == 1 else ""))
            if skipped else "Every kind of page change asks first."),
    ]), group("This computer", [
        switch_row("menu_bar_icon", "Show an icon in the top bar\u2019s status area",
                   cfg_switch(config, "menu_bar_icon", True)),
        row("<span class=\"rowtitle\">File manager extension</span>",
            button("Set Up\u2026", command("finderext")),
            "On: the file manager hands files to %s." % flags.get("app", "the application") if finder_on
            else "Off: open files from the file manager with \u201cOpen With\u201d."),
    ])]
    return "".join(out)


def tab_appearance(config, flags):
    night_mode = cfg_text(config, "night_mode", "off")
    lat, lon = cfg_number(config, "night_lat"), cfg_number(config, "night_lon")
    from_sun = cfg_text(config, "night_from", "sunset") != "time"
    until_sun = cfg_text(config, "night_until", "sunrise") != "time"
    # A running schedule without coordinates found no place for the time zone:
    # the set times carry the night then, so they are shown as in use.
    no_place = night_mode != "off" and (lat is None or lon is None)
    from_time_used = not from_sun or no_place
    until_time_used = not until_sun or no_place
    icons = icon_choices(flags.get("iconsdir", ""), cfg_text(config, "app_icon", DEFAULT_ICON))
    chosen_palette = cfg_text(config, "open_palette")
    if chosen_palette not in [p for p, _, _ in PALETTES]:
        chosen_palette = ""
    swatches = "".join(
        "<label class=\"swatch\"><input type=\"radio\" name=\"open_palette\" id=\"cfg-open_palette-%s\" value=\"%s\" "
        "data-key=\"open_palette\"%s><span class=\"chip\" style=\"background:%s\"></span> %s</label>"
        % (esc(name or "auto"), esc(name), " checked" if name == chosen_palette else "", esc(colour), esc(label))
        for name, label, colour in (("", "Follows light and dark", "linear-gradient(135deg,#f4efe4 50%,#1b1b1d 50%)"),)
        + PALETTES)
    shown = flags.get("openpalette", "")
    in_use = ("In use now: the dark palette." if shown == "pagedark" else
              "In use now: %s." % dict((p, l) for p, l, _ in PALETTES).get(shown, shown).lower() if shown else "")
    out = [group("Appearance", [
        radio_group("appearance", "Look", [("light", "Light"), ("dark", "Dark"), ("auto", "Follow System")],
                    cfg_text(config, "appearance", "auto"),
                    "Follow System takes light and dark from this computer\u2019s settings."),
    ]), group("Night mode", [
        radio_group("night_mode", "Darken the application", [("off", "Off"), ("auto", "Automatically at Night"),
                                                 ("on", "Always On")], night_mode),
        status_line(flags.get("nightwindow", ""), "nightwindow") if flags.get("nightwindow") else "",
        hint("No place is known for this computer\u2019s time zone, so the set times below are used. "
             "Give a latitude and longitude under \u201cPlace for sunset and sunrise\u201d to follow the sun.",
             "nightnoplace") if no_place and (from_sun or until_sun) else "",
        select_row("night_from", "Night starts", [("sunset", "At sunset"), ("time", "At a set time")],
                   "sunset" if from_sun else "time"),
        clock_row("night_from_time", "Start time", cfg_text(config, "night_from_time", "20:00"),
                  "" if from_time_used else "cfg-night_from=time"),
        select_row("night_until", "Night ends", [("sunrise", "At sunrise"), ("time", "At a set time")],
                   "sunrise" if until_sun else "time"),
        clock_row("night_until_time", "End time", cfg_text(config, "night_until_time", "07:00"),
                  "" if until_time_used else "cfg-night_until=time"),
        switch_row("night_pages", "Dim document pages at night too", cfg_switch(config, "night_pages", True)),
    ]), group("Place for sunset and sunrise", [
        input_row("night_place", "Place", cfg_text(config, "night_place"), "text",
                  "The name shown with the schedule."),
        input_row("night_lat", "Latitude", "" if lat is None else repr(lat), "number",
                  "Degrees, north positive.", " min=\"-90\" max=\"90\" step=\"any\" inputmode=\"decimal\""),
        input_row("night_lon", "Longitude", "" if lon is None else repr(lon), "number",
                  "Degrees, east positive.", " min=\"-180\" max=\"180\" step=\"any\" inputmode=\"decimal\""),
        hint("Without coordinates, sunset and sunrise are worked out for this computer\u2019s time zone."
             if not no_place else "This computer\u2019s time zone names no place: sunset and sunrise need "
             "coordinates here."),
    ]), group("Reading theme", [
        radio_group("reading_theme_files", "Document pages",
                    [("system", "Follow light and dark"), ("perfile", "Remember a theme for each file")],
                    "perfile" if cfg_text(config, "reading_theme_files", "system") == "perfile" else "system"),
    ]), group("Library palette", [
        "<fieldset class=\"row radios\"><legend>Colours of the library and welcome pages</legend>"
        "<div class=\"choices swatches\">%s</div>%s</fieldset>" % (swatches, hint(in_use) if in_use else ""),
    ]), group("Application icon", [icons])]
    return "".join(out)


def icon_choices(folder, current):
    names = []
    try:
        with os.scandir(folder) as entries:
            for entry in entries:
                stem, ext = os.path.splitext(entry.name)
                if ext.lower() == ".png" and re.fullmatch(r"[A-Za-z0-9_-]+", stem) and entry.is_file():
                    names.append(stem)
    except OSError:
        pass
    if not names:
        return hint("No icon variants were found on this computer.")
    names = sorted(set(names), key=lambda n: (n != DEFAULT_ICON, n.lower()))[:MAX_ICONS]
    if current not in names:
        current = DEFAULT_ICON
    firsts = {n.split("_")[0] for n in names}
    drop_first = len(firsts) == 1 and all("_" in n for n in names)
    cells = []
    for name in names:
        words = name.split("_")[1:] if drop_first else name.split("_")
        label = " ".join(w.capitalize() for w in words if w) or name
        picture = png_data_uri(os.path.join(folder, name + ".png"))
        cells.append("<label class=\"iconchoice\"><input type=\"radio\" name=\"app_icon\" id=\"icon-%s\" data-icon=\"%s\""
                     "%s><span class=\"pic\">%s</span><span>%s</span></label>"
                     % (esc(name), esc(name), " checked" if name == current else "",
                        "<img alt=\"\" src=\"%s\">" % esc(picture) if picture else "", esc(label)))
    return ("<fieldset class=\"row radios\"><legend>Icon</legend><div class=\"choices icons\">%s</div></fieldset>"
            % "".join(cells))


def tab_shortcuts(config):
    overrides = config.get("shortcuts")
    if not isinstance(overrides, dict) or not all(isinstance(v, str) for v in overrides.values()):
        overrides = {}
    rows = []
    for action, label, default in SHORTCUT_ACTIONS:
        shown = shortcut_label(default, overrides.get(action, ""))
        rows.append("<tr><th scope=\"row\" id=\"sc-%s-name\">%s</th><td><button type=\"button\" class=\"keys\" "
                    "data-shortcut=\"%s\" data-default=\"%s\" aria-labelledby=\"sc-%s-name sc-%s\" id=\"sc-%s\" "
                    "aria-describedby=\"sc-help\">%s</button></td><td><button type=\"button\" data-reset=\"%s\" "
                    "aria-label=\"Use the built-in shortcut for %s\">Reset</button></td></tr>"
                    % (esc(action), esc(label), esc(action), esc(shortcut_label(default, "")), esc(action),
                       esc(action), esc(action), esc(shown), esc(action), esc(label)))
    return group("Menu shortcuts", [
        hint("Choose a shortcut, then press the new keys with Ctrl or Alt. Backspace removes the shortcut, "
             "Escape keeps it.", "sc-help"),
        "<table class=\"shortcuts\"><thead><tr><th scope=\"col\">Command</th><th scope=\"col\">Shortcut</th>"
        "<th scope=\"col\"><span class=\"sr\">Reset</span></th></tr></thead><tbody>%s</tbody></table>" % "".join(rows),
        status_line("", "sc-status"),
    ])


def tab_default_apps(flags, product):
    groups = json_list(flags.get("defaultgroups", ""))
    pdf_on = flags.get("defaultpdf") == "1"
    rows = [row("<span class=\"rowtitle\">PDF documents</span>",
                "<span class=\"badge on\">Opens with %s</span>" % esc(product) if pdf_on
                else button("Make %s the Default" % product, command("setdefaultpdf"), True),
                "" if pdf_on else "PDF documents open with another application now.")]
    items = []
    for g in groups:
        name = text_of(g.get("name"))
        if not name:
            continue
        on = g.get("on") is True
        items.append("<li><span class=\"gname\">%s</span> <span class=\"exts\">%s</span> <span class=\"badge%s\">%s</span></li>"
                     % (esc(name), esc(text_of(g.get("exts"))), " on" if on else "",
                        "Opens with %s" % esc(product) if on else "Another application"))
    out = [group("PDF", rows)]
    out.append(group("Document types", [
        "<ul class=\"types\">%s</ul>" % "".join(items) if items else hint("No other document types are claimed."),
        status_line("", "defprogress"),
        hint("Documents do not offer to make %s the default any more." % product)
        if flags.get("defaultnever") == "1" else "",
    ]))
    return "".join(out)


ACCOUNT_STATES = {
    "carries": "Your account carries this computer\u2019s library: new devices that sign in join it.",
    "removed": "Your account no longer carries this library.",
    "unlinked": "Your account no longer carries this library.",
    "other": "Your account carries the library of another device.",
    "conflict": "Your account carries the library of another device.",
    "fail": "Your account could not be reached. Try again in a moment.",
}


def tab_connections(config, flags):
    account = json_object(flags.get("accountstatus", ""))
    sync = json_object(flags.get("syncstatus", ""))
    vellrose = json_object(flags.get("vellrosestatus", ""))
    mcp = json_object(flags.get("mcpstatus", ""))
    signed_in = account.get("signedIn") is True
    email = text_of(account.get("email"))

    acct_rows = [row("<span class=\"rowtitle\">%s</span>" % ("Signed in as %s" % esc(email) if signed_in and email
                                                            else "Signed in" if signed_in else "Not signed in"),
                     button("Sign Out", command("account")) if signed_in else button("Sign In\u2026", command("account"), True),
                     "" if signed_in else "Signing in opens your browser."),
                 switch_row("library_sync", "Keep the library in sync", cfg_switch(config, "library_sync", True)),
                 radio_group("share_changed_doc", "When a shared document changes",
                             [("update", "Update its link"), ("new", "Share it as a new link")],
                             "new" if cfg_text(config, "share_changed_doc") == "new" else "update")]

    standing = text_of(sync.get("standing"), "none")
    state = text_of(sync.get("account"))
    lib_rows = [row("<span class=\"rowtitle\">%s</span>" % {
        "joined": "This computer uses the library your other devices joined.",
        "alone": "This computer keeps its own library.",
        "split": "Another device published a different library.",
    }.get(standing, "This computer is not paired yet."),
        button("Pair a Phone or Computer\u2026", command("pairsheet")))]
    if standing == "split":
        lib_rows.append(row("<span class=\"rowtitle\">Use one library on every device</span>",
                            button("Use the Other Device\u2019s Library\u2026", command("joinlibrary")) +
                            button("Use This Computer\u2019s Library\u2026", command("publishlibrary"))))
    if signed_in and "account" in sync:
        text = ACCOUNT_STATES.get(state, "Checking which library your account carries\u2026")
        buttons = ""
        if state == "carries":
            buttons = button("Remove from Account\u2026", command("removelibrary"))
        elif state in ("removed", "unlinked"):
            buttons = button("Add to Account", command("addlibrary"))
        elif state in ("other", "conflict"):
            buttons = (button("Use That Library\u2026", command("joinlibrary")) +
                       button("Use This Computer\u2019s Library\u2026", command("publishlibrary")))
        lib_rows.append(row("<span class=\"rowtitle\">%s</span>" % esc(text), buttons))

    if vellrose.get("connected") is True:
        can = ["see your agreements"]
        if vellrose.get("can_archive") is True:
            can.append("archive documents")
        if vellrose.get("can_send") is True:
            can.append("send documents for signature")
        synced = text_of(vellrose.get("last_synced"))
        vl_rows = [row("<span class=\"rowtitle\">Connected as \u201c%s\u201d</span>"
                       % esc(text_of(vellrose.get("device_name"), "this computer")),
                       button("Agreements\u2026", command("agreements"), True) +
                       button("Disconnect", command("vldisconnect")),
                       "This connection can %s." % (", ".join(can[:-1]) + " and " + can[-1] if len(can) > 1 else can[0])),
                   hint(("Last synced %s." % synced) if synced else "Not synced yet.")]
    else:
        vl_rows = [row("<span class=\"rowtitle\">Not connected</span>", button("Connect\u2026", command("vlconnect"), True),
                       "Connect your Vellrose library with a one-time code to see agreements that need attention.")]

    if mcp.get("server_bundled") is False:
        mcp_row = row("<span class=\"rowtitle\">Not available</span>", "",
                      "The connector is not part of this installation.")
    elif mcp.get("registered") is True and mcp.get("stale_entry") is not True:
        mcp_row = row("<span class=\"rowtitle\">Connected</span>", button("Disconnect", command("mcpdisconnect")),
                      "Claude Desktop can read and compare documents through %s." % flags.get("app", "this application"))
    elif mcp.get("stale_entry") is True:
        mcp_row = row("<span class=\"rowtitle\">Needs repair</span>", button("Repair", command("mcpconnect"), True),
                      "Claude Desktop points at a connector that moved.")
    else:
        mcp_row = row("<span class=\"rowtitle\">Not connected</span>", button("Connect", command("mcpconnect"), True),
                      "Claude Desktop is not installed on this computer; connecting prepares it for when it is."
                      if mcp.get("claude_app_present") is False else
                      "Lets Claude Desktop read and compare your documents.")
    mcp_rows = [mcp_row]
    if mcp.get("config_unreadable") is True:
        mcp_rows.append(status_line("Claude Desktop\u2019s settings file could not be read, so it was left alone.",
                                    tone="warn"))

    return "".join([group("Account", acct_rows), group("Library", lib_rows),
                    group("Vellrose", vl_rows, "grp-vellrose"), group("Claude Desktop", mcp_rows, "grp-claude")])


def tab_voices(config, flags):
    voices = json_list(flags.get("voices", ""))
    current = cfg_text(config, "tts_voice") or "auto"
    options = [("auto", "The best voice installed")]
    options += [(text_of(v.get("id")), text_of(v.get("label"), text_of(v.get("id"))))
                for v in voices if text_of(v.get("id"))]
    if current not in [o for o, _ in options]:
        current = "auto"
    out = [radio_group("tts_voice", "Read aloud with", options, current, stacked=True)]
    if not voices:
        out.append(hint("No English voices are installed on this computer."))
    return group("Reading aloud", out)


def tab_feedback(flags):
    rewards = json_object(flags.get("feedback", ""))
    line = text_of(rewards.get("settings_line"))
    rows = [row("<span class=\"rowtitle\">Something is not working</span>",
                button("Report a Bug\u2026", command("feedback", ("intent", "bug")))),
            row("<span class=\"rowtitle\">Something could be better</span>",
                button("Share an Idea\u2026", command("feedback", ("intent", "idea")))),
            row("<span class=\"rowtitle\">Something works well</span>",
                button("Send Praise\u2026", command("feedback", ("intent", "praise"))))]
    if line:
        rows.append(hint(line, "rewards"))
    return group("Feedback", rows)


def tab_updates(flags, product):
    return group("Software update", [
        row("<span class=\"rowtitle\">%s %s</span>" % (esc(product), esc(flags.get("version", ""))),
            button("Check for Updates\u2026", command("checkupdates"), True) +
            button("Update Settings\u2026", command("updatecontrols")),
            "Updates arrive in the background; the menus\u2019 status line says what they are doing."),
    ])


def settings_page(flags):
    product = flags.get("app") or "Quillmar"
    config = load_config(flags.get("config", ""))
    panes = {
        "general": tab_general(config, flags),
        "appearance": tab_appearance(config, flags),
        "shortcuts": tab_shortcuts(config),
        "defaultapps": tab_default_apps(flags, product),
        "connections": tab_connections(config, flags),
        "voices": tab_voices(config, flags),
        "feedback": tab_feedback(flags),
        "updates": tab_updates(flags, product),
    }
    tabs = "".join(
        "<button type=\"button\" role=\"tab\" id=\"tab-%s\" data-tab=\"%s\" aria-controls=\"pane-%s\" "
        "aria-selected=\"%s\" tabindex=\"%s\">%s</button>"
        % (name, name, name, "true" if i == 0 else "false", "0" if i == 0 else "-1", esc(label))
        for i, (name, label) in enumerate(TABS))
    sections = "".join(
        "<section class=\"pane\" role=\"tabpanel\" id=\"pane-%s\" aria-labelledby=\"tab-%s\"%s>"
        "<h2>%s</h2>%s</section>" % (name, name, "" if i == 0 else " hidden", esc(label), panes[name])
        for i, (name, label) in enumerate(TABS))
    body = ("<div class=\"settings\"><nav class=\"tabs\" role=\"tablist\" aria-label=\"Settings\" "
            "aria-orientation=\"vertical\">%s</nav><main class=\"panes\">%s</main></div>" % (tabs, sections))
    return page("settings", "Settings", body, {"kind": "settings", "app": product})


# ---- the other panels

def close_button():
    return button("Close", command("closepanel"))


def help_page(flags):
    product = flags.get("app") or "Quillmar"
    p = esc(product)
    keys = "".join("<tr><th scope=\"row\">%s</th><td><kbd>%s</kbd></td></tr>" % (esc(label), esc(shortcut_label(d, "")))
                   for _, label, d in SHORTCUT_ACTIONS if d)
    body = (
        "<main class=\"doc\"><header><h1>%s Help</h1><p class=\"sub\">Version %s</p></header>"
        "<section aria-labelledby=\"h-start\"><h2 id=\"h-start\">Getting started</h2>"
        "<p>Open a document or a folder with <strong>Open\u2026</strong>, by dropping it on a window, or from the file "
        "manager with \u201cOpen With\u201d. A folder opens as a review of the documents in it; a document opens "
        "in the reader.</p>%s</section>"
        "<section aria-labelledby=\"h-read\"><h2 id=\"h-read\">Reading</h2>"
        "<p>The reader\u2019s status bar holds the page box, zoom, the <strong>Pages</strong> and <strong>Tools</strong> "
        "menus, search, signing, printing and reading aloud. The sidebar shows the contents, thumbnails, search "
        "results, links and notes.</p></section>"
        "<section aria-labelledby=\"h-tools\"><h2 id=\"h-tools\">Tools</h2>"
        "<p>Compress, split, combine, compare, redact, number pages, fill forms and sign from the "
        "<strong>Tools</strong> menu. Tools that change a document save a copy or ask before they rewrite a "
        "saved file.</p></section>"
        "<section aria-labelledby=\"h-keys\"><h2 id=\"h-keys\">Keyboard shortcuts</h2>"
        "<table class=\"keys\">%s</table><p>Change them in Settings, under Shortcuts.</p></section>"
        "<section aria-labelledby=\"h-more\"><h2 id=\"h-more\">Settings and feedback</h2>"
        "<p>Appearance, night mode, default applications and connections live in Settings.</p>%s</section>"
        "<footer>%s</footer></main>"
        % (p, esc(flags.get("version", "")), actions(button("Open\u2026", command("open"), True)), keys,
           actions(button("Settings\u2026", command("settings")),
                   button("Report a Bug\u2026", command("feedback", ("intent", "bug"))),
                   button("Share an Idea\u2026", command("feedback", ("intent", "idea")))),
           actions(button("About %s" % product, command("about")), close_button())))
    return page("help", "%s Help" % product, body, {"kind": "help", "app": product})


def about_page(flags):
    product = flags.get("app") or "Quillmar"
    category = flags.get("category", "")
    icon = png_data_uri(flags.get("icon", ""))
    version = flags.get("version", "")
    build = flags.get("build", "")
    body = ("<main class=\"doc about\">%s<h1>%s</h1>%s"
            "<p class=\"sub\">Version %s</p><p>A workbench for PDF documents and the folders that hold them, "
            "on this computer.</p>%s</main>"
            % ("<img class=\"appmark\" alt=\"\" src=\"%s\">" % esc(icon) if icon
               else "<div class=\"mark\" aria-hidden=\"true\">%s</div>" % esc(product[:1].upper()),
               esc(product),
               "<p class=\"category\">%s</p>" % esc(category) if category else "",
               esc(version + (" (%s)" % build if build else "")),
               actions(button("Help", command("help")), button("Send Feedback\u2026", command("feedback", ("intent", "idea"))),
                       close_button())))
    return page("about", "About %s" % product, body, {"kind": "about", "app": product})


def fda_page(flags):
    product = flags.get("app") or "Quillmar"
    icon = png_data_uri(flags.get("icon", ""))
    body = ("<main class=\"doc about\">%s<h1>Reading your files</h1>"
            "<p>%s reads every file and folder this account can read. There is nothing to grant on this "
            "computer: no extra permission exists, and none is needed.</p>"
            "<p>A file that your account cannot open stays closed to %s as well. Change its permissions in the "
            "file manager (Properties \u25b8 Permissions) if you need it.</p>%s%s</main>"
            % ("<img class=\"appmark\" alt=\"\" src=\"%s\">" % esc(icon) if icon
               else "<div class=\"mark\" aria-hidden=\"true\">%s</div>" % esc(product[:1].upper()),
               esc(product), esc(product), status_line("", "fdastate"), actions(close_button())))
    return page("fda", "Reading your files", body, {"kind": "fda", "app": product})


SEVERITY_TONES = {"urgent": "high", "overdue": "high", "critical": "high", "high": "high",
                  "soon": "mid", "medium": "mid", "warning": "mid", "warn": "mid"}


def agreements_page(flags):
    product = flags.get("app") or "Quillmar"
    status = json_object(flags.get("vellrosestatus", ""))
    items = json_list(flags.get("agreements", ""))
    error = flags.get("agreementserror", "")
    parts = ["<main class=\"doc\"><header><h1>Agreements Needing Attention</h1>"]
    problem = ("<p class=\"problem\" role=\"alert\">The list could not be fetched: %s</p>" % esc(error)
               if error else "")
    if status.get("connected") is not True:
        # A service that refuses the pairing ends it while the list is fetched:
        # the page then says why it is no longer connected.
        parts.append("<p class=\"sub\">Not connected to a Vellrose library</p></header>%s"
                     "<p>Connect your Vellrose library in Settings, under Connections, to see the renewal and "
                     "notice deadlines of your executed agreements here.</p>%s"
                     % (problem, actions(button("Open Settings\u2026", command("settings"), True), close_button())))
    else:
        parts.append("<p class=\"sub\">From the library connected as \u201c%s\u201d</p></header>"
                     % esc(text_of(status.get("device_name"), "this computer")))
        parts.append(problem)
        if items:
            cells = []
            for i, item in enumerate(items):
                ident = text_of(item.get("id"))
                title = text_of(item.get("title")) or "Untitled agreement"
                severity = text_of(item.get("severity"), "watch")
                tone = SEVERITY_TONES.get(severity.lower(), "low")
                details = [text_of(item.get(k)) for k in ("rule", "message")]
                due = text_of(item.get("due_date"))
                opener = (button("Open", command("openagreement", ("id", ident)), False,
                                 " aria-describedby=\"ag-%d\"" % i)
                          if AGREEMENT_ID.fullmatch(ident) else "")
                cells.append("<li class=\"agreement\"><div class=\"what\"><h2 id=\"ag-%d\">%s</h2>%s%s</div>"
                             "<div class=\"when\"><span class=\"sev %s\">%s</span>%s%s</div></li>"
                             % (i, esc(title),
                                "".join("<p>%s</p>" % esc(d) for d in details if d),
                                "" if opener else "<p class=\"hint\">This item has no file to open.</p>",
                                tone, esc(severity), "<span class=\"due\">Due %s</span>" % esc(due) if due else "",
                                opener))
            parts.append("<ul class=\"agreements\">%s</ul>" % "".join(cells))
        elif not error:
            parts.append("<p class=\"empty\">Nothing needs your attention.</p>")
        parts.append(actions(button("Settings\u2026", command("settings")), close_button()))
    parts.append("</main>")
    return page("agreements", "Agreements", "".join(parts), {"kind": "agreements", "app": product})


BUILDERS = {"settings": settings_page, "help": help_page, "about": about_page, "fda": fda_page,
            "agreements": agreements_page}


def main(argv):
    kind, output, flags = parse_args(argv)
    if kind not in BUILDERS:
        sys.stderr.write("panels: unknown panel kind %r\n" % kind)
        return 2
    if not output or output.startswith("--"):
        sys.stderr.write("panels: no output path\n")
        return 2
    try:
        write_private(output, BUILDERS[kind](flags))
    except OSError as e:
        sys.stderr.write("panels: could not write the page: %s\n" % e)
        return 1
    return 0


STYLE = """
html.tool,html.tool body{height:100%;margin:0}
body{background:var(--bg);color:var(--ink);font:13px/1.45 system-ui,sans-serif}
:focus-visible{outline:2px solid var(--accent);outline-offset:2px}
.sr{position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0 0 0 0);white-space:nowrap}
button{font:inherit;color:var(--ink);background:var(--menu);border:1px solid var(--line);border-radius:6px;
padding:5px 14px;cursor:pointer;transition:border-color .15s,background .15s}
button:hover{border-color:var(--accent)}
button.primary{background:var(--accent);border-color:var(--accent);color:#1d1e20;font-weight:600}
select,input[type=text],input[type=time],input[type=number]{font:inherit;color:var(--ink);background:var(--menu);
border:1px solid var(--line);border-radius:5px;padding:4px 6px;min-width:13em;box-sizing:border-box}
input[aria-invalid=true]{border-color:#c0392b}
input[type=radio],input[type=checkbox]{accent-color:var(--accent)}
input[type=checkbox][role=switch]{appearance:none;-webkit-appearance:none;width:34px;height:20px;border-radius:10px;
background:var(--line);position:relative;cursor:pointer;margin:0;transition:background .15s}
input[type=checkbox][role=switch]::after{content:"";position:absolute;top:2px;left:2px;width:16px;height:16px;
border-radius:50%;background:var(--menu);box-shadow:0 1px 2px var(--shadow);transition:left .15s}
input[type=checkbox][role=switch]:checked{background:var(--accent)}
input[type=checkbox][role=switch]:checked::after{left:16px}
.settings{display:flex;height:100%}
nav.tabs{flex:none;width:180px;display:flex;flex-direction:column;gap:2px;padding:16px 10px;background:var(--bar);
border-right:1px solid var(--line);box-sizing:border-box}
nav.tabs [role=tab]{text-align:left;border:none;background:none;border-radius:6px;padding:7px 12px}
nav.tabs [role=tab]:hover{background:var(--accent-soft)}
nav.tabs [role=tab][aria-selected=true]{background:var(--accent);color:#1d1e20;font-weight:600}
main.panes{flex:1;overflow:auto;padding:20px 28px 40px}
.pane h2{font-size:20px;font-weight:600;margin:0 0 14px}
.group{background:var(--bar);border:1px solid var(--line);border-radius:8px;padding:4px 16px;margin:0 0 16px}
.group h3{font-size:12px;font-weight:600;text-transform:uppercase;letter-spacing:.04em;color:var(--muted);margin:12px 0 4px}
.row{display:flex;align-items:center;gap:16px;padding:9px 0;border-top:1px solid var(--line);margin:0}
.group h3+.row,.group h3+fieldset.row{border-top:none}
.row .label{flex:1;min-width:0}
.row .label label,.rowtitle{display:block}
.row .note{display:block;color:var(--muted);font-size:12px;margin-top:2px}
.row .control{flex:none;display:flex;gap:8px;align-items:center;flex-wrap:wrap;justify-content:flex-end;max-width:60%}
fieldset.row{display:block;border:none;border-top:1px solid var(--line);padding:9px 0;min-width:0}
fieldset.row legend{float:left;width:100%;padding:0;margin:0 0 6px}
.choices{display:flex;flex-wrap:wrap;gap:6px 18px;clear:both}
.choices.stacked{flex-direction:column}
.choices label{display:inline-flex;align-items:center;gap:6px;cursor:pointer}
.swatch .chip{width:18px;height:18px;border-radius:50%;border:1px solid var(--line);display:inline-block}
.icons{gap:12px}
.iconchoice{flex-direction:column;border:2px solid transparent;border-radius:10px;padding:6px 8px}
.iconchoice input{position:absolute;opacity:0}
.iconchoice .pic{width:64px;height:64px;display:flex;align-items:center;justify-content:center}
.iconchoice img{max-width:64px;max-height:64px}
.iconchoice:has(input:checked){border-color:var(--accent);background:var(--accent-soft)}
.iconchoice:has(input:focus-visible){outline:2px solid var(--accent);outline-offset:2px}
.hint{color:var(--muted);font-size:12px;margin:6px 0}
.status{margin:6px 0;min-height:0}
.status:empty{display:none}
.status.warn{border-left:3px solid var(--accent);padding:4px 10px;background:var(--accent-soft)}
.actions{display:flex;flex-wrap:wrap;gap:8px;margin-top:12px}
.row .actions{margin:0}
.badge{font-size:12px;border:1px solid var(--line);border-radius:10px;padding:2px 9px;color:var(--muted);white-space:nowrap}
.badge.on{border-color:var(--accent);background:var(--accent-soft);color:var(--ink)}
ul.types{list-style:none;margin:6px 0;padding:0}
ul.types li{display:flex;gap:10px;align-items:baseline;padding:5px 0;border-top:1px solid var(--line)}
ul.types li:first-child{border-top:none}
ul.types .gname{flex:none}
ul.types .exts{flex:1;color:var(--muted);font-size:12px}
table.shortcuts{width:100%;border-collapse:collapse;margin:4px 0}
table.shortcuts th,table.shortcuts td{text-align:left;padding:5px 0;border-top:1px solid var(--line);font-weight:normal}
table.shortcuts thead th{color:var(--muted);font-size:12px;border-top:none}
table.shortcuts td:last-child{text-align:right}
button.keys{min-width:10em;font-family:ui-monospace,monospace;text-align:center}
button.keys[aria-pressed=true]{border-color:var(--accent);background:var(--accent-soft)}
main.doc{max-width:600px;margin:0 auto;padding:28px 28px 32px}
main.doc h1{font-size:22px;font-weight:600;margin:0}
main.doc h2{font-size:15px;font-weight:600;margin:20px 0 6px}
main.doc .sub{color:var(--muted);margin:2px 0 12px}
main.doc footer{margin-top:24px;border-top:1px solid var(--line);padding-top:4px}
table.keys{border-collapse:collapse}
table.keys th{text-align:left;font-weight:normal;padding:3px 24px 3px 0}
kbd{font-family:ui-monospace,monospace;font-size:12px;background:var(--menu);border:1px solid var(--line);
border-radius:4px;padding:1px 6px}
main.about{text-align:center;padding-top:40px}
main.about .actions{justify-content:center;margin-top:24px}
.mark{width:88px;height:88px;margin:0 auto 16px;border-radius:22px;background:var(--accent);color:#1d1e20;
display:flex;align-items:center;justify-content:center;font:600 44px/1 Georgia,serif;box-shadow:0 2px 8px var(--shadow)}
img.appmark{width:96px;height:96px;display:block;margin:0 auto 16px}
.category{color:var(--muted);margin:4px 0 0}
ul.agreements{list-style:none;margin:12px 0;padding:0}
li.agreement{display:flex;gap:16px;background:var(--bar);border:1px solid var(--line);border-radius:8px;padding:12px 14px;margin:0 0 10px}
li.agreement .what{flex:1;min-width:0}
li.agreement h2{font-size:14px;margin:0 0 4px;word-break:break-word}
li.agreement p{margin:2px 0;word-break:break-word}
li.agreement .when{flex:none;display:flex;flex-direction:column;align-items:flex-end;gap:6px}
.sev{font-size:12px;border-radius:10px;padding:2px 9px;border:1px solid var(--line)}
.sev.high{border-color:#c0392b;color:#c0392b}
.sev.mid{border-color:var(--accent);background:var(--accent-soft)}
.due{color:var(--muted);font-size:12px}
.problem{border-left:3px solid #c0392b;padding:6px 10px;background:rgba(192,57,43,.1)}
.empty{color:var(--muted);padding:24px 0}
@media (prefers-reduced-motion: reduce){*{transition:none!important;animation:none!important}}
"""

SCRIPT = r"""(function () {
'use strict';
var D = {};
try { D = JSON.parse(document.getElementById('qmr-data').textContent) || {}; } catch (e) { D = {}; }
var root = document.documentElement;
var kind = document.body.dataset.kind;

// Light and dark follow the desktop unless the application names a scheme.
var darkQuery = window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null;
var forced = null;
function applyScheme() { root.dataset.theme = forced || (darkQuery && darkQuery.matches ? 'dark' : 'light'); }
applyScheme();
if (darkQuery && darkQuery.addEventListener) darkQuery.addEventListener('change', applyScheme);
window.__setTheme = function (scheme, followsSystem) {
  forced = followsSystem ? null : (scheme === 'dark' ? 'dark' : 'light');
  applyScheme();
};

// A reload after a change (night settings regenerate the page) comes back to
// the tab and control the person was using.
var RETURN_KEY = 'qmr-settings-return';
function remember(control) {
  if (kind !== 'settings') return;
  try {
    var tab = document.querySelector('[role=tab][aria-selected=true]');
    localStorage.setItem(RETURN_KEY, JSON.stringify({ tab: tab ? tab.dataset.tab : '', control: control && control.id || '', at: Date.now() }));
  } catch (e) {}
}
function send(template, values, control) {
  var address = template.replace(/\{(\w+)\}/g, function (m, name) {
    var v = values && values[name] != null ? values[name] : '';
    return encodeURIComponent(String(v));
  });
  remember(control);
  location.href = address;
}
function setcfg(key, value, control) { send('qeliz://setcfg?key={key}&value={value}', { key: key, value: value }, control); }

Array.prototype.forEach.call(document.querySelectorAll('[data-go]'), function (b) {
  b.addEventListener('click', function () { remember(b); location.href = b.getAttribute('data-go'); });
});

// Settings controls.
function whenRules() {
  Array.prototype.forEach.call(document.querySelectorAll('[data-when]'), function (el) {
    var rule = el.getAttribute('data-when').split('=');
    var src = document.getElementById(rule[0]);
    el.disabled = !!src && src.value !== rule[1];
  });
}
// A typed time of day as HH:MM, or null: "18:00", "1800", "930", "18",
// "6pm", "6:30 pm", "12am".
function clockText(text) {
  var m = /^(\d{1,2})(?::?(\d{2}))?\s*([ap])\.?(?:m\.?)?$|^(\d{1,2})(?::?(\d{2}))?$/.exec(String(text).trim().toLowerCase());
  if (!m) return null;
  var h = Number(m[1] != null ? m[1] : m[4]), min = Number((m[1] != null ? m[2] : m[5]) || 0);
  if (m[3]) {
    if (h < 1 || h > 12) return null;
    h = h % 12 + (m[3] === 'p' ? 12 : 0);
  }
  if (h > 23 || min > 59) return null;
  return (h < 10 ? '0' : '') + h + ':' + (min < 10 ? '0' : '') + min;
}
function valid(el) {
  if (el.dataset.clock) {
    var clock = clockText(el.value);
    if (clock) el.value = clock;
    return !!clock;
  }
  if (el.type === 'number') {
    if (el.value === '') return true;
    var n = Number(el.value);
    return isFinite(n) && n >= Number(el.min) && n <= Number(el.max);
  }
  return true;
}
Array.prototype.forEach.call(document.querySelectorAll('[data-key]'), function (el) {
  el.addEventListener('change', function () {
    if (el.type === 'checkbox') { setcfg(el.dataset.key, el.checked ? '1' : '0', el); return; }
    if (el.type === 'radio') { if (el.checked) setcfg(el.dataset.key, el.value, el); return; }
    var ok = valid(el);
    el.setAttribute('aria-invalid', ok ? 'false' : 'true');
    if (!ok) return;
    whenRules();
    setcfg(el.dataset.key, el.value, el);
  });
});
whenRules();
var keepWindows = document.getElementById('keepwindows');
if (keepWindows) keepWindows.addEventListener('change', function () {
  send('qeliz://keepwindows?on={on}', { on: keepWindows.checked ? '1' : '0' }, keepWindows);
});
Array.prototype.forEach.call(document.querySelectorAll('[data-icon]'), function (el) {
  el.addEventListener('change', function () { if (el.checked) send('qeliz://seticon?id={id}', { id: el.dataset.icon }, el); });
});

// The application tells the page when the shared-document choice changed elsewhere.
window.qmrShareChanged = function (value) {
  var el = document.querySelector('input[name=share_changed_doc][value="' + (value === 'new' ? 'new' : 'update') + '"]');
  if (el) el.checked = true;
};
// Progress of a default-application claim.
window.__qmrDefaultProgress = function (held, total) {
  var el = document.getElementById('defprogress');
  if (el) el.textContent = held + ' of ' + total + ' document types open with ' + (D.app || 'this application') + '.';
};
window.__fdaWatching = function () {};
window.__fdaGranted = function () {
  var el = document.getElementById('fdastate');
  if (el) el.textContent = 'Every file this account can read is open to ' + (D.app || 'the application') + '.';
};

// Tabs: a vertical tab list, arrows and Home/End move, Ctrl+Page Up/Down anywhere.
var tabs = Array.prototype.slice.call(document.querySelectorAll('[role=tab]'));
function selectTab(name, focus) {
  if (!tabs.length) return;
  name = String(name || '').toLowerCase();
  var chosen = tabs.filter(function (t) { return t.dataset.tab === name; })[0] || tabs[0];
  tabs.forEach(function (t) {
    var on = t === chosen;
    t.setAttribute('aria-selected', on ? 'true' : 'false');
    t.tabIndex = on ? 0 : -1;
    var pane = document.getElementById(t.getAttribute('aria-controls'));
    if (pane) pane.hidden = !on;
  });
  if (focus) chosen.focus();
  // The address keeps the tab on show, so a page written afresh (after a
  // connection changed) comes back to it.
  try { history.replaceState(null, '', '#' + chosen.dataset.tab); } catch (e) {}
  return chosen;
}
window.showTab = function (name) { selectTab(name, false); };
tabs.forEach(function (t, i) {
  t.addEventListener('click', function () { selectTab(t.dataset.tab, true); });
  t.addEventListener('keydown', function (e) {
    var to = null;
    if (e.key === 'ArrowDown' || e.key === 'ArrowRight') to = tabs[(i + 1) % tabs.length];
    else if (e.key === 'ArrowUp' || e.key === 'ArrowLeft') to = tabs[(i - 1 + tabs.length) % tabs.length];
    else if (e.key === 'Home') to = tabs[0];
    else if (e.key === 'End') to = tabs[tabs.length - 1];
    if (!to) return;
    e.preventDefault();
    selectTab(to.dataset.tab, true);
  });
});
function currentTabIndex() {
  for (var i = 0; i < tabs.length; i++) if (tabs[i].getAttribute('aria-selected') === 'true') return i;
  return 0;
}

// Shortcuts: a button records the next key combination.
var recording = null;
var scStatus = document.getElementById('sc-status');
function say(text) { if (scStatus) scStatus.textContent = text; }
function stopRecording(label) {
  if (!recording) return;
  recording.setAttribute('aria-pressed', 'false');
  recording.textContent = label || recording.dataset.shown;
  recording = null;
}
function showCombo(b, combo) {
  var shown = combo === 'none' ? 'None' : combo === '' ? b.dataset.default : combo.split('+').map(function (p) {
    return p === 'ctrl' ? 'Ctrl' : p === 'alt' ? 'Alt' : p === 'shift' ? 'Shift' : p === 'return' ? 'Return' : p === 'space' ? 'Space' : p.toUpperCase();
  }).join('+');
  b.dataset.shown = shown;
  b.textContent = shown;
}
Array.prototype.forEach.call(document.querySelectorAll('[data-shortcut]'), function (b) {
  b.dataset.shown = b.textContent;
  b.setAttribute('aria-pressed', 'false');
  b.addEventListener('click', function () {
    if (recording === b) { stopRecording(); say(''); return; }
    stopRecording();
    recording = b;
    b.setAttribute('aria-pressed', 'true');
    b.textContent = 'Type the keys\u2026';
    say('Press the new keys for this command.');
  });
  b.addEventListener('blur', function () { if (recording === b) { stopRecording(); say(''); } });
  b.addEventListener('keydown', function (e) {
    if (recording !== b) return;
    if (e.key === 'Tab') { stopRecording(); say(''); return; }
    e.preventDefault();
    e.stopPropagation();
    if (e.key === 'Escape') { stopRecording(); say('The shortcut stays as it was.'); return; }
    if (e.key === 'Backspace' || e.key === 'Delete') {
      stopRecording();
      showCombo(b, 'none');
      say('The command has no shortcut now.');
      send('qeliz://setshortcut?action={action}&combo={combo}', { action: b.dataset.shortcut, combo: 'none' }, b);
      return;
    }
    if (['Control', 'Shift', 'Alt', 'Meta', 'AltGraph', 'CapsLock', 'OS', 'Super'].indexOf(e.key) >= 0) return;
    var key = e.key === 'Enter' ? 'return' : e.key === ' ' ? 'space' : e.key.length === 1 ? e.key.toLowerCase() : '';
    if (!key) { say('Use a letter, a digit or a sign.'); return; }
    if (!(e.ctrlKey || e.metaKey || e.altKey)) { say('Hold Ctrl or Alt with the key.'); return; }
    var parts = [];
    if (e.ctrlKey || e.metaKey) parts.push('ctrl');
    if (e.altKey) parts.push('alt');
    if (e.shiftKey) parts.push('shift');
    parts.push(key);
    var combo = parts.join('+');
    stopRecording();
    showCombo(b, combo);
    say('Saved: ' + b.dataset.shown + '.');
    send('qeliz://setshortcut?action={action}&combo={combo}', { action: b.dataset.shortcut, combo: combo }, b);
  });
});
Array.prototype.forEach.call(document.querySelectorAll('[data-reset]'), function (b) {
  b.addEventListener('click', function () {
    var keys = document.getElementById('sc-' + b.dataset.reset);
    if (keys) showCombo(keys, '');
    say('Back to the built-in shortcut.');
    send('qeliz://setshortcut?action={action}&combo={combo}', { action: b.dataset.reset, combo: '' }, b);
  });
});

document.addEventListener('keydown', function (e) {
  if (recording) return;
  if (kind === 'settings' && e.ctrlKey && (e.key === 'PageDown' || e.key === 'PageUp') && tabs.length) {
    e.preventDefault();
    var i = currentTabIndex() + (e.key === 'PageDown' ? 1 : -1);
    selectTab(tabs[(i + tabs.length) % tabs.length].dataset.tab, true);
  } else if (e.key === 'Escape' && !e.defaultPrevented) {
    // Every panel closes with Escape, Settings too; a control that uses the
    // key itself (the shortcut recorder, an open list) has taken it first.
    e.preventDefault();
    location.href = 'qeliz://closepanel';
  }
});

// The first tab: the page address's "tab", else where a reload left off.
var wanted = null;
try { wanted = new URLSearchParams(location.search).get('tab'); } catch (e) {}
var back = null;
if (kind === 'settings' && !wanted) {
  try {
    back = JSON.parse(localStorage.getItem(RETURN_KEY) || 'null');
    localStorage.removeItem(RETURN_KEY);
  } catch (e) { back = null; }
  if (back && !(typeof back.at === 'number' && Date.now() - back.at < 15000)) back = null;
}
if (tabs.length) {
  selectTab(wanted || (back && back.tab) || 'general', false);
  var target = back && back.control ? document.getElementById(back.control) : null;
  if (target && !target.closest('[hidden]')) target.focus();
}
})();
"""


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
