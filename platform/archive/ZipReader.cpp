/*
 * Reads, checks and edits zip archives through libzip, on disk or in memory. Single-member reads
 * from a path and from bytes meet in readMember, which holds the size limit; checkZipFrom unpacks
 * what it can, then opens the same bytes again for a consistency check. In-memory archives lie
 * directly over the caller's buffer, which must stay valid while the handle is open. Handles held
 * by ArchivePtr are discarded at scope exit, so changes take effect only where replaceZipMember
 * and writeZip call zip_close.
 */
#include "platform/archive/ZipReader.h"

#include <zip.h>

#include <memory>

namespace platform::archive {

namespace {

using ArchivePtr = std::unique_ptr<zip_t, decltype(&zip_discard)>;

// The bytes are not copied. A successful open takes over the source's first reference and drops it
// with the archive. With keptSource the caller gets a second reference, which it must free even
// when the open fails, and through which it can still read the source after the archive is closed.
ArchivePtr openInMemory(std::string_view bytes, int flags, zip_source_t** keptSource = nullptr) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_error_fini(&error);
    if (!source) return ArchivePtr(nullptr, &zip_discard);
    if (keptSource) {
        zip_source_keep(source);
        *keptSource = source;
    }
    zip_error_init(&error);
    zip_t* archive = zip_open_from_source(source, flags, &error);
    zip_error_fini(&error);
    if (!archive) zip_source_free(source); // the archive did not take it over
    return ArchivePtr(archive, &zip_discard);
}

// The bytes are assigned only once the whole member has been read, so a partial result never gets
// out with a fault.
ZipMemberRead readMember(zip_t *archive, const std::string &member, size_t maxBytes) {
    ZipMemberRead read;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(archive, member.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
        read.fault = ZipMemberFault::missing;
        return read;
    }
    // The declared size is refused before anything is opened or reserved, so a header claiming
    // gigabytes costs no memory.
    if (st.size > maxBytes) {
        read.fault = ZipMemberFault::tooLarge;
        return read;
    }
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen(archive, member.c_str(), 0), &zip_fclose);
    if (!file) {
        read.fault = ZipMemberFault::damaged;
        return read;
    }
    std::string data;
    data.reserve(static_cast<size_t>(st.size));
    char buf[65536];
    for (;;) {
        zip_int64_t n = zip_fread(file.get(), buf, sizeof buf);
        if (n < 0) {
            read.fault = ZipMemberFault::damaged;
            return read;
        }
        if (n == 0) break;
        // The declared size can lie; the cap holds for what really inflates.
        if (data.size() + static_cast<size_t>(n) > maxBytes) {
            read.fault = ZipMemberFault::tooLarge;
            return read;
        }
        // With 10 bytes declared and a limit of 100, a member that yields 12 is damaged; one that
        // yields 101 has already been reported as too large, because the cap is tested first.
        if (data.size() + static_cast<size_t>(n) > st.size) {
            read.fault = ZipMemberFault::damaged;
            return read;
        }
        data.append(buf, static_cast<size_t>(n));
    }
    read.bytes = std::move(data);
    return read;
}

} // namespace

std::optional<std::string> readZipMember(const std::string& archivePath, const std::string& member, size_t maxBytes) {
    int error = 0;
    ArchivePtr archive(zip_open(archivePath.c_str(), ZIP_RDONLY, &error), &zip_discard);
    if (!archive) return std::nullopt;
    return readMember(archive.get(), member, maxBytes).bytes;
}

std::optional<std::string> readZipMemberFrom(std::string_view archiveBytes, const std::string& member,
                                             size_t maxBytes) {
    return readZipMemberChecked(archiveBytes, member, maxBytes).bytes;
}

ZipMemberRead readZipMemberChecked(std::string_view archiveBytes, const std::string &member,
                                   size_t maxBytes) {
    ArchivePtr archive = openInMemory(archiveBytes, ZIP_RDONLY);
    if (!archive) {
        ZipMemberRead read;
        read.fault = ZipMemberFault::unreadable;
        return read;
    }
    return readMember(archive.get(), member, maxBytes);
}

// The limit is on the sum of all members unpacked, not on each one. Checking stops at the first
// member that fails.
ZipCheck checkZipFrom(std::string_view archiveBytes, size_t maxInflated) {
    ZipCheck check;
    ArchivePtr archive = openInMemory(archiveBytes, ZIP_RDONLY);
    if (!archive)
        return check; // not a zip archive at all
    zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    size_t inflated = 0;
    char buf[65536];
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // Reads st when called, so the verdict carries the name of the member at hand, if libzip
        // supplied one.
        auto fail = [&](ZipCheck::Verdict verdict) {
            check.verdict = verdict;
            if (st.valid & ZIP_STAT_NAME)
                check.member = st.name;
            return check;
        };
        if (zip_stat_index(archive.get(), zip_uint64_t(i), 0, &st) != 0 ||
            !(st.valid & ZIP_STAT_SIZE))
            return fail(ZipCheck::Verdict::damaged);
        // Subtracting cannot wrap, since inflated never passes maxInflated, whereas a sum with a
        // huge declared size could. With a limit of 100 and 70 used, 30 passes and 31 fails.
        if (st.size > maxInflated - inflated)
            return fail(ZipCheck::Verdict::tooLarge);
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(
            zip_fopen_index(archive.get(), zip_uint64_t(i), 0), &zip_fclose);
        if (!file) {
            // A member stored in a way libzip cannot unpack is copied as
            // stored all the same; only the directory check below covers it.
            int why = zip_error_code_zip(zip_get_error(archive.get()));
            if (why == ZIP_ER_COMPNOTSUPP || why == ZIP_ER_ENCRNOTSUPP || why == ZIP_ER_NOPASSWD) {
                // The skipped member adds nothing to inflated, though its declared size had to fit
                // what was left.
                zip_error_clear(archive.get());
                continue;
            }
            return fail(ZipCheck::Verdict::damaged);
        }
        zip_uint64_t got = 0;
        for (;;) {
            // libzip checks the member's checksum once its end is read.
            zip_int64_t n = zip_fread(file.get(), buf, sizeof buf);
            if (n < 0)
                return fail(ZipCheck::Verdict::damaged);
            if (n == 0)
                break;
            got += zip_uint64_t(n);
            // Tested on each chunk, so a member that understates its size is stopped within one
            // buffer of it.
            if (got > st.size)
                return fail(ZipCheck::Verdict::damaged);
        }
        // Too few bytes is damage as well. Only an exact match is counted, which keeps the
        // subtraction above valid.
        if (got != st.size)
            return fail(ZipCheck::Verdict::damaged);
        inflated += size_t(got);
    }
    // Then the directory as a whole: every entry against its local header,
    // and the directory's own place and size against its end record.
    if (!openInMemory(archiveBytes, ZIP_RDONLY | ZIP_CHECKCONS)) {
        // No member is named here: the fault lies with the archive as a whole.
        check.verdict = ZipCheck::Verdict::damaged;
        return check;
    }
    check.verdict = ZipCheck::Verdict::sound;
    return check;
}

// Replaces the content of a member that already exists; an unknown name gives nullopt, and nothing
// is added.
std::optional<std::string> replaceZipMember(std::string_view archiveBytes, const std::string& member,
                                            std::string_view bytes) {
    zip_source_t* written = nullptr;
    ArchivePtr archive = openInMemory(archiveBytes, 0, &written);
    if (!archive) {
        // The kept reference may have been handed out before the open failed.
        if (written) zip_source_free(written);
        return std::nullopt;
    }
    std::unique_ptr<zip_source_t, decltype(&zip_source_free)> result(written, &zip_source_free);
    zip_int64_t index = zip_name_locate(archive.get(), member.c_str(), 0);
    if (index < 0) return std::nullopt;
    // The new content is not copied either; libzip reads it during zip_close, so it must stay
    // valid until then.
    zip_source_t* content = zip_source_buffer(archive.get(), bytes.data(), bytes.size(), 0);
    if (!content) return std::nullopt;
    if (zip_file_replace(archive.get(), zip_uint64_t(index), content, 0) < 0) {
        // A successful replace hands the source to the archive; only a failed one leaves it to be
        // freed here.
        zip_source_free(content);
        return std::nullopt;
    }
    // Closing writes the new archive into the kept in-memory source.
    if (zip_close(archive.get()) != 0) return std::nullopt;
    // A successful close has already freed the handle, so the deleter must not discard it again.
    // After a failed close the handle still exists and the deleter does its work.
    archive.release();
    zip_stat_t st;
    zip_stat_init(&st);
    // The size is now that of the rewritten archive, which is then read in one call; a short read
    // counts as failure.
    if (zip_source_stat(result.get(), &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || zip_source_open(result.get()) != 0)
        return std::nullopt;
    std::string out(static_cast<size_t>(st.size), '\0');
    zip_int64_t got = zip_source_read(result.get(), out.data(), st.size);
    zip_source_close(result.get());
    if (got < 0 || zip_uint64_t(got) != st.size) return std::nullopt;
    return out;
}

// Any archive already at the path is replaced. When a name occurs twice the later entry wins:
// ("a", "1") then ("a", "2") leaves one member holding "2".
bool writeZip(const std::string& archivePath, const std::vector<std::pair<std::string, std::string>>& members) {
    int error = 0;
    zip_t* archive = zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) return false;
    for (const auto& [name, bytes] : members) {
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
            if (source) zip_source_free(source);
            // Nothing has been written before the close, so discarding leaves the path as it was.
            zip_discard(archive);
            return false;
        }
    }
    return zip_close(archive) == 0; // the buffers must live until here
}

} // namespace platform::archive
