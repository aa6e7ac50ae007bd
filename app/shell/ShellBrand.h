#pragma once
// The brand texts the shell shows before the brand record is part of the
// process-wide values. Both read through here so that they move to the record
// in one place.
#include <map>
#include <string>

// The product's display name.
const std::string& shellBrandName();
// The host of the product's web site (named in the privacy notice).
const std::string& shellSiteHost();
// The tagline and the feature families switched on (welcome page).
const std::string& shellBrandTagline();
const std::map<std::string, bool>& shellBrandModules();
