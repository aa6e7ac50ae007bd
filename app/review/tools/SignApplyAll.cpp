// Signing every same-form copy of a sign run: the first document's copy goes
// into a folder the person chooses, then each later document of the run with
// the same page layout is loaded, the page replays the marks on it and sends
// its signed copy back ("signsave" with "auto"), until none is left, a copy
// cannot be written, or one never comes back.
#include "app/review/tools/SignApplyAll.h"

#include "app/feedback/Feedback.h"
#include "app/review/core/BridgeValues.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/CopySave.h"
#include "app/review/tools/SignSave.h"
#include "app/signing/QmrSignedName.h"
#include "platform/Dispatch.h"
#include "platform/FileIO.h"
#include "platform/SystemLog.h"
#include "platform/crypto/Digest.h"
#include "platform/pdfdoc/PdfMarks.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

const char *const kNoMarks = "Could not read the placed marks, so only this copy will be saved.";
const char *const kRunCanceled = "Canceled: nothing was written. Your marks are still placed.";
const char *const kFirstCopyNotSaved = "Could not save the file.";
const char *const kFormKept = "Saved, but this form's fields could not be flattened and are still "
                              "editable. Do not send it as a final copy.";
const char *const kExportScript = "window.__qmrSignExport ? __qmrSignExport() : ''";

// How long a loaded copy may take to come back signed.
constexpr double kStallSeconds = 45;
// How long a headless run's end waits before the application quits.
constexpr double kQuitDelaySeconds = 0.5;
// Names tried when other writers keep taking the one just found free.
constexpr int kPlaceAttempts = 100;

// Accepts a null page, because callers lock a weak pointer and the page may have closed during a
// chooser or a wait.
void toast(const std::shared_ptr<platform::WebView> &page, const std::string &text, bool hold) {
    if (page)
        page->evaluateJavaScript(SignSave::toastScript(text, hold));
}

// Tells the page where a copy went. The script does nothing when the page lacks the function, and
// swallows an error thrown inside it, so a page problem cannot disturb the run.
void tellSaved(const std::shared_ptr<platform::WebView> &page, const std::string &path) {
    if (page)
        page->evaluateJavaScript("if(window.qmrSignSaveDone){try{qmrSignSaveDone(" +
                                 BridgeValues::quote(path) + ")}catch(e){}}");
}

// The last component of a folder, a trailing "/" or not.
std::string folderName(const std::string &folder) {
    // A trailing slash leaves the path without a last component: "/docs/Signed/" has an empty
    // filename, so its parent "/docs/Signed" is used and gives "Signed".
    fs::path p = fs::path(folder).lexically_normal();
    if (!p.has_filename())
        p = p.parent_path();
    return p.filename().string();
}

// The outcome of placeCopy: `path` is set only when the file stands under its final name,
// otherwise `error` holds the reason as text.
struct Placed {
    std::optional<std::string> path;
    std::string error;
};

// Writes `bytes` as a new file at applyCopyPath(folder, name): a hidden file
// of the folder first, flushed, then renamed onto the name only while
// nothing is there. A name taken meanwhile moves on to the next free one;
// nothing that exists is ever replaced, and a failure leaves nothing behind.
Placed placeCopy(const std::string &folder, const std::string &name, std::string_view bytes) {
    // The scratch file lies in the target folder itself, so the rename stays within one file
    // system. Its random name keeps two writers from sharing a scratch file.
    const fs::path scratch = fs::path(folder) / (".qmr-signed-" + platform::crypto::randomUUID());
    auto written = platform::FileIO::writeNew(scratch, bytes);
    if (!written.ok)
        return {std::nullopt, written.error};
    // Starting at EEXIST lets the loop run the first time. After that only "name taken" earns
    // another try; another error, such as a full disk or a missing permission, ends the loop at
    // once.
    int error = EEXIST;
    for (int attempt = 0; attempt < kPlaceAttempts && error == EEXIST; ++attempt) {
        // The free name is looked up again on each try, because another writer can take it between
        // the lookup and the rename.
        const std::string target = ReviewWC::applyCopyPath(folder, name);
        error = platform::FileIO::renameNoReplace(scratch, target);
        if (error == 0)
            return {target, {}};
    }
    std::error_code ec;
    // Reached only when no rename succeeded, so the scratch file is still there. Its own error
    // code keeps a failed removal from throwing.
    fs::remove(scratch, ec);
    return {std::nullopt, std::strerror(error)};
}

} // namespace

namespace SignApplyAll {

std::string countText(size_t count) {
    return count == 1 ? std::string("1 signed copy") : std::to_string(count) + " signed copies";
}

std::string summary(size_t count, const std::string &folder, bool stopped) {
    if (stopped)
        return "Stopped after " + countText(count) + " in " + folder + ".";
    return countText(count) + " in " + folder + ". The originals are untouched.";
}

} // namespace SignApplyAll

bool qmrSignApplyHeadless() {
    const char *test = std::getenv("QMR_TEST");
    const char *list = std::getenv("QMR_TEST_SIGNAPPLY");
    return test && std::strcmp(test, "1") == 0 && list && *list;
}

std::string ReviewWC::applyCopyPath(const std::string &folder, const std::string &name) {
    // The page's name is a name, never a way into another folder.
    std::string safe = name;
    // With slashes replaced, "2024/Form" becomes "2024-Form" and stays a single component below
    // the folder.
    std::replace(safe.begin(), safe.end(), '/', '-');
    // A zero byte would end the path early once it is passed to the system as a C string.
    safe.erase(std::remove(safe.begin(), safe.end(), '\0'), safe.end());
    const std::string base = QmrSignedName::base(safe);
    const fs::path dir(folder);
    const fs::path first = dir / (base + ".pdf");
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as a
    // taken name.
    if (fs::symlink_status(first, ec).type() == fs::file_type::not_found)
        return first.string();
    // Numbering starts at 2 because the unnumbered name counts as the first copy. With a stem of
    // "Form" and "Form (signed 2).pdf" already present, the answer is "Form (signed 3).pdf". The
    // name is only free at the moment of the check, which is why placeCopy renames without
    // replacing.
    const std::string stem = QmrSignedName::withoutSignedMarker(base);
    for (long long n = 2;; ++n) {
        const fs::path next = dir / (stem + " (signed " + std::to_string(n) + ").pdf");
        if (fs::symlink_status(next, ec).type() == fs::file_type::not_found)
            return next.string();
    }
}

// Starts a run in three waits: the page exports its marks, the person chooses a folder, and the
// first copy is written there. Only then is the run's state set and advanceApplyAll called.
// Without marks to replay it falls back to an ordinary save of this one document.
void ReviewWC::beginApplyAll(const std::shared_ptr<platform::WebView> &page,
                             const std::string &base, std::shared_ptr<const std::string> pdfData,
                             platform::pdf::FormFlattening formState) {
    if (!page || !pdfData)
        return;
    // Weak references, so that an open chooser or a pending script does not keep a closed window
    // or page alive.
    std::weak_ptr<ReviewWC> weakSelf = weak_from_this();
    std::weak_ptr<platform::WebView> weakPage = page;
    page->evaluateJavaScript(kExportScript, [weakSelf, weakPage, base, pdfData,
                                             formState](const platform::ScriptResult &r) {
        auto self = weakSelf.lock();
        auto page = weakPage.lock();
        if (!self || !page)
            return;
        // A failed script or a result that is not text becomes the empty string and takes the
        // branch below.
        const std::string spec = r.ok && r.value.is_string() ? r.value.get<std::string>() : "";
        // An empty list or object written as "[]" or "{}" has two characters, so it counts as no
        // marks just like the empty string.
        if (spec.size() < 3) {
            // Nothing to replay on the copies: this document alone.
            toast(page, kNoMarks, false);
            self->savePanelPDF(QmrSignedName::fileName(base),
                               [weakSelf, weakPage, pdfData](std::optional<std::string> path) {
                                   auto self = weakSelf.lock();
                                   if (!self || !path)
                                       return;
                                   // The document on show may not be among sourcePaths, so it is
                                   // added to the list of own documents given to the write.
                                   std::vector<std::string> own = self->sourcePaths;
                                   if (auto shown = self->loadedPdfParam())
                                       own.push_back(*shown);
                                   if (CopySave::write(own, *path, *pdfData).ok())
                                       self->lastSignedSavePath = *path;
                                   else
                                       toast(weakPage.lock(), kFirstCopyNotSaved, false);
                               });
            return;
        }
        self->chooseDir(SignApplyAll::kFolderPrompt, [weakSelf, weakPage, base, pdfData, formState,
                                                      spec](std::optional<std::string> folder) {
            auto self = weakSelf.lock();
            auto page = weakPage.lock();
            // Only the window must still exist here. The files can be written without the page,
            // and the helpers that talk to it accept null.
            if (!self)
                return;
            if (!folder) {
                toast(page, kRunCanceled, false);
                return;
            }
            // Written before any run state is set, so a failure here leaves no half-started run
            // behind.
            Placed first = placeCopy(*folder, base, *pdfData);
            if (!first.path) {
                toast(page, kFirstCopyNotSaved, false);
                return;
            }
            // Recorded once for the whole run; applyAllCopy does not record the later copies.
            if (auto &win = reviewBridgeHost().scoreAskRecordWin)
                win("sign");
            self->lastSignedSavePath = *first.path;
            tellSaved(page, *first.path);

            const auto &run = self->signRunPaths;
            const long long index = self->signRunIndex;
            // An index outside the run leaves `later` empty. In a run of four documents with index
            // 1, the documents at 2 and 3 are the later ones; those before the current one are not
            // signed.
            const bool inside = index >= 0 && static_cast<size_t>(index) < run.size();
            const std::string current = inside ? run[index] : "";
            std::vector<std::string> later;
            if (inside)
                later.assign(run.begin() + index + 1, run.end());
            // These four fields are the run's state. signApplyDest is the one that marks a run as
            // active: applyAllCopy and the "auto" step of signSave both test it. All must be set
            // before advanceApplyAll, which may load the next document.
            self->signApplySpec = spec;
            self->signApplyDest = *folder;
            self->setSignApplyDone({*first.path});
            self->signApplyQueue = sameFormCopies(current, later);
            if (formState == platform::pdf::FormFlattening::Failed)
                toast(page, kFormKept, true);
            self->advanceApplyAll(page);
        });
    });
}

// Takes one signed copy that came back from the page, stores it and moves the run on. The name is
// the page's wish; placeCopy decides the final one.
void ReviewWC::applyAllCopy(const std::shared_ptr<platform::WebView> &page, const std::string &name,
                            const std::string &bytes) {
    // The run has ended, for instance through the stall watchdog, and a copy arriving late is
    // dropped.
    if (!signApplyDest)
        return;
    Placed copy = placeCopy(*signApplyDest, name, bytes);
    if (!copy.path) {
        Feedback::FailureDetails details;
        // A fixed reason: the write's own text may name the file.
        details.reason = "write_failed";
        Feedback::failed(DrovixFeature::save, details);
        toast(page, "Could not save " + name + ".", false);
        // Ending the run also clears the queue, so one failed write stops the documents after it.
        // Copies already written stay.
        finishApplyAll(page, true);
        return;
    }
    std::vector<std::string> done = signApplyDone();
    done.push_back(*copy.path);
    // The list must grow before advanceApplyAll, which passes its size to the watchdog as the
    // count to compare with.
    setSignApplyDone(std::move(done));
    lastSignedSavePath = *copy.path;
    tellSaved(page, *copy.path);
    advanceApplyAll(page);
}

// Loads one document and returns. The walk continues only when its signed copy arrives in
// applyAllCopy, or ends through the watchdog.
void ReviewWC::advanceApplyAll(const std::shared_ptr<platform::WebView> &page) {
    while (!signApplyQueue.empty()) {
        // Copied before the erase, which would leave a reference to the front element dangling.
        const std::string next = signApplyQueue.front();
        signApplyQueue.erase(signApplyQueue.begin());
        auto at = std::find(signRunPaths.begin(), signRunPaths.end(), next);
        // A path that left the run is passed over.
        if (at == signRunPaths.end())
            continue;
        // Looked up by path rather than counted up, since the queue skips documents of the run
        // that are not same-form copies.
        signRunIndex = at - signRunPaths.begin();
        // Set before the load, so that code reached through it already sees a copy being awaited.
        signApplyPending = true;
        if (auto &load = reviewWCHost().loadSignRunDoc)
            load(*this);
        armApplyStallWatchdog(page, signApplyDone().size(), fs::path(next).filename().string());
        return;
    }
    // The queue is empty, or what was left in it is no longer in the run: a normal end.
    finishApplyAll(page, false);
}

// The single end of a run, for success and failure alike. What the summary needs is read first,
// because the lines after it wipe the run's state.
void ReviewWC::finishApplyAll(const std::shared_ptr<platform::WebView> &page, bool failed) {
    const std::vector<std::string> written = signApplyDone();
    const std::string folder = signApplyDest ? folderName(*signApplyDest) : "";
    signApplySpec.reset();
    // From here a late copy finds no active run and is ignored.
    signApplyDest.reset();
    signApplyQueue.clear();
    signApplyPending = false;
    // An empty list also makes a watchdog that is still pending stand down.
    setSignApplyDone({});
    const bool headless = qmrSignApplyHeadless();
    if (!written.empty() && !headless)
        reveal(written);
    // A summary of a stopped run is held on the page; a normal one is not.
    toast(page, SignApplyAll::summary(written.size(), folder, failed), failed);
    if (!headless)
        return;
    platform::SystemLog::write("[qmr] QMR_TEST_SIGNAPPLY DONE n=" + std::to_string(written.size()) +
                               " failed=" + (failed ? "1" : "0") + " folder=" + folder);
    // The pause comes after the log line and leaves the main queue time to finish work already
    // under way before quitting.
    platform::Dispatch::asyncAfter(platform::Dispatch::main(), platform::seconds(kQuitDelaySeconds),
                                   [] {
                                       if (auto &quit = reviewWCHost().terminateApp)
                                           quit();
                                   });
}

// Ends the run if the number of finished copies has not moved in time. Armed with 2 done, it stops
// the run if 2 are still done after 45 seconds, and does nothing if a third has arrived.
void ReviewWC::armApplyStallWatchdog(const std::shared_ptr<platform::WebView> &page,
                                     size_t expecting, const std::string &copy) {
    // Each arming takes a new number, so timers armed for earlier documents find a different one
    // and return.
    const long long gen = ++signApplyGen;
    std::weak_ptr<ReviewWC> weakSelf = weak_from_this();
    std::weak_ptr<platform::WebView> weakPage = page;
    platform::Dispatch::asyncAfter(
        platform::Dispatch::main(), platform::seconds(kStallSeconds),
        [weakSelf, weakPage, gen, expecting, copy] {
            auto self = weakSelf.lock();
            if (!self || self->signApplyGen != gen || self->signApplyDone().empty() ||
                self->signApplyDone().size() != expecting)
                return;
            platform::SystemLog::write(
                "[qmr] apply-to-copies: " + platform::SystemLog::oneLine(copy) +
                " never came back, stopping the walk");
            self->signApplyQueue.clear();
            // The page may be gone by now; the run is still closed and the files written so far
            // are still shown.
            self->finishApplyAll(weakPage.lock(), true);
        });
}
