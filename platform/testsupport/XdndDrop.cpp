/*
 * Plays the source side of an X drag and drop for one window and waits for its outcome. dropURIs
 * makes a hidden window that owns the drag's selection, announces the drag with an enter and a
 * position message, then polls for events. The target's status message decides between leaving and
 * dropping, and its requests for the selection are answered from the same loop with the list of
 * addresses. The finished message after a drop ends the call with success; a refusal, a lost
 * display or the deadline ends it with a reason. The call blocks its thread throughout.
 */
#include "platform/testsupport/XdndDrop.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace testsupport {

namespace {

// Told to the target twice: as the XdndAware property of the source window and in the top byte of
// the enter message.
constexpr uint32_t kVersion = 5;

// Disconnects on every way out of dropURIs. The server then destroys the source window and drops
// its hold on the selection, so no return path has to undo them.
struct Connection {
    xcb_connection_t* c = nullptr;
    ~Connection() {
        if (c) xcb_disconnect(c);
    }
};

// Creates the atom when the server doesn't have it yet, and waits for the reply, so each call
// costs a round trip. The reply is malloc'd by xcb, hence std::free. Without a reply the result is
// XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto cookie = xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(xcb_intern_atom_reply(c, cookie, nullptr),
                                                                        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Sends five 32-bit words straight to the target. With an empty event mask the server passes the
// event to the client that created the window, whatever that client selected.
void sendClientMessage(xcb_connection_t* c, xcb_window_t target, xcb_atom_t type, const uint32_t (&data)[5]) {
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = target;
    event.type = type;
    std::memcpy(event.data.data32, data, sizeof data);
    xcb_send_event(c, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // xcb only queues requests. Without the flush the message could sit in the buffer while the
    // loop waits for its answer.
    xcb_flush(c);
}

// Lets a caller record the reason and return false in one statement; a null `error` is allowed.
bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

}  // namespace

bool dropURIs(const std::string& display, uint32_t window, int x, int y, const std::vector<std::string>& uris,
              bool copy, std::string* error, double seconds) {
    Connection connection;
    connection.c = xcb_connect(display.c_str(), nullptr);
    xcb_connection_t* c = connection.c;
    if (!c || xcb_connection_has_error(c)) return fail(error, "cannot connect to " + display);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen) return fail(error, "no screen");

    const xcb_atom_t selection = atom(c, "XdndSelection"), uriList = atom(c, "text/uri-list"),
                     targets = atom(c, "TARGETS"), aware = atom(c, "XdndAware"), enter = atom(c, "XdndEnter"),
                     position = atom(c, "XdndPosition"), status = atom(c, "XdndStatus"), drop = atom(c, "XdndDrop"),
                     leave = atom(c, "XdndLeave"), finished = atom(c, "XdndFinished"),
                     action = atom(c, copy ? "XdndActionCopy" : "XdndActionMove");

    // The source: an unmapped window that owns the drag's selection and says which protocol it speaks.
    const xcb_window_t source = xcb_generate_id(c);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, source, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_EVENT_MASK, &events);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, source, aware, XCB_ATOM_ATOM, 32, 1, &kVersion);
    // The selection is owned before the enter message goes out, because the target may ask for the
    // data as soon as it knows of the drag.
    xcb_set_selection_owner(c, source, selection, XCB_CURRENT_TIME);

    std::string list;
    // Each address ends in CR LF, the last one too, as text/uri-list wants.
    for (const auto& uri : uris) list += uri + "\r\n";

    // The version sits in the top byte: 5 << 24 is 0x05000000. Bit 0 stays clear, which says that
    // the types offered are those in the last three words, here one.
    sendClientMessage(c, window, enter, {source, kVersion << 24, uriList, 0, 0});
    // The point is packed as x in the high half and y in the low: (100, 200) becomes 0x006400C8.
    // The mask keeps the sign bits of a negative y out of x's half.
    sendClientMessage(c, window, position,
                      {source, 0, (uint32_t(x) << 16) | (uint32_t(y) & 0xffff), XCB_CURRENT_TIME, action});

    bool dropped = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        // Polls instead of waiting for an event, so that the deadline is still noticed when the
        // window stays silent.
        std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(xcb_poll_for_event(c), &std::free);
        if (!event) {
            if (xcb_connection_has_error(c)) return fail(error, "the display went away");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // The high bit marks events made by another client's SendEvent, which is how status and
        // finished messages arrive; left in, it would keep them from matching.
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_CLIENT_MESSAGE) {
            const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event.get());
            if (message->type == status && !dropped) {
                // Bit 0 of the second word is the target's consent. On a refusal the leave message
                // tells the target that the drag is over.
                if (!(message->data.data32[1] & 1)) {
                    sendClientMessage(c, window, leave, {source, 0, 0, 0, 0});
                    return fail(error, "the window refused the drag");
                }
                // Goes out once, on the first consent; `dropped` makes the loop pass over later
                // status messages.
                sendClientMessage(c, window, drop, {source, 0, XCB_CURRENT_TIME, 0, 0});
                dropped = true;
            } else if (message->type == finished) {
                return dropped || fail(error, "finished before the drop");
            }
        } else if (type == XCB_SELECTION_REQUEST) {
            const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event.get());
            xcb_selection_notify_event_t notify;
            std::memset(&notify, 0, sizeof notify);
            notify.response_type = XCB_SELECTION_NOTIFY;
            notify.time = request->time;
            notify.requestor = request->requestor;
            notify.selection = request->selection;
            notify.target = request->target;
            // A property of none tells the requestor that its target can't be served. The branches
            // below replace it once they have written the data.
            notify.property = XCB_ATOM_NONE;
            if (request->target == uriList) {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, request->property, uriList, 8,
                                    uint32_t(list.size()), list.data());
                notify.property = request->property;
            } else if (request->target == targets) {
                const xcb_atom_t offered[] = {uriList, targets};
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, request->property, XCB_ATOM_ATOM,
                                    32, 2, offered);
                notify.property = request->property;
            }
            xcb_send_event(c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
            xcb_flush(c);
        }
    }
    // A window that was dropped on gets no leave message, since the drop already ended the drag
    // for it.
    if (!dropped) sendClientMessage(c, window, leave, {source, 0, 0, 0, 0});
    return fail(error, dropped ? "the window did not finish the drop" : "the window never answered the drag");
}

}  // namespace testsupport
