#pragma once
// What an engine run answers the page when its script gives no answer it can
// use, written out as the page receives it.
#include <nlohmann/json.hpp>

inline const nlohmann::json kOrganizeFailed = {{"error", "Could not start the organizer engine."}};
inline const nlohmann::json kAIFailed = {{"error", "Could not start the local AI engine."}};
