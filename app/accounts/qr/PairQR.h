#pragma once
// The pair URL and its QR code as a plain module matrix: what the phone scans
// to join this computer's library. Drawing the matrix is the views' business
// (app/accounts/ui); nothing here needs a toolkit.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class PairQR {
public:
    // The URL the phone app reads: this prefix, then the pair code exactly as
    // stored (never the grouped display form).
    static constexpr std::string_view kUrlPrefix = "quillmar://pair?code=";
    static std::string pairURL(const std::string &code);

    // The QR code of `text` (its UTF-8 bytes, 8-bit mode) at error correction
    // level H, in the smallest version that holds it. Nothing for an empty
    // text or one too long for any version.
    static std::optional<PairQR> encode(std::string_view text);

    // Modules on a side, without the quiet zone the painter adds.
    int size() const { return size_; }
    // Whether the module at column x, row y is dark; false outside the code.
    bool dark(int x, int y) const;

private:
    PairQR(int size, std::vector<bool> modules) : size_(size), modules_(std::move(modules)) {}
    int size_ = 0;
    std::vector<bool> modules_; // row by row
};
