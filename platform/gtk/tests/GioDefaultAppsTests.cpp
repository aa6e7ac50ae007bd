// The desktop's application for a file type through GIO, from desktop entries
// and MIME defaults written into the test home.
#include "platform/Bundle.h"
#include "platform/Paths.h"
#include "platform/gtk/GioDefaultApps.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

// Our own entry is the default and the first association for the type, so "Test Writer" can be the
// answer only if the lookup skips ours and goes on to the next.
TEST(GioDefaultApps, TheApplicationForAFileTypePassesOverOurOwnEntry) {
    QM_REQUIRE_DISPLAY();
    const fs::path dir = qmtest::makeScratchDir("apps");
    // A small red icon for the other application.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
    gdk_pixbuf_fill(pixbuf, 0xcc2020ff);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, (dir / "writer.png").c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);

    const std::string docx = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    const fs::path apps = platform::Paths::dataHome() / "applications";
    fs::create_directories(apps);
    // The bundle identifier followed by a dot is what marks an entry as ours.
    const std::string own = platform::Bundle::identifier() + ".test-own.desktop";
    // The temporary stream is closed at the end of the statement, so the entry is complete on disk
    // before GIO looks for it. The other files here are written the same way.
    std::ofstream(apps / own) << "[Desktop Entry]\nType=Application\nName=Ours\nExec=/bin/true %f\nMimeType=" << docx
                              << ";\n";
    std::ofstream(apps / "qm-test-writer.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test Writer\nExec=/bin/true %f\nIcon=" << (dir / "writer.png").string()
        << "\nMimeType=" << docx << ";\n";
    fs::create_directories(platform::Paths::configHome());
    std::ofstream(platform::Paths::configHome() / "mimeapps.list")
        << "[Default Applications]\n" << docx << "=" << own << "\n[Added Associations]\n" << docx << "=" << own
        << ";qm-test-writer.desktop;\n";

    auto desktop = platform::gtk::makeGioDefaultApps();
    // The test never creates this file, so the type has to come from the name, with the case of
    // the extension ignored.
    auto app = desktop->appForFile("/docs/Brief.DOCX");
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->name, "Test Writer");
    ASSERT_TRUE(app->iconDataURI.has_value());
    const std::string prefix = "data:image/png;base64,";
    // rfind() from position 0 can match only at the start, which makes this a test for the prefix.
    ASSERT_EQ(app->iconDataURI->rfind(prefix, 0), 0u);
    gsize size = 0;
    guchar* png = g_base64_decode(app->iconDataURI->substr(prefix.size()).c_str(), &size);
    // The size must be known to exceed 8 before the PNG signature, eight bytes long, is read from
    // the buffer.
    ASSERT_GT(size, 8u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(png), 8), std::string("\x89PNG\r\n\x1a\n", 8));
    g_free(png);
}

TEST(GioDefaultApps, ApplicationsOfATypeComeDefaultFirstAndOneStartsWithTheFiles) {
    QM_REQUIRE_DISPLAY();
    const fs::path dir = qmtest::makeScratchDir("sheets");
    const std::string xlsx = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    // GLib keeps the folders it found first for the whole process: write there.
    const fs::path apps = fs::path(g_get_user_data_dir()) / "applications";
    fs::create_directories(apps);
    // Each application copies the file it is given beside it, so the launch shows.
    for (const char* name : {"qm-test-sheets", "qm-test-calc"})
        std::ofstream(apps / (std::string(name) + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=/bin/cp %f "
            << (dir / (std::string(name) + "-got.xlsx")).string() << "\nMimeType=" << xlsx << ";\n";
    fs::create_directories(g_get_user_config_dir());
    // The associations name the other application first, so finding qm-test-calc at the front
    // shows that the default section decides the order.
    std::ofstream(fs::path(g_get_user_config_dir()) / "mimeapps.list")
        << "[Default Applications]\n" << xlsx << "=qm-test-calc.desktop\n[Added Associations]\n" << xlsx
        << "=qm-test-sheets.desktop;qm-test-calc.desktop;\n";

    auto desktop = platform::gtk::makeGioDefaultApps();
    const std::string type = desktop->contentTypeFor("/docs/Budget.XLSX");
    EXPECT_EQ(type, xlsx);
    // GIO notices the new entries through its file monitors.
    std::optional<platform::DefaultApps::App> chosen;
    // The monitors report through the main loop, so waiting has to turn it. The result of the wait
    // is ignored because the assertions after it say more about what is wrong.
    qmtest::gtk::pumpUntil([&] {
        chosen = desktop->defaultAppFor(type);
        return chosen && chosen->id == "qm-test-calc.desktop";
    }, 10);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->id, "qm-test-calc.desktop");
    std::vector<platform::DefaultApps::App> all;
    qmtest::gtk::pumpUntil([&] {
        all = desktop->appsFor(type);
        return all.size() >= 2;
    }, 10);
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[0].id, "qm-test-calc.desktop");
    // The default is also among the associations, yet it may appear only once in the list.
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const auto& a) { return a.id == "qm-test-calc.desktop"; }), 1);
    EXPECT_NE(std::find_if(all.begin(), all.end(), [](const auto& a) { return a.id == "qm-test-sheets.desktop"; }),
              all.end());

    // The space and the quotes show whether the path survives the quoting of the Exec line as a
    // single argument.
    const fs::path file = dir / "Budget 'Q1'.xlsx";
    std::ofstream(file) << "cells";
    // The outer optional tells whether the callback ran, the inner one holds the error text and is
    // empty on success.
    std::optional<std::optional<std::string>> answer;
    desktop->launch("qm-test-sheets.desktop", {file.string()}, [&](std::optional<std::string> e) { answer = e; });
    // Nothing turns the main loop after launch(), so the callback has to run before launch()
    // returns.
    ASSERT_TRUE(answer.has_value());
    // The message after << is evaluated only when the check fails, and then the inner optional has
    // a value to print.
    EXPECT_FALSE(answer->has_value()) << **answer;
    // The copy is made by another process, so its file may appear some time after the answer.
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return fs::exists(dir / "qm-test-sheets-got.xlsx"); }, 10))
        << "the application got the file as one argument";

    // Cleared so that the first launch's answer cannot pass for the second's.
    answer.reset();
    desktop->launch("qm-test-missing.desktop", {file.string()}, [&](std::optional<std::string> e) { answer = e; });
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->has_value()) << "an application that is not installed is refused";
}

// Two entries share one file name but copy to different targets, installed-got.odt and
// copy-got.odt, so the file that appears tells which of them was started.
TEST(GioDefaultApps, DesktopEntriesOfATypeCarryTheirFileAndOneCopyStartsByItsFile) {
    QM_REQUIRE_DISPLAY();
    const fs::path dir = qmtest::makeScratchDir("entries");
    const std::string odt = "application/vnd.oasis.opendocument.text";
    const fs::path apps = fs::path(g_get_user_data_dir()) / "applications";
    fs::create_directories(apps);
    const fs::path entry = apps / "qm-test-pages.desktop";
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Test Pages\nX-AppImage-Version=2.5.1\n"
                            "Exec=/bin/cp %f " << (dir / "installed-got.odt").string() << "\nMimeType=" << odt << ";\n";
    // A second copy of the same application outside the data folders: it is
    // started by its own file, not by the id the desktop resolves.
    const fs::path copy = dir / "qm-test-pages.desktop";
    std::ofstream(copy) << "[Desktop Entry]\nType=Application\nName=Test Pages\nExec=/bin/cp %f "
                        << (dir / "copy-got.odt").string() << "\nMimeType=" << odt << ";\n";
    fs::create_directories(g_get_user_config_dir());
    std::ofstream(fs::path(g_get_user_config_dir()) / "mimeapps.list")
        << "[Default Applications]\n" << odt << "=qm-test-pages.desktop\n[Added Associations]\n" << odt
        << "=qm-test-pages.desktop;\n";

    auto desktop = platform::gtk::makeGioDefaultApps();
    std::vector<platform::DefaultApps::AppEntry> entries;
    // Waits for this very entry and not just for a list with something in it, since the system may
    // have other applications for the type.
    qmtest::gtk::pumpUntil([&] {
        entries = desktop->entriesFor("/docs/Letter.odt");
        return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.file == entry.string(); });
    }, 10);
    auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.file == entry.string(); });
    // On failure this prints how many entries came back, the detected type and the first file,
    // enough to tell a wrong type from an entry not yet noticed.
    ASSERT_NE(it, entries.end()) << entries.size() << " entries; type " << desktop->contentTypeFor("/docs/Letter.odt")
                                 << (entries.empty() ? "" : "; first " + entries[0].file);
    EXPECT_EQ(it->id, "qm-test-pages.desktop");
    EXPECT_EQ(it->name, "Test Pages");
    EXPECT_EQ(it->version, "2.5.1");
    EXPECT_GT(it->modified, 0);
    EXPECT_NE(it->commandLine.find("/bin/cp"), std::string::npos);
    auto chosen = desktop->defaultEntryFor("/docs/Letter.odt");
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->file, entry.string());

    const fs::path file = dir / "Letter \"1\".odt";
    std::ofstream(file) << "text";
    std::optional<std::optional<std::string>> answer;
    // The full path is passed where the other test passes an id. Reducing it to its file name
    // would find the installed entry instead.
    desktop->launch(copy.string(), {file.string()}, [&](std::optional<std::string> e) { answer = e; });
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->has_value()) << **answer;
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return fs::exists(dir / "copy-got.odt"); }, 10));
    // Looked at only after the copy's own output has appeared, so the launch has had its effect by
    // then.
    EXPECT_FALSE(fs::exists(dir / "installed-got.odt")) << "the copy that was asked for started, not the installed one";
}

// The identifier must be followed by a dot and the name must end as a desktop entry: identifier +
// "x.desktop" fails the first rule, the bare identifier the second, and an empty id is not ours
// either.
TEST(DefaultApps, OurOwnDesktopIdsAreRecognised) {
    const std::string own = platform::Bundle::identifier();
    const std::pair<std::string, bool> cases[] = {
        {own + ".desktop", true},       {own + ".finder.desktop", true}, {own + "x.desktop", false},
        {"org.example.Sheets.desktop", false}, {own, false},             {"", false},
    };
    for (const auto& [id, ours] : cases) EXPECT_EQ(platform::isThisApplication(id), ours) << id;
}

TEST(GioDefaultApps, ContentTypesThatRunAreTold) {
    const fs::path dir = qmtest::makeScratchDir("runs");
    struct Case {
        std::string name, bytes;
        bool runs;
    };
    // Strings with zero or high bytes are built with explicit lengths, since a plain literal would
    // end at its first zero byte. Here 8 signature bytes and 24 zeros make a 32-byte file.
    const std::vector<Case> cases = {
        {"report.pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj<<>>endobj\n", false},
        {"photo.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(24, '\0'), false},
        {"install", "#!/bin/sh\necho hi\n", true},
        {"setup.sh", "#!/bin/sh\n", true},
        {"Tools.desktop", "[Desktop Entry]\nType=Application\nName=T\nExec=/bin/true\n", true},
        // Any text can be a script.
        {"notes.txt", "plain words\n", true},
    };
    auto desktop = platform::gtk::makeGioDefaultApps();
    for (const Case &c : cases) {
        // Each file is really written, so both its name and its content are there to judge by;
        // "install" has no extension and can be told only by its first line.
        std::ofstream(dir / c.name, std::ios::binary) << c.bytes;
        EXPECT_EQ(desktop->contentTypeCanRun((dir / c.name).string()), c.runs) << c.name;
    }
    // A file that cannot be read counts as able to run, the cautious answer.
    EXPECT_TRUE(desktop->contentTypeCanRun((dir / "missing").string())) << "an unreadable type is not a document";
}

// Run by the application of their type, whatever their mode bits.
TEST(GioDefaultApps, TypesWhoseApplicationRunsThemAreTold) {
    const fs::path dir = qmtest::makeScratchDir("run-when-opened");
    struct Case {
        std::string name, bytes;
        bool runs;
    };
    // tool.jar and archive.zip hold the same 30 bytes, so only the name separates them. setup.sh
    // and notes.txt are false here though contentTypeCanRun() gives true for both. The ELF literal
    // is split because a hex escape takes in every hex digit that follows, and "E" is one.
    const std::vector<Case> cases = {
        {"tool.jar", std::string("PK\x03\x04", 4) + std::string(26, '\0'), true},
        {"setup.exe", "MZ" + std::string(62, '\0'), true},
        {"installer.msi", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), true},
        {"Tools.desktop", "[Desktop Entry]\nType=Application\nName=T\nExec=/bin/true\n", true},
        {"program",
         std::string("\x7f"
                     "ELF\x02\x01\x01",
                     7) +
             std::string(57, '\0'),
         true},
        {"report.pdf", "%PDF-1.4\n", false},
        {"notes.txt", "plain words\n", false},
        {"setup.sh", "#!/bin/sh\necho hi\n", false}, // opened, it is shown as text
        {"archive.zip", std::string("PK\x03\x04", 4) + std::string(26, '\0'), false},
    };
    auto desktop = platform::gtk::makeGioDefaultApps();
    for (const Case &c : cases) {
        std::ofstream(dir / c.name, std::ios::binary) << c.bytes;
        EXPECT_EQ(desktop->contentTypeRunsWhenOpened((dir / c.name).string()), c.runs) << c.name;
    }
    // The same missing file gives the opposite answer to contentTypeCanRun(): with no type there
    // is no application that would run it.
    EXPECT_FALSE(desktop->contentTypeRunsWhenOpened((dir / "missing").string()));
}
