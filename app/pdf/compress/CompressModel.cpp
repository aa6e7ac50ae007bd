/*
 * Takes one PDF from loading, through changes of settings, to a compressed result, with all state
 * kept on the main queue. A settings action stores the choices and re-arms a timer; when it fires,
 * recompute() copies what the pass needs and hands it to a global queue. The outcome returns to
 * the main queue, where publishOutcome() compares its generation number with the current one
 * before touching any field. Field changes after loading go through publish(), which stores and
 * then notifies, so observers can read the new value at once.
 */
#include "app/pdf/compress/CompressModel.h"

#include "app/pdf/PDFCompress.h"
#include "platform/ByteCount.h"
#include "platform/Defaults.h"
#include "platform/FileIO.h"
#include "platform/pdfdoc/PdfDocument.h"

#include <cmath>
#include <vector>

using platform::Dispatch::main;

// What one background pass brings back. When compression throws, only error is set; after may be
// null even beside good data, when the result cannot be drawn.
struct CompressModel::Outcome {
    std::optional<std::string> error;
    std::shared_ptr<const std::string> data;
    std::optional<PDFCompressReport> report;
    Image after;
};

std::shared_ptr<CompressModel> CompressModel::load(const std::string& path) {
    auto bytes = platform::FileIO::read(path);
    if (!bytes || bytes->empty()) return nullptr;
    auto opened = platform::pdf::PdfDocument::openBytes(*bytes);
    // Stays -1 for an encrypted PDF, which still loads; any other status but Ok ends the load.
    int64_t pages = -1;
    if (opened.status == platform::pdf::OpenStatus::Ok)
        pages = opened.document->pageCount();
    else if (opened.status != platform::pdf::OpenStatus::Encrypted)
        return nullptr;
    opened.document.reset();

    std::shared_ptr<CompressModel> m(new CompressModel());
    m->path_ = path;
    // Read before the move on the next line, which leaves the string's contents unspecified.
    m->inSize_ = int64_t(bytes->size());
    m->inData_ = std::make_shared<const std::string>(std::move(*bytes));
    m->pageCount_ = pages;

    platform::Defaults& defaults = platform::Defaults::standard();
    // Two fallbacks: a missing key reads as "balanced", and a stored word that names no preset
    // becomes balanced too.
    m->preset_ = CompressPresets::fromRawValue(defaults.stringValue(kPresetKey, "balanced"))
                     .value_or(CompressPreset::balanced);
    m->grayscale_ = defaults.boolValue(kGrayKey, false);
    m->stripMetadata_ = defaults.boolValue(kStripKey, false);
    // The fine controls show the preset's own settings; target and custom
    // (only from a hand-edited store) keep 150 dpi and 72 %.
    if (auto options = CompressPresets::options(m->preset_)) m->apply(*options);

    // The anchor found here is reused for every after crop, so both pictures show the same spot.
    // An encrypted PDF yields no crop and leaves both fields empty.
    if (auto before = crop(*m->inData_, std::nullopt)) {
        m->beforeImage_ = before->image;
        m->anchor_ = before->anchor;
    }
    return m;
}

CompressModel::~CompressModel() = default;

// Tokens count up and are not reused, so a stale token cannot remove a later observer.
int CompressModel::observe(Observer observer) {
    int token = nextToken_++;
    observers_[token] = std::move(observer);
    return token;
}

void CompressModel::unobserve(int token) { observers_.erase(token); }

// Works on a copy, so an observer removed during a round is still called in that round.
void CompressModel::notify() {
    // An observer may add or remove observers while it runs.
    std::vector<Observer> now;
    for (const auto& [token, o] : observers_) now.push_back(o);
    for (const Observer& o : now)
        if (o) o();
}

// None of these setters compares old and new: setting an equal value notifies as well.
void CompressModel::setPreset(CompressPreset v) { publish(preset_, v); }
void CompressModel::setKeepResolution(bool v) { publish(keepResolution_, v); }
void CompressModel::setDpi(double v) { publish(dpi_, v); }
void CompressModel::setQuality(double v) { publish(quality_, v); }
void CompressModel::setGrayscale(bool v) { publish(grayscale_, v); }
void CompressModel::setStripMetadata(bool v) { publish(stripMetadata_, v); }
void CompressModel::setTargetMB(double v) { publish(targetMB_, v); }
void CompressModel::setShowFine(bool v) { publish(showFine_, v); }

void CompressModel::apply(const PDFCompressOptions& options) {
    publish(keepResolution_, !options.dpi.has_value());
    publish(dpi_, options.dpi ? double(*options.dpi) : 150.0);
    // Rounding absorbs floating-point error: 0.57 × 100 is 56.99999999999999 as a double and
    // becomes 57.
    publish(quality_, std::round(options.jpegQuality * 100));
}

void CompressModel::choose(CompressPreset preset) {
    setPreset(preset);
    if (auto options = CompressPresets::options(preset)) apply(*options);
    changed();
}

// The preset must be custom before changed() runs, since changed() decides from it which word to
// store.
void CompressModel::touchedFine() {
    setPreset(CompressPreset::custom);
    changed();
}

void CompressModel::touchedFineKeepPreset() { changed(); }

void CompressModel::changed() {
    platform::Defaults& defaults = platform::Defaults::standard();
    // Target and custom depend on this document, so the next window opens on Balanced.
    bool named = preset_ != CompressPreset::target && preset_ != CompressPreset::custom;
    defaults.set(kPresetKey, named ? CompressPresets::rawValue(preset_) : std::string("balanced"));
    defaults.set(kGrayKey, grayscale_);
    defaults.set(kStripKey, stripMetadata_);

    debounce_.cancel();
    // The model owns the timer, so a strong pointer in its callback would keep the model alive
    // through its own member.
    std::weak_ptr<CompressModel> weak = weak_from_this();
    debounce_ = platform::Dispatch::oneShot(main(), platform::seconds(kDebounceSeconds), [weak] {
        if (auto m = weak.lock()) m->recompute();
    });
    publish(working_, true);
}

void CompressModel::recompute() {
    // Numbers this request. If pass 1 is still running when pass 2 starts, outcome 1 finds
    // generation_ at 2 and is dropped.
    int64_t g = ++generation_;
    const PDFCompressOptions options = effectiveOptions();
    const bool toTarget = preset_ == CompressPreset::target;
    const long long target = targetBytes();
    const bool strip = stripMetadata_;
    const std::optional<Anchor> anchor = anchor_;
    // Shares ownership of the source bytes, so a running pass can finish reading them after the
    // model is gone.
    std::shared_ptr<const std::string> input = inData_;
    publish(working_, true);

    std::weak_ptr<CompressModel> weak = weak_from_this();
    platform::Dispatch::global(platform::QoS::UserInitiated)->async([=] {
        Outcome outcome;
        try {
            // A target pass takes only the byte count and the strip flag; resolution, quality and
            // grayscale play no part in it.
            PDFCompress::Result r = toTarget ? PDFCompress::compress(*input, target, strip)
                                             : PDFCompress::compress(*input, options);
            outcome.data = std::make_shared<const std::string>(std::move(r.data));
            outcome.report = std::move(r.report);
        } catch (const PDFCompressError& e) {
            outcome.error = e.description();
        } catch (const std::exception& e) {
            // Out of memory and the like: a failed pass, not a crash.
            outcome.error = std::string("This PDF could not be compressed (") + e.what() + ").";
        }
        if (outcome.data) {
            if (auto after = crop(*outcome.data, anchor)) outcome.after = after->image;
        }
        // mutable lets the captured outcome be moved onward; in a const closure it would be
        // copied.
        main()->async([weak, g, outcome = std::move(outcome)]() mutable {
            if (auto m = weak.lock()) m->publishOutcome(g, std::move(outcome));
        });
    });
}

void CompressModel::publishOutcome(int64_t g, Outcome outcome) {
    if (g != generation_) return; // a newer request will publish
    publish(working_, false);
    // Both error and data are replaced each time: a success clears the old error, a failure clears
    // the old result.
    publish(errorText_, std::move(outcome.error));
    publish(outData_, std::move(outcome.data));
    publish(report_, std::move(outcome.report));
    publish(afterImage_, std::move(outcome.after));
}

PDFCompressOptions CompressModel::effectiveOptions() const {
    // Lossless ignores the resolution, quality and grayscale fields; only metadata stripping
    // carries over.
    if (preset_ == CompressPreset::lossless) {
        PDFCompressOptions o = PDFCompressOptions::lossless;
        o.stripMetadata = stripMetadata_;
        return o;
    }
    std::optional<int> dpi;
    // Truncates: 149.9 becomes 149.
    if (!keepResolution_) dpi = int(dpi_);
    return PDFCompressOptions(dpi, quality_ / 100.0, grayscale_, stripMetadata_, true);
}

// 10 gives 10,000,000 bytes; a fraction of a byte is cut off.
long long CompressModel::targetBytes() const { return (long long)(targetMB_ * 1'000'000.0); }

std::string CompressModel::beforeText() const { return platform::formatByteCountFile(uint64_t(inSize_)); }

// The result is tested first, so the previous size stays up while a new pass runs.
std::string CompressModel::afterText() const {
    if (outData_) return platform::formatByteCountFile(outData_->size());
    return failed() ? "\u2014" : "\u2026";
}

bool CompressModel::failed() const { return errorText_.has_value() && !working_; }

CompressModel::Preview CompressModel::beforePreview() const {
    return beforeImage_ ? Preview::picture : Preview::none;
}

CompressModel::Preview CompressModel::afterPreview() const {
    // A new result on its way leaves the last picture up until it arrives.
    if (afterImage_) return Preview::picture;
    if (working_) return Preview::waiting;
    // Before the first compression has started a result is still due; after
    // a failure, or a result that could not be drawn, nothing more comes.
    return outData_ || errorText_ ? Preview::none : Preview::waiting;
}

std::optional<long long> CompressModel::savedPercent() const {
    if (!outData_ || inSize_ <= 0) return std::nullopt;
    return percentSaved(inSize_, int64_t(outData_->size()));
}

// Multiplying before dividing keeps the fraction: 1000 to 996 is 400 / 1000, shown as 0, and 1000
// to 1100 gives -10.
long long CompressModel::percentSaved(int64_t in, int64_t out) {
    if (in <= 0) return 0;
    // In whole numbers, so that 900 of 1000 bytes is exactly 10 % and not
    // 9.999… truncated to 9.
    return (in - out) * 100 / in;
}

bool CompressModel::canSave() const {
    // Strictly smaller: a result of equal size cannot be saved.
    return outData_ && !working_ && int64_t(outData_->size()) < inSize_;
}

std::optional<std::string> CompressModel::skipNote() const {
    if (!report_) return std::nullopt;
    return skipNoteFor(report_->skipped);
}

std::optional<std::string> CompressModel::skipNoteFor(const std::map<std::string, int64_t>& skipped) {
    int64_t n = 0;
    std::string reasons;
    // A std::map is already in ascending key order.
    for (const auto& [reason, count] : skipped) {
        // Matched by full text, so rewording either reason where it is produced would make it
        // appear in the note.
        if (reason == "already small" || reason == "not drawn directly (alpha masks and similar)")
            continue;
        n += count;
        if (!reasons.empty()) reasons += "; ";
        reasons += reason;
    }
    // Reached with 0 for an empty table or one holding only the two reasons passed over above.
    if (n < 1) return std::nullopt;
    return std::to_string(n) + " image" + (n == 1 ? "" : "s") + " kept as they were (" + reasons + ").";
}
