#include "platform/archive/ZipReader.h"

#include <zip.h>

#include <memory>

namespace platform::archive {

namespace {

using ArchivePtr = std::unique_ptr<zip_t, decltype(&zip_discard)>;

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

std::optional<std::string> readMember(zip_t* archive, const std::string& member, size_t maxBytes) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(archive, member.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || st.size > maxBytes)
        return std::nullopt;
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen(archive, member.c_str(), 0), &zip_fclose);
    if (!file) return std::nullopt;
    std::string data;
    data.reserve(static_cast<size_t>(st.size));
    char buf[65536];
    for (;;) {
        zip_int64_t n = zip_fread(file.get(), buf, sizeof buf);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        // The declared size can lie; the cap holds for what really inflates.
        if (data.size() + static_cast<size_t>(n) > maxBytes) return std::nullopt;
        data.append(buf, static_cast<size_t>(n));
    }
    return data;
}

} // namespace

std::optional<std::string> readZipMember(const std::string& archivePath, const std::string& member, size_t maxBytes) {
    int error = 0;
    ArchivePtr archive(zip_open(archivePath.c_str(), ZIP_RDONLY, &error), &zip_discard);
    if (!archive) return std::nullopt;
    return readMember(archive.get(), member, maxBytes);
}

std::optional<std::string> readZipMemberFrom(std::string_view archiveBytes, const std::string& member,
                                             size_t maxBytes) {
    ArchivePtr archive = openInMemory(archiveBytes, ZIP_RDONLY);
    if (!archive) return std::nullopt;
    return readMember(archive.get(), member, maxBytes);
}

std::optional<std::string> replaceZipMember(std::string_view archiveBytes, const std::string& member,
                                            std::string_view bytes) {
    zip_source_t* written = nullptr;
    ArchivePtr archive = openInMemory(archiveBytes, 0, &written);
    if (!archive) {
        if (written) zip_source_free(written);
        return std::nullopt;
    }
    std::unique_ptr<zip_source_t, decltype(&zip_source_free)> result(written, &zip_source_free);
    zip_int64_t index = zip_name_locate(archive.get(), member.c_str(), 0);
    if (index < 0) return std::nullopt;
    zip_source_t* content = zip_source_buffer(archive.get(), bytes.data(), bytes.size(), 0);
    if (!content) return std::nullopt;
    if (zip_file_replace(archive.get(), zip_uint64_t(index), content, 0) < 0) {
        zip_source_free(content);
        return std::nullopt;
    }
    // Closing writes the new archive into the kept in-memory source.
    if (zip_close(archive.get()) != 0) return std::nullopt;
    archive.release();
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(result.get(), &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || zip_source_open(result.get()) != 0)
        return std::nullopt;
    std::string out(static_cast<size_t>(st.size), '\0');
    zip_int64_t got = zip_source_read(result.get(), out.data(), st.size);
    zip_source_close(result.get());
    if (got < 0 || zip_uint64_t(got) != st.size) return std::nullopt;
    return out;
}

bool writeZip(const std::string& archivePath, const std::vector<std::pair<std::string, std::string>>& members) {
    int error = 0;
    zip_t* archive = zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) return false;
    for (const auto& [name, bytes] : members) {
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
            if (source) zip_source_free(source);
            zip_discard(archive);
            return false;
        }
    }
    return zip_close(archive) == 0; // the buffers must live until here
}

} // namespace platform::archive
