#pragma once
// Text recognition of images: lines of text with their boxes. The process
// has one recogniser, Tesseract by default; tests put a fake in its place.
//
// Recognition is slow (a page takes a second or more): never call it on the
// main thread.
#include "platform/image/Bitmap.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ocr {

// One recognised word, its box as its line's.
struct Word {
    std::string text; // UTF-8
    double x = 0, y = 0, width = 0, height = 0;
};

// One recognised line. The box is normalised to the image (0 to 1 each way)
// with the origin at the bottom left, so a page rendered upright maps onto
// PDF user space by scaling alone. `words` are the line's words with their
// own boxes, normalised the same way; a recogniser that does not tell them
// leaves them empty.
struct Line {
    std::string text; // UTF-8, without a trailing line end
    double x = 0, y = 0, width = 0, height = 0;
    std::vector<Word> words;
};

class Recognizer {
public:
    virtual ~Recognizer() = default;
    // The lines in reading order; none when recognition fails. `dpi` is the
    // image's resolution when known (0: let the recogniser guess). Safe to
    // call from several threads at once.
    virtual std::optional<std::vector<Line>> recognize(const image::Bitmap& image, int dpi = 0) = 0;
};

// Tesseract: the LSTM engine, automatic page layout, one line per text line,
// reading the given packs ("eng", "deu"), or without any, the process's
// languages (OcrLanguages.h) as they are at each call. Each calling thread
// keeps one engine and reuses it for every image it recognises while the
// languages stay the same. Fails every call when a pack cannot be loaded.
std::shared_ptr<Recognizer> makeTesseractRecognizer(std::vector<std::string> languages = {});

// The process's recogniser (Tesseract unless one was set).
std::shared_ptr<Recognizer> recognizer();
// Replaces it; null restores Tesseract.
void setRecognizer(std::shared_ptr<Recognizer> recognizer);

} // namespace platform::ocr
