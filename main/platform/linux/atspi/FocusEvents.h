// The focus the desktop announces on the accessibility bus, kept while the
// bridge serves requests line by line, so that a capture can take the focused
// element after one check instead of searching the active frame for it.
//
// Which announcements are followed, decided by what each toolkit sends
// (docs/linux.md has the measurements):
// - object:state-changed:focused. A gain names the element; the loss of that
//   element's focus clears it. The older focus: event is not followed: Qt sends
//   it for a combo box while the field inside holds the focused state.
// - window:activate and window:deactivate name the frame the focus is in; a
//   deactivated frame holds no focus that can be trusted.
// - Not object:text-caret-moved: GTK 3 moves a text view's caret when a search
//   highlights a match, without the view having the focus.
// What was announced is only a candidate: KeptFocus.h checks it before use.
//
// The announcements come over a connection of our own to the accessibility
// bus, not over libatspi's: libatspi hands the events on its connection to its
// handlers from inside its pending calls, and the bridge runs none of that.
// Ours is read only when the bridge waits for its next request or looks at
// what was announced, so nothing runs, and nothing wakes the bridge, while the
// desktop is still. Each announcement replaces the one before as it is read,
// so a flood costs reading time, never memory.
//
// Listening begins when the bridge, having reached the accessibility bus
// serving a request, waits for its next one: only a bridge in line mode does.
// A one-shot bridge keeps the search.
//
// Declared without libatspi's types, for the run loops of each display server.
#pragma once

#include <optional>
#include <string>

namespace bridge::platform::atspi::focusEvents {

// Where the announced focus is: bus names and object paths on the accessibility
// bus. `framePath` is empty when no frame of that application is known to be
// active. `chosen` marks an element that the focus search chose itself (the
// rules of FocusSearch.h), not one that an event named.
struct Announced {
    std::string busName;
    std::string path;
    std::string framePath;
    bool chosen = false;
};

// The descriptor to watch beside the input while the bridge waits for it:
// listening is begun here when the bridge has reached the accessibility bus
// (once; a failure to begin is not retried). -1 when it does not listen.
int waitDescriptor();

// Whether announcements are being received.
bool listening();

// Reads and handles what has arrived on our connection, without waiting, and
// at most a bounded number of messages. False when more was waiting than that
// (a flood): what is kept may then lag behind, and is not to be trusted.
bool serveArrived();

// For the wait for input: whether `descriptor` has something to read (or has
// ended) now; and the announcements served until none is left unread or the
// input has come, so that a flood is read through without a wait between.
bool inputWaiting(int descriptor);
void serveUntilInput(int descriptor);

// What was last announced, with the frame active in its application; nothing
// when nothing is announced or it was cleared since.
std::optional<Announced> announced();

// The focus search found `path` focused in the frame `framePath`: it stands
// as announced until an event says otherwise.
void noteChosen(const std::string& busName, const std::string& path, const std::string& framePath);

// Whatever was announced is forgotten (a check found it no longer focused).
void forget();

// The largest number of messages one serveArrived handles.
inline constexpr int messagesPerServe = 512;

}  // namespace bridge::platform::atspi::focusEvents
