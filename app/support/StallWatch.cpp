/*
 * Follows one ping at a time through its life. nextCycle() posts it, and check() passes it to
 * answered() or unanswered(), writes a heartbeat when one is due or asked for, and lets
 * nextCycle() choose the next sleep. The first check past the stall threshold goes through
 * firstSighting(), which saves state, processor ticks and stack for the records that hang() and
 * writeStall() build. No new ping is posted while one is open, so the per-ping fields belong to
 * seq_ and are reset with it. begin() comes before check(), both on one thread, because these
 * fields have no lock; answers arrive through the ledger's atomics.
 */
#include "app/support/StallWatch.h"

#include "app/support/StallLedger.h"

#include <cmath>

namespace {
constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kSpanAbandonNs = 3'600'000'000'000ull; // an hour

double round2(double v) { return std::round(v * 100) / 100; }

// Merges `extra` into `record`; the record's own fields win.
void mergeUnder(nlohmann::json& record, const nlohmann::json& extra) {
    for (auto it = extra.begin(); it != extra.end(); ++it)
        if (!record.contains(it.key())) record[it.key()] = it.value();
}
} // namespace

StallWatch::StallWatch(StallLedger& ledger, Settings settings)
    : ledger_(ledger), settings_(settings), frames_(kFrameCap, 0) {}

std::uint64_t StallWatch::begin() {
    std::uint64_t now = ledger_.nowNs();
    heartbeat("start", now);
    heartbeatDue_ = now + settings_.heartbeat;
    return nextCycle();
}

// Aims the next check at the moment the stall threshold is reached, without sleeping longer than
// one ping interval. With ping 100 ms and stall 250 ms, a ping 200 ms old gives 50 ms. At or past
// the threshold, or within 1 ms of it, the sleep is 1 ms.
std::uint64_t StallWatch::computedSleep(std::uint64_t now) const {
    std::uint64_t waited = now - sentAt_;
    if (waited < settings_.stall) {
        std::uint64_t remaining = settings_.stall - waited;
        if (remaining > kMs) return std::min(settings_.ping, remaining);
    }
    return kMs;
}

std::uint64_t StallWatch::nextCycle() {
    // After the first sighting only the answer or the hang threshold is awaited, so the normal
    // interval is enough.
    if (unanswered_ && handled_) return settings_.ping;
    if (unanswered_) return computedSleep(ledger_.nowNs());

    // Post a new ping.
    ++seq_;
    ledger_.sentSeq_.store(seq_, std::memory_order_relaxed);
    flushAtSend_ = ledger_.flushWaitNs_.load(std::memory_order_acquire);
    // The post is bracketed by two stamps. answered() uses the gap between them to tell a slow
    // post from a slow main thread.
    sendPrep_ = ledger_.nowNs();
    StallLedger* ledger = &ledger_;
    ledger_.main_->async([ledger] { ledger->answer(); });
    sentAt_ = ledger_.nowNs();
    sampleCount_ = 0;
    snapshot_.reset();
    ticks_.reset();
    handled_ = hangRecorded_ = traced_ = false;
    // The main thread may have become blocked at any time since its last answer, so half of that
    // gap is added to the estimated length, capped at half the ping interval. With ping 1000 ms, a
    // gap of 600 ms gives 300 ms and a gap of 3000 ms gives 500 ms. It is 0 before the first
    // answer.
    slack_ = (lastAnswer_ != 0 && lastAnswer_ <= sendPrep_)
                 ? std::min(settings_.ping / 2, (sendPrep_ - lastAnswer_) / 2)
                 : 0;
    ++pings_;
    return computedSleep(sentAt_);
}

std::uint64_t StallWatch::check() {
    std::uint64_t now = ledger_.nowNs();
    bool isAnswered = ledger_.answeredSeq_.load(std::memory_order_acquire) == seq_;
    unanswered_ = !isAnswered;
    if (isAnswered)
        answered(now);
    else
        unanswered(now);

    if (now >= heartbeatDue_) {
        heartbeat("hourly", now);
        // Counted from now and not from the missed due time, so a long suspension is followed by
        // one heartbeat, not a burst. A request that arrives together with the hourly one stays
        // set for the next check.
        heartbeatDue_ = now + settings_.heartbeat;
    } else if (ledger_.heartbeatAsked_.exchange(false)) {
        heartbeat("asked", now);
    }
    return nextCycle();
}

void StallWatch::answered(std::uint64_t) {
    std::uint64_t answeredNs = ledger_.answeredNs_.load(std::memory_order_relaxed);
    lastAnswer_ = answeredNs;
    std::uint64_t flushNow = ledger_.flushWaitNs_.load(std::memory_order_acquire);
    openMs_ = 0;
    if (answeredNs <= sentAt_) {
        // Answered before the post-send stamp: when posting itself took a
        // stall's time, the watch thread was held up, not the main thread.
        if (sentAt_ - sendPrep_ >= settings_.stall) ++ambiguous_;
        return;
    }
    // The return above guarantees answeredNs > sentAt_, so this unsigned difference cannot wrap.
    std::uint64_t rtt = answeredNs - sentAt_;
    if (rtt < settings_.stall) return;
    // Time spent in the ledger's flush since the send raises the bar. With stall 250 ms and rtt
    // 400 ms, a flush wait of 200 ms makes it an own wait (400 < 450), while 100 ms leaves it a
    // stall (400 >= 350).
    if (rtt < settings_.stall + (flushNow - flushAtSend_)) {
        ++ownWaits_; // the main thread was waiting in the ledger's own flush
        return;
    }
    if (traced_) return;
    // Asked again because a debugger may have attached after the first sighting, or the answer may
    // have come before any sighting.
    if (ledger_.probes_.traced && ledger_.probes_.traced()) return;
    writeStall(rtt);
    ++stalls_;
}

void StallWatch::unanswered(std::uint64_t now) {
    std::uint64_t elapsed = now - sentAt_;
    openMs_ = elapsed / kMs;
    if (elapsed >= settings_.stall && !handled_) {
        firstSighting(now, elapsed);
        return;
    }
    if (hangRecorded_ || !handled_ || traced_) return;
    if (elapsed >= settings_.hang) hang();
}

void StallWatch::firstSighting(std::uint64_t now, std::uint64_t elapsed) {
    snapshot_ = ledger_.stateSnapshot(now);
    traced_ = ledger_.probes_.traced && ledger_.probes_.traced();
    if (traced_) {
        handled_ = true; // no sample and no record for this ping
        return;
    }
    auto* sampler = ledger_.probes_.sampler.get();
    // Attaching is retried at each sighting until it succeeds, and needs the main thread's handle
    // to have been published.
    if (!samplerReady_ && sampler) {
        std::uintptr_t thread = ledger_.mainPthread_.load(std::memory_order_acquire);
        if (thread != 0) samplerReady_ = sampler->attach(thread);
    }
    if (ledger_.probes_.cpuTicks) ticks_ = ledger_.probes_.cpuTicks();
    sampleCount_ = 0;
    // The probes above take time, so the answer is checked once more; a stack taken after it would
    // show unrelated work.
    if (samplerReady_ && ledger_.answeredSeq_.load(std::memory_order_acquire) != seq_)
        sampleCount_ = sampler->sample(frames_.data(), kFrameCap, ledger_.answeredSeq_, seq_);
    handled_ = true;
    if (elapsed >= settings_.hang) hang();
}

void StallWatch::hang() {
    // The main thread is waiting in the ledger's own flush; a later check may
    // still record the hang.
    if (ledger_.flushing_.load(std::memory_order_acquire)) return;
    auto record = ledger_.base("hang");
    // A later "stall" record for the same ping carries the same id, so the two can be joined.
    record["id"] = seq_;
    record["ms_seen"] = openMs_;
    record["sampled"] = sampleCount_ != 0;
    record["_addresses"] = std::vector<std::uintptr_t>(frames_.begin(), frames_.begin() + sampleCount_);
    if (snapshot_) mergeUnder(record, *snapshot_);
    ledger_.enqueue(std::move(record), true);
    hangRecorded_ = true;
}

void StallWatch::writeStall(std::uint64_t rtt) {
    std::uint64_t now = ledger_.nowNs();
    // There is no snapshot when the answer came before a check saw the ping late; the state is
    // then that of the moment after the stall.
    nlohmann::json state = snapshot_ ? *snapshot_ : ledger_.stateSnapshot(now);

    nlohmann::json load = nlohmann::json::object();
    const auto& probes = ledger_.probes_;
    load["cores"] = probes.activeCores ? probes.activeCores() : 0;
    if (probes.loadAverage1)
        if (auto la = probes.loadAverage1()) load["la1"] = round2(*la);
    if (ticks_ && probes.cpuTicks) {
        auto later = probes.cpuTicks();
        if (later && later->size() == ticks_->size() && later->size() % 4 == 0) {
            std::uint64_t busy = 0, idle = 0;
            for (size_t i = 0; i < later->size(); i += 4) {
                // Subtraction in 32 bits survives one wrap of a counter: from 4294967290 to 5 is
                // 11 ticks. Index 2 is idle; the other three count as busy.
                auto diff = [&](size_t k) { return static_cast<std::uint32_t>((*later)[i + k] - (*ticks_)[i + k]); };
                busy += static_cast<std::uint64_t>(diff(0)) + diff(1) + diff(3);
                idle += diff(2);
            }
            if (busy + idle != 0)
                load["cpu"] = std::round(static_cast<double>(busy) / static_cast<double>(busy + idle) * 1000) / 1000;
        }
    }

    auto record = ledger_.base("stall");
    record["id"] = seq_;
    record["ms_seen"] = rtt / kMs;
    // "ms_seen" is the measured part, cut to whole milliseconds, and "ms" adds the slack and
    // rounds: rtt 412.7 ms with slack 100 ms gives 412 and 513.
    record["ms"] = static_cast<std::int64_t>(std::llround(static_cast<double>(slack_ + rtt) / 1e6));
    record["sampled"] = sampleCount_ != 0;
    // Entries past sampleCount_ may be left from an earlier ping, so only the filled part is
    // copied.
    record["_addresses"] = std::vector<std::uintptr_t>(frames_.begin(), frames_.begin() + sampleCount_);
    record["load"] = std::move(load);
    mergeUnder(record, state);
    ledger_.enqueue(std::move(record), false);
}

void StallWatch::heartbeat(const char* why, std::uint64_t now) {
    auto record = ledger_.base("heartbeat");
    record["why"] = why;
    record["pings"] = pings_;
    record["stalls"] = stalls_;
    record["ambiguous"] = ambiguous_;
    record["own_waits"] = ownWaits_;
    if (openMs_ != 0) record["open_ms"] = openMs_;
    long long cpuMicros = ledger_.probes_.threadCpuMicros ? ledger_.probes_.threadCpuMicros() : -1;
    // Rounds to hundredths of a millisecond: 12344 microseconds become 12.34.
    record["watch_cpu_ms"] = cpuMicros < 0 ? -1.0 : std::round(static_cast<double>(cpuMicros) / 10) / 100;
    std::uint64_t started;
    std::vector<std::pair<std::string, std::uint64_t>> abandoned;
    {
        std::lock_guard lock(ledger_.lock_);
        started = ledger_.startedNs_;
        for (auto it = ledger_.openSpans_.begin(); it != ledger_.openSpans_.end();) {
            // A span can start after `now` was read; the first test keeps the unsigned difference
            // from wrapping. Expired spans are only collected here, so that lock_ is released
            // before their records are built and enqueued.
            if (it->second.startNs < now && now - it->second.startNs > kSpanAbandonNs) {
                abandoned.emplace_back(it->second.name, now - it->second.startNs);
                it = ledger_.openSpans_.erase(it);
            } else {
                ++it;
            }
        }
    }
    record["up_s"] = std::round(static_cast<double>(now - started) / 10'000'000) / 100;
    record["ping_ms"] = static_cast<std::int64_t>(ledger_.config_.pingInterval * 1000);
    record["threshold_ms"] = static_cast<std::int64_t>(ledger_.config_.stallThreshold * 1000);
    ledger_.enqueue(std::move(record), false);
    // Only this counter restarts: "stalls" covers the time since the previous heartbeat, while
    // pings, ambiguous and own_waits are running totals.
    stalls_ = 0;
    for (auto& [name, age] : abandoned) {
        auto span = ledger_.base("span");
        span["name"] = name;
        span["ms"] = age / kMs;
        span["result"] = "abandoned";
        ledger_.enqueue(std::move(span), false);
    }
}
