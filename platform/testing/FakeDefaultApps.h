#pragma once
// The desktop's default applications for tests: records every address and
// launch it is handed and answers at once, with `failWith` as the error when
// it is set. Content types come from `types` by extension (those that run
// from `runnable`); the default and
// the other applications of a type from `defaults` and `others`, the desktop
// entries of a type from `entries` and `defaultEntries`.
#include "platform/DefaultApps.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qmtest {

class FakeDefaultApps final : public platform::DefaultApps {
public:
    void open(const std::string &uri, Done done) override;

    std::optional<AppForFile> appForFile(const std::string &path) override {
        asked.push_back(path);
        return forFiles;
    }

    std::string contentTypeFor(const std::string &path) override;
    // True for a name whose extension is in `runnable`.
    bool contentTypeCanRun(const std::string &path) override;
    // True for a name whose extension is in `runsWhenOpened`.
    bool contentTypeRunsWhenOpened(const std::string &path) override;
    std::optional<App> defaultAppFor(const std::string &contentType) override;
    // Makes "<bundle id>.desktop" the type's default and records the type in
    // `setDefaults`; a type in `refuseDefaults` is refused with its text.
    std::optional<std::string> setDefaultFor(const std::string &contentType) override;
    // False for the empty type and those in `unknownTypes`.
    bool knowsContentType(const std::string &contentType) override {
        return !contentType.empty() && unknownTypes.count(contentType) == 0;
    }
    std::vector<App> appsFor(const std::string &contentType) override;
    void launch(const std::string &appId, const std::vector<std::string> &paths, Done done) override;
    std::vector<AppEntry> entriesFor(const std::string &path) override;
    std::optional<AppEntry> defaultEntryFor(const std::string &path) override;
    std::optional<std::string> iconDataURIFor(const std::string &appId) override {
        auto it = icons.find(appId);
        return it == icons.end() ? std::nullopt : std::optional<std::string>(it->second);
    }

    std::map<std::string, std::string> types{{"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
                                             {"xlsm", "application/vnd.ms-excel.sheet.macroEnabled.12"},
                                             {"xls", "application/vnd.ms-excel"},
                                             {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
                                             {"pdf", "application/pdf"}};
    std::set<std::string> runnable{"sh", "py", "pl", "desktop", "bin"}; // extensions of types that run
    std::set<std::string> runsWhenOpened{"jar", "exe", "msi",
                                         "desktop"}; // run by their application
    std::map<std::string, App> defaults;            // by content type
    std::map<std::string, std::vector<App>> others; // by content type
    std::vector<std::string> launched;              // "<app id> <path>,<path>"
    std::map<std::string, std::vector<AppEntry>> entries; // by content type, copies included
    std::map<std::string, AppEntry> defaultEntries;       // by content type
    std::map<std::string, std::string> icons;       // data URIs by app id
    std::vector<std::string> setDefaults;                      // types given to setDefaultFor, in order
    std::map<std::string, std::string> refuseDefaults;         // setDefaultFor's error by content type
    std::set<std::string> unknownTypes;                        // types the MIME database lacks

    std::vector<std::string> opened;
    std::vector<std::string> asked;     // paths given to appForFile
    std::optional<AppForFile> forFiles; // what appForFile answers
    std::optional<std::string> failWith;
};

} // namespace qmtest
