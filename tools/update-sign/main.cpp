// qm-update-sign <root> <private-key.pem>
//
// Writes <root>/share/quillmar/CodeSignature/{manifest,manifest.sig,signer.pub}
// for the install root with the Ed25519 private key in the PEM file, replacing
// an earlier signature, and prints the key's id (the updater's `teamID`). Sign
// last: any change to the root afterwards breaks the signature.
#include "app/update/VKUpdateDownload.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qm-update-sign <root> <private-key.pem>\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    std::error_code ec;
    if (!std::filesystem::is_regular_file(root / "share/quillmar/bundle.info", ec)) {
        std::fprintf(stderr, "qm-update-sign: %s has no share/quillmar/bundle.info\n", argv[1]);
        return 1;
    }
    auto signedBy = VKUpdate::signRoot(root, argv[2]);
    if (auto *error = std::get_if<VKUpdate::Error>(&signedBy)) {
        std::fprintf(stderr, "qm-update-sign: %s\n", error->message.c_str());
        return 1;
    }
    std::printf("signed %s with key %s\n", argv[1], std::get<std::string>(signedBy).c_str());
    return 0;
}
