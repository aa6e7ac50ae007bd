#pragma once
// The "Got an idea? It pays." card a host window lays along its bottom edge.
// Attached to a host overlay it counts a session each time the host is
// shown, waits 8 s, asks IdeaNudge whether the card may appear, records the
// show and slides the card in 18 px above the bottom edge; after 25 s it
// slides out again. "Share an idea" hides it and opens the composer for an
// idea as a sheet over the host's window (no snapshot); the close button
// ("Not now") records a dismissal and hides it. A host that goes off screen
// ends the wait: nothing more is recorded or shown until it is shown again.
// The waits run on the dispatcher's main queue. Main thread only.
#include <gtk/gtk.h>

#include "platform/Dispatch.h"

#include <memory>

class IdeaNudgeCard {
public:
    static constexpr double kWaitSeconds = 8;
    static constexpr double kShownSeconds = 25;
    static constexpr const char *kTitle = "Got an idea? It pays.";
    static constexpr const char *kShareTitle = "Share an idea";
    static constexpr const char *kCloseLabel = "Not now";

    // Attaches the card to `host` once (a second call answers the same card);
    // it goes with the overlay.
    static IdeaNudgeCard &attach(GtkOverlay *host);
    static IdeaNudgeCard *of(GtkOverlay *host);

    // Whether the card is (being) revealed.
    bool visible() const;
    GtkWidget *card() const { return card_; }
    GtkButton *shareButton() const { return share_; }
    GtkButton *closeButton() const { return close_; }
    // The idea sheet opened from the card, null when none.
    GtkWindow *sheet() const { return sheet_; }

private:
    explicit IdeaNudgeCard(GtkOverlay *host);
    ~IdeaNudgeCard();
    IdeaNudgeCard(const IdeaNudgeCard &) = delete;
    IdeaNudgeCard &operator=(const IdeaNudgeCard &) = delete;

    void build();
    void hostShown();
    void hostHidden();
    void waited();
    void setVisible(bool visible, bool animated);
    void shareIdea();
    void notNow();

    GtkOverlay *host_;
    GtkRevealer *revealer_ = nullptr;
    GtkWidget *card_ = nullptr;
    GtkButton *share_ = nullptr;
    GtkButton *close_ = nullptr;
    GtkLabel *line_ = nullptr;
    GtkWindow *sheet_ = nullptr;
    platform::Timer timer_;
    std::shared_ptr<IdeaNudgeCard *> self_;
};

// Attaches the idea nudge to a host view.
inline IdeaNudgeCard &feedbackIdeaNudge(GtkOverlay *host) {
    return IdeaNudgeCard::attach(host);
}
