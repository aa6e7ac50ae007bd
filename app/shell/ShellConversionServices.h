#pragma once
// What the shell gives the conversion routes beyond their defaults: the
// editor of a review tab and its save, for test launches that enter the
// editor on their own ("QMR_TEST_AUTOEDIT").
#include "app/menus/opening/ConvertedOpening.h"

ConvertedOpening::Services shellConversionServices();
