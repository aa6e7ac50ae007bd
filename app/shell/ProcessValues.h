#pragma once
// Values set once by the program entry before any launch mode runs and read
// everywhere afterwards. Written on the main thread before any other thread
// exists; never written again (tests call setProcessValues() after moving HOME).
#include "app/support/Brand.h"

#include <string>

// The user's home folder.
extern std::string kHome;
// The working folder "~/Ostrel Review and Compare": generated pages, engine
// input and output, the covers folder.
extern std::string kArchive;
// The configuration document: config.json in the support folder.
extern std::string kConfigPath;
// Version-store limits: snapshots kept unconditionally per document, and the
// age in days past which an older snapshot may go.
extern int versionKeepNewest;
extern double versionKeepDays;

// The brand record of this process (Brand::current()), copied before any page
// or window that shows the brand name is composed.
extern Brand kBrand;
// The loading page composed from the brand name (loadingHTML).
extern std::string kLoadingHTML;

// Computes the values above from the environment (HOME, XDG_*).
void setProcessValues();
