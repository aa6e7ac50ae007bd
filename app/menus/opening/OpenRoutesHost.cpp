/*
 * Supplies the answers a host gives unless it overrides them: a null tab, and no value for an
 * address or a folder choice.
 */
#include "app/menus/opening/OpenRoutesHost.h"

#include "app/support/ReaderLog.h"

std::shared_ptr<OpenTab> OpenRoutesHost::makeTab(const std::string& fileURL) {
    (void)fileURL;
    return nullptr;
}

std::optional<std::string> OpenRoutesHost::readerURL(const std::string& pdf,
                                                     const std::string& orig,
                                                     std::optional<int64_t> page,
                                                     const std::optional<std::string>& verb) {
    (void)pdf, (void)orig, (void)page, (void)verb;
    return std::nullopt;
}

std::optional<std::vector<std::string>> OpenRoutesHost::chooseFolders(
    const std::string& prompt, const std::optional<std::string>& message) {
    (void)message;
    // The message is dropped and only the prompt is logged. No value reads as a cancelled panel,
    // so the folder pickers stop there.
    qmrReaderLog("open: no folder chooser in this build (" + prompt + ")");
    return std::nullopt;
}
