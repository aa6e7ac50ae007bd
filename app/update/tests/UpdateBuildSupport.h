#pragma once
// Builds of the update feed made at test time: zip archives of install roots
// (folders and modes kept), their SHA-256, Ed25519 release keys and files
// written with a mode.
#include "app/update/tests/UpdateTestSupport.h"

#include "platform/FileIO.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace qmupdatetest {

struct DlTestEntry {
    std::string name;
    unsigned type = AE_IFREG;
    unsigned perm = 0644;
    std::string body;   // a regular file's bytes
    std::string target; // a link's target
};

// A zip archive of the entries, in order.
inline std::string dlTestZip(const std::vector<DlTestEntry> &entries) {
    std::string bytes;
    archive *out = archive_write_new();
    archive_write_set_format_zip(out);
    archive_write_set_bytes_in_last_block(out, 1);
    archive_write_open(
        out, &bytes, nullptr,
        [](archive *, void *data, const void *buffer, size_t length) -> la_ssize_t {
            static_cast<std::string *>(data)->append(static_cast<const char *>(buffer), length);
            return la_ssize_t(length);
        },
        nullptr);
    for (const DlTestEntry &e : entries) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.perm);
        if (e.type == AE_IFLNK)
            archive_entry_set_symlink(entry, e.target.c_str());
        archive_entry_set_size(entry, e.type == AE_IFREG ? la_int64_t(e.body.size()) : 0);
        EXPECT_EQ(archive_write_header(out, entry), ARCHIVE_OK) << e.name;
        if (!e.body.empty())
            archive_write_data(out, e.body.data(), e.body.size());
        archive_entry_free(entry);
    }
    archive_write_close(out);
    archive_write_free(out);
    return bytes;
}

// Sets the mode of a member in the central directory, where the unpacker
// reads it (the writer refuses special files, a forged archive need not).
inline void dlTestSetZipMode(std::string &zip, const std::string &name, unsigned mode) {
    auto u16 = [&zip](size_t at) {
        return unsigned(static_cast<unsigned char>(zip[at])) |
               unsigned(static_cast<unsigned char>(zip[at + 1])) << 8;
    };
    for (size_t at = zip.find("PK\x01\x02"); at != std::string::npos;
         at = zip.find("PK\x01\x02", at + 4)) {
        const std::string stored = zip.substr(at + 46, u16(at + 28));
        if (stored == name || stored == name + "/") {
            zip[at + 40] = char(mode & 0xff);
            zip[at + 41] = char((mode >> 8) & 0xff);
            return;
        }
    }
    ADD_FAILURE() << "no member " << name;
}

// Every file and folder of `source` under `top`.
inline std::string dlTestZipTree(const fs::path &source, const std::string &top) {
    std::vector<DlTestEntry> entries{{top, AE_IFDIR, 0755}};
    std::vector<fs::path> paths;
    for (auto &item : fs::recursive_directory_iterator(source))
        paths.push_back(item.path());
    std::sort(paths.begin(), paths.end());
    for (const fs::path &path : paths) {
        struct stat st {};
        ::lstat(path.c_str(), &st);
        DlTestEntry e;
        e.name = top + "/" + path.lexically_relative(source).string();
        e.perm = st.st_mode & 07777;
        if (S_ISDIR(st.st_mode)) {
            e.type = AE_IFDIR;
        } else if (S_ISLNK(st.st_mode)) {
            e.type = AE_IFLNK;
            e.target = fs::read_symlink(path).string();
        } else {
            e.body = platform::FileIO::read(path).value_or("");
        }
        entries.push_back(e);
    }
    return dlTestZip(entries);
}

inline std::string dlTestSha(const std::string &bytes) {
    unsigned char digest[32];
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// A new Ed25519 key written as private and public PEM files.
inline std::string dlTestMakeKey(const fs::path &privatePem, const fs::path &publicPem) {
    EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    EXPECT_NE(key, nullptr);
    std::FILE *file = std::fopen(privatePem.c_str(), "w");
    PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(file);
    file = std::fopen(publicPem.c_str(), "w");
    PEM_write_PUBKEY(file, key);
    std::fclose(file);
    EVP_PKEY_free(key);
    return platform::FileIO::read(publicPem).value_or("");
}

inline void dlTestWrite(const fs::path &path, const std::string &bytes, unsigned mode = 0644) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(platform::FileIO::writeAtomic(path, bytes, mode).ok);
    ::chmod(path.c_str(), mode);
}

} // namespace qmupdatetest
