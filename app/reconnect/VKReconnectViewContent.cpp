// What the reconnect page shows for a model: texts, sections and each row's
// trailing control.
#include "app/reconnect/VKReconnectViewContent.h"

#include <cctype>

namespace {

// Turns the model's present state into plain display data without changing the model, so the
// result goes stale once the model changes and has to be built again. The titles come first; then
// each item becomes a row and is filed under the section of its group.
constexpr const char *kReconnectWelcomeTitle = "Welcome back";
constexpr const char *kReconnectConnectionsTitle = "Connections";

// The cast matters because toupper is undefined for negative char values. It works byte by byte,
// so in the default C locale "café" becomes "CAFé".
std::string reconnectUpperAscii(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// An empty previous name gets the general sentence, which avoids empty quotation marks, although
// the title is still the welcome one.
std::string reconnectSubtitle(const VKReconnectModel &model) {
    const std::string &name = model.product().name;
    if (model.movedFrom() && !model.movedFrom()->empty())
        return name + " came over from \u201C" + *model.movedFrom() +
               "\u201D. A few quick steps get it working on this computer the way you had it.";
    return "Here is everything " + name +
           " connects to, and a one-click fix for anything that needs it.";
}

VKReconnectViewContent::Row reconnectRow(const VKReconnectModel &model,
                                         const VKReconnectItem &item) {
    using Row = VKReconnectViewContent::Row;
    Row row;
    row.id = item.id;
    row.title = item.title;
    row.systemImage = item.systemImage;
    row.icon = item.icon;
    row.statusLine = model.subtitle(item);

    const auto found = model.statuses().find(item.id);
    const VKReconnectStatus status =
        found != model.statuses().end() ? found->second : VKReconnectStatus::checking();
    // A running fix outranks the stored status, so a row that still reads needsAction shows a
    // spinner and offers no button to press again.
    if (model.acting().count(item.id) != 0) {
        row.trailing = Row::Trailing::spinner;
    } else {
        switch (status.kind) {
        case VKReconnectStatus::Kind::connected:
            row.trailing = Row::Trailing::connected;
            break;
        case VKReconnectStatus::Kind::checking:
            row.trailing = Row::Trailing::spinner;
            break;
        case VKReconnectStatus::Kind::needsAction:
            row.trailing = Row::Trailing::button;
            row.buttonTitle = item.labelFor ? item.labelFor(status) : item.actionLabel;
            break;
        }
    }
    // Built last, since it needs the status line, the chosen control and the button title.
    row.accessibleText = row.title + ", " + row.statusLine;
    if (row.trailing == Row::Trailing::button)
        row.accessibleText += ", " + row.buttonTitle + " button";
    return row;
}

} // namespace

VKReconnectViewContent VKReconnectViewContent::of(const VKReconnectModel &model) {
    VKReconnectViewContent content;
    content.title = model.movedFrom() ? kReconnectWelcomeTitle : kReconnectConnectionsTitle;
    content.subtitle = reconnectSubtitle(model);
    for (const auto &item : model.items()) {
        const std::string group = item.group.value_or("");
        Section *section = nullptr;
        // Sections keep the order in which their groups first appear: items in groups A, B, A give
        // section A with two rows, then B.
        for (auto &existing : content.sections) {
            if (existing.title == group) {
                section = &existing;
                break;
            }
        }
        if (!section) {
            Section added;
            added.title = group;
            added.header = reconnectUpperAscii(group);
            added.first = content.sections.empty();
            content.sections.push_back(std::move(added));
            // Taken after push_back, which may move the sections in memory. The pointer is looked
            // up afresh for each item for the same reason.
            section = &content.sections.back();
        }
        section->rows.push_back(reconnectRow(model, item));
    }
    return content;
}
