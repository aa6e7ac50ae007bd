"""panels.py run as the application runs it: a child python3 with the panel
kind, an output path and flag/value pairs; the pages it writes are read back
and checked for what they show, what they escape and the commands they send."""

import html
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
ENGINE = os.path.dirname(HERE)
SCRIPT = os.path.join(ENGINE, "panels.py")
sys.path.insert(0, ENGINE)
import panels  # noqa: E402

PNG = b"\x89PNG\r\n\x1a\n" + b"\x00" * 16

# The panel commands: the hosts the panel window obeys, each with the query
# items it reads ("updatecontrols" opens the update controls, handled by the
# application apart from the table).
ITEMS = {"setcfg": {"key", "value"}, "setshortcut": {"action", "combo"}, "seticon": {"id"},
         "feedback": {"intent"}, "openagreement": {"id"}, "keepwindows": {"on"}}
REQUIRED = {"keepwindows": {"on"}, "setcfg": {"key"}, "setshortcut": {"action"}, "seticon": {"id"}, "openagreement": {"id"}}
HOSTS = {"setcfg", "setshortcut", "seticon", "fda", "finderext", "fdaopen", "checkupdates", "closepanel",
         "setdefaultpdf", "mcpconnect", "mcpdisconnect", "vlconnect", "vldisconnect", "account", "feedback",
         "joinlibrary", "publishlibrary", "removelibrary", "addlibrary", "pairsheet", "agreements",
         "openagreement", "settings", "help", "about", "open", "reveal-archive", "resetpageopskip",
         "updatecontrols", "keepwindows"}
ADDRESS = re.compile(r"qeliz://([^\"'\s<>?]*)(\?[^\"'\s<>]*)?")
DATA_BLOCK = re.compile(r'<script type="application/json" id="qmr-data">(.*?)</script>', re.S)

HOSTILE = "<script>alert(1)</script>"


def addresses(page):
    """(host, [(name, value)]) of every qeliz address in the page, attribute
    escapes undone first."""
    found = []
    for m in ADDRESS.finditer(html.unescape(page)):
        query = (m.group(2) or "?")[1:]
        found.append((m.group(1), urllib.parse.parse_qsl(query, keep_blank_values=True)))
    return found


class PanelPages(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="qm-panels-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.out_dir = os.path.join(self.home, "work")
        os.mkdir(self.out_dir)
        self.icons = os.path.join(self.home, "icons")
        os.mkdir(self.icons)
        for name in ("stack_slate_light", "stack_ink_dark"):
            with open(os.path.join(self.icons, name + ".png"), "wb") as f:
                f.write(PNG)

    def run_script(self, kind, *flags, app="Quillmar", name="page.html"):
        out = os.path.join(self.out_dir, name)
        env = dict(os.environ, HOME=self.home)
        done = subprocess.run([sys.executable, SCRIPT, kind, out, "--version", "2.4.1", "--app", app,
                               "--category", "Document Studio"] + list(flags),
                              capture_output=True, env=env, timeout=60)
        return done, out

    def page(self, kind, *flags, app="Quillmar"):
        done, out = self.run_script(kind, *flags, app=app)
        self.assertEqual(done.returncode, 0, done.stderr.decode("utf-8", "replace"))
        with open(out, encoding="utf-8") as f:
            return f.read()

    def config(self, values):
        path = tempfile.mkstemp(suffix=".json", dir=self.home)[1]
        with open(path, "w", encoding="utf-8") as f:
            f.write(values if isinstance(values, str) else json.dumps(values))
        return path

    def rich_settings(self, **overrides):
        flags = {
            "--config": self.config({"appearance": "dark", "night_mode": "auto", "night_from": "time",
                                     "shortcuts": {"newtab": "ctrl+alt+t", "rotate": "none"},
                                     "app_icon": "stack_ink_dark", "tts_voice": "en-gb",
                                     "pageops_skip_rotate": True}),
            "--fda": "1", "--finderext": "0", "--iconsdir": self.icons, "--defaultpdf": "0",
            "--defaultgroups": json.dumps([{"name": "PDF document", "on": False, "exts": ".pdf"}]),
            "--defaultnever": "1",
            "--voices": json.dumps([{"id": "en-gb", "label": "English (Standard, en-GB)"}]),
            "--mcpstatus": json.dumps({"server_bundled": True, "claude_app_present": True, "registered": True,
                                       "stale_entry": False, "config_unreadable": True}),
            "--vellrosestatus": json.dumps({"connected": True, "device_name": "Work laptop",
                                            "scopes": ["library:read"], "can_archive": False,
                                            "can_send": False, "last_synced": ""}),
            "--accountstatus": json.dumps({"signedIn": True, "email": "ana@example.org", "hub": "https://h"}),
            "--feedback": json.dumps({"settings_line": "Bugs we confirm earn $10.", "base_usd": 10,
                                      "max_usd": 50, "source": "x"}),
            "--syncstatus": json.dumps({"code": "", "account": "other", "standing": "split"}),
            "--openpalette": "cream", "--nightwindow": "Dark 8:00pm to 7:00am (set times).",
        }
        flags.update(overrides)
        return [item for pair in flags.items() for item in pair]

    def test_every_kind_is_written_whole_and_private(self):
        for kind in panels.KINDS:
            with self.subTest(kind=kind):
                out = os.path.join(self.out_dir, kind + ".html")
                with open(out, "w") as f:  # a page left from before, readable by others
                    f.write("old")
                os.chmod(out, 0o644)
                done, _ = self.run_script(kind, name=kind + ".html")
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), 0o600)
                with open(out, encoding="utf-8") as f:
                    text = f.read()
                self.assertTrue(text.startswith("<!DOCTYPE html>"))
                self.assertTrue(text.rstrip().endswith("</html>"))
                self.assertIn("Content-Security-Policy", text)
                self.assertIn("prefers-color-scheme: dark", text)
        self.assertEqual(sorted(os.listdir(self.out_dir)), sorted(k + ".html" for k in panels.KINDS))

    def test_settings_page_has_its_tabs_and_chooses_one_by_showTab(self):
        text = self.page("settings", *self.rich_settings())
        tabs = re.findall(r'role="tab" id="tab-([a-z]+)"', text)
        self.assertEqual(tabs, ["general", "appearance", "shortcuts", "defaultapps", "connections", "voices",
                                "feedback", "updates"])
        for name in tabs:
            self.assertRegex(text, r'role="tabpanel" id="pane-%s" aria-labelledby="tab-%s"' % (name, name))
        self.assertIn("window.showTab = function", text)
        self.assertIn("new URLSearchParams(location.search).get('tab')", text)
        # Tab names reach the page only as letters, as the application passes them.
        self.assertTrue(all(re.fullmatch(r"[a-z]+", t) for t in tabs))

    def test_every_command_is_a_literal_address_of_the_panel_table(self):
        pages = {
            "settings": self.page("settings", *self.rich_settings()),
            "settings, other states": self.page("settings", *self.rich_settings(**{
                "--accountstatus": "{\"signedIn\":true}", "--vellrosestatus": "{\"connected\":false}",
                "--defaultpdf": "1", "--syncstatus": "{\"code\":\"\",\"account\":\"removed\",\"standing\":\"joined\"}",
                "--mcpstatus": "{\"server_bundled\":true,\"stale_entry\":true}"})),
            "help": self.page("help"), "about": self.page("about"),
            "fda": self.page("fda", "--fda", "1", "--icon", os.path.join(self.icons, "stack_ink_dark.png")),
            "agreements": self.page("agreements", "--vellrosestatus", "{\"connected\":true}", "--agreements",
                                    json.dumps([{"id": "a-1", "title": "Lease"}, {"id": 7, "title": "x"}])),
            "agreements, not connected": self.page("agreements", "--vellrosestatus", "{}"),
        }
        seen = set()
        for name, text in pages.items():
            found = addresses(text)
            self.assertTrue(found, name)
            for host, items in found:
                with self.subTest(page=name, host=host):
                    self.assertIn(host, HOSTS)
                    names = [n for n, _ in items]
                    self.assertTrue(set(names) <= ITEMS.get(host, set()), names)
                    self.assertTrue(REQUIRED.get(host, set()) <= set(names), names)
                    self.assertEqual(len(names), len(set(names)))
                    if host == "feedback":
                        self.assertIn(dict(items)["intent"], {"bug", "idea", "praise"})
                seen.add(host)
        # Every command the pages need is offered somewhere.
        self.assertTrue({"setcfg", "setshortcut", "seticon", "checkupdates", "updatecontrols", "feedback",
                         "account", "vlconnect", "vldisconnect", "agreements", "mcpconnect", "mcpdisconnect",
                         "setdefaultpdf", "pairsheet", "joinlibrary", "publishlibrary", "addlibrary",
                         "reveal-archive", "resetpageopskip", "finderext", "openagreement", "closepanel",
                         "settings", "help", "about", "open", "keepwindows"} <= seen, seen)
        # The file-access panel offers nothing to grant.
        self.assertFalse({"fda", "fdaopen"} & {h for h, _ in addresses(pages["fda"])})

    def test_texts_from_arguments_and_documents_are_escaped(self):
        evil = '<img src=x onerror="alert(1)">'
        texts = {
            "settings": self.page("settings", *self.rich_settings(**{
                "--accountstatus": json.dumps({"signedIn": True, "email": evil}),
                "--vellrosestatus": json.dumps({"connected": True, "device_name": evil}),
                "--voices": json.dumps([{"id": evil, "label": evil}]),
                "--feedback": json.dumps({"settings_line": evil}),
                "--defaultgroups": json.dumps([{"name": evil, "on": True, "exts": evil}]),
                "--nightwindow": evil, "--openpalette": evil}), app=HOSTILE),
            "help": self.page("help", app=HOSTILE),
            "about": self.page("about", "--category", evil, app=HOSTILE),
            "fda": self.page("fda", "--icon", evil, app=HOSTILE),
            "agreements": self.page("agreements", "--vellrosestatus", json.dumps({"connected": True,
                                                                                  "device_name": evil}),
                                    "--agreements", json.dumps([{"id": "a1", "title": evil, "rule": evil,
                                                                 "message": evil, "due_date": evil,
                                                                 "severity": evil}]),
                                    "--agreementserror", evil, app=HOSTILE),
        }
        for kind, text in texts.items():
            with self.subTest(kind=kind):
                self.assertNotIn("<script>alert", text)
                self.assertNotIn("<img src=x", text)
                self.assertEqual(text.count("<script"), 2)  # the data block and the page's own script
                if kind != "agreements":  # the only page that does not name the product
                    self.assertIn("&lt;script&gt;alert(1)&lt;/script&gt;", text)
        self.assertIn("&lt;img src=x onerror=&quot;alert(1)&quot;&gt;", texts["agreements"])

    def test_page_data_cannot_end_its_script_element(self):
        name = "Q</script><script>alert(1)</script>\u2028\u2029&/"
        for kind in panels.KINDS:
            with self.subTest(kind=kind):
                text = self.page(kind, app=name)
                block = DATA_BLOCK.search(text).group(1)
                for raw in ("<", ">", "\u2028", "\u2029"):
                    self.assertNotIn(raw, block)
                self.assertIsNone(re.search(r"(?<!\\)/", block))
                self.assertEqual(json.loads(block)["app"], name)

    def test_agreements_open_by_encoded_id_and_unusable_ids_get_no_button(self):
        items = [{"id": "lease_2026-A", "title": "Lease"}, {"id": "a&b=c", "title": "Odd"},
                 {"id": "../x", "title": "Path"}, {"id": "x" * 129, "title": "Long"}, {}]
        text = self.page("agreements", "--vellrosestatus", "{\"connected\":true}", "--agreements", json.dumps(items))
        opened = [dict(items_)["id"] for host, items_ in addresses(text) if host == "openagreement"]
        self.assertEqual(opened, ["lease_2026-A"])
        self.assertEqual(text.count("This item has no file to open."), 4)
        self.assertIn("Untitled agreement", text)

    def test_agreements_say_why_the_list_is_empty(self):
        cases = [
            (["--vellrosestatus", "{\"connected\":false}"], "Not connected to a Vellrose library"),
            (["--vellrosestatus", "{\"connected\":true}", "--agreements", "[]"], "Nothing needs your attention."),
            (["--vellrosestatus", "{\"connected\":true}", "--agreements", "[]", "--agreementserror",
              "The service did not answer."], "The list could not be fetched: The service did not answer."),
            # The fetch itself ended the pairing: the reason stays beside "not connected".
            (["--vellrosestatus", "{\"connected\":false}", "--agreements", "[]", "--agreementserror",
              "This connection has ended."], "The list could not be fetched: This connection has ended."),
        ]
        for flags, expected in cases:
            with self.subTest(expected=expected):
                self.assertIn(expected, self.page("agreements", *flags))

    def test_malformed_documents_fall_back_and_the_page_still_renders(self):
        broken = {flag: value for flag, value in zip(
            ["--defaultgroups", "--voices", "--mcpstatus", "--vellrosestatus", "--accountstatus", "--feedback",
             "--syncstatus"],
            ["{\"name\":1}", "{not json", "[1,2]", "null", "\"text\"", "[{}]", "{\"code\":"])}
        broken["--config"] = self.config("{ not json")
        text = self.page("settings", *self.rich_settings(**broken))
        self.assertIn("Not signed in", text)
        self.assertIn("No English voices are installed on this computer.", text)
        self.assertIn("No other document types are claimed.", text)
        self.assertIn("This computer is not paired yet.", text)
        self.assertIn(">Connect\u2026</button>", text)  # the signing service reads as not connected
        self.assertRegex(text, r'name="appearance"[^>]*value="auto"[^>]*checked')
        self.assertEqual(len(re.findall(r'role="tabpanel"', text)), 8)
        agreements = self.page("agreements", "--vellrosestatus", "{\"connected\":true}", "--agreements", "{oops")
        self.assertIn("Nothing needs your attention.", agreements)

    def test_current_choices_come_from_the_configuration(self):
        text = self.page("settings", *self.rich_settings())
        self.assertRegex(text, r'name="appearance"[^>]*value="dark"[^>]*checked')
        self.assertRegex(text, r'name="night_mode"[^>]*value="auto"[^>]*checked')
        self.assertRegex(text, r'<option value="time" selected>At a set time</option></select>')
        self.assertRegex(text, r'id="icon-stack_ink_dark" data-icon="stack_ink_dark" checked')
        self.assertRegex(text, r'name="tts_voice"[^>]*value="en-gb"[^>]*checked')
        self.assertRegex(text, r'id="sc-newtab"[^>]*>Ctrl\+Alt\+T</button>')
        self.assertRegex(text, r'id="sc-rotate"[^>]*>None</button>')
        self.assertIn("1 kind of page change no longer asks first.", text)

    def test_several_files_row_shows_how_a_set_opens(self):
        # Nothing stored opens a set together; the row never offers a choice
        # the application does not make.
        select = r'<select id="cfg-multidoc_open_mode"[^>]*>(.*?)</select>'
        for stored, shown in ((None, "together"), ("", "together"), ("bogus", "together"),
                              ("together", "together"), ("separately", "separately")):
            values = {} if stored is None else {"multidoc_open_mode": stored}
            text = self.page("settings", "--config", self.config(values))
            options = re.search(select, text).group(1)
            self.assertEqual(re.findall(r'<option value="([^"]*)"', options), ["together", "separately"],
                             stored)
            self.assertRegex(options, r'<option value="%s" selected>' % shown)
            self.assertNotIn("Ask each time", text)

    def test_reopen_tabs_at_start_shows_this_computers_choice(self):
        for flag, on in (("1", True), ("0", False), (None, False)):
            text = self.page("settings", *([] if flag is None else ["--keepwindows", flag]))
            switch = re.search(r'<input type="checkbox" role="switch" id="keepwindows"[^>]*>', text)
            self.assertTrue(switch, flag)
            self.assertEqual(" checked" in switch.group(0), on, flag)
            self.assertNotIn("data-key", switch.group(0), "not a key of the configuration")

    def test_night_times_show_as_in_use_when_no_place_is_known(self):
        # Sunset and sunrise need coordinates; a running schedule without them
        # runs on the set times, and the page says so and lets them be edited.
        def inputs(text):
            return {key: re.search(r'<input type="text" id="cfg-%s"[^>]*>' % key, text).group(0)
                    for key in ("night_from_time", "night_until_time")}
        cases = (
            ("auto, no place", {"night_mode": "auto"}, True, (False, False)),
            ("on, no place", {"night_mode": "on", "night_until": "time"}, True, (False, False)),
            ("auto, a place", {"night_mode": "auto", "night_lat": 40.7, "night_lon": -74.0,
                               "night_place": "New York"}, False, (True, True)),
            ("auto, a place, set start", {"night_mode": "auto", "night_from": "time", "night_lat": 40.7,
                                          "night_lon": -74.0}, False, (False, True)),
            ("off", {"night_mode": "off"}, False, (True, True)),
            ("auto, set times", {"night_mode": "auto", "night_from": "time", "night_until": "time"}, False,
             (False, False)),
        )
        for label, values, told, waiting in cases:
            text = self.page("settings", "--config", self.config(values),
                             "--nightwindow", "Dark 8:00pm to 7:00am (set times).")
            self.assertEqual('id="nightnoplace"' in text, told, label)
            found = inputs(text)
            self.assertEqual(("data-when" in found["night_from_time"], "data-when" in found["night_until_time"]),
                             waiting, label)
            self.assertIn('data-clock="1"', found["night_from_time"], label)

    def test_shortcut_labels_read_combinations_as_the_menus_do(self):
        cases = [
            ("ctrl+t", "", "Ctrl+T"),
            ("ctrl+t", "cmd+shift+t", "Ctrl+Shift+T"),
            ("ctrl+t", " Shift + Option + K ", "Alt+Shift+K"),
            ("ctrl+t", "NONE", "None"),
            ("ctrl+t", "ctrl+", "Ctrl+T"),  # names no key: the built-in one stays
            ("", "ctrl+return", "Ctrl+Return"),
            ("", "", "None"),
            ("ctrl+o", "ctrl+space", "Ctrl+Space"),
        ]
        for default, override, expected in cases:
            with self.subTest(override=override):
                self.assertEqual(panels.shortcut_label(default, override), expected)

    def test_icon_choices_are_the_pngs_of_the_icons_folder(self):
        with open(os.path.join(self.icons, "notes.txt"), "w") as f:
            f.write("not an icon")
        with open(os.path.join(self.icons, "bad name.png"), "wb") as f:
            f.write(PNG)
        with open(os.path.join(self.icons, "fake_one.png"), "wb") as f:
            f.write(b"GIF89a")
        text = self.page("settings", *self.rich_settings(**{"--config": self.config({"app_icon": "gone"})}))
        self.assertEqual(re.findall(r'data-icon="([^"]+)"', text),
                         ["stack_slate_light", "fake_one", "stack_ink_dark"])
        self.assertRegex(text, r'data-icon="stack_slate_light" checked')
        self.assertEqual(text.count('src="data:image/png;base64,'), 2)  # the file that is no PNG shows none
        empty = self.page("settings", *self.rich_settings(**{"--iconsdir": os.path.join(self.home, "none")}))
        self.assertIn("No icon variants were found on this computer.", empty)

    def test_the_pair_code_never_reaches_a_page(self):
        text = self.page("settings", *self.rich_settings(**{
            "--syncstatus": json.dumps({"code": "K7QX29LM", "account": "carries", "standing": "joined"})}))
        self.assertNotIn("K7QX29LM", text)
        self.assertIn("This computer uses the library your other devices joined.", text)

    def test_texts_name_this_computer_not_another_system(self):
        for kind in panels.KINDS:
            text = self.page(kind, *(self.rich_settings() if kind == "settings" else []))
            for word in ("Mac", "Finder", "Dock", "System Settings", "\u2318"):
                with self.subTest(kind=kind, word=word):
                    self.assertIsNone(re.search(r"\b%s\b" % re.escape(word), html.unescape(text)))

    def test_an_unknown_kind_or_no_output_writes_nothing(self):
        for argv in (["prefs", os.path.join(self.out_dir, "p.html")], ["", os.path.join(self.out_dir, "p.html")],
                     ["settings"]):
            with self.subTest(argv=argv):
                done = subprocess.run([sys.executable, SCRIPT] + argv + ["--app", "Quillmar"],
                                      capture_output=True, timeout=60, cwd=self.out_dir)
                self.assertNotEqual(done.returncode, 0)
                self.assertEqual(os.listdir(self.out_dir), [])

    def test_a_folder_that_cannot_be_written_fails_without_a_file(self):
        done, out = self.run_script("about", name=os.path.join("missing", "page.html"))
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"could not write the page", done.stderr)
        self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
