#pragma once
// The redacted copy as it is saved, made from the copy the redaction page
// burned: only the pixels of each burned page come across. Each picture must
// be black under every box; it is read by the text recogniser (with the
// boxes blanked) and written again no larger than it needs: a page of black
// text on white in four shades of grey, compressed without loss, any other
// page as a JPEG with the balanced compression preset's quality (grey when
// it has no colour); over it lies an invisible layer of the words recognised
// outside every box. The copy is thus searchable and its text can be checked,
// while nothing under a box can come back: the picture there is black, and a
// word the recogniser places over a box is left out all the same.
// Slow (the recogniser takes a second or more a page): never on the main
// thread.
#include "app/review/tools/RedactionCheck.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace RedactedCopy {

// A word of the text layer: its text (UTF-8) and its box in points, origin
// bottom left.
struct Word {
    std::string text;
    platform::pdf::Rect rect;
};

// One page: a picture of `width` x `height` pixels filling a page of
// `widthPt` x `heightPt` points, and its words. With `bits` 8 the picture is
// a JPEG, grey or RGB as `grey` says; with 1, 2 or 4 it is grey samples of
// that many bits, rows padded to whole bytes, compressed with zlib.
struct Page {
    std::string picture;
    int width = 0;
    int height = 0;
    bool grey = false;
    int bits = 8;
    double widthPt = 0;
    double heightPt = 0;
    std::vector<Word> words;
};

// A PDF of these pages and nothing else: no document information, no
// metadata. Words are drawn invisibly (text render mode 3) in a standard
// font, each stretched over its box; letters the font's Latin encoding lacks
// become "?".
std::string write(const std::vector<Page> &pages);

// The saved copy made from the page's copy, or why there is none (for the
// log, not the person): the page's copy does not open, a box is not black in
// its picture, or the work was stopped. `boxes` are the audit's. `progress`
// is called before each page and at the end with the pages done and the
// total, on the calling thread; answering false stops the work.
struct Made {
    std::optional<std::string> copy;
    std::string refusal;
};
using Progress = std::function<bool(int done, int total)>;
Made make(const std::string &pageCopy, const std::vector<RedactionCheck::Box> &boxes,
          const Progress &progress = {});

} // namespace RedactedCopy
