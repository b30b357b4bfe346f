// Which sanitizers the tests are built with, for the few tests that cannot
// run under them (an address-space limit leaves no room for the address
// sanitizer's shadow memory).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define BRIDGE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRIDGE_ADDRESS_SANITIZER 1
#endif
#endif
