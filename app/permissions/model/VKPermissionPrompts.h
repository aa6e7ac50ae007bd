#pragma once
// The kit's four request prompts for its built-in panes. Each goes through
// VKPermissionWizard::askOnlyWhenMissing; on this desktop nothing asks on its
// own, so the request opens the pane's settings panel and the person switches
// the permission on there.
namespace VKPermissionProbes {

void requestAccessibilityPrompt();
void requestScreenRecordingPrompt();
void requestPostEventPrompt();
void requestInputMonitoringPrompt();

} // namespace VKPermissionProbes
