#pragma once
// What the reconnect page shows for a model, without drawing it: the title
// and subtitle, the sections with their rows, each row's status line and its
// trailing control (a spinner, the connected mark or a fix button with its
// title), and one sentence per row for screen readers. The page's painter
// (ui/VKReconnectView) lays this out and draws it.
#include "app/reconnect/VKReconnectModel.h"

#include <string>
#include <vector>

struct VKReconnectViewContent {
    struct Row {
        std::string id;
        std::string title;
        std::string systemImage;
        std::function<std::filesystem::path(bool dark)> icon; // empty: the symbol
        std::string statusLine;                             // model.subtitle(item)
        enum class Trailing { spinner, connected, button };
        Trailing trailing = Trailing::spinner;
        std::string buttonTitle; // for a button: labelFor(status), else actionLabel
        // "<title>, <status line>" and, with a button, ", <button title> button".
        std::string accessibleText;
    };
    struct Section {
        std::string title;  // "" for rows without a group: no header
        std::string header; // the title in upper case
        bool first = false; // no space above its header
        std::vector<Row> rows;
    };

    // "Welcome back" when the model names a previous computer (even an empty
    // name), else "Connections".
    std::string title;
    std::string subtitle;
    std::vector<Section> sections;
    std::string doneTitle = "Done";

    static VKReconnectViewContent of(const VKReconnectModel &model);
};
