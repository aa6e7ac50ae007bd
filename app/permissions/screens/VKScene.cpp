// Scenes: appending, finding, and the items the screens build them from.
#include "app/permissions/screens/VKScene.h"

#include "app/permissions/screens/VKTextMeasure.h"

#include <utility>

namespace {

VKRect moved(VKRect r, double dx, double dy) {
    r.x += dx;
    r.y += dy;
    return r;
}

} // namespace

// Appended items land after the existing ones and so are painted over them. The other scene's size
// and ground are not carried over.
void VKScene::append(VKScene other, double dx, double dy) {
    for (auto &item : other.items) {
        item.frame = moved(item.frame, dx, dy);
        items.push_back(std::move(item));
    }
    for (auto &control : other.controls) {
        control.frame = moved(control.frame, dx, dy);
        controls.push_back(std::move(control));
    }
    for (auto &scroll : other.scrolls) {
        // Only the viewport moves; the content keeps its own coordinates.
        scroll.viewport = moved(scroll.viewport, dx, dy);
        scrolls.push_back(std::move(scroll));
    }
    if (!openLink) openLink = std::move(other.openLink);
}

// The scene's own items win over those in scrolls, which are searched recursively. The frame of an
// item found in a scroll is in that scroll's content coordinates. The pointer is valid only until
// the vector holding the item changes.
const VKSceneItem *VKScene::item(const std::string &tag) const {
    for (const auto &i : items)
        if (i.tag == tag) return &i;
    for (const auto &scroll : scrolls)
        if (const auto *found = scroll.content.item(tag)) return found;
    return nullptr;
}

const VKSceneControl *VKScene::control(const std::string &id) const {
    for (const auto &c : controls)
        if (c.id == id) return &c;
    for (const auto &scroll : scrolls)
        if (const auto *found = scroll.content.control(id)) return found;
    return nullptr;
}

// Texts inside scrolls come after all direct ones, wherever their viewport sits on the screen.
std::vector<std::string> VKScene::texts() const {
    std::vector<std::string> all;
    for (const auto &i : items)
        if (i.kind == VKSceneItem::Kind::text) all.push_back(i.text.string());
    for (const auto &scroll : scrolls) {
        auto inner = scroll.content.texts();
        all.insert(all.end(), inner.begin(), inner.end());
    }
    return all;
}

namespace VKScenes {

VKSceneItem text(VKSceneText text, double x, double y, double width) {
    // A width of -1 measures the text unwrapped. Measuring must come before `text` is moved into
    // the item.
    const VKSize size = VKTextMeasures::current().size(text, text.wraps ? width : -1);
    VKSceneItem item;
    item.kind = VKSceneItem::Kind::text;
    // With width 300 and a one-line text measuring 80, leading alignment gives a frame 80 wide,
    // while any other alignment keeps 300 so the text has room to align in.
    const bool fullWidth = text.wraps || text.align != VKTextAlign::leading;
    item.frame = {x, y, fullWidth ? width : size.width, size.height};
    item.text = std::move(text);
    return item;
}

VKSceneItem shape(VKSceneItem::Shape shape, const VKRect &frame, std::optional<VKColor> fill,
                  double cornerRadius) {
    VKSceneItem item;
    item.kind = VKSceneItem::Kind::shape;
    item.shape = shape;
    item.frame = frame;
    item.fill = fill;
    item.cornerRadius = cornerRadius;
    return item;
}

VKSceneItem symbol(const std::string &key, const VKRect &frame, const VKColor &color, double size) {
    VKSceneItem item;
    item.kind = VKSceneItem::Kind::symbol;
    item.symbol = key;
    item.frame = frame;
    item.color = color;
    item.symbolSize = size;
    return item;
}

// Stores the path only; the file is not opened here.
VKSceneItem image(const std::filesystem::path &path, const VKRect &frame) {
    VKSceneItem item;
    item.kind = VKSceneItem::Kind::image;
    item.image = path;
    item.frame = frame;
    return item;
}

} // namespace VKScenes
