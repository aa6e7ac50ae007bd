#pragma once
// The view of one notice card: a dark rounded card with a head row, a symbol
// tile beside the title and text, optional fact rows, keycaps and buttons,
// and a 2-point dwell bar along the bottom that empties as the card's time
// runs out. One painter serves the card on screen and still renders.
//
// On screen the card pauses its clock while the pointer rests on it and
// reports its button frames (card space, y down) through the engine's
// onFrames. Main thread only.
#include "app/notices/VKNoticeDisplay.h"
#include "app/notices/ui/VKNoticeCardLayout.h"

#include <cairo.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <string>

namespace VKNoticeCard {

// The mark used when a content has none: the engine's default mark, else
// the application icon (quillmar.png among the resources), else none.
VKNoticeMark fallbackMark();

VKNoticeCardLayout layout(const VKNoticeCardSpec& card);

// What assistive technology reads for the card (one element): the title,
// "label value" per fact, then the body; empty parts are dropped and the
// rest joined by ". ".
std::string accessibilityLabel(const VKNoticeContent& content);

// The user turned animations off (reduced motion).
bool reducedMotion();

// Paints the card with its top-left at the current origin; `fraction` is the
// share of dwell remaining (the bar's length) when the card is neither
// sticky nor still.
void paint(cairo_t* cr, const VKNoticeCardLayout& layout, const VKNoticeCardSpec& card,
           double fraction);

// The card on screen, owned by its widget. Calls card.onFrames once with its
// button frames; left-button clicks that reach it call onClick.
GtkWidget* create(VKNoticeCardSpec card);
// The card's size (the fitting size of a widget made by create()).
VKSize fittingSize(GtkWidget* cardWidget);

// One card at rest (a stopped clock, the bar full) with 22 points of `ground`
// around it, written as a PNG at scale 2. Answers an error text, or empty.
std::string renderPng(const VKNoticeContent& content, const VKNoticeTheme& theme,
                      const VKColor& ground, bool dark, const std::filesystem::path& file);

} // namespace VKNoticeCard
