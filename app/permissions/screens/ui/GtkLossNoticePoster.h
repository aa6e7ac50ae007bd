#pragma once
// The permission-loss notice as a desktop notification, sent through the
// running GApplication (registered on the session bus) with the id
// "vk-permission-loss", so a later notice replaces the earlier one and
// clearing withdraws it. Its default action is the application action
// "app.vk-permission-loss" with the notice's id as target, which hands the
// click to VKLossNotice::handle.
#include "app/permissions/model/VKLossNotice.h"

#include <memory>

// The action's name (without the "app." prefix).
inline constexpr const char *kLossNoticeActionName = "vk-permission-loss";

std::shared_ptr<VKLossNotice::Poster> makeGtkLossNoticePoster();
