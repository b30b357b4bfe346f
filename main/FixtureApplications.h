// The bundle identifiers of the fixture applications that the host's
// verification runs drive. Target capture treats the chat fixtures as chat
// applications and the probes refuse any other application in front, so both
// include this leaf rather than one reaching into the other. The platform
// layer names no application: these are the program's own knowledge.
#pragma once

#include <string_view>

namespace bridge {

inline constexpr std::string_view fixtureComposer = "app.lyrlyr.fixturecomposer";
inline constexpr std::string_view fixtureAmbiguous = "app.lyrlyr.fixtureambiguous";
inline constexpr std::string_view fixtureOpaque = "app.lyrlyr.fixtureopaque";
inline constexpr std::string_view fixtureBrowser = "app.lyrlyr.fixturebrowser";

}  // namespace bridge
