/*
 * Carries the resolved light or dark look outward: first to the native appearance, then by script
 * into the open pages, and finally into an audit that asks the readers what they show. A desktop
 * flip goes through these stages in that order after a short delay. The look itself is not stored
 * here but read from readerEnvironment() on each call. An audit run is held only by its callbacks
 * and its deadline timer, and goes away with them.
 */
#include "app/shell/SystemAppearance.h"

#include "app/review/core/ReaderEnvironment.h"
#include "app/review/core/ReviewWC.h"
#include "app/shell/OpenSurface.h"
#include "app/support/ReaderLog.h"
#include "platform/Dispatch.h"

#include <map>

namespace Dispatch = platform::Dispatch;

namespace SystemAppearance {
namespace {

const char* flag(bool on) { return on ? "true" : "false"; }

// One audit run: who was asked, what they should show, how they answered.
struct AuditRun {
    std::string reason;
    std::string expected;
    size_t asked = 0;
    // Counts down from asked to 0; what is left at the deadline is reported as "no answer".
    size_t unanswered = 0;
    bool reported = false;
    // One flag per reader, by its index in the run, so a reader that answers twice is counted
    // once.
    std::vector<bool> answered;
    std::map<std::string, int> tally;

    int count(const std::string& word) const {
        // find() rather than operator[], which would add an entry and can't be used in a const
        // method.
        auto it = tally.find(word);
        return it == tally.end() ? 0 : it->second;
    }
    void report() {
        // Both the last answer and the deadline timer come here; the flag keeps the log to one
        // line per run.
        if (reported) return;
        reported = true;
        qmrReaderLog("theme check (" + reason + "): " + std::to_string(asked) + " document(s), want " + expected +
                     "; already right " + std::to_string(count("right")) + ", repaired " +
                     std::to_string(count("repaired")) + ", still wrong " + std::to_string(count("wrong")) +
                     ", not read " + std::to_string(count("unread")) + ", reloaded meanwhile " +
                     std::to_string(count("superseded")) + ", no answer " + std::to_string(unanswered));
    }
    void answer(size_t index, const std::string& word) {
        // Answers after the report are dropped, so the logged numbers stay final. With three
        // readers answering right, right and repaired, unanswered goes 3, 2, 1, 0, and the third
        // answer writes the report.
        if (reported || answered[index]) return;
        answered[index] = true;
        ++tally[word];
        if (--unanswered == 0) report();
    }
};

} // namespace

platform::Rgb reviewBG(bool dark) {
    // Channels run from 0 to 1; in steps of 255 these are about 27, 27, 29 and 244, 239, 228.
    return dark ? platform::Rgb{0.106, 0.106, 0.114} : platform::Rgb{0.957, 0.937, 0.894};
}

void applyAppearance() {
    ReaderEnvironment& env = readerEnvironment();
    platform::ColorScheme scheme = platform::ColorScheme::followDesktop;
    if (env.nightNow()) {
        scheme = platform::ColorScheme::forceDark;
    } else {
        std::string pref = env.appearancePref();
        if (pref == "light") scheme = platform::ColorScheme::forceLight;
        if (pref == "dark") scheme = platform::ColorScheme::forceDark;
    }
    platform::appearance().setScheme(scheme);
    // One display-wide rule colours every review window, and the menu bar
    // shows it through; it follows the effective appearance just set, or the
    // bar's text would take the new look over the old background.
    platform::appearance().setReviewBackground(reviewBG(platform::appearance().isDark()));
}

std::string schemePushJS(bool pages) {
    ReaderEnvironment& env = readerEnvironment();
    const std::string scheme = env.resolvedScheme();
    // A page without the __qmrScheme hook gets the theme attribute directly. Each part has its own
    // try, so an error in the scheme part does not stop the night-pages part that may follow.
    std::string js = "try{if(window.__qmrScheme){__qmrScheme('" + scheme + "'," + flag(env.followsDesktop()) +
                     ")}else{document.documentElement.dataset.theme='" + scheme + "'}}catch(e){}";
    if (pages)
        js += ";try{if(window.__qmrNightPages){__qmrNightPages(" + std::string(flag(env.pagesDarkNow())) +
              ")}}catch(e){}";
    return js;
}

void syncWebSurfacesToSystem(const Windows& windows) {
    applyAppearance();
    ReaderEnvironment& env = readerEnvironment();
    const std::string scheme = env.resolvedScheme();
    const bool follows = env.readingThemeFollowsSystem();
    for (const auto& wc : windows) {
        if (!wc || !wc->web || wc->isWebTab) continue; // outside pages keep their own look
        wc->web->evaluateJavaScript("if(window.__setTheme){__setTheme('" + scheme +
                                    "',true)}else{document.documentElement.dataset.theme='" + scheme + "'}");
        // Here the pages take their darkness from the scheme itself, not from pagesDarkNow() as in
        // schemePushJS(). Readers whose pages don't follow the scheme are left as they are.
        if (wc->isReader && follows)
            wc->web->evaluateJavaScript("if(window.__qmrNightPages){__qmrNightPages(" +
                                        std::string(flag(scheme == "dark")) + ")}");
    }
    // Gets the full list, including the web tabs that the loop passed over.
    OpenSurface::recolour(windows, scheme == "dark");
}

void auditEachReader(const Windows& windows, const std::string& reason) {
    for (const auto& wc : windows)
        if (wc && wc->isReader) wc->auditTheme(reason, 0, {});
}

void auditReaders(const Windows& windows, const std::string& reason) {
    // The readers are gathered first because their number and positions define the run: answer()
    // knows a reader only by its index here.
    Windows readers;
    for (const auto& wc : windows)
        if (wc && wc->isReader) readers.push_back(wc);
    if (readers.empty()) return;
    ReaderEnvironment& env = readerEnvironment();
    auto run = std::make_shared<AuditRun>();
    // The record is filled in before the first reader is asked, so an answer that arrives while
    // auditTheme() is still running finds valid counters.
    run->reason = reason;
    run->expected = env.resolvedScheme() + " with " + (env.pagesDarkNow() ? "night" : "day") + " pages";
    run->asked = run->unanswered = readers.size();
    run->answered.assign(readers.size(), false);
    // The timer's copy of run keeps the record alive up to the deadline, even if the readers drop
    // their callbacks.
    Dispatch::asyncAfter(Dispatch::main(), auditReportDeadline, [run] { run->report(); });
    for (size_t i = 0; i < readers.size(); ++i)
        readers[i]->auditTheme(reason, 0, [run, i](const std::string& word) { run->answer(i, word); });
}

void observeSystemAppearance(std::function<Windows()> windows) {
    platform::appearance().onDarkChanged([windows] {
        if (readerEnvironment().appearancePref() != "auto") return;
        Dispatch::asyncAfter(Dispatch::main(), syncAfterFlip, [windows] {
            // The preference is tested again because the person may have picked a fixed look
            // during the delay.
            if (readerEnvironment().appearancePref() != "auto") return;
            syncWebSurfacesToSystem(windows());
            // The window list is asked for anew, so the audit covers the windows open after the
            // sync.
            auditReaders(windows(), "desktop appearance changed");
        });
    });
}

} // namespace SystemAppearance
