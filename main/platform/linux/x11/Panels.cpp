// Open and save panels on an X11 desktop: GTK 3's file chooser, in a module
// loaded when the first panel is asked for (FilePanel.cpp). The bridge shows
// panels only in a process that serves one request, so a bridge in line mode
// never loads GTK, and a one-shot bridge loads it only for a panel.
#include "platform/Panels.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/linux/Failures.h"
#include "platform/linux/FilePanel.h"
#include "platform/linux/SessionBus.h"
#include "platform/linux/x11/X11.h"

namespace bridge::platform {

namespace {

// The module beside the executable, found through the executable's own path
// so that nothing from outside chooses which library is loaded; a program
// that runs inside its build tree without the module beside it (a test
// program) loads the one of its build. An installed bridge never looks in the
// build tree, a folder that may not exist where it runs and that anyone could
// then make.
std::string filePanelModulePath() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        failures::report(failures::Failure{"readlink(/proc/self/exe)", error.value(), error.message()});
        return {};
    }
    const std::filesystem::path beside = executable.parent_path() / filePanelModuleName;
    if (std::filesystem::exists(beside, error)) return beside.string();
#ifdef BRIDGE_BUILD_TREE
    const std::string buildTree = BRIDGE_BUILD_TREE "/";
    if (executable.string().starts_with(buildTree)) return BRIDGE_FILE_PANEL_MODULE;
#endif
    failures::report(failures::Failure{"stat(" + beside.string() + ")", error.value(),
                                       error ? error.message() : "the file panel module is not there"});
    return {};
}

// Loaded once and kept: GTK cannot be unloaded once it has started.
FilePanelEntry filePanelEntry() {
    static const FilePanelEntry entry = []() -> FilePanelEntry {
        const std::string path = filePanelModulePath();
        if (path.empty()) return nullptr;
        // GTK asks for the session bus too, and would launch one.
        sessionBus::named();
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char* why = ::dlerror();
            failures::report(failures::Failure{"dlopen(" + path + ")", 0, why ? why : ""});
            return nullptr;
        }
        auto entry = reinterpret_cast<FilePanelEntry>(::dlsym(module, filePanelEntryName));
        if (!entry) {
            const char* why = ::dlerror();
            failures::report(failures::Failure{std::string("dlsym(") + filePanelEntryName + ")", 0, why ? why : ""});
        }
        return entry;
    }();
    return entry;
}

void activate(unsigned long window) { x11::activateWindow(static_cast<Window>(window)); }

}  // namespace

PanelResult runPanelModal(const PanelConfiguration& configuration) {
    PanelResult result;
    // Without the module there is no panel to show: the user could choose nothing.
    if (const FilePanelEntry entry = filePanelEntry()) entry(configuration, activate, result);
    return result;
}

}  // namespace bridge::platform
