/*
 * Builds the source of a script that runs a body as an async function with named arguments. The
 * names become part of that source, so each must first pass as a plain identifier, while the
 * values stay out and are read at run time from a JSON text. A refused name or argument type
 * yields an empty string.
 */
#include "platform/web/WebView.h"

#include "platform/ScriptValue.h"

#include <array>
#include <string_view>

namespace platform {

namespace {

constexpr std::array<std::string_view, 46> kReserved = {
    "await",    "break",     "case",       "catch",   "class",   "const",    "continue",
    "debugger", "default",   "delete",     "do",      "else",    "enum",     "export",
    "extends",  "false",     "finally",    "for",     "function", "if",      "implements",
    "import",   "in",        "instanceof", "interface", "let",   "new",      "null",
    "package",  "private",   "protected",  "public",  "return",  "static",   "super",
    "switch",   "this",      "throw",      "true",    "try",     "typeof",   "var",
    "void",     "while",     "with",       "yield"};

} // namespace

bool isScriptIdentifier(const std::string& name) {
    if (name.empty()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
        bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && i > 0)) return false;
    }
    for (auto word : kReserved)
        if (name == word) return false;
    // Neither is a reserved word, but strict-mode code may not use them as parameter names.
    return name != "arguments" && name != "eval";
}

std::string asyncCallScript(const std::string& body, const nlohmann::json& arguments,
                            const std::string& argsVariable) {
    // Null counts as no arguments and gives an empty parameter list; an array or a single value
    // has no names to bind.
    if (!arguments.is_null() && !arguments.is_object()) return {};
    std::string params;
    std::string values;
    if (arguments.is_object()) {
        for (const auto& [key, value] : arguments.items()) {
            (void)value;
            if (!isScriptIdentifier(key)) return {};
            if (!params.empty()) {
                params += ",";
                values += ",";
            }
            // Name and lookup are appended in the same pass, so the nth parameter gets the nth
            // value. The lookups run outside the inner function, so a parameter named "a" does not
            // hide the parsed object from them.
            params += key;
            values += "a[" + scriptValue(key) + "]";
        }
    }
    // The body runs as an async function of its own, so its declarations
    // cannot clash with ours; `this` is kept. The arguments come in as one
    // JSON text, so every JSON value (null included) arrives unchanged.
    return "const a = JSON.parse(" + argsVariable + ");\n" + "return await (async function(" + params +
           ") {\n" + body + "\n}).call(this" + (values.empty() ? "" : "," + values) + ");";
}

} // namespace platform
