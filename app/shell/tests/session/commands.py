"""The commands a person gives in the session suite, and what each must show.

"how": ("keys", "ctrl+j") presses the shortcut in the document's window;
("menu", [menu, menu item, …]) walks the menu bar to the item with the keyboard
(F10, Right to the menu, Down to the item, Return), through submenus named
before it;
("tabmenu", (tab, [item])) right-clicks that tab of the front window's tab bar
(0 the first, -1 the last) and walks its menu to the item with the keyboard;
("tray", [item, …]) opens the status item's menu in the tray host and clicks
the item; ("tools", item) opens the reader's Tools menu in the page's status
bar with the keyboard and chooses the item. "first": a command given before,
whose result the command needs (a second tab to move).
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
- Tab menu and status item: Open With, Open Enclosing Folder and Show in File
  Manager start other applications (a viewer, the file manager); Share
  Online… and the account item sign in through the browser; Duplicate,
  Compress, Copy File and Copy Path write a file or the clipboard; Close Tab
  and Quit close; Reload & Recache reloads the tab it acts on; Open Recent
  holds documents; Edit This PDF is disabled in this version.
- The tab menu (a right-click on a tab: Rename…, Compress PDF…, Print…, Move
  Tab to New Window): not reached yet. The right-click opens the menu where it
  should, but neither keys nor a click on a row (placed from the accessibility
  tree, which this toolkit reports relative to the menu's own pop-up) chose
  the row in every run; the same commands are given from the menu bar, the
  status item and the tab menu's own desktop tests.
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
- The reader's status bar (Tools ▸ Compare with another version…, Bates
  numbering…, Redact…, Organize this folder…; the Pages menu; Ask, Sign,
  Print): not reached yet. Its controls are web content that this WebKit
  keeps out of the accessibility tree, and steering it by counted keys
  (desktop.choose_page_menu_item) did not land on the Tools button: Home
  and Tab from the window's focus open the contents sidebar instead. The
  next way to try is the page's layout (the bar is the window's bottom row).
"""

HISTORY_PAGE = r"\.history-[0-9A-Fa-f-]+\.html"
WELCOME_PAGE = r"\.welcome-[0-9A-Fa-f-]+\.html"
# The kit's drawn dialogs are untitled: the window manager names them after
# the program.
KIT_DIALOG = "quillmar"


def tab(name, how, title, page, first=None):
    command = {"name": name, "how": how, "expect": ("tab", title, page)}
    if first:
        command["first"] = first
    return command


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
        r"\.cmpintake-[0-9A-Fa-f-]+\.html",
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
]
