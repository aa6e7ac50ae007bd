#include "platform/archive/ZipReader.h"

#include <zip.h>

#include <memory>

namespace platform::archive {

std::optional<std::string> readZipMember(const std::string& archivePath, const std::string& member, size_t maxBytes) {
    int error = 0;
    std::unique_ptr<zip_t, decltype(&zip_discard)> archive(zip_open(archivePath.c_str(), ZIP_RDONLY, &error),
                                                           &zip_discard);
    if (!archive) return std::nullopt;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(archive.get(), member.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || st.size > maxBytes)
        return std::nullopt;
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen(archive.get(), member.c_str(), 0), &zip_fclose);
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
