#pragma once
// The stepper's last screen: whether everything the product needs is on,
// what is still off and what that costs, one "Done" that closes the wizard,
// and where the choices can be changed later.
#include "app/permissions/model/VKPermission.h"
#include "app/permissions/screens/VKScene.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

struct DoneScreen {
    VKResolvedBrand brand;
    VKWizardProduct product;
    std::map<std::string, bool> granted;
    std::vector<VKPermission> permissions;
    std::function<void()> close;

    // The permissions, in catalogue order, not read as granted.
    std::vector<VKPermission> outstanding() const;
    std::string title() const;
    std::string body() const;
    std::string note() const;

    VKScene scene(double width, double height) const;

    // Names in running English: "a", "a and b", "a, b, and c".
    static std::string englishList(const std::vector<std::string> &names);
    // The sentence about the permissions still off (at least one).
    static std::string stillOffLine(const std::vector<VKPermission> &off, const std::string &product);
};
