// Translation through the local model: the text cut into paragraphs, each
// paragraph put to the tool's plain mode, and the growing translation reported
// as an unbroken run of leading paragraphs completes.
#include "app/ai/QmrNativeAI.h"

#include "platform/text/Utf8.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace QmrNativeAI {

namespace {

constexpr auto kParagraphLimit = std::chrono::seconds(150);

std::string trimmedLine(const std::string& line) {
    size_t a = line.find_first_not_of(" \t");
    return a == std::string::npos ? std::string() : line;
}

icu::Locale localeOf(const std::string& code) {
    std::string tag = code;
    for (char& c : tag)
        if (c == '_') c = '-';
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(tag, status);
    return U_FAILURE(status) ? icu::Locale() : locale;
}

// Same language and script; a difference in region alone does not count.
bool sameLanguage(const std::string& a, const std::string& b) {
    icu::Locale la = localeOf(a), lb = localeOf(b);
    return std::string(la.getLanguage()) == lb.getLanguage() &&
           std::string(la.getScript()) == lb.getScript();
}

bool modelUsable() {
    auto status = nlohmann::json::parse(fmStatus(), nullptr, false);
    return status.is_object() && status.value("available", false) == true;
}

std::string instructionsFor(const std::string& from, const std::string& to) {
    std::string text = from.empty() || from == "auto"
                           ? "Translate the text into " + languageName(to) + "."
                           : "Translate the text from " + languageName(from) + " into " +
                                 languageName(to) + ".";
    return text + " Reply with the translation only: no notes, no quotes, no explanation. Keep "
                  "line breaks where the text has them.";
}

} // namespace

std::vector<std::string> paragraphs(const std::string& text) {
    std::string lf;
    lf.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            lf += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            lf += text[i];
        }
    }
    std::vector<std::string> found;
    std::string current;
    auto finish = [&] {
        std::string p(platform::text::trimWhitespace(current));
        if (!p.empty()) found.push_back(std::move(p));
        current.clear();
    };
    size_t start = 0;
    while (start <= lf.size()) {
        size_t end = lf.find('\n', start);
        if (end == std::string::npos) end = lf.size();
        std::string line = lf.substr(start, end - start);
        if (trimmedLine(line).empty()) {
            finish();
        } else {
            if (!current.empty()) current += '\n';
            current += line;
        }
        start = end + 1;
    }
    finish();
    return found;
}

std::string languageName(const std::string& code) {
    if (code.empty()) return code;
    icu::Locale locale = localeOf(code);
    if (locale.isBogus() || std::string(locale.getLanguage()).empty()) return code;
    icu::UnicodeString name;
    locale.getDisplayName(icu::Locale("en", "US"), name);
    std::string out;
    name.toUTF8String(out);
    // ICU echoes a code it does not know; the code itself is the better answer then.
    return out.empty() || out == locale.getLanguage() ? code : out;
}

std::optional<std::string> TranslationProgress::add(size_t index, std::string translated) {
    if (index >= source_.size()) return std::nullopt;
    done_[index] = std::move(translated);
    size_t k = 0;
    while (done_.count(k)) ++k;
    if (k <= emitted_ || k >= source_.size()) return std::nullopt;
    emitted_ = k;
    std::string partial;
    for (size_t i = 0; i < k; ++i) {
        if (i) partial += "\n\n";
        partial += done_.at(i);
    }
    return partial;
}

std::string TranslationProgress::result() const {
    std::string all;
    for (size_t i = 0; i < source_.size(); ++i) {
        if (i) all += "\n\n";
        auto it = done_.find(i);
        all += it != done_.end() ? it->second : source_[i];
    }
    return all;
}

TranslateOutcome translate(const std::string& text, const std::string& from, const std::string& to,
                           const std::function<void(const std::string&)>& onPartial,
                           const std::function<bool()>& stop) {
    const Failure stopped{"Translation stopped.", "stopped"};
    auto wanted = [&] { return !stop || !stop(); };
    std::vector<std::string> parts = paragraphs(text);
    if (parts.empty()) return std::string();
    if (from != "auto" && !from.empty() && sameLanguage(from, to))
        return Failure{"This page is already in " + languageName(from) +
                           ". Pick another language in the To menu.",
                       "same"};
    if (!wanted()) return stopped;
    if (!modelUsable()) return Failure{kNoLocalModel, "unsupported"};

    const std::vector<std::string> args = {"--instructions", instructionsFor(from, to)};
    TranslationProgress progress(parts);
    for (size_t i = 0; i < parts.size(); ++i) {
        // Each paragraph can take the tool minutes: none starts for nobody.
        if (!wanted()) return stopped;
        FMResult run = runFM(args, parts[i], kParagraphLimit, stop);
        if (!wanted()) return stopped;
        if (run.code == 1 || run.code == 2) return Failure{kNoLocalModel, "unsupported"};
        if (run.code == 5)
            return Failure{"Translation stopped: the local model took too long.", "error"};
        if (run.code != 0) {
            std::string err(platform::text::trimWhitespace(run.err));
            return Failure{"Translation stopped: " + (err.empty() ? "the local model failed." : err),
                           "error"};
        }
        std::string translated(platform::text::trimWhitespace(run.out));
        // An empty answer leaves the paragraph as it was, like one that never came back.
        if (translated.empty()) continue;
        if (auto partial = progress.add(i, std::move(translated)); partial && onPartial)
            onPartial(*partial);
    }
    return progress.result();
}

} // namespace QmrNativeAI
