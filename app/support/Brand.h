#pragma once
// The brand record: every visible name, tagline and accent of the application,
// read once per process from brand.json in the bundle's resources. A build is
// re-branded by replacing that file; what it lacks comes from Brand::fallback.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

struct Brand {
    std::string name;
    std::string tagline;
    std::string endorsement;
    std::string domain;
    std::string category;
    // Feature families switched on; a family missing from the map is off.
    std::map<std::string, bool> modules;
    // Accent colour as hexadecimal text, for the kit adapter's dialogs and notices.
    std::optional<std::string> paletteAccent;

    Brand(std::string name, std::string tagline, std::string endorsement, std::string domain,
          std::string category, std::map<std::string, bool> modules,
          std::optional<std::string> paletteAccent);

    // True exactly when `modules` holds the name with the value true.
    bool has(const std::string &module) const;

    // The record of this process: brand.json read on first use (thread-safe),
    // then unchanged for the life of the process.
    static const Brand &current();
    // The built-in record used where brand.json is missing or lacks a field.
    static const Brand &fallback();
    // The record brand.json in `resourcesDir` gives, computed afresh: the
    // fallback whole when the file is missing, unreadable, no JSON or no
    // object; otherwise field by field (a "modules" object whose values are
    // not all booleans gives the fallback's modules). `current` uses it.
    static Brand fromResources(const std::filesystem::path &resourcesDir);

    bool operator==(const Brand &) const = default;
};
