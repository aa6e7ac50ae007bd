#include "platform/ocr/Ocr.h"
#include "platform/ocr/OcrLanguages.h"

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <mutex>

namespace platform::ocr {
namespace {

// "eng+deu": the engine's way of naming several packs.
std::string joined(const std::vector<std::string>& languages) {
    std::string out;
    for (const auto& language : languages) out += (out.empty() ? "" : "+") + language;
    return out.empty() ? "eng" : out;
}

std::unique_ptr<tesseract::TessBaseAPI> startEngine(const std::string& languages) {
    auto fresh = std::make_unique<tesseract::TessBaseAPI>();
    // Keep the engine's own warnings (resolution guesses and the like)
    // out of the application's output.
    fresh->SetVariable("debug_file", "/dev/null");
    if (fresh->Init(nullptr, languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0) return nullptr;
    return fresh;
}

// One engine per thread: loading the models takes longer than reading a
// small page, and an engine must not be shared between threads. A call with
// other languages than the engine's starts a new engine.
struct ThreadEngine {
    std::unique_ptr<tesseract::TessBaseAPI> api;
    std::string languages;
    bool failed = false;

    tesseract::TessBaseAPI* get(const std::string& wanted) {
        if (wanted != languages) {
            if (api) api->End();
            api.reset();
            failed = false;
            languages = wanted;
        }
        if (api || failed) return api.get();
        api = startEngine(languages);
        // A pack that is listed but does not load leaves English to read with.
        if (!api && languages != "eng") api = startEngine("eng");
        if (!api) {
            failed = true;
            return nullptr;
        }
        api->SetPageSegMode(tesseract::PSM_AUTO);
        return api.get();
    }
    ~ThreadEngine() {
        if (api) api->End();
    }
};

// Grey over white: the engine binarises grey itself, and a quarter of the
// bytes of RGBA makes its copy cheaper.
std::vector<unsigned char> greyOnWhite(const image::Bitmap& image) {
    std::vector<unsigned char> grey(static_cast<size_t>(image.width) * image.height);
    const unsigned char* p = image.rgba.data();
    for (size_t i = 0; i < grey.size(); ++i, p += 4) {
        int lum = (p[0] * 54 + p[1] * 183 + p[2] * 19) >> 8;
        int a = p[3];
        grey[i] = static_cast<unsigned char>((lum * a + 255 * (255 - a)) / 255);
    }
    return grey;
}

class TesseractRecognizer : public Recognizer {
public:
    // No languages: the process's, asked at every call.
    explicit TesseractRecognizer(std::vector<std::string> languages) : languages_(std::move(languages)) {}

    std::optional<std::vector<Line>> recognize(const image::Bitmap& image, int dpi) override {
        if (image.empty() ||
            image.rgba.size() < static_cast<size_t>(image.width) * image.height * 4)
            return std::nullopt;
        thread_local ThreadEngine engine;
        // The engine spreads a line over OpenMP threads that spin while they
        // wait; on a busy computer that made one page take many times longer.
        // Dynamic teams let the runtime size each team to the processors the
        // load average leaves free (one on a busy computer). It is a setting
        // of the thread that starts the team, so it is made here, each time.
        omp_set_dynamic(1);
        tesseract::TessBaseAPI* api = engine.get(joined(languages_.empty() ? processLanguages() : languages_));
        if (!api) return std::nullopt;
        auto grey = greyOnWhite(image);
        api->SetImage(grey.data(), image.width, image.height, 1, image.width);
        if (dpi > 0) api->SetSourceResolution(dpi);
        if (api->Recognize(nullptr) != 0) {
            api->Clear();
            return std::nullopt;
        }
        std::vector<Line> lines;
        std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
        const double w = image.width, h = image.height;
        // Words are read with their lines: a word belongs to the last line
        // started, and a line without text takes none.
        bool inLine = false;
        if (it) {
            do {
                int left = 0, top = 0, right = 0, bottom = 0;
                if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
                    inLine = false;
                    std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                    if (!text) continue;
                    std::string line(text.get());
                    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
                    if (line.empty()) continue;
                    if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
                    lines.push_back({std::move(line), left / w, (h - bottom) / h, (right - left) / w,
                                     (bottom - top) / h});
                    inLine = true;
                }
                if (!inLine) continue;
                std::unique_ptr<char[]> word(it->GetUTF8Text(tesseract::RIL_WORD));
                if (!word || !*word.get()) continue;
                if (!it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) continue;
                lines.back().words.push_back(
                    {word.get(), left / w, (h - bottom) / h, (right - left) / w, (bottom - top) / h});
            } while (it->Next(tesseract::RIL_WORD));
        }
        api->Clear();
        return lines;
    }

private:
    std::vector<std::string> languages_;
};

std::mutex current_mutex;
std::shared_ptr<Recognizer>& current() {
    static std::shared_ptr<Recognizer> instance;
    return instance;
}

} // namespace

std::shared_ptr<Recognizer> makeTesseractRecognizer(std::vector<std::string> languages) {
    return std::make_shared<TesseractRecognizer>(std::move(languages));
}

std::set<std::string> installedLanguages() {
    static const std::set<std::string> installed = [] {
        std::set<std::string> out;
        // The engine knows where its packs are (TESSDATA_PREFIX or its own
        // folder); it lists them once it has loaded one.
        if (auto api = startEngine("eng")) {
            std::vector<std::string> found;
            api->GetAvailableLanguagesAsVector(&found);
            api->End();
            for (auto& language : found)
                if (language != "osd") out.insert(std::move(language));
        }
        return out;
    }();
    return installed;
}

std::shared_ptr<Recognizer> recognizer() {
    std::lock_guard lock(current_mutex);
    if (!current()) current() = makeTesseractRecognizer();
    return current();
}

void setRecognizer(std::shared_ptr<Recognizer> recognizer) {
    std::lock_guard lock(current_mutex);
    current() = std::move(recognizer);
}

} // namespace platform::ocr
