// The workspace and the running applications of the simulated desktop.
#include "platform/Applications.h"

#include "platform/simulated/Desktop.h"
#include "platform/simulated/Internal.h"

namespace bridge::platform {

namespace {

// The record the application service gives: listed applications only.
std::optional<RunningApplication> describe(ProcessId pid) {
    const sim::Application* app = sim::application(pid);
    if (!app || app->quit) return std::nullopt;
    return RunningApplication{app->pid,          app->bundleIdentifier, app->localizedName,
                              app->bundleLocation, app->terminated,      app->stopped};
}

}  // namespace

// The simulated desktop's applications are bundles, as on the original platform.
std::vector<std::string_view> electronMarkerPaths() {
    return {"Contents/Frameworks/Electron Framework.framework"};
}

std::optional<RunningApplication> frontmostApplication() {
    sim::logCall("frontmostApplication");
    const auto& frontmost = sim::desktop().frontmost;
    if (!frontmost) return std::nullopt;
    return describe(*frontmost);
}

std::optional<RunningApplication> runningApplication(ProcessId pid) {
    sim::logCall([&] { return "runningApplication " + std::to_string(pid); });
    return describe(pid);
}

// Activation takes the application's own time; an application that ignores
// it, or one that is not running, stays where it is.
void activateApplication(ProcessId pid, ActivationOptions options) {
    sim::logCall([&] { return "activate " + std::to_string(pid) + " " + sim::number(options); });
    const sim::Application* app = sim::application(pid);
    if (!app || app->quit || app->terminated || app->ignoresActivation) return;
    std::uint64_t madeIn = sim::desktopGeneration();
    auto bringForward = [pid, madeIn] {
        if (madeIn != sim::desktopGeneration()) return;
        const sim::Application* target = sim::application(pid);
        if (!target || target->quit || target->terminated) return;
        sim::setFrontmost(pid);
    };
    if (app->activationDelay > 0) {
        sim::schedule(app->activationDelay, "activate " + std::to_string(pid), bringForward);
    } else {
        bringForward();
    }
}

void setActivationPolicy(ActivationPolicy policy) {
    std::string line = "policy " + sim::number(policy);
    sim::logCall(line);
    sim::desktop().appActivity.push_back(line);
}

void finishLaunching() {
    sim::logCall("finishLaunching");
    sim::desktop().appActivity.push_back("finishLaunching");
}

void activateSelf() {
    sim::logCall("activateSelf");
    sim::desktop().appActivity.push_back("activateSelf");
}

std::optional<std::string> missingDesktopPart() {
    sim::logCall("missingPart");
    return sim::desktop().missingPart;
}

}  // namespace bridge::platform
