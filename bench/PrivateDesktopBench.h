// The private desktop of a benchmark program that drives the Linux desktop
// (tests/support/PrivateDesktop.h): started and entered before the first
// benchmark, stopped after the last.
#pragma once

#include <cstdio>
#include <memory>

#include "support/FixtureApp.h"
#include "support/PrivateDesktop.h"

namespace bridge::bench {

// The running desktop, entered; nothing (and a line saying why) where none
// can start here, so that the program skips.
inline std::unique_ptr<bridge::testing::Desktop> enterPrivateDesktop() {
    auto desktop = bridge::testing::Desktop::start();
    if (desktop->outcome != bridge::testing::Desktop::Outcome::running) {
        std::printf("no private desktop: %s\n", desktop->message.c_str());
        return nullptr;
    }
    desktop->enter();
    return desktop;
}

}  // namespace bridge::bench
