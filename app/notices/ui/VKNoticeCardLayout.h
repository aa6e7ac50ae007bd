#pragma once
// Where everything on a notice card goes for a card spec: the head row, the
// tile, the text column (title, facts, body, keycaps), the buttons and the
// dwell strip. Coordinates are the card's own: origin at its top-left, y
// growing downwards, points. Text is measured on an off-screen context so a
// still render and the card on screen lay out alike.
#include "app/notices/VKNoticeDisplay.h"
#include "menukit/VKGeometry.h"

#include <pango/pango.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct VKNoticeCardLayout {
    static constexpr double kCornerRadius = 14;
    static constexpr double kTileSide = 34;
    static constexpr double kMarkSide = 16;
    static constexpr double kStripHeight = 2;

    // A laid-out piece of text; the layout is shared with the painter.
    struct Text {
        std::shared_ptr<PangoLayout> layout;
        VKRect frame;
    };
    struct Keycap {
        Text text;
        VKRect frame;
        bool muted = false;
    };
    struct Button {
        VKNoticeAction action;
        Text text;
        VKRect frame;
    };
    struct Fact {
        Text label;
        Text value;
        bool dest = false;
    };

    double width = 344;
    double height = 0;

    std::optional<VKRect> mark;
    VKNoticeMark markImage;
    Text appName;
    std::optional<Text> kind;
    std::optional<Text> meta;
    std::optional<VKRect> closeGlyph; // sticky, no actions, no meta

    VKRect tile;
    std::string symbol; // one of the four glyph names
    Text title;
    std::vector<Fact> facts;
    std::optional<Text> body;
    std::vector<Keycap> keycaps;
    std::optional<Text> keysNote;
    std::vector<Button> buttons;
    VKRect strip;

    // `appName` is the name for the head row; `fallbackMark` is used when
    // the content has no mark (the engine's default mark or the app icon).
    static VKNoticeCardLayout make(const VKNoticeContent& content, double width,
                                   const std::string& appName, VKNoticeMark fallbackMark);

    // Action id to button frame, as the card reports them to the engine.
    VKNoticeButtonFrames buttonFrames() const;
};
