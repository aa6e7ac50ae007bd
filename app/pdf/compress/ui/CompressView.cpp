/*
 * Lays out and paints the Compress window by hand, and turns clicks into changes to the model. One
 * walk over the view serves both purposes: without a cairo context it only measures and records,
 * with one it also draws, so clickable frames and pixels come from the same arithmetic. make()
 * runs the measuring walk, and its layout feeds hitAt() and click(); paint() runs the drawing walk
 * and discards its layout. A layout describes the model as it was when the layout was made, so it
 * has to be made again after a change that moves or adds controls.
 */
#include "app/pdf/compress/ui/CompressView.h"

#include "menukit/ui/VKDrawing.h"
#include "platform/ByteCount.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace {

using VKDrawing::TextStyle;
using VKDrawing::Weight;
using Hit = CompressViewLayout::Hit;

constexpr double kGap = 14;
constexpr double kContent = CompressViewLayout::kWidth - 2 * CompressViewLayout::kPadding;
// Includes 7 points at each end for the knob's radius, so the track itself is 176 points long.
constexpr double kSliderWidth = 190;
constexpr double kLabelWidth = 130;
constexpr double kValueWidth = 56;
constexpr double kTileHeight = 150;
constexpr double kSpinner = 16;
// In a preview tile that has no picture and expects none.
constexpr const char* kNoPreview = "No preview";

TextStyle style(double size, Weight w = Weight::regular) {
    TextStyle s;
    s.size = size;
    s.weight = w;
    return s;
}

std::string pages(int64_t n) { return std::to_string(n) + " page" + (n == 1 ? "" : "s"); }

// Whole sizes drop the decimal: 5 gives "5 MB" and 2.5 gives "2.5 MB".
std::string targetLabel(double mb) {
    return (mb == std::floor(mb) ? fmt::format("{:.0f}", mb) : fmt::format("{:.1f}", mb)) + " MB";
}

// One pass over the view: places everything, and draws it when `cr` is set.
class Walk {
public:
    // The model and the layout are held by reference and must outlive the walk. A null cr makes it
    // measure only.
    Walk(const CompressModel& m, const QMMenuKit::Palette* p, cairo_t* cr, double phase, CompressViewLayout& L)
        : m_(m), p_(p), cr_(cr), phase_(phase), L_(L) {}

    // Each section starts at y_ and moves it down by its own height, so the sections have to run
    // in screen order. A measuring walk ignores width and height, which only size the background.
    void run(double width, double height) {
        if (cr_) {
            VKDrawing::setSource(cr_, p_->panel);
            cairo_rectangle(cr_, 0, 0, width, height);
            cairo_fill(cr_);
        }
        const double x0 = CompressViewLayout::kPadding;
        y_ = CompressViewLayout::kPadding;
        header(x0);
        gap();
        presetRow(x0);
        gap();
        std::string blurb = m_.preset() == CompressPreset::target
                                ? "Highest quality that fits " + std::to_string((long long)m_.targetMB()) + " MB."
                                : CompressPresets::blurb(m_.preset());
        y_ += text(blurb, style(12), x0, y_, p_ ? p_->inkMuted : VKColor{}, kContent).height;
        if (m_.preset() == CompressPreset::target) {
            gap();
            targetRow(x0);
        }
        gap();
        fineControls(x0);
        gap();
        resultCard(x0);
        gap();
        previews(x0);
        gap();
        footer(x0);
        y_ += CompressViewLayout::kPadding;
        // The bottom padding is already in y_, so this is the full height that fittingHeight()
        // answers.
        L_.height = y_;
    }

private:
    void gap() { y_ += kGap; }

    // Draws one piece of text when there is a context, and answers its size either way, so callers
    // can advance by the result in both kinds of walk. A wrap of -1 means a single unbounded line.
    VKSize text(const std::string& s, const TextStyle& st, double x, double y, const VKColor& c,
                double wrap = -1, bool middleEllipsis = false, bool underline = false) {
        if (!cr_) {
            // Shortened text is one line that claims the full wrap width whatever it says, so any
            // sample gives its height.
            if (middleEllipsis) return {wrap, VKDrawing::measure("Ag", st).height};
            return VKDrawing::measure(s, st, wrap);
        }
        // The wrap width is withheld for shortened text, because the width and the ellipsis are
        // set together just below.
        PangoLayout* layout = VKDrawing::textLayout(cr_, s, st, middleEllipsis ? -1 : wrap);
        if (middleEllipsis) {
            pango_layout_set_width(layout, int(wrap * PANGO_SCALE));
            pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_MIDDLE);
        }
        if (underline) {
            PangoAttrList* attrs = pango_attr_list_new();
            pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
            pango_layout_set_attributes(layout, attrs);
            // The layout holds its own reference to the list, so this one is given up.
            pango_attr_list_unref(attrs);
        }
        VKSize size = VKDrawing::layoutSize(layout);
        VKDrawing::setSource(cr_, c);
        cairo_move_to(cr_, x, y);
        pango_cairo_show_layout(cr_, layout);
        g_object_unref(layout);
        // Matches what the measuring branch answers for shortened text.
        if (middleEllipsis) size.width = wrap;
        return size;
    }

    // hitAt() takes the first recorded frame that contains the point, so order matters where
    // frames overlap. The index tells apart regions that share one Hit, such as the presets.
    void region(Hit h, VKRect f, int index = 0) { L_.regions.push_back({h, f, index}); }

    void fillRound(const VKRect& r, double radius, const VKColor& c) {
        if (!cr_) return;
        VKDrawing::roundedRect(cr_, r, radius);
        VKDrawing::setSource(cr_, c);
        cairo_fill(cr_);
    }
    void strokeRound(const VKRect& r, double radius, const VKColor& c) {
        if (!cr_) return;
        // A stroke straddles its path, so a 1-point line is pulled in by half a point to stay
        // inside the frame; a radius of 7 becomes 6.5 to keep the corners parallel.
        VKRect inset{r.x + 0.5, r.y + 0.5, r.width - 1, r.height - 1};
        VKDrawing::roundedRect(cr_, inset, std::max(0.0, radius - 0.5));
        VKDrawing::setSource(cr_, c);
        cairo_set_line_width(cr_, 1);
        cairo_stroke(cr_);
    }

    void spinner(double cx, double cy) {
        // The frame is recorded before the context check, so a measuring walk also reports where
        // spinners are. record_ is off during the card's second pass, which would otherwise add
        // the same frame twice.
        if (record_) L_.spinners.push_back(VKRect{cx - kSpinner / 2, cy - kSpinner / 2, kSpinner, kSpinner});
        if (!cr_) return;
        for (int i = 0; i < 8; ++i) {
            // Eight spokes sit an eighth of a turn apart, and a phase of 1 is a full turn. Opacity
            // climbs from 0.25 at the first spoke to 1 at the last, which gives the ring its
            // direction.
            double a = (i / 8.0 + phase_) * 2 * M_PI;
            double fade = 0.25 + 0.75 * (i / 7.0);
            VKDrawing::setSource(cr_, p_->inkMuted.withOpacity(fade));
            cairo_set_line_width(cr_, 1.6);
            cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
            cairo_move_to(cr_, cx + std::cos(a) * kSpinner * 0.22, cy + std::sin(a) * kSpinner * 0.22);
            cairo_line_to(cr_, cx + std::cos(a) * kSpinner * 0.45, cy + std::sin(a) * kSpinner * 0.45);
            cairo_stroke(cr_);
        }
    }

    void header(double x0) {
        y_ += text("Compress PDF", style(20, Weight::semibold), x0, y_, ink()).height;
        y_ += 2;
        std::string name = std::filesystem::path(m_.path()).filename().string();
        std::string line = name + " \u00b7 ";
        // A negative page count leaves the pages out, giving the file name followed directly by
        // the size text.
        if (m_.pageCount() >= 0) line += pages(m_.pageCount()) + " \u00b7 ";
        line += m_.beforeText();
        y_ += text(line, style(12), x0, y_, muted(), kContent, true).height;
    }

    void presetRow(double x0) {
        double x = x0, h = 0;
        int index = 0;
        for (CompressPreset p : CompressPresets::allCases) {
            // The custom preset gets a button only while it is the current one. Skipping it here,
            // before index moves on, keeps the numbering free of holes.
            if (p == CompressPreset::custom && m_.preset() != CompressPreset::custom) continue;
            bool on = p == m_.preset();
            TextStyle st = style(12, on ? Weight::semibold : Weight::regular);
            // Measured in the style it is drawn with: the selected title is semibold, so its
            // button may change width with the selection.
            VKSize t = VKDrawing::measure(CompressPresets::title(p), st);
            VKRect f{x, y_, t.width + 20, t.height + 10};
            if (on) fillRound(f, 7, accent().withOpacity(0.22));
            strokeRound(f, 7, on ? accent() : hairline());
            text(CompressPresets::title(p), st, x + 10, y_ + 5, on ? ink() : muted());
            // The index and the push into L_.presets must stay in step, since click() uses the one
            // to look up the other.
            region(Hit::preset, f, index++);
            L_.presets.push_back(p);
            x += f.width + 6;
            h = std::max(h, f.height);
        }
        y_ += h;
    }

    void targetRow(double x0) {
        TextStyle st = style(12), stMedium = style(12, Weight::semibold);
        double rowH = 22;
        VKSize lead = VKDrawing::measure("Make it no larger than", st);
        double ty = y_ + (rowH - lead.height) / 2;
        text("Make it no larger than", st, x0, ty, ink());
        double x = x0 + lead.width + 8;
        // The stepper: its value, then a down/up pair.
        std::string value = targetLabel(m_.targetMB());
        VKSize v = VKDrawing::measure(value, stMedium);
        text(value, stMedium, x, ty, ink());
        x += v.width + 6;
        // Two 20-point halves share one outlined box, with the divider centred on the seam at x +
        // 20.
        VKRect down{x, y_, 20, rowH}, up{x + 20, y_, 20, rowH};
        VKRect pair{x, y_, 40, rowH};
        fillRound(pair, 5, ground());
        strokeRound(pair, 5, hairline());
        if (cr_) {
            VKDrawing::setSource(cr_, hairline());
            cairo_rectangle(cr_, x + 19.5, y_ + 4, 1, rowH - 8);
            cairo_fill(cr_);
            VKDrawing::setSource(cr_, ink());
            cairo_set_line_width(cr_, 1.5);
            cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
            cairo_move_to(cr_, down.midX() - 4, down.midY());
            cairo_line_to(cr_, down.midX() + 4, down.midY());
            cairo_move_to(cr_, up.midX() - 4, up.midY());
            cairo_line_to(cr_, up.midX() + 4, up.midY());
            cairo_move_to(cr_, up.midX(), up.midY() - 4);
            cairo_line_to(cr_, up.midX(), up.midY() + 4);
            cairo_stroke(cr_);
        }
        region(Hit::stepDown, down);
        region(Hit::stepUp, up);
        x += 40 + 8;
        // click() keeps its own list of these sizes and picks from it by the region's index, so
        // both lists must hold the same values in the same order.
        const int quick[] = {5, 10, 20};
        for (int i = 0; i < 3; ++i) {
            std::string label = fmt::format("{} MB", quick[i]);
            TextStyle qs = style(11, Weight::semibold);
            VKSize q = VKDrawing::measure(label, qs);
            double qy = y_ + (rowH - q.height) / 2;
            text(label, qs, x, qy, ink(), -1, false, true);
            // The frame reaches 2 points past the label on each side. Labels are 8 points apart,
            // so 4 points remain between neighbouring frames.
            region(Hit::quickSize, VKRect{x - 2, y_, q.width + 4, rowH}, i);
            x += q.width + 8;
        }
        y_ += rowH;
    }

    void checkbox(double x, double y, bool on, bool enabled = true) {
        VKRect box{x, y, 14, 14};
        // Only the checked fill uses the dimmed accent; an unchecked disabled box shows it through
        // a fainter outline instead.
        VKColor a = enabled ? accent() : accent().withOpacity(0.4);
        if (on) {
            fillRound(box, 3.5, a);
            if (cr_) {
                VKDrawing::setSource(cr_, p_->panel);
                cairo_set_line_width(cr_, 1.8);
                cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
                cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
                cairo_move_to(cr_, x + 3.5, y + 7.3);
                cairo_line_to(cr_, x + 6, y + 10);
                cairo_line_to(cr_, x + 10.5, y + 4.2);
                cairo_stroke(cr_);
            }
        } else {
            fillRound(box, 3.5, ground());
            strokeRound(box, 3.5, enabled ? muted().withOpacity(0.6) : hairline());
        }
    }

    // Drawing only: the track and the frame that takes the pointer are recorded by fineControls().
    // The fraction must lie between 0 and 1, which the callers ensure by clamping.
    void slider(const VKRect& track, double fraction, bool enabled) {
        if (!cr_) return;
        double cy = track.midY();
        VKRect rail{track.x, cy - 2, track.width, 4};
        fillRound(rail, 2, hairline());
        VKRect filled{track.x, cy - 2, track.width * fraction, 4};
        fillRound(filled, 2, enabled ? accent() : muted().withOpacity(0.35));
        double kx = track.x + track.width * fraction;
        cairo_arc(cr_, kx, cy, 7, 0, 2 * M_PI);
        VKDrawing::setSource(cr_, enabled ? p_->panel : ground());
        // The circle's path is kept after the fill so that the same path can be stroked as the
        // knob's outline.
        cairo_fill_preserve(cr_);
        VKDrawing::setSource(cr_, enabled ? muted().withOpacity(0.55) : hairline());
        cairo_set_line_width(cr_, 1);
        cairo_stroke(cr_);
    }

    void fineControls(double x0) {
        TextStyle head = style(12, Weight::semibold);
        VKSize t = VKDrawing::measure("Fine control", head);
        double rowH = std::max(16.0, t.height);
        // The disclosure chevron: right when closed, down when open.
        if (cr_) {
            VKDrawing::setSource(cr_, muted());
            cairo_set_line_width(cr_, 1.5);
            cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
            cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
            double cx = x0 + 5, cy = y_ + rowH / 2;
            if (m_.showFine()) {
                cairo_move_to(cr_, cx - 3.5, cy - 2);
                cairo_line_to(cr_, cx, cy + 2);
                cairo_line_to(cr_, cx + 3.5, cy - 2);
            } else {
                cairo_move_to(cr_, cx - 2, cy - 3.5);
                cairo_line_to(cr_, cx + 2, cy);
                cairo_line_to(cr_, cx - 2, cy + 3.5);
            }
            cairo_stroke(cr_);
        }
        text("Fine control", head, x0 + 16, y_ + (rowH - t.height) / 2, ink());
        region(Hit::disclosure, VKRect{x0, y_, 16 + t.width + 4, rowH});
        y_ += rowH;
        // While closed, none of the controls below are placed, so their regions and slider tracks
        // are missing from the layout and cannot be hit.
        if (!m_.showFine()) return;

        y_ += 8;
        TextStyle st = style(12);
        double lineH = VKDrawing::measure("Ag", st).height;
        double rowHeight = std::max(20.0, lineH);
        // Draws a label, its slider and a value whose right edge stays put, so digits do not shift
        // as the number grows. It leaves y_ alone, because the callers still need the row's top
        // for their regions.
        auto row = [&](const std::string& label, const VKRect& track, double fraction, bool enabled,
                       const std::string& value) {
            double ty = y_ + (rowHeight - lineH) / 2;
            text(label, st, x0, ty, ink());
            slider(track, fraction, enabled);
            VKSize vs = VKDrawing::measure(value, st);
            text(value, st, track.maxX() + 8 + kValueWidth - vs.width, ty, ink());
        };
        // Resolution.
        VKRect dpiTrack{x0 + kLabelWidth + 7, y_, kSliderWidth - 14, rowHeight};
        std::string dpiText = m_.keepResolution() ? "Keep" : fmt::format("{} dpi", (long long)m_.dpi());
        // Maps 60 to 300 dpi onto the track, so 150 dpi sits at 90 / 240 = 0.375. dpiAt() is the
        // inverse, and the two ranges must change together. With the resolution kept, the knob
        // still shows the stored dpi but is drawn disabled.
        row("Image resolution", dpiTrack, std::clamp((m_.dpi() - 60) / 240, 0.0, 1.0), !m_.keepResolution(),
            dpiText);
        L_.dpiTrack = dpiTrack;
        region(Hit::dpiSlider, VKRect{x0 + kLabelWidth, y_, kSliderWidth, rowHeight});
        double kx = x0 + kLabelWidth + kSliderWidth + 8 + kValueWidth + 8;
        checkbox(kx, y_ + (rowHeight - 14) / 2, m_.keepResolution());
        VKSize keep = text("Keep", st, kx + 20, y_ + (rowHeight - lineH) / 2, ink());
        // The frame covers the box and its label, so a click on the word toggles it too.
        region(Hit::keep, VKRect{kx, y_, 20 + keep.width, rowHeight});
        y_ += rowHeight + 10;
        // Quality.
        VKRect qTrack{x0 + kLabelWidth + 7, y_, kSliderWidth - 14, rowHeight};
        // Maps 20 to 95 percent onto the track, so 80 sits at 60 / 75 = 0.8. qualityAt() is the
        // inverse.
        row("JPEG quality", qTrack, std::clamp((m_.quality() - 20) / 75, 0.0, 1.0), true,
            fmt::format("{}%", (long long)m_.quality()));
        L_.qualityTrack = qTrack;
        region(Hit::qualitySlider, VKRect{x0 + kLabelWidth, y_, kSliderWidth, rowHeight});
        y_ += rowHeight + 10;
        // The two switches.
        auto toggle = [&](Hit h, const std::string& label, bool on) {
            checkbox(x0, y_ + (rowHeight - 14) / 2, on);
            VKSize s = text(label, st, x0 + 20, y_ + (rowHeight - lineH) / 2, ink());
            region(h, VKRect{x0, y_, 20 + s.width, rowHeight});
            y_ += rowHeight;
        };
        toggle(Hit::grayscale, "Convert images to grayscale", m_.grayscale());
        y_ += 10;
        toggle(Hit::strip, "Remove document info and page thumbnails", m_.stripMetadata());
    }

    void resultCard(double x0) {
        const double pad = 12, top = y_;
        const double inner = kContent - 2 * pad;
        // Measure first (the card's frame is drawn under the text).
        double h = cardContent(x0 + pad, top + pad, inner, false);
        VKRect card{x0, top, kContent, h + 2 * pad};
        fillRound(card, 10, ground());
        strokeRound(card, 10, hairline());
        if (cr_) cardContent(x0 + pad, top + pad, inner, true);
        y_ = card.maxY();
    }

    // Lays out (and with `draw`, draws) the card's lines; answers their height.
    double cardContent(double x, double y, double width, bool draw) {
        // Painting walks the card twice (measure, then draw); the layout
        // records what it finds on the first walk only.
        cairo_t* saved = cr_;
        // With no context the drawing helpers only measure, which turns this pass into a dry run.
        // Both members are put back on every return path; leaving cr_ null would stop the rest of
        // the view from being drawn.
        if (!draw) cr_ = nullptr;
        const bool savedRecord = record_;
        record_ = !draw;
        TextStyle big = style(22, Weight::semibold);
        VKSize before = VKDrawing::measure(m_.beforeText(), big);
        VKSize arrow = VKDrawing::measure("\u2192", big);
        VKSize after = VKDrawing::measure(m_.afterText(), big);
        double lineH = before.height;
        double cx = x;
        text(m_.beforeText(), big, cx, y, muted());
        cx += before.width + 10;
        text("\u2192", big, cx, y, faint());
        cx += arrow.width + 10;
        if (m_.failed()) {
            // The error takes the result's place, centred on the size line
            // while it fits on one line.
            TextStyle es = style(13, Weight::semibold);
            // The space right of the arrow, but at least 80 points, so long size texts cannot
            // squeeze the wrap width to nothing.
            double room = std::max(80.0, x + width - cx);
            VKSize e = VKDrawing::measure(*m_.errorText(), es, room);
            // An error 18 points high beside a 30-point size line starts 6 points down; one that
            // wraps to 36 starts at the top and makes the card 36 points high instead of 30.
            double ey = e.height < lineH ? y + (lineH - e.height) / 2 : y;
            text(*m_.errorText(), es, cx, ey, alarm(), room);
            if (record_) L_.errorFrame = VKRect{cx, ey, e.width, e.height};
            // This early return skips the restore at the end, so it does its own.
            cr_ = saved;
            record_ = savedRecord;
            return std::max(lineH, ey - y + e.height);
        }
        text(m_.afterText(), big, cx, y, ink());
        cx += after.width + 10;
        // The badge is held back while work is running, when the spinner takes the same place.
        if (m_.savedPercent() && !m_.working()) {
            long long pct = *m_.savedPercent();
            // Anything below 1 percent, including zero and a negative saving, reads "no smaller"
            // in the alarm colour.
            bool gain = pct >= 1;
            std::string label = gain ? fmt::format("{}% smaller", pct) : "no smaller";
            TextStyle bs = style(12, Weight::semibold);
            VKSize b = VKDrawing::measure(label, bs);
            // The capsule adds 8 points beside the label and 3 above and below. It is centred on
            // the size line, then moved down 2 points.
            VKRect capsule{cx, y + (lineH - (b.height + 6)) / 2 + 2, b.width + 16, b.height + 6};
            fillRound(capsule, capsule.height / 2, gain ? accent().withOpacity(0.28) : alarm().withOpacity(0.14));
            text(label, bs, capsule.x + 8, capsule.y + 3, gain ? ink() : alarm());
        }
        if (m_.working()) spinner(cx + kSpinner / 2, y + lineH / 2 + 1);
        double cy = y + lineH + 4;
        std::string info = "Text stays selectable. Links, bookmarks and forms are kept.";
        if (m_.report() && m_.report()->imagesTotal >= 1)
            info += fmt::format(" {} of {} images recompressed.", m_.report()->imagesRecompressed,
                                m_.report()->imagesTotal);
        cy += text(info, style(12), x, cy, muted(), width).height;
        // The 4 points of space count twice on purpose: in the position of the text and in the
        // height added to cy. The warnings below follow the same pattern.
        if (auto note = m_.skipNote()) cy += 4 + text(*note, style(11), x, cy + 4, faint(), width).height;
        if (m_.report())
            for (const std::string& w : m_.report()->warnings)
                cy += 4 + text(w, style(11), x, cy + 4, alarm(), width).height;
        cr_ = saved;
        record_ = savedRecord;
        return cy - y;
    }

    // Draws one preview with its title on the left and size on the right. It reads y_ but does not
    // move it, so two tiles can share a top edge.
    void tile(double x, double width, const std::string& title, const CompressModel::Image& image,
              CompressModel::Preview preview, const std::string& size) {
        TextStyle ts = style(11, Weight::semibold), ss = style(11);
        VKSize t = text(title, ts, x, y_, muted());
        VKSize s = VKDrawing::measure(size, ss);
        text(size, ss, x + width - s.width, y_, muted());
        double py = y_ + t.height + 4;
        VKRect area{x, py, width, kTileHeight};
        fillRound(area, 8, ground());
        // A preview marked as a picture whose image is missing or empty falls through to the "No
        // preview" text. The size check also keeps the scale below from dividing by an empty
        // image's dimensions.
        if (cr_ && preview == CompressModel::Preview::picture && image && !image->empty()) {
            cairo_save(cr_);
            VKDrawing::roundedRect(cr_, area, 8);
            cairo_clip(cr_);
            cairo_surface_t* surface =
                cairo_image_surface_create(CAIRO_FORMAT_RGB24, image->width, image->height);
            // Rows are addressed through the stride, which cairo chooses and which may exceed four
            // bytes per pixel times the width.
            unsigned char* data = cairo_image_surface_get_data(surface);
            int stride = cairo_image_surface_get_stride(surface);
            for (int row = 0; row < image->height; ++row)
                for (int col = 0; col < image->width; ++col) {
                    const uint8_t* px = image->pixel(col, row);
                    // An RGB24 pixel is one 32-bit word with red in bits 16 to 23, green in 8 to
                    // 15 and blue in 0 to 7; pure red becomes 0xFFFF0000.
                    uint32_t v = 0xFF000000u | (uint32_t(px[0]) << 16) | (uint32_t(px[1]) << 8) | px[2];
                    *reinterpret_cast<uint32_t*>(data + row * stride + col * 4) = v;
                }
            // Cairo has to be told that the pixels were written directly, or it may use stale
            // contents.
            cairo_surface_mark_dirty(surface);
            // Fill the area, keeping the aspect ratio, centred.
            double scale = std::max(width / image->width, kTileHeight / image->height);
            double dw = image->width * scale, dh = image->height * scale;
            cairo_translate(cr_, x + (width - dw) / 2, py + (kTileHeight - dh) / 2);
            cairo_scale(cr_, scale, scale);
            cairo_set_source_surface(cr_, surface, 0, 0);
            cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
            cairo_paint(cr_);
            // Drops the clip and the scaling, so the outline drawn last is neither cut nor scaled.
            cairo_restore(cr_);
            cairo_surface_destroy(surface);
        } else if (preview == CompressModel::Preview::waiting) {
            // Not tied to the context, so that a measuring walk records this spinner's frame as
            // well.
            spinner(area.midX(), area.midY());
        } else if (cr_) {
            TextStyle ns = style(11);
            VKSize n = VKDrawing::measure(kNoPreview, ns);
            text(kNoPreview, ns, area.midX() - n.width / 2, area.midY() - n.height / 2, faint());
        }
        strokeRound(area, 8, hairline());
    }

    void previews(double x0) {
        double w = (kContent - 12) / 2;
        double top = y_;
        tile(x0, w, "Before", m_.beforeImage(), m_.beforePreview(), m_.beforeText());
        y_ = top;
        tile(x0 + w + 12, w, "After", m_.afterImage(), m_.afterPreview(), m_.afterText());
        // Repeats the tile's own sum of title height, 4 points and area, so a change to the layout
        // in tile() has to be made here too.
        y_ = top + VKDrawing::measure("Before", style(11, Weight::semibold)).height + 4 + kTileHeight;
    }

    void footer(double x0) {
        const double buttonH = 26;
        TextStyle note = style(11), bs = style(13), save = style(13, Weight::semibold);
        const std::string saveTitle = "Save Compressed Copy\u2026";
        VKSize st = VKDrawing::measure(saveTitle, save);
        VKSize ct = VKDrawing::measure("Cancel", bs);
        double right = x0 + kContent;
        // Both widths leave 14 points on each side of the title, matching the text offsets below.
        double saveW = st.width + 12 + 16, cancelW = ct.width + 28;
        double cancelX = right - saveW - 10 - cancelW;
        // The note takes what the buttons leave, wrapping when it must.
        const std::string noteText = "Your original is never changed. Everything runs on this computer.";
        // The buttons are laid out from the right edge first, and the note keeps a 12-point
        // distance from them. If it wraps higher than 26 points, the row grows and the buttons
        // stay centred on it.
        double noteW = cancelX - 12 - x0;
        VKSize n = VKDrawing::measure(noteText, note, noteW);
        double rowH = std::max(buttonH, n.height);
        text(noteText, note, x0, y_ + (rowH - n.height) / 2, faint(), noteW);
        double by = y_ + (rowH - buttonH) / 2;
        VKRect saveFrame{right - saveW, by, saveW, buttonH};
        VKRect cancelFrame{cancelX, by, cancelW, buttonH};
        // Cancel: a quiet button.
        fillRound(cancelFrame, 6, ground());
        strokeRound(cancelFrame, 6, hairline());
        text("Cancel", bs, cancelFrame.x + 14, cancelFrame.y + (buttonH - ct.height) / 2, ink());
        // Save: the accent, dimmed while it cannot be used.
        bool enabled = m_.canSave();
        VKColor fill = enabled ? accent() : accent().withOpacity(0.35);
        fillRound(saveFrame, 6, fill);
        // Chosen from the accent itself, because a brand can supply its own colour and a fixed
        // text colour might not stand out on it.
        VKColor onAccent = QMMenuKit::betterInk(accent());
        text(saveTitle, save, saveFrame.x + 14, saveFrame.y + (buttonH - st.height) / 2,
             enabled ? onAccent : onAccent.withOpacity(0.55));
        region(Hit::cancel, cancelFrame);
        region(Hit::save, saveFrame);
        y_ += rowH;
    }

    // These lookups answer a default colour without a palette, so the layout code can ask for
    // colours on a walk that draws nothing.
    VKColor ink() const { return p_ ? p_->ink : VKColor{}; }
    VKColor muted() const { return p_ ? p_->inkMuted : VKColor{}; }
    VKColor faint() const { return p_ ? p_->inkFaint : VKColor{}; }
    VKColor hairline() const { return p_ ? p_->hairline : VKColor{}; }
    VKColor accent() const { return p_ ? p_->accent : VKColor{}; }
    VKColor alarm() const { return p_ ? p_->alarm : VKColor{}; }
    VKColor ground() const { return p_ ? p_->ground : VKColor{}; }

    const CompressModel& m_;
    const QMMenuKit::Palette* p_;
    // Null while measuring; cardContent() also clears it for the length of its first pass.
    cairo_t* cr_;
    double phase_;
    CompressViewLayout& L_;
    // Top of the next section, in points from the top of the view.
    double y_ = 0;
    // Off only during the card's drawing pass, so that its spinner and error frame enter the
    // layout once.
    bool record_ = true;
};

} // namespace

CompressViewLayout CompressViewLayout::make(const CompressModel& m) {
    CompressViewLayout L;
    // The palette only satisfies the colour lookups, as nothing is drawn and no size depends on
    // it.
    Walk(m, &QMMenuKit::light(), nullptr, 0, L).run(kWidth, 0);
    return L;
}

// The pointer refers into this layout's regions, so it is valid only as long as they are
// unchanged. A point outside all frames gives null.
const CompressViewLayout::Region* CompressViewLayout::hitAt(double x, double y) const {
    for (const Region& r : regions)
        if (r.frame.contains(x, y)) return &r;
    return nullptr;
}

namespace CompressView {

void paint(cairo_t* cr, const CompressModel& m, const QMMenuKit::Palette& palette, double width, double height,
           double spinnerPhase) {
    CompressViewLayout L;
    Walk(m, &palette, cr, spinnerPhase, L).run(width, height);
}

double fittingHeight(const CompressModel& m) { return CompressViewLayout::make(m).height; }

// Turns a pointer position into 60 to 300 dpi in steps of 10. On a 176-point track, 66 points from
// the left is 0.375, then 0.375 * 24 = 9 steps, so 150 dpi. Positions beyond the ends clamp, and
// the minimum width of 1 avoids dividing by zero for an empty track.
double dpiAt(const VKRect& track, double x) {
    double f = std::clamp((x - track.x) / std::max(1.0, track.width), 0.0, 1.0);
    return 60 + std::round(f * 24) * 10;
}

// The same mapping in steps of 1 percent, from 20 to 95: a fraction of 0.8 gives 20 + 60 = 80.
double qualityAt(const VKRect& track, double x) {
    double f = std::clamp((x - track.x) / std::max(1.0, track.width), 0.0, 1.0);
    return 20 + std::round(f * 75);
}

double steppedTarget(double value, bool up) {
    // Half steps apply below 5 MB and whole steps from there on: 4.5 goes up to 5, and 5 goes up
    // to 6. The result stays between 0.5 and 100.
    double step = value < 5 ? 0.5 : 1;
    return std::clamp(up ? value + step : value - step, 0.5, 100.0);
}

// The layout must match what is on screen, since the point is resolved against its frames alone. A
// click outside them does nothing.
void click(CompressModel& m, const CompressViewLayout& layout, double x, double y, const SaveHandler& onSave,
           const CancelHandler& onCancel) {
    const CompressViewLayout::Region* r = layout.hitAt(x, y);
    if (!r) return;
    switch (r->hit) {
    case Hit::preset:
        if (r->index >= 0 && size_t(r->index) < layout.presets.size()) m.choose(layout.presets[size_t(r->index)]);
        break;
    case Hit::quickSize: {
        const double sizes[] = {5, 10, 20};
        m.setTargetMB(sizes[std::clamp(r->index, 0, 2)]);
        m.changed();
        break;
    }
    case Hit::stepDown:
    case Hit::stepUp: {
        double next = steppedTarget(m.targetMB(), r->hit == Hit::stepUp);
        // At 0.5 or 100 the clamp returns the same value, and changed() is then not called for a
        // click with no effect.
        if (next != m.targetMB()) {
            m.setTargetMB(next);
            m.changed();
        }
        break;
    }
    case Hit::disclosure: m.setShowFine(!m.showFine()); break;
    case Hit::keep:
        m.setKeepResolution(!m.keepResolution());
        m.touchedFine();
        break;
    case Hit::grayscale:
        m.setGrayscale(!m.grayscale());
        m.touchedFineKeepPreset();
        break;
    case Hit::strip:
        m.setStripMetadata(!m.stripMetadata());
        m.touchedFineKeepPreset();
        break;
    // The handlers may close the window and free the view that holds them,
    // so they run from copies.
    case Hit::cancel:
        if (CancelHandler run = onCancel) run();
        break;
    case Hit::save:
        // The copy keeps the handler alive through its own call, and nothing here touches m,
        // layout or r afterwards. Without a handler, permission to save or finished bytes, the
        // click is ignored.
        if (SaveHandler run = onSave; run && m.canSave() && m.outData()) run(m.outData());
        break;
    case Hit::dpiSlider:
    case Hit::qualitySlider: break; // sliders move by dragging (the widget's drag gesture)
    }
}

} // namespace CompressView
