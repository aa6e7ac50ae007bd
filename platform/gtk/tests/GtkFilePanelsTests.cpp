// The real choosers under the virtual display: GTK's own chooser dialog (no
// portal runs here), answered the way its buttons and the window manager do.
#include "platform/gtk/GtkFilePanels.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/testing/TestHome.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string_view>

namespace fs = std::filesystem;
using platform::gtk::GtkFilePanels;
using qmtest::gtk::pump;
using qmtest::gtk::pumpUntil;

namespace {

// GLib's and GTK's warnings and criticals (misuse: a window torn down twice,
// a bad reference), counted for the whole process. One is GTK's own: on a
// loaded machine its chooser now and then draws two of its buttons in a frame
// before it has placed them, from GTK's frame code with none of ours on the
// stack; that one is not counted.
int gWarnings = 0;
bool isUnplacedButtonWarning(const GLogField *fields, gsize n) {
    for (gsize i = 0; i < n; ++i) {
        if (std::string_view(fields[i].key) != "MESSAGE" || fields[i].length >= 0)
            continue;
        const std::string_view message(static_cast<const char *>(fields[i].value));
        return message.find("Trying to snapshot GtkButton") == 0 &&
               message.find("without a current allocation") != std::string_view::npos;
    }
    return false;
}
GLogWriterOutput countingWriter(GLogLevelFlags level, const GLogField *fields, gsize n, gpointer) {
    if ((level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) &&
        !isUnplacedButtonWarning(fields, n))
        ++gWarnings;
    return g_log_writer_default(level, fields, n, nullptr);
}

struct GtkFilePanelsTest : ::testing::Test {
    GtkFilePanels panels;
    GtkNativeDialog *chooser = nullptr;
    GtkWindow *dialog = nullptr;
    GtkWindow *parent = nullptr;
    // What the test does once the chooser is up; nothing leaves it waiting.
    std::function<void()> whenShown;
    int warningsBefore = 0;

    void SetUp() override {
        if (!qmtest::gtk::ensureGtk())
            GTEST_SKIP() << "no display";
        static bool counting = [] {
            g_log_set_writer_func(countingWriter, nullptr, nullptr);
            // Chosen files join the recent files (in the test home) under the
            // program's name, which the application sets and a test must.
            if (!g_get_prgname())
                g_set_prgname("quillmar-tests");
            if (!g_get_application_name())
                g_set_application_name("Quillmar tests");
            return true;
        }();
        (void)counting;
        warningsBefore = gWarnings;
        GtkFilePanels::setShownHook([this](GtkNativeDialog *c, GtkWindow *d) {
            // Both are let go of after the answer: the pointers then become null.
            chooser = c;
            dialog = d;
            g_object_add_weak_pointer(G_OBJECT(chooser), reinterpret_cast<gpointer *>(&chooser));
            if (dialog)
                g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer *>(&dialog));
            if (whenShown)
                whenShown();
        });
    }
    void TearDown() override {
        GtkFilePanels::setShownHook({});
        if (parent)
            qmtest::gtk::destroy(parent);
        pump();
        EXPECT_EQ(gWarnings, warningsBefore) << "GTK warned (see the log above)";
    }

    GtkWindow *showParent() {
        parent = GTK_WINDOW(gtk_window_new());
        gtk_window_set_default_size(parent, 400, 300);
        gtk_window_present(parent);
        pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(parent)); });
        return parent;
    }
    platform::WindowId parentId() const { return reinterpret_cast<platform::WindowId>(parent); }

    // Mapped and laid out: answered before its first layout, GTK warns of
    // drawing buttons it has not placed yet.
    bool dialogShown() const {
        return dialog && gtk_widget_get_mapped(GTK_WIDGET(dialog)) &&
               gtk_widget_get_width(GTK_WIDGET(dialog)) > 0;
    }
    // A click on one of the chooser's buttons.
    void respond(int response) { gtk_dialog_response(GTK_DIALOG(dialog), response); }
};

TEST_F(GtkFilePanelsTest, OnAParentTheChooserIsModalAndCancelAnswersOnceAfterTheCall) {
    showParent();
    int calls = 0;
    std::vector<std::string> got{"unset"};
    platform::OpenPanelRequest request;
    request.prompt = "Add_PDFs to Merge";
    request.multiple = true;
    request.extensions = {"pdf"};
    panels.open(request, parentId(), [&](std::vector<std::string> paths) {
        ++calls;
        got = std::move(paths);
    });
    EXPECT_EQ(calls, 0) << "a chooser on a window answers after the call";
    ASSERT_NE(chooser, nullptr);
    if (!dialog)
        GTEST_SKIP() << "the desktop's portal shows the chooser";
    ASSERT_TRUE(pumpUntil(([&] { return dialogShown(); })));

    // As asked: modal on the parent, the prompt on the accept button, PDFs
    // only, several at once.
    EXPECT_EQ(gtk_window_get_transient_for(dialog), parent);
    EXPECT_TRUE(gtk_window_get_modal(dialog));
    EXPECT_STREQ(gtk_file_chooser_native_get_accept_label(GTK_FILE_CHOOSER_NATIVE(chooser)),
                 "Add__PDFs to Merge");
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(chooser)));
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_OPEN);
    GListModel *filters = gtk_file_chooser_get_filters(GTK_FILE_CHOOSER(chooser));
    ASSERT_EQ(g_list_model_get_n_items(filters), 1u);
    auto *filter = static_cast<GtkFileFilter *>(g_list_model_get_item(filters, 0));
    EXPECT_STREQ(gtk_file_filter_get_name(filter), "PDF files");
    g_object_unref(filter);
    g_object_unref(filters);

    respond(GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(pumpUntil([&] { return calls > 0; }));
    pump();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(pumpUntil([&] { return !chooser && !dialog; }))
        << "the chooser and its dialog are let go of";
}

TEST_F(GtkFilePanelsTest, ClosingTheParentCancelsTheChooserOnce) {
    showParent();
    int calls = 0;
    std::optional<std::string> got = "unset";
    platform::SavePanelRequest request;
    request.suggestedName = "out.pdf";
    request.extensions = {"pdf"};
    panels.save(request, parentId(), [&](std::optional<std::string> path) {
        ++calls;
        got = std::move(path);
    });
    if (!dialog)
        GTEST_SKIP() << "the desktop's portal shows the chooser";
    ASSERT_TRUE(pumpUntil(([&] { return dialogShown(); })));

    qmtest::gtk::destroy(parent);
    parent = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return calls > 0; }));
    pump();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got, std::nullopt);
}

TEST_F(GtkFilePanelsTest, ClosingTheChooserWindowCancelsAndDestroyingItToo) {
    showParent();
    for (bool destroyIt : {false, true}) {
        int calls = 0;
        std::vector<std::string> got{"unset"};
        platform::OpenPanelRequest request;
        request.chooseFolders = true;
        panels.open(request, parentId(), [&](std::vector<std::string> paths) {
            ++calls;
            got = std::move(paths);
        });
        if (!dialog)
            GTEST_SKIP() << "the desktop's portal shows the chooser";
        ASSERT_TRUE(pumpUntil(([&] { return dialogShown(); })));
        if (destroyIt)
            gtk_window_destroy(dialog);
        else
            gtk_window_close(dialog); // the window manager's close button
        ASSERT_TRUE(pumpUntil([&] { return calls > 0; })) << destroyIt;
        pump();
        EXPECT_EQ(calls, 1) << destroyIt;
        EXPECT_TRUE(got.empty()) << destroyIt;
    }
}

TEST_F(GtkFilePanelsTest, WithoutAParentTheChooserHasAnsweredBeforeTheCallReturns) {
    const fs::path folder = qmtest::makeScratchDir("modal");
    // The person answers a moment after the chooser came up, from inside the
    // nested loop that keeps the application going meanwhile.
    bool modal = false, sawDialog = false;
    whenShown = [&] {
        sawDialog = dialog != nullptr;
        modal = dialog && gtk_window_get_modal(dialog) && !gtk_window_get_transient_for(dialog);
        g_timeout_add(
            50,
            [](gpointer self) -> gboolean {
                auto *t = static_cast<GtkFilePanelsTest *>(self);
                if (t->dialog)
                    t->respond(GTK_RESPONSE_ACCEPT);
                else
                    g_signal_emit_by_name(t->chooser, "response", GTK_RESPONSE_CANCEL); // a portal
                return G_SOURCE_REMOVE;
            },
            this);
    };
    int calls = 0;
    std::vector<std::string> got;
    platform::OpenPanelRequest request;
    request.prompt = "Split Into";
    request.chooseFolders = true;
    request.startFolder = folder.string();
    panels.open(request, 0, [&](std::vector<std::string> paths) {
        ++calls;
        got = std::move(paths);
    });
    if (!sawDialog)
        GTEST_SKIP() << "the desktop's portal shows the chooser";
    EXPECT_EQ(calls, 1) << "answered before the call returned";
    EXPECT_TRUE(modal) << "application-modal";
    // Accepting a folder chooser with nothing selected chooses the folder it shows.
    EXPECT_EQ(got, (std::vector<std::string>{folder.string()}));
    pump();
    EXPECT_EQ(calls, 1);
}

TEST_F(GtkFilePanelsTest, SavingGivesTheChosenPathWithItsExtensionUnlessThatNameIsTaken) {
    showParent();
    const fs::path folder = qmtest::makeScratchDir("save");
    std::ofstream(folder / "taken.pdf") << "%PDF-1.4\n";
    whenShown = [this] {
        g_idle_add(
            [](gpointer self) -> gboolean {
                auto *t = static_cast<GtkFilePanelsTest *>(self);
                if (t->dialog)
                    t->respond(GTK_RESPONSE_ACCEPT);
                return G_SOURCE_REMOVE;
            },
            this);
    };
    struct Case {
        const char *name;
        fs::path want;
    } cases[] = {
        {"out", folder / "out.pdf"},
        {"Report.PDF", folder / "Report.PDF"},
        {"taken", folder / "taken"}, // taken.pdf exists: never overwritten unasked
    };
    for (const auto &c : cases) {
        int calls = 0;
        std::optional<std::string> got;
        platform::SavePanelRequest request;
        request.suggestedName = c.name;
        request.extensions = {"pdf"};
        request.startFolder = folder.string();
        panels.save(request, parentId(), [&](std::optional<std::string> path) {
            ++calls;
            got = std::move(path);
        });
        if (!dialog)
            GTEST_SKIP() << "the desktop's portal shows the chooser";
        EXPECT_TRUE(gtk_file_chooser_get_create_folders(GTK_FILE_CHOOSER(chooser)));
        EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)),
                  GTK_FILE_CHOOSER_ACTION_SAVE);
        ASSERT_TRUE(pumpUntil([&] { return calls > 0; })) << c.name;
        pump();
        EXPECT_EQ(calls, 1) << c.name;
        EXPECT_EQ(got, c.want.string()) << c.name;
    }
}

// The folder GTK's dialog shows once it is on screen, as its own widget reads it.
std::string shownFolder(GtkWindow *dialog) {
    GFile *file = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
    std::string out;
    if (char *path = file ? g_file_get_path(file) : nullptr) {
        out = path;
        g_free(path);
    }
    if (file)
        g_object_unref(file);
    return out;
}

TEST_F(GtkFilePanelsTest, EveryChooserOpensInTheStartFolderItWasGiven) {
    showParent();
    // A document's folder with a sibling and a subfolder beside the document,
    // so the folder above or a folder below would show.
    const fs::path root = qmtest::makeScratchDir("start");
    const fs::path folder = root / "Case files";
    fs::create_directories(folder / "Inside");
    fs::create_directories(root / "Other");
    std::ofstream(folder / "Lease.pdf") << "%PDF-1.4\n";
    // The last: the document's own path given for its folder.
    enum Kind { Open, OpenFolder, Save, SaveBesideDocument };
    for (Kind kind : {Open, OpenFolder, Save, SaveBesideDocument}) {
        int calls = 0;
        std::string seen;
        whenShown = [&] {
            if (!dialog)
                return;
            // Read after the dialog has been mapped and has loaded its folder.
            pumpUntil([&] { return dialogShown(); });
            pump();
            seen = shownFolder(dialog);
            respond(GTK_RESPONSE_CANCEL);
        };
        if (kind == Save || kind == SaveBesideDocument) {
            platform::SavePanelRequest request;
            request.suggestedName = "Lease (redacted).pdf";
            request.extensions = {"pdf"};
            request.startFolder = (kind == Save ? folder : folder / "Lease.pdf").string();
            panels.save(request, parentId(), [&](std::optional<std::string>) { ++calls; });
        } else {
            platform::OpenPanelRequest request;
            request.chooseFolders = kind == OpenFolder;
            request.extensions = {"pdf"};
            request.startFolder = folder.string();
            panels.open(request, parentId(), [&](std::vector<std::string>) { ++calls; });
        }
        if (!dialog && calls == 0 && seen.empty())
            GTEST_SKIP() << "the desktop's portal shows the chooser";
        ASSERT_TRUE(pumpUntil([&] { return calls > 0; })) << kind;
        EXPECT_EQ(seen, folder.string()) << kind;
        pump();
    }
}

TEST_F(GtkFilePanelsTest, AFolderPathTypedIntoTheLocationOpensThatFolder) {
    if (!qmtest::gtk::canSynthesizeInput())
        GTEST_SKIP() << "no synthetic input";
    showParent();
    const fs::path root = qmtest::makeScratchDir("typed");
    const fs::path start = root / "Start";
    const fs::path typed = root / "Typed folder";
    fs::create_directories(start);
    fs::create_directories(typed);
    std::ofstream(typed / "B.pdf") << "%PDF-1.4\n";
    int calls = 0;
    platform::OpenPanelRequest request;
    request.prompt = "Choose";
    request.extensions = {"pdf"};
    request.startFolder = start.string();
    panels.open(request, parentId(), [&](std::vector<std::string>) { ++calls; });
    if (!dialog)
        GTEST_SKIP() << "the desktop's portal shows the chooser";
    ASSERT_TRUE(pumpUntil([&] { return dialogShown(); }));
    ASSERT_TRUE(pumpUntil([&] { return shownFolder(dialog) == start.string(); }));
    if (qmtest::gtk::isX11Display())
        qmtest::gtk::x11SetInputFocus(qmtest::gtk::x11WindowId(dialog));
    ASSERT_TRUE(pumpUntil([&] { return gtk_window_is_active(dialog); }));
    // Ctrl+L opens the location entry; the path is put in whole (typed key
    // by key, GTK's completion list redraws after every key, which under a
    // loaded machine can keep the loop busy for minutes); Return is a real key.
    ASSERT_TRUE(qmtest::gtk::pressControlKey(XK_l));
    GtkWidget *entry = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        GtkWidget *focus = gtk_root_get_focus(GTK_ROOT(dialog));
        const GType entryType = g_type_from_name("GtkFileChooserEntry");
        entry = focus && entryType ? gtk_widget_get_ancestor(focus, entryType) : nullptr;
        return entry != nullptr;
    })) << "Ctrl+L gave the location entry no focus";
    gtk_editable_set_text(GTK_EDITABLE(entry), (typed.string() + "/").c_str());
    gtk_editable_set_position(GTK_EDITABLE(entry), -1);
    pump();
    ASSERT_TRUE(qmtest::gtk::pressKey(XK_Return));
    EXPECT_TRUE(pumpUntil([&] { return shownFolder(dialog) == typed.string(); }))
        << shownFolder(dialog);
    EXPECT_EQ(calls, 0) << "a folder typed is opened, not chosen";
    respond(GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(pumpUntil([&] { return calls > 0; }));
    pump();
}

} // namespace
