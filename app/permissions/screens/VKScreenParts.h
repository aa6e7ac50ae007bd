#pragma once
// Small pieces the summary, checklist and done screens build their scenes
// from: a text in the UI font, the measured size of a one-line text, and a
// button face (a filled shape with its label centred on it).
#include "app/permissions/screens/VKScene.h"
#include "app/permissions/screens/VKTextMeasure.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace VKScreenParts {

inline VKSceneText uiText(std::string text, double size, VKFontWeight weight, const VKColor &color,
                          VKTextAlign align = VKTextAlign::leading) {
    return VKSceneText::plain(std::move(text), VKFont{size, weight, false, 0}, color, align);
}

// The size of `text` set on one line.
inline VKSize oneLineSize(const VKSceneText &text) {
    return VKTextMeasures::current().size(text, -1);
}

// A button's face: its label padded on every side (at least `minWidth`
// wide) on a shape.
struct ButtonFace {
    VKSceneText label;
    double padX = 0;
    double padY = 0;
    double minWidth = 0;
    VKSceneItem::Shape shape = VKSceneItem::Shape::rounded;
    double cornerRadius = 0;
    std::optional<VKColor> fill;
    std::optional<VKColor> stroke;
    double strokeWidth = 1;

    VKSize size() const {
        const VKSize text = oneLineSize(label);
        return {std::max(minWidth, text.width + 2 * padX), text.height + 2 * padY};
    }

    // Adds the shape (tagged `tag`) and the label centred on it with the
    // face's top-left corner at (x, y); the face's frame.
    VKRect addTo(VKScene &scene, double x, double y, const std::string &tag = {}) const {
        const VKSize outer = size();
        const VKRect frame{x, y, outer.width, outer.height};
        VKSceneItem face = VKScenes::shape(shape, frame, fill, cornerRadius);
        face.stroke = stroke;
        face.strokeWidth = strokeWidth;
        face.tag = tag;
        scene.add(std::move(face));
        VKSceneText text = label;
        text.wraps = false;
        text.align = VKTextAlign::center;
        const VKSize inner = oneLineSize(text);
        scene.add(
            VKScenes::text(std::move(text), x, y + (outer.height - inner.height) / 2, outer.width));
        return frame;
    }
};

// A face of `label` padded `padX` left and right and `padY` above and below.
inline ButtonFace face(VKSceneText label, double padX, double padY, VKSceneItem::Shape shape,
                       double cornerRadius, std::optional<VKColor> fill,
                       std::optional<VKColor> stroke = std::nullopt, double minWidth = 0) {
    ButtonFace f;
    f.label = std::move(label);
    f.padX = padX;
    f.padY = padY;
    f.minWidth = minWidth;
    f.shape = shape;
    f.cornerRadius = cornerRadius;
    f.fill = fill;
    f.stroke = stroke;
    return f;
}

// The "Optional" tag beside a title.
inline ButtonFace optionalTag(const VKColor &ink, const VKColor &fill) {
    return face(uiText("Optional", 10, VKFontWeight::medium, ink), 6, 2,
                VKSceneItem::Shape::capsule, 0, fill);
}

// A control over `frame`.
inline VKSceneControl control(std::string id, const VKRect &frame, std::string label,
                              std::function<void()> action) {
    VKSceneControl c;
    c.id = std::move(id);
    c.frame = frame;
    c.label = std::move(label);
    c.action = std::move(action);
    return c;
}

} // namespace VKScreenParts
