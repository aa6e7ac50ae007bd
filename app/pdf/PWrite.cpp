/*
 * Serialises a PObj by recursion, appending each nested value to the same string; escapeName
 * serves both name objects and dictionary keys.
 */
#include "app/pdf/PWrite.h"

namespace {
const char kHex[] = "0123456789ABCDEF";
}

std::string PWrite::escapeName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char ch : name) {
        // Where char is signed, bytes above 0x7F would give a negative index into kHex without
        // this cast. A space, 0x20, becomes "#20".
        unsigned char c = static_cast<unsigned char>(ch);
        bool escape = c < 0x21 || c > 0x7E;
        switch (c) {
        case '#': case '%': case '(': case ')': case '/': case '<': case '>':
        case '[': case ']': case '{': case '}': escape = true; break;
        default: break;
        }
        if (escape) {
            out += '#';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

void PWrite::write(const PObj& obj, std::string& into) {
    switch (obj.kind()) {
    case PObj::Kind::Bool: into += *obj.boolValue() ? "true" : "false"; break;
    // The stored text goes out unchanged, so "1.50" stays "1.50".
    case PObj::Kind::Num: into += *obj.numText(); break;
    case PObj::Kind::Name:
        into += '/';
        into += escapeName(*obj.nameValue());
        break;
    case PObj::Kind::Str: {
        const std::string& s = *obj.strValue();
        into += '<';
        // Each byte becomes two digits, so brackets and backslashes need no escaping: the bytes
        // "(A" give <2841>.
        for (char ch : s) {
            unsigned char c = static_cast<unsigned char>(ch);
            into += kHex[c >> 4];
            into += kHex[c & 15];
        }
        into += '>';
        break;
    }
    case PObj::Kind::Arr: {
        into += '[';
        bool first = true;
        for (const PObj& e : *obj.arrValue()) {
            // Without a separator, 1 and 2 would be read back as 12.
            if (!first) into += ' ';
            first = false;
            write(e, into);
        }
        into += ']';
        break;
    }
    case PObj::Kind::Dict:
        into += "<<";
        for (const auto& [key, value] : *obj.dictValue()) {
            into += '/';
            into += escapeName(key);
            // Without this space the key would swallow the value: "A" with 1 must give "/A 1", not
            // "/A1".
            into += ' ';
            write(value, into);
            into += ' ';
        }
        into += ">>";
        break;
    case PObj::Kind::Ref:
        into += std::to_string(*obj.refNum());
        into += " 0 R";
        break;
    case PObj::Kind::Null: into += "null"; break;
    }
}
