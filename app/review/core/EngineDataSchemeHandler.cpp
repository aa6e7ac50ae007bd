#include "app/review/core/EngineDataSchemeHandler.h"

#include "app/support/EngineLocators.h"
#include "platform/FileIO.h"
#include "platform/url/UrlComponents.h"

#include <map>

namespace fs = std::filesystem;

namespace {

const char* const kEngineSchemeScript = "window.__qmrEngineScheme = 'xqengine://pdfjs/';";

platform::SchemeResponse notFound() {
    platform::SchemeResponse response;
    response.status = 404;
    response.contentType = "text/plain";
    response.headers = {{"Content-Type", "text/plain"},
                        {"Access-Control-Allow-Origin", SchemeReplies::anyOrigin}};
    response.body = "not found";
    return response;
}

// Pages and their module scripts need their real types (a module script is
// refused under any other); data files are opaque bytes except WebAssembly.
std::string pageContentType(const fs::path& file) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html"},        {".htm", "text/html"},
        {".js", "text/javascript"},    {".mjs", "text/javascript"},
        {".css", "text/css"},          {".json", "application/json"},
        {".wasm", "application/wasm"}, {".svg", "image/svg+xml"},
        {".png", "image/png"},         {".jpg", "image/jpeg"},
        {".gif", "image/gif"},         {".ftl", "text/plain"},
        {".txt", "text/plain"},
    };
    auto it = types.find(file.extension().string());
    return it == types.end() ? "application/octet-stream" : it->second;
}

bool isInside(const fs::path& target, const fs::path& folder) {
    std::string prefix = folder.string();
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    return target.string().compare(0, prefix.size(), prefix) == 0;
}

// The file's bytes when it lies inside the folder both as written and once
// symbolic links are followed; none otherwise.
std::optional<std::string> readInside(const fs::path& target, const fs::path& folder) {
    if (!isInside(target, folder)) return std::nullopt;
    std::error_code ec;
    fs::path realFolder = fs::canonical(folder, ec);
    if (ec) return std::nullopt;
    fs::path realTarget = fs::canonical(target, ec);
    if (ec || !isInside(realTarget, realFolder) || !fs::is_regular_file(realTarget, ec))
        return std::nullopt;
    return platform::FileIO::read(realTarget);
}

std::vector<std::string> pathPieces(const std::string& decoded) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= decoded.size()) {
        size_t slash = decoded.find('/', start);
        if (slash == std::string::npos) slash = decoded.size();
        if (slash > start) pieces.push_back(decoded.substr(start, slash - start));
        start = slash + 1;
    }
    return pieces;
}

// The engine folder whose top-level HTML pages are the tool pages: two levels
// above the reader folder (engine/vendor/pdfjs) in either layout.
fs::path toolFolder(const fs::path& readerFolder) {
    return readerFolder.lexically_normal().parent_path().parent_path();
}

bool isToolPageName(const std::string& name) {
    return fs::path(name).extension() == ".html";
}

} // namespace

const std::set<std::string>& EngineDataSchemeHandler::folders() {
    static const std::set<std::string> names = {"cmaps", "standard_fonts", "iccs", "wasm"};
    return names;
}

void EngineDataSchemeHandler::install(platform::WebViewConfig& config) {
    config.registerScheme(scheme, std::make_shared<EngineDataSchemeHandler>());
    config.addUserScript({kEngineSchemeScript, platform::UserScriptTime::documentStart, true});
}

fs::path EngineDataSchemeHandler::readerFolder() {
    return fs::path(readerHTMLPath()).parent_path().lexically_normal();
}

SchemeReplies::Answer EngineDataSchemeHandler::answer(const std::string& url, const fs::path& folder) {
    auto parts = platform::UrlComponents::split(url);
    if (!parts || parts->host != std::optional<std::string>("pdfjs")) return notFound();
    auto decoded = platform::percentDecode(parts->path);
    if (!decoded) return notFound();
    // A decoded NUL would cut the file name short where the system reads it
    // ("reader.html%00.png" reads reader.html): no control character passes.
    for (unsigned char c : *decoded)
        if (c < 0x20 || c == 0x7F) return notFound();
    // Split after decoding, so an escaped "/" is a separator like any other
    // and cannot smuggle a climb into one piece.
    std::vector<std::string> pieces = pathPieces(*decoded);
    fs::path root = folder.lexically_normal();
    bool page = pieces.size() >= 2 && pieces.front() == "page";
    bool data = pieces.size() == 2 && folders().count(pieces.front());
    bool tool = pieces.size() == 2 && pieces.front() == "tool" && isToolPageName(pieces[1]);
    if (!page && !data && !tool) return notFound();

    if (tool) {
        fs::path tools = toolFolder(root);
        auto bytes = readInside((tools / pieces[1]).lexically_normal(), tools);
        if (!bytes) return notFound();
        return SchemeReplies::served("text/html", std::move(*bytes), false, SchemeReplies::anyOrigin);
    }

    fs::path target = root;
    for (size_t i = page ? 1 : 0; i < pieces.size(); ++i) target /= pieces[i];
    target = target.lexically_normal();
    auto bytes = readInside(target, root);
    if (!bytes) return notFound();

    std::string type = page ? pageContentType(target)
                            : (target.extension() == ".wasm" ? "application/wasm"
                                                             : "application/octet-stream");
    return SchemeReplies::served(std::move(type), std::move(*bytes), false, SchemeReplies::anyOrigin);
}

std::optional<std::string> EngineDataSchemeHandler::pageAddress(const std::string& fileAddress,
                                                                const fs::path& folder) {
    std::string path;
    std::string tail;
    if (fileAddress.rfind("file:", 0) == 0) {
        auto parts = platform::UrlComponents::split(fileAddress);
        if (!parts || parts->scheme != "file") return std::nullopt;
        auto decoded = platform::percentDecode(parts->path);
        if (!decoded) return std::nullopt;
        path = *decoded;
        if (parts->query) tail += "?" + *parts->query;
        if (parts->fragment) tail += "#" + *parts->fragment;
    } else {
        path = fileAddress;
    }
    if (path.empty() || path.front() != '/') return std::nullopt;
    fs::path normal = fs::path(path).lexically_normal();
    fs::path root = folder.lexically_normal();
    if (!isInside(normal, root)) {
        if (normal.parent_path() != toolFolder(root) || !isToolPageName(normal.filename().string()))
            return std::nullopt;
        return std::string(toolBase) + platform::percentEncodeQueryPart(normal.filename().string()) + tail;
    }
    std::string relative = normal.lexically_relative(root).string();
    return std::string(pageBase) + platform::percentEncodeQueryPart(relative) + tail;
}

void EngineDataSchemeHandler::start(std::shared_ptr<platform::SchemeTask> task) {
    SchemeReplies::deliver(*task, answer(task->request().url, readerFolder()));
}
