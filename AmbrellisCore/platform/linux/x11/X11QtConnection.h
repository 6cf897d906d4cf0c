#pragma once

#include "platform/linux/x11/X11Clients.h"

#include <QtGlobal>

#include <vector>

struct xcb_connection_t;

namespace ambrellis {

// Requests on Qt's own connection to the X server, the one its windows live on (the
// desktop services keep a connection of their own, XConnection). Without a Qt GUI
// application on X11 (offscreen, tests) each answers nothing. Main thread only.
namespace X11QtConnection {
// Whether Qt's windows are on an X server.
bool available();
// The active monitors of Qt's display in the server's order, read now; empty when
// RandR has none.
std::vector<X11Monitor> monitors();
// Maps the window and flushes the request; false when it was not sent.
bool mapWindow(quintptr window);
// The connection itself (null without one), for requests that must follow Qt's own.
xcb_connection_t* connection();
} // namespace X11QtConnection

} // namespace ambrellis
