/*
 * Answers from a kept reading whose generation is compared with a counter. The constructor asks
 * XFixes for owner changes, and handle() raises the counter for each one. present() goes to the
 * server only when the reading's generation is not the current one. The mutex guards the counter
 * and the reading but is not held during the round trip, since events and callers may be on
 * different threads.
 */
#include "platform/linux/x11/X11CompositorPresence.h"

#include <xcb/xfixes.h>

namespace ambrellis {

X11CompositorPresence::X11CompositorPresence(const std::shared_ptr<XConnection>& x) : x_(x)
{
    if (!x || x->hasError())
        return;
    selection_ = x->atom(QStringLiteral("_NET_WM_CM_S%1").arg(x->screenNumber()).toLatin1().constData());
    xfixesBase_ = x->extensionEventBase(&xcb_xfixes_id);
    // Without change events the base stays empty, which keeps present() from storing an answer.
    if (!xfixesBase_ || selection_ == XCB_ATOM_NONE) {
        xfixesBase_.reset();
        return;
    }
    xcb_connection_t* c = x->xcb();
    // The server takes selection requests only from a client that said its version;
    // requests run in order, so the reply need not be waited for.
    xcb_discard_reply(c, xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION).sequence);
    xcb_xfixes_select_selection_input(c, x->root(), selection_,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                          | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                          | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    xcb_flush(c);
    subscription_ = x->subscribe([this](const xcb_generic_event_t& event) { handle(event); });
}

X11CompositorPresence::~X11CompositorPresence()
{
    if (const auto x = x_.lock(); x && subscription_)
        x->unsubscribe(subscription_);
}

void X11CompositorPresence::handle(const xcb_generic_event_t& event)
{
    if ((event.response_type & ~0x80) != *xfixesBase_ + XCB_XFIXES_SELECTION_NOTIFY)
        return;
    if (reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event).selection != selection_)
        return;
    std::lock_guard lock(mutex_);
    ++generation_;
}

// Notes the generation before asking and files the answer under it. If an owner change is handled
// while the request is out, say 1 becomes 2, the answer is filed under 1 and the next call asks
// again.
bool X11CompositorPresence::present()
{
    quint64 generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (readAt_ != 0 && readAt_ == generation_)
            return present_;
        generation = generation_;
    }
    const auto x = x_.lock();
    if (!x || x->hasError() || selection_ == XCB_ATOM_NONE)
        return false;
    auto reply = xreply(xcb_get_selection_owner_reply(x->xcb(), xcb_get_selection_owner(x->xcb(), selection_), nullptr));
    const bool owned = reply && reply->owner != XCB_NONE;
    std::lock_guard lock(mutex_);
    ++reads_;
    // Kept only when a change would be told; a read that raced one stays stale.
    if (xfixesBase_ && reply && generation >= readAt_) {
        // A slow read begun at generation 1 cannot replace an answer already filed under 2.
        present_ = owned;
        readAt_ = generation;
    }
    return owned;
}

quint64 X11CompositorPresence::serverReads() const
{
    std::lock_guard lock(mutex_);
    return reads_;
}

} // namespace ambrellis
