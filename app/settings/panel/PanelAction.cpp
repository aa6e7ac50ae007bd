/*
 * Turns a panel page's navigation into one call, or a few, on PanelCommands. The address's host
 * picks an entry from a fixed table; dispatch checks whether that entry needs the delegate, then
 * runs it with the query items, the commands and the sending panel. Each entry checks the items it
 * uses, so a new command has to bring its own checks. The list of hosts is built from the same
 * table and cannot drift from it.
 */
#include "app/settings/panel/PanelAction.h"

#include "app/settings/panel/PanelCommands.h"
#include "app/settings/panel/PanelSettingRules.h"
#include "app/settings/panel/PanelWC.h"
#include "app/support/ConfigDocument.h"
#include "app/support/ReaderLog.h"
#include "platform/url/UrlComponents.h"

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace {

using Items = std::vector<platform::QueryItem>;

// The first item of the name counts; an item written without "=" reads as "".
std::optional<std::string> item(const Items &items, const std::string &name) {
    // Absent and empty stay distinct: the result is nullopt only when no item has the name, which
    // lets a command refuse a missing item yet accept an empty one.
    for (const auto &i : items)
        if (i.name == name)
            return i.value.value_or("");
    return std::nullopt;
}

// Holds references to data that lives only while dispatch runs, so a command that defers work must
// copy what it needs.
struct Context {
    const Items &items;
    PanelCommands &commands;
    PanelWC *panel;
};

// A command and whether it needs the application delegate.
struct Command {
    bool needsDelegate;
    std::function<void(const Context &)> run;
};

void setcfg(const Context &c) {
    auto key = item(c.items, "key");
    if (!key)
        return;
    // A missing value is checked as "", so the rules for the key decide whether empty is
    // acceptable. What gets applied is the checker's result, not the page's text. A refused key is
    // cut to 64 characters, which bounds the log line.
    auto value = PanelSettingRules::check(*key, item(c.items, "value").value_or(""));
    if (!value) {
        // The key only: a value could be anything a page was made to send.
        qmrReaderLog("panel: refused setting \"" + (key->size() <= 64 ? *key : key->substr(0, 64)) +
                     "\"");
        return;
    }
    c.commands.applyConfig(*key, *value);
}

void feedback(const Context &c) {
    auto intent = item(c.items, "intent").value_or("idea");
    // A missing or unknown intent becomes "idea", so presentFeedback receives one of three fixed
    // words.
    if (intent != "bug" && intent != "praise")
        intent = "idea";
    c.commands.presentFeedback(intent);
}

void account(const Context &c) {
    if (!c.commands.delegateAlive())
        return;
    c.commands.signOutAccount();
    // The delegate is asked about again because signing out may have changed its state since the
    // first check.
    if (c.commands.accountTokenPresent() && c.commands.delegateAlive())
        c.commands.reloadSettingsPanelIfOpen();
}

void resetPageOpSkips(const Context &c) {
    ConfigDict config = loadConfig();
    // rfind with position 0 can match only at the start, so "pageops_skip_a" goes and
    // "x_pageops_skip_a" stays. Erasing invalidates the iterator, so the loop continues from the
    // one that erase returns.
    for (auto it = config.begin(); it != config.end();)
        it = it.key().rfind("pageops_skip_", 0) == 0 ? config.erase(it) : std::next(it);
    saveConfig(config);
    // The entries are cleared with or without a delegate; only the reload needs one.
    if (c.commands.delegateAlive())
        c.commands.reloadSettingsPanelIfOpen();
}

void settings(const Context &c) {
    // Counted before the delegate check, so a request that opens no panel is counted too.
    c.commands.recordSettingsOpen();
    if (c.commands.delegateAlive())
        c.commands.openPanel("settings");
}

// Built at the first call and then left unchanged. hosts() keeps pointers into the keys, so
// entries must not be removed or replaced at run time.
const std::map<std::string, Command> &table() {
    static const std::map<std::string, Command> commands = {
        {"setcfg", {true, setcfg}},
        {"setshortcut",
         {true,
          [](const Context &c) {
              // The action is required, but a missing combo is passed on as "".
              if (auto action = item(c.items, "action"))
                  c.commands.setShortcut(*action, item(c.items, "combo").value_or(""));
          }}},
        {"seticon",
         {true,
          [](const Context &c) {
              if (auto id = item(c.items, "id"))
                  c.commands.setAppIcon(*id);
          }}},
        {"fda", {true, [](const Context &c) { c.commands.grantFullDiskAccess(); }}},
        {"finderext", {false, [](const Context &c) { c.commands.presentPermissionWizard(); }}},
        {"fdaopen",
         {true,
          [](const Context &c) {
              // The settings open even without a panel; only the watch needs one.
              c.commands.openFDASettings();
              if (c.panel)
                  c.commands.watchForFDA(*c.panel);
          }}},
        {"checkupdates", {true, [](const Context &c) { c.commands.checkForUpdates(); }}},
        {"updatecontrols", {true, [](const Context &c) { c.commands.showUpdateControls(); }}},
        {"closepanel",
         {false,
          [](const Context &c) {
              if (c.panel)
                  c.panel->performClose();
          }}},
        {"setdefaultpdf", {true, [](const Context &c) { c.commands.makeDefaultPDFApp(); }}},
        {"mcpconnect", {true, [](const Context &c) { c.commands.mcpConnect(); }}},
        {"mcpdisconnect", {true, [](const Context &c) { c.commands.mcpDisconnect(); }}},
        {"vlconnect", {true, [](const Context &c) { c.commands.vellroseConnect(); }}},
        {"vldisconnect", {true, [](const Context &c) { c.commands.vellroseDisconnect(); }}},
        {"account", {false, account}},
        {"feedback", {false, feedback}},
        {"joinlibrary", {true, [](const Context &c) { c.commands.joinAccountLibrary(); }}},
        {"publishlibrary", {true, [](const Context &c) { c.commands.publishThisLibrary(); }}},
        {"removelibrary", {true, [](const Context &c) { c.commands.removeLibraryFromAccount(); }}},
        {"addlibrary", {true, [](const Context &c) { c.commands.addLibraryToAccount(); }}},
        {"pairsheet", {true, [](const Context &c) { c.commands.showPairSheet(); }}},
        {"agreements", {true, [](const Context &c) { c.commands.openAgreements(); }}},
        {"openagreement",
         {true,
          [](const Context &c) {
              auto id = item(c.items, "id");
              if (id && PanelAction::isAgreementId(*id))
                  c.commands.openAgreementFile(*id);
          }}},
        {"settings", {false, settings}},
        {"help", {true, [](const Context &c) { c.commands.openPanel("help"); }}},
        {"about", {true, [](const Context &c) { c.commands.openPanel("about"); }}},
        {"open", {true, [](const Context &c) { c.commands.pick(); }}},
        {"reveal-archive", {false, [](const Context &c) { c.commands.revealArchive(); }}},
        {"resetpageopskip", {false, resetPageOpSkips}},
        {"keepwindows",
         {true,
          [](const Context &c) {
              auto on = item(c.items, "on");
              // An empty optional equals neither text, so a missing "on" is ignored just like
              // "true" or "2", and the dereference below has a value.
              if (on == "1" || on == "0")
                  c.commands.setKeepWindows(*on == "1");
          }}},
    };
    return commands;
}

} // namespace

namespace PanelAction {

const char *const *hosts() {
    // Both the array and the key text it points to are static, so callers may keep the result
    // without freeing it.
    static const std::vector<const char *> names = [] {
        std::vector<const char *> out;
        for (const auto &[name, _] : table())
            out.push_back(name.c_str());
        out.push_back(nullptr);
        return out;
    }();
    return names.data();
}

bool isAgreementId(const std::string &id) {
    // The length is tested before the loop, so an oversized id is refused without being scanned.
    if (id.empty() || id.size() > 128)
        return false;
    for (char c : id)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-'))
            return false;
    return true;
}

void dispatch(const std::string &url, PanelCommands &commands, PanelWC *panel) {
    auto parts = platform::UrlComponents::split(url);
    if (!parts || !parts->host || parts->host->empty())
        return;
    auto it = table().find(*parts->host);
    if (it == table().end())
        return;
    // Tested before the query is parsed, so a command refused here has no effect at all.
    if (it->second.needsDelegate && !commands.delegateAlive())
        return;
    // An address without a query gives an empty list, and commands then see their items as
    // missing. The list must stay a named local, since Context refers to it.
    const Items items = parts->queryItems().value_or(Items{});
    it->second.run(Context{items, commands, panel});
}

} // namespace PanelAction
