/*
 * Fetches an update archive, puts it through a row of gates and leaves an accepted build in a
 * folder under the temp directory. verifiedDownload runs the gates in order: the archive's
 * SHA-256, the limits and path rules of unpackArchive, the Ed25519 signature over a manifest of
 * the tree, the signer's key and the app identifier. signRoot writes the signature that
 * verifiedSigner reads, and both rely on codeSignatureManifest giving the same text for the same
 * tree. gateSelftest feeds altered copies of the running install through verifiedDownload.
 */
#include "app/update/VKUpdateDownload.h"

#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/http/Download.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

// The gates here have no counterpart for a system assessment of the build or
// a quarantine mark on downloaded files: Linux keeps neither, so the signature
// and signer gates are the whole proof of origin.

namespace VKUpdate {

namespace fs = std::filesystem;

UnpackLimits unpackLimits;
// 1 GiB. dlFetch applies it to file copies and to HTTPS downloads alike.
std::uint64_t maxDownloadBytes = 1024ull * 1024 * 1024;

namespace {

// Relative to an install root. Signing and checking share this path, so a root signed under one
// value fails verifiedSigner under another.
const char *const kSignatureFolder = "share/quillmar/CodeSignature";
// Lies in the working folder and holds the archive's SHA-256, so a later verifiedDownload can tell
// which archive the build came from.
const char *const kVerifiedMark = ".verified";

struct DlPkeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
using DlPkey = std::unique_ptr<EVP_PKEY, DlPkeyFree>;

// Two lowercase digits a byte, high half first: 0xAF gives "af". verifiedDownload compares the
// result as text with the feed's sha256, so the letter case matters.
std::string dlHex(const unsigned char *bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

std::string dlSha256(const std::string &bytes) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return dlHex(digest, length);
}

// The SHA-256 of a file read in large blocks; none when it cannot be read.
std::optional<std::string> dlFileSha256(const fs::path &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
    std::vector<char> buffer(1 << 20);
    // A short read means either the end of the file or an error, and ferror tells them apart. A
    // file of exactly 2 MiB takes three reads, the last returning 0 bytes.
    while (ok) {
        size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
        if (n > 0)
            ok = EVP_DigestUpdate(ctx.get(), buffer.data(), n) == 1;
        if (n < buffer.size()) {
            ok = ok && !std::ferror(file);
            break;
        }
    }
    std::fclose(file);
    unsigned char digest[32];
    unsigned int length = 0;
    if (!ok || EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        return std::nullopt;
    return dlHex(digest, length);
}

DlPkey dlPublicKeyFromPem(const std::string &pem) {
    // The memory BIO reads `pem` in place without copying it, so the string must outlive the BIO.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                  &BIO_free);
    if (!bio)
        return nullptr;
    DlPkey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    // Other key types are refused here because the code further on counts on Ed25519: a raw key of
    // 32 bytes, and verification without a separate digest.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return nullptr;
    return key;
}

std::optional<std::string> dlRawPublicKey(EVP_PKEY *key) {
    unsigned char raw[32];
    size_t length = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key, raw, &length) != 1 || length != sizeof raw)
        return std::nullopt;
    return std::string(reinterpret_cast<char *>(raw), length);
}

// The raw key of PEM text, or the text itself when it already is 32 bytes.
std::optional<std::string> dlRawKeyOf(const std::string &publicKey) {
    // A 32-byte text that contains the PEM dashes goes to the PEM reader instead. Either way the
    // result is the 32 raw bytes, which lets two keys be compared with ==.
    if (publicKey.size() == 32 && publicKey.find("-----") == std::string::npos)
        return publicKey;
    DlPkey key = dlPublicKeyFromPem(publicKey);
    return key ? dlRawPublicKey(key.get()) : std::nullopt;
}

bool dlVerifyEd25519(EVP_PKEY *key, const std::string &message, const std::string &signature) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 hashes the message itself, so the digest argument stays null and the whole message
    // goes in with one call. EVP_DigestVerify can return 0 or a negative number when it does not
    // succeed, so the result is compared with 1 instead of being tested for non-zero.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.data()),
                            signature.size(),
                            reinterpret_cast<const unsigned char *>(message.data()),
                            message.size()) == 1;
}

bool dlWriteFile(const fs::path &path, const std::string &bytes, unsigned mode = 0644) {
    return platform::FileIO::writeAtomic(path, bytes, mode).ok;
}

// Signs with a key in memory (the self-test's stranger key, or a loaded one).
std::variant<std::string, Error> dlSignRootWith(const fs::path &root, EVP_PKEY *key) {
    if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519)
        return err("the signing key is not an Ed25519 key");
    const fs::path folder = root / kSignatureFolder;
    std::error_code ec;
    // The folder has to exist before the manifest is built, because codeSignatureManifest lists it
    // as an entry of its own. Creating it later would add a line that the signed text lacks, and
    // verifiedSigner would refuse the root.
    fs::create_directories(folder, ec);
    // Old signature files are removed first, so that a failure while signing does not leave a
    // stale signature beside changed files.
    for (const char *name : {"manifest", "manifest.sig", "signer.pub"})
        fs::remove(folder / name, ec);
    std::optional<std::string> manifest = codeSignatureManifest(root);
    if (!manifest)
        return err("the root holds an entry that cannot be signed");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char signature[64];
    size_t length = sizeof signature;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), signature, &length,
                       reinterpret_cast<const unsigned char *>(manifest->data()),
                       manifest->size()) != 1)
        return err("signing failed");
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1)
        return err("the public key could not be written");
    // `data` will point into the BIO's own buffer, so the text is copied into `pem` while `bio` is
    // still alive.
    char *data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    const std::string pem(data, size_t(size));
    if (!dlWriteFile(folder / "manifest", *manifest) ||
        !dlWriteFile(folder / "manifest.sig",
                     std::string(reinterpret_cast<char *>(signature), length)) ||
        !dlWriteFile(folder / "signer.pub", pem))
        return err("the signature could not be written");
    return signingKeyID(pem);
}

// Splits the path at each slash and refuses a ".." piece, an empty path and an absolute one.
// "a/../b" is refused, while "a..b" passes because its only piece is longer than two characters.
// The loop runs while start <= size, so a trailing slash yields one last empty piece, which
// passes.
bool dlPathIsSafe(const std::string &path) {
    if (path.empty() || path.front() == '/')
        return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        if (path.compare(start, slash - start, "..") == 0 && slash - start == 2)
            return false;
        start = slash + 1;
    }
    return true;
}

// True when a link at `entry` (relative to the unpack folder) pointing at
// `target` stays inside the folder.
bool dlLinkStaysInside(const std::string &entry, const std::string &target) {
    if (target.empty() || target.front() == '/')
        return false;
    // Holds the folders below the unpack folder at each point of the walk. Entry "app/lib/x"
    // leaves app and lib, since a link resolves from the folder that holds it. Target "../../y"
    // pops both and pushes y, so it is accepted; "../../../y" meets an empty list and is refused.
    // The check works on the text alone, so the target need not exist yet.
    std::vector<std::string> parts;
    auto walk = [&parts](const std::string &text, bool dropLast) {
        size_t start = 0;
        std::vector<std::string> pieces;
        while (start <= text.size()) {
            size_t slash = text.find('/', start);
            if (slash == std::string::npos)
                slash = text.size();
            pieces.push_back(text.substr(start, slash - start));
            start = slash + 1;
        }
        if (dropLast && !pieces.empty())
            pieces.pop_back();
        for (const std::string &piece : pieces) {
            if (piece.empty() || piece == ".")
                continue;
            if (piece == "..") {
                if (parts.empty())
                    return false;
                parts.pop_back();
            } else {
                parts.push_back(piece);
            }
        }
        return true;
    };
    return walk(entry, true) && walk(target, false);
}

struct DlArchiveReadFree {
    void operator()(archive *a) const { archive_read_free(a); }
};
struct DlArchiveWriteFree {
    void operator()(archive *a) const { archive_write_free(a); }
};

// The first folder of `folder`, by name, that holds share/quillmar/bundle.info.
std::optional<fs::path> dlFindRoot(const fs::path &folder) {
    // Looks one level down and skips links, so a root nested deeper is not found. The order of a
    // directory listing is unspecified, hence the sort before the first candidate is taken.
    std::error_code ec;
    std::vector<fs::path> candidates;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec) &&
            fs::is_regular_file(it->path() / "share/quillmar/bundle.info", ec))
            candidates.push_back(it->path());
    }
    if (ec || candidates.empty())
        return std::nullopt;
    std::sort(candidates.begin(), candidates.end());
    return candidates.front();
}

std::string dlLastPathComponent(const std::string &url) {
    // Keeps the query and fragment out of the trace line: "a/b/app.zip?k=1" gives "app.zip".
    // Trailing slashes are dropped too, and text without a slash comes back whole.
    std::string path = url.substr(0, url.find_first_of("?#"));
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Fetches the archive to `target`; the byte count, or none.
std::optional<std::uint64_t> dlFetch(const std::string &url, const fs::path &folder,
                                     const fs::path &target) {
    std::error_code ec;
    const std::string fileScheme = "file://";
    if (url.rfind(fileScheme, 0) == 0) {
        const fs::path source = url.substr(fileScheme.size());
        // The size is compared before the copy, so an oversized file takes up no space in the temp
        // folder. copy_file also fails when the target already exists.
        std::uint64_t size = fs::file_size(source, ec);
        if (ec || size > maxDownloadBytes || !fs::copy_file(source, target, ec) || ec)
            return std::nullopt;
        return size;
    }
    if (url.rfind("https://", 0) != 0)
        return std::nullopt;
    platform::http::DownloadRequest request;
    request.url = url;
    // The caller passes the folder that also holds `target`, so the rename further down stays
    // within one file system.
    request.folder = folder;
    request.stagedPrefix = ".update-";
    request.allowRedirect = [](const std::string &next) { return next.rfind("https://", 0) == 0; };
    request.maxBytes = maxDownloadBytes;
    request.idleTimeout = std::chrono::seconds(60);
    request.totalTimeout = std::chrono::seconds(300);
    platform::http::DownloadResult result = platform::http::download(request);
    if (!result.ok || result.status != 200 || !result.staged)
        return std::nullopt;
    fs::rename(*result.staged, target, ec);
    if (ec) {
        fs::remove(*result.staged, ec);
        return std::nullopt;
    }
    return result.bytes;
}

std::optional<std::string> dlIdentifierOf(const fs::path &root) {
    auto info = platform::Bundle::readInfo(root);
    if (!info)
        return std::nullopt;
    auto it = info->find("identifier");
    // An empty identifier counts as none, so two installs that both lack one do not match in
    // dlCheckStagedRoot.
    if (it == info->end() || it->second.empty())
        return std::nullopt;
    return it->second;
}

// The gates after the unpack: signature, signer, identifier. `signerID`
// receives the accepted key's id.
std::optional<Error> dlCheckStagedRoot(const fs::path &staged, std::string *signerID = nullptr) {
    // None from this function means that every gate passed, and an Error carries the refusal, so
    // callers test for acceptance with a negation. The signature gate comes first because the
    // signer it yields is what the next gate compares.
    std::optional<std::string> signer = verifiedSigner(staged);
    if (!signer)
        return err("code signature invalid");

    // The key to compare against comes from the running copy's resources, not from the staged
    // root, whose own signer.pub only shows that the root agrees with itself.
    auto release =
        platform::FileIO::read(platform::Bundle::resourcesDir() / "update-signing.pub", 64 * 1024);
    std::optional<std::string> releaseKey = release ? dlRawKeyOf(*release) : std::nullopt;
    // teamID, when set, is the key ID required; otherwise the ID is derived from the release key.
    // In both cases the full raw keys must match as well, since an ID covers only 64 bits of a
    // hash. Without a readable release key each build is refused, even with teamID set.
    const std::string expected =
        !teamID.empty() ? teamID : (releaseKey ? signingKeyID(*releaseKey) : "no release key");
    if (!releaseKey || *releaseKey != *signer || signingKeyID(*signer) != expected)
        return err("wrong signer (signing key != " + expected + ")");
    if (signerID)
        *signerID = expected;

    std::optional<std::string> stagedID = dlIdentifierOf(staged);
    std::optional<std::string> currentID = dlIdentifierOf(bundlePath());
    // Bundle::identifier() stands in when the install's bundle.info gives no identifier. If both
    // are empty the update is refused, not compared with an empty name.
    if (!currentID && !platform::Bundle::identifier().empty())
        currentID = platform::Bundle::identifier();
    if (!stagedID || !currentID || *stagedID != *currentID)
        return err("different app in the feed (" + stagedID.value_or("no id") + " is not " +
                   currentID.value_or("this app") + "); keeping this one");
    return std::nullopt;
}

// Writes a zip of `source` with its entries under `top`.
bool dlZipFolder(const fs::path &source, const std::string &top, const fs::path &zipPath) {
    std::unique_ptr<archive, DlArchiveWriteFree> out(archive_write_new());
    if (!out || archive_write_set_format_zip(out.get()) != ARCHIVE_OK ||
        archive_write_open_filename(out.get(), zipPath.c_str()) != ARCHIVE_OK)
        return false;
    std::error_code ec;
    // `source` itself comes first and is stored under the name `top`. The iterator lists a folder
    // before its contents, so the zip does too, and it does not descend into links to folders.
    std::vector<fs::path> paths{source};
    for (fs::recursive_directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec))
        paths.push_back(it->path());
    if (ec)
        return false;
    for (const fs::path &path : paths) {
        struct stat st {};
        // lstat describes a link itself, so a link is stored with its target text. Following it
        // would store a file instead, and the unpacked tree would no longer match its manifest.
        if (::lstat(path.c_str(), &st) != 0)
            return false;
        std::string name = top;
        if (path != source)
            name += "/" + path.lexically_relative(source).string();
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            &archive_entry_free);
        archive_entry_copy_stat(entry.get(), &st);
        archive_entry_set_pathname(entry.get(), name.c_str());
        std::string data;
        if (S_ISLNK(st.st_mode)) {
            archive_entry_set_symlink(entry.get(), fs::read_symlink(path, ec).c_str());
            archive_entry_set_size(entry.get(), 0);
        } else if (S_ISREG(st.st_mode)) {
            auto bytes = platform::FileIO::read(path, std::uint64_t(1) << 40);
            if (!bytes)
                return false;
            data = std::move(*bytes);
        } else if (!S_ISDIR(st.st_mode)) {
            return false;
        }
        if (archive_write_header(out.get(), entry.get()) != ARCHIVE_OK)
            return false;
        if (!data.empty() &&
            archive_write_data(out.get(), data.data(), data.size()) != la_ssize_t(data.size()))
            return false;
    }
    // Closing writes the central directory, which unpackArchive reads the entries from. The
    // deleter would close the archive too, but an error would then go unnoticed.
    return archive_write_close(out.get()) == ARCHIVE_OK;
}

// A piece of the working folder's name: letters, digits and ". _ + -", not
// starting with a dot, so no feed value can name a path of its own.
bool dlNamePieceIsSafe(const std::string &piece) {
    // "1.4+rc2" passes; "../x" fails on its first character and "a/b" on the slash. The cast is
    // needed because isalnum is undefined for negative char values.
    return !piece.empty() && piece.front() != '.' &&
           std::all_of(piece.begin(), piece.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' ||
                      c == '+' || c == '-';
           });
}

// Seconds with the nanoseconds as a fraction, taken from the file that a link points to.
// gateSelftest compares two of these for equality, so none on both sides counts as unchanged.
std::optional<double> dlModified(const fs::path &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
}

} // namespace

std::optional<std::string> unpackArchive(const fs::path &archivePath, const fs::path &into,
                                         const UnpackLimits &limits) {
    // The result is a refusal text, or none once the whole archive is on disk. A refusal midway
    // leaves the entries written so far, so the caller has to remove them, as verifiedDownload
    // does through its `fail`. The folder `into` must exist beforehand.
    std::unique_ptr<archive, DlArchiveReadFree> in(archive_read_new());
    std::unique_ptr<archive, DlArchiveWriteFree> out(archive_write_disk_new());
    if (!in || !out)
        return "out of memory";
    // Only the central directory is believed: a stream reader would take a
    // cut archive whose local entries happen to be whole.
    archive_read_support_format_zip_seekable(in.get());
    // NO_OVERWRITE matters because verifiedDownload unpacks into the folder that holds update.zip
    // itself. SECURE_SYMLINKS refuses to write through a link that an earlier entry made.
    // libarchive's option against absolute paths cannot be added: each pathname becomes absolute
    // below, when `folder` is put in front, so it would refuse them all.
    archive_write_disk_set_options(
        out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                       ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
    // Entries are written under the folder's resolved path, so the link check
    // of every written path only ever meets links the archive itself made.
    std::error_code resolveError;
    const fs::path folder = fs::canonical(into, resolveError);
    if (resolveError)
        return "no folder to unpack into";
    if (archive_read_open_filename(in.get(), archivePath.c_str(), 1 << 16) != ARCHIVE_OK)
        return "not a zip archive";

    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    archive_entry *entry = nullptr;
    for (;;) {
        int status = archive_read_next_header(in.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        // Warnings end the unpack as well, since only ARCHIVE_OK goes on.
        if (status != ARCHIVE_OK)
            return "damaged archive";
        // Counted before the comparison, so an archive with exactly maxEntries entries is
        // accepted.
        if (++entries > limits.maxEntries)
            return "more than " + std::to_string(limits.maxEntries) + " entries";
        const char *rawName = archive_entry_pathname(entry);
        const std::string name = rawName ? rawName : "";
        if (!dlPathIsSafe(name))
            return "unsafe path " + name;
        const mode_t type = archive_entry_filetype(entry);
        const mode_t mode = archive_entry_mode(entry);
        // A hard link keeps its target in a field of its own, which the path check above does not
        // look at, so such an entry is refused whole.
        if (archive_entry_hardlink(entry))
            return "hard link " + name;
        if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
            return "special file " + name;
        if (mode & (S_ISUID | S_ISGID))
            return "set-id bit on " + name;
        if (type == AE_IFLNK) {
            const char *target = archive_entry_symlink(entry);
            if (!target || !dlLinkStaysInside(name, target))
                return "link leaving the archive " + name;
        }
        // Refuses by the declared size before any of the entry is written. With maxBytes 100 and
        // 60 bytes already unpacked, an entry declaring 41 is refused and one declaring 40 goes
        // on. The min keeps the unsigned subtraction from wrapping. A declared size can be absent
        // or wrong, so the loop below counts the real bytes too.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
            std::uint64_t(archive_entry_size(entry)) >
                limits.maxBytes - std::min(bytes, limits.maxBytes))
            return "more than " + std::to_string(limits.maxBytes) + " bytes unpacked";

        // Set-id entries were refused above, so what this mask still drops is the sticky bit.
        archive_entry_set_perm(entry, mode & 0777);
        archive_entry_set_pathname(entry, (folder / name).c_str());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return "cannot write " + name;
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            int read = archive_read_data_block(in.get(), &block, &size, &offset);
            if (read == ARCHIVE_EOF)
                break;
            if (read != ARCHIVE_OK)
                return "damaged entry " + name;
            // The total is checked before the block is written, so no more than maxBytes of data
            // reach the disk, whatever the headers declared.
            bytes += size;
            if (bytes > limits.maxBytes)
                return "more than " + std::to_string(limits.maxBytes) + " bytes unpacked";
            if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
                return "cannot write " + name;
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return "cannot write " + name;
    }
    // libarchive holds back some folder permissions and times until the close, so that a read-only
    // folder can still receive its files. An error in that last step shows only here.
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return "cannot finish the unpack";
    return std::nullopt;
}

// Builds one line for each entry: kind, mode, size, digest, path. A 12-byte file with mode 0644
// gives "f 0644 12 DIGEST share/x" and a folder "d 0755 0 - share"; a link gives the length and
// SHA-256 of its target text. An entry that cannot be read or is of another kind makes the whole
// result none, so a partial manifest is not returned.
std::optional<std::string> codeSignatureManifest(const fs::path &root) {
    const fs::path signatureFolder = fs::path(kSignatureFolder);
    struct Line {
        std::string path;
        std::string text;
    };
    std::vector<Line> lines;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path relative = it->path().lexically_relative(root);
        const std::string path = relative.string();
        // A line break in a name would let one entry read as two lines of the manifest, so a tree
        // with such a name can be neither signed nor verified.
        if (path.find('\n') != std::string::npos || path.find('\r') != std::string::npos)
            return std::nullopt;
        // Leaves out just the three signature files, which cannot hold their own digests. The
        // folder itself and any other file in it are listed, so a file added there breaks the
        // match.
        if (relative.parent_path() == signatureFolder) {
            const std::string name = relative.filename().string();
            if (name == "manifest" || name == "manifest.sig" || name == "signer.pub")
                continue;
        }
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0)
            return std::nullopt;
        char head[64];
        std::string digest;
        std::uint64_t size = 0;
        char kind;
        if (S_ISREG(st.st_mode)) {
            kind = 'f';
            size = std::uint64_t(st.st_size);
            auto sum = dlFileSha256(it->path());
            if (!sum)
                return std::nullopt;
            digest = *sum;
        } else if (S_ISDIR(st.st_mode)) {
            kind = 'd';
            digest = "-";
        } else if (S_ISLNK(st.st_mode)) {
            kind = 'l';
            const std::string target = fs::read_symlink(it->path(), ec).string();
            if (ec)
                return std::nullopt;
            size = target.size();
            digest = dlSha256(target);
        } else {
            return std::nullopt;
        }
        // The mode field includes the set-id and sticky bits. The longest head has 28 characters,
        // well inside the buffer: one for the kind, four octal digits, up to 20 digits for the
        // size and three spaces.
        std::snprintf(head, sizeof head, "%c %04o %llu ", kind, unsigned(st.st_mode & 07777),
                      static_cast<unsigned long long>(size));
        lines.push_back({path, head + digest + " " + path + "\n"});
    }
    if (ec)
        return std::nullopt;
    // Directory order can differ from one disk to the next; sorting by path makes the text, and
    // with it the signature, reproducible.
    std::sort(lines.begin(), lines.end(),
              [](const Line &a, const Line &b) { return a.path < b.path; });
    std::string text;
    for (const Line &line : lines)
        text += line.text;
    return text;
}

std::optional<std::string> verifiedSigner(const fs::path &root) {
    const fs::path folder = root / kSignatureFolder;
    auto manifest = platform::FileIO::read(folder / "manifest", 256ull * 1024 * 1024);
    auto signature = platform::FileIO::read(folder / "manifest.sig", 1024);
    auto pem = platform::FileIO::read(folder / "signer.pub", 64 * 1024);
    if (!manifest || !signature || !pem || signature->size() != 64)
        return std::nullopt;
    // The signature over the stored manifest is checked before the tree is hashed, so a bad one
    // costs no read of the whole install. After that the manifest is rebuilt from the disk and
    // must equal the stored one byte for byte, which refuses a changed, added or missing file and
    // a changed mode.
    DlPkey key = dlPublicKeyFromPem(*pem);
    if (!key || !dlVerifyEd25519(key.get(), *manifest, *signature))
        return std::nullopt;
    std::optional<std::string> actual = codeSignatureManifest(root);
    if (!actual || *actual != *manifest)
        return std::nullopt;
    // This key came from the root's own signer.pub, so a result shows only that the tree is intact
    // under that key. Whether it is the right key is for dlCheckStagedRoot to decide.
    return dlRawPublicKey(key.get());
}

// Takes the first 16 hex digits, or 8 bytes, of the SHA-256 of the raw key, so the PEM text and
// the raw bytes of one key give the same ID. An unreadable key gives an empty string.
std::string signingKeyID(const std::string &publicKey) {
    std::optional<std::string> raw = dlRawKeyOf(publicKey);
    return raw ? dlSha256(*raw).substr(0, 16) : std::string();
}

std::variant<std::string, Error> signRoot(const fs::path &root, const fs::path &privateKeyPem) {
    std::FILE *file = std::fopen(privateKeyPem.c_str(), "r");
    if (!file)
        return err("the private key cannot be read");
    // With no callback given, OpenSSL asks on the terminal for the passphrase of an encrypted key.
    DlPkey key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
    std::fclose(file);
    if (!key)
        return err("the private key cannot be read");
    return dlSignRootWith(root, key.get());
}

std::variant<fs::path, Error> verifiedDownload(const Appcast &appcast) {
    // Both strings become part of a folder name that is later handed to remove_all, so they are
    // checked before any path is built from them.
    if (!dlNamePieceIsSafe(appKey) || !dlNamePieceIsSafe(appcast.version))
        return err("download failed");
    // appKey "quill", version "1.4" and build 140 give "VKUpdate-quill-1.4-140". gateSelftest
    // spells out the same pattern to clean up after itself, so the two have to change together.
    const std::string name =
        "VKUpdate-" + appKey + "-" + appcast.version + "-" + std::to_string(appcast.build);
    const fs::path temp = platform::Paths::tempDir();
    const fs::path working = temp / name;
    std::error_code ec;

    // The build already verified for this version stays in use: nothing is
    // fetched again while its gates still hold.
    auto mark = platform::FileIO::read(working / kVerifiedMark, 1024);
    // A feed that offers other bytes under the same version and build does not match the mark and
    // is fetched anew. A matching mark is not enough by itself: the signature, signer and
    // identifier are checked again, because the files may have changed since they were staged.
    if (mark && *mark == appcast.sha256) {
        if (std::optional<fs::path> staged = dlFindRoot(working);
            staged && !dlCheckStagedRoot(*staged)) {
            trace("reusing the verified build at " + staged->string());
            return *staged;
        }
    }

    // A new download lands beside the working folder and replaces it only
    // once every gate has passed.
    const fs::path incoming = temp / (name + ".incoming");
    // Leftovers of an interrupted run have to go, or dlFindRoot could pick an old root and the
    // files already there would get in the way of an unpack that does not overwrite.
    fs::remove_all(incoming, ec);
    if (!platform::Paths::makePrivateFolder(incoming))
        return err("cannot create " + incoming.string());
    // Refusals from here on return through this lambda, so the incoming folder is removed along
    // with each one.
    auto fail = [&incoming](const std::string &message) {
        std::error_code ignored;
        fs::remove_all(incoming, ignored);
        return std::variant<fs::path, Error>(err(message));
    };

    const fs::path archivePath = incoming / "update.zip";
    std::optional<std::uint64_t> bytes = dlFetch(appcast.url, incoming, archivePath);
    if (!bytes)
        return fail("download failed");
    trace("downloaded " + std::to_string(*bytes) + " bytes from " +
          dlLastPathComponent(appcast.url));

    // The fingerprint is compared before libarchive opens the file, so only the bytes that the
    // feed announced are ever parsed.
    std::optional<std::string> digest = dlFileSha256(archivePath);
    if (!digest || *digest != appcast.sha256)
        return fail("sha256 mismatch (got " + digest.value_or("").substr(0, 12) +
                    "\u2026, manifest " + appcast.sha256.substr(0, 12) + "\u2026)");
    trace("sha256 matches the manifest");

    if (std::optional<std::string> refusal = unpackArchive(archivePath, incoming, unpackLimits)) {
        // The exact reason goes to the trace alone. The caller gets the fixed text "unzip failed",
        // which gateSelftest searches for.
        trace("unzip refused: " + *refusal);
        return fail("unzip failed");
    }
    trace("unzipped into " + incoming.string());

    std::optional<fs::path> staged = dlFindRoot(incoming);
    if (!staged)
        return fail("no install root in the archive");
    std::string signerID;
    if (std::optional<Error> refused = dlCheckStagedRoot(*staged, &signerID))
        return fail(refused->message);

    // Written after the last gate and moved along with the folder, so a working folder gets its
    // mark only from a build that was accepted.
    if (!dlWriteFile(incoming / kVerifiedMark, appcast.sha256, 0600))
        return fail("cannot record the verified build");
    // A rename cannot replace a folder that still has files in it, so the previous working folder
    // is removed first.
    fs::remove_all(working, ec);
    ec.clear();
    fs::rename(incoming, working, ec);
    if (ec)
        return fail("cannot stage the build: " + ec.message());
    // `staged` still names the incoming folder, which is gone after the rename. The path is put
    // together again: "X.incoming/app" becomes "X/app".
    const fs::path result = working / staged->filename();
    trace("verified (signature, signing key " + signerID + ") and staged at " + result.string());
    return result;
}

namespace {

// The install's own entries, relative to its root, parents before children:
// what its signature's manifest lists (and the signature itself) when it has
// one, else the main program and the resources folder. A copy in a shared
// prefix (~/.local, /usr/local) sits among other programs' files, which the
// gate self-test has no use for. None when the root cannot be read.
std::optional<std::vector<fs::path>> dlOwnEntries(const fs::path &root) {
    std::vector<fs::path> entries;
    const fs::path signature = fs::path(kSignatureFolder);
    if (auto manifest = platform::FileIO::read(root / signature / "manifest", 256ull << 20)) {
        // "<kind> <mode> <size> <digest> <path>", the path last and taken whole.
        std::istringstream lines(*manifest);
        for (std::string line; std::getline(lines, line);) {
            // After the loop `at` is the fourth space. In "f 0644 12 ab share/a b" that is the one
            // before "share", and the rest of the line, spaces included, is the path. A line with
            // fewer fields or an empty path makes the whole result none.
            size_t at = line.find(' ');
            for (int field = 1; field < 4 && at != std::string::npos; ++field)
                at = line.find(' ', at + 1);
            if (at == std::string::npos || at + 1 >= line.size())
                return std::nullopt;
            entries.emplace_back(line.substr(at + 1));
        }
        // The manifest does not list these three, but without them the copy would fail
        // verifiedSigner.
        for (const char *name : {"manifest", "manifest.sig", "signer.pub"})
            entries.push_back(signature / name);
    } else {
        const auto info = platform::Bundle::readInfo(root);
        // The name used unless bundle.info gives a non-empty "executable".
        std::string program = "quillmar";
        if (info && info->count("executable") && !info->at("executable").empty())
            program = info->at("executable");
        entries = {"bin", fs::path("bin") / program, "share", "share/quillmar"};
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root / "share/quillmar", ec), end;
             !ec && it != end; it.increment(ec))
            entries.push_back(it->path().lexically_relative(root));
        if (ec)
            return std::nullopt;
    }
    // Path order puts a folder before its contents, which dlCopyOwnEntries needs, and brings
    // duplicates together so that unique can drop them.
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    return entries;
}

// Copies the install's own entries from `root` to `to`, modes kept and links
// copied as links, so the copy's manifest matches as the root's does.
bool dlCopyOwnEntries(const fs::path &root, const fs::path &to) {
    auto entries = dlOwnEntries(root);
    std::error_code ec;
    // create_directories returns false for a folder that already exists, so `to` has to be new.
    if (!entries || !fs::create_directories(to, ec) || ec)
        return false;
    fs::permissions(to, fs::status(root, ec).permissions(), ec);
    for (const fs::path &entry : *entries) {
        // The test for an empty path comes first, because begin() of an empty path has no element
        // to read.
        if (entry.empty() || entry.is_absolute() || *entry.begin() == "..")
            return false;
        const fs::path from = root / entry;
        const fs::path into = to / entry;
        const auto status = fs::symlink_status(from, ec);
        if (!fs::exists(status))
            continue; // a program or resource this copy does without
        if (ec)
            return false;
        // With a sorted list that names each folder, the parent exists by now. Were a child to
        // come first, this call would make its parent with the default mode, and create_directory
        // below, which copies the mode of `from` only to a folder it creates, would leave it so.
        // The copy would then not match the manifest.
        fs::create_directories(into.parent_path(), ec);
        if (fs::is_symlink(status))
            fs::copy_symlink(from, into, ec);
        else if (fs::is_directory(status))
            fs::create_directory(into, from, ec);
        else if (fs::is_regular_file(status))
            fs::copy_file(from, into, ec);
        else
            return false;
        if (ec)
            return false;
    }
    return true;
}

} // namespace

// Runs five decoys and one control through verifiedDownload. A decoy that is accepted, or refused
// without one of the expected messages, goes to failures; one that could not be built goes to
// notes, as does an accepted or unmeasured control. If the install cannot be copied and zipped,
// the test ends at once with a failure.
GateSelftestResult gateSelftest() {
    GateSelftestResult result;
    const fs::path temp = platform::Paths::tempDir();
    // The process ID keeps two self-tests that run at once out of each other's scratch folder.
    const fs::path scratch = temp / ("VKUpdate-gate-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::remove_all(scratch, ec);
    platform::Paths::makePrivateFolder(scratch);
    const fs::path root = bundlePath();
    // A path that ends in a slash has an empty filename, and the zip needs a name for its top
    // folder.
    const std::string top = root.filename().empty() ? "quillmar" : root.filename().string();
    const fs::path infoPath = root / "share/quillmar/bundle.info";
    const std::optional<double> infoDate = dlModified(infoPath);
    std::vector<std::string> tags;

    auto attempt = [&](const std::string &tag, const fs::path &zip,
                       const std::string &digest) -> std::optional<std::string> {
        // Noted before the attempt, so the cleanup at the end covers this tag however the attempt
        // turns out.
        tags.push_back(tag);
        Appcast cast;
        cast.version = "0.0.0-gate-" + tag;
        cast.build = 0;
        // The file scheme makes dlFetch copy from the disk, so the test needs no network.
        cast.url = "file://" + zip.string();
        cast.sha256 = digest;
        auto outcome = verifiedDownload(cast);
        if (auto *error = std::get_if<Error>(&outcome))
            return error->message;
        // None means that the archive was accepted. For a decoy that is the failure, and
        // `contains` returns false for it.
        return std::nullopt;
    };
    auto contains = [](const std::optional<std::string> &text,
                       std::initializer_list<const char *> needles) {
        return text && std::any_of(needles.begin(), needles.end(), [&](const char *needle) {
                   return text->find(needle) != std::string::npos;
               });
    };
    // The decoys after the first carry their true fingerprint, so they get past the SHA-256 gate
    // and reach the later ones. A zip that cannot be read gives an empty text, which matches no
    // digest.
    auto zipDigest = [](const fs::path &zip) { return dlFileSha256(zip).value_or(""); };

    // Every decoy is made from one copy of the install's own files: never the
    // whole root, which for a copy in a shared prefix is everything beside it.
    const fs::path own = scratch / "own" / top;
    const fs::path good = scratch / "good.zip";
    if (!dlCopyOwnEntries(root, own) || !dlZipFolder(own, top, good)) {
        result.failures.push_back("could not zip this copy: the gate was NOT MEASURED");
        fs::remove_all(scratch, ec);
        return result;
    }

    // Decoy 1: the right archive with a wrong fingerprint.
    auto sha = attempt("sha", good, std::string(64, '0'));
    if (!contains(sha, {"sha256 mismatch"}))
        result.failures.push_back("decoy 1 (wrong fingerprint) was not refused for its "
                                  "fingerprint: " +
                                  sha.value_or("ACCEPTED"));

    // Decoy 2: half the archive with its own fingerprint.
    {
        // A zip keeps its central directory at the end, so the first half has lost it. The
        // messages of two later gates are accepted as well, since any of them stops the cut
        // archive.
        auto bytes = platform::FileIO::read(good, std::uint64_t(1) << 40).value_or("");
        const fs::path cut = scratch / "cut.zip";
        dlWriteFile(cut, bytes.substr(0, bytes.size() / 2));
        auto outcome = attempt("cut", cut, zipDigest(cut));
        if (!contains(outcome, {"unzip failed", "no install root", "code signature invalid"}))
            result.failures.push_back("decoy 2 (half an archive) was not refused: " +
                                      outcome.value_or("ACCEPTED"));
    }

    // A copy of this root to tamper with; none when it cannot be made.
    auto copyOfRoot = [&](const std::string &tag) -> std::optional<fs::path> {
        const fs::path copy = scratch / tag / top;
        std::error_code copyError;
        fs::create_directories(copy.parent_path(), copyError);
        // Links have to stay links: a followed link would turn from kind "l" into "f" or "d" in
        // the manifest, and the copy would be refused for that instead of for the change made to
        // it.
        fs::copy(own, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks,
                 copyError);
        if (copyError)
            return std::nullopt;
        return copy;
    };

    // Decoy 3: one byte changed in the first resource file.
    {
        std::optional<fs::path> copy = copyOfRoot("tam");
        std::optional<fs::path> victim;
        if (copy) {
            std::vector<fs::path> files;
            const fs::path resources = *copy / "share/quillmar";
            for (fs::recursive_directory_iterator it(resources, ec), end; !ec && it != end;
                 it.increment(ec)) {
                // Signature files are left out so that the change lands in a file the manifest
                // covers, and empty files have no byte to change.
                const fs::path relative = it->path().lexically_relative(*copy);
                if (it->is_regular_file() && !it->is_symlink() &&
                    relative.string().rfind(kSignatureFolder, 0) != 0 &&
                    fs::file_size(it->path()) > 0)
                    files.push_back(it->path());
            }
            std::sort(files.begin(), files.end());
            if (!files.empty()) {
                auto bytes = platform::FileIO::read(files.front(), std::uint64_t(1) << 40);
                if (bytes && !bytes->empty()) {
                    (*bytes)[0] = char((*bytes)[0] ^ 0x01);
                    // One flipped bit, such as 0x61 turned into 0x60, leaves the size as it was,
                    // and rewriting the file in place keeps its mode. The digest is then the only
                    // manifest field that differs.
                    std::ofstream out(files.front(), std::ios::binary | std::ios::trunc);
                    out.write(bytes->data(), std::streamsize(bytes->size()));
                    if (out.good())
                        victim = files.front();
                }
            }
        }
        const fs::path zip = scratch / "tam.zip";
        if (!victim || !dlZipFolder(*copy, top, zip)) {
            result.notes.push_back("decoy 3 could not be built: NOT MEASURED");
        } else {
            auto outcome = attempt("tam", zip, zipDigest(zip));
            if (!contains(outcome, {"code signature invalid"}))
                result.failures.push_back(
                    "decoy 3 (one byte changed in " + victim->lexically_relative(*copy).string() +
                    ") was not refused for its signature: " + outcome.value_or("ACCEPTED"));
        }
    }

    // Decoy 4: the root re-signed by a key of its own.
    {
        std::optional<fs::path> copy = copyOfRoot("imp");
        // Signing with a fresh key gives a signature that fits the copy, so verifiedSigner has no
        // reason to refuse it. The comparison with the release key in dlCheckStagedRoot is what
        // has to stop this one.
        DlPkey stranger(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
        const fs::path zip = scratch / "imp.zip";
        if (!copy || !stranger ||
            !std::holds_alternative<std::string>(dlSignRootWith(*copy, stranger.get())) ||
            !dlZipFolder(*copy, top, zip)) {
            result.notes.push_back("decoy 4 could not be built: NOT MEASURED");
        } else {
            auto outcome = attempt("imp", zip, zipDigest(zip));
            if (!contains(outcome, {"wrong signer", "code signature invalid"}))
                result.failures.push_back("decoy 4 (re-signed by someone else) was not refused: " +
                                          outcome.value_or("ACCEPTED"));
        }
    }

    // Decoy 5: an archive whose entry climbs out of the unpack folder.
    {
        const fs::path zip = scratch / "slip.zip";
        const std::string escapee = "VKUpdate-gate-slip-" + std::to_string(::getpid());
        // Built by hand because dlZipFolder puts each name under `top` and so cannot produce an
        // entry that climbs out.
        std::unique_ptr<archive, DlArchiveWriteFree> out(archive_write_new());
        bool built = out && archive_write_set_format_zip(out.get()) == ARCHIVE_OK &&
                     archive_write_open_filename(out.get(), zip.c_str()) == ARCHIVE_OK;
        if (built) {
            std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(
                archive_entry_new(), &archive_entry_free);
            // The unpack folder lies directly in `temp`, so two steps up lead to the parent of
            // `temp`. The check below looks there and in `temp` itself.
            const std::string name = "../../" + escapee;
            const std::string body = "escaped\n";
            archive_entry_set_pathname(entry.get(), name.c_str());
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), 0644);
            archive_entry_set_size(entry.get(), la_int64_t(body.size()));
            built = archive_write_header(out.get(), entry.get()) == ARCHIVE_OK &&
                    archive_write_data(out.get(), body.data(), body.size()) ==
                        la_ssize_t(body.size()) &&
                    archive_write_close(out.get()) == ARCHIVE_OK;
        }
        if (!built) {
            result.notes.push_back("decoy 5 could not be built: NOT MEASURED");
        } else {
            auto outcome = attempt("slip", zip, zipDigest(zip));
            // The message alone does not settle it: a file found outside counts as a failure even
            // when the unpack reported a refusal.
            const bool escaped =
                fs::exists(temp / escapee) || fs::exists(temp.parent_path() / escapee);
            if (!contains(outcome, {"unzip failed"}) || escaped)
                result.failures.push_back(
                    "decoy 5 (an entry outside the archive) was not refused: " +
                    (escaped ? std::string("ESCAPED") : outcome.value_or("ACCEPTED")));
        }
    }

    // The control: this copy as it is, with its right fingerprint.
    if (!verifiedSigner(own)) {
        result.notes.push_back("control NOT MEASURED: this copy is not signed (a local build), "
                               "so the good case would be refused too");
    } else {
        // The control shows that the gates can also accept. Without it, a gate that refused
        // everything with the expected words would pass all five decoys.
        auto outcome = attempt("good", good, zipDigest(good));
        if (outcome)
            result.failures.push_back(
                "control (this signed copy, right fingerprint) was refused: " + *outcome);
        else
            result.notes.push_back("control: this signed copy was accepted and staged");
    }

    if (dlModified(infoPath) != infoDate)
        result.failures.push_back("the running copy's bundle.info changed during the gate test");

    fs::remove_all(scratch, ec);
    for (const std::string &tag : tags) {
        // Repeats the name that verifiedDownload builds, with build 0 as the final "-0". An
        // accepted archive leaves the working folder behind, so that one is removed along with the
        // incoming one.
        const std::string name = "VKUpdate-" + appKey + "-0.0.0-gate-" + tag + "-0";
        fs::remove_all(temp / name, ec);
        fs::remove_all(temp / (name + ".incoming"), ec);
    }
    return result;
}

} // namespace VKUpdate
