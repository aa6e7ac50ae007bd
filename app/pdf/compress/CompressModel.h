#pragma once
// The state of the Compress window for one PDF: the chosen preset and fine
// settings (three of them kept across launches in the defaults store), the
// latest compressed result with its report, and before/after crops of the
// same spot of a page.
//
// Threading: every accessor and action is for the main queue. A change is
// debounced by 0.25 s on the main queue; the compression and the after crop
// then run on a global queue and come back to the main queue, where only the
// outcome of the latest request is published (older ones are dropped, never
// cancelled). The model is shared: pending and running work hold it weakly,
// so a model that goes away simply discards what arrives later.
//
// Observers are called on the main queue after every change of a published
// value (preset, fine settings, target, working, result, error, images).
#include "app/pdf/PDFCompressOptions.h"
#include "app/pdf/PDFCompressReport.h"
#include "app/pdf/compress/CompressPreset.h"
#include "platform/Dispatch.h"
#include "platform/image/Bitmap.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class CompressModel : public std::enable_shared_from_this<CompressModel> {
public:
    // A preview crop: 420 × 300 pixels showing 210 × 150 points of a page at
    // two pixels per point.
    using Image = std::shared_ptr<const platform::image::Bitmap>;
    static constexpr int kCropPixelWidth = 420;
    static constexpr int kCropPixelHeight = 300;

    // Page index and centre of the crop, in points from the lower-left corner
    // of the page as it is displayed.
    struct Anchor {
        int page = 0;
        double x = 0;
        double y = 0;
        friend bool operator==(const Anchor&, const Anchor&) = default;
    };
    struct Crop {
        Image image;
        Anchor anchor;
    };

    // Defaults keys.
    static constexpr const char* kPresetKey = "qmrCompressPreset";
    static constexpr const char* kGrayKey = "qmrCompressGray";
    static constexpr const char* kStripKey = "qmrCompressStrip";
    // How long a change waits for the next one before a compression starts.
    static constexpr double kDebounceSeconds = 0.25;

    // A model for the PDF at `path`: nothing when the file cannot be read, is
    // empty or does not open as a PDF (a password-protected PDF opens; its
    // compression then fails with the password sentence). Reads the settings
    // kept in the defaults store and makes the before crop; starts no
    // compression.
    static std::shared_ptr<CompressModel> load(const std::string& path);

    ~CompressModel();
    CompressModel(const CompressModel&) = delete;
    CompressModel& operator=(const CompressModel&) = delete;

    // ---- Observation ----
    using Observer = std::function<void()>;
    int observe(Observer observer);
    void unobserve(int token);

    // ---- Loaded once ----
    const std::string& path() const { return path_; }
    const std::string& inData() const { return *inData_; }
    int64_t inSize() const { return inSize_; }
    // -1 when the document is locked by a password and its pages cannot be counted.
    int64_t pageCount() const { return pageCount_; }

    // ---- Published ----
    CompressPreset preset() const { return preset_; }
    bool keepResolution() const { return keepResolution_; }
    double dpi() const { return dpi_; }
    double quality() const { return quality_; } // percent
    bool grayscale() const { return grayscale_; }
    bool stripMetadata() const { return stripMetadata_; }
    double targetMB() const { return targetMB_; } // megabytes of 1,000,000 bytes
    bool showFine() const { return showFine_; }
    bool working() const { return working_; }
    const std::shared_ptr<const std::string>& outData() const { return outData_; }
    const std::optional<PDFCompressReport>& report() const { return report_; }
    const std::optional<std::string>& errorText() const { return errorText_; }
    const Image& beforeImage() const { return beforeImage_; }
    const Image& afterImage() const { return afterImage_; }
    const std::optional<Anchor>& anchor() const { return anchor_; }
    int64_t generation() const { return generation_; }

    // Setters only store and notify; the actions below say when a
    // compression follows.
    void setPreset(CompressPreset v);
    void setKeepResolution(bool v);
    void setDpi(double v);
    void setQuality(double v);
    void setGrayscale(bool v);
    void setStripMetadata(bool v);
    void setTargetMB(double v);
    void setShowFine(bool v);

    // ---- Actions ----
    // Shows a preset's settings in the fine controls: keepResolution exactly
    // when the options have no dpi; dpi from the options (150 without one);
    // quality as jpegQuality × 100 rounded half away from zero. Leaves the
    // preset, grayscale and strip settings alone and starts nothing.
    void apply(const PDFCompressOptions& options);
    // Sets the preset, applies its options when it has any, then changed().
    void choose(CompressPreset preset);
    // A resolution or quality control was touched: the preset becomes custom.
    void touchedFine();
    // A setting that keeps the preset (grayscale, metadata, target) changed.
    void touchedFineKeepPreset();
    // Stores the kept settings, and schedules one compression 0.25 s after
    // the last of a burst of changes; `working` turns true at once.
    void changed();
    // Starts a compression now with the settings of this moment.
    void recompute();

    // ---- Derived ----
    PDFCompressOptions effectiveOptions() const;
    // The target of the target preset, in bytes.
    long long targetBytes() const;
    std::string beforeText() const; // the source size, file style
    // The result's size; "…" while one is due, "—" once the latest
    // compression failed.
    std::string afterText() const;
    // The latest compression failed and no other is due: the error stands
    // where the result would be, and nothing is in progress.
    bool failed() const;
    // What a preview tile shows. The before tile has its picture or none (it
    // never changes after loading). The after tile waits while a result is
    // due, and has none after a failure or when the result cannot be drawn.
    enum class Preview { picture, waiting, none };
    Preview beforePreview() const;
    Preview afterPreview() const;
    // Whole percent saved, truncated toward zero; 0 or negative when the
    // result is not smaller; nothing without a result.
    std::optional<long long> savedPercent() const;
    bool canSave() const;
    // "n images kept as they were (reason; reason)." for the skip reasons a
    // person can act on; nothing when there are none.
    std::optional<std::string> skipNote() const;

    // The preview crop of a PDF: with an anchor that page and spot, else the
    // first of the first 12 pages with under 400 characters of text (else
    // page 0), centred on its busiest region. Nothing when the bytes do not
    // open, the document has no pages or the page cannot be drawn. Safe on
    // any thread.
    static std::optional<Crop> crop(const std::string& data, std::optional<Anchor> anchor);

    // Whole percent of `in` saved by `out`, truncated toward zero.
    static long long percentSaved(int64_t in, int64_t out);
    // The skip note for a table of skip reasons (see skipNote()).
    static std::optional<std::string> skipNoteFor(const std::map<std::string, int64_t>& skipped);

private:
    CompressModel() = default;
    void notify();
    template <typename T>
    void publish(T& field, T value) {
        field = std::move(value);
        notify();
    }

    struct Outcome;
    void publishOutcome(int64_t g, Outcome outcome);

    std::string path_;
    std::shared_ptr<const std::string> inData_;
    int64_t inSize_ = 0;
    int64_t pageCount_ = 0;

    CompressPreset preset_ = CompressPreset::balanced;
    bool keepResolution_ = false;
    double dpi_ = 150;
    double quality_ = 72;
    bool grayscale_ = false;
    bool stripMetadata_ = false;
    double targetMB_ = 10;
    bool showFine_ = false;
    bool working_ = false;
    std::shared_ptr<const std::string> outData_;
    std::optional<PDFCompressReport> report_;
    std::optional<std::string> errorText_;
    Image beforeImage_;
    Image afterImage_;
    std::optional<Anchor> anchor_;
    int64_t generation_ = 0;
    platform::Timer debounce_;

    std::map<int, Observer> observers_;
    int nextToken_ = 1;
};
