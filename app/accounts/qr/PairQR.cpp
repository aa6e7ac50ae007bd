#include "app/accounts/qr/PairQR.h"

#include <qrencode.h>

#include <memory>

std::string PairQR::pairURL(const std::string &code) {
    return std::string(kUrlPrefix) + code;
}

std::optional<PairQR> PairQR::encode(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    // Version 0 asks for the smallest version that holds the data.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(text.size()), reinterpret_cast<const unsigned char *>(text.data()), 0,
                          QR_ECLEVEL_H),
        &QRcode_free);
    if (!code || code->width <= 0)
        return std::nullopt;
    const int side = code->width;
    std::vector<bool> modules(size_t(side) * size_t(side));
    // Bit 0 of each byte is the module's colour (1 dark); the other bits
    // describe what the module is part of.
    for (size_t i = 0; i < modules.size(); ++i)
        modules[i] = (code->data[i] & 1) != 0;
    return PairQR(side, std::move(modules));
}

bool PairQR::dark(int x, int y) const {
    if (x < 0 || y < 0 || x >= size_ || y >= size_)
        return false;
    return modules_[size_t(y) * size_t(size_) + size_t(x)];
}
