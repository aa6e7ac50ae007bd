#pragma once
// How a dialog ended. An absent text (a box without a field) never equals an
// empty one.
#include <optional>
#include <ostream>
#include <string>

struct VKDialogResult {
    enum class Kind { confirmed, alternate, canceled };

    Kind kind = Kind::canceled;
    std::optional<std::string> text; // the field's text; always absent for canceled

    static VKDialogResult confirmed(std::optional<std::string> text) {
        return {Kind::confirmed, std::move(text)};
    }
    static VKDialogResult alternate(std::optional<std::string> text) {
        return {Kind::alternate, std::move(text)};
    }
    static VKDialogResult canceled() { return {Kind::canceled, std::nullopt}; }

    friend bool operator==(const VKDialogResult&, const VKDialogResult&) = default;
};

std::ostream& operator<<(std::ostream& os, const VKDialogResult& r);
