#include "app/accounts/QmrAccount.h"

#include "platform/Dispatch.h"
#include "platform/crypto/Base64.h"
#include "platform/secrets/SecretStore.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace QmrAccount {

bool isolated(const std::map<std::string, std::string> &environment) {
    auto test = environment.find("QMR_TEST");
    if (test == environment.end() || test->second.empty())
        return false;
    auto account = environment.find("QMR_TEST_ACCOUNT");
    return account == environment.end() || account->second != "1";
}

bool isolated() {
    std::map<std::string, std::string> environment;
    for (const char *name : {"QMR_TEST", "QMR_TEST_ACCOUNT"})
        if (const char *value = std::getenv(name))
            environment[name] = value;
    return isolated(environment);
}

std::optional<std::string> load(const std::string &account) {
    if (isolated())
        return std::nullopt;
    auto read = platform::SecretStore::shared().read(kService, account);
    if (read.status != platform::SecretStatus::ok || !read.value || read.value->empty())
        return std::nullopt;
    return read.value;
}

std::optional<platform::WallTime> expiry(const std::string &token) {
    auto dot = token.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return std::nullopt;
    std::string payload = token.substr(0, dot);
    for (char &c : payload) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    while (payload.size() % 4 != 0)
        payload += '=';
    auto bytes = platform::crypto::base64Decode(payload);
    if (!bytes)
        return std::nullopt;
    auto json = nlohmann::json::parse(*bytes, nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    auto exp = json.find("exp");
    if (exp == json.end() || !exp->is_number())
        return std::nullopt;
    // The clock counts nanoseconds in 64 bits (about 292 years either side of
    // 1970); a farther "exp" is pinned inside that range rather than overflowing.
    double seconds = std::clamp(exp->get<double>(), -9.0e9, 9.0e9);
    auto since1970 = std::chrono::duration<double>(seconds);
    return platform::WallTime(std::chrono::duration_cast<platform::WallTime::duration>(since1970));
}

std::optional<std::string> token() {
    auto stored = load("token");
    if (!stored)
        return std::nullopt;
    auto expires = expiry(*stored);
    if (expires && *expires <= platform::Dispatch::clock().wallNow() + std::chrono::seconds(60))
        return std::nullopt;
    return stored;
}

} // namespace QmrAccount
