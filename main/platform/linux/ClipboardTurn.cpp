// The clipboard's turn among one user's bridges, the same on every display
// server: an advisory lock (flock) on a file in the user's runtime folder.
// The system gives the lock back when its holder's descriptor closes, so a
// bridge that is killed or crashes gives its turn back with its end; the
// descriptor is not inherited, so the keeper a bridge starts holds nothing.
#include "platform/Clipboard.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace bridge::platform {

namespace {

constexpr const char* turnFileName = "a11y-bridge-clipboard.lock";

int turnDescriptor = -1;  // open while this process holds the turn

}  // namespace

ClipboardTurn takeClipboardTurn() {
    if (turnDescriptor >= 0) return ClipboardTurn::taken;
    const char* folder = std::getenv("XDG_RUNTIME_DIR");
    if (!folder || folder[0] != '/') return ClipboardTurn::unarranged;
    const std::string path = std::string(folder) + "/" + turnFileName;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return ClipboardTurn::unarranged;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return busy ? ClipboardTurn::busy : ClipboardTurn::unarranged;
    }
    turnDescriptor = fd;
    return ClipboardTurn::taken;
}

void giveClipboardTurnBack() {
    if (turnDescriptor < 0) return;
    ::close(turnDescriptor);
    turnDescriptor = -1;
}

// A display-server half that cannot hand its content over yet keeps it until
// its exit, as before; the half that can defines this itself.
[[gnu::weak]] bool handClipboardOver() { return false; }
// Nor hold a copy of the saved items meanwhile.
[[gnu::weak]] void holdSavedClipboard(const std::vector<ClipboardItemContent>&) {}
[[gnu::weak]] void letSavedClipboardGo() {}
// Nor one that has no way yet to name the owner of another client's content.
[[gnu::weak]] bool clipboardOwnersNamed() { return false; }

}  // namespace bridge::platform
