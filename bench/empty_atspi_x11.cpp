// The reference for the Linux bridge's start: a program that does nothing,
// linked to libatspi and Xlib alone. The calls that never run keep both
// libraries needed, so that the loader maps them as it does for the bridge.
#include <X11/Xlib.h>
#include <atspi/atspi.h>

int main(int argc, char**) {
    if (argc > 1000) {
        XOpenDisplay(nullptr);
        atspi_init();
    }
    return 0;
}
