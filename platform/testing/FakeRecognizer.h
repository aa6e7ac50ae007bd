#pragma once
// A recogniser for tests: records each image it is given and answers what the
// test scripts. Header-only, so that only tests that use it link the OCR layer.
#include "platform/ocr/Ocr.h"

#include <functional>
#include <mutex>

namespace qmtest {

class FakeRecognizer final : public platform::ocr::Recognizer {
public:
    struct Call {
        int width = 0, height = 0, dpi = 0;
    };
    // What a call answers; by default one line "LINE <n>" (n counting calls
    // from 1) in the middle fifth of the image.
    std::function<std::optional<std::vector<platform::ocr::Line>>(const platform::image::Bitmap&, int n)> answer;

    std::optional<std::vector<platform::ocr::Line>> recognize(const platform::image::Bitmap& image,
                                                              int dpi) override {
        int n = 0;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back({image.width, image.height, dpi});
            n = static_cast<int>(calls_.size());
        }
        if (answer) return answer(image, n);
        return std::vector<platform::ocr::Line>{{"LINE " + std::to_string(n), 0.4, 0.4, 0.2, 0.2}};
    }
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// Installs a fake as the process's recogniser for one scope.
struct ScopedRecognizer {
    std::shared_ptr<FakeRecognizer> fake = std::make_shared<FakeRecognizer>();
    ScopedRecognizer() { platform::ocr::setRecognizer(fake); }
    ~ScopedRecognizer() { platform::ocr::setRecognizer(nullptr); }
};

} // namespace qmtest
