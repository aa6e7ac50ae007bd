// The live drag helper face under the virtual display: its back button, the
// drag source's press rule with real pointer input, its menus and what a drag
// carries.
#include "app/permissions/screens/VKDragHelperModel.h"
#include "app/permissions/screens/ui/VKDragHelperFaces.h"
#include "app/permissions/screens/ui/VKFileDragSourceView.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/testing/FakeWorkspace.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

using Helper = VKPermissionDragHelper;
using Style = Helper::Style;

// Each test gets a fresh scratch file to drag and a fake workspace that records what it is asked
// to reveal. Faces are shown in real windows that the fixture keeps in windows_ until TearDown,
// and backs_ counts how often a face ran its back callback.
class DragHelperFaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qmtest::gtk::ensureGtk())
            GTEST_SKIP() << "no display";
        setAnimations(true);
        workspace_ = std::make_shared<qmtest::FakeWorkspace>();
        // The workspace is set for the whole drag source namespace, not for one widget, so
        // TearDown has to take it away again or the next test would inherit it.
        VKFileDragSourceView::setWorkspace(workspace_);
        // The leading dot and the spaces in the folder and file names are deliberate: the path
        // must come through the drag's content unchanged, which the file list test compares.
        const auto folder = qmtest::makeScratchDir("face") / ".tools dir";
        std::filesystem::create_directories(folder);
        item_ = folder / "quill mar";
        std::ofstream(item_) << "#!/bin/sh\n";
    }
    void TearDown() override {
        // Windows go first, so that no shown face is left when the workspace is removed.
        for (GtkWindow *window : windows_)
            qmtest::gtk::destroy(window);
        // The default GtkSettings object is shared by the process, and one test switches
        // animations off, so they are put back here for whatever runs next.
        setAnimations(true);
        VKFileDragSourceView::setWorkspace(nullptr);
    }

    static void setAnimations(bool on) {
        g_object_set(gtk_settings_get_default(), "gtk-enable-animations", on ? TRUE : FALSE,
                     nullptr);
        qmtest::gtk::pump();
    }

    std::shared_ptr<VKDragHelperModel> model() {
        return std::make_shared<VKDragHelperModel>("Quillmar", "Accessibility", Helper::Mode::add,
                                                   item_, Helper::Skin::standard(),
                                                   Helper::Accent{});
    }

    // Waits until the face is mapped and has a width, because callers measure bounds and turn
    // widget points into screen points. The callback captures the fixture, so the face must not
    // outlive it. The check is an EXPECT since a fatal assertion cannot be used in a function that
    // returns a value.
    GtkWidget *shownFace(const std::shared_ptr<VKDragHelperModel> &model, Style style) {
        GtkWidget *face = newDragHelperFace(model, style, [this] { ++backs_; });
        auto *window = GTK_WINDOW(gtk_window_new());
        gtk_window_set_child(window, face);
        windows_.push_back(window);
        gtk_window_present(window);
        EXPECT_TRUE(qmtest::gtk::pumpUntil(
            [&] { return gtk_widget_get_mapped(face) && gtk_widget_get_width(face) > 0; }));
        return face;
    }

    std::shared_ptr<qmtest::FakeWorkspace> workspace_;
    std::filesystem::path item_;
    std::vector<GtkWindow *> windows_;
    int backs_ = 0;
};

} // namespace

TEST_F(DragHelperFaceTest, CardBackButtonAndDragSourceLieOverTheirRectangles) {
    GtkWidget *face = shownFace(model(), Style::card);
    GtkWidget *back = VKDragHelperFaces::faceBackButton(face);
    GtkWidget *drag = VKDragHelperFaces::faceDragSource(face);
    ASSERT_TRUE(back && drag);
    // Uses the size the face was really given, so the comparison holds even if the window is not
    // at the style's default size.
    const auto layout = VKDragHelperFaces::layout(
        Style::card, {double(gtk_widget_get_width(face)), double(gtk_widget_get_height(face))});
    graphene_rect_t bounds;
    ASSERT_TRUE(gtk_widget_compute_bounds(drag, face, &bounds));
    EXPECT_NEAR(bounds.origin.x, layout.dragArea.x, 1);
    EXPECT_NEAR(bounds.origin.y, layout.dragArea.y, 1);
    EXPECT_NEAR(bounds.size.width, layout.dragArea.width, 1);
    ASSERT_TRUE(gtk_widget_compute_bounds(back, face, &bounds));
    EXPECT_NEAR(bounds.origin.x, layout.backButton.x, 1);

    EXPECT_STREQ(gtk_widget_get_tooltip_text(back), "Back to Quillmar");
    EXPECT_STREQ(gtk_widget_get_tooltip_text(drag),
                 "Drag up into the list, or use the + button below it");
    if (const char *dir = std::getenv("QM_TEST_SHOTS")) {
        auto png = qmtest::gtk::widgetPng(face);
        ASSERT_TRUE(png);
        std::ofstream(std::filesystem::path(dir) / "draghelper-card-live.png", std::ios::binary)
            << *png;
    }
    // Emitting the signal runs the handler without a pointer, so this part needs no synthesized
    // input.
    g_signal_emit_by_name(back, "clicked");
    EXPECT_EQ(backs_, 1);
    // The glass has no back button; its way back is in the right-click menu.
    EXPECT_EQ(VKDragHelperFaces::faceBackButton(shownFace(model(), Style::glass)), nullptr);
}

// Distance counts from the press, not from the previous move: pressed at 50, a move to 52 is 2
// points and starts nothing, while 54 is 4 points away and starts the drag although it is only 2
// past the last move.
TEST_F(DragHelperFaceTest, OnePressStartsOneDragOnlyPastThreePoints) {
    GtkWidget *face = shownFace(model(), Style::glass);
    GtkWidget *drag = VKDragHelperFaces::faceDragSource(face);
    using namespace VKFileDragSourceView;
    simulatePress(drag, 50, 40);
    simulateMove(drag, 52, 40);
    EXPECT_EQ(dragsBegun(drag), 0);
    simulateMove(drag, 54, 40);
    EXPECT_EQ(dragsBegun(drag), 1);
    simulateMove(drag, 80, 40);
    simulateRelease(drag);
    simulateMove(drag, 120, 40);
    EXPECT_EQ(dragsBegun(drag), 1) << "later moves and a stray move after the release";

    // The same with the pointer: a press that moves 2 points, then one that moves 4 and on.
    if (!qmtest::gtk::canSynthesizeInput())
        GTEST_SKIP() << "no XTEST";
    double x = 0, y = 0;
    ASSERT_TRUE(qmtest::gtk::rootPoint(drag, 60, 45, &x, &y));
    // The count runs on for the same widget, so it still holds the 1 from the simulated press;
    // this short press must add nothing.
    ASSERT_TRUE(qmtest::gtk::dragThrough({{x, y}, {x + 2, y}, {x + 2, y}}));
    qmtest::gtk::pump();
    EXPECT_EQ(dragsBegun(drag), 1);
    ASSERT_TRUE(qmtest::gtk::dragThrough({{x, y}, {x + 4, y}, {x + 30, y}, {x + 60, y - 20}}));
    // The wait ends at the first new drag, and the exact check after it also fails if the one
    // press began several.
    qmtest::gtk::pumpUntil([&] { return dragsBegun(drag) > 1; }, 2);
    EXPECT_EQ(dragsBegun(drag), 2);
}

TEST_F(DragHelperFaceTest, TheDragCarriesTheRealFileAndOurMarker) {
    GdkContentProvider *content = VKFileDragSourceView::contentFor(item_);
    // This call returns a reference of its own, hence the unref below.
    GdkContentFormats *formats = gdk_content_provider_ref_formats(content);
    EXPECT_TRUE(gdk_content_formats_contain_mime_type(formats, "text/uri-list"));
    EXPECT_TRUE(gdk_content_formats_contain_gtype(formats, GDK_TYPE_FILE_LIST));
    EXPECT_TRUE(gdk_content_formats_contain_mime_type(
        formats, VKFileDragSourceView::ownDragMimeType.c_str()));
    gdk_content_formats_unref(formats);

    GValue value = G_VALUE_INIT;
    // The value's type tells the provider which form to deliver, so it must be set before asking.
    g_value_init(&value, GDK_TYPE_FILE_LIST);
    ASSERT_TRUE(gdk_content_provider_get_value(content, &value, nullptr));
    auto *list = static_cast<GdkFileList *>(g_value_get_boxed(&value));
    // Only the list's links belong to the caller; the files stay owned by the boxed value. So the
    // links are freed, the files are not, and the value is unset last.
    GSList *files = gdk_file_list_get_files(list);
    ASSERT_EQ(g_slist_length(files), 1u);
    char *path = g_file_get_path(G_FILE(files->data));
    EXPECT_EQ(std::string(path), item_.string());
    g_free(path);
    g_slist_free(files);
    g_value_unset(&value);
    g_object_unref(content);
}

TEST_F(DragHelperFaceTest, RightClickOffersTheFileManagerAndTheGlassBack) {
    if (!qmtest::gtk::canSynthesizeInput())
        GTEST_SKIP() << "no XTEST";
    GtkWidget *face = shownFace(model(), Style::glass);
    GtkWidget *drag = VKDragHelperFaces::faceDragSource(face);
    double x = 0, y = 0;
    ASSERT_TRUE(qmtest::gtk::rootPoint(drag, 200, 50, &x, &y));
    // Button 3 is the secondary button. The menu appears only once events are handled, so its
    // label is polled for.
    ASSERT_TRUE(qmtest::gtk::clickWith(x, y, 3));
    GtkWidget *show = nullptr;
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] {
        show = qmtest::gtk::findShownLabel(face, "Show Quillmar in File Manager");
        return show != nullptr;
    }));
    EXPECT_TRUE(qmtest::gtk::findShownLabel(face, "Back to Quillmar"));
    double sx = 0, sy = 0;
    ASSERT_TRUE(qmtest::gtk::screenCenter(show, &sx, &sy));
    ASSERT_TRUE(qmtest::gtk::clickAt(sx, sy));
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return !workspace_->revealed.empty(); }));
    // The reveal must name the dragged file itself, not its folder.
    EXPECT_EQ(workspace_->revealed.front(), std::vector<std::string>{item_.string()});
}

TEST_F(DragHelperFaceTest, BobsUntilGrantedAndNeverWithAnimationsOff) {
    auto waiting = model();
    GtkWidget *face = shownFace(waiting, Style::card);
    EXPECT_TRUE(VKDragHelperFaces::faceBobbing(face));
    // Checks that the offset really moves, not just that the face reports bobbing.
    EXPECT_TRUE(
        qmtest::gtk::pumpUntil([&] { return VKDragHelperFaces::faceState(face).bob > 0.05; }, 3));
    waiting->setGranted(true);
    // Nothing is pumped after the grant, so the face must already be at rest when setGranted
    // returns.
    EXPECT_FALSE(VKDragHelperFaces::faceBobbing(face));
    EXPECT_EQ(VKDragHelperFaces::faceState(face).bob, 0);

    // Switched off before the second face is built, so that face must start out still.
    setAnimations(false);
    GtkWidget *still = shownFace(model(), Style::glass);
    EXPECT_FALSE(VKDragHelperFaces::faceBobbing(still));
    EXPECT_TRUE(VKDragHelperFaces::faceState(still).reduceMotion);
}
