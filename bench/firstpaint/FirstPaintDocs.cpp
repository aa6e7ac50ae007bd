// Writes the first-paint bench's documents into a folder and lists them, one
// a line: name, path and the colour of page 1's heading (0-255 each).
// Every document's heading has a colour of its own that the application's own
// surfaces never use, so the bench can tell from the screen alone when page 1
// of *that* document shows, while the one handed over before it is still up.
#include "platform/testing/PdfFixture.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// Far from the desktop's greys and blues and from the fixture picture's
// gradient (whose blue is always 128).
constexpr std::array<std::array<int, 3>, 6> kColours{{
    {235, 80, 0}, {0, 150, 40}, {220, 0, 230}, {160, 0, 20}, {140, 200, 0}, {110, 0, 230},
}};

const char* kLine = "The quick brown fox jumps over the lazy dog while the reader waits for page one.";

qmtest::FixturePage textPage(int index) {
    qmtest::FixturePage page;
    page.marker = "Page " + std::to_string(index + 1);
    for (int line = 0; line < 44; ++line)
        page.texts.push_back({54, 650.0 - line * 13.5, 10, kLine});
    return page;
}

enum class Kind { Text, Pictures };

void write(const std::filesystem::path& dir, const std::string& name, Kind kind, int pages,
           const std::array<int, 3>& colour) {
    qmtest::PdfFixture doc;
    for (int i = 0; i < pages; ++i) {
        qmtest::FixturePage page = textPage(i);
        // Page 1 holds a small picture (cheap to draw, and no colour of the
        // heading's); the pages after it a full-page one of noise.
        if (kind == Kind::Pictures) {
            page.texts.resize(8);
            if (i == 0)
                page.picture = true;
            else
                page.noise = true;
        }
        if (i == 0) {
            page.texts.push_back({54, 700, 40, "First page " + name,
                                  {colour[0] / 255.0, colour[1] / 255.0, colour[2] / 255.0}});
        }
        doc.add(page);
    }
    auto path = doc.write(dir / (name + ".pdf"));
    std::printf("%s\t%s\t%d %d %d\n", name.c_str(), path.c_str(), colour[0], colour[1], colour[2]);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    write(dir, "text-30", Kind::Text, 30, kColours[0]);
    write(dir, "text-1", Kind::Text, 1, kColours[1]);
    write(dir, "pictures-12", Kind::Pictures, 12, kColours[2]);
    write(dir, "text-30b", Kind::Text, 30, kColours[3]);
    write(dir, "text-1b", Kind::Text, 1, kColours[4]);
    write(dir, "pictures-12b", Kind::Pictures, 12, kColours[5]);
    return 0;
}
