#pragma once
// One item the system hands to the application to open: an absolute path or a
// link. Only what the opening routes act on is accepted: local files (a plain
// absolute path or a "file:" link), the application's private "qeliz" links and
// its "quillmar" links. Every other scheme (web links, remote file shares,
// script and data links) and every relative path is refused here, so a link
// handed in from outside can never make the application fetch, run or read
// anything else. Pure: never touches the file system.
#include <string>
#include <string_view>

struct OpenedURL {
    enum class Kind { file, qeliz, quillmar, refused };

    Kind kind = Kind::refused;
    // file: the absolute path, percent escapes decoded, "." and ".." components
    // and doubled or trailing slashes removed lexically (links are not
    // resolved, so the document keeps the name it was opened under).
    std::string path;
    // qeliz, quillmar: the link exactly as handed in.
    std::string url;
    // qeliz, quillmar: the host, lower-cased; empty when the link has none.
    std::string host;
    // refused: why, for the reader log. Names the scheme at most, never the
    // rest of the link (links may carry codes).
    std::string reason;

    bool operator==(const OpenedURL&) const = default;

    static OpenedURL parse(std::string_view text);

};
