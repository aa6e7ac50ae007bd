/*
 * Finds or makes a PNG cover for each path and answers a map from path to file URL. A path whose
 * keyed file is already in the folder is answered from disk; the others go to a thumbnailer, with
 * a semaphore limiting how many are outstanding. Callbacks write the file and fill a shared
 * result, which the collecting thread returns once they have all answered or a wait runs out. The
 * asynchronous entry point runs this on a global queue and hands the map to the main queue.
 */
#include "app/library/history/HistoryCovers.h"

#include "app/support/ProcessValues.h"
#include "platform/Dispatch.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/Semaphore.h"
#include "platform/image/ImageCodec.h"
#include "platform/pdfdoc/PdfDocument.h"

#include <openssl/evp.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace HistoryCovers {

const std::string& dir() {
    static const std::string folder = kArchive + "/.covers";
    return folder;
}

std::string key(const std::string& path) {
    long long seconds = 0;
    long long size = 0;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        seconds = static_cast<long long>(st.st_mtim.tv_sec); // whole seconds, truncated
        size = static_cast<long long>(st.st_size);
    }
    std::string text = path + "|" + std::to_string(seconds) + "|" + std::to_string(size);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    // Each byte gives two digits, so the first 12 of the 32 digest bytes are used.
    for (unsigned i = 0; i < length && out.size() < 24; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out.substr(0, 24);
}

Thumbnailer pdfThumbnailer() {
    return [](const std::string& path, std::function<void(std::optional<std::string>)> done) {
        platform::Dispatch::global(platform::QoS::UserInitiated)->async([path, done] {
            std::optional<std::string> png;
            auto opened = platform::pdf::PdfDocument::open(path);
            if (opened.document && opened.document->pageCount() > 0) {
                auto& doc = *opened.document;
                auto box = doc.box(0);
                if (box && box->width() > 0 && box->height() > 0) {
                    // A rotation of 90 or 270 divides to 1 or 3, both odd, so width and height
                    // trade places; 0 and 180 leave them.
                    bool sideways = (doc.rotation(0) / 90) % 2 == 1;
                    double w = sideways ? box->height() : box->width();
                    double h = sideways ? box->width() : box->height();
                    platform::pdf::RenderOptions options;
                    // The smaller ratio makes both sides fit. A 595 x 842 page gives 1.109 and
                    // 1.014, so it is drawn at 1.014, about 603 x 854.
                    options.scale = std::min(330.0 * 2 / w, 427.0 * 2 / h);
                    if (auto bitmap = doc.render(0, options)) png = platform::image::encodePNG(*bitmap);
                }
            }
            // Let the document go before answering: once answered, the process
            // may be on its way out, and the PDF library must not be torn down
            // under a document still open on this thread.
            opened = {};
            done(std::move(png));
        });
    };
}

std::map<std::string, std::string> collect(const std::vector<std::string>& paths,
                                           const Thumbnailer& thumbnailer, const Limits& limits) {
    std::error_code ignored;
    platform::Paths::makePrivateFolder(dir());

    struct State {
        std::mutex mutex;
        std::condition_variable idle;
        int pending = 0;
        std::map<std::string, std::string> result;
    };
    auto state = std::make_shared<State>();
    // A limit of zero or less still admits one request; with no slots, each uncached path would
    // wait out `slotWait` and end the loop.
    auto slots = std::make_shared<platform::Semaphore>(std::max(1, limits.inFlight));
    bool stalled = false;

    for (const auto& path : paths) {
        const std::string cover = dir() + "/" + key(path) + ".png";
        const std::string url = "file://" + cover;
        if (fs::exists(cover, ignored)) {
            std::lock_guard lock(state->mutex);
            state->result[path] = url;
            continue;
        }
        if (!slots->wait(limits.slotWait)) {
            stalled = true; // every slot is held by a request that does not answer
            break;
        }
        {
            // Counted before the request starts, since it may answer at once on this very thread.
            // The lock is released before the call for the same reason: the callback takes this
            // mutex too.
            std::lock_guard lock(state->mutex);
            ++state->pending;
        }
        // The request may answer after we gave up waiting: it still writes the
        // cover for next time, and touches only the shared state.
        thumbnailer(path, [state, slots, path, cover, url](std::optional<std::string> png) {
            bool written =
                png && !png->empty() &&
                platform::FileIO::writeAtomic(cover, *png, platform::Paths::kPrivateFileMode).ok;
            {
                // The file is written before the lock is taken, so slow disk work does not hold up
                // other answers.
                std::lock_guard lock(state->mutex);
                if (written) state->result[path] = url;
                --state->pending;
            }
            state->idle.notify_all();
            slots->signal();
        });
    }

    std::unique_lock lock(state->mutex);
    // After a stall the long wait has already been spent, so the covers finished so far are
    // returned at once.
    if (!stalled) {
        state->idle.wait_for(lock, limits.answerWait, [&] { return state->pending == 0; });
    }
    // Copied while the lock is held, because a late callback may still add to the map.
    return state->result;
}

void render(const std::vector<std::string>& paths,
            std::function<void(std::map<std::string, std::string>)> completion) {
    platform::Dispatch::global(platform::QoS::UserInitiated)->async([paths, completion] {
        auto result = collect(paths, pdfThumbnailer());
        platform::Dispatch::main()->async([result = std::move(result), completion] { completion(result); });
    });
}

} // namespace HistoryCovers
