// Writes a vector file for "--selftest-pair-v2" the way the group-writer page
// does: a fresh random version 2 code, its keys worked out straight from the
// derivation's primitives (not through PairingV2::derive), a record sealed
// with the file key under a random nonce, and a version 1 code with its id.
//   pair_v2_vectors PATH
#include "app/accounts/pairing/PairingV2.h"
#include "platform/crypto/Digest.h"
#include "platform/crypto/Kdf.h"

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

std::string randomBytes(std::size_t n) {
    std::string out(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), static_cast<int>(n)) != 1)
        return {};
    return out;
}

std::string randomCode(std::size_t length) {
    const std::string alphabet = PairingV2::alphabet;
    std::string code;
    while (code.size() < length) {
        std::string bytes = randomBytes(1);
        if (bytes.empty())
            return {};
        auto b = static_cast<unsigned char>(bytes[0]);
        if (b < 248)
            code += alphabet[b % alphabet.size()];
    }
    return code;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pair_v2_vectors PATH\n");
        return 2;
    }
    const std::string code = randomCode(16);
    const std::string v1Code = randomCode(8);
    auto master = platform::crypto::pbkdf2Sha256(code, PairingV2::kPbkdf2Salt,
                                                 PairingV2::kPbkdf2Iterations, 32);
    if (code.empty() || v1Code.empty() || !master)
        return 1;
    auto token = platform::crypto::hkdfSha256(*master, "", PairingV2::kTokenLabel, 16);
    auto fileKey = platform::crypto::hkdfSha256(*master, "", PairingV2::kFileKeyLabel, 32);
    auto titleKey = platform::crypto::hkdfSha256(*master, "", PairingV2::kTitleKeyLabel, 32);
    const std::string record = "doc:sha256:" + platform::crypto::sha256Hex(randomBytes(16));
    const std::string plain = "{\"title\":\"Lease \xE2\x80\x94 signed\"}";
    auto blob = PairingV2::sealBlob(plain, record, fileKey.value_or(""), randomBytes(12));
    if (!token || !fileKey || !titleKey || !blob)
        return 1;
    // Grouped and lower-cased, as a person would type it.
    std::string shown;
    for (std::size_t i = 0; i < code.size(); ++i)
        shown += (i && i % 4 == 0 ? "-" : "") + std::string(1, static_cast<char>(code[i] | 0x20));
    nlohmann::json vectors = {
        {"code", shown},
        {"token", "qm2-" + PairingV2::hex(*token)},
        {"file_key_hex", PairingV2::hex(*fileKey)},
        {"title_key_hex", PairingV2::hex(*titleKey)},
        {"blob_hex", PairingV2::hex(*blob)},
        {"record", record},
        {"blob_plain", plain},
        {"v1_code", v1Code},
        {"v1_token",
         "qmr-" +
             platform::crypto::sha256Hex(std::string(PairingV2::kV1Prefix) + v1Code).substr(0, 32)},
    };
    std::ofstream(argv[1]) << vectors.dump(2) << "\n";
    return 0;
}
