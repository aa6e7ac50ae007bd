// The OCR cache: one JSON file per state of a document in the support
// folder's "ocr" folder, named by a hash of the document's path, modification
// time and size and of the languages recognition reads, so that a changed
// document, or a change of languages, simply gets a new entry.
#include "app/review/core/ReviewWC.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/crypto/Digest.h"
#include "platform/ocr/OcrLanguages.h"

#include <sys/stat.h>

#include <string>

namespace fs = std::filesystem;

fs::path ReviewWC::ocrCacheDir() {
    // Recognised text is the documents' own: private, as the rest of the
    // support folder.
    fs::path dir = platform::Paths::supportDir() / "ocr";
    platform::Paths::makePrivateFolder(dir);
    return dir;
}

std::optional<std::string> ReviewWC::fileStampText(const std::string& path) {
    // stat follows links: a document changed through a link must get a new
    // stamp too, and the path as given keeps links apart from their targets.
    struct stat st{};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    long long seconds = st.st_mtim.tv_sec;
    if (seconds < 0 && st.st_mtim.tv_nsec > 0) ++seconds; // truncate towards zero
    return path + "|" + std::to_string(seconds) + "|" + std::to_string(static_cast<long long>(st.st_size));
}

std::optional<std::string> ReviewWC::ocrStampText(const std::string& path) {
    auto stamp = fileStampText(path);
    if (!stamp) return std::nullopt;
    // Text read with other languages is other text: a page read as English
    // alone reads "StraBe" where German reads "Straße".
    std::string languages;
    for (const auto& language : platform::ocr::processLanguages())
        languages += (languages.empty() ? "" : "+") + language;
    return *stamp + "|" + languages;
}

std::optional<std::string> ReviewWC::ocrCacheKey(const std::string& path) {
    auto stamp = ocrStampText(path);
    if (!stamp) return std::nullopt;
    return platform::crypto::sha256Hex(*stamp);
}

std::optional<std::map<long long, std::string>> ReviewWC::ocrCacheRead(const std::string& path) {
    auto key = ocrCacheKey(path);
    if (!key) return std::nullopt;
    auto bytes = platform::FileIO::read(ocrCacheDir() / (*key + ".json"));
    if (!bytes) return std::nullopt;
    auto entry = nlohmann::json::parse(*bytes, nullptr, false);
    if (!entry.is_object()) return std::nullopt;
    auto pages = entry.find("pages");
    if (pages == entry.end() || !pages->is_array()) return std::nullopt;
    for (const auto& record : *pages)
        if (!record.is_object()) return std::nullopt;
    std::map<long long, std::string> texts;
    for (const auto& record : *pages) {
        auto page = record.find("page");
        auto text = record.find("text");
        if (page == record.end() || !page->is_number_integer()) continue;
        if (text == record.end() || !text->is_string()) continue;
        const auto& value = text->get_ref<const std::string&>();
        if (value.empty()) continue;
        texts[page->get<long long>()] = value;
    }
    if (texts.empty()) return std::nullopt;
    return texts;
}

void ReviewWC::ocrCacheWrite(const std::string& path, const std::vector<OcrPageRecord>& pages) {
    auto key = ocrCacheKey(path);
    if (!key) return;
    std::string bytes;
    try {
        bytes = nlohmann::json{{"path", path}, {"pages", pages}}.dump();
    } catch (const nlohmann::json::exception&) {
        return; // text that is not UTF-8: nothing is cached
    }
    platform::FileIO::writeAtomic(ocrCacheDir() / (*key + ".json"), bytes, 0600);
}
