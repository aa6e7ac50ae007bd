#pragma once
// The kit's pop-up option list: an optional search field above a column of
// rows with group headers, the selection marked with a check and one row
// highlighted. Its state and every key, pointer and search rule live in the
// model (VKMenuListModel); this view draws it and forwards input.
//
// On screen: the search field is a text entry over its drawn box; the rows
// are drawn in a scrolling area that keeps the highlighted row in view. The
// list sets no size of its own beyond its content's: its host limits the
// height. Still renders (vkStaticRender) draw everything in one painter with
// no entry and no scrolling. Main thread only.
#include "menukit/VKGlyph.h"
#include "menukit/VKMenuListModel.h"
#include "menukit/VKMenuStyle.h"
#include "menukit/ui/VKMenuListLayout.h"

#include <gtk/gtk.h>

#include <memory>

class VKMenuList {
public:
    // The list on screen, owned by its widget (freed with it).
    static GtkWidget* create(std::shared_ptr<VKMenuListCore> model, VKEnvironment env);
    // The list behind a widget made by create(), or null.
    static VKMenuList* from(GtkWidget* widget);

    // Draws the whole list for a still image, `width` wide; its height is
    // the layout's (returned through `height`). The search field shows the
    // preview query, or "Search" in the muted colour, with the focus look.
    static void paintStill(cairo_t* cr, const VKMenuListCore& model, const VKEnvironment& env,
                           double width, double* height = nullptr);
    static double stillHeight(const VKMenuListCore& model, double width);

    ~VKMenuList();

    VKMenuListCore& model() { return *model_; }
    GtkWidget* searchWidget() const { return text_; }
    GtkWidget* rowsWidget() const { return rowsArea_; }
    GtkWidget* scroller() const { return scroller_; }
    const VKMenuListLayout& layout() const { return layout_; }
    // A visible row's frame in the rows widget's coordinates.
    std::optional<VKRect> rowFrame(size_t row) const;

private:
    VKMenuList(std::shared_ptr<VKMenuListCore> model, VKEnvironment env);
    void build();
    void appear();
    void relayout();
    void refresh(std::optional<size_t> before);
    void scrollToRow(size_t row);
    bool listKey(guint keyval, GdkModifierType state);

    static void paintSearch(cairo_t* cr, const VKMenuListLayout& layout, const VKEnvironment& env,
                            bool lit, const std::optional<std::string>& stillText);
    static void paintRows(cairo_t* cr, const VKMenuListLayout& layout,
                          const std::vector<VKMenuListRow>& rows, const VKEnvironment& env);

    std::shared_ptr<VKMenuListCore> model_;
    VKEnvironment env_;
    VKMenuListLayout layout_;
    std::vector<VKMenuListRow> rows_;
    GtkWidget* root_ = nullptr;
    GtkWidget* searchArea_ = nullptr;
    GtkWidget* text_ = nullptr;
    GtkWidget* scroller_ = nullptr;
    GtkWidget* rowsArea_ = nullptr;
    GtkCssProvider* css_ = nullptr;
    bool searchFocused_ = false;
    bool appeared_ = false;
    bool syncing_ = false;
    std::optional<VKPoint> lastPointer_; // window coordinates of the last motion
};
