#include "platform/archive/ZipFileArchive.h"

#include <sys/stat.h>
#include <zip.h>

namespace platform::archive {

bool zipOneFile(const std::string& archivePath, const std::string& filePath, const std::string& memberName) {
    struct stat st {};
    if (::stat(filePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    int error = 0;
    zip_t* archive = zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
    if (!archive) return false;
    bool ok = false;
    if (zip_source_t* source = zip_source_file(archive, filePath.c_str(), 0, -1) /* to the end */) {
        zip_int64_t index = zip_file_add(archive, memberName.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
        } else {
            auto at = static_cast<zip_uint64_t>(index);
            // The Unix mode lives in the high half of the external attributes.
            zip_uint32_t attributes = static_cast<zip_uint32_t>(S_IFREG | (st.st_mode & 07777)) << 16;
            ok = zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, attributes) == 0 &&
                 zip_file_set_mtime(archive, at, st.st_mtime, 0) == 0;
        }
    }
    // libzip writes nothing before the close, and a close that fails removes
    // its own temporary file: a failure leaves nothing behind.
    if (!ok) {
        zip_discard(archive);
        return false;
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        return false;
    }
    return true;
}

} // namespace platform::archive
