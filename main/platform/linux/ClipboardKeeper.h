// The clipboard's keeper on a Linux desktop. A clipboard that an X11 or
// wlroots client owns empties when the client goes; so, where nobody else
// takes the bridge's content at its exit, the keeper does: the bridge's own
// executable started anew (exec, not a copy of a process with its threads and
// connections) in the mode keeperSwitch names, so that a process
// list shows what it is, not a second bridge. The content comes on its
// standard input, framed as framed writes it; the keeper says it
// serves with one byte on its standard output, and serves until another
// client takes the clipboard.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clipboard.h"

namespace bridge::platform::keeper {

// The mode of the bridge's executable that keeps the clipboard.
inline constexpr std::string_view keeperSwitch = "--keep-clipboard";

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

// In the keeper: the content on standard input, read to its end. From here
// on the keeper ignores SIGPIPE, however it was started.
std::optional<Content> received();
// In the keeper: tells the bridge that it serves the content now.
void tellServing();

}  // namespace bridge::platform::keeper
