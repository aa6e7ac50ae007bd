#pragma once
// The page commands of document sets: "multidoc" switches the set of the tab
// the page belongs to between together and separately ("mode" exactly
// "together" or "separately"; anything else does nothing), and
// "openseparately" opens the reader documents among "paths" each in its own
// reader when there are two or more.
//
// Main thread only. `host` and `destinations` outlive the handlers.
class ShellOpenRoutesHost;
class OpenDestinations;

namespace DocumentSetVerbs {

void install(ShellOpenRoutesHost& host, OpenDestinations& destinations);

} // namespace DocumentSetVerbs
