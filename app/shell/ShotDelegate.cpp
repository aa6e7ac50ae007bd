/*
 * Turns one page load into a checked PNG on disk. A successful load leads through a preparation
 * script, a pause, a snapshot, a decode, a brightness test and a whole-file write, and a failure
 * at a step leaves that chain early. The outcomes meet in end(), where finished_ lets just the
 * first one reach the callback. The callbacks hold the delegate weakly, so its owner must keep a
 * shared_ptr to it until the outcome arrives.
 */
#include "app/shell/ShotDelegate.h"

#include "platform/Dispatch.h"
#include "platform/FileIO.h"
#include "platform/image/ImageCodec.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string twoPlaces(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

} // namespace

ShotDelegate::ShotDelegate(std::string outPath, bool tools, bool darkTheme, Finish finish)
    : out(std::move(outPath)), wantTools(tools), dark(darkTheme), finish_(std::move(finish)) {}

void ShotDelegate::attach(platform::WebView& view) {
    // weak_from_this() gives an empty pointer unless a shared_ptr already owns this object, and
    // the handlers would then do nothing. So attach() can't be called from the constructor or on a
    // stack object.
    std::weak_ptr<ShotDelegate> weak = weak_from_this();
    platform::WebView* target = &view;
    view.setLoadFinishedHandler([weak, target](const std::string&) {
        if (auto self = weak.lock()) self->didFinish(*target);
    });
    view.setLoadFailedHandler([weak](const std::string&, const std::string& error) {
        if (auto self = weak.lock()) self->didFail(error);
    });
}

std::string ShotDelegate::preparationScript(bool dark, bool wantTools) {
    std::string script = "document.documentElement.dataset.theme='";
    script += dark ? "dark" : "light";
    script += "';";
    script += "var __s=document.createElement('style');";
    script += "__s.textContent='#qmrWelcome *,#qmrWelcome *::before,#qmrWelcome "
              "*::after{animation:none!important;transition:none!important}';";
    script += "document.head.appendChild(__s);";
    if (wantTools) script += "try{window.QuillmarWelcome._setTab('tools')}catch(e){};";
    // The script's value is that of its last expression. Without this line it could be the style
    // node that appendChild returns.
    script += "true";
    return script;
}

void ShotDelegate::didFinish(platform::WebView& view) {
    // loaded_ keeps a page that loads a second time during the pause from starting a second
    // snapshot.
    if (finished_ || loaded_) return;
    loaded_ = true;
    std::weak_ptr<ShotDelegate> weak = weak_from_this();
    platform::WebView* target = &view;
    // Whatever the script answers, the picture is taken: a page without the
    // tools tab still shows its default one.
    view.evaluateJavaScript(preparationScript(dark, wantTools), [weak, target](const platform::ScriptResult&) {
        // The pause starts when the script has answered, not when the load finished. A load
        // failure can still end the shot meanwhile, so finished_ is tested again afterwards.
        platform::Dispatch::asyncAfter(platform::Dispatch::main(), platform::seconds(0.9), [weak, target] {
            auto self = weak.lock();
            if (!self || self->finished_) return;
            target->snapshot([weak](std::optional<std::string> png, const std::string& error) {
                if (auto me = weak.lock()) me->didSnapshot(png, error);
            });
        });
    });
}

void ShotDelegate::didFail(const std::string& error) { fail("welcome-shot: load failed: " + error); }

void ShotDelegate::fail(const std::string& message) {
    Outcome outcome;
    outcome.status = 1;
    outcome.standardError = message;
    end(std::move(outcome));
}

void ShotDelegate::didSnapshot(const std::optional<std::string>& png, const std::string& error) {
    if (finished_) return;
    std::optional<platform::image::Bitmap> picture;
    if (png) picture = platform::image::decode(*png);
    // Decoding serves only to check and measure the picture; the file later gets the snapshot's
    // own bytes, not a new encoding.
    if (!png || !picture || picture->empty()) {
        fail("welcome-shot: snapshot failed: " + (error.empty() ? std::string("no image") : error));
        return;
    }
    const double span = contentSpan(*picture);
    // A span of exactly 0.35 passes. A frame of one flat colour has span 0 and ends here with
    // status 3, which sets it apart from the status 1 of the other failures.
    if (span < kBlankSpan) {
        Outcome blank;
        blank.status = 3;
        blank.standardError = "welcome-shot: BLANK FRAME: luminance span " + twoPlaces(span) +
                              " over the content area, nothing was drawn. Not written.";
        end(std::move(blank));
        return;
    }
    // Written whole or not at all: a failed write leaves an older picture at
    // `out` as it was.
    platform::FileIO::WriteResult written = platform::FileIO::writeAtomic(out, *png);
    if (!written.ok) {
        fail("welcome-shot: write failed: " + written.error);
        return;
    }
    Outcome ok;
    ok.status = 0;
    ok.standardOutput = "OK " + out + " (" + std::to_string(png->size()) + " bytes, " +
                        std::to_string(picture->width) + "x" + std::to_string(picture->height) +
                        ", content span " + twoPlaces(span) + ")";
    end(std::move(ok));
}

double ShotDelegate::contentSpan(const platform::image::Bitmap& picture) {
    // A picture of 1000x800 is sampled for x from 200 up to but not including 800, and y from 120
    // up to but not including 760.
    const int x0 = static_cast<int>(picture.width * 0.20), x1 = static_cast<int>(picture.width * 0.80);
    const int y0 = static_cast<int>(picture.height * 0.15), y1 = static_cast<int>(picture.height * 0.95);
    // The limits start reversed so that the first sample replaces both. With no sample the result
    // is 0 - 1 = -1, which didSnapshot() treats as blank.
    double lowest = 1, highest = 0;
    for (int y = y0; y < y1; y += 7) {
        for (int x = x0; x < x1; x += 7) {
            const std::uint8_t* p = picture.pixel(x, y);
            // The weights add up to 1, so black gives 0 and white gives 1 after the division.
            const double luminance = (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) / 255.0;
            lowest = std::min(lowest, luminance);
            highest = std::max(highest, luminance);
        }
    }
    return highest - lowest;
}

void ShotDelegate::end(Outcome outcome) {
    if (finished_) return;
    // Set before the callback runs, so a callback that calls fail() or didFail() can't cause a
    // second outcome.
    finished_ = true;
    if (finish_) finish_(outcome);
}
