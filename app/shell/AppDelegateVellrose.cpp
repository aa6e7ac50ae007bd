// The signing service from the application: connecting with a one-time code,
// disconnecting, opening an agreement's file, archiving the front PDF into the
// library and entering the send-for-signature window. The client does the
// talking; this adds the questions, the checks before a request, the threads
// and the words a person reads.
#include "app/notices/QMMenuKit.h"
#include "app/notices/QuillmarNotice.h"
#include "app/reconnect/VKDeviceMove.h"
#include "app/settings/panel/PanelWC.h"
#include "app/shell/AppDelegate.h"
#include "app/signing/SigningService.h"
#include "app/signing/VellrosePairing.h"
#include "app/support/ProcessValues.h"
#include "app/support/Stats.h"
#include "platform/Dispatch.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

namespace {

// Every card of this file is shown under this one id.
constexpr const char *kNoticeId = "vellrose";

// The Settings tab of the Vellrose connection.
constexpr const char *kConnectionsTab = "connections";

// The tone is worked out from the title alone, so rewording a title can change how its card looks.
void card(const std::string &title, const std::string &body) {
    QuillmarNotice::show(title, body, QuillmarNotice::tone(title), std::string(kNoticeId));
}

// Cuts the given characters from both ends and keeps those inside: " K7 Q " with blanks " \t" has
// its first kept character at 1 and its last at 4, so 4 - 1 + 1 = 4 characters remain, "K7 Q".
// Text made only of blanks gives an empty string, which callers test for.
std::string trimmed(const std::string &text, const char *blanks) {
    const size_t start = text.find_first_not_of(blanks);
    if (start == std::string::npos)
        return "";
    return text.substr(start, text.find_last_not_of(blanks) - start + 1);
}

// What went wrong, as a person reads it; none when the error says nothing.
std::optional<std::string> messageOf(std::exception_ptr error) {
    // An exception_ptr can be read only by throwing it again. It must not be null here, so callers
    // check the error first.
    try {
        std::rethrow_exception(error);
    } catch (const VellrosePairing::Failure &failure) {
        return failure.message();
    } catch (const std::exception &e) {
        // An empty what() falls through to the end and gives none, which callers turn into
        // "Unknown error."
        if (*e.what())
            return std::string(e.what());
    } catch (...) {
    }
    return std::nullopt;
}

std::string fileName(const std::string &path) {
    return std::filesystem::path(path).filename().string();
}

// Judges by the name only and does not open the file. The extension is lowered first, so
// "Lease.PDF" passes.
bool isPDF(const std::string &path) {
    std::string ext = std::filesystem::path(path).extension().string();
    // The character is taken as unsigned because tolower is undefined for negative values, which
    // bytes outside ASCII can be in a signed char.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".pdf";
}

// Runs `work` on the user-initiated queue and hands its error (none on
// success) to `done` on the main queue while the delegate lives.
template <class Work, class Done>
void offMain(const std::weak_ptr<AppDelegate> &weak, Work work, Done done) {
    // Work runs away from the main thread and gets no delegate, so it must carry copies of what it
    // needs. The lambda is mutable so that work can change its own state and done can be moved on,
    // not copied.
    platform::Dispatch::global(platform::QoS::UserInitiated)
        ->async([weak, work = std::move(work), done = std::move(done)]() mutable {
            std::exception_ptr error;
            try {
                work();
            } catch (...) {
                // The exception is kept and carried to the main queue, as it must not escape from
                // the queued block.
                error = std::current_exception();
            }
            platform::Dispatch::main()->async([weak, error, done = std::move(done)] {
                // The delegate is looked up only now, on the main queue. If it has gone, done is
                // skipped, though the work itself has already run.
                if (auto self = weak.lock())
                    done(*self, error);
            });
        });
}

} // namespace

// A missing name and an empty one both fall back to the fixed text, so the prompt in
// vellroseConnect always has a suggestion.
std::string AppDelegate::vellroseDeviceName() {
    auto name = VKDeviceMove::deviceName();
    return name && !name->empty() ? *name : std::string("This computer");
}

// Asks for the code, then the device name, and only then claims the code off the main thread.
// Leaving either question unanswered ends it before the claim, so the code is not spent.
void AppDelegate::vellroseConnect() {
    // Without the service's address no code can work: say so before asking
    // for one, rather than failing after it with the address's fault.
    if (!VellrosePairing::serviceSetUp()) {
        card("Vellrose is not set up on this computer",
             "This copy of " + kBrand.name +
                 " has no address for the Vellrose service, so no connection code can work here. "
                 "Nothing was changed. Ask whoever manages this computer to set \u201C" +
                 std::string(SigningService::kOriginKey) + "\u201D.");
        return;
    }
    auto code = QMMenuKit::prompt(
        "Connect to your Vellrose library",
        "In Vellrose, open Library \u2192 Connected devices \u2192 \u201CGenerate a connection "
        "code\u201D, then type that code here. Codes last 10 minutes and work once.\n\n"
        "This connection can see your agreements, and cannot send anything in your name.",
        "Continue", "Connection code (e.g. K7Q2M9XD)", "");
    // Trimming serves only this test for a blank answer; the code itself goes on as typed.
    if (!code || trimmed(*code, " \t").empty())
        return;
    auto device = QMMenuKit::prompt(
        "Name this device",
        "This is how this computer appears in Vellrose\u2019s list of connected devices.",
        "Connect", "Name for this device", vellroseDeviceName());
    if (!device)
        return;
    // The client normalises the code and trims the name.
    offMain(
        weak_from_this(), [code = *code, device = *device] { VellrosePairing().claim(code, device); },
        [](AppDelegate &self, std::exception_ptr error) {
            // Comes before the error check, so an open Settings panel is refreshed after a failed
            // claim as well as a successful one.
            self.services().reloadSettingsPanelIfOpen();
            if (error)
                card("Couldn\u2019t connect to Vellrose", messageOf(error).value_or("Unknown error."));
        });
}

// The connection is dropped first, so that Settings is reloaded in the disconnected state. It runs
// on the calling thread, since no request is made.
void AppDelegate::vellroseDisconnect() {
    VellrosePairing().disconnect(); // local items only: no request
    services_->reloadSettingsPanelIfOpen();
    for (const auto &panel : panels)
        if (panel && panel->kind == "agreements" && panel->isVisible()) {
            // The loop stops straight after the close, so its iterators are not used again should
            // closing change the panel list.
            panel->performClose();
            break;
        }
    // Sweeps out empty entries and hidden panels of every kind, not only the agreements panel just
    // closed.
    std::erase_if(panels, [](const std::shared_ptr<PanelWC> &p) { return !p || !p->isVisible(); });
}

// The download runs off the main thread and the reader opens on it. The shared string carries the
// path between them without a lock, because done is queued only after the work has ended.
void AppDelegate::openAgreementFile(const std::string &id) {
    auto path = std::make_shared<std::string>();
    offMain(
        weak_from_this(), [id, path] { *path = VellrosePairing().downloadFile(id); },
        [path](AppDelegate &self, std::exception_ptr error) {
            // An empty path without an error also counts as failure. There is then no exception to
            // read, so the card says "Unknown error."
            if (!error && !path->empty()) {
                self.services().openReader(*path);
                return;
            }
            card("Couldn\u2019t open that agreement",
                 (error ? messageOf(error) : std::nullopt).value_or("Unknown error."));
        });
}

// Checks in turn for a document, a PDF, a connection and the right to archive, and returns at the
// first that fails. The upload starts only after the title is confirmed.
void AppDelegate::archiveToVellrose() {
    const auto path = currentDocPath();
    if (!path) {
        card("Open a document first",
             "Archiving sends the document in the front window to your Vellrose library.");
        return;
    }
    const std::string name = fileName(*path);
    if (!isPDF(*path)) {
        card("The library takes PDFs", "\u201C" + name +
                                           "\u201D isn\u2019t a PDF. Save or export it as a PDF "
                                           "first, then archive it.");
        return;
    }
    const auto connection = VellrosePairing().connection();
    if (!connection) {
        // Agreeing only opens Settings. The archive is not resumed after connecting, so the
        // command has to be given again.
        if (QMMenuKit::confirm("Not connected to a Vellrose library",
                               kBrand.name +
                                   " reads and compares documents on its own. Connecting a "
                                   "Vellrose library adds one thing: your executed agreements, "
                                   "with their renewal and notice deadlines, in this window.",
                               "Open Settings", "Not now", false, false)) {
            Stats::record("settings.open");
            // Where the connection code goes.
            services_->openPanel("settings", {}, std::string(kConnectionsTab));
        }
        return;
    }
    // A connection can exist without the right to archive, so this is tested before the title is
    // asked for.
    if (!connection->canArchive()) {
        card("This connection is read-only",
             "It can see your agreements but not add to them. Generate a new connection code in "
             "Vellrose with archive permission, then connect again from Settings.");
        return;
    }
    // The suggested title is the name without its extension: "Lease.pdf" offers "Lease". An
    // unanswered prompt ends here with nothing uploaded.
    auto answer = QMMenuKit::prompt(
        "Archive \u201C" + name + "\u201D to your Vellrose library?",
        "It is uploaded to the library connected as \u201C" + connection->deviceName +
            "\u201D, where its terms can be tracked. The file on this computer is untouched.",
        "Archive", "Title in the library", std::filesystem::path(*path).stem().string());
    if (!answer)
        return;
    std::string title = trimmed(*answer, " \t\r\n\v\f");
    // A title cleared or left blank falls back to the full file name, extension included, so
    // "Lease.pdf" is archived as "Lease.pdf" and not as "Lease".
    if (title.empty())
        title = name;
    // Title and path are copied into the work because this method returns before the upload ends.
    // The title is captured again for the success card.
    offMain(
        weak_from_this(), [title, path = *path] { VellrosePairing().archive(title, path, false); },
        [title](AppDelegate &self, std::exception_ptr error) {
            if (error) {
                card("Couldn\u2019t archive that document",
                     messageOf(error).value_or("Unknown error."));
                return;
            }
            card("Archived", "\u201C" + title +
                                 "\u201D is in your Vellrose library. Any renewal or notice "
                                 "deadline it carries will show up in Agreements Needing "
                                 "Attention.");
            // Reached only on success, as the failure branch above returns first.
            self.services().reloadSettingsPanelIfOpen();
        });
}

// Runs the same document, PDF and connection checks as archiving, but asks for the right to send.
// The "invoked" step is counted before any check, so the funnel also includes attempts that stop
// early.
void AppDelegate::sendForSignature() {
    Stats::funnel("vellrose_send", "invoked");
    const auto path = currentDocPath();
    if (!path) {
        card("Open a document first",
             "Send for Signature sends the PDF in the front window to the people who need to "
             "sign it.");
        return;
    }
    const std::string name = fileName(*path);
    if (!isPDF(*path)) {
        card("Signatures go on PDFs", "\u201C" + name +
                                          "\u201D isn\u2019t a PDF. Save or export it as a PDF "
                                          "first, then send it for signature.");
        return;
    }
    const auto connection = VellrosePairing().connection();
    if (!connection) {
        // Counted whether or not the person then agrees to open Settings, which is recorded
        // separately below.
        Stats::funnel("vellrose_send", "not_connected");
        if (QMMenuKit::confirm(
                "Send this for signature with Vellrose",
                kBrand.name +
                    " prepares and reads documents. Connect Vellrose and this menu sends \u201C" +
                    name +
                    "\u201D to everyone who needs to sign it: they each get an email, sign on any "
                    "device, and the sealed copy comes back here with the rest of your "
                    "agreements.\n\nIn Vellrose, open Library \u25B8 Connected devices, choose "
                    "\u201CRead, archive and send for signature\u201D, and enter the code in "
                    "Settings here.",
                "Open Settings", "Not now", false, false)) {
            Stats::record("settings.open");
            // Where the connection code goes.
            services_->openPanel("settings", {}, std::string(kConnectionsTab));
        }
        return;
    }
    // The right to send is separate from the right to archive. The card names what the connection
    // has: "read only" without archiving, "read and archive only" with it.
    if (!connection->canSend()) {
        Stats::funnel("vellrose_send", "no_send_scope");
        card("This connection can\u2019t send yet",
             std::string("It was set up to read") + (connection->canArchive() ? " and archive" : "") +
                 " only. In Vellrose, generate a new connection code with \u201CRead, archive and "
                 "send for signature\u201D, then connect again from Settings here.");
        return;
    }
    // This method uploads nothing itself; it hands on the path and the connection just checked.
    services_->presentSendForSignature(*path, *connection);
}
