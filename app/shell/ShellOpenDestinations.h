#pragma once
// The destinations of the opening routes that the shell fills in itself:
// engine review runs (in the key tab while it is empty, else in a new tab
// above it), recent items, and conversions, grids and the office view
// (ConvertedOpening). The others keep their defaults until their
// parts are built.
//
// Main thread only. The host and the recorder outlive this object.
#include "app/menus/opening/ConvertedOpening.h"
#include "app/menus/opening/OpenDestinations.h"

#include <functional>

class OpenRoutesHost;

class ShellOpenDestinations final : public OpenDestinations {
public:
    ShellOpenDestinations(OpenRoutesHost& host,
                          std::function<void(const std::vector<std::string>&)> recordRecent,
                          ConvertedOpening::Services conversion = {});

    void openReviewDirect(const std::vector<std::string>& paths,
                          const std::optional<std::string>& mode) override;
    void recordRecent(const std::vector<std::string>& paths) override;

    // Conversion, the edit probe, the grid view and the office view.
    bool convertsToPDF() const override { return true; }
    void editProbe(std::weak_ptr<OpenTab> tab, const std::string& path) override;
    void convertToPDF(std::weak_ptr<OpenTab> tab, const std::string& path, std::optional<int64_t> page,
                      const std::optional<std::string>& verb) override;
    void openGrid(const std::string& path) override;
    ConvertedOpening& converted() { return converted_; }

private:
    OpenRoutesHost& host_;
    std::function<void(const std::vector<std::string>&)> recordRecent_;
    ConvertedOpening converted_;
};
