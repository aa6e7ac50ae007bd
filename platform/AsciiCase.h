#pragma once
// ASCII case folding for extensions, verbs and e-mail addresses: bytes
// outside A–Z pass unchanged, so UTF-8 text stays intact.
#include <string>

namespace platform {

inline std::string asciiLower(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

} // namespace platform
