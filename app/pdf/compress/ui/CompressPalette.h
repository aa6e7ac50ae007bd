#pragma once
// The brand colours the Compress window draws with, light and dark: the
// kit adapter's eight palette colours, in its order.
#include "menukit/VKColor.h"

struct CompressPalette {
    VKColor panel;    // window background
    VKColor ink;      // primary text
    VKColor inkMuted; // secondary text
    VKColor inkFaint; // tertiary text
    VKColor hairline; // 1-point outlines
    VKColor accent;   // selected preset, saving badge, control tint
    VKColor alarm;    // errors and warnings
    VKColor ground;   // behind the result card and the previews

    static const CompressPalette& light();
    static const CompressPalette& dark();
    static const CompressPalette& forDark(bool dark) { return dark ? CompressPalette::dark() : light(); }
};
