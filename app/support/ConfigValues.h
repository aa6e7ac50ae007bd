#pragma once
// How one changed setting is stored in the configuration document: the value
// converted by its key. Pure; any thread.
#include "app/support/ConfigDocument.h"

#include <cstdint>
#include <optional>
#include <string>

// Whether a switch's value as pages send it turns the switch on: only "1"
// and "true" do.
bool isSwitchOn(const std::string &value);

// Stores `value` under `key`, converted by key ("night_lat" and "night_lon"
// as numbers, the empty text removing them), and for "share_changed_doc"
// the stamp "share_changed_doc_at", which only ever grows: `at` when it is
// newer than the stored one and at most 60 s ahead of `nowMs`, else the later
// of `nowMs` and the stored stamp + 1.
void storeConfigValue(ConfigDict &config, const std::string &key, const std::string &value,
                      std::optional<std::int64_t> at, std::int64_t nowMs);
