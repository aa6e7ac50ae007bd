#pragma once
// The application's icon: a fanned stack of document sheets on a rounded
// tile, the front sheet with a folded corner and lines of text, and a quill
// across it. The variants differ only in their colours.
#include <string>
#include <vector>

namespace appicons {

// A colour as 0xRRGGBB.
using Rgb = unsigned;

struct Palette {
    std::string name; // the variant's name, its file name without ".png"
    Rgb tileTop, tileBottom, tileEdge;
    Rgb backSheet, middleSheet, frontSheet, sheetEdge;
    Rgb textLines;
    Rgb quill, quillShaft, quillHalo;
    double shadow; // opacity of the sheets' shadow
};

// Every variant, the default "stack_slate_light" first.
const std::vector<Palette> &palettes();

// Draws `palette` as a `size` x `size` PNG at `path`; false when the picture
// could not be made or written.
bool drawIcon(const Palette &palette, int size, const std::string &path);

} // namespace appicons
