/*
 * Finds the focused element of one process's application over the accessibility bus and copies out
 * its placeholder and description. focusedAccessibleOf takes the library lock, starts the library,
 * picks the application by process id, then searches its tree until an element is focused, the
 * queue is empty or the limit is reached. References are counted by hand: an element taken from
 * the queue is released in the loop, one still queued after it.
 */
#include "platform/gtk/AtspiFocusedField.h"

#include "platform/gtk/AtspiAccess.h"

#include <atspi/atspi.h>

#include <deque>

namespace platform::gtk {

namespace {

// A large form has a few hundred elements; this bounds a tree that lies.
constexpr int kFocusSearchLimit = 4000;

// Takes a GError's code and frees it; 0 when there was none.
int takeError(GError *&error) {
    if (!error)
        return 0;
    // Zero means no error to the callers, so a GError whose own code is 0 is reported as -1.
    const int code = error->code != 0 ? error->code : -1;
    g_clear_error(&error);
    return code;
}

bool isFocused(AtspiAccessible *element) {
    AtspiStateSet *states = atspi_accessible_get_state_set(element);
    if (!states)
        return false;
    const bool focused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
    g_object_unref(states);
    return focused;
}

// Missing attributes or a failed call leave the strings empty; found is set first and stays true,
// since the element itself was located.
void readFocused(AtspiAccessible *element, FocusedAccessible &out) {
    out.found = true;
    GError *error = nullptr;
    if (GHashTable *attributes = atspi_accessible_get_attributes(element, &error)) {
        if (auto *placeholder =
                static_cast<const char *>(g_hash_table_lookup(attributes, "placeholder-text")))
            out.placeholder = placeholder;
        g_hash_table_unref(attributes);
    }
    g_clear_error(&error);
    if (gchar *description = atspi_accessible_get_description(element, &error)) {
        out.description = description;
        g_free(description);
    }
    g_clear_error(&error);
}

// The application with this process on the bus (a new reference), or nullptr.
AtspiAccessible *applicationOf(AtspiAccessible *desktop, long pid, int &error) {
    GError *failure = nullptr;
    const gint count = atspi_accessible_get_child_count(desktop, &failure);
    error = takeError(failure);
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible *app = atspi_accessible_get_child_at_index(desktop, i, &failure);
        g_clear_error(&failure);
        if (!app)
            continue;
        const guint appPid = atspi_accessible_get_process_id(app, &failure);
        // An id read with an error is not compared, so an application that fails to answer is
        // passed over.
        const bool failed = failure != nullptr;
        g_clear_error(&failure);
        // The match leaves with its reference, which the caller must release; the others are
        // released below.
        if (!failed && static_cast<long>(appPid) == pid)
            return app;
        g_object_unref(app);
    }
    return nullptr;
}

} // namespace

FocusedAccessible focusedAccessibleOf(long pid) {
    FocusedAccessible out;
    if (pid <= 0)
        return out;
    auto guard = lockAtspi();
    if (!startAtspi()) {
        out.busUnavailable = true;
        return out;
    }
    AtspiAccessible *desktop = atspi_get_desktop(0);
    if (!desktop) {
        out.busUnavailable = true;
        return out;
    }
    AtspiAccessible *app = applicationOf(desktop, pid, out.error);
    g_object_unref(desktop);
    if (!app)
        return out;

    // Breadth first from the application: the focused element of a window
    // sits a few levels down, and the queue stays short.
    std::deque<AtspiAccessible *> queue{app};
    int visited = 0;
    while (!queue.empty() && !out.found && visited < kFocusSearchLimit) {
        AtspiAccessible *element = queue.front();
        queue.pop_front();
        ++visited;
        // The application object itself is never the answer; only elements below it are tested.
        if (element != app && isFocused(element)) {
            readFocused(element, out);
        } else {
            GError *error = nullptr;
            const gint children = atspi_accessible_get_child_count(element, &error);
            // Only a failure on the application itself is reported; deeper down it merely cuts off
            // a branch.
            if (const int code = takeError(error); code != 0 && element == app)
                out.error = code;
            for (gint i = 0; i < children; ++i)
                if (AtspiAccessible *child =
                        atspi_accessible_get_child_at_index(element, i, &error))
                    queue.push_back(child);
                else
                    g_clear_error(&error);
        }
        g_object_unref(element);
    }
    // Elements still waiting when the search stopped early each hold a reference.
    for (AtspiAccessible *left : queue)
        g_object_unref(left);
    return out;
}

} // namespace platform::gtk
