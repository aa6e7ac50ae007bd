#pragma once
// Quillmar as the default application for the document types it declares:
// the claimable groups (from the resources' document-type declaration, less
// the types never claimed, within brand.json's optional allow list), whether
// they are held, the two-stage claim of a list with its progress pushed into
// the pages, the group document of the Settings panel and the schedule that
// decides when a reader page may offer the default.
//
// The desktop asks nobody before a change of default, so both stages of a
// claim set the default at once; a type the desktop refuses fails. Main
// thread only; completions run on the main queue. A run holds its owner
// weakly and stops quietly once the owner is gone.
#include "platform/DefaultApps.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace DefaultAppClaims {

// One group of document types, as the declaration names it.
struct ClaimGroup {
    std::string name;
    std::vector<std::string> types;      // MIME types in declared order; never empty
    std::vector<std::string> extensions; // each type's preferred extension ("" when none)
};

struct Host {
    std::shared_ptr<platform::DefaultApps> apps;
    // Evaluates a script in every review window that has a window and in
    // every visible panel.
    std::function<void(const std::string &script)> evaluateInPages;
    std::function<void()> reloadSettingsPanelIfOpen;
    // The owner of the runs (the application delegate); a run whose owner
    // has gone drops its remaining steps.
    std::weak_ptr<const void> owner;
};

using Completion = std::function<void(bool)>;

// The standard-defaults keys of the offer.
inline constexpr const char *kNeverAskKey = "qmrDefaultNeverAsk";
inline constexpr const char *kNextAskAtKey = "qmrDefaultNextAskAt"; // seconds since 1970
inline constexpr const char *kPdfOfferedKey = "qmrDefaultPdfOffered";
inline constexpr const char *kPdfType = "application/pdf";

// The claimable groups, read afresh from the resources.
std::vector<ClaimGroup> claimGroups(platform::DefaultApps &apps);
// Every group's types in group order (a type of two groups comes twice).
std::vector<std::string> claimedDefaultAppTypes(platform::DefaultApps &apps);
bool isDefaultFor(platform::DefaultApps &apps, const std::string &type);
// Every type of the group (a group without types is held).
bool isDefaultForGroup(platform::DefaultApps &apps, const ClaimGroup &group);
bool isDefaultPDFApp(platform::DefaultApps &apps);
// Every type of every group; false without groups.
bool isDefaultViewerApp(platform::DefaultApps &apps);
// (held, total) over claimedDefaultAppTypes, duplicates counted each time.
std::pair<int, int> claimedCounts(platform::DefaultApps &apps);
// The page call that tells the progress ("__qmrDefaultProgress").
std::string progressScript(int held, int total);
void broadcastDefaultProgress(const Host &host);

// Sets the default for every type not yet held; outcomes are not examined.
void claimSilently(const Host &host, const std::vector<std::string> &types);
// Calls `done` with true once the type is held, polling every 0.2 s on the
// main queue; false once `timeout` seconds passed. The first poll is at once.
void settleDefault(const Host &host, const std::string &type, double timeout, Completion done);
// The explicit request for one type: a refusal runs `onFail`; then the
// progress is pushed and `next` runs, on the main queue.
void claimWithConsent(const Host &host, const std::string &type, std::function<void()> onFail,
                      std::function<void()> next);
// The two-stage claim of a list: `done` hears false when any type failed.
void claimSequentially(const Host &host, const std::vector<std::string> &types, Completion done);
// Claims the group named exactly `name`; `done` hears whether the group is
// held at the end (false at once for an unknown name). The Settings panel
// reloads afterwards.
void makeDefaultForGroup(const Host &host, const std::string &name, Completion done = {});
// Claims the PDF type alone.
void makeDefaultPDFApp(const Host &host, Completion done = {});
// Claims every declared type; `done` hears isDefaultViewerApp at the end
// (false at once when nothing is declared).
void makeDefaultViewerApp(const Host &host, Completion done);

// The Settings panel's group document: [{"name","on","exts"}, …].
std::string defaultGroupsJSON(platform::DefaultApps &apps);

// Whether a page may offer the default now.
bool defaultAskDue(platform::DefaultApps &apps);
// No offer for 30 days.
void snoozeDefaultAsk();
void neverAskDefault();
bool defaultNeverAsk();

} // namespace DefaultAppClaims
