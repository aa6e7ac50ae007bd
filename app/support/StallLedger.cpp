/*
 * Turns timing spans and watchdog events into JSON lines and appends them to a ledger file from a
 * serial writer queue. Records enter through enqueue, wait in a bounded list, and leave as one
 * batch in writePending, which formats them, rotates the file when it would grow too large, and
 * appends. startWatch checks the settings and marks the ledger running; before that, enqueue drops
 * what it gets. One lock covers the list, the open spans and the counters and is released before
 * file work, while the answers to pings go through atomics.
 */
#include "app/support/StallLedger.h"

#include "app/support/ConfigDocument.h"
#include "app/support/StallSymbols.h"
#include "app/support/StallWatch.h"
#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/Semaphore.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

std::atomic<std::uint32_t> StallLedger::_flushDelayForTests{0};

namespace {

constexpr size_t kMaxPending = 500;
constexpr size_t kMaxOpenSpans = 256;
constexpr std::uint64_t kRotateBytes = 1'000'000;
// Without a setLaunched call, the phase turns to "running" by itself once more than this much time
// has passed since the start.
constexpr std::uint64_t kLaunchPhaseNs = 60'000'000'000ull;
constexpr auto kBatchDelay = std::chrono::seconds(2);
constexpr auto kFlushBound = std::chrono::milliseconds(200);

const char* kCurrentName = "stall-ledger.jsonl";
const char* kPreviousName = "stall-ledger.1.jsonl";

// The shortest text that reads back as the same double, with ".0" after whole numbers.
std::string secondsText(double v) {
    // 1.0 is formatted as "1" and becomes "1.0"; 0.05 and 1e+20 stay as they are, and so do "inf"
    // and "nan", because of their n.
    std::string s = fmt::format("{}", v);
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

std::optional<std::string> checkIntervals(const StallLedgerConfiguring& c) {
    double ping = c.pingInterval, stall = c.stallThreshold, beat = c.heartbeatInterval;
    // This test comes first because a NaN makes each comparison below false and would pass them
    // all.
    if (!std::isfinite(ping) || !std::isfinite(stall) || !std::isfinite(beat))
        return "an interval is not a finite number";
    if (ping < 0.005 || ping > 1) return "pingInterval " + secondsText(ping) + " s is outside 0.005 to 1 s";
    // With a ping of 0.05 s the smallest threshold accepted is 0.1 s, so 0.25 s passes.
    if (stall < 2 * ping || stall > 10)
        return "stallThreshold " + secondsText(stall) + " s is outside two pings to 10 s";
    if (beat < 1 || beat > 86400)
        return "heartbeatInterval " + secondsText(beat) + " s is outside 1 s to a day";
    return std::nullopt;
}

// One compact line with sorted keys; "/" written as "\/" the way the ledger's
// readers have always seen it.
std::optional<std::string> recordLine(const nlohmann::json& record) {
    if (!record.is_object() || !hasJsonForm(record)) return std::nullopt;
    std::string text;
    try {
        // Indent -1 keeps the record on one line, and newlines inside texts are escaped, so one
        // record can't spread over two lines. The strict handler throws on bad UTF-8 instead of
        // replacing it.
        text = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt; // invalid UTF-8 in a text
    }
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        // In JSON a slash can only stand inside a string, where the escaped form means the same:
        // "a/b" becomes "a\/b".
        if (c == '/') out += '\\';
        out += c;
    }
    out += '\n';
    return out;
}

std::vector<std::string> processArguments() {
    std::vector<std::string> args;
    auto raw = platform::FileIO::read("/proc/self/cmdline");
    if (!raw) return args;
    size_t start = 0;
    for (size_t i = 0; i < raw->size(); ++i)
        if ((*raw)[i] == '\0') {
            // Each argument ends with a NUL, so "app", NUL, "--x", NUL gives two entries; an empty
            // argument is kept as an empty string.
            args.push_back(raw->substr(start, i - start));
            start = i + 1;
        }
    return args;
}

// Owns the watch and the pair it is given. The stop flag belongs to the ledger, which must
// therefore join this thread before it goes away. The flag is read only between checks, so the
// join can last as long as one sleep and one check.
void* watchThreadMain(void* arg) {
    auto* pair = static_cast<std::pair<StallWatch*, std::atomic<bool>*>*>(arg);
    StallWatch* watch = pair->first;
    std::atomic<bool>* stop = pair->second;
    delete pair;
    std::uint64_t sleepNs = watch->begin();
    while (!stop->load(std::memory_order_relaxed)) {
        // Rounded up to whole microseconds.
        std::uint64_t micros = (sleepNs + 999) / 1000;
        timespec ts{static_cast<time_t>(micros / 1'000'000), static_cast<long>((micros % 1'000'000) * 1000)};
        // nanosleep writes the time still left back into ts, so a sleep cut short by a signal goes
        // on for the remainder.
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
        sleepNs = watch->check();
    }
    delete watch;
    return nullptr;
}

} // namespace

StallLedger::StallLedger(StallLedgerConfiguring config, StallProbes probes)
    : config_(std::move(config)),
      probes_(std::move(probes)),
      clock_(&platform::Dispatch::clock()),
      main_(platform::Dispatch::main()),
      writer_(platform::Dispatch::serial("stall-ledger.writer")),
      version_(platform::Bundle::shortVersion() + " (" + platform::Bundle::buildNumber() + ")"),
      pid_(static_cast<int>(::getpid())) {
    // An override replaces the whole support folder, so supportName is not appended: "/tmp/x"
    // gives "/tmp/x/stalls".
    fs::path home = config_.homeOverride.empty() ? platform::Paths::dataHome() / config_.supportName
                                                 : fs::path(config_.homeOverride);
    folder_ = (home / "stalls").string();
}

StallLedger::~StallLedger() {
    // The thread is joined first because its loop uses this ledger and stop_ until it returns.
    if (hasThread_) {
        stop_ = true;
        pthread_join(thread_, nullptr);
    }
    // Expires the weak pointers before the sync below: a job that has already passed its check
    // finishes during the sync, and one that runs later does nothing.
    alive_.reset();
    writer_->sync([] {}); // a write in progress finishes before the ledger goes
}

StallLedger& StallLedger::shared() {
    static StallLedger* ledger = new StallLedger(); // lives to the end of the process
    return *ledger;
}

std::uint64_t StallLedger::nowNs() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->now().time_since_epoch()).count());
}

// ---- the watchdog's start and the spans

void StallLedger::startWatch(const std::vector<std::string>& args, Driver driver) {
    if (!config_.enabled) return;
    if (config_.homeOverride.empty())
        for (const auto& a : args)
            if (a.rfind("--selftest", 0) == 0) return; // self-test launches run without the watchdog
    // A rejected setting leaves running_ false, so spans can still be opened and closed but their
    // records are dropped.
    if (auto error = checkIntervals(config_)) {
        std::lock_guard lock(lock_);
        cfgError_ = error;
        return;
    }
    auto toNs = [](double s) { return static_cast<std::uint64_t>(s * 1e9); };
    StallWatch::Settings settings{toNs(config_.pingInterval), toNs(config_.stallThreshold),
                                  toNs(config_.heartbeatInterval), 0};
    // The stall threshold counts as at least 0.5 s here: 0.25 s gives a hang limit of 2 s, and 1 s
    // gives 4 s.
    settings.hang = 4 * std::max<std::uint64_t>(settings.stall, 500'000'000);
    {
        std::lock_guard lock(lock_);
        // Test and set happen under one lock, so of two concurrent calls only one goes on to
        // create a watch.
        if (running_) return;
        running_ = true;
        startedNs_ = nowNs();
    }
    // When the start runs on the main thread its handle is known at once; otherwise the first
    // answer fills it in.
    if (main_->isCurrent())
        mainPthread_.store(static_cast<std::uintptr_t>(pthread_self()), std::memory_order_release);

    auto watch = std::make_unique<StallWatch>(*this, settings);
    if (driver == Driver::Manual) {
        manualWatch_ = std::move(watch);
        return;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 0x40000);
    // On the heap because this function may return before the new thread has read its argument.
    auto* arg = new std::pair<StallWatch*, std::atomic<bool>*>(watch.get(), &stop_);
    if (pthread_create(&thread_, &attr, watchThreadMain, arg) == 0) {
        // Given up only after the thread exists; if creation fails, the unique_ptr still frees the
        // watch.
        watch.release(); // the thread owns it now
        // Thread names are limited to 15 characters on Linux.
        pthread_setname_np(thread_, std::string("stall-ledger.watch").substr(0, 15).c_str());
        hasThread_ = true;
    } else {
        delete arg;
    }
    pthread_attr_destroy(&attr);
}

void StallLedger::answer() {
    if (mainPthread_.load(std::memory_order_relaxed) == 0)
        mainPthread_.store(static_cast<std::uintptr_t>(pthread_self()), std::memory_order_release);
    // The time is stored before the sequence number, whose release store publishes it: a reader
    // that acquires the new number also sees a time at least that recent.
    answeredNs_.store(nowNs(), std::memory_order_relaxed);
    // Copies the newest number sent, so if sentSeq_ has gone from 7 to 8 before this runs, one
    // answer settles both.
    answeredSeq_.store(sentSeq_.load(std::memory_order_relaxed), std::memory_order_release);
}

void StallLedger::setLaunched() {
    std::lock_guard lock(lock_);
    launched_ = true;
}

StallSpan StallLedger::beginSpan(const std::string& name) {
    if (!config_.actions.count(name)) {
        std::lock_guard lock(lock_);
        ++dropped_;
        return {};
    }
    std::uint64_t now = nowNs();
    std::lock_guard lock(lock_);
    if (openSpans_.size() >= kMaxOpenSpans) {
        // At the cap the span that started earliest makes room. Its later endSpan finds no entry
        // and writes no record.
        auto earliest = std::min_element(openSpans_.begin(), openSpans_.end(), [](const auto& a, const auto& b) {
            return a.second.startNs < b.second.startNs;
        });
        openSpans_.erase(earliest);
    }
    // Counting up before use makes 1 the first id and keeps 0 for untracked spans. Ids are not
    // reused, so a late end can't close someone else's span.
    ++nextSpan_;
    openSpans_[nextSpan_] = {name, now};
    return {nextSpan_};
}

void StallLedger::endSpan(StallSpan span, bool ok) {
    if (span.id == 0) return;
    // Taken before the lock, so time spent waiting for the lock is not charged to the span.
    std::uint64_t now = nowNs();
    Record record;
    {
        std::lock_guard lock(lock_);
        auto it = openSpans_.find(span.id);
        if (it == openSpans_.end()) return; // ended already, abandoned, or removed at the cap
        // Copied because the erase destroys the map's entry, while the name and start are still
        // needed.
        OpenSpan open = it->second;
        openSpans_.erase(it);
        // A span with no measurable length is closed without a record, which also keeps the
        // unsigned subtraction below from wrapping.
        if (open.startNs >= now) return;
        record = base("span");
        record["name"] = open.name;
        // Rounded to the nearest millisecond: 1,600,000 ns gives 2, and 400,000 ns gives 0.
        record["ms"] = static_cast<std::int64_t>(std::llround(static_cast<double>(now - open.startNs) / 1e6));
        record["result"] = ok ? "ok" : "failed";
        // This span has already left the map, so "spans" names only the others still open.
        Record state = stateFieldsLocked(now);
        for (auto it2 = state.begin(); it2 != state.end(); ++it2)
            if (!record.contains(it2.key())) record[it2.key()] = it2.value();
    }
    // Called outside the block above because enqueue takes the same lock, which is not recursive.
    enqueue(std::move(record), false);
}

// The caller must hold lock_, as both stateSnapshot and endSpan do.
StallLedger::Record StallLedger::stateFieldsLocked(std::uint64_t now) const {
    Record state = Record::object();
    bool running = launched_ || (now > startedNs_ && now - startedNs_ > kLaunchPhaseNs);
    state["phase"] = running ? "running" : "launching";
    if (!openSpans_.empty()) {
        // The set sorts the names and merges duplicates: two open "doc.open" spans are listed
        // once. With no span open the key is left out.
        std::set<std::string> names;
        for (const auto& [id, span] : openSpans_) names.insert(span.name);
        state["spans"] = std::vector<std::string>(names.begin(), names.end());
    }
    return state;
}

StallLedger::Record StallLedger::stateSnapshot(std::uint64_t now) const {
    std::lock_guard lock(lock_);
    return stateFieldsLocked(now);
}

bool StallLedger::running() const {
    std::lock_guard lock(lock_);
    return running_;
}

std::optional<std::string> StallLedger::cfgError() const {
    std::lock_guard lock(lock_);
    return cfgError_;
}

std::optional<std::string> StallLedger::writeError() const {
    std::lock_guard lock(lock_);
    return writeError_;
}

void StallLedger::askHeartbeat() { heartbeatAsked_.store(true, std::memory_order_relaxed); }

int StallLedger::droppedNames() const {
    std::lock_guard lock(lock_);
    return dropped_;
}

int StallLedger::writesOnMain() const {
    std::lock_guard lock(lock_);
    return mainWrites_;
}

size_t StallLedger::openSpanCount() const {
    std::lock_guard lock(lock_);
    return openSpans_.size();
}

std::string StallLedger::ledgerPath() const { return folder_ + "/" + kCurrentName; }

// ---- the writer half

StallLedger::Record StallLedger::base(const std::string& kind) const {
    double t = platform::secondsSince1970(clock_->wallNow());
    Record r = Record::object();
    r["v"] = 1;
    r["kind"] = kind;
    // Rounded to milliseconds: 12.34567 becomes 12.346.
    r["t"] = std::round(t * 1000) / 1000;
    r["app"] = config_.appKey;
    r["ver"] = version_;
    r["pid"] = pid_;
    return r;
}

void StallLedger::enqueue(Record record, bool now) {
    std::unique_lock lock(lock_);
    if (!running_) return;
    pending_.push_back(std::move(record));
    while (pending_.size() > kMaxPending) pending_.pop_front();
    // An urgent record gets a job of its own even when a delayed one is scheduled; the delayed job
    // then writes whatever has arrived since, or finds the list empty and returns.
    if (flushScheduled_ && !now) return; // the write already scheduled takes it along
    flushScheduled_ = true;
    lock.unlock();
    submitWrite(now);
}

void StallLedger::submitWrite(bool now) {
    std::weak_ptr<int> alive = alive_;
    auto job = [this, alive] {
        if (alive.expired()) return;
        writePending();
    };
    if (now)
        writer_->async(std::move(job));
    else
        platform::Dispatch::asyncAfter(writer_, kBatchDelay, std::move(job));
}

bool StallLedger::ensureFolder(const std::string& path) {
    std::error_code ec;
    // Follows symbolic links, so a link to a folder is accepted as a folder.
    auto status = fs::status(path, ec);
    if (fs::exists(status)) {
        if (fs::is_directory(status)) return true;
        std::lock_guard lock(lock_);
        writeError_ = "folder " + path + ": a file is in the way";
        return false;
    }
    // Cleared so that a failure which sets no errno isn't reported with the code of some earlier
    // call.
    errno = 0;
    if (platform::Paths::makePrivateFolder(path)) return true;
    int err = errno;
    std::lock_guard lock(lock_);
    writeError_ = "folder " + path + ": " + (err ? std::strerror(err) : "could not be created");
    return false;
}

void StallLedger::writePending() {
    std::deque<Record> batch;
    {
        std::lock_guard lock(lock_);
        // Taking the records and clearing the flag under one lock means a record added later
        // schedules its own write instead of relying on this one.
        batch.swap(pending_);
        flushScheduled_ = false;
        if (main_->isCurrent() && !batch.empty()) ++mainWrites_;
    }
    if (batch.empty()) return;
    // The batch has already left pending_, so from here on a failure drops it and leaves only a
    // message in writeError_.
    if (!ensureFolder(folder_)) return;

    std::string out;
    for (auto& record : batch) {
        // Addresses are looked up here, on the writer queue, rather than by the caller of enqueue.
        if (record.is_object() && record.contains("_addresses"))
            StallSymbols::symbolicate(record, StallSymbols::ourRoot(), StallSymbols::lookupLoaded);
        // A record that can't be written as JSON is skipped, and the rest of the batch still goes
        // out.
        if (auto line = recordLine(record)) out += *line;
    }
    const std::string path = ledgerPath();
    auto fail = [&](std::string text) {
        std::lock_guard lock(lock_);
        writeError_ = std::move(text);
    };
    struct stat st {};
    // Counts the batch in advance: 999,900 bytes plus 200 rotates, while exactly 1,000,000 in
    // total does not. A batch is never split, so a large one may exceed the limit in a fresh file.
    if (::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) + out.size() > kRotateBytes) {
        std::string previous = folder_ + "/" + kPreviousName;
        // rename replaces an older previous file, so only one rotated file is kept.
        if (::rename(path.c_str(), previous.c_str()) != 0) {
            fail(fmt::format("rotate {}: errno {}; batch of {} dropped", path, errno, batch.size()));
            return;
        }
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        fail(fmt::format("open {}: errno {}", path, errno));
        return;
    }
    size_t done = 0;
    // write may take only part of the data, so the loop goes on from the first byte not yet
    // written.
    while (done < out.size()) {
        ssize_t n = ::write(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A result of 0 sets no errno, so EIO stands in for it. The code is saved before later
            // calls can change it.
            int err = n < 0 ? errno : EIO;
            fail(fmt::format("write {}: errno {}, {} bytes left", path, err, out.size() - done));
            ::close(fd);
            return;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

void StallLedger::flushAndWait() {
    // Shared with the job because the wait may time out first; the job can then still signal a
    // live semaphore.
    auto done = std::make_shared<platform::Semaphore>(0);
    std::uint32_t delay = _flushDelayForTests.load();
    std::uint64_t t0 = nowNs();
    flushing_.store(true, std::memory_order_release);
    std::weak_ptr<int> alive = alive_;
    // The queue is serial, so this runs after any write already in progress, and that time counts
    // against the wait too.
    writer_->async([this, alive, done, delay] {
        if (delay != 0) ::usleep(delay);
        if (!alive.expired()) writePending();
        done->signal();
    });
    done->wait(kFlushBound);
    // Added before the flag is cleared, so a reader that acquires the cleared flag also sees this
    // wait in the total.
    flushWaitNs_.fetch_add(nowNs() - t0, std::memory_order_release);
    flushing_.store(false, std::memory_order_release);
}

// ---- the static calls

void StallLedger::start() { shared().startWatch(processArguments()); }
void StallLedger::markLaunched() { shared().setLaunched(); }
StallSpan StallLedger::begin(const std::string& name) { return shared().beginSpan(name); }
void StallLedger::end(StallSpan span, bool ok) { shared().endSpan(span, ok); }
bool StallLedger::isRunning() { return shared().running(); }
std::optional<std::string> StallLedger::configError() { return shared().cfgError(); }
void StallLedger::flushNow() { shared().flushAndWait(); }
std::string StallLedger::path() { return shared().ledgerPath(); }
std::optional<std::string> StallLedger::lastWriteError() { return shared().writeError(); }
void StallLedger::_heartbeatNow() { shared().askHeartbeat(); }
int StallLedger::_droppedNames() { return shared().droppedNames(); }
int StallLedger::_writesOnMain() { return shared().writesOnMain(); }
// Really creates a missing folder, and a failure replaces the shared ledger's last write error.
bool StallLedger::_failSafeProbe(const std::string& dir) { return shared().ensureFolder(dir); }
