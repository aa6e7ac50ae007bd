/*
 * Tells whether a review window is on screen; one without a tab or tab group is not.
 */
#include "app/menus/AppServices.h"

#include "app/review/core/ReviewWC.h"
#include "platform/web/TabGroup.h"
#include "platform/web/TabWindow.h"

bool AppServices::isShown(const ReviewWC &window) {
    auto tab = window.window();
    return tab && tab->group() && tab->isVisible() && !tab->isMiniaturized();
}
