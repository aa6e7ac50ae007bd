"""The commands a person gives in the session suite, and what each must show.

"how": ("keys", "ctrl+j") presses the shortcut in the document's window;
("menu", [menu, menu item, …]) walks the menu bar to the item with the keyboard
(F10, Right to the menu, Down to the item, Return), through submenus named
before it;
("tabmenu", (tab, [item])) right-clicks that tab of the front window's tab bar
(0 the first, -1 the last) and clicks the item where the screen shows it;
("tray", [item, …]) opens the status item's menu in the tray host and clicks
the item; ("page", (button, item)) clicks the reader's status-bar button
(Pages, Tools) and then the item of the menu it opens, both where the screen
shows them, or only the button when item is None. "first": a command given
before, whose result the command needs (a second tab to move).
"expect": ("tab", window title, page file pattern) — the front window takes
the title and its tab loads a page of that name, both still so two seconds
later; it is closed with Ctrl+W. ("window", title pattern[, closing keys]) —
a new window of the application with that title is shown; it is closed with
the keys given (Alt+F4, the window manager's close, by default). ("card",
texts) — a part of the reader's page (a side panel) shows one of the texts
on the screen; it is closed with a second click on the button that opened it.
Every window must fit the screen.

Left out, and why:
- Quit, Hide, Minimize, Zoom, Enter Full Screen, Close Window and the Edit
  menu's clipboard items open nothing.
- Edit Configuration File… and the account's sign-in open other applications
  (the desktop's editor, the browser), not a window of Quillmar.
- Open Recent, Favorites, Open Folder As, Sort By, Night Mode and Appearance
  are submenus; their items open documents or change the look.
- Reopen Closed Tab, Undo, Redo and the Go menu act on what a tab holds and
  open nothing new.
- Tab menu and status item: Open With, Open Enclosing Folder and Show in File
  Manager start other applications (a viewer, the file manager); Share
  Online… and the account item sign in through the browser; Duplicate,
  Compress, Copy File and Copy Path write a file or the clipboard; Close Tab
  and Quit close; Reload & Recache reloads the tab it acts on; Open Recent
  holds documents; Edit This PDF is disabled in this version.
- Tab menu: Close Tab closes; the rows shown disabled (Edit This PDF, and
  Move Tab to New Window for a window's only tab) open nothing. Move Tab to
  New Window (on a second tab) is in AWAITING_MEND below.
- Get Info (tab menu, status item): with no file manager on the bus it
  answers with a notice card, which the window manager does not list, so
  the suite's eyes do not see it yet.
- Reader's Tools menu: Visual compare… and Sort photos in a folder… open the
  same choosers as the menu bar's items (above); the file tools (Make a
  compressed copy, Split, Remove blank pages, Save pages as images, Duplicate,
  Copy File, Zip, Move to Trash…) write files and show a toast; Open in
  Default Application, Open With… and Show in File Manager hand the file to
  other applications; Get Info, Compress… and Open Another Document… are the
  tab menu's and File menu's commands, given there.
- Reader's Pages menu: Save as images… writes the pictures beside the
  document and shows a toast. Its other rows depend on the thumbnails chosen
  (none here) and open the same choosers as the rows given.
- The reader's Ask and Sign panels close with Escape only while the keyboard
  is inside them; a person who opened one with a click closes it with a
  second click, as the suite does.
"""

HISTORY_PAGE = r"\.history-[0-9A-Fa-f-]+\.html"
WELCOME_PAGE = r"\.welcome-[0-9A-Fa-f-]+\.html"
COMPARE_INTAKE_PAGE = r"\.cmpintake-[0-9A-Fa-f-]+\.html"
# A tab that works on the document is titled after it.
DOCUMENT_TITLE = r"[^/]+\.pdf"
# The kit's drawn dialogs are untitled: the window manager names them after
# the program.
KIT_DIALOG = "quillmar"


def tab(name, how, title, page, first=None):
    command = {"name": name, "how": how, "expect": ("tab", title, page)}
    if first:
        command["first"] = first
    return command


def card(name, how, *texts):
    return {"name": name, "how": how, "expect": ("card", texts)}


def window(name, how, title, close="alt+F4", first=None, panel=None, keyring=False):
    """`panel`: the kind of panel whose page the window shows ("settings",
    "about", "help", "agreements"); the page must say it loaded. `keyring`:
    the command keeps a secret, and the desktop's keyring may first ask for
    the password of a new keyring, which is answered as a person does."""
    command = {"name": name, "how": how, "expect": ("window", title, close, panel)}
    if first:
        command["first"] = first
    if keyring:
        command["keyring"] = True
    return command


COMMANDS = [
    # Tabs.
    tab("Library (Ctrl+J)", ("keys", "ctrl+j"), "File History", HISTORY_PAGE),
    tab("File ▸ File History…", ("menu", ["File", "File History…"]), "File History", HISTORY_PAGE),
    tab("File ▸ New Tab (Ctrl+T)", ("keys", "ctrl+t"), "Quillmar", WELCOME_PAGE),
    tab("File ▸ New Window (Ctrl+N)", ("keys", "ctrl+n"), "Quillmar", WELCOME_PAGE),
    tab("File ▸ New Tab", ("menu", ["File", "New Tab"]), "Quillmar", WELCOME_PAGE),
    tab(
        "File ▸ Compare Two Documents…",
        ("menu", ["File", "Compare Two Documents…"]),
        "Compare documents",
        COMPARE_INTAKE_PAGE,
    ),
    # Windows and panels.
    window("Quillmar ▸ Settings… (Ctrl+,)", ("keys", "ctrl+comma"), "Settings", "Escape", panel="settings"),
    window("Quillmar ▸ About Quillmar", ("menu", ["Quillmar", "About Quillmar"]), "About Quillmar", "Escape", panel="about"),
    window("Help ▸ Quillmar Help", ("menu", ["Help", "Quillmar Help"]), "Quillmar Help", "Escape", panel="help"),
    window("Help ▸ Send Feedback…", ("menu", ["Help", "Send Feedback…"]), "Send Feedback"),
    window("Help ▸ Check Connections…", ("menu", ["Help", "Check Connections…"]), "Connections"),
    window(
        "File ▸ Agreements Needing Attention…",
        ("menu", ["File", "Agreements Needing Attention…"]),
        "Agreements Needing Attention",
        "Escape",
        panel="agreements",
    ),
    # The desktop's choosers.
    window("File ▸ Open… (Ctrl+O)", ("keys", "ctrl+o"), "Open", "Escape"),
    window(
        "File ▸ Compare Drafts on a Timeline…",
        ("menu", ["File", "Compare Drafts on a Timeline…"]),
        "Choose two or more drafts of one document to compare on a timeline",
        "Escape",
    ),
    window(
        "File ▸ Visual Page Diff (two PDFs)…",
        ("menu", ["File", "Visual Page Diff (two PDFs)…"]),
        r"Visual Compare: choose two PDFs.*",
        "Escape",
    ),
    window(
        "File ▸ Bates Number a Production…",
        ("menu", ["File", "Bates Number a Production…"]),
        r"Choose a folder of documents to Bates-number.*",
        "Escape",
    ),
    window(
        "Tools ▸ Organize with AI…",
        ("menu", ["Tools", "Organize with AI…"]),
        r"Choose a folder of documents to organize.*",
        "Escape",
    ),
    window("File ▸ Print… (Ctrl+P)", ("keys", "ctrl+p"), r"Print.*", "Escape"),
    # The kit's dialogs.
    window("Tools ▸ Compress PDFs…", ("menu", ["Tools", "Compress PDFs…"]), KIT_DIALOG, "Escape"),
    window("Quillmar ▸ Check for Updates…", ("menu", ["Quillmar", "Check for Updates…"]), KIT_DIALOG, "Escape"),
    window("File ▸ Send for Signature…", ("menu", ["File", "Send for Signature…"]), KIT_DIALOG, "Escape"),
    # The reader's status bar, in the page.
    tab(
        "Reader ▸ Tools ▸ Compare with another version…",
        ("page", ("Tools", "Compare with another version…")),
        "Compare documents",
        COMPARE_INTAKE_PAGE,
    ),
    window(
        "Reader ▸ Tools ▸ Bates numbering…",
        ("page", ("Tools", "Bates numbering…")),
        r"Choose a folder of documents to Bates-number.*",
        "Escape",
    ),
    tab("Reader ▸ Tools ▸ Redact…", ("page", ("Tools", "Redact…")), DOCUMENT_TITLE, r"redact\.html"),
    tab(
        "Reader ▸ Tools ▸ Organize this folder…",
        ("page", ("Tools", "Organize this folder…")),
        "Documents",
        r"organize\.html",
    ),
    window(
        "Reader ▸ Pages ▸ Split into single pages…",
        ("page", ("Pages", "Split into single pages…")),
        "Split Into",
        "Escape",
    ),
    window(
        "Reader ▸ Pages ▸ Merge with other PDFs…",
        ("page", ("Pages", "Merge with other PDFs…")),
        "Add PDFs to Merge",
        "Escape",
    ),
    window("Reader ▸ Pages ▸ Extract page 1…", ("page", ("Pages", "Extract page 1…")), "Save", "Escape"),
    window("Reader ▸ Pages ▸ Insert PDF…", ("page", ("Pages", "Insert PDF…")), "Insert PDF", "Escape"),
    window("Reader ▸ Print", ("page", ("Print", None)), r"Print.*", "Escape"),
    card("Reader ▸ Ask", ("page", ("Ask", None)), "Find where to sign", "Translate selection"),
    card("Reader ▸ Sign", ("page", ("Sign", None)), "Import…", "Draw your signature", "Signature Saved Signer"),
    # The status item's menu, clicked in the tray.
    window("Status item ▸ Compress PDF…", ("tray", ["Compress PDF…"]), r"Compress.*", "Escape"),
    window("Status item ▸ Print…", ("tray", ["Print…"]), r"Print.*", "Escape"),
    window("Status item ▸ Open Folder…", ("tray", ["Open Folder…"]), r".+", "Escape"),
    tab("Status item ▸ New Window", ("tray", ["New Window"]), "Quillmar", WELCOME_PAGE),
    window("Status item ▸ Settings…", ("tray", ["Settings…"]), "Settings", "Escape", panel="settings"),
    window("Status item ▸ Permissions…", ("tray", ["Permissions…"]), "Quillmar Permissions", "Escape"),
    window(
        "Status item ▸ Agreements Needing Attention…",
        ("tray", ["Agreements Needing Attention…"]),
        "Agreements Needing Attention",
        "Escape",
        panel="agreements",
    ),
    window("Status item ▸ Pair with iPhone…", ("tray", ["Pair with iPhone…"]), KIT_DIALOG, "Escape", keyring=True),
    # Help and About again, after the same panels from the menu bar.
    window("Status item ▸ Quillmar Help", ("tray", ["Quillmar Help"]), "Quillmar Help", "Escape", panel="help"),
    window("Status item ▸ About Quillmar", ("tray", ["About Quillmar"]), "About Quillmar", "Escape", panel="about"),
    # The tab menu: a right-click on the document's tab.
    window("Tab menu ▸ Rename…", ("tabmenu", (0, ["Rename…"])), KIT_DIALOG, "Escape"),
    window("Tab menu ▸ Compress PDF…", ("tabmenu", (0, ["Compress PDF…"])), r"Compress.*", "Escape"),
    window("Tab menu ▸ Print…", ("tabmenu", (0, ["Print…"])), r"Print.*", "Escape"),
]

# Reached, but left out of the runs until it passes in every run (`--only`
# still gives it): in 2 of 8 runs the second tab's menu was not read with the
# row (shown disabled, as for a window's only tab, or not read at all).
AWAITING_MEND = [
    window(
        "Tab menu ▸ Move Tab to New Window",
        ("tabmenu", (-1, ["Move Tab to New Window"])),
        "Quillmar",
        first=("keys", "ctrl+t"),
    ),
]
