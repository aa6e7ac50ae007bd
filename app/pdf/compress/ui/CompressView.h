#pragma once
// The Compress window's content: header, preset row, blurb, target row,
// fine controls, result card, before/after previews and the footer with
// Cancel and Save. One painter draws it on screen and in still renders; the
// widget turns clicks, drags and keys into the model's actions. The view
// decides nothing itself: every rule is CompressModel's.
#include "app/pdf/compress/CompressModel.h"
#include "app/notices/QMMenuKit.h"
#include "menukit/VKGeometry.h"

#include <cairo.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Where everything goes for one state of the model, in view points (y down).
struct CompressViewLayout {
    static constexpr double kWidth = 640;
    static constexpr double kPadding = 22;

    enum class Hit {
        preset,        // index: position in `presets`
        quickSize,     // index: 0, 1, 2 for 5, 10, 20 MB
        stepDown,
        stepUp,
        disclosure,
        keep,
        dpiSlider,
        qualitySlider,
        grayscale,
        strip,
        cancel,
        save,
    };
    struct Region {
        Hit hit;
        VKRect frame;
        int index = 0;
    };

    double height = 0;
    std::vector<CompressPreset> presets; // the buttons shown, in order
    std::vector<Region> regions;

    // Sliders' tracks, for mapping a pointer to a value.
    VKRect dpiTrack, qualityTrack;
    // Where progress indicators turn: the widget animates while there are any.
    std::vector<VKRect> spinners;
    // The error, where the result's size would be, after a failed compression.
    std::optional<VKRect> errorFrame;

    static CompressViewLayout make(const CompressModel& m);
    const Region* hitAt(double x, double y) const;
};

namespace CompressView {

using SaveHandler = std::function<void(std::shared_ptr<const std::string> bytes)>;
using CancelHandler = std::function<void()>;

// Paints the whole view, `width` × `height` points, for the model's state.
// `spinnerPhase` (0..1) turns the progress indicators.
void paint(cairo_t* cr, const CompressModel& m, const QMMenuKit::Palette& palette, double width,
           double height, double spinnerPhase = 0);

// The view's fitting height for the model's state (at least the content).
double fittingHeight(const CompressModel& m);

// Slider values for a pointer x over a track: dpi 60–300 in steps of 10,
// quality 20–95 in steps of 1.
double dpiAt(const VKRect& track, double x);
double qualityAt(const VKRect& track, double x);
// The target stepper's next value up or down: steps of 0.5 below 5 MB and
// 1 from 5 MB, within 0.5 to 100.
double steppedTarget(double value, bool up);

// The view on screen, observing the model (which it keeps alive). Starts the
// first compression when it is first shown.
GtkWidget* create(std::shared_ptr<CompressModel> model, const QMMenuKit::Palette& palette,
                  SaveHandler onSave, CancelHandler onCancel);

// What a click at (x, y) does; the widget calls it, tests call it directly.
void click(CompressModel& m, const CompressViewLayout& layout, double x, double y,
           const SaveHandler& onSave, const CancelHandler& onCancel);

} // namespace CompressView
