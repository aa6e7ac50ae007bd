#pragma once
// One row of the reconnect page: a connection the product depends on, how to
// read it and its one-click fix; its state; and the product the page serves.
// Checks and fixes run on the main queue and answer through a continuation
// (called once, on the main queue, possibly later).
#include "app/permissions/model/VKPermission.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct VKReconnectStatus {
    enum class Kind { connected, needsAction, checking };
    Kind kind = Kind::checking;
    // connected: how it is connected ("Signed in as …"); needsAction: why,
    // when there is a reason (absent otherwise); unused for checking.
    std::optional<std::string> text;

    static VKReconnectStatus connected(std::string label) { return {Kind::connected, std::move(label)}; }
    static VKReconnectStatus needsAction(std::optional<std::string> why = std::nullopt) {
        return {Kind::needsAction, std::move(why)};
    }
    static VKReconnectStatus checking() { return {Kind::checking, std::nullopt}; }
    bool isConnected() const { return kind == Kind::connected; }
    friend bool operator==(const VKReconnectStatus &, const VKReconnectStatus &) = default;
};

struct VKReconnectProduct {
    std::string name = "App";
    std::string slug = "app";
    friend bool operator==(const VKReconnectProduct &, const VKReconnectProduct &) = default;
};

struct VKReconnectItem {
    using StatusDone = std::function<void(VKReconnectStatus)>;
    using Done = std::function<void()>;

    std::string id;
    std::string title;
    std::string systemImage = "link";
    // A picture drawn instead of the symbol, per appearance (dark true); the
    // path of an image file. Empty: the symbol.
    std::function<std::filesystem::path(bool dark)> icon;
    std::string actionLabel = "Reconnect";
    bool isOptional = false;
    std::optional<std::string> group;
    // The fix button's title for a status, in place of actionLabel; may be empty.
    std::function<std::string(const VKReconnectStatus &)> labelFor;
    // Reads the row's state; calls back once with it.
    std::function<void(StatusDone)> check;
    // The one-click fix; calls back once when it has done its part.
    std::function<void(Done)> action;

    // The row of one permission of the permission wizard.
    static VKReconnectItem permission(const VKPermission &p);
    // The symbol of a settings pane address.
    static std::string symbol(const std::string &settingsURL);
    // One row per permission the wizard was configured with, in its order.
    static std::vector<VKReconnectItem> permissionsFromWizard();
};
