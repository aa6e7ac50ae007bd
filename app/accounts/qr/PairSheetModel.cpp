/*
 * Builds the pair sheet's state as a plain value and turns it into dialog content and clipboard
 * text. open() chains takeCode() and opened(), and the model itself is made in forCode(), which
 * derives the grouped text and the QR code. An empty code is the failure signal, so hasCode()
 * gates publishing, the dialog's layout and copying.
 */
#include "app/accounts/qr/PairSheetModel.h"

#include "app/accounts/pairing/MacPairBeacon.h"
#include "app/accounts/pairing/PairCode.h"
#include "app/support/Stats.h"

std::function<void(void *parent)> PairSheetModel::presenter;

PairSheetModel PairSheetModel::open() {
    return opened(takeCode());
}

std::string PairSheetModel::takeCode() {
    return PairCode::get(true);
}

PairSheetModel PairSheetModel::opened(const std::string &code) {
    // Counted before the code is looked at, so an opening without a code counts too.
    Stats::record(kUsageEvent);
    PairSheetModel model = forCode(code);
    if (model.hasCode())
        (void)MacPairBeacon::publish(model.code_, false);
    return model;
}

PairSheetModel PairSheetModel::forCode(const std::string &code) {
    PairSheetModel model;
    model.code_ = code;
    if (code.empty())
        return model;
    model.grouped_ = PairCode::grouped(code);
    // A failed encoding costs only the picture: hasCode() looks at the code alone, so the grouped
    // text still shows.
    model.qr_ = PairQR::encode(PairQR::pairURL(code));
    return model;
}

VKDialogContent
PairSheetModel::content(std::optional<VKDialogContent::Accessory::Image> picture) const {
    if (!hasCode())
        return VKDialogContent(kTitle, kNotSaved, kDone, std::nullopt);
    VKDialogContent box(kTitle, kMessage, kCopy, std::string(kDone));
    VKDialogContent::Accessory accessory;
    accessory.image = std::move(picture);
    accessory.text = grouped_;
    accessory.textSize = kCodeSize;
    accessory.textBold = true;
    accessory.textMonospace = true;
    box.accessory = std::move(accessory);
    return box;
}

std::optional<std::string> PairSheetModel::clipboardText(const VKDialogResult &answer) const {
    if (!hasCode() || answer.kind != VKDialogResult::Kind::confirmed)
        return std::nullopt;
    return grouped_;
}

bool PairSheetModel::show(void *parent) {
    if (!presenter)
        return false;
    presenter(parent);
    return true;
}
