#pragma once
// The destinations of the opening routes that the shell fills in itself:
// engine review runs (in the key tab while it is empty, else in a new tab
// above it), recent items, conversions, grids and the office view
// (ConvertedOpening), document sets, file-manager hand-offs, other
// applications and web tabs. The others keep their defaults until their
// parts are built.
//
// Main thread only. The host and the recorder outlive this object.
#include "app/menus/opening/ConvertedOpening.h"
#include "app/menus/opening/Handoffs.h"
#include "app/menus/opening/OpenDestinations.h"
#include "app/shell/ShareOpener.h"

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
    bool openOfficeView(const std::string& path, const std::string& why) override {
        return converted_.openOfficeView(path, why);
    }
    ConvertedOpening& converted() { return converted_; }
    // Document sets, file-manager hand-offs, other applications and web
    // tabs (ShellHandoffs.cpp), over the services given here.
    void setHandoffServices(HandoffServices services) { handoffServices_ = std::move(services); }
    void openDocumentSet(const std::vector<std::string>& paths) override;
    bool handleFinderExtensionURL(const std::string& url) override;
    void openInDefaultApp(const std::string& path) override;
    void openWebTab(const std::string& path) override;
    // Share links: a link QmrShareOpen accepts goes to the share opener.
    void setShareOpener(std::shared_ptr<ShareOpener> opener) { shareOpener_ = std::move(opener); }
    bool isShareLink(const std::string& url, const std::string& host) override;
    bool openShare(const std::string& url) override;

private:
    OpenRoutesHost& host_;
    std::function<void(const std::vector<std::string>&)> recordRecent_;
    ConvertedOpening converted_;
    HandoffServices handoffServices_;
    std::shared_ptr<ShareOpener> shareOpener_;
};
