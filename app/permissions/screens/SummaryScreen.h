#pragma once
// The stepper's first screen: the product, one sentence on what it asks for,
// every permission with its purpose and whether it is on, "Get Started" and
// "Not now", and where the choices can be changed later.
#include "app/permissions/model/VKPermission.h"
#include "app/permissions/screens/VKScene.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

struct SummaryScreen {
    VKResolvedBrand brand;
    VKWizardProduct product;
    std::vector<VKPermission> permissions;
    std::map<std::string, bool> granted;
    std::function<void()> start;
    std::function<void()> notNow;

    // The lead sentence under the heading, and the note at the foot.
    std::string lead() const;
    std::string note() const;

    VKScene scene(double width, double height) const;
};
