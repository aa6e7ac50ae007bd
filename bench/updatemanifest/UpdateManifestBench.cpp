// The download's signature gate (VKUpdate::verifiedSigner: the manifest's
// Ed25519 signature checked and the manifest rebuilt from every entry of the
// root, every file hashed) over a fake install root of 300 MiB, beside
// sha256sum over the same regular files (one process given the whole list,
// its output to /dev/null). The root holds a few hundred files of mixed sizes
// filled with pseudo-random bytes, links and folders, and is signed with a
// key made for the run. A third figure, the same files hashed in-process with
// one reused digest and buffer, is the floor of the hashing alone: the gate's
// time above it is the walk, the manifest and the signature.
//
// Round 0 warms the page cache and is not counted; the rounds after it run
// the three in turn so that whatever else the machine does weighs on all
// alike. Prints medians in milliseconds and the ratio to sha256sum (the aim:
// at most 1.2).
//
//   taskset -c 6,7 build/bench/bench_updatemanifest [ROUNDS]   (default 7)
#include "app/update/VKUpdateDownload.h"
#include "bench/BenchStats.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kRootBytes = 300 * kMiB;

// splitmix64: fast, and the same root on every run.
struct BenchRandom {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    std::uint64_t between(std::uint64_t low, std::uint64_t high) {
        return low + next() % (high - low + 1);
    }
};

// The fake root and the regular files the manifest hashes.
class BenchRoot {
public:
    explicit BenchRoot(fs::path root) : root_(std::move(root)), random_{20240611} {}

    // Lays out the root; false (with a message) when something cannot be written.
    bool build() {
        bool ok = writeText("share/quillmar/bundle.info",
                            "identifier=com.lumevaro.quillmar\nexecutable=quillmar\n"
                            "name=Quillmar\nversion=9.9.9\nbuild=999\n");
        ok = ok && writeRandom("bin/quillmar", 12 * kMiB, 0755) &&
             writeRandom("bin/qm-helper", 3 * kMiB, 0755) &&
             writeRandom("bin/qm-update-sign", 1536 * 1024, 0755);
        for (int n = 0; ok && n < 24; ++n) {
            const std::string name = "libqm-" + std::to_string(n) + ".so";
            ok = writeRandom("lib/" + name + ".1", random_.between(kMiB, 9 * kMiB), 0644) &&
                 link("lib/" + name, name + ".1");
        }
        const int sizes[] = {16, 24, 32, 48, 128, 256};
        for (int size : sizes) {
            const std::string folder = "share/quillmar/icons/hicolor/" + std::to_string(size) +
                                       "x" + std::to_string(size) + "/apps/";
            for (int k = 0; ok && k < 30; ++k)
                ok = writeRandom(folder + "icon-" + std::to_string(k) + ".png",
                                 random_.between(512, 48 * 1024), 0644);
        }
        ok = ok && link("share/quillmar/icons/current", "hicolor");
        for (int n = 0; ok && n < 40; ++n)
            ok = writeRandom("share/quillmar/locale/l" + std::to_string(n) +
                                 "/LC_MESSAGES/quillmar.mo",
                             random_.between(64 * 1024, 320 * 1024), 0644);
        for (int n = 0; ok && n < 60; ++n)
            ok = writeRandom("share/quillmar/help/page-" + std::to_string(n) + ".html",
                             random_.between(4 * 1024, 96 * 1024), 0644);
        ok = ok && writeRandom("share/quillmar/models/ocr-latin.bin", 40 * kMiB, 0644) &&
             writeRandom("share/quillmar/models/ocr-cjk.bin", 32 * kMiB, 0644) &&
             writeRandom("share/quillmar/models/layout.bin", 24 * kMiB, 0644) &&
             link("share/quillmar/models/default.bin", "ocr-latin.bin") &&
             folder("share/quillmar/plugins") && folder("share/quillmar/templates/empty");
        // The last file brings the root to its size.
        if (ok && bytes_ >= kRootBytes) {
            std::fprintf(stderr, "updatemanifest: the layout alone exceeds the root's size\n");
            return false;
        }
        return ok && writeRandom("share/quillmar/models/dictionary.bin", kRootBytes - bytes_, 0644);
    }

    const std::vector<fs::path> &files() const { return files_; }
    std::uint64_t bytes() const { return bytes_; }
    int links() const { return links_; }

private:
    bool folder(const std::string &relative) {
        std::error_code ec;
        fs::create_directories(root_ / relative, ec);
        if (ec)
            std::fprintf(stderr, "updatemanifest: cannot create %s: %s\n", relative.c_str(),
                         ec.message().c_str());
        return !ec;
    }

    bool link(const std::string &relative, const std::string &target) {
        if (!folder(fs::path(relative).parent_path().string()))
            return false;
        std::error_code ec;
        fs::create_symlink(target, root_ / relative, ec);
        if (ec) {
            std::fprintf(stderr, "updatemanifest: cannot link %s\n", relative.c_str());
            return false;
        }
        ++links_;
        return true;
    }

    bool writeText(const std::string &relative, const std::string &text) {
        return writeBytes(relative, text.size(), 0644, [&](char *buffer, std::size_t count) {
            std::memcpy(buffer, text.data(), count);
        });
    }

    bool writeRandom(const std::string &relative, std::uint64_t size, unsigned mode) {
        return writeBytes(relative, size, mode, [this](char *buffer, std::size_t count) {
            for (std::size_t at = 0; at < count; at += 8) {
                const std::uint64_t word = random_.next();
                std::memcpy(buffer + at, &word, std::min<std::size_t>(8, count - at));
            }
        });
    }

    template <typename Fill>
    bool writeBytes(const std::string &relative, std::uint64_t size, unsigned mode, Fill &&fill) {
        const fs::path path = root_ / relative;
        if (!folder(path.parent_path().lexically_relative(root_).string()))
            return false;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) {
            std::perror(path.c_str());
            return false;
        }
        std::vector<char> buffer(kMiB);
        bool ok = true;
        for (std::uint64_t left = size; ok && left > 0;) {
            const std::size_t count = std::size_t(std::min<std::uint64_t>(left, buffer.size()));
            fill(buffer.data(), count);
            ok = ::write(fd, buffer.data(), count) == ssize_t(count);
            left -= count;
        }
        ok = ::fchmod(fd, mode) == 0 && ok;
        ok = ::close(fd) == 0 && ok;
        if (!ok) {
            std::perror(path.c_str());
            return false;
        }
        files_.push_back(path);
        bytes_ += size;
        return true;
    }

    fs::path root_;
    BenchRandom random_;
    std::vector<fs::path> files_;
    std::uint64_t bytes_ = 0;
    int links_ = 0;
};

// A new Ed25519 key in a PEM file only its owner reads; its raw public key.
std::optional<std::string> benchMakeKey(const fs::path &pem) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
    if (!key)
        return std::nullopt;
    const int fd = ::open(pem.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    std::FILE *file = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (!file) {
        if (fd >= 0)
            ::close(fd);
        return std::nullopt;
    }
    const bool written =
        PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (std::fclose(file) != 0 || !written)
        return std::nullopt;
    unsigned char raw[32];
    std::size_t length = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key.get(), raw, &length) != 1 || length != sizeof raw)
        return std::nullopt;
    return std::string(reinterpret_cast<char *>(raw), length);
}

// sha256sum over every file in one process, its output to /dev/null; false
// when it cannot start or does not succeed.
bool benchSha256sum(const std::vector<fs::path> &files) {
    std::vector<std::string> words{"sha256sum", "--"};
    for (const fs::path &file : files)
        words.push_back(file.string());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int error = ::posix_spawnp(&child, "sha256sum", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return false;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The files hashed in-process with one digest context and one buffer: the
// floor of the hashing alone. False when a file cannot be read.
bool benchHashFloor(const std::vector<fs::path> &files, std::vector<char> &buffer, EVP_MD_CTX *ctx,
                    const EVP_MD *sha256) {
    unsigned char digest[32];
    unsigned length = 0;
    for (const fs::path &path : files) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || EVP_DigestInit_ex(ctx, sha256, nullptr) != 1)
            return false;
        ssize_t n;
        while ((n = ::read(fd, buffer.data(), buffer.size())) > 0)
            EVP_DigestUpdate(ctx, buffer.data(), std::size_t(n));
        ::close(fd);
        if (n < 0 || EVP_DigestFinal_ex(ctx, digest, &length) != 1)
            return false;
    }
    return true;
}

int benchRun(const fs::path &folder, int rounds) {
    const fs::path root = folder / "quillmar";
    BenchRoot layout(root);
    if (!layout.build())
        return 1;
    std::optional<std::string> publicKey = benchMakeKey(folder / "signing-key.pem");
    if (!publicKey) {
        std::fprintf(stderr, "updatemanifest: cannot make a signing key\n");
        return 1;
    }
    auto signedBy = VKUpdate::signRoot(root, folder / "signing-key.pem");
    if (auto *error = std::get_if<VKUpdate::Error>(&signedBy)) {
        std::fprintf(stderr, "updatemanifest: signing failed: %s\n", error->message.c_str());
        return 1;
    }

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> sha256(EVP_MD_fetch(nullptr, "SHA256", nullptr),
                                                           &EVP_MD_free);
    std::vector<char> buffer(kMiB);
    if (!ctx || !sha256)
        return 1;

    std::vector<double> gate, sum, floor;
    for (int round = 0; round <= rounds; ++round) { // round 0 warms up
        auto start = std::chrono::steady_clock::now();
        std::optional<std::string> signer = VKUpdate::verifiedSigner(root);
        const double gateMs = benchMillisSince(start);
        if (signer != publicKey) {
            std::fprintf(stderr, "updatemanifest: the gate refused the signed root\n");
            return 1;
        }
        start = std::chrono::steady_clock::now();
        const bool summed = benchSha256sum(layout.files());
        const double sumMs = benchMillisSince(start);
        if (!summed) {
            std::fprintf(stderr, "updatemanifest: sha256sum failed\n");
            return 1;
        }
        start = std::chrono::steady_clock::now();
        const bool hashed = benchHashFloor(layout.files(), buffer, ctx.get(), sha256.get());
        const double floorMs = benchMillisSince(start);
        if (!hashed) {
            std::fprintf(stderr, "updatemanifest: a file could not be read\n");
            return 1;
        }
        if (round > 0) {
            gate.push_back(gateMs);
            sum.push_back(sumMs);
            floor.push_back(floorMs);
        }
    }

    const double mib = double(layout.bytes()) / double(kMiB);
    const double gateMs = benchMedian(gate), sumMs = benchMedian(sum), floorMs = benchMedian(floor);
    std::printf("%.0f MiB root: %zu files, %d links; median of %d rounds\n", mib,
                layout.files().size(), layout.links(), rounds);
    std::printf("%-44s %8.1f ms  (%.0f MiB/s)\n", "verifiedSigner (the signature gate)", gateMs,
                mib / (gateMs / 1000));
    std::printf("%-44s %8.1f ms  (%.0f MiB/s)\n", "sha256sum over the same files", sumMs,
                mib / (sumMs / 1000));
    std::printf("%-44s %8.1f ms  (%.0f MiB/s)\n", "the files hashed in-process (floor)", floorMs,
                mib / (floorMs / 1000));
    std::printf("%-44s %8.1f ms\n", "gate minus floor (walk, manifest, signature)",
                gateMs - floorMs);
    std::printf("%-44s %8.2f  (aim: at most 1.2)\n", "ratio (gate / sha256sum)", gateMs / sumMs);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::string pattern = (fs::temp_directory_path() / "qm-bench-manifest-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path folder = pattern;
    const int status = benchRun(folder, rounds);
    std::error_code ec;
    fs::remove_all(folder, ec);
    return status;
}
