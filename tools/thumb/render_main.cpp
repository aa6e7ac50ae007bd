// qelthumb-render SOURCE POINTS SCALE: qelthumb's worker. Writes the PNG
// thumbnail of SOURCE to standard output and exits 0, or exits 1 with nothing
// written. qelthumb ends it when it runs past its deadline.
#include "platform/DecimalText.h"
#include "tools/thumb/DocumentThumbRenderer.h"

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 4)
        return 1;
    auto points = platform::decimalValue<double>(argv[2]);
    auto scale = platform::decimalValue<double>(argv[3]);
    if (!points || !scale)
        return 1;
    auto png = DocumentThumbRenderer().pngThumbnail(argv[1], *points, *scale);
    if (!png)
        return 1;
    bool whole = std::fwrite(png->data(), 1, png->size(), stdout) == png->size();
    return whole && std::fflush(stdout) == 0 ? 0 : 1;
}
