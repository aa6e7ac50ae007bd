/*
 * Pins down which folder QmrSignedName::saveFolder offers for a signed copy and which names base
 * and fileName give it. saveFolder takes the original's path, the home folder, the temp folder and
 * a writability callback, and returns a folder or nullopt. Some tests feed it fixed paths and
 * made-up callbacks, others real links and the default arguments. Where the session's runtime
 * folder matters, RuntimeDir sets $XDG_RUNTIME_DIR and puts the old value back when the test ends.
 */
#include "app/signing/QmrSignedName.h"

#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Points $XDG_RUNTIME_DIR somewhere for one test.
class RuntimeDir {
public:
    explicit RuntimeDir(const char *value) {
        // getenv returns a pointer that the setenv below may invalidate, so the old value is
        // copied into a string first.
        if (const char *old = std::getenv("XDG_RUNTIME_DIR"))
            saved_ = old;
        setenv("XDG_RUNTIME_DIR", value, 1);
    }
    ~RuntimeDir() {
        // A variable that was unset must end up unset again: an empty string would still be a set
        // variable to getenv.
        if (saved_)
            setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }

private:
    std::optional<std::string> saved_;
};

// Each row pairs a source path with the folder expected back; nullopt means that no folder is
// offered.
TEST(QmrSignedNameSaveFolder, FolderFixtures) {
    RuntimeDir runtime("/run/user/1000");
    const std::string home = "/home/t";
    const std::string temp = "/scratch/tmp/T/"; // a TMPDIR of its own, with its slash
    // Refused places such as /tmp/scratch and /home/t/.cache/mail/attachments/A1 are listed as
    // writable too, so a nullopt for them has to come from the location rules. Take one out and
    // its row would still pass without testing that rule.
    const std::set<std::string> writable = {
        "/home/t/Documents/Forms",
        "/home/t/Synced/Matter",
        "/home/t/.cache/mail/attachments/A1",
        "/home/t/.local/share/notes",
        "/home/t/Mail.d/inbox", // a dot inside a name is not a hidden folder
        "/scratch/tmp/T/inbox",
        "/tmp/scratch",
        "/var/tmp/scratch",
        "/run/user/1000/quillmar",
        "/srv/shared/forms",
        "/home/t/Library/CloudStorage/Drive-T/Matter",
        "/home/t/Library/Mobile Documents/Docs",
        "/home/t/Library/Mail Downloads/A1",
        "/private/tmp/scratch",
        "/var/folders/ab/T/inbox",
    };
    // Like the real test, it judges the folder a path names, however written.
    auto isWritable = [&](const std::string &path) {
        // Works on the text alone, so the folders need not exist:
        // /home/t/Documents/./Forms/../Forms becomes /home/t/Documents/Forms, which is in the set.
        std::string p = fs::path(path).lexically_normal().string();
        // Normalizing keeps a trailing slash, so /home/t/Documents/Forms/ would miss its entry in
        // the set. The size check keeps a lone / from turning into an empty string.
        if (p.size() > 1 && p.back() == '/')
            p.pop_back();
        return writable.count(p) > 0;
    };

    struct Case {
        // nullopt stands for a document with no original file, a separate case from an original
        // whose path is empty.
        std::optional<std::string> source;
        std::optional<std::string> want;
        const char *label;
    } cases[] = {
        {"/home/t/Documents/Forms/W-9 (UNSIGNED).pdf", "/home/t/Documents/Forms",
         "a file in an ordinary folder: its own folder"},
        {"/home/t/Synced/Matter/form.pdf", "/home/t/Synced/Matter",
         "a synced folder in the home folder counts"},
        {"/home/t/Documents/Forms", "/home/t/Documents/Forms", "a folder source is its own answer"},
        {"/home/t/Documents/Forms/", "/home/t/Documents/Forms",
         "a folder source with a trailing slash"},
        {"/home/t/Documents/./Forms/../Forms/a.pdf", "/home/t/Documents/Forms", "dots in the path"},
        {"/home/t/Mail.d/inbox/a.pdf", "/home/t/Mail.d/inbox", "a dot inside a folder name"},
        {"/srv/shared/forms/a.pdf", "/srv/shared/forms", "outside the home folder"},
        {"/home/t/.cache/mail/attachments/A1/form.pdf", std::nullopt,
         "a mail attachment in a hidden folder: the panel's own memory"},
        {"/home/t/.local/share/notes/a.pdf", std::nullopt,
         "application data: the panel's own memory"},
        {"/home/t/Documents/../.cache/mail/attachments/A1/form.pdf", std::nullopt,
         "a hidden folder reached through ..: the panel's own memory"},
        {"/scratch/tmp/T/inbox/form.pdf", std::nullopt,
         "the process's temp folder: the panel's own memory"},
        {"/tmp/scratch/form.pdf", std::nullopt, "/tmp: the panel's own memory"},
        {"/var/tmp/scratch/form.pdf", std::nullopt, "/var/tmp: the panel's own memory"},
        {"/run/user/1000/quillmar/form.pdf", std::nullopt,
         "the runtime folder: the panel's own memory"},
        {"/home/t/ReadOnly/form.pdf", std::nullopt,
         "a folder that cannot be written: the panel's own memory"},
        {"/tmpfiles/x.pdf", std::nullopt, "a name that only begins like /tmp is judged on its own"},
        {"/home/t/Library/CloudStorage/Drive-T/Matter/a.pdf",
         "/home/t/Library/CloudStorage/Drive-T/Matter", "cloud storage under Library counts"},
        {"/home/t/Library/Mobile Documents/Docs/a.pdf", "/home/t/Library/Mobile Documents/Docs",
         "synced documents under Library count"},
        {"/home/t/Library/Mail Downloads/A1/a.pdf", std::nullopt,
         "anything else under Library: the panel's own memory"},
        {"/private/tmp/scratch/a.pdf", std::nullopt, "/private/tmp: the panel's own memory"},
        {"/var/folders/ab/T/inbox/a.pdf", std::nullopt, "/var/folders: the panel's own memory"},
        {"", std::nullopt, "empty source"},
        {std::nullopt, std::nullopt, "no original: the panel's own memory"},
        {"form.pdf", std::nullopt, "a bare name has no folder"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QmrSignedName::saveFolder(c.source, home, temp, isWritable), c.want) << c.label;

    // "/tmpfiles" is not a temporary root: only the writability test refused it.
    EXPECT_EQ(QmrSignedName::saveFolder("/tmpfiles/x.pdf", home, temp,
                                        [](const std::string &p) { return p == "/tmpfiles"; }),
              "/tmpfiles");
}

// The home rule has to win over the /tmp rule here, yet lose to the temp folder given as
// /tmp/guest/tmp. Matching must go by whole path parts: /tmp/guest-2 starts with the text
// /tmp/guest but lies outside the home, so it falls under /tmp and is refused.
TEST(QmrSignedNameSaveFolder, AHomeInsideATemporaryFolderIsStillThePersonsOwn) {
    // A guest or throw-away session whose home lies in /tmp: documents in the
    // home are the person's; the rest of /tmp and the home's hidden folders
    // are still refused. Every folder is writable; the documents are files.
    auto any = [](const std::string &p) { return fs::path(p).extension() != ".pdf"; };
    struct Case {
        const char *source;
        std::optional<std::string> want;
        const char *label;
    } cases[] = {
        {"/tmp/guest/Documents/Lease.pdf", "/tmp/guest/Documents", "a document in the home"},
        {"/tmp/guest/Lease.pdf", "/tmp/guest", "the home itself"},
        {"/tmp/guest/.cache/mail/a.pdf", std::nullopt, "a hidden folder of the home"},
        {"/tmp/other/Lease.pdf", std::nullopt, "elsewhere in /tmp"},
        {"/tmp/guest-2/Lease.pdf", std::nullopt, "a folder whose name begins like the home"},
        {"/tmp/guest/tmp/Lease.pdf", std::nullopt, "the process's temp folder inside the home"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QmrSignedName::saveFolder(c.source, "/tmp/guest", "/tmp/guest/tmp", any), c.want)
            << c.label;
}

// Feeding a result of base back in must change nothing, so a document signed a second time doesn't
// collect a second marker. The names mix brackets, dashes, letter case, the marker's position and
// blank input.
TEST(QmrSignedNameBase, NeverSignsTwice) {
    const char *names[] = {
        "Lease [unsigned]", "W-9 - Unsigned", "Unsigned NDA Acme", "Offer (Unsigned NDA copy)",
        "Lease (Draft, unsigned)", "Acme, Inc.", "Notes.", "", "  ", "\u2013 unsigned \u2013",
        "Contract (signed 2)", "Contract [SIGNED]", "Packet (signed by both, final)",
        "Offer Letter - To Be Signed - v2"};
    for (const char *name : names) {
        const std::string once = QmrSignedName::base(name);
        EXPECT_EQ(QmrSignedName::base(once), once) << name;
        EXPECT_EQ(QmrSignedName::fileName(once), once + ".pdf") << name;
    }
    // A numbered or already bracketed signed name comes back as it is.
    EXPECT_EQ(QmrSignedName::base("Contract (signed 2)"), "Contract (signed 2)");
    EXPECT_EQ(QmrSignedName::base("Contract [SIGNED]"), "Contract [SIGNED]");
    EXPECT_EQ(QmrSignedName::base("  "), "Document (signed)");
    // The marker is cut out of the middle along with one of its dashes, so "- v2" stays and
    // "(signed)" goes on the end.
    EXPECT_EQ(QmrSignedName::base("Offer Letter - To Be Signed - v2"), "Offer Letter - v2 (signed)");
    EXPECT_EQ(QmrSignedName::fileName("Lease [unsigned]"), "Lease (signed).pdf");
}

// The source under /var/run/user/4242 and the runtime folder /run/user/4242 share no leading text,
// so the refusal depends on following the link before comparing.
TEST(QmrSignedNameSaveFolder, LinksAreJudgedWhereTheyLead) {
    // A session's runtime folder reached through /var/run, a link to /run on
    // current systems.
    std::error_code ec;
    // With an error code, canonical returns an empty path on failure instead of throwing, and that
    // differs from /run too, so the test is skipped.
    if (!fs::is_symlink("/var/run", ec) || fs::canonical("/var/run", ec) != "/run")
        GTEST_SKIP() << "/var/run is not a link to /run here";
    RuntimeDir runtime("/run/user/4242");
    auto any = [](const std::string &) { return true; };
    EXPECT_EQ(
        QmrSignedName::saveFolder("/var/run/user/4242/quillmar/a.pdf", "/home/t", "/scratch", any),
        std::nullopt);
}

TEST(QmrSignedNameSaveFolder, RealLinksAndTheDefaultWritabilityTest) {
    // Real folders outside every temporary root, with the default arguments
    // but the home folder: a link in it pointing into one of its hidden
    // folders, and one pointing to an ordinary folder.
    fs::path root = qmtest::makeScratchDirOutsideTemp("signed-name");
    // An empty path means no scratch folder outside the temporary roots was to be had. Under such
    // a root the last check, which passes another home, would be refused because of the place.
    if (root.empty())
        GTEST_SKIP() << "the working folder is itself temporary";
    fs::path home = root / "home";
    fs::create_directories(home / ".cache" / "mail");
    fs::create_directories(home / "Documents" / "Forms");
    fs::create_directory_symlink(home / ".cache" / "mail", home / "Inbox");
    fs::create_directory_symlink(home / "Documents" / "Forms", home / "Desk");
    // Written through the Desk link, so the file really lies in Documents/Forms. The stream is a
    // temporary and closes at the end of the statement, before saveFolder looks at the disk.
    std::ofstream(home / "Desk" / "a.pdf") << "%PDF-1.4\n";
    // Answers come back with links resolved, so the expected text is built on the resolved home; a
    // link higher up in the scratch path would otherwise cause a mismatch.
    const std::string realHome = fs::canonical(home).string();

    auto folder = [&](const fs::path &source) {
        return QmrSignedName::saveFolder(source.string(), home.string());
    };
    EXPECT_EQ(folder(home / "Inbox" / "form.pdf"), std::nullopt) << "a link into a hidden folder";
    EXPECT_EQ(folder(home / "Desk" / "a.pdf"), realHome + "/Documents/Forms")
        << "answered resolved";
    EXPECT_EQ(folder(home / "Desk"), realHome + "/Documents/Forms") << "a folder source";
    EXPECT_EQ(folder(home / "Missing" / "a.pdf"), std::nullopt) << "a folder that is not there";

    // The hidden home folder is judged against the home folder given, not
    // the process's.
    EXPECT_EQ(
        QmrSignedName::saveFolder((home / ".cache" / "mail" / "a.pdf").string(), "/home/nobody"),
        realHome + "/.cache/mail");
}

TEST(QmrSignedNameSaveFolder, DefaultWritabilityTest) {
    fs::path dir = qmtest::makeScratchDir("writable");
    std::ofstream(dir / "file.pdf") << "x";
    fs::create_directory(dir / "locked");
    // The owner may still list and enter this folder but not write to it, so a test for mere
    // existence or readability would give the wrong answer.
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);

    EXPECT_TRUE(QmrSignedName::isWritableDir(dir.string()));
    EXPECT_FALSE(QmrSignedName::isWritableDir((dir / "file.pdf").string()))
        << "a file is not a folder";
    EXPECT_FALSE(QmrSignedName::isWritableDir((dir / "missing").string()));
    EXPECT_FALSE(QmrSignedName::isWritableDir(""));
    // root may write anywhere; the refusal is only observable for others.
    if (geteuid() != 0) {
        EXPECT_FALSE(QmrSignedName::isWritableDir((dir / "locked").string()));
    }
    fs::permissions(dir / "locked", fs::perms::owner_all);
}

} // namespace
