// A permission's own screen: the derived values, every text of the
// explanation and the action area, and the layout of the four blocks.
#include "app/permissions/screens/PermissionScreen.h"

#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/repair/VKBundleTwins.h"
#include "app/permissions/repair/VKLegacyIdentityRepair.h"
#include "app/permissions/repair/VKSystemSettingsRefresh.h"
#include "app/permissions/model/VKWizardWindowHost.h"
#include "app/permissions/screens/DragGuide.h"
#include "app/permissions/screens/VKTextMeasure.h"
#include "app/permissions/screens/WaitingArc.h"
#include "platform/Bundle.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <utility>

namespace {

// Turns one permission's state into its screen. A few predicates (asked, relaunch pending,
// waiting, ticked but dead) are derived from the fields, the shared state object and the wizard,
// and the texts, button and callouts are all chosen from them, so the parts tell the same story.
// The layout stacks a step row, an optional hero, the explanation and the action area; the last
// two are built at natural height and then fitted to the window. Button actions work on copies of
// the screen that share its state object.
constexpr double kPsSide = 28; // the screen's left and right padding
// Dialog pictures are all drawn at this height; the width below stands in when a picture's own
// size cannot be read.
constexpr double kPsDialogHeight = 138;
constexpr double kPsDialogFallbackWidth = 298.08;

// Multiplies the opacity the colour already has instead of replacing it: a colour at 0.5 faded by
// 0.06 ends at 0.03.
VKColor psFaded(const VKColor &color, double opacity) {
    return color.withOpacity(color.opacity * opacity);
}

// The size check must come first, since std::equal is given no end for `b`. The casts matter
// because tolower is undefined for negative char values. Folding goes byte by byte, so UTF-8
// letters outside ASCII are not folded as whole characters.
bool psSameIgnoringCase(const std::string &a, const std::string &b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Width and height of a PNG from its header; none for anything else.
std::optional<std::pair<double, double>> psPngPixelSize(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    // 24 bytes reach exactly to the end of the height: 8 of signature, 8 of chunk length and type,
    // then 4 each for width and height. A shorter file fails the read and yields no size.
    unsigned char header[24] = {};
    if (!in.read(reinterpret_cast<char *>(header), sizeof header))
        return std::nullopt;
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!std::equal(std::begin(signature), std::end(signature), header))
        return std::nullopt;
    // PNG numbers are stored with the high byte first; the bytes 0, 0, 1, 44 give 256 + 44 = 300.
    // Widening each byte to 32 bits before shifting keeps the top byte out of the sign bit.
    auto word = [&header](int at) {
        return double((std::uint32_t(header[at]) << 24) | (std::uint32_t(header[at + 1]) << 16) |
                      (std::uint32_t(header[at + 2]) << 8) | std::uint32_t(header[at + 3]));
    };
    return std::pair{word(16), word(20)};
}

VKSceneText psOneLine(std::string text, VKFont font, VKColor color) {
    auto t = VKSceneText::plain(std::move(text), font, color);
    t.wraps = false;
    return t;
}

// A top-to-bottom stack: places items at the running y and moves it down.
struct PsStack {
    VKScene scene;
    double y = 0;

    // The height is read before the item is moved into the scene. Callers advance their own y by
    // the returned value.
    double add(VKSceneItem item) {
        const double height = item.frame.height;
        scene.add(std::move(item));
        return height;
    }
    // A wrapping text at (x, y) within width; returns its height.
    double text(VKSceneText text, double x, double width, double top) {
        return add(VKScenes::text(std::move(text), x, top, width));
    }
};

// A row of a symbol and a wrapping text beside it, top-aligned; returns the
// row's height.
double psSymbolRow(PsStack &stack, const std::string &symbol, double symbolSize,
                   const VKColor &symbolColor, double symbolDrop, double spacing, VKSceneText text,
                   double x, double y, double width) {
    // The drop lowers only the symbol, to line it up with the text's first line, and counts
    // towards the returned height: size 13 with drop 1 makes the row at least 14 high.
    stack.add(VKScenes::symbol(symbol, {x, y + symbolDrop, symbolSize, symbolSize}, symbolColor,
                               symbolSize));
    const double textX = x + symbolSize + spacing;
    const double textHeight =
        stack.text(std::move(text), textX, std::max(0.0, width - (textX - x)), y);
    return std::max(symbolSize + symbolDrop, textHeight);
}

// A numbered step: "1." in the accent text colour and the step beside it.
double psNumberedStep(PsStack &stack, const VKResolvedBrand &brand, int number,
                      const std::string &text, double x, double y, double width) {
    // The step's text starts 8 after the number's measured width, and wrapped lines stay in that
    // column instead of running back under the number.
    auto numberItem =
        VKScenes::text(psOneLine(std::to_string(number) + ".", VKFont{12.5, VKFontWeight::semibold},
                                 brand.accentText),
                       x, y, -1);
    const double numberWidth = numberItem.frame.width;
    const double numberHeight = stack.add(std::move(numberItem));
    const double textX = x + numberWidth + 8;
    const double textHeight = stack.text(VKSceneText::plain(text, VKFont{12.5}, brand.ink), textX,
                                         std::max(0.0, width - (textX - x)), y);
    return std::max(numberHeight, textHeight);
}

// A callout's title row: a 13-point symbol and a semibold title, centred on
// each other; returns the row's height.
double psCalloutTitle(PsStack &stack, const VKResolvedBrand &brand, const std::string &symbol,
                      const std::string &title, double x, double y) {
    // The title begins 21 to the right of x, past the symbol and a gap of 8. It is measured at y
    // first, because the row's height, on which both are centred, depends on it.
    auto heading = VKScenes::text(psOneLine(title, VKFont{13, VKFontWeight::semibold}, brand.ink),
                                  x + 13 + 8, y, -1);
    const double rowH = std::max(13.0, heading.frame.height);
    heading.frame.y = y + (rowH - heading.frame.height) / 2;
    stack.add(VKScenes::symbol(symbol, {x, y + (rowH - 13) / 2, 13, 13}, brand.accentText, 13));
    stack.add(std::move(heading));
    return rowH;
}

// A callout's frame: a continuous rounded rectangle stroked in the accent
// text colour at 0.55, filled with the accent at 0.06 unless `filled` is off.
VKSceneItem psCalloutShape(const VKResolvedBrand &brand, const VKRect &frame, double radius,
                           bool filled, const std::string &tag) {
    auto shape = VKScenes::shape(
        VKSceneItem::Shape::rounded, frame,
        filled ? std::optional<VKColor>(psFaded(brand.accent, 0.06)) : std::nullopt, radius);
    shape.stroke = psFaded(brand.accentText, 0.55);
    shape.strokeWidth = 1;
    shape.tag = tag;
    return shape;
}

// The callout's shape goes under its content: it is inserted at `at` once
// the content's height is known.
void psInsertShape(PsStack &stack, std::size_t at, VKSceneItem shape) {
    // Callers note the item count before adding content and pass it here, so the shape lands just
    // before that content and is drawn beneath it. An index is used because it stays valid while
    // the vector grows, where an iterator might not.
    stack.scene.items.insert(stack.scene.items.begin() + std::ptrdiff_t(at), std::move(shape));
}

} // namespace

// ---- hooks ----------------------------------------------------------------

std::function<void(const std::string &)> &PermissionScreen::openExternalLink() {
    // One hook shared by every screen, returned by reference so that the owner can assign it. It
    // starts empty, so it has to be tested before a call.
    static std::function<void(const std::string &)> hook;
    return hook;
}

std::function<void(const std::string &)> &PermissionScreen::revealInFileManager() {
    static std::function<void(const std::string &)> hook;
    return hook;
}

std::function<std::vector<std::string>(const std::string &)> &PermissionScreen::twinNames() {
    // Unlike the two hooks above, this one starts with a working default. It can still be replaced
    // or emptied, and waitLine handles the empty case.
    static std::function<std::vector<std::string>(const std::string &)> hook =
        [](const std::string &name) { return VKBundleTwins::names(name); };
    return hook;
}

std::function<std::vector<std::string>()> &PermissionScreen::listedNames() {
    static std::function<std::vector<std::string>()> hook = [] {
        return VKBundleTwins::listedNames(platform::Bundle::root().string());
    };
    return hook;
}

// ---- derived values ---------------------------------------------------------

bool PermissionScreen::asked() const {
    // `state` may be null; then only the forced flag can make the screen count as asked.
    return (state && state->didAskState) || forcedDidAsk;
}

bool PermissionScreen::relaunchTried() const {
    return VKPermissionWizard::relaunchAttempted(permission.id);
}

bool PermissionScreen::relaunchPending() const {
    // The one state in which the primary button offers a relaunch: the switch reads as on without
    // working, and no relaunch has been tried or forced. Once one has been tried, the repair steps
    // take over.
    return isTickedDead && !forcedRelaunched && !relaunchTried();
}

bool PermissionScreen::isWaiting() const {
    // The bracket is the exact opposite of relaunchPending, so this means asked, not granted and
    // no relaunch on offer. primaryLabel reaches "Waiting for Settings" under the same conditions,
    // which keeps the arc, the label and the accessible name in step. Change them together.
    return asked() && !isGranted && (!isTickedDead || forcedRelaunched || relaunchTried());
}

bool PermissionScreen::showsLegacyNotice() const {
    if (isGranted)
        return false;
    // A settings address that maps to no service ends the check, even when the notice is forced.
    // Otherwise the notice shows once that service is among those cleared.
    const auto service = VKLegacyIdentityRepair::tccService(permission.settingsURL);
    if (!service)
        return false;
    return forcedLegacyNotice ||
           VKLegacyIdentityRepair::Status::shared().clearedServices.count(*service) > 0;
}

bool PermissionScreen::listsRows() const {
    const auto &rows = permission.rowsToTick;
    // A single row that merely repeats the product's name gets no list. A single row with another
    // name does, as do two or more rows.
    return !rows.empty() && !(rows.size() == 1 && rows.front() == product.name);
}

std::optional<std::string> PermissionScreen::settingsRestartLine() const {
    static const std::string stillOpen =
        "Settings is still open from before, so it points at the old copy. Opening it quits it in "
        "the "
        "background and reopens it at this list; nothing else on your screen is touched.";
    // The forced notice comes first and skips the checks on Settings. Before the request the line
    // says what opening will do; after it, the line reports a restart only if one was recorded. In
    // other cases there is nothing to say.
    if (forcedLegacyNotice)
        return stillOpen;
    if (!asked() && VKSystemSettingsRefresh::wouldQuitNow(product))
        return stillOpen;
    if (asked() && VKSystemSettingsRefresh::Status::shared().restartedAt)
        return "Settings was restarted in the background so it lists this copy; nothing else on "
               "your "
               "screen was touched.";
    return std::nullopt;
}

std::optional<std::string> PermissionScreen::rowsIntroduction() const {
    if (!listsRows())
        return std::nullopt;
    const auto count = permission.rowsToTick.size();
    if (count == 1)
        return "Turn on this entry:";
    // Only two or more rows get this far. Two required rows read "both … both"; three read "all 3
    // … all of them".
    if (permission.rowsAreAllRequired) {
        const bool two = count == 2;
        const std::string which = two ? "both" : "all " + std::to_string(count);
        const std::string all = two ? "both" : "all of them";
        return "Turn on " + which +
               " of these entries. This computer treats them as separate apps, and " +
               product.name + " only works when " + all + " are on:";
    }
    return "Turn on each one you want. This computer asks per app, so turning on one does not turn "
           "on the "
           "others:";
}

bool PermissionScreen::showsStaleRowHint() const {
    // Without a state object the rule is given "not restarting" and zero seconds waited.
    return VKPermissionWizard::staleRowHintShows(isWaiting(), forcedDidAsk, isTickedDead,
                                                 state && state->restarting,
                                                 state ? state->waitedSeconds : 0);
}

bool PermissionScreen::showsDragGuide() const {
    // A permission with a dialog picture does not get the guide, even if it is added by hand.
    return !isGranted && !isTickedDead && !permission.dialogImageName &&
           permission.requiresManualDrag;
}

VKSize PermissionScreen::dialogImageSize(double pixelWidth, double pixelHeight) {
    // Scales to the fixed height and keeps the proportions: 600 × 276 pixels become 300 × 138.
    // Callers pass zeros for an unreadable picture, and the test then avoids a division by zero.
    if (pixelHeight > 0)
        return {pixelWidth * kPsDialogHeight / pixelHeight, kPsDialogHeight};
    return {kPsDialogFallbackWidth, kPsDialogHeight};
}

// ---- action area texts ------------------------------------------------------

std::string PermissionScreen::primaryLabel() const {
    // Order matters. Granted wins over everything, and a pending relaunch must be tested before
    // asked, since a permission that was asked for can also be ticked but dead.
    if (isGranted)
        return "Continue";
    if (relaunchPending())
        return "Relaunch " + product.name;
    if (asked())
        return "Waiting for Settings";
    return "Open " + permission.paneTitle() + " Settings";
}

std::string PermissionScreen::primaryAccessibleName() const {
    // The spoken name says which permission is awaited and that the button still works, which the
    // short visible label leaves out. In other states the two are the same.
    if (isWaiting())
        return "Waiting for Settings to switch on " + permission.title +
               ". Press to open Settings again.";
    return primaryLabel();
}

std::string PermissionScreen::skipLabel() const {
    return permission.isOptional ? "Skip" : "Skip for now";
}

double PermissionScreen::labelReserve() const {
    const VKFont font{13.5, VKFontWeight::semibold};
    double widest = 0;
    // All three usual labels are measured whichever one is showing, so the button's minimum width
    // does not shift as the permission goes from request to waiting to granted. The relaunch label
    // is not among them; if it is wider, psActions widens the button for it.
    for (const std::string &label :
         {"Open " + permission.paneTitle() + " Settings", std::string("Waiting for Settings"),
          std::string("Continue")}) {
        const auto text = psOneLine(label, font, brand.onAccent);
        widest = std::max(widest, VKTextMeasures::current().size(text, -1).width);
    }
    return std::ceil(widest) + 26;
}

std::string PermissionScreen::waitLine() const {
    const std::string &name = product.name;
    // A restart under way is reported before anything else, as it makes both the repair text and
    // the switching instructions out of date.
    if (state && state->restarting)
        return "This computer has switched it on. Restarting " + name + " so it can see that.";
    if (isTickedDead)
        return "The repair above is the path here. This screen keeps checking, and the moment the "
               "grant "
               "really works it turns green.";
    const auto hint =
        VKPermissionWizard::plusLine(permission, platform::Bundle::executablePath().string());
    // An emptied hook is treated as no twins, which leads to the plain instruction below.
    const std::vector<std::string> twins =
        twinNames() ? twinNames()(name) : std::vector<std::string>{};
    const std::string opening = "Switch on " + name + " in the list that just opened. ";
    // This text ends in a question because statusLine puts the "Quit and Reopen" link straight
    // after it.
    if (twins.empty())
        return opening + (hint ? *hint + " " : std::string()) +
               "This screen moves on by itself. Still waiting after a minute?";

    // Only the first twin is named, even if several were found.
    const std::string &first = twins.front();
    std::vector<std::string> listed;
    if (listedNames()) {
        listed = listedNames()();
    } else {
        // With the hook emptied, the names this copy may be listed under are its display name and
        // its executable's file name.
        listed = {product.bundleDisplayName(),
                  platform::Bundle::executablePath().filename().string()};
    }
    // Decides between two meanings of the twin's name: it is another label for this very copy, or
    // it belongs to a different copy whose row the user should look for too. Case is ignored, so
    // "Demo" and "demo" count as the same name.
    const bool listedHere =
        std::any_of(listed.begin(), listed.end(),
                    [&first](const std::string &n) { return psSameIgnoringCase(n, first); });
    std::string line =
        listedHere ? opening + "Some lists show it as “" + first + "”."
                   : opening + "It may be listed as “" + first +
                         "”, the name of another copy of this app on this computer. Look for "
                         "that row too.";
    if (hint)
        line += " " + *hint;
    // From 25 seconds on, the line ends in a colon that leads into the link added by statusLine.
    // It is reached only when a twin was found; the text without twins already ends with its own
    // question.
    if (state && state->waitedSeconds >= 25)
        line += " Already on? This computer is reporting it only to a newly launched copy:";
    return line;
}

VKSceneText PermissionScreen::statusLine() const {
    const VKFont font{12};
    if (isGranted)
        return VKSceneText::plain(permission.title + " is on.", font, brand.accentText);
    if (asked() || isTickedDead) {
        auto text = VKSceneText::plain(waitLine(), font, brand.inkMuted);
        // The link is left out during a restart, which is already doing what it offers, and while
        // a relaunch is pending, when the primary button offers it. Otherwise the line becomes
        // three runs: the text with a trailing space, the link, and a full stop outside the link.
        if (!(state && state->restarting) && !relaunchPending()) {
            text.runs.front().text += " ";
            text.runs.push_back(VKTextRun{"Quit and Reopen", brand.accentText, VKFontWeight::medium,
                                          true, std::string(quitAndReopenURL)});
            text.runs.push_back(VKTextRun{".", std::nullopt, std::nullopt, false, std::nullopt});
        }
        return text;
    }
    // Before any request the line states what skipping costs, or where the button leads when no
    // cost is given.
    return VKSceneText::plain(
        permission.costOfSkipping.value_or("Opens Settings at the " + permission.title + " list."),
        font, brand.inkMuted);
}

// ---- layout -----------------------------------------------------------------

namespace {

// The explanation, `width` wide (its own 28-point sides included), at its
// natural height.
VKScene psExplanation(const PermissionScreen &screen, double width) {
    const VKResolvedBrand &brand = screen.brand;
    const VKPermission &permission = screen.permission;
    const std::string &name = screen.product.name;
    const double x = kPsSide;
    // All content below is measured against this inner width; a width of 400 leaves 344.
    const double w = std::max(0.0, width - 2 * kPsSide);
    PsStack stack;
    double y = 4;

    // Header: mark (without a hero), title and badge in a row, then the benefit.
    {
        // A hero function that returns an empty path counts as no hero, so the mark is shown in
        // its place. PermissionScreen::scene makes the same test and then leaves the hero out.
        const bool showsMark = !(permission.hero && !permission.hero(screen.isDark).empty());
        auto title = VKScenes::text(
            psOneLine(permission.title, VKFont{23, VKFontWeight::semibold}, brand.ink), 0, 0, -1);
        title.tag = "title";
        // The badge: its content and padding.
        struct Badge {
            std::string word;
            VKFont font;
            VKColor ink, fill;
            double padX, padY;
            bool check;
        };
        std::optional<Badge> badge;
        // Granted outranks optional, so an optional permission changes its badge once it is on.
        if (screen.isGranted)
            badge = Badge{"Granted",
                          VKFont{11.5, VKFontWeight::semibold},
                          brand.accentText,
                          psFaded(brand.accent, 0.12),
                          8,
                          3,
                          true};
        else if (permission.isOptional)
            badge = Badge{
                "Optional", VKFont{10.5, VKFontWeight::medium}, brand.tagInk, brand.tag, 7, 2.5,
                false};

        // Title, mark and badge are measured before any is placed: the tallest sets the row's
        // height, and each is centred on it afterwards.
        double rowHeight = std::max(showsMark ? 26.0 : 0.0, title.frame.height);
        VKSceneItem badgeWord;
        double badgeWidth = 0, badgeHeight = 0;
        if (badge) {
            badgeWord = VKScenes::text(psOneLine(badge->word, badge->font, badge->ink), 0, 0, -1);
            // For the granted badge this is 11.5 + 5 + the word's width, and the padding then adds
            // 8 on each side. A word 45 wide gives a capsule of 77.5.
            const double content =
                (badge->check ? badge->font.size + 5 : 0) + badgeWord.frame.width;
            badgeWidth = content + 2 * badge->padX;
            badgeHeight = std::max(badgeWord.frame.height, badge->check ? badge->font.size : 0) +
                          2 * badge->padY;
            rowHeight = std::max(rowHeight, badgeHeight);
        }
        double cx = x;
        if (showsMark) {
            stack.add(VKScenes::image(brand.mark, {cx, y + (rowHeight - 26) / 2, 26, 26}));
            cx += 26 + 10;
        }
        title.frame.x = cx;
        title.frame.y = y + (rowHeight - title.frame.height) / 2;
        // From here cx marks the badge's left edge, 10 after the title. The title's width has to
        // be read before the next line moves the item away.
        cx += title.frame.width + 10;
        stack.add(std::move(title));
        if (badge) {
            const double top = y + (rowHeight - badgeHeight) / 2;
            auto capsule = VKScenes::shape(VKSceneItem::Shape::capsule,
                                           {cx, top, badgeWidth, badgeHeight}, badge->fill);
            capsule.tag = "badge";
            // The capsule is added before the check mark and the word so that it lies beneath
            // them.
            stack.add(std::move(capsule));
            double bx = cx + badge->padX;
            if (badge->check) {
                stack.add(VKScenes::symbol("checkmark.circle.fill",
                                           {bx, y + (rowHeight - badge->font.size) / 2,
                                            badge->font.size, badge->font.size},
                                           badge->ink, badge->font.size));
                bx += badge->font.size + 5;
            }
            badgeWord.frame.x = bx;
            badgeWord.frame.y = y + (rowHeight - badgeWord.frame.height) / 2;
            stack.add(std::move(badgeWord));
        }
        y += rowHeight + 12;
        y +=
            stack.text(VKSceneText::plain(permission.benefit, VKFont{14}, brand.inkMuted), x, w, y);
        y += 18;
    }

    // Bullets.
    if (!permission.bullets.empty()) {
        for (std::size_t i = 0; i < permission.bullets.size(); ++i) {
            if (i > 0)
                y += 9;
            // The dot is 5 high and sits 6 below the row's top, level with the first line of text.
            // That is also why a row counts as at least 11 high.
            stack.add(
                VKScenes::shape(VKSceneItem::Shape::circle, {x, y + 6, 5, 5}, brand.accentText));
            const double h =
                stack.text(VKSceneText::plain(permission.bullets[i], VKFont{13}, brand.ink), x + 14,
                           std::max(0.0, w - 14), y);
            y += std::max(11.0, h);
        }
        y += 18;
    }

    // The boundary callout, always.
    {
        // Remembers where the callout's content begins. The frame needs the content's height, so
        // it is built last and inserted here. The padding of 13 appears as + 13 on each position
        // and as 26 on width and height; the figures must change together.
        const std::size_t at = stack.scene.items.size();
        const double h =
            psSymbolRow(stack, "hand.raised.fill", 13, brand.accentText, 1, 10,
                        VKSceneText::plain(permission.boundary, VKFont{12.5}, brand.ink), x + 13,
                        y + 13, w - 26);
        psInsertShape(stack, at,
                      psCalloutShape(brand, {x, y, w, h + 26}, 9, true, "boundary-callout"));
        y += h + 26 + 18;
    }

    // Everything about getting the permission switched on is left out once it is granted.
    if (!screen.isGranted) {
        const bool legacy = screen.showsLegacyNotice();
        const auto restartLine = screen.settingsRestartLine();
        const auto hint =
            VKPermissionWizard::plusLine(permission, platform::Bundle::executablePath().string());
        if (legacy) {
            std::string text = "Old copies of " + name +
                               " were holding this permission; they are cleared. Turn on " +
                               screen.product.bundleDisplayName() + " once more.";
            if (hint)
                text += " " + *hint;
            // The legacy notice takes in the restart line, and the guidance branch further down
            // skips it when `legacy` is set, so the sentence does not appear twice.
            if (restartLine)
                text += " " + *restartLine;
            const std::size_t at = stack.scene.items.size();
            const double h = psSymbolRow(stack, "arrow.triangle.2.circlepath", 13, brand.accentText,
                                         0, 8, VKSceneText::plain(text, VKFont{12.5}, brand.ink),
                                         x + 12, y + 12, w - 24);
            psInsertShape(stack, at,
                          psCalloutShape(brand, {x, y, w, h + 24}, 10, false, "legacy-notice"));
            y += h + 24 + 12;
        }

        // The repair callout and the ordinary guidance exclude each other: a switch that is
        // already on needs repairing, not another round of picture and rows.
        if (screen.isTickedDead) {
            const std::size_t at = stack.scene.items.size();
            const double ix = x + 13, iw = w - 26;
            // iy runs inside the callout while y stays at its top edge, so the frame's height can
            // be taken as the difference at the end.
            double iy = y + 13;
            // Title row, centred.
            iy += psCalloutTitle(stack, brand, "exclamationmark.triangle.fill",
                                 "Turned on in Settings, but not working", ix, iy) +
                  10;
            // The first attempt is a plain relaunch. The numbered repair steps come only after a
            // relaunch was tried or forced, matching what the primary button offers.
            if (screen.relaunchPending()) {
                iy += stack.text(
                    VKSceneText::plain(
                        "Settings already lists " + name +
                            " as on, yet this computer is not honoring that grant for this copy "
                            "of the app. A grant takes effect at the app's next launch, so start "
                            "with a relaunch. " +
                            name +
                            " comes straight back, and this window reopens if there is "
                            "anything left to do.",
                        VKFont{12.5}, brand.ink),
                    ix, iw, iy);
            } else {
                iy += stack.text(
                    VKSceneText::plain(
                        "A relaunch did not fix it, so the row that is on almost certainly belongs "
                        "to an older copy of " +
                            name +
                            ". This computer ties each grant to the exact app that asked, "
                            "and a moved or updated copy inherits nothing. Repair it in the "
                            "pane:",
                        VKFont{12.5}, brand.ink),
                    ix, iw, iy);
                iy += 10;
                const std::string steps[] = {
                    "Turn the " + name +
                        " row off, and remove it with the minus button if one is shown.",
                    "Back here, click Enable " + permission.title +
                        ": this computer adds this copy to the list.",
                    "Turn the new row on, then relaunch " + name + " once more."};
                for (int i = 0; i < 3; ++i) {
                    if (i > 0)
                        iy += 6;
                    iy += psNumberedStep(stack, brand, i + 1, steps[i], ix, iy, iw);
                }
            }
            // Adds the bottom padding of 13; the top one is already in iy from its starting value.
            const double h = iy + 13 - y;
            psInsertShape(stack, at,
                          psCalloutShape(brand, {x, y, w, h}, 9, true, "repair-callout"));
            y += h + 16;
        } else {
            // Guidance: the restart line, the dialog picture, the rows.
            bool first = true;
            // Puts 10 between blocks but none before the first one shown. Each of the three blocks
            // may be absent, so a block calls this only once it is certain to be drawn.
            auto gap = [&first, &y] {
                if (!first)
                    y += 10;
                first = false;
            };
            if (!legacy && restartLine) {
                gap();
                y += psSymbolRow(
                    stack, "gearshape.arrow.triangle.2.circlepath", 12, brand.accentText, 0, 8,
                    VKSceneText::plain(*restartLine, VKFont{12}, brand.inkMuted), x, y, w);
            }
            if (permission.dialogImageName) {
                // A picture that cannot be resolved takes no gap and no space, and the guidance
                // goes on with the rows.
                if (const auto path = VKPermission::resolveDialogImage(*permission.dialogImageName,
                                                                       screen.isDark)) {
                    gap();
                    const auto pixels = psPngPixelSize(*path);
                    // If the file is not a PNG with a readable header, zeros are passed and the
                    // picture gets the fallback width at the same height.
                    const VKSize size = PermissionScreen::dialogImageSize(
                        pixels ? pixels->first : 0, pixels ? pixels->second : 0);
                    const VKRect frame{x + (w - size.width) / 2, y, size.width, size.height};
                    auto picture = VKScenes::image(*path, frame);
                    picture.cornerRadius = 9;
                    picture.tag = "dialog-image";
                    stack.add(std::move(picture));
                    auto outline =
                        VKScenes::shape(VKSceneItem::Shape::rounded, frame, std::nullopt, 9);
                    outline.stroke = psFaded(brand.inkMuted, 0.22);
                    stack.add(std::move(outline));
                    y += size.height;
                }
            }
            // The legacy notice suppresses the row note but not the list of rows.
            const bool rowNote = permission.rowNote && !legacy;
            if (screen.listsRows() || rowNote) {
                gap();
                y += 2;
                bool firstLine = true;
                // The same idea as `gap` within this block: 4 between lines and none before the
                // first, whether that is the introduction or the note on its own.
                auto line = [&firstLine, &y] {
                    if (!firstLine)
                        y += 4;
                    firstLine = false;
                };
                // Has a value exactly when listsRows is true, so a permission with only a note
                // skips the entries.
                if (const auto intro = screen.rowsIntroduction()) {
                    line();
                    y += stack.text(
                        VKSceneText::plain(*intro, VKFont{12, VKFontWeight::medium}, brand.ink), x,
                        w, y);
                    for (const auto &entry : permission.rowsToTick) {
                        line();
                        // The entry's name starts 18 in, after an 11 wide symbol and a gap of 7.
                        // The two are centred on the taller of them.
                        auto entryText = VKScenes::text(
                            psOneLine(entry, VKFont{12, VKFontWeight::regular, true}, brand.ink),
                            x + 11 + 7, y, -1);
                        const double rowH = std::max(11.0, entryText.frame.height);
                        entryText.frame.y = y + (rowH - entryText.frame.height) / 2;
                        stack.add(VKScenes::symbol("square.and.arrow.down.on.square",
                                                   {x, y + (rowH - 11) / 2, 11, 11}, brand.inkMuted,
                                                   11));
                        stack.add(std::move(entryText));
                        y += rowH;
                    }
                }
                if (rowNote) {
                    line();
                    y += stack.text(
                        VKSceneText::plain(*permission.rowNote, VKFont{11.5}, brand.inkMuted), x, w,
                        y);
                }
            }
            // Added even when no guidance was drawn, so the space before the next part does not
            // depend on it.
            y += 16;
        }
    }

    // Tested outside the branches above; showsStaleRowHint alone decides, from the waiting state
    // and the time waited. The callout is built like the repair one, with its frame inserted last.
    if (screen.showsStaleRowHint()) {
        y += 4;
        const std::size_t at = stack.scene.items.size();
        const double ix = x + 13, iw = w - 26;
        double iy = y + 13;
        iy += psCalloutTitle(stack, brand, "arrow.triangle.2.circlepath",
                             "Already switched on? Add it once more", ix, iy) +
              10;
        iy += stack.text(
            VKSceneText::plain("If " + name +
                                   " already shows as on in that list, the switch belongs to an "
                                   "earlier copy of the app, and this computer honors it only for "
                                   "that copy. Adding it again takes a few seconds:",
                               VKFont{12.5}, brand.ink),
            ix, iw, iy);
        iy += 10;
        const std::string steps[] = {
            "In Settings, turn " + name +
                " off, select it, and click the minus button under the list.",
            "Back here, click Waiting for Settings. It reopens the list and this computer adds "
            "this copy.",
            "Switch the new " + name + " row on. This screen moves on by itself."};
        for (int i = 0; i < 3; ++i) {
            if (i > 0)
                iy += 6;
            iy += psNumberedStep(stack, brand, i + 1, steps[i], ix, iy, iw);
        }
        const double h = iy + 13 - y;
        psInsertShape(stack, at, psCalloutShape(brand, {x, y, w, h}, 9, true, "stale-row-hint"));
        y += h + 16;
    }

    // The height is the running y with the trailing gaps included. PermissionScreen::scene
    // compares it with the room left to decide whether the explanation scrolls.
    stack.scene.size = {width, y};
    return std::move(stack.scene);
}

// The action area, `width` wide (its own sides and top and bottom padding
// included), at its natural height.
VKScene psActions(const PermissionScreen &screen, double width) {
    const VKResolvedBrand &brand = screen.brand;
    const double x = kPsSide;
    const double w = std::max(0.0, width - 2 * kPsSide);
    PsStack stack;
    double y = 12;

    // The button row: the primary button, a spacer and the skip link.
    const bool waiting = screen.isWaiting();
    // The label is measured at the origin first, because the button's size depends on it, and is
    // moved into the button further down.
    auto label = VKScenes::text(
        psOneLine(screen.primaryLabel(), VKFont{13.5, VKFontWeight::semibold}, brand.onAccent), 0,
        0, -1);
    const double rowWidth = (waiting ? WaitingArc::side + 8 : 0) + label.frame.width;
    // The reserve is a lower limit for the content and rowWidth is what is really drawn now, so a
    // long relaunch label can still widen the button.
    const double content = std::max(screen.labelReserve(), rowWidth);
    // Adds 22 on each side and never goes below 230: content of 206 gives 250, while content of
    // 150 gives 194 and is raised to 230.
    const double buttonWidth = std::max(230.0, content + 44);
    const double buttonHeight = std::max(36.0, label.frame.height);
    // Stays empty once the permission is granted; both the link and its control below hang on this
    // one value.
    std::optional<VKSceneItem> skipText;
    if (!screen.isGranted) {
        auto t = psOneLine(screen.skipLabel(), VKFont{12.5}, brand.inkMuted);
        t.runs.front().underline = true;
        skipText = VKScenes::text(std::move(t), 0, 0, -1);
    }
    const double rowHeight = std::max(buttonHeight, skipText ? skipText->frame.height : 0.0);
    const VKRect button{x, y + (rowHeight - buttonHeight) / 2, buttonWidth, buttonHeight};
    auto fill = VKScenes::shape(VKSceneItem::Shape::rounded, button, brand.accent, 9);
    fill.tag = "primary";
    stack.add(std::move(fill));
    // Arc and label are centred as one group, so the arc's width and its gap of 8 are part of
    // rowWidth while waiting.
    double lx = button.x + (buttonWidth - rowWidth) / 2;
    if (waiting) {
        stack.add(WaitingArc::item(brand.onAccent, lx,
                                   button.y + (buttonHeight - WaitingArc::side) / 2,
                                   VKPermissionWizard::windowHost().reduceMotion()));
        lx += WaitingArc::side + 8;
    }
    label.frame.x = lx;
    label.frame.y = button.y + (buttonHeight - label.frame.height) / 2;
    stack.add(std::move(label));

    VKSceneControl primary;
    primary.id = "primary";
    primary.frame = button;
    primary.label = screen.primaryLabel();
    primary.accessibleName = screen.primaryAccessibleName();
    primary.isDefault = true;
    // The action can run long after this function has returned, so it owns a copy of the screen
    // instead of a reference. The copy still points at the same state object, and the lambda is
    // mutable so that it can call a method that changes its copy.
    primary.action = [copy = screen]() mutable { copy.primaryAction(); };
    stack.scene.add(std::move(primary));

    if (skipText) {
        skipText->frame.x = x + w - skipText->frame.width;
        skipText->frame.y = y + (rowHeight - skipText->frame.height) / 2;
        VKSceneControl skip;
        skip.role = VKSceneControl::Role::link;
        skip.id = "skip";
        // The frame must be copied before the text item is moved into the stack below. Control and
        // text then cover the same rectangle.
        skip.frame = skipText->frame;
        skip.label = screen.skipLabel();
        // Captures just the callback, not the whole screen, and a press does nothing when none was
        // set.
        skip.action = [onSkip = screen.onSkip] {
            if (onSkip)
                onSkip();
        };
        stack.add(std::move(*skipText));
        stack.scene.add(std::move(skip));
    }
    y += rowHeight + 10;

    // The status line: at least 50 high.
    auto status = VKScenes::text(screen.statusLine(), x, y, w);
    // The minimum keeps whatever lies below from jumping when a short status text replaces a
    // longer one that still fits in 50. Taller texts push it down.
    status.frame.height = std::max(50.0, status.frame.height);
    // The tag follows the same test by which statusLine picks the waiting text, so change both
    // together.
    status.tag =
        !screen.isGranted && (screen.asked() || screen.isTickedDead) ? "wait-line" : "status";
    y += stack.add(std::move(status));

    if (screen.showsDragGuide()) {
        y += 10;
        // A weak pointer, so the guide's callback does not keep the state alive. If the state is
        // gone when the pointer moves, the event is dropped.
        const std::weak_ptr<PermissionScreenState> weak = screen.state;
        // The values are matched to DragGuide's fields by position: brand, name, hovering, reduced
        // motion, callback. A field inserted among them there would shift the values here.
        DragGuide guide{brand, screen.product.name, screen.state && screen.state->hovering,
                        VKPermissionWizard::windowHost().reduceMotion(), [weak](bool inside) {
                            if (const auto state = weak.lock()) {
                                state->hovering = inside;
                                // Writing the flag alone draws nothing; the owner has to be told
                                // to rebuild, after which the guide reads the new value from the
                                // state.
                                if (state->changed)
                                    state->changed();
                            }
                        }};
        VKScene guideScene = guide.scene(w);
        const double h = guideScene.size.height;
        stack.scene.append(std::move(guideScene), x, y);
        y += h;
    }

    y += 24;
    stack.scene.size = {width, y};
    stack.scene.openLink = [copy = screen](const std::string &url) mutable { copy.openLink(url); };
    return std::move(stack.scene);
}

} // namespace

// Building the scene also has an effect: it brings the waiting clock in line. Since this method is
// const, that is done through a temporary copy, which shares the state object with this screen.
VKScene PermissionScreen::scene(double width, double height) const {
    // The waiting clock runs exactly while the status line shows the waiting
    // text; every rebuild brings it in line.
    PermissionScreen(*this).syncWaitTicker();

    VKScene scene;
    scene.size = {width, height};
    double y = 0;

    // Step row.
    auto step = VKScenes::text(
        psOneLine("Step " + std::to_string(index + 1) + " of " + std::to_string(total),
                  VKFont{11, VKFontWeight::medium}, brand.inkMuted),
        kPsSide, 18, -1);
    // y now marks the top of what follows, 10 below the step row. The height is read before the
    // item is moved.
    y = 18 + step.frame.height + 10;
    scene.add(std::move(step));

    // Hero, centred.
    if (permission.hero) {
        const std::filesystem::path hero = permission.hero(isDark);
        if (!hero.empty()) {
            const double room = std::max(0.0, width - 2 * kPsSide);
            const auto pixels = psPngPixelSize(hero);
            double w = pixels ? pixels->first : 0, h = pixels ? pixels->second : 0;
            // A hero whose size cannot be read, or has a zero side, is drawn as a 120 square,
            // which also keeps the scaling below from dividing by zero.
            if (w <= 0 || h <= 0)
                w = h = 120;
            if (w > room) {
                // The height has to be scaled first, while w still holds the old width. An 800 ×
                // 400 hero with room for 400 becomes 400 × 200; smaller ones are not enlarged.
                h = h * room / w;
                w = room;
            }
            auto item = VKScenes::image(hero, {(width - w) / 2, y, w, h});
            item.tag = "hero";
            scene.add(std::move(item));
            y += h + 10;
        }
    }

    VKScene explanation = psExplanation(*this, width);
    VKScene actions = psActions(*this, width);
    const double actionsHeight = actions.size.height;
    // The action area is given its full height first and the explanation gets the rest. With a
    // height of 600, y at 50 and actions of 150, the room is 400.
    const double room = std::max(0.0, height - y - actionsHeight);
    const double natural = explanation.size.height;
    double actionsTop;
    // With that room of 400, an explanation of 300 is placed directly and one of 500 scrolls. A
    // capture is never given a scroll region, so its whole text is laid out.
    if (flattenForCapture || natural <= room) {
        scene.append(std::move(explanation), 0, y);
        // A short explanation leaves the actions at the bottom edge: max(50 + 300, 600 - 150) =
        // 450. A flattened one of 500 puts them at 550, beyond the given height, instead of
        // letting the two overlap.
        actionsTop = std::max(y + natural, height - actionsHeight);
    } else {
        explanation.size.width = width;
        // The region is only as high as the room, while the explanation inside keeps its natural
        // height; the difference is what can be scrolled. The actions follow directly below and
        // stay in place.
        scene.scrolls.push_back(VKSceneScroll{{0, y, width, room}, std::move(explanation)});
        actionsTop = y + room;
    }
    scene.append(std::move(actions), 0, actionsTop);
    return scene;
}
