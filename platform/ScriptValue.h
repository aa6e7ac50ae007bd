#pragma once
// The one encoder for values placed into a page's script: JSON text with
// "<", "/", U+2028 and U+2029 escaped, so no value can end a <script> element
// or a JavaScript line. A value that cannot be encoded (text that is not
// UTF-8) gives "null".
#include <nlohmann/json.hpp>

#include <string>

namespace platform {

inline std::string scriptValue(const nlohmann::json& value) {
    std::string json;
    try {
        json = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return "null";
    }
    std::string out;
    out.reserve(json.size() + 16);
    for (size_t i = 0; i < json.size(); ++i) {
        char c = json[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '/') {
            out += "\\/";
        } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
                   (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
            out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace platform
