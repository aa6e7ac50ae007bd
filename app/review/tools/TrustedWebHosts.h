#pragma once
// The web pages a review page may open by name ("openurl"): HTTPS addresses on
// five trusted hosts, compared exactly. The hosts are deployment configuration:
// the brand record's domain (kBrand) in its bare and its www form, the maker's site
// (the defaults key kMakerSiteHostKey) in its bare and its www form, and the
// account service (kAccountServiceHostKey). A setting that is unset or empty
// trusts nothing, so an address without a host never matches.
#include <string>
#include <string_view>
#include <vector>

namespace TrustedWebHosts {

inline constexpr const char* kMakerSiteHostKey = "makerSiteHost";
inline constexpr const char* kAccountServiceHostKey = "accountServiceHost";

// The trusted hosts as configured now (read afresh each time), in the order
// account service, product site, www product site, maker, www maker; hosts
// whose setting is empty are left out.
std::vector<std::string> hosts();

// True when the address parses, its scheme is exactly "https" (as written, so
// "HTTPS" fails) and its host is one of `hosts()`, compared exactly.
bool admits(std::string_view url);

} // namespace TrustedWebHosts
