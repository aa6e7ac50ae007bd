/*
 * Holds process-wide values; setProcessValues() fills in the paths, brand and loading page, so it
 * has to run before they are read.
 */
#include "app/shell/ProcessValues.h"

#include "app/support/GeneratedPages.h"
#include "platform/Paths.h"

std::string kHome;
std::string kArchive;
std::string kConfigPath;
int versionKeepNewest = 10;
double versionKeepDays = 90.0;
Brand kBrand = Brand::fallback();
std::string kLoadingHTML;

void setProcessValues() {
    namespace Paths = platform::Paths;
    kHome = Paths::home().string();
    kArchive = Paths::workingDir().string();
    kConfigPath = (Paths::supportDir() / "config.json").string();
    versionKeepNewest = 10;
    versionKeepDays = 90.0;
    kBrand = Brand::current();
    // Built last because it uses the name kBrand has just been given.
    kLoadingHTML = loadingHTML(kBrand.name);
}
