/*
 * Converts the editor's document model to JSON and back. Writing lists the model's members one for
 * one, while reading trusts nothing: member() checks that a value exists and has the wanted type,
 * and fromJson() passes over entries of the wrong shape. A page's incomplete message therefore
 * still yields a usable document. Locked blocks travel through the same path as editable ones.
 */
#include "app/editor/codec/EditDocument.h"

namespace editor {

std::string blockText(const Block& block) {
    std::string text;
    for (const auto& run : block.runs) text += run.text;
    return text;
}

namespace {

nlohmann::json styleJson(const TextStyle& s) {
    return {{"bold", s.bold},   {"italic", s.italic}, {"underline", s.underline},
            {"font", s.font},   {"sizePt", s.sizePt}, {"color", s.color}};
}

// Looks a key up and checks its type without converting: the number 1 read as a bool gives the
// fallback, as does null. An integer such as 12 does count for a double, because is_number()
// covers both integers and floats.
template <typename T> T member(const nlohmann::json& object, const char* key, T fallback) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    if (it == object.end()) return fallback;
    if constexpr (std::is_same_v<T, bool>) {
        return it->is_boolean() ? it->template get<bool>() : fallback;
    } else if constexpr (std::is_same_v<T, double>) {
        return it->is_number() ? it->template get<double>() : fallback;
    } else {
        return it->is_string() ? it->template get<std::string>() : fallback;
    }
}

TextStyle styleFrom(const nlohmann::json& j) {
    TextStyle s;
    s.bold = member(j, "bold", false);
    s.italic = member(j, "italic", false);
    s.underline = member(j, "underline", false);
    s.font = member(j, "font", std::string());
    s.sizePt = member(j, "sizePt", 0.0);
    // Written as a negated range so that NaN, which fails both comparisons, also becomes 0, the
    // document's default. Negative sizes and 10000 or more end up there too.
    if (!(s.sizePt > 0 && s.sizePt < 10000)) s.sizePt = 0;
    s.color = member(j, "color", std::string());
    return s;
}

} // namespace

nlohmann::json toJson(const EditDocument& document) {
    // Starting from array() makes a document without blocks write [] and not null.
    auto blocks = nlohmann::json::array();
    for (const auto& block : document.blocks) {
        auto runs = nlohmann::json::array();
        for (const auto& run : block.runs)
            runs.push_back({{"text", run.text}, {"style", styleJson(run.style)}});
        blocks.push_back({{"id", block.id},
                          {"locked", block.locked},
                          {"align", block.align},
                          {"lockedLabel", block.lockedLabel},
                          {"runs", std::move(runs)}});
    }
    return {{"format", document.format},
            {"blocks", std::move(blocks)},
            {"cannotCarry", document.cannotCarry}};
}

EditDocument fromJson(const nlohmann::json& json) {
    EditDocument document;
    document.format = member(json, "format", std::string());
    if (!json.is_object()) return document;
    if (auto blocks = json.find("blocks"); blocks != json.end() && blocks->is_array()) {
        for (const auto& b : *blocks) {
            // A bad entry is dropped without leaving a gap; the blocks after it keep their order
            // and their own ids.
            if (!b.is_object()) continue;
            Block block;
            block.id = member(b, "id", std::string());
            block.locked = member(b, "locked", false);
            block.align = member(b, "align", std::string());
            block.lockedLabel = member(b, "lockedLabel", std::string());
            if (auto runs = b.find("runs"); runs != b.end() && runs->is_array()) {
                for (const auto& r : *runs) {
                    if (!r.is_object()) continue;
                    TextRun run;
                    run.text = member(r, "text", std::string());
                    if (auto style = r.find("style"); style != r.end()) run.style = styleFrom(*style);
                    block.runs.push_back(std::move(run));
                }
            }
            document.blocks.push_back(std::move(block));
        }
    }
    if (auto why = json.find("cannotCarry"); why != json.end() && why->is_array()) {
        // Entries that are not strings are skipped one by one, so the remaining phrases survive.
        for (const auto& w : *why)
            if (w.is_string()) document.cannotCarry.push_back(w.get<std::string>());
    }
    return document;
}

} // namespace editor
