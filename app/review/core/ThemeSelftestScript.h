#pragma once
// The script that checks the reader page's theme block in a bare script
// context: it cuts the block out of the page text (the global SRC), builds
// small worlds around it and answers JSON {"checks": [{name, got, want}]}, or
// {"fatal": why}.
extern const char* const kThemePageChecks;
