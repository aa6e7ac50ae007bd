#pragma once
// The errors a compression pass ends with, and the sentence shown for each.
// Opening a document (PDFRaw) throws this and nothing else.
#include <exception>
#include <string>

class PDFCompressError : public std::exception {
public:
    enum class Kind { unreadable, encrypted, nothingToGain };

    static PDFCompressError unreadable(std::string reason) {
        return PDFCompressError(Kind::unreadable, std::move(reason));
    }
    static PDFCompressError encrypted() { return PDFCompressError(Kind::encrypted, {}); }
    static PDFCompressError nothingToGain() { return PDFCompressError(Kind::nothingToGain, {}); }

    Kind kind() const { return kind_; }
    // The reason of `unreadable`; empty for the other kinds.
    const std::string& reason() const { return reason_; }
    // The text shown to the user.
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const PDFCompressError& a, const PDFCompressError& b) {
        return a.kind_ == b.kind_ && a.reason_ == b.reason_;
    }

private:
    PDFCompressError(Kind kind, std::string reason);

    Kind kind_;
    std::string reason_;
    std::string description_;
};
