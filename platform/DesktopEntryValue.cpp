/*
 * Reads desktop entry text in two separate steps. The parser splits lines into groups and keys but
 * leaves values escaped; the caller passes a value through the unescaper when it wants the plain
 * text. Malformed lines are skipped and never reported.
 */
#include "platform/DesktopEntryValue.h"

#include <algorithm>

namespace platform {

std::string unescapeDesktopValue(const std::string &raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            out += raw[i];
            continue;
        }
        // Consuming the escaped character here keeps it from starting another escape: two
        // backslashes and an "s" give one backslash and an "s", not a space.
        const char next = raw[++i];
        switch (next) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        default:
            out += next;
            break;
        }
    }
    return out;
}

DesktopEntryGroups parseDesktopEntry(const std::string &text) {
    DesktopEntryGroups groups;
    std::string group;
    std::size_t at = 0;
    while (at < text.size()) {
        auto newline = text.find('\n', at);
        if (newline == std::string::npos)
            newline = text.size();
        std::string line = text.substr(at, newline - at);
        at = newline + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            group = line.substr(1, line.size() - 2);
            continue;
        }
        const auto equals = line.find('=');
        // Keys ahead of the first group header have no group to belong to and are dropped.
        if (equals == std::string::npos || group.empty())
            continue;
        std::string key = line.substr(0, equals);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
            key.pop_back();
        std::string value = line.substr(equals + 1);
        // A blank value makes the search return npos; the min turns that into erasing everything.
        value.erase(0, std::min(value.find_first_not_of(" \t"), value.size()));
        // emplace leaves an existing key alone, also when the same group header appears twice.
        groups[group].emplace(key, value);
    }
    return groups;
}

} // namespace platform
