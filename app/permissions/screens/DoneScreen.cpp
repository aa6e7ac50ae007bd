// The stepper's done screen: its wording and its layout.
#include "app/permissions/screens/DoneScreen.h"

#include "app/permissions/screens/VKBalancedWrap.h"
#include "app/permissions/screens/VKScreenParts.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

using VKScreenParts::uiText;

// Builds the stepper's closing screen from the permissions and their last readings. The list of
// permissions still off is the source of both title and body, so the two agree; the body's wording
// then turns on whether one of them is required. The layout runs down a single stack with a
// running y, each block adding its measured height, and the finished stack is moved as a whole to
// the middle of the window. No text is cached: each call derives it again from the fields.
constexpr double kDoneSpacing = 16;
constexpr double kDoneTextInset = 40;

// `text` without white space or line ends at either end.
std::string doneTrimmed(const std::string &text) {
    // Example: " a b\n" gives first = 1 and last = 3, so 3 characters, "a b". Text of nothing but
    // blanks has no first position and returns early, before that arithmetic.
    static const char *const blank = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blank);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

std::vector<std::string> doneTitles(const std::vector<VKPermission> &permissions) {
    std::vector<std::string> titles;
    titles.reserve(permissions.size());
    for (const auto &permission : permissions)
        titles.push_back(permission.title);
    return titles;
}

} // namespace

// A permission with no entry in `granted` counts as off, the same as one read as false. The order
// of `permissions` is kept, and the sentences list the names in that order.
std::vector<VKPermission> DoneScreen::outstanding() const {
    std::vector<VKPermission> off;
    for (const auto &permission : permissions) {
        const auto reading = granted.find(permission.id);
        if (reading == granted.end() || !reading->second)
            off.push_back(permission);
    }
    return off;
}

std::string DoneScreen::title() const {
    return outstanding().empty() ? "All set." : "Ready when you are.";
}

// The empty case is taken here because stillOffLine needs at least one permission to name.
std::string DoneScreen::body() const {
    const auto off = outstanding();
    if (off.empty())
        return product.name + " has everything it needs.";
    return stillOffLine(off, product.name);
}

std::string DoneScreen::note() const {
    // No-break spaces around the arrow keep the path on one line.
    return "Change these any time from " + product.reopenPlace() +
           ", or in Settings\u00A0\u203A\u00A0Privacy.";
}

std::string DoneScreen::englishList(const std::vector<std::string> &names) {
    switch (names.size()) {
    case 0:
        return {};
    case 1:
        return names.front();
    case 2:
        return names[0] + " and " + names[1];
    default:
        break;
    }
    std::string list;
    // The loop stops before the last name, which the return adds with ", and ". For a, b, c it
    // builds "a, b" and the result is "a, b, and c".
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        if (i > 0)
            list += ", ";
        list += names[i];
    }
    return list + ", and " + names.back();
}

// Three cases in order of weight. Any required permission off takes the whole sentence, and
// optional ones that are off too go unnamed. Otherwise a single optional one with a cost text
// states that cost. The rest share a general line in singular or plural.
std::string DoneScreen::stillOffLine(const std::vector<VKPermission> &off,
                                     const std::string &product) {
    std::vector<VKPermission> needed;
    std::copy_if(off.begin(), off.end(), std::back_inserter(needed),
                 [](const VKPermission &permission) { return !permission.isOptional; });
    if (!needed.empty()) {
        const std::string pronoun = needed.size() == 1 ? "it" : "them";
        return product + " needs " + englishList(doneTitles(needed)) +
               " to work. Go back to turn " + pronoun + " on, or turn " + pronoun +
               " on any time later.";
    }
    if (off.size() == 1 && off.front().costOfSkipping) {
        // A cost of blanks only would leave the sentence hanging, so it falls through to the
        // general line.
        const std::string cost = doneTrimmed(*off.front().costOfSkipping);
        if (!cost.empty())
            return product + " works now. " + off.front().title + " is still off. " + cost;
    }
    const bool one = off.size() == 1;
    return product + " works now. " + englishList(doneTitles(off)) + (one ? " is" : " are") +
           " still off. You can turn " + (one ? "it" : "them") + " on any time.";
}

VKScene DoneScreen::scene(double width, double height) const {
    VKScene stack;
    // Body and note are inset on both sides: a width of 400 leaves 320. The clamp keeps a very
    // narrow window from giving a negative width.
    const double inner = std::max(0.0, width - 2 * kDoneTextInset);
    double y = 0;

    if (!brand.mark.empty()) {
        VKSceneItem mark = VKScenes::image(brand.mark, {(width - 44) / 2, y, 44, 44});
        mark.tag = "mark";
        stack.add(std::move(mark));
    }
    // The step is taken with or without a mark, so the title starts at 44 + 16 = 60 either way.
    y += 44 + kDoneSpacing;

    VKSceneItem heading = VKScenes::text(
        uiText(title(), 24, VKFontWeight::semibold, brand.ink, VKTextAlign::center), 0, y, width);
    heading.tag = "title";
    y += stack.add(std::move(heading)).frame.height + kDoneSpacing;

    VKSceneItem bodyText = VKBalancedWrap::centredText(
        uiText(body(), 13.5, VKFontWeight::regular, brand.inkMuted), kDoneTextInset, y, inner);
    bodyText.tag = "body";
    y += stack.add(std::move(bodyText)).frame.height + kDoneSpacing + 4;

    const VKScreenParts::ButtonFace done =
        VKScreenParts::face(uiText("Done", 13.5, VKFontWeight::semibold, brand.onAccent), 26, 9,
                            VKSceneItem::Shape::rounded, 8, brand.accent);
    const VKRect doneFrame = done.addTo(stack, (width - done.size().width) / 2, y, "done");
    // The click area reuses the rectangle the drawn button returned, so the two stay aligned if
    // its text or padding changes.
    stack.add(VKScreenParts::control("done", doneFrame, "Done", close));
    y += doneFrame.height + kDoneSpacing;

    VKSceneItem noteText = VKBalancedWrap::centredText(
        uiText(note(), 11, VKFontWeight::regular, brand.inkMuted), kDoneTextInset, y, inner);
    noteText.tag = "note";
    y += stack.add(std::move(noteText)).frame.height;

    // The stack stands in the middle of the height; taller, it starts at the top.
    VKScene scene;
    scene.size = {width, height};
    // With a height of 500 and a stack of 300 the offset is 100.
    scene.append(std::move(stack), 0, std::max(0.0, (height - y) / 2));
    return scene;
}
