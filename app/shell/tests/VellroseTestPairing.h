#pragma once
// The signing client pointed at a loopback signing service: its token in an
// in-memory secret store and its pairing file in the test's folder. While it
// lives, `VellrosePairing()` talks to `service` only; when it goes, the
// pairing file, the store and the environment are put back.
#include "app/signing/VellroseMetaStore.h"
#include "app/signing/VellrosePairing.h"
#include "platform/testing/FakeSecretStore.h"
#include "platform/testing/FakeSigningService.h"
#include "platform/testing/ScopedEnv.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qmtest {

class VellroseTestPairing {
public:
    VellroseTestPairing(FakeSigningService &service, const std::filesystem::path &folder)
        : service_(service), secrets_(FakeSecretStore::install()),
          meta_(VellrosePairing::MetaStore::pathVariable, (folder / "vellrose.json").string()),
          base_("QMR_VELLROSE_BASE", service.origin()) {}
    ~VellroseTestPairing() { VellrosePairing::MetaStore::remove(); }
    VellroseTestPairing(const VellroseTestPairing &) = delete;
    VellroseTestPairing &operator=(const VellroseTestPairing &) = delete;

    // Pairs this computer with the service as "Desk", granting `scopes`;
    // whether the pairing took.
    bool connect(const std::vector<std::string> &scopes = {"library:read", "library:write",
                                                           "envelopes:send"}) {
        service_.setScopes(scopes);
        VellrosePairing().claim("ABCD2345", "Desk");
        return VellrosePairing().isConnected();
    }

private:
    FakeSigningService &service_;
    std::unique_ptr<FakeSecretStore> secrets_;
    ScopedEnv meta_, base_;
};

} // namespace qmtest
