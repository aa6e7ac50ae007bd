"""The commands a person gives in the session suite, and what each must show.

"how": ("keys", "ctrl+j") presses the shortcut in the document's window;
("menu", [menu item, …]) walks the menu bar to the item with the keyboard
(F10, the arrows, Return), through submenus named before it.
"expect": ("tab", window title, page file pattern) — the front window takes
the title and its tab loads a page of that name, both still so two seconds
later; it is closed with Ctrl+W. ("window", title pattern[, closing keys]) —
a new window of the application with that title is shown; it is closed with
the keys given (Alt+F4, the window manager's close, by default).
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
"""

HISTORY_PAGE = r"\.history-[0-9A-Fa-f-]+\.html"
WELCOME_PAGE = r"\.welcome-[0-9A-Fa-f-]+\.html"
# The kit's drawn dialogs are untitled: the window manager names them after
# the program.
KIT_DIALOG = "quillmar"


def tab(name, how, title, page):
    return {"name": name, "how": how, "expect": ("tab", title, page)}


def window(name, how, title, close="alt+F4"):
    return {"name": name, "how": how, "expect": ("window", title, close)}


COMMANDS = [
    # Tabs.
    tab("Library (Ctrl+J)", ("keys", "ctrl+j"), "File History", HISTORY_PAGE),
    tab("File ▸ File History…", ("menu", ["File History…"]), "File History", HISTORY_PAGE),
    tab("File ▸ New Tab (Ctrl+T)", ("keys", "ctrl+t"), "Quillmar", WELCOME_PAGE),
    tab("File ▸ New Window (Ctrl+N)", ("keys", "ctrl+n"), "Quillmar", WELCOME_PAGE),
    tab("File ▸ New Tab", ("menu", ["New Tab"]), "Quillmar", WELCOME_PAGE),
    tab(
        "File ▸ Compare Two Documents…",
        ("menu", ["Compare Two Documents…"]),
        "Compare documents",
        r"\.cmpintake-[0-9A-Fa-f-]+\.html",
    ),
    # Windows and panels.
    window("Quillmar ▸ Settings… (Ctrl+,)", ("keys", "ctrl+comma"), "Settings", "Escape"),
    window("Quillmar ▸ About Quillmar", ("menu", ["About Quillmar"]), "About Quillmar", "Escape"),
    window("Help ▸ Quillmar Help", ("menu", ["Quillmar Help"]), "Quillmar Help", "Escape"),
    window("Help ▸ Send Feedback…", ("menu", ["Send Feedback…"]), "Send Feedback"),
    window("Help ▸ Check Connections…", ("menu", ["Check Connections…"]), "Connections"),
    window(
        "File ▸ Agreements Needing Attention…",
        ("menu", ["Agreements Needing Attention…"]),
        "Agreements Needing Attention",
        "Escape",
    ),
    # The desktop's choosers.
    window("File ▸ Open… (Ctrl+O)", ("keys", "ctrl+o"), "Open", "Escape"),
    window(
        "File ▸ Compare Drafts on a Timeline…",
        ("menu", ["Compare Drafts on a Timeline…"]),
        "Choose two or more drafts of one document to compare on a timeline",
        "Escape",
    ),
    window(
        "File ▸ Visual Page Diff (two PDFs)…",
        ("menu", ["Visual Page Diff (two PDFs)…"]),
        r"Visual Compare: choose two PDFs.*",
        "Escape",
    ),
    window(
        "File ▸ Bates Number a Production…",
        ("menu", ["Bates Number a Production…"]),
        r"Choose a folder of documents to Bates-number.*",
        "Escape",
    ),
    window(
        "Tools ▸ Organize with AI…",
        ("menu", ["Organize with AI…"]),
        r"Choose a folder of documents to organize.*",
        "Escape",
    ),
    window("File ▸ Print… (Ctrl+P)", ("keys", "ctrl+p"), r"Print.*", "Escape"),
    # The kit's dialogs.
    window("Tools ▸ Compress PDFs…", ("menu", ["Compress PDFs…"]), KIT_DIALOG, "Escape"),
    window("Quillmar ▸ Check for Updates…", ("menu", ["Check for Updates…"]), KIT_DIALOG, "Escape"),
    window("File ▸ Send for Signature…", ("menu", ["Send for Signature…"]), KIT_DIALOG, "Escape"),
]
