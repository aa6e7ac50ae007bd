/*
 * Slides a small card up from the bottom of a host overlay to invite the person to share an idea.
 * The host owns the card through its object data, and its map and unmap signals drive everything:
 * mapping starts a wait, the end of the wait asks IdeaNudge whether the card may appear, and a
 * second wait hides it again. Unmapping stops whichever wait is running. The share button opens a
 * feedback sheet, which the card tracks so that there is one at a time and closes when it is
 * itself destroyed.
 */
#include "app/feedback/ui/IdeaNudgeCard.h"

#include "app/feedback/FeedbackIntent.h"
#include "app/feedback/FeedbackRewards.h"
#include "app/feedback/IdeaNudge.h"
#include "app/feedback/ui/FeedbackKitStyle.h"
#include "app/feedback/ui/FeedbackSheet.h"

namespace {

constexpr const char *kCardKey = "qm-idea-nudge-card";
constexpr guint kSlideMs = 320;
// Counted from the host's bottom edge: build() puts 18 - 12 = 6 on the revealer and leaves the
// other 12 to the card's margin.
constexpr int kBottomGap = 18;

} // namespace

// Calling it again for the same host returns the card already there, so a host never carries two.
// The reference stays valid as long as the host does; callers must not delete the card.
IdeaNudgeCard &IdeaNudgeCard::attach(GtkOverlay *host) {
    if (IdeaNudgeCard *existing = of(host))
        return *existing;
    FeedbackKitStyle::load();
    auto *card = new IdeaNudgeCard(host);
    card->build();
    g_object_set_data_full(G_OBJECT(host), kCardKey, card,
                           [](gpointer data) { delete static_cast<IdeaNudgeCard *>(data); });
    // A host that is already mapped has sent its "map" signal before build() connected to it, so
    // the first wait is started by hand.
    if (gtk_widget_get_mapped(GTK_WIDGET(host)))
        card->hostShown();
    return *card;
}

IdeaNudgeCard *IdeaNudgeCard::of(GtkOverlay *host) {
    return host ? static_cast<IdeaNudgeCard *>(g_object_get_data(G_OBJECT(host), kCardKey))
                : nullptr;
}

// self_ holds a pointer to the card without owning it. Timers and the sheet's callback keep weak
// references to it, and a failed lock tells them that the card is gone.
IdeaNudgeCard::IdeaNudgeCard(GtkOverlay *host)
    : host_(host), self_(std::make_shared<IdeaNudgeCard *>(this)) {}

IdeaNudgeCard::~IdeaNudgeCard() {
    // Goes first, so that a callback set off by closing the sheet finds its weak reference expired
    // and doesn't write to a card being destroyed.
    self_.reset();
    timer_.cancel();
    if (sheet_)
        FeedbackSheet::close(sheet_);
}

void IdeaNudgeCard::build() {
    GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_widget_add_css_class(row, "qm-idea-nudge");
    card_ = row;

    GtkWidget *texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_set_valign(texts, GTK_ALIGN_CENTER);
    GtkWidget *title = gtk_label_new(kTitle);
    gtk_label_set_xalign(GTK_LABEL(title), 0);
    gtk_widget_add_css_class(title, "qm-idea-nudge-title");
    gtk_box_append(GTK_BOX(texts), title);
    // The host's words as plain text, never markup.
    GtkWidget *line = gtk_label_new(nullptr);
    gtk_label_set_text(GTK_LABEL(line), Feedback::rewards().copy.settings_line.c_str());
    gtk_label_set_xalign(GTK_LABEL(line), 0);
    gtk_label_set_wrap(GTK_LABEL(line), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(line), 46);
    gtk_widget_add_css_class(line, "qm-idea-nudge-line");
    line_ = GTK_LABEL(line);
    gtk_box_append(GTK_BOX(texts), line);
    gtk_box_append(GTK_BOX(row), texts);

    GtkWidget *share = gtk_button_new_with_label(kShareTitle);
    gtk_widget_set_valign(share, GTK_ALIGN_CENTER);
    gtk_widget_add_css_class(share, "suggested-action");
    gtk_widget_add_css_class(share, "qm-idea-nudge-share");
    share_ = GTK_BUTTON(share);
    g_signal_connect(share, "clicked", G_CALLBACK(+[](GtkButton *, gpointer self) {
                         static_cast<IdeaNudgeCard *>(self)->shareIdea();
                     }),
                     this);
    gtk_box_append(GTK_BOX(row), share);

    GtkWidget *close = gtk_button_new_from_icon_name("window-close-symbolic");
    gtk_widget_set_valign(close, GTK_ALIGN_CENTER);
    gtk_widget_add_css_class(close, "flat");
    gtk_widget_add_css_class(close, "circular");
    gtk_widget_add_css_class(close, "qm-idea-nudge-close");
    gtk_widget_set_tooltip_text(close, kCloseLabel);
    gtk_accessible_update_property(GTK_ACCESSIBLE(close), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   kCloseLabel, -1);
    close_ = GTK_BUTTON(close);
    g_signal_connect(close, "clicked", G_CALLBACK(+[](GtkButton *, gpointer self) {
                         static_cast<IdeaNudgeCard *>(self)->notNow();
                     }),
                     this);
    gtk_box_append(GTK_BOX(row), close);

    GtkWidget *revealer = gtk_revealer_new();
    revealer_ = GTK_REVEALER(revealer);
    gtk_revealer_set_transition_type(revealer_, GTK_REVEALER_TRANSITION_TYPE_SLIDE_UP);
    gtk_revealer_set_transition_duration(revealer_, kSlideMs);
    gtk_revealer_set_child(revealer_, row);
    gtk_widget_set_halign(revealer, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(revealer, GTK_ALIGN_END);
    // The card's own margin holds its shadow; together they make the gap.
    gtk_widget_set_margin_bottom(revealer, kBottomGap - 12);
    gtk_widget_set_margin_start(revealer, 12);
    gtk_widget_set_margin_end(revealer, 12);
    // Hidden, the revealer must not take the host's clicks.
    gtk_widget_set_can_target(revealer, FALSE);
    gtk_overlay_add_overlay(host_, revealer);

    g_signal_connect(host_, "map", G_CALLBACK(+[](GtkWidget *, gpointer self) {
                         static_cast<IdeaNudgeCard *>(self)->hostShown();
                     }),
                     this);
    g_signal_connect(host_, "unmap", G_CALLBACK(+[](GtkWidget *, gpointer self) {
                         static_cast<IdeaNudgeCard *>(self)->hostHidden();
                     }),
                     this);
}

// Tells where the card is heading, not what is on screen: during the slide out it is already
// false.
bool IdeaNudgeCard::visible() const {
    return gtk_revealer_get_reveal_child(revealer_);
}

// Runs on every mapping, so a host that is hidden and shown again notes another session and waits
// the full kWaitSeconds anew.
void IdeaNudgeCard::hostShown() {
    IdeaNudge::noteSession();
    std::weak_ptr<IdeaNudgeCard *> weak = self_;
    timer_ = platform::Dispatch::oneShot(platform::Dispatch::main(),
                                         platform::seconds(kWaitSeconds), [weak] {
                                             if (auto self = weak.lock())
                                                 (*self)->waited();
                                         });
}

// Cancels either wait, as both use timer_: a card not yet shown stays away, and one on screen goes
// at once, since an unmapped host has no slide to show.
void IdeaNudgeCard::hostHidden() {
    timer_.cancel();
    setVisible(false, false);
}

void IdeaNudgeCard::waited() {
    // The check and the record follow each other with no pause, so of hosts
    // shown together only the first shows the card.
    if (!IdeaNudge::eligible())
        return;
    IdeaNudge::recordShown();
    // Read again because the rewards' wording may have changed since build() filled the label.
    gtk_label_set_text(line_, Feedback::rewards().copy.settings_line.c_str());
    setVisible(true, true);
    std::weak_ptr<IdeaNudgeCard *> weak = self_;
    // shareIdea and notNow leave this timer running; if it fires after them, it merely hides a
    // card that is already hidden.
    timer_ = platform::Dispatch::oneShot(platform::Dispatch::main(),
                                         platform::seconds(kShownSeconds), [weak] {
                                             if (auto self = weak.lock())
                                                 (*self)->setVisible(false, true);
                                         });
}

void IdeaNudgeCard::setVisible(bool visible, bool animated) {
    // Set before the reveal flag changes, because the revealer uses the duration in force when the
    // transition starts; 0 makes it jump.
    gtk_revealer_set_transition_duration(revealer_, animated ? kSlideMs : 0);
    gtk_revealer_set_reveal_child(revealer_, visible);
    // Follows the target state, so clicks reach the host as soon as the card starts to slide away.
    gtk_widget_set_can_target(GTK_WIDGET(revealer_), visible);
}

void IdeaNudgeCard::shareIdea() {
    setVisible(false, false);
    // The card can come back while an earlier sheet is still open; that sheet is then raised and
    // no second one is made. The callback below clears sheet_ so that the next press opens a new
    // sheet.
    if (sheet_) {
        gtk_window_present(sheet_);
        return;
    }
    std::weak_ptr<IdeaNudgeCard *> weak = self_;
    sheet_ = FeedbackSheet::present(GTK_WIDGET(host_), FeedbackIntent::idea, std::nullopt, [weak] {
        if (auto self = weak.lock())
            (*self)->sheet_ = nullptr;
    });
}

// The close button is the one way of hiding the card that records a dismissal; sharing, the
// timeout and unmapping don't.
void IdeaNudgeCard::notNow() {
    IdeaNudge::recordDismissal();
    setVisible(false, true);
}
