// The floor under the reader: pdf.js's stock viewer component, from the same
// pdfjs-dist package the reader page loads, in a bare WebKitGTK window whose
// page is the size of the review window's, with nothing of the application's (reader-floor.html
// beside this program). Documents are opened and paged through as
// bench_readerview does, and the same lines are printed, so run.sh can set
// the two side by side: what the engine costs by itself, and what the reader
// adds.
//
//   bench_readerfloor [--pdfjs=DIR] paint FILE...   one open after another,
//       each in a fresh window; per file the time from the open to page 1
//       painted (the viewer's first "pagerendered"), the page's own steps and
//       the pixel size page 1 was drawn at.
//   bench_readerfloor [--pdfjs=DIR] memory FILE...  every file in a view of
//       one window, each paged through to its last page; the proportional set
//       size of this process and every process it started, after opening,
//       right after paging and 30 s later.
//
// DIR is the pdf.js folder; by default the one in the build tree this
// program lies in (<build>/share/quillmar/engine/vendor/pdfjs).
#include "bench/readerview/ui/ReaderBenchMeasures.h"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit/webkit.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace readerbench;

namespace {

// The size of the review window's page: its web views ask for 1340 x 900,
// and the window grows to hold them.
constexpr int kViewWidth = 1340;
constexpr int kViewHeight = 900;

struct Call {
    bool done = false;
    std::optional<nlohmann::json> value;
};

void called(GObject *source, GAsyncResult *result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Call>> call(static_cast<std::shared_ptr<Call> *>(data));
    GError *error = nullptr;
    JSCValue *value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    (*call)->done = true;
    if (!value) {
        g_clear_error(&error);
        return;
    }
    char *text = jsc_value_to_json(value, 0);
    (*call)->value = text ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
    g_free(text);
    g_object_unref(value);
}

// The value the async function `body` returns in the page; none on an error
// or when it takes longer than `seconds`.
std::optional<nlohmann::json> callPage(WebKitWebView *view, const std::string &body,
                                       double seconds) {
    auto call = std::make_shared<Call>();
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr,
                                                   nullptr, nullptr, called,
                                                   new std::shared_ptr<Call>(call));
    if (!pumpUntil([&] { return call->done; }, seconds))
        return std::nullopt;
    return call->value;
}

struct Floor {
    fs::path page;  // reader-floor.html
    fs::path pdfjs; // the pdf.js folder
};

std::string fileUrl(const fs::path &path, bool folder) {
    char *uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    if (folder && !out.empty() && out.back() != '/')
        out += '/';
    return out;
}

std::string queryValue(const std::string &text) {
    char *escaped = g_uri_escape_string(text.c_str(), nullptr, FALSE);
    std::string out = escaped;
    g_free(escaped);
    return out;
}

WebKitWebView *newView() {
    auto *view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_widget_set_size_request(GTK_WIDGET(view), kViewWidth, kViewHeight);
    // The document and pdf.js's data files are read from file:// by the page.
    webkit_settings_set_allow_file_access_from_file_urls(webkit_web_view_get_settings(view), TRUE);
    return view;
}

void load(const Floor &floor, WebKitWebView *view, const std::string &file) {
    std::string url = fileUrl(floor.page, false) +
                      "?pdfjs=" + queryValue(fileUrl(floor.pdfjs, true)) +
                      "&file=" + queryValue(fileUrl(file, false));
    webkit_web_view_load_uri(view, url.c_str());
}

struct Opened {
    WebKitWebView *view = nullptr;
    std::string file;
    int pages = 0;
    nlohmann::json steps;
    double openToPaint = 0;
};

// The page's steps once page 1 is painted, polled; none in time. A page that
// failed, or a pdf.js that fell back to working without a worker thread,
// ends the run: that floor would not be the engine's.
std::optional<nlohmann::json> paintedSteps(WebKitWebView *view, double seconds) {
    std::optional<nlohmann::json> steps;
    bool failed = false;
    pumpUntil(
        [&] {
            auto s = callPage(view,
                              "const o = window.floorSteps && window.floorSteps();"
                              "return o && (o.errors.length || o.steps.some((s) => s.step === "
                              "'paint')) ? o : null;",
                              5);
            if (s && s->is_object()) {
                if (!(*s)["errors"].empty() || (*s)["worker"] != "main") {
                    std::cerr << "bench_readerfloor: " << s->dump() << "\n";
                    failed = true;
                } else {
                    steps = s;
                }
            } else {
                settle(0.1);
            }
            return steps.has_value() || failed;
        },
        seconds);
    return steps;
}

// Loads `file` into `view` (already in a window) and waits for page 1.
std::optional<Opened> open(const Floor &floor, WebKitWebView *view, const std::string &file,
                           double t0) {
    load(floor, view, file);
    Opened o{view, file};
    auto steps = paintedSteps(view, 180);
    if (!steps)
        return std::nullopt;
    o.steps = *steps;
    // From the open to page 1 painted, on the wall clock both sides share.
    o.openToPaint =
        (*steps)["origin"].get<double>() + (*steps)["steps"].back()["at"].get<double>() - t0;
    auto pages = callPage(view, "return window.pdfViewer.pagesCount;", 20);
    o.pages = pages && pages->is_number() ? pages->get<int>() : 0;
    return o;
}

int paintRun(const Floor &floor, const std::vector<std::string> &files) {
    for (const auto &file : files) {
        double t0 = epochMs();
        GtkWindow *window = GTK_WINDOW(gtk_window_new());
        WebKitWebView *view = newView();
        gtk_window_set_child(window, GTK_WIDGET(view));
        gtk_window_present(window);
        auto o = open(floor, view, file, t0);
        if (!o) {
            std::cout << "failed\t" << file << std::endl;
            return 1;
        }
        auto size = callPage(view,
                             "const v = window.pdfViewer.getPageView(0);"
                             "const c = v && v.canvas;"
                             "return c ? c.width + 'x' + c.height : '0x0';",
                             20);
        o->steps.erase("errors");
        std::cout << "paint\t" << file << "\t" << o->pages << "\t" << std::llround(o->openToPaint)
                  << "\t" << (size && size->is_string() ? size->get<std::string>() : "0x0") << "\t"
                  << o->steps.dump() << std::endl;
        gtk_window_destroy(window);
        settle(0.3);
    }
    return 0;
}

int memoryRun(const Floor &floor, const std::vector<std::string> &files) {
    GtkWindow *window = GTK_WINDOW(gtk_window_new());
    GtkStack *stack = GTK_STACK(gtk_stack_new());
    gtk_window_set_child(window, GTK_WIDGET(stack));
    gtk_window_present(window);
    std::vector<Opened> opened;
    for (const auto &file : files) {
        double t0 = epochMs();
        WebKitWebView *view = newView();
        gtk_stack_add_child(stack, GTK_WIDGET(view));
        gtk_stack_set_visible_child(stack, GTK_WIDGET(view));
        auto o = open(floor, view, file, t0);
        if (!o) {
            std::cout << "failed\t" << file << std::endl;
            return 1;
        }
        opened.push_back(*o);
    }
    memoryPhases([&] {
        for (auto &o : opened) {
            gtk_stack_set_visible_child(stack, GTK_WIDGET(o.view));
            settle(0.3);
            auto result = callPage(o.view, kPageThrough, 1200);
            std::cout << "paged\t" << o.file << "\t"
                      << (result ? result->dump() : std::string("null")) << std::endl;
        }
    });
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
    Floor floor{here / "reader-floor.html",
                here.parent_path() / "share/quillmar/engine/vendor/pdfjs"};
    const std::string pdfjsOption = "--pdfjs=";
    if (!args.empty() && args[0].rfind(pdfjsOption, 0) == 0) {
        floor.pdfjs = fs::absolute(args[0].substr(pdfjsOption.size()));
        args.erase(args.begin());
    }
    if (args.size() < 2 || (args[0] != "paint" && args[0] != "memory")) {
        std::cerr << "usage: bench_readerfloor [--pdfjs=DIR] paint|memory FILE...\n";
        return 2;
    }
    for (const fs::path &needed :
         {floor.page, floor.pdfjs / "build/pdf.mjs", floor.pdfjs / "web/pdf_viewer.mjs"}) {
        if (!fs::exists(needed)) {
            std::cerr << "bench_readerfloor: " << needed.string() << " is missing\n";
            return 2;
        }
    }
    g_setenv("GTK_A11Y", "none", FALSE);
    if (!gtk_init_check()) {
        std::cerr << "bench_readerfloor: no display\n";
        return 2;
    }

    std::vector<std::string> files;
    for (size_t i = 1; i < args.size(); ++i)
        files.push_back(fs::absolute(args[i]).string());
    int status = args[0] == "paint" ? paintRun(floor, files) : memoryRun(floor, files);
    std::fflush(nullptr);
    std::_Exit(status);
}
