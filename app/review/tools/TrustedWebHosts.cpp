/*
 * Builds the host list from the brand record and two settings, and tests an address against it.
 * The list is rebuilt for each test, so a changed setting takes effect at the next address.
 */
#include "app/review/tools/TrustedWebHosts.h"

#include "app/support/ProcessValues.h"
#include "platform/Defaults.h"
#include "platform/url/UrlComponents.h"

#include <algorithm>

namespace TrustedWebHosts {

std::vector<std::string> hosts() {
    const platform::Defaults& defaults = platform::Defaults::standard();
    const std::string account = defaults.stringValue(kAccountServiceHostKey);
    const std::string site = kBrand.domain;
    const std::string maker = defaults.stringValue(kMakerSiteHostKey);
    std::vector<std::string> out;
    if (!account.empty()) out.push_back(account);
    for (const std::string& bare : {site, maker}) {
        if (bare.empty()) continue;
        out.push_back(bare);
        out.push_back("www." + bare);
    }
    return out;
}

bool admits(std::string_view url) {
    auto parts = platform::UrlComponents::split(url);
    if (!parts || parts->scheme != "https" || !parts->host || parts->host->empty()) return false;
    const std::vector<std::string> trusted = hosts();
    // Whole hosts are compared, so another subdomain needs an entry of its own.
    return std::find(trusted.begin(), trusted.end(), *parts->host) != trusted.end();
}

} // namespace TrustedWebHosts
