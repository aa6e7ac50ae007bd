#pragma once
// The send-for-signature window: the one native form of the signing link.
// It sends a PDF to the people who must sign it through the paired signing
// service: the form while the send is prepared, under way or has failed, and
// a confirmation once the service took it. What may be sent and how is
// SendForSignatureModel's; this is the window, its layout, texts, buttons and
// keys. At most one window exists: asking again while it shows only brings
// it forward, with its document and fields as they were.
//
// Keys: in the form Return sends (only while Send is enabled) and Escape
// cancels; in the confirmation Return opens the tracking page and no key
// closes. The window never closes by itself, not even after a send.
//
// Main thread only.
#include "app/signing/SendForSignatureModel.h"
#include "app/signing/VellrosePairing.h"
#include "platform/DefaultApps.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

class SendForSignatureWindow {
public:
    // Opens the window for the PDF at `path`, sent through the connection
    // named `deviceName`, and counts the "form" step of the send flow. When
    // the window is already open it is brought forward unchanged and nothing
    // is counted: `path` and `deviceName` are not used. Cannot fail.
    static void present(const std::string &path, const std::string &deviceName);
    // The same with the current connection; only its device name is used.
    static void present(const std::string &path, const VellrosePairing::Connection &connection);

    // Where "Track in Vellrose" opens the tracking address: the desktop's
    // default applications. Empty (the default): GIO's.
    static void setBrowser(std::function<std::shared_ptr<platform::DefaultApps>()> browser);
    // The service call of the windows opened from now on. Empty (the
    // default): a fresh client with its live environment.
    static void setSender(SendForSignatureModel::Sender sender);

    // The open window and its model; null when none is open.
    static GtkWindow *current();
    static std::shared_ptr<SendForSignatureModel> currentModel();
    // Closes the open window, as Cancel does; nothing when none is open.
    static void close();

    // Whether Track may open the address: a well-formed https link with a
    // host, or a plain http one on a loopback host.
    static bool canTrack(const std::string &trackURL);
};
