/*
 * Builds each error's user sentence once, at construction, so what() can return a pointer into a
 * stored string.
 */
#include "app/pdf/PDFCompressError.h"

PDFCompressError::PDFCompressError(Kind kind, std::string reason)
    : kind_(kind), reason_(std::move(reason)) {
    // Uses the member reason_, because the parameter was already moved from.
    switch (kind_) {
    case Kind::unreadable:
        description_ = "This PDF could not be read for compression (" + reason_ + ").";
        break;
    case Kind::encrypted:
        description_ = "This PDF is password protected. Unlock it first, then compress.";
        break;
    case Kind::nothingToGain: description_ = "This PDF is already compact."; break;
    }
}
