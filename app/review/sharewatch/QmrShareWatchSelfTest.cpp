// "--selftest-share-watch" and "--share-watch-probe".
#include "app/library/identity/DocIdentity.h"
#include "app/library/identity/QmrDocIdentity.h"
#include "app/review/sharewatch/QmrBgShareRun.h"
#include "app/review/sharewatch/QmrShareWatch.h"
#include "app/review/sharewatch/QmrShareWatchState.h"
#include "platform/FileIO.h"
#include "platform/Process.h"
#include "platform/ScriptValue.h"
#include "platform/crypto/Digest.h"
#include "platform/secrets/SecretStore.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace QmrShareWatch {

namespace {

constexpr const char *kProbeEnv = "QMR_PROBE_SHARE";
constexpr const char *kProbeUsage = "probe: set QMR_PROBE_SHARE=<id>|<url>|<deleteToken>";
// Paired with the share id, this names one item in the secret store; probe() writes it for its
// run, then puts back or removes that same pair.
constexpr const char *kShareSecretService = "com.lumevaro.quillmar.shares";

// Prints check lines and counts the failures.
struct WatchCheckLines {
    std::ostream &out;
    int failed = 0;
    // Callers build the detail text before the call, even when the check passes, so their
    // expressions must cope with empty optionals; hence the value_or and the conditionals in the
    // calls below.
    void check(bool passed, const std::string &name, const std::string &detail) {
        if (passed) {
            out << "PASS  " << name << "\n";
        } else {
            ++failed;
            out << "FAIL  " << name << "  <- " << detail << "\n";
        }
    }
};

// Replaces a file the way editors and our own saves do: a new file written
// beside it and renamed over it, so what was attached to the old file (its
// document id) goes with it.
bool replaceWithCopyOf(const fs::path &from, const fs::path &to) {
    // The source is read whole before the target is touched, so an unreadable source returns false
    // and leaves the target as it was.
    auto bytes = platform::FileIO::read(from);
    return bytes && platform::FileIO::writeAtomic(to, *bytes).ok;
}

bool writeWatchTestFile(const fs::path &path, const std::string &text) {
    return platform::FileIO::writeAtomic(path, text).ok;
}

// Text shorter than eight characters comes back whole, and an empty string is fine too, since
// substr throws only when the start lies past the end.
std::string probeFirst8(const std::string &text) {
    return text.substr(0, 8);
}

} // namespace

int selftest() {
    return selftest(std::cout);
}

// Runs the numbered steps in order on files in a temporary folder and returns 0 only if no check
// failed. The list path and the identity map are process-wide settings, so each is pointed into
// the folder before use and set back before the folder is deleted; a new step has to keep within
// those brackets.
int selftest(std::ostream &out) {
    WatchCheckLines lines{out};

    // 1. The decision table on fixed stamps.
    const Stamp a{1000.5, 100, 42};
    const Stamp copied{1001.25, 200, 42}; // the same inode, another size and time
    const Stamp c{1002, 300, 43};
    struct Row {
        const char *name;
        // `was` is the stamp on record, `now` a fresh reading and `settled` a second one. A file
        // counts as finished only when the last two agree: was a, now c, settled c gives sync,
        // while now c, settled copied gives settling.
        std::optional<Stamp> was, now, settled;
        bool open;
        // Compared with `clock`: with 2000 here, clock 1900 still backs off and clock 2100 syncs.
        std::optional<double> retryAfter;
        double clock;
        Decision expected;
    };
    const Row rows[] = {
        {"unchanged file: nothing", a, a, a, false, std::nullopt, 0, Decision::unchanged},
        {"CONTROL: changed, settled, not open: the hidden reader syncs it", a, c, c, false,
         std::nullopt, 0, Decision::sync},
        {"changed and open in a reader: that window's refresh sends it", a, c, c, true,
         std::nullopt, 0, Decision::openInReader},
        {"still being written: waits", a, c, copied, false, std::nullopt, 0, Decision::settling},
        {"missing mid-replace: waits", a, std::nullopt, std::nullopt, false, std::nullopt, 0,
         Decision::missing},
        {"after a failure that mends itself: waits its five minutes", a, c, c, false, 2000.0, 1900,
         Decision::backingOff},
        {"and then tries again", a, c, c, false, 2000.0, 2100, Decision::sync},
        {"never stamped (a link from before the watch existed): syncs", std::nullopt, c, c, false,
         std::nullopt, 0, Decision::sync},
        {"copying over the file (same inode, new size/time) is a change", a, copied, copied, false,
         std::nullopt, 0, Decision::sync},
    };
    for (const Row &r : rows) {
        Decision got = decide(r.was, r.now, r.settled, r.open, r.retryAfter, r.clock);
        lines.check(got == r.expected, r.name,
                    std::string("got ") + decisionName(got) + ", expected " +
                        decisionName(r.expected));
    }

    // 2. A temporary folder for the list and the id memory.
    const fs::path folder =
        fs::temp_directory_path() / ("qmr-share-watch-" + platform::crypto::randomUUID());
    // Passing an error code keeps folder creation here and removal at the end from throwing a
    // filesystem error; a folder that could not be made shows up as failed checks instead.
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Kept so that the override in force before the test, if there was one, can be put back after
    // the list checks.
    const std::optional<std::string> userOverride = overridePath();
    setOverridePath((folder / "share-watch.json").string());
    // The list is also held in memory. Without dropping it, the calls below would work on entries
    // loaded from the earlier path, not on the empty list in the temporary folder.
    forgetMemory();

    // 3-4. The list.
    const fs::path shared = folder / "TEST shared review.pdf";
    writeWatchTestFile(shared, "%PDF-1.7 v1");
    const std::string key = DocIdentity::norm(shared.string());
    watch(shared.string(), "TESTid1");
    {
        auto e = entry(key);
        auto now = stampOf(key);
        // `now` has to hold a value as well as match: two empty optionals compare equal, so a file
        // without a stamp would otherwise pass.
        lines.check(
            e && now && e->stamp == now, "a shared file is on the watch list, stamped as it is",
            !e ? "no entry" : (!now ? "the file has no stamp" : "the entry's stamp differs"));
    }
    // Takes the share id, not the path. TESTid1 is the only id on the entry, so the whole entry
    // goes with it.
    unwatch("TESTid1");
    lines.check(!entry(key), "a revoked link leaves the list", "the entry is still there");
    setOverridePath(userOverride);
    forgetMemory();

    // 5-8. A replaced file loses its id attribute and gets the same id back.
    QmrDocIdentity::setOverrideMapPath(folder / "docids.json");
    const fs::path next = folder / "TEST new version.pdf";
    writeWatchTestFile(next, "%PDF-1.7 v2, longer");
    const std::optional<std::string> first = QmrDocIdentity::ensure(shared.string());
    replaceWithCopyOf(next, shared);
    // Has to be asked between the two ensure calls, because the second one puts a stamp back on
    // the file. If this check fails, the next one proves little: the id could then have come from
    // the file itself and not from the memory of its path.
    lines.check(
        !QmrDocIdentity::read(shared.string()),
        "measured premise: replacing the file removes the identity stamp",
        "the stamp survived the replace; the premise of this fix no longer holds on this system");
    const std::optional<std::string> second = QmrDocIdentity::ensure(shared.string());
    // The test for an empty id matters, since two empty strings would also count as the same
    // identity.
    lines.check(first && !first->empty() && second == first,
                "CONTROL: the replaced file gets its SAME identity back",
                first.value_or("") + " vs " + second.value_or(""));
    // read reports only what is on the file: it found nothing after the replacement although the
    // path was remembered. A match here therefore shows that ensure wrote the stamp again and did
    // not merely return the id.
    const std::optional<std::string> back = QmrDocIdentity::read(shared.string());
    lines.check(first && back == first, "and the stamp is back on the file", back.value_or("none"));

    // 9. Without a memory of the path, the replaced file is a new document.
    QmrDocIdentity::setOverrideMapPath(folder / "docids-empty.json");
    const fs::path other = folder / "TEST other.pdf";
    writeWatchTestFile(other, "%PDF-1.7 other");
    const std::optional<std::string> before = QmrDocIdentity::ensure(other.string());
    // Changing to another fresh map between the two ensure calls is what takes the memory away.
    // With the stamp lost in the replacement as well, nothing links the file to its first id.
    QmrDocIdentity::setOverrideMapPath(folder / "docids-forgotten.json");
    replaceWithCopyOf(next, other);
    const std::optional<std::string> after = QmrDocIdentity::ensure(other.string());
    lines.check(
        before && after && !before->empty() && !after->empty() && *before != *after,
        "DECOY: with no memory of the path, a replaced file gets a new identity (the old failure)",
        before.value_or("") + " vs " + after.value_or(""));

    // 10.
    QmrDocIdentity::setOverrideMapPath(std::nullopt);
    if (lines.failed == 0)
        out << "share-watch selftest: all passed\n";
    else
        out << "share-watch selftest FAILED (" << lines.failed << ")\n";
    out.flush();
    fs::remove_all(folder, ec);
    return lines.failed == 0 ? 0 : 1;
}

int probe(const std::string &file, const std::string &next, std::function<void()> runLoopStep) {
    return probe(file, next, std::move(runLoopStep), std::cout);
}

// Runs one real share update from start to end and returns 2 when the set-up fails, 1 when the run
// gives no good result and 0 when it reports ok. The document at `file` is overwritten with `next`
// and keeps that content afterwards.
int probe(const std::string &file, const std::string &next, std::function<void()> runLoopStep,
          std::ostream &out) {
    // 1. "<id>|<url>|<deleteToken>", empty pieces dropped.
    std::vector<std::string> pieces;
    {
        const char *env = std::getenv(kProbeEnv);
        std::stringstream in(env ? env : "");
        // Splitting drops empty pieces, so "abcde||tok" yields two pieces and ends in the usage
        // line, and so does a value with a fourth piece.
        for (std::string piece; std::getline(in, piece, '|');)
            if (!piece.empty())
                pieces.push_back(piece);
    }
    // The id goes into a page script: only the share id form is taken.
    static const std::regex shareIdForm("^[A-Za-z0-9]{5,10}$");
    // The count is tested first, so pieces[0] is never read from an empty list.
    if (pieces.size() != 3 || !std::regex_match(pieces[0], shareIdForm)) {
        out << kProbeUsage << "\n";
        return 2;
    }
    const std::string &id = pieces[0], &address = pieces[1], &deleteToken = pieces[2];

    // 2.
    const std::string path = DocIdentity::norm(file);
    const std::optional<std::string> docid = QmrDocIdentity::ensure(path);
    const std::optional<std::string> bytes = platform::FileIO::read(path);
    if (!docid || !bytes) {
        out << "probe: cannot stamp or read " << path << "\n";
        return 2;
    }

    // 3. The share record as the page's share list holds it; never the token.
    const std::string bytesHash = platform::crypto::sha256Hex(*bytes);
    const long long atMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               platform::Dispatch::clock().wallNow().time_since_epoch())
                               .count();
    nlohmann::json record = {
        {"id", id},
        {"url", address},
        {"title", "TEST share-watch probe"},
        {"srcKey", platform::crypto::sha256Hex("qmrdoc:v2:" + *docid).substr(0, 40)},
        {"pathKey", platform::crypto::sha256Hex("qmrdoc:v1:" + path).substr(0, 40)},
        {"at", atMs},
        {"rev", 1},
        {"bytesHash", bytesHash},
    };
    // Into a page script with "<" and "/" escaped, as every value placed in a
    // page; a record that has no JSON form (a path that is not UTF-8) stops here.
    const std::string recordScript = platform::scriptValue(record);
    // Neither the secret, the seed script nor the watch entry exists yet, so leaving here needs no
    // undoing of them.
    if (recordScript == "null")
        return 2;

    // The delete token is the native share client's: kept in the secret store
    // for this run only, any earlier item for the id put back afterwards.
    platform::SecretStore &secrets = platform::SecretStore::shared();
    // Read before the write, which would otherwise replace the only copy of an item already kept
    // for this id.
    const platform::SecretRead earlier = secrets.read(kShareSecretService, id);
    if (auto kept = secrets.write(kShareSecretService, id, deleteToken); !kept.ok()) {
        out << "probe: cannot keep the delete token: " << kept.error << "\n";
        return 2;
    }

    // 4-5.
    setProbeSeedJS("try{var a=JSON.parse(localStorage.getItem('qmrOnlineShares')||'[]').filter("
                   "function(s){return s.id!=='" +
                   id + "'});a.unshift(" + recordScript +
                   ");localStorage.setItem('qmrOnlineShares',JSON.stringify(a));}catch(e){}");
    // Must come before the copy: watch stamps the entry with the file as it is now, and the copy
    // then makes the current stamp differ from it.
    watch(path, id);
    out << "probe: record seeded for link " << id << " (identity " << probeFirst8(*docid)
        << ", fingerprint " << probeFirst8(bytesHash) << "); on the watch list\n";

    // 6.
    platform::ProcessSpec cp;
    cp.argv = {"/bin/cp", next, path};
    platform::Process::run(cp);
    out << "probe: cp'd the next version over it; identity stamp now "
        << (QmrDocIdentity::read(path) ? "present" : "GONE") << "\n";
    out.flush();

    // 7.
    clearLastResult();
    tick();
    const auto started = platform::Dispatch::clock().now();
    // Each step lets pending work run on this thread. The wait ends at the first result or after
    // 180 seconds; with an empty step function it does not wait at all.
    while (!lastResult() && runLoopStep &&
           platform::Dispatch::clock().now() - started < platform::seconds(180))
        runLoopStep();
    // Done whether or not a result came, and before the result is judged, so the return for a
    // missing result leaves neither the seed nor the watch entry behind.
    setProbeSeedJS(std::nullopt);
    unwatch(id);
    if (earlier.status == platform::SecretStatus::ok && earlier.value)
        secrets.write(kShareSecretService, id, *earlier.value);
    else
        secrets.remove(kShareSecretService, id);

    // 8-9.
    const std::optional<nlohmann::json> result = lastResult();
    if (!result) {
        out << "probe FAIL: the watch never ran the hidden reader\n";
        return 1;
    }
    const std::optional<std::string> now = QmrDocIdentity::read(path);
    // The replace handler turns bytes that are not valid UTF-8 into substitute characters; the
    // default handler would throw while printing.
    out << "probe (changed on disk, not open): " << QmrBgShareRun::summary(*result)
        << "  raw=" << result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
        << "\n";
    out << "probe: identity after: " << (now ? probeFirst8(*now) : std::string("none"))
        << " (restored = " << (now && *now == *docid ? "true" : "false") << ")\n";
    out.flush();
    // Only the boolean true under "ok" gives 0; a missing key, the number 1 or the text "true"
    // gives 1. The type is tested first because get<bool> throws on anything else.
    auto ok = result->is_object() ? result->find("ok") : result->end();
    return result->is_object() && ok != result->end() && ok->is_boolean() && ok->get<bool>() ? 0
                                                                                             : 1;
}

} // namespace QmrShareWatch
