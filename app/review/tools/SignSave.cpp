// Saving a signed copy of the reader's document: the marks the page placed
// are burned into a copy chosen in a save panel; the source document is
// never written. The copy then shows in the tab, at the page the person was
// on, with a note of what was saved.
#include "app/review/tools/SignSave.h"

#include "app/feedback/Feedback.h"
#include "app/review/core/BridgeValues.h"
#include "app/review/core/ReaderAddress.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewLifecycle.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/CopySave.h"
#include "app/signing/QmrSignedName.h"
#include "app/support/GeneratedPages.h"
#include "app/support/Stats.h"
#include "platform/Dispatch.h"
#include "platform/FileIO.h"
#include "platform/crypto/Base64.h"
#include "platform/image/ImageCodec.h"
#include "platform/text/Graphemes.h"

#include <cmath>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;
using platform::pdf::FormFlattening;
using platform::pdf::PictureMark;

namespace {

const char *const kCanceled = "Save canceled: your signature is still placed.";
const char *const kNotSaved = "Could not save the file.";
const char *const kUnreadable = "Could not read the signed document.";
const char *const kUnreadableTitle = "The signed copy could not be saved";
const char *const kUnreadableBody =
    "Quillmar built the signed document but could not hand it back for saving, so nothing was "
    "written and your original is untouched. Your signature is still placed on the page.\n\n"
    "Opening this document in its own window and signing there will work. Please report this "
    "if it happens again.";

// A signature's picture is small; anything near this is not one.
constexpr long long kMaxMarkPixels = 16'000'000;
// Counted in graphemes, not bytes, so the cut in readQuery does not split a character.
constexpr size_t kSuggestLength = 160;

void toast(platform::WebView &page, const std::string &text, bool hold) {
    page.evaluateJavaScript(SignSave::toastScript(text, hold));
}

// Text of blanks alone gives an empty string. Once a first character is found, the search from the
// end must find one too, so the subtraction below is well defined.
std::string trimmed(const std::string &text) {
    const char *space = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The coordinates go into geometry, so a value that is not a finite number is refused here.
std::optional<double> number(const nlohmann::json &v) {
    if (!v.is_number())
        return std::nullopt;
    const double d = v.get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

// Turns one entry from the page into a mark, or answers nullopt when a part of it is missing, has
// the wrong type or is out of range. The entry comes from a script, so nothing about its shape is
// assumed.
std::optional<PictureMark> readMark(const nlohmann::json &m) {
    if (!m.is_object())
        return std::nullopt;
    const auto page = m.find("page");
    const auto rect = m.find("rect");
    const auto png = m.find("png");
    if (page == m.end() || rect == m.end() || png == m.end() || !page->is_number_integer() ||
        !rect->is_array() || rect->size() != 4 || !png->is_string())
        return std::nullopt;
    // The range is checked on the wide type before the cast to int further down.
    const long long pageNumber = page->get<long long>();
    if (pageNumber < 1 || pageNumber > 1'000'000)
        return std::nullopt;
    double v[4];
    for (size_t i = 0; i < 4; ++i) {
        auto n = number((*rect)[i]);
        if (!n)
            return std::nullopt;
        v[i] = *n;
    }
    PictureMark mark;
    // The page counts from 1 and the mark from 0: page 3 is stored as 2.
    mark.page = static_cast<int>(pageNumber - 1);
    // The corners may come in either order: 300, 500, 100, 400 becomes 100, 400, 300, 500.
    mark.rect = {std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]),
                 std::max(v[1], v[3])};
    // A mark without width or height would leave nothing visible on the page.
    if (!(mark.rect.width() > 0) || !(mark.rect.height() > 0))
        return std::nullopt;
    auto bytes = platform::crypto::base64Decode(png->get<std::string>());
    // The format is checked on the leading bytes first, so other picture formats are turned away
    // before decoding.
    if (!bytes || platform::image::sniff(*bytes) != platform::image::Format::Png)
        return std::nullopt;
    // The pixel limit keeps a small file that unpacks to a huge picture from taking the memory.
    auto picture = platform::image::decode(*bytes, kMaxMarkPixels);
    if (!picture || picture->empty())
        return std::nullopt;
    mark.picture = std::move(*picture);
    return mark;
}

// Nothing usable came from the page: nothing is written.
void unreadable(platform::WebView *page) {
    Feedback::FailureDetails details;
    details.reason = "signed_copy_unreadable";
    Feedback::failed(DrovixFeature::save, details);
    // The page may have closed; the notice through the host below does not depend on it.
    if (page)
        toast(*page, kUnreadable, false);
    if (auto &notice = reviewBridgeHost().notice)
        notice(kUnreadableTitle, kUnreadableBody);
}

// Burns the marks into the shown document off the main thread, then hands
// the bytes to the signed-copies run: as a copy of the active run, or as the
// first document of a new one.
void burnForRun(std::weak_ptr<ReviewWC> weakSelf, std::weak_ptr<platform::WebView> weakPage,
                const SignSave::Query &query, const std::string &source,
                std::shared_ptr<std::vector<PictureMark>> marks, bool copyStep) {
    // Burning can take a while on a large document, so it runs on the global queue; the window,
    // the page and the run's state are touched only back on main.
    platform::Dispatch::global()->async([weakSelf, weakPage, query, source, marks, copyStep] {
        // Held by shared pointer so the whole PDF is not copied each time the closure is.
        auto outcome =
            std::make_shared<platform::pdf::MarkOutcome>(platform::pdf::burnMarks(source, *marks));
        platform::Dispatch::main()->async([weakSelf, weakPage, query, outcome, copyStep] {
            auto self = weakSelf.lock();
            auto page = weakPage.lock();
            if (!self)
                return;
            // Reported ahead of the branches, so it counts even when the run has stopped or the
            // page is gone.
            if (!outcome->ok) {
                Feedback::FailureDetails details;
                details.reason = "signed_copy_not_made";
                Feedback::failed(DrovixFeature::save, details);
            }
            if (copyStep) {
                // The run may have stopped meanwhile; its copies are no longer wanted.
                if (!self->signApplyDest)
                    return;
                if (!outcome->ok) {
                    if (page)
                        toast(*page, "Could not save " + query.name + ".", false);
                    // A copy that could not be made ends the run just as one that could not be
                    // written.
                    self->finishApplyAll(page, true);
                    return;
                }
                self->applyAllCopy(page, query.name, outcome->pdf);
                return;
            }
            // beginApplyAll starts with a script in the page, so a new run cannot begin without
            // it, while a copy step above can go on.
            if (!page)
                return;
            if (!outcome->ok) {
                toast(*page, kNotSaved, false);
                return;
            }
            // Shared because the bytes wait through the export script and the folder chooser
            // before they are written.
            auto bytes = std::make_shared<const std::string>(std::move(outcome->pdf));
            self->beginApplyAll(page, query.name, bytes, outcome->form);
        });
    });
}

} // namespace

namespace SignSave {

// The text is quoted as a script string, since it can hold a file name with quotes in it. A page
// without the toast function ignores the call.
std::string toastScript(const std::string &text, bool hold) {
    return "if(window.__qmrToast){__qmrToast(" + BridgeValues::quote(text) + ", " +
           (hold ? "true" : "false") + ")}";
}

// Reads the command's address. "name" fills both fields; "suggest", if not blank, replaces only
// `base`, the name offered in the save panel, while `name` goes on to the signed-copies run.
Query readQuery(const std::string &url) {
    Query q;
    if (auto name = urlQuery(url, "name")) {
        q.base = *name;
        q.name = *name;
    }
    const std::string suggest = trimmed(urlQuery(url, "suggest").value_or(""));
    if (!suggest.empty()) {
        // The test takes n graphemes to have n + 1 boundaries, start and end included. A
        // suggestion of 200 has 201, more than 161, and is cut at the byte offset bounds[160],
        // right after the 160th.
        const auto bounds = platform::text::graphemeBoundaries(suggest);
        q.base = bounds.size() > kSuggestLength + 1 ? suggest.substr(0, bounds[kSuggestLength])
                                                    : suggest;
    }
    // Only the exact value "1" switches these on; a missing parameter or "true" leaves them off.
    q.autoRun = urlQuery(url, "auto") == std::optional<std::string>("1");
    q.applyAll = urlQuery(url, "applyall") == std::optional<std::string>("1");
    return q;
}

// All or nothing: one bad entry refuses the whole list, so a copy is not saved with some of its
// signatures missing. An empty list is refused too, as is the empty string that signSave's script
// gives when the page has no marks.
std::optional<std::vector<PictureMark>> readMarks(const nlohmann::json &value) {
    if (!value.is_array() || value.empty())
        return std::nullopt;
    std::vector<PictureMark> marks;
    for (const auto &m : value) {
        auto mark = readMark(m);
        if (!mark)
            return std::nullopt;
        marks.push_back(std::move(*mark));
    }
    return marks;
}

// Words the message after a save. A form that could not be flattened comes first and is held on
// the page, because the person must not miss that the copy is still editable. Otherwise one mark
// gives the singular sentence, and three give "All 3 placements are part of the pages now".
Note note(const std::string &path, long long marks, FormFlattening form) {
    std::string text = CopySave::savedAs(path);
    if (form == FormFlattening::Failed)
        return {text + ", but this document\u2019s form fields could not be flattened and are "
                       "still editable. Do not send this as a final copy.",
                true};
    text += ". ";
    text += marks == 1 ? std::string("The signature is part of the page now")
                       : "All " + std::to_string(marks) + " placements are part of the pages now";
    // Said only when fields were actually flattened.
    if (form == FormFlattening::Flat)
        text += ", and the form fields are gone";
    return {text + ". Your original is untouched.", false};
}

// Registers the three page commands and adds the drop handler to the window's host. Each command
// compares the asking page with the tab's own, so a request from another page is ignored without a
// message.
void install() {
    ReviewVerbs::install("signsave", [](const ReviewCommand &command) {
        ReviewWC *wc = command.window;
        // Only the tab's own page may ask, about the tab's own document.
        if (!wc || !wc->web || wc->web.get() != command.page)
            return;
        wc->signSave(command.url, wc->web);
    });
    // A signature or a picture from a file, for the tab's own page.
    ReviewVerbs::install("signimport", [](const ReviewCommand &command) {
        ReviewWC *wc = command.window;
        if (wc && wc->web && wc->web.get() == command.page)
            wc->signImportImage(wc->web);
    });
    ReviewVerbs::install("editimage", [](const ReviewCommand &command) {
        ReviewWC *wc = command.window;
        if (wc && wc->web && wc->web.get() == command.page)
            wc->editImportImage(wc->web);
    });
    // The host is copied, one hook is set and the whole is put back, which keeps the hooks other
    // code has installed.
    ReviewWCHost host = reviewWCHost();
    host.signImportDropped = [](ReviewWC &, const std::string &path, platform::WebView &page) {
        ReviewWC::signImportDropped(path, page);
    };
    setReviewWCHost(std::move(host));
}

} // namespace SignSave

// Saves the marks in stages: read them from the page, decode them off the main thread, ask for a
// target on main, burn and write off main, then report on main. After each wait the window is
// looked up again, and the work is dropped if it closed. A signed-copies request leaves this path
// after decoding and goes to burnForRun.
void ReviewWC::signSave(const std::string &url, const std::shared_ptr<platform::WebView> &page) {
    if (!page)
        return;
    const SignSave::Query query = SignSave::readQuery(url);
    // The marks stand on the pages of the file the reader shows.
    std::string source = loadedPdfParam().value_or(sourcePaths.empty() ? "" : sourcePaths.front());
    // Counted as soon as a save is asked for, so one that is later canceled counts as tried as
    // well.
    Feedback::tried(DrovixFeature::save);
    std::weak_ptr<ReviewWC> weakSelf = weak_from_this();
    std::weak_ptr<platform::WebView> weakPage = page;
    page->evaluateJavaScript("window.__qmrSignMarks || ''", [weakSelf, weakPage, query,
                                                              source](const platform::ScriptResult &r) {
        if (weakSelf.expired())
            return;
        // A failed script becomes a null value, which readMarks refuses, so it ends in the same
        // message as unusable marks.
        nlohmann::json value = r.ok ? r.value : nlohmann::json();
        // Decoding the base64 and the PNGs is kept off the main thread.
        platform::Dispatch::global()->async([weakSelf, weakPage, query, source,
                                             value = std::move(value)] {
            auto marks = SignSave::readMarks(value);
            auto shared = marks ? std::make_shared<std::vector<PictureMark>>(std::move(*marks))
                                : nullptr;
            platform::Dispatch::main()->async([weakSelf, weakPage, query, source, shared] {
                auto self = weakSelf.lock();
                auto page = weakPage.lock();
                if (!self)
                    return;
                if (!shared) {
                    unreadable(page.get());
                    return;
                }
                // A copy of a signed-copies run, or the start of one; "auto"
                // without a run is an ordinary save.
                const bool copyStep = query.autoRun && self->signApplyDest.has_value();
                if (copyStep || query.applyAll) {
                    // A copy step may go on without its page, but the start of a run needs it.
                    if (!copyStep && !page)
                        return;
                    burnForRun(weakSelf, weakPage, query, source, shared, copyStep);
                    return;
                }
                self->savePanelPDF(QmrSignedName::fileName(query.base), [weakSelf, weakPage,
                                                                         source, shared](
                                                                            std::optional<std::string> path) {
                    auto self = weakSelf.lock();
                    auto page = weakPage.lock();
                    if (!self)
                        return;
                    // Canceling writes nothing and leaves the marks on the page, so the person can
                    // try again.
                    if (!path) {
                        if (page)
                            toast(*page, kCanceled, false);
                        return;
                    }
                    const std::string target = *path;
                    std::vector<std::string> own = self->sourcePaths;
                    // The shown file need not be in sourcePaths, so it is added before the target
                    // is compared.
                    own.push_back(source);
                    // Checked before the slow burning, so the person hears at once that the target
                    // is one of the open documents. The write is given the same list.
                    if (CopySave::isOwnDocument(own, target)) {
                        if (page)
                            toast(*page, CopySave::kOwnDocument, true);
                        return;
                    }
                    platform::Dispatch::global()->async([weakSelf, weakPage, source, shared,
                                                         target, own] {
                        auto outcome = platform::pdf::burnMarks(source, *shared);
                        bool written = false;
                        if (outcome.ok)
                            written = CopySave::write(own, target, outcome.pdf).ok();
                        // Only the flags and counts are needed from here on, and the closure below
                        // copies the outcome, so the document's bytes are let go first.
                        outcome.pdf.clear();
                        platform::Dispatch::main()->async([weakSelf, weakPage, target, outcome,
                                                           written] {
                            auto self = weakSelf.lock();
                            auto page = weakPage.lock();
                            if (!self)
                                return;
                            if (!written) {
                                // A fixed reason: the write's own text may name the file.
                                Feedback::FailureDetails details;
                                // `written` is false in both cases; the outcome tells whether
                                // making the copy or storing it failed.
                                details.reason = outcome.ok ? "write_failed" : "signed_copy_not_made";
                                Feedback::failed(DrovixFeature::save, details);
                                if (page)
                                    toast(*page, kNotSaved, false);
                                return;
                            }
                            Feedback::succeeded(DrovixFeature::save);
                            if (auto &win = reviewBridgeHost().scoreAskRecordWin)
                                win("sign");
                            // Both calls to the page come before openSignedCopyInPlace, which may
                            // load the copy over it.
                            if (page)
                                page->evaluateJavaScript("if(window.__qmrSignDone){__qmrSignDone()}");
                            self->lastSignedSavePath = target;
                            if (page)
                                page->evaluateJavaScript(
                                    "if(window.qmrSignSaveDone){try{qmrSignSaveDone(" +
                                    BridgeValues::quote(target) + ")}catch(e){}}");
                            // The count and the form state come from the burning itself, not from
                            // what the page asked for.
                            const SignSave::Note note =
                                SignSave::note(target, outcome.marks, outcome.form);
                            self->openSignedCopyInPlace(target, page, note.text, note.hold);
                        });
                    });
                });
            });
        });
    });
}

// Shows the saved copy in the tab in place of its source, at the same page. Where that does not
// fit, only the note is shown and the tab stays as it is.
void ReviewWC::openSignedCopyInPlace(const std::string &path,
                                     const std::shared_ptr<platform::WebView> &page,
                                     const std::string &note, bool hold) {
    std::error_code ec;
    // Replacing the document suits only the plain reader. The other views and a sign run keep what
    // they show, and a file that is already gone cannot be opened.
    if (!isReader || isGrid || isTimeline || isOrganize || !signRunPaths.empty() ||
        !fs::is_regular_file(path, ec)) {
        if (page)
            toast(*page, note, hold);
        return;
    }
    std::weak_ptr<ReviewWC> weakSelf = weak_from_this();
    std::weak_ptr<platform::WebView> weakPage = page;
    // Shared by both ways below: at once when there is no page to ask, or after the page has told
    // its number.
    auto reopen = [weakSelf, weakPage, path, note, hold](std::optional<int64_t> at) {
        auto self = weakSelf.lock();
        if (!self)
            return;
        // Built before the window changes, so a failure leaves the source documents and the title
        // as they were.
        auto address = readerURL(path, path, at, std::nullopt, std::nullopt, true);
        if (!address) {
            if (auto page = weakPage.lock())
                toast(*page, note, hold);
            return;
        }
        // From here the copy is the window's own document, so a later save refuses it as a target.
        self->sourcePaths = {path};
        self->stampLoadedFile(path);
        if (const auto &window = self->window()) {
            window->setRepresentedPath(path);
            window->setTitle(fs::path(path).filename().string());
            if (auto &sync = reviewLifecycleHost().syncTitleVisibility)
                sync(*window);
        }
        // Loading replaces the page, and a toast shown now would vanish with it; the note is kept
        // for the reader that comes up.
        self->pendingToast = PendingToast{note, hold};
        Stats::record("sign.saved_copy_opened");
        self->loadReader(*address);
    };
    if (!page) {
        reopen(std::nullopt);
        return;
    }
    // Answers 0 when the page has no viewer, which is below the first page and so means no
    // position.
    page->evaluateJavaScript("window.pdfViewer ? pdfViewer.currentPageNumber : 0",
                             [reopen](const platform::ScriptResult &r) {
                                 std::optional<int64_t> at;
                                 if (r.ok && r.value.is_number()) {
                                     const double n = r.value.get<double>();
                                     // With 7 the copy opens at page 7; with 0, a failed script or
                                     // a value that is not finite, it opens without a given page.
                                     if (std::isfinite(n) && n >= 1)
                                         at = static_cast<int64_t>(n);
                                 }
                                 reopen(at);
                             });
}
