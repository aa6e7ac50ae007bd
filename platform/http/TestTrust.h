#pragma once
// Trust for tests only: the loopback HTTPS fakes present certificates from a
// CA made at test time, for host names that resolve nowhere. Setting a test
// trust makes every transfer of this layer (`perform` and `download`) verify
// against that CA alone and connect the named hosts, on any port, to
// 127.0.0.1 at the fake's port, never through a proxy. Verification stays
// on: the certificate must still chain to the CA and carry the host's name.
//
// Only test code calls setTestTrust; nothing read at launch (environment,
// files, arguments) reaches it, so a normal run always uses the system's
// trust and name resolution.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace platform::http {

struct TestTrust {
    std::filesystem::path caBundle;      // PEM file of the CA(s) to trust
    std::map<std::string, int> loopback; // host name -> port on 127.0.0.1
};

// Installs (or, with nullopt, removes) the test trust for transfers that
// start from now on. Thread-safe.
void setTestTrust(std::optional<TestTrust> trust);
std::optional<TestTrust> testTrust();

} // namespace platform::http
