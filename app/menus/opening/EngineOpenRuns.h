#pragma once
// The three one-shot runs of the review generator that open documents the
// reader cannot show as they are: conversion to PDF ("--to-pdf"), the edit
// probe ("--edit-probe") and grid data ("--grid-json"). Each run gets an
// answer file of its own in the working folder (".topdf-", ".editprobe-" or
// ".grid-" + a new UUID + ".json"), goes through the engine runner (an
// argument vector, the system python3 and search path, stopped at its time
// limit) and, once it has ended however it ended, the answer file is read,
// removed and the result handed to the completion on the main queue.
//
// Main thread only; completions run on the main thread.
#include "app/review/tools/EngineRunner.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

class EngineOpenRuns {
public:
    // Starts a run; the completion gets the runner's answer (unused here) on
    // the main queue once the child has ended.
    using Starter = std::function<void(EngineRun, std::function<void(const std::string&)>)>;

    struct Services {
        Starter start;                        // default: EngineRunner::start
        std::function<std::string()> script;  // default: ostrelGenPy()
        std::function<std::string()> folder;  // default: the working folder
    };

    // A conversion may take two minutes; a probe or a grid half a minute.
    static constexpr auto kConversionLimit = std::chrono::seconds(120);
    static constexpr auto kProbeLimit = std::chrono::seconds(30);

    explicit EngineOpenRuns(Services services = {});

    // The converted PDF (none when there is none or it is empty) and whether
    // the script found no converter on this computer ("converter" false; a
    // missing or non-Boolean value counts as a converter).
    void convertToPDF(const std::string& path,
                      std::function<void(std::optional<std::string> pdf, bool noConverter)> done);
    // The probe's object, or none when the answer is not a JSON object.
    void editProbe(const std::string& path, std::function<void(std::optional<nlohmann::json>)> done);
    // The grid answer as UTF-8 text, unchanged; none when unreadable or not UTF-8.
    void parseGrid(const std::string& path, std::function<void(std::optional<std::string>)> done);

private:
    void run(const char* flag, const char* prefix, platform::Duration limit, const std::string& path,
             std::function<void(std::optional<std::string>)> done);

    Services services_;
};
