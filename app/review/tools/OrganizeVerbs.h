#pragma once
// The folder organizer's commands: "organize" (the organize tab for the
// "dir" the page names when it is a folder, else the folder chooser) and
// the organize page's "organizeready", "organizeplan", "organizeapply" and
// "organizeundo" (ReviewWCOrganize.cpp). Called once at start-up.
namespace OrganizeVerbs {

void install();

} // namespace OrganizeVerbs
