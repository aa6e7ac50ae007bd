// The signature, link, view and closing commands, and those waiting for the
// signature vault, the default-application offer and pairing, sent by the
// real reader page through the real router.
#include "app/accounts/qr/PairSheetModel.h"
#include "app/menus/tools/ToolWindows.h"
#include "app/notices/QMMenuKit.h"
#include "app/shell/tests/ReviewVerbsWebTest.h"
#include "app/support/AnnotSidecars.h"
#include "app/support/Brand.h"
#include "app/support/ConfigDocument.h"
#include "app/support/LinksStore.h"
#include "platform/Defaults.h"
#include "platform/crypto/Base64.h"
#include "platform/image/ImageCodec.h"
#include "platform/testing/FakeSecretStore.h"
#include "platform/testing/PdfFixture.h"

#include "platform/testing/InkPicture.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// The width and height of the PNG in a "data:image/png;base64," address.
std::pair<int, int> pngSize(const nlohmann::json &address) {
    const std::string prefix = "data:image/png;base64,";
    if (!address.is_string() || address.get<std::string>().rfind(prefix, 0) != 0)
        return {0, 0};
    auto bytes = platform::crypto::base64Decode(address.get<std::string>().substr(prefix.size()));
    auto picture = bytes ? platform::image::decode(*bytes) : std::nullopt;
    return picture ? std::pair(picture->width, picture->height) : std::pair(0, 0);
}

} // namespace

TEST_F(ReviewVerbsWeb, SignatureLinkViewAndClosingVerbs) {
    const fs::path dir = qmtest::makeScratchDir("verbs-sign");
    const std::string doc = qmtest::PdfFixture::pages(2).write(dir / "Lease.pdf").string();
    const std::string other = qmtest::PdfFixture::pages(3).write(dir / "Schedule.pdf").string();
    std::ofstream(dir / "wide.png", std::ios::binary) << qmtest::inkPng(4000, 500);
    std::ofstream(dir / "Sig.PDF", std::ios::binary) << "%PDF-1.4 a signature";
    std::ofstream(dir / "notes.txt") << "words\n";

    std::vector<std::string> compressed;
    ReviewWCHost host = reviewWCHost();
    host.presentCompress = [&](ReviewWC &, const std::string &path, auto) {
        compressed.push_back(path);
        return true;
    };
    setReviewWCHost(host);

    // The shell's tool windows, as the application sets them at start-up.
    ToolWindows::setShared(std::make_shared<ToolWindows>(*routes, destinations));
    struct ToolsGone {
        ~ToolsGone() { ToolWindows::setShared(nullptr); }
    } toolsGone;

    auto tab = openDoc(doc);
    ASSERT_TRUE(tab);
    // The reader's own requests are answered before the steps, so no late
    // answer of theirs (its links) is taken for one of a step.
    awaitReaderRequests();
    const std::vector<std::string> answers = {"__qmrToast",        "qmrSignImportNative", "qmrSignImportPdfNative",
                                              "qmrImageImportNative", "qmrLinks",         "qmrLinkMode",
                                              "qmrReloadLinks"};
    auto fresh = [&] {
        recordPageFunctions(*tab, answers);
        qmtest::evaluate(*tab, "window.__verbCalls = []; true");
    };
    // Sends a command whose chooser gets `choice`; choosers belong to the
    // tab's window, so their answers come after the call.
    auto sendChoosing = [&](const std::string &command, const fs::path &choice) {
        panels->openAnswers.push_back({choice.string()});
        const size_t before = panels->openRequests.size();
        return send(*tab, command) && qmtest::gtk::pumpUntil([&] {
                   panels->answerPending();
                   return panels->openRequests.size() > before;
               }, 10);
    };

    // A signature picture, a signature PDF and a file that is neither.
    fresh();
    ASSERT_TRUE(sendChoosing("qeliz://signimport", (dir / "wide.png").string()));
    EXPECT_EQ(pngSize(waitForCall(*tab, "qmrSignImportNative")[0]), std::pair(1600, 200));
    EXPECT_NE(std::find(panels->openRequests.back().extensions.begin(),
                        panels->openRequests.back().extensions.end(), "pdf"),
              panels->openRequests.back().extensions.end());
    ASSERT_TRUE(sendChoosing("qeliz://signimport", (dir / "Sig.PDF").string()));
    EXPECT_EQ(platform::crypto::base64Decode(waitForCall(*tab, "qmrSignImportPdfNative")[0].get<std::string>()),
              "%PDF-1.4 a signature");
    ASSERT_TRUE(sendChoosing("qeliz://signimport", (dir / "notes.txt").string()));
    EXPECT_EQ(waitForCall(*tab, "__qmrToast"), nlohmann::json::array({"That file is not an image or a PDF."}));

    // A picture to place on the page.
    fresh();
    ASSERT_TRUE(sendChoosing("qeliz://editimage", (dir / "wide.png").string()));
    EXPECT_EQ(pngSize(waitForCall(*tab, "qmrImageImportNative")[0]), std::pair(1600, 200));
    EXPECT_EQ(panels->openRequests.back().title, "Choose an image to place on the page.");

    // A link from this document to the other, its note, following it,
    // opening both ends, and deleting it.
    fresh();
    qmtest::evaluate(*tab, "window.__qmrLinkEndpoint = ''; true");
    ASSERT_TRUE(send(*tab, "qeliz://linkstart"));
    qmtest::gtk::pumpUntil([] { return false; }, 0.3);
    EXPECT_TRUE(pageCalls(*tab).empty()) << pageCalls(*tab).dump(); // nothing chosen: nothing happens
    const nlohmann::json here = {{"path", doc}, {"page", 1}, {"text", "the rent"}};
    const nlohmann::json there = {{"path", other}, {"page", 2}, {"text", "schedule A"}};
    qmtest::evaluate(*tab, "window.__qmrLinkEndpoint = " + BridgeValues::quote(here.dump()) + "; true");
    ASSERT_TRUE(send(*tab, "qeliz://linkstart"));
    EXPECT_EQ(waitForCall(*tab, "qmrLinkMode")[0], true);
    fresh();
    ASSERT_TRUE(send(*tab, "qeliz://linkcancel"));
    EXPECT_EQ(waitForCall(*tab, "qmrLinkMode")[0], false);
    qmtest::evaluate(*tab, "window.__qmrLinkEndpoint = " + BridgeValues::quote(here.dump()) + "; true");
    ASSERT_TRUE(send(*tab, "qeliz://linkstart"));
    qmtest::evaluate(*tab, "window.__qmrLinkEndpoint = " + BridgeValues::quote(there.dump()) + "; true");
    fresh();
    ASSERT_TRUE(send(*tab, "qeliz://linkfinish"));
    EXPECT_FALSE(waitForCall(*tab, "qmrReloadLinks").is_null());
    ASSERT_EQ(loadLinks().size(), 1u);
    const std::string id = loadLinks()[0].value("id", "");

    fresh();
    ASSERT_TRUE(send(*tab, "qeliz://links"));
    const nlohmann::json listed = waitForCall(*tab, "qmrLinks");
    ASSERT_FALSE(listed.is_null());
    EXPECT_EQ(listed[0].value("self", ""), doc);
    ASSERT_EQ(listed[0]["links"].size(), 1u);
    EXPECT_EQ(listed[0]["links"][0].value("id", ""), id);

    fresh();
    ASSERT_TRUE(send(*tab, "qeliz://linknote?note=see%20clause%202")); // no id: nothing
    ASSERT_TRUE(send(*tab, "qeliz://linknote?id=" + id + "&note=see%20clause%202"));
    EXPECT_FALSE(waitForCall(*tab, "qmrReloadLinks").is_null());
    EXPECT_EQ(loadLinks()[0].value("note", ""), "see clause 2");

    const size_t readersBefore = services->readers.size();
    const nlohmann::json jump = {{"path", other}, {"page", 2}, {"id", id}, {"end", "b"}};
    qmtest::evaluate(*tab, "window.__qmrLinkJump = " + BridgeValues::quote(jump.dump()) + "; true");
    ASSERT_TRUE(send(*tab, "qeliz://linkjump"));
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return services->readers.size() > readersBefore; }, 10));
    EXPECT_EQ(services->readers.back(), other);
    ASSERT_TRUE(send(*tab, "qeliz://linkopenpair?id=" + id));
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return services->readers.size() > readersBefore + 1; }, 10));
    EXPECT_EQ(services->readers.back(), other);

    fresh();
    ASSERT_TRUE(send(*tab, "qeliz://linkdelete")); // no id: nothing
    EXPECT_EQ(loadLinks().size(), 1u);
    ASSERT_TRUE(send(*tab, "qeliz://linkdelete?id=" + id));
    EXPECT_FALSE(waitForCall(*tab, "qmrReloadLinks").is_null());
    EXPECT_TRUE(loadLinks().empty());

    // The folder view setting: only the four views, exact.
    updateConfig([](ConfigDict &c) { c["folder_view"] = "grid"; });
    ASSERT_TRUE(send(*tab, "qeliz://setview?mode=Filmstrip"));
    EXPECT_EQ(loadConfig().value("folder_view", ""), "grid");
    ASSERT_TRUE(send(*tab, "qeliz://setview?mode=filmstrip"));
    EXPECT_EQ(loadConfig().value("folder_view", ""), "filmstrip");

    // The document's own tools: redaction opens beside it, compression
    // opens its window on the document.
    const size_t windowsBefore = delegate->windows.size();
    ASSERT_TRUE(send(*tab, "qeliz://redactcurrent"));
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return delegate->windows.size() > windowsBefore; }, 20));
    EXPECT_EQ(delegate->windows.back()->sourcePaths, std::vector<std::string>{doc});
    ASSERT_TRUE(send(*tab, "qeliz://compress"));
    EXPECT_EQ(compressed, std::vector<std::string>{doc});

    // The working annotations go beside the document, never into it.
    const std::string sidecar = annotSidecarPath(doc);
    const std::string before = *platform::FileIO::read(doc);
    qmtest::evaluate(*tab, "window.__qmrAutosaveB64 = " +
                               BridgeValues::quote(platform::crypto::base64Encode(*platform::FileIO::read(other))) +
                               "; true");
    ASSERT_TRUE(send(*tab, "qeliz://autosaveannot"));
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return fs::exists(sidecar); }, 10)) << sidecar;
    EXPECT_EQ(*platform::FileIO::read(doc), before);

    // The default-application offer over the desktop's defaults (the fake's):
    // due on a first run with the counts, a group claim, a claim of every
    // declared type that the desktop partly refuses, Never and its undo.
    {
        auto &defaults = platform::Defaults::standard();
        defaults.clear();
        apps->defaults.clear();
        const std::vector<std::string> offerAnswers = {"__qmrToast", "qmrOfferDefault", "__qmrDefaultBusy",
                                                       "qmrHideDefault", "__qmrDefaultProgress"};
        auto freshOffer = [&] {
            recordPageFunctions(*tab, offerAnswers);
            qmtest::evaluate(*tab, "window.__verbCalls = []; true");
        };
        const std::string brand = Brand::current().name;
        freshOffer();
        ASSERT_TRUE(send(*tab, "qeliz://defaultpdf"));
        const nlohmann::json offered = waitForCall(*tab, "qmrOfferDefault");
        ASSERT_EQ(offered.size(), 2u) << offered.dump();
        EXPECT_EQ(offered[0], 0);
        const int total = offered[1].get<int>();
        EXPECT_GT(total, 1);
        EXPECT_FALSE(answeredNotAvailable(*tab));

        freshOffer();
        ASSERT_TRUE(send(*tab, "qeliz://setdefaultgroup?name=PDF%20Document"));
        EXPECT_EQ(waitForCall(*tab, "__qmrToast")[0], brand + " now opens pdf documents.");
        EXPECT_TRUE(platform::isThisApplication(apps->defaults["application/pdf"].id));

        const std::string docx = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
        apps->refuseDefaults[docx] = "refused";
        freshOffer();
        ASSERT_TRUE(send(*tab, "qeliz://setdefaultall"));
        EXPECT_EQ(waitForCall(*tab, "__qmrToast", 15)[0],
                  brand + " is the default for " + std::to_string(total - 1) + " of " + std::to_string(total) +
                      " types. The rest are in Settings → Default apps.");
        std::vector<std::string> order;
        for (const auto &call : pageCalls(*tab))
            if (call[0] != "__qmrDefaultProgress") order.push_back(call[0].get<std::string>() + call[1].dump());
        EXPECT_EQ(order.front(), "__qmrDefaultBusy[true]");
        EXPECT_EQ(std::vector<std::string>(order.end() - 3, order.end() - 1),
                  (std::vector<std::string>{"__qmrDefaultBusy[false]", "qmrHideDefault[]"}));
        EXPECT_FALSE(callsOf(pageCalls(*tab), "__qmrDefaultProgress").empty());
        // A failed claim rests the offer for 30 days.
        auto next = defaults.get("qmrDefaultNextAskAt");
        ASSERT_TRUE(next && next->is_number());
        freshOffer();
        ASSERT_TRUE(send(*tab, "qeliz://defaultpdf"));
        qmtest::gtk::pumpUntil([] { return false; }, 0.5);
        EXPECT_TRUE(callsOf(pageCalls(*tab), "qmrOfferDefault").empty());

        ASSERT_TRUE(send(*tab, "qeliz://defaultneverundo"));
        ASSERT_TRUE(send(*tab, "qeliz://defaultnever"));
        EXPECT_TRUE(defaults.boolValue("qmrDefaultNeverAsk"));
        ASSERT_TRUE(send(*tab, "qeliz://defaultpdf"));
        qmtest::gtk::pumpUntil([] { return false; }, 0.5);
        EXPECT_TRUE(callsOf(pageCalls(*tab), "qmrOfferDefault").empty());
        ASSERT_TRUE(send(*tab, "qeliz://defaultneverundo"));
        EXPECT_FALSE(defaults.boolValue("qmrDefaultNeverAsk"));
        EXPECT_FALSE(defaults.get("qmrDefaultNextAskAt").has_value());
        ASSERT_TRUE(send(*tab, "qeliz://defaultpdf"));
        EXPECT_EQ(waitForCall(*tab, "qmrOfferDefault"), nlohmann::json::array({total - 1, total}));
        apps->refuseDefaults.clear();
    }

    // The pair sheet opens over the tab's window.
    {
        std::vector<void *> shownOver;
        const auto savedPresenter = PairSheetModel::presenter;
        PairSheetModel::presenter = [&](void *parent) { shownOver.push_back(parent); };
        fresh();
        ASSERT_TRUE(send(*tab, "qeliz://pairsheet"));
        EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return !shownOver.empty(); }, 10));
        PairSheetModel::presenter = savedPresenter;
        ASSERT_EQ(shownOver.size(), 1u);
        EXPECT_EQ(shownOver[0], reinterpret_cast<void *>(tab->window()->hostWindow()));
        EXPECT_FALSE(answeredNotAvailable(*tab));
    }

    // A pair code from the tab's page: the person is asked, the code named in
    // its grouped form, and only "Join" keeps it, in the secret store.
    {
        auto secrets = qmtest::FakeSecretStore::install();
        for (bool agree : {false, true}) {
            std::vector<std::string> asked;
            QMMenuKit::runModal = [&](const VKDialogContent &content, const VKMenuStyle &, void *) {
                asked.push_back(content.title + " / " + content.confirm);
                return agree ? VKDialogResult::confirmed(std::nullopt) : VKDialogResult{};
            };
            fresh();
            ASSERT_TRUE(send(*tab, "qeliz://paircode?code=abcd-ef23"));
            EXPECT_EQ(asked, std::vector<std::string>{"Join the library ABCD-EF23 on this computer? / Join"});
            auto items = secrets->items();
            EXPECT_EQ(items.count({"com.lumevaro.quillmar.pairing", "pair_code"}), agree ? 1u : 0u);
        }
        // The code now kept is never replaced by a page.
        int asked = 0;
        QMMenuKit::runModal = [&](const VKDialogContent &, const VKMenuStyle &, void *) {
            ++asked;
            return VKDialogResult::confirmed(std::nullopt);
        };
        fresh();
        ASSERT_TRUE(send(*tab, "qeliz://paircode?code=wxyz-9876"));
        EXPECT_EQ(asked, 0);
        auto kept = secrets->items();
        const std::string keptCode = kept[{"com.lumevaro.quillmar.pairing", "pair_code"}];
        EXPECT_EQ(keptCode, "ABCDEF23");
        EXPECT_TRUE(callsOf(pageCalls(*tab), "__qmrToast").empty()); // no answer, no toast
        QMMenuKit::runModal = nullptr;
    }
    EXPECT_FALSE(loadConfig().contains("pair_code"));

    // A signed copy: the page's marks burned into a copy the person names;
    // the tab then shows the copy.
    const fs::path copy = dir / "Lease (signed).pdf";
    panels->saveAnswers.push_back(copy.string());
    const nlohmann::json marks = nlohmann::json::array(
        {{{"page", 1}, {"rect", {72, 72, 272, 122}}, {"png", platform::crypto::base64Encode(qmtest::inkPng(80, 20))}}});
    qmtest::evaluate(*tab, "window.__qmrSignMarks = " + marks.dump() + "; true");
    ASSERT_TRUE(send(*tab, "qeliz://signsave?name=Lease"));
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { panels->answerPending(); return fs::exists(copy); }, 30));
    EXPECT_EQ(*platform::FileIO::read(doc), before);

    // Closing at once: no question, no flush, the tab is gone.
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return qmtest::readerDisplayed(*tab); }, 30));
    qmtest::evaluate(*tab, "window.__qmrFlush = () => true; true");
    const size_t asked = questions.size();
    ASSERT_TRUE(send(*tab, "qeliz://closenow"));
    EXPECT_TRUE(tab->readerClosing);
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] {
        return std::find(delegate->windows.begin(), delegate->windows.end(), tab) == delegate->windows.end();
    }, 10));
    EXPECT_EQ(questions.size(), asked);
}
