/*
 * Turns the argument list into switches with one whole-string search per switch, so order and
 * repeats make no difference and nothing is rejected.
 */
#include "Options.h"

#include <algorithm>
#include <string_view>

namespace bridge {

Options parseOptions(const std::vector<std::string>& arguments) {
    const auto given = [&](std::string_view name) { return std::ranges::find(arguments, name) != arguments.end(); };
    return {.daemon = given("--daemon"),
            .verifySelection = given("--verify-selection"),
            .verifyElectronRecovery = given("--verify-electron-recovery")};
}

}  // namespace bridge
