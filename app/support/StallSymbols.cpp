/*
 * Rewrites a stall record's raw stack addresses as text, in the record itself. symbolicate()
 * passes each address to a lookup, names the frame by its demangled symbol or by image name plus
 * offset, and keeps those whose image lies under a given root. Lookup and root are parameters, so
 * it can run on made-up images; lookupLoaded() and ourRoot() supply the values for the running
 * process. What those two derive from the executable and install paths is held in function-local
 * statics, worked out on first use.
 */
#include "app/support/StallSymbols.h"

#include "platform/Bundle.h"

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <dlfcn.h>
#include <filesystem>

namespace StallSymbols {
namespace {

constexpr size_t kMaxName = 160;
constexpr size_t kMaxOurs = 6;

std::string hex(std::uintptr_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lx", static_cast<unsigned long>(v));
    return buf;
}

// The load address of the main executable, found through a function that is
// linked into it (this file is part of a static library the executable links).
std::uintptr_t mainImageBase() {
    static const std::uintptr_t base = [] {
        Dl_info info{};
        // A failed lookup gives 0. lookupLoaded() has already refused a null base, so 0 matches no
        // image and the loader's own name is used.
        if (dladdr(reinterpret_cast<void*>(&mainImageBase), &info) == 0) return std::uintptr_t{0};
        return reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    }();
    return base;
}

} // namespace

std::string imageName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<ImageHit> lookupLoaded(std::uintptr_t address) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(address), &info) == 0 || info.dli_fbase == nullptr) return std::nullopt;
    ImageHit hit;
    hit.base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    // The dynamic loader names the main program by argv[0], which may be relative.
    static const std::string exe = platform::Bundle::executablePath().string();
    if (hit.base == mainImageBase() && !exe.empty())
        hit.imagePath = exe;
    else if (info.dli_fname)
        hit.imagePath = info.dli_fname;
    if (info.dli_sname) hit.symbol = info.dli_sname;
    return hit;
}

const std::string& ourRoot() {
    static const std::string root = [] {
        std::string r = platform::Bundle::root().string();
        if (r.empty()) r = platform::Bundle::executablePath().string();
        // An empty result stays empty: a lone "/" would be a prefix of every absolute path, while
        // symbolicate() takes an empty root to match nothing.
        if (!r.empty() && r.back() != '/') r += '/';
        return r;
    }();
    return root;
}

std::string demangle(std::string_view name) {
    std::string out(name);
    std::string_view body = name;
    // Accepts names with one more leading underscore, so "__Z3foov" is handled as "_Z3foov". The
    // emptiness test must come first, since front() and substr(1) are invalid on an empty view.
    if (!body.empty() && body.front() == '_' && body.substr(1, 2) == "_Z") body.remove_prefix(1);
    if (body.substr(0, 2) == "_Z") {
        int status = 0;
        // __cxa_demangle needs a terminated string, which a string_view does not promise. The text
        // it returns is from malloc, hence free() below, which also accepts the null of a failure.
        std::string mangled(body);
        char* text = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
        if (status == 0 && text) {
            std::string d = text;
            // A trailing return type is noise in a frame list; keep it only
            // when it is what the name is about (a function type).
            auto arrow = d.rfind(" -> ");
            if (arrow != std::string::npos) {
                std::string after = d.substr(arrow + 4);
                bool endsCall = d.size() >= 2 && d.compare(d.size() - 2, 2, "()") == 0;
                if (after.find('(') == std::string::npos || endsCall) d.resize(arrow);
            }
            out = std::move(d);
        }
        std::free(text);
    }
    if (out.size() > kMaxName) out.resize(kMaxName);
    return out;
}

void symbolicate(nlohmann::json& record, const std::string& root, const Lookup& lookup) {
    auto it = record.find("_addresses");
    if (it == record.end()) return;
    nlohmann::json addresses = std::move(*it);
    record.erase("_addresses");
    if (!addresses.is_array()) return;
    // The whole list is checked before any value is read, so one bad entry leaves the record with
    // neither "top" nor "ours".
    for (const auto& a : addresses)
        if (!a.is_number_unsigned()) return;

    nlohmann::json ours = nlohmann::json::array();
    std::string top;
    for (size_t j = 0; j < addresses.size(); ++j) {
        std::uintptr_t value = addresses[j].get<std::uintptr_t>();
        // Return addresses point just past the call; step back into it.
        std::uintptr_t looked = j == 0 ? value : value - 1;
        auto hit = lookup(looked);
        if (!hit) {
            if (j == 0) top = "0x" + hex(looked);
            continue;
        }
        // The offset is taken from the load address, so it does not depend on where the image was
        // mapped: 0x7f0000001234 in libx.so loaded at 0x7f0000000000 gives "libx.so+0x1234".
        std::string frame = !hit->symbol.empty()
                                ? demangle(hit->symbol)
                                : imageName(hit->imagePath) + "+0x" + hex(looked - hit->base);
        if (j == 0) top = frame + " (" + imageName(hit->imagePath) + ")";
        // Only the last kept frame is compared, so A, A, B, A becomes A, B, A, and a foreign frame
        // between two equal ones does not separate them.
        if (!root.empty() && hit->imagePath.rfind(root, 0) == 0 && ours.size() < kMaxOurs &&
            (ours.empty() || ours.back().get<std::string>() != frame))
            ours.push_back(frame);
    }
    if (!top.empty()) record["top"] = top;
    record["ours"] = std::move(ours);
}

} // namespace StallSymbols
