/*
 * Formats numbers, registers resources and normalizes page rotation for code that writes page
 * content through qpdf, keeping no state between calls.
 */
#include "platform/pdfdoc/QpdfContent.h"

#include <cmath>
#include <cstdio>

namespace platform::pdf {

using QOH = QPDFObjectHandle;

std::string num(double v) {
    if (!std::isfinite(v)) v = 0;
    char buf[64];
    // 10 prints as "10.0000", and the trimming leaves first "10." and then "10".
    std::snprintf(buf, sizeof buf, "%.4f", v);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    // A tiny negative such as -0.00001 rounds to "-0.0000", which trims to "-0".
    if (s == "-0") s = "0";
    return s;
}

std::string resourceName(QOH resources, const char* kind, const std::string& preferred, QOH object) {
    QOH dict = resources.getKey(kind);
    if (!dict.isDictionary()) {
        dict = QOH::newDictionary();
        resources.replaceKey(kind, dict);
    }
    std::string name = preferred;
    for (int i = 2; dict.hasKey(name); ++i) {
        QOH there = dict.getKey(name);
        // Only an indirect object has an identity to compare, so a direct one takes a fresh name.
        if (there.isIndirect() && there.getObjGen() == object.getObjGen()) return name;
        name = preferred + std::to_string(i);
    }
    dict.replaceKey(name, object);
    return name;
}

int rotationOf(QPDFObjectHandle page) {
    QPDFObjectHandle rotate = page.getKey("/Rotate");
    long long r = rotate.isInteger() ? rotate.getIntValue()
                  : rotate.isNumber() ? static_cast<long long>(rotate.getNumericValue())
                                      : 0;
    r %= 360;
    // The remainder keeps its sign: -90 becomes 270.
    if (r < 0) r += 360;
    return r % 90 == 0 ? static_cast<int>(r) : 0;
}

} // namespace platform::pdf
