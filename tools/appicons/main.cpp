// qm-appicons: draws the application's icon variants at build time.
//
//   qm-appicons VARIANTS_DIR ICONS_DIR
//
// writes every variant as VARIANTS_DIR/<name>.png at 256 x 256 pixels, and the
// default variant as the desktop's icon "com.lumevaro.quillmar" at the sizes
// a desktop and a tray ask for, ICONS_DIR/hicolor/<n>x<n>/apps/. Each size is
// drawn afresh from the shapes rather than shrunk, and the smallest sizes drop
// the text lines so the stack and the quill stay legible. Exit status 0 when
// every file was written, 1 otherwise (with the failing path on stderr).
#include "tools/appicons/ui/IconArt.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qm-appicons VARIANTS_DIR ICONS_DIR\n");
        return 2;
    }
    const fs::path variants = argv[1];
    const fs::path icons = argv[2];
    std::error_code ec;
    fs::create_directories(variants, ec);
    bool ok = true;
    for (const auto &palette : appicons::palettes()) {
        const fs::path out = variants / (palette.name + ".png");
        if (!appicons::drawIcon(palette, 256, out.string())) {
            std::fprintf(stderr, "qm-appicons: could not write %s\n", out.c_str());
            ok = false;
        }
    }
    const appicons::Palette &chosen = appicons::palettes().front();
    for (int size : {16, 18, 22, 24, 32, 48, 64, 128, 256, 512}) {
        const std::string folder = std::to_string(size) + "x" + std::to_string(size);
        const fs::path dir = icons / "hicolor" / folder / "apps";
        fs::create_directories(dir, ec);
        const fs::path out = dir / "com.lumevaro.quillmar.png";
        if (!appicons::drawIcon(chosen, size, out.string())) {
            std::fprintf(stderr, "qm-appicons: could not write %s\n", out.c_str());
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
