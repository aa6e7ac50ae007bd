#pragma once
// A review window as the opening routes see it. The routes hand later work
// only weak references to the tab, so the shell keeps one of these per
// window for as long as the window lives (ShellOpenRoutesHost).
//
// Main thread only. Every call does nothing once the window is gone.
#include "app/menus/opening/OpenTab.h"

#include <memory>

class ReviewWC;

class ReviewOpenTab final : public OpenTab {
public:
    explicit ReviewOpenTab(std::weak_ptr<ReviewWC> controller);

    std::shared_ptr<ReviewWC> controller() const { return controller_.lock(); }

    platform::WindowId windowId() const override;
    bool windowVisible() const override;

    bool hasContent() const override;
    void setHasContent(bool value) override;
    bool isReader() const override;
    void setIsReader(bool value) override;
    bool isFolderReview() const override;
    std::vector<std::string> sourcePaths() const override;
    void setSourcePaths(std::vector<std::string> paths) override;
    std::vector<std::string> setPaths() const override;
    void setSetPaths(std::vector<std::string> paths) override;
    std::optional<std::string> loadingFile() const override;
    void setLoadingFile(std::optional<std::string> path) override;
    void setPendingViewRestore(std::optional<std::string> view) override;
    void markPdfEditable() override;

    void makeKeyAndOrderFront() override;
    void closeWindow() override;
    void addTabbedWindowAbove(OpenTab& other) override;
    void setRepresentedFile(const std::string& path) override;
    void setTitle(const std::string& title) override;
    void syncTitleVisibility() override;

    void stampLoadedFile(const std::string& path) override;
    void showSpinner() override;
    void loadReader(const std::string& address) override;
    void loadReview(const std::vector<std::string>& paths,
                    const std::optional<std::string>& mode) override;

    void markTool(ToolKind kind) override;
    void markGrid() override;
    void markOffice() override;
    void setGridJSON(std::string json) override;
    void setEditProbe(bool editable, std::vector<std::string> why) override;
    void loadPage(const std::string& url, const std::optional<std::string>& readable) override;
    void pushSetState() override;
    void evaluate(const std::string& script) override;
    bool showsPage(const platform::WebView& page) const override;

private:
    std::weak_ptr<ReviewWC> controller_;
};
