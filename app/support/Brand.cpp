/*
 * Builds the brand record by laying the fields of brand.json over a built-in one. current() calls
 * fromResources() once and keeps the result, while fromResources() reads the file anew on each
 * call and takes from fallback() whatever is absent or of the wrong type.
 */
#include "app/support/Brand.h"

#include "platform/Bundle.h"
#include "platform/FileIO.h"

#include <nlohmann/json.hpp>

Brand::Brand(std::string name, std::string tagline, std::string endorsement, std::string domain,
             std::string category, std::map<std::string, bool> modules,
             std::optional<std::string> paletteAccent)
    : name(std::move(name)), tagline(std::move(tagline)), endorsement(std::move(endorsement)),
      domain(std::move(domain)), category(std::move(category)), modules(std::move(modules)),
      paletteAccent(std::move(paletteAccent)) {}

bool Brand::has(const std::string &module) const {
    auto it = modules.find(module);
    return it != modules.end() && it->second;
}

const Brand &Brand::fallback() {
    static const Brand brand("Quillmar", "One window, your whole library.", "by Lumevaro Studios",
                             "quillmar.app", "Document Studio",
                             {{"sort", true}, {"read", true}, {"compare", true}}, std::nullopt);
    return brand;
}

Brand Brand::fromResources(const std::filesystem::path &resourcesDir) {
    const Brand &base = fallback();
    if (resourcesDir.empty())
        return base;
    auto bytes = platform::FileIO::read(resourcesDir / "brand.json");
    if (!bytes)
        return base;
    // With exceptions off, a parse failure yields a discarded value, which is not an object, so
    // the next test covers broken text as well as a top-level array or number.
    auto json = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object())
        return base;

    // A member of another type counts as absent: a "name" of 5 gives the fallback's name.
    auto text = [&](const char *key, const std::string &otherwise) {
        auto it = json.find(key);
        return it != json.end() && it->is_string() ? it->get<std::string>() : otherwise;
    };
    std::map<std::string, bool> modules = base.modules;
    if (auto it = json.find("modules"); it != json.end() && it->is_object()) {
        std::map<std::string, bool> given;
        bool allBooleans = true;
        for (auto &[key, value] : it->items()) {
            if (!value.is_boolean())
                allBooleans = false;
            else
                given[key] = value.get<bool>();
        }
        // The given map replaces the fallback's whole and is not merged: {"sort": true} alone
        // turns "read" and "compare" off, and an empty object turns every module off. One value
        // that is not a boolean discards the lot.
        if (allBooleans)
            modules = std::move(given);
    }
    std::optional<std::string> accent;
    if (auto it = json.find("palette_accent"); it != json.end() && it->is_string())
        accent = it->get<std::string>();
    return Brand(text("name", base.name), text("tagline", base.tagline),
                 text("endorsement", base.endorsement), text("domain", base.domain),
                 text("category", base.category), std::move(modules), std::move(accent));
}

const Brand &Brand::current() {
    static const Brand brand = fromResources(platform::Bundle::resourcesDir());
    return brand;
}
