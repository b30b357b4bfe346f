// The helper programs that the tests run in the private desktop besides the
// fixture applications, to look at it and act in it from outside the bridge:
// xclip for the X11 clipboard, gdbus for the desktop's accessibility flag.
// Each is stopped by its process id.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/Subprocess.h"

namespace bridge::testing {

// What xclip, a plain X client, reads from the clipboard for `target`.
inline std::optional<std::string> xclipOutput(const std::string& target,
                                              const std::function<void(int)>& waitReadable = {}) {
    return outputOf({programPath("xclip"), "-o", "-selection", "clipboard", "-t", target}, waitReadable);
}

// gdbus with `arguments`; answers whether it succeeded.
inline bool gdbus(const std::vector<std::string>& arguments, std::string* output = nullptr) {
    std::vector<std::string> argv{programPath("gdbus")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto got = outputOf(argv);
    if (output) *output = got.value_or("");
    return got.has_value();
}

// The desktop's accessibility flag (org.a11y.Status IsEnabled), which a screen
// reader or the bridge switches on and Chromium and Electron follow.
inline bool setAccessibilityEnabled(bool enabled) {
    return gdbus({"call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method",
                  "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled",
                  enabled ? "<true>" : "<false>"});
}

inline std::optional<bool> accessibilityEnabled() {
    std::string answer;
    if (!gdbus({"call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method",
                "org.freedesktop.DBus.Properties.Get", "org.a11y.Status", "IsEnabled"},
               &answer))
        return std::nullopt;
    if (answer.find("true") != std::string::npos) return true;
    if (answer.find("false") != std::string::npos) return false;
    return std::nullopt;
}

// xclip owning the clipboard with `data` as `target` (UTF8_STRING unless
// told), until it is stopped (by its process id) or another owner takes over.
class XclipOwner {
public:
    explicit XclipOwner(const std::string& data, const std::string& target = "UTF8_STRING") {
        int input = -1;
        child = detail::startChild({programPath("xclip"), "-quiet", "-selection", "clipboard", "-t", target, "-i"},
                                   input, output, nullptr, true);
        std::string_view rest = data;
        while (!rest.empty()) {
            const ssize_t written = ::write(input, rest.data(), rest.size());
            if (written <= 0) break;
            rest.remove_prefix(std::size_t(written));
        }
        ::close(input);
    }
    // Whether it still serves the clipboard: xclip ends once another owner takes it.
    bool serving() {
        if (child > 0 && detail::waitForChild(child, milliseconds(0))) child = -1;
        return child > 0;
    }
    ~XclipOwner() {
        detail::endChild(child, milliseconds(0));
        ::close(output);
    }
    XclipOwner(const XclipOwner&) = delete;
    XclipOwner& operator=(const XclipOwner&) = delete;

private:
    pid_t child = -1;
    int output = -1;
};

}  // namespace bridge::testing
