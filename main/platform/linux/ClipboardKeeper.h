// The clipboard's keeper on a Linux desktop. A clipboard that an X11 or
// wlroots client owns empties when the client goes; so, where nobody else
// takes the bridge's content at its exit, the keeper does: the bridge's own
// executable started anew (exec, not a copy of a process with its threads and
// connections) in the mode keeperSwitch names, so that a process
// list shows what it is, not a second bridge. The content comes on its
// standard input, framed as framed writes it; the keeper says it
// serves with one byte on its standard output, and serves until another
// client takes the clipboard.
//
// The keeper may also stand by: started right after the bridge saved the
// user's clipboard, with those items, while the bridge uses the clipboard as
// a tool. It then holds the only copy outside the bridge. At the restore the
// bridge tells it to take the clipboard over (it becomes the keeper that
// serves the restored content); when the bridge no longer needs it, it ends;
// and when the bridge dies first (SIGKILL, a crash), it puts the items back
// itself, unless another writer has taken the clipboard meanwhile. Its orders
// come as one byte on descriptor 3, whose end without one is the bridge's end.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clipboard.h"

namespace bridge::platform::keeper {

// The mode of the bridge's executable that keeps the clipboard.
inline constexpr std::string_view keeperSwitch = "--keep-clipboard";
// After keeperSwitch: it stands by, for the bridge whose process id and
// clipboard owner (the display server's name for it, or empty) follow.
inline constexpr std::string_view standbySwitch = "--stand-by";

// What the keeper serves: the items by the display server's own type names,
// and whether plain text is served under its other names as well.
struct Content {
    bool textAliases = false;
    std::vector<std::vector<ClipboardEntry>> items;
};

// The flag as a byte, then the items: a count of items, each a count of
// entries, each entry its type's name and its data, every length (eight
// bytes, least significant first) before what it measures.
std::string framed(const Content& content);
// Reads what framed wrote; nothing for anything cut short, left over
// or malformed.
std::optional<Content> unframed(std::string_view framed);

// Called by the backend's runHelperMode: the program's entry asks for its
// helper modes, so its executable knows the keeper's. A program that never
// asks (one that links a backend for itself, a test program) would take the
// keeper's switch for its own command line and run anew as what it is, and
// that one again at its exit: no keeper is started from it.
void noteEntryServesHelperModes();

// Starts the keeper and hands it `content` whole; answers the descriptor on
// which it tells that it serves (a byte, or the end when it gave up), which
// the caller closes; nothing when it could not be started, or when the
// program's entry serves no helper modes.
std::optional<int> start(const Content& content);

// Starts a keeper that stands by with `content`, for this process whose
// clipboard owner the display server knows as `owner`. Its content is
// written whole before it starts (into memory it reads, not a pipe it must
// drain), so nothing here waits on the keeper. A keeper that stood by
// already is let go first. Answers whether it was started.
bool standBy(const Content& content, const std::string& owner);
// Whether a keeper stands by with exactly `content`.
bool standingBy(const Content& content);
// Tells the keeper that stands by to take the clipboard over; answers the
// descriptor on which it tells that it serves, as start does, or nothing
// when none stands by.
std::optional<int> takeOver();
// Lets the keeper that stands by go, if one does: it ends without touching
// the clipboard. Keepers that ended are reaped here as well.
void letGo();

// In the keeper: the content on standard input, read to its end. From here
// on the keeper ignores SIGPIPE, however it was started.
std::optional<Content> received();
// In the keeper: tells the bridge that it serves the content now.
void tellServing();

// In a keeper that stands by: the bridge it stands by for, from its command
// line (the arguments after the executable's name); nothing when it was not
// started to stand by.
struct Standby {
    int bridge = 0;     // its process id
    std::string owner;  // its clipboard owner, as standBy was told
    int process = -1;   // its process descriptor, -1 when it had ended already
};
std::optional<Standby> standbyOf(const std::vector<std::string>& arguments);
// The bridge's orders to a keeper that stands by, read from descriptor 3.
enum class Order {
    takeOver,    // serve the clipboard now
    letGo,       // end without touching the clipboard
    bridgeGone,  // the bridge ended without an order
};
inline constexpr int orderDescriptor = 3;
Order order();
// After the bridge's end: waits until its process has ended whole (every one
// of its connections closed), a second at most.
void awaitEnd(const Standby& standby);

}  // namespace bridge::platform::keeper
