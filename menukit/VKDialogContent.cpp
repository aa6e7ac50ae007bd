/*
 * Derives a dialog's keyboard rules from its content and prints results as text. keys builds on
 * cancelTitle, so Escape follows the cancel button really shown.
 */
#include "menukit/VKDialogContent.h"

namespace {
constexpr const char* kDefaultCancel = "Cancel";
}

std::optional<std::string> VKDialogContent::cancelTitle() const {
    if (cancel) return cancel;
    if (guarded() || alternate) return std::string(kDefaultCancel);
    return std::nullopt;
}

VKDialogKeys VKDialogContent::keys() const {
    using B = VKDialogKeys::Button;
    using F = VKDialogKeys::Focus;
    VKDialogKeys k;
    k.hasCancel = cancelTitle().has_value();
    k.returnKey = guarded() ? B::cancel : B::confirm;
    k.escape = k.hasCancel ? VKDialogResult::canceled() : VKDialogResult::confirmed(std::nullopt);
    // A field takes the focus even in a guarded box; Return there still cancels, because
    // fieldReturn copies returnKey.
    k.focus = field ? F::field : (guarded() ? F::cancel : F::confirm);
    k.fieldReturn = k.returnKey;
    return k;
}

std::ostream& operator<<(std::ostream& os, const VKDialogResult& r) {
    switch (r.kind) {
    case VKDialogResult::Kind::confirmed: os << "confirmed"; break;
    case VKDialogResult::Kind::alternate: os << "alternate"; break;
    case VKDialogResult::Kind::canceled: return os << "canceled";
    }
    // An empty text prints as a pair of quotes, which keeps it apart from an absent one.
    if (r.text) return os << "(text: \"" << *r.text << "\")";
    return os << "(text: absent)";
}
