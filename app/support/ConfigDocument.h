#pragma once
// The configuration document: config.json in the support folder, shared with
// the engine's scripts. Every use reads the whole file afresh (no cache); every
// change writes the whole document back atomically.
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

using ConfigDict = nlohmann::json; // always a JSON object

// The four built-in defaults with the file's members laid over them. Never
// fails: a missing file gives the defaults silently; an unparsable one (or a
// top-level value that is not an object) is set aside once a minute, logged,
// and the defaults are used.
ConfigDict loadConfig();

// Writes `values` as the whole document (sorted keys, pretty-printed). A value
// that has no JSON form (a non-finite number, text that is not UTF-8) writes
// nothing and logs "settings: not saved, the values do not serialize".
void saveConfig(const ConfigDict& values);

// Reads, changes and writes the document as one step: concurrent updates in
// this process are serialized, so no change is lost between them.
void updateConfig(const std::function<void(ConfigDict&)>& change);

// A switch: booleans as they are, an exact integer is true when not 0, the text
// "1" or "true" is true and other text false; anything else gives fallback.
bool cfgBool(const std::string& key, bool fallback);
// Sets a switch to a JSON boolean (through updateConfig).
void cfgSetBool(const std::string& key, bool value);

// True when the value can be written as JSON: no number in it is NaN or infinite.
bool hasJsonForm(const nlohmann::json& value);

// Writes bytes to path so that no reader ever sees a partial file; on failure
// the target is unchanged, the reader log gets "<what>: write failed for
// <file name>: <reason>" and false is returned. A new file gets `newFileMode`
// (the settings and what is set aside from them are the user's alone).
bool qmrWriteAtomic(const std::string& data, const std::string& path, const std::string& what,
                    unsigned newFileMode = 0600);

// Keeps the bytes of an unreadable document beside it as
// "config.json.unreadable-<minutes since 1970>", once per minute, and logs it.
void qmrSetAsideUnreadableConfig(const std::string& data);

// Moves the legacy support folder "QEL Visualize" to "Quillmar" when only the
// legacy one exists, then takes group and other access away from the support,
// version and log folders that exist. Silent.
void migrateLegacySupportDir();

// The launch mode "--selftest-config-atomic": proves that atomic writes are
// never seen torn while plain writes are. 0 PASS, 1 FAIL, 2 NOT MEASURED.
int qmrConfigAtomicSelftest();
