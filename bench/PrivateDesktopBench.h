// The private desktop of a benchmark program that drives the Linux desktop
// (tests/support/PrivateDesktop.h): started and entered before the first
// benchmark, stopped after the last.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "support/FixtureApp.h"
#include "support/PrivateDesktop.h"

namespace bridge::bench {

// The running desktop of `session` (as scripts/desktop names it), entered;
// nothing (and a line saying why) where none can start here, so that the
// program skips.
inline std::unique_ptr<bridge::testing::Desktop> enterPrivateDesktop(const std::string& session = "x11") {
    auto desktop = bridge::testing::Desktop::start(session);
    if (desktop->outcome != bridge::testing::Desktop::Outcome::running) {
        std::printf("no private desktop: %s\n", desktop->message.c_str());
        return nullptr;
    }
    desktop->enter();
    return desktop;
}

}  // namespace bridge::bench
