#!/usr/bin/python3
"""The include rules on small made-up trees: each rule catches what it forbids
and lets through what the layering allows."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import include_rules  # noqa: E402


# (what the case shows, the rules it must break, the files of main/)
CASES = [
    ("the wire format includes a header of its own folder",
     set(), {"main/wire/Json.cpp": '#include "Utf8.h"\n#include <nlohmann/json.hpp>', "main/wire/Utf8.h": ""}),
    ("the wire format includes the platform contract",
     {"wire"}, {"main/wire/Json.cpp": '#include "platform/Names.h"', "main/platform/Names.h": "",
                "main/platform/Platform.h": ""}),
    ("the wire format includes a header at the top of main/, in angle brackets",
     {"wire"}, {"main/wire/Members.h": "#include <Options.h>", "main/Options.h": ""}),
    ("target capture includes the probes",
     {"capture"}, {"main/capture/Target.cpp": '#include "diagnostics/Probes.h"', "main/diagnostics/Probes.h": ""}),
    ("target capture includes the fixture applications' leaf",
     set(), {"main/capture/Target.cpp": '#include "FixtureApplications.h"', "main/FixtureApplications.h": ""}),
    ("the simulated desktop includes the wire format's UTF-8 rules",
     set(), {"main/platform/simulated/Desktop.h": '#include "wire/Utf8.h"\n#include "platform/Platform.h"',
             "main/wire/Utf8.h": "", "main/platform/Platform.h": ""}),
    ("the simulated desktop includes the element model",
     {"platform"}, {"main/platform/simulated/Desktop.cpp": '#include "accessibility/Electron.h"',
                    "main/accessibility/Electron.h": ""}),
    ("the simulated desktop includes the scenario reader",
     {"platform"}, {"main/platform/simulated/Desktop.cpp": '#include "scenario/Scenario.h"',
                    "main/scenario/Scenario.h": ""}),
    ("a Linux backend includes the request loop",
     {"platform"}, {"main/platform/linux/x11/RunLoop.cpp": '#include "Bridge.h"', "main/Bridge.h": ""}),
    ("the X11 half includes the wlroots half",
     {"display servers"}, {"main/platform/linux/x11/Clipboard.cpp": '#include "platform/linux/wlroots/Wayland.h"',
                           "main/platform/linux/wlroots/Wayland.h": ""}),
    ("the X11 half includes the shared data-control clipboard",
     {"display servers"}, {"main/platform/linux/x11/Clipboard.cpp": '#include "platform/linux/datacontrol/DataControl.h"',
                           "main/platform/linux/datacontrol/DataControl.h": ""}),
    ("the Wayland half, by its old name, includes the X11 half",
     {"display servers"}, {"main/platform/linux/wayland/Events.cpp": '#include "platform/linux/x11/X11.h"',
                           "main/platform/linux/x11/X11.h": ""}),
    ("the wlroots half includes the shared data-control clipboard and the Linux parts",
     set(), {"main/platform/linux/wlroots/Clipboard.cpp":
             '#include "platform/linux/datacontrol/DataControl.h"\n#include "platform/linux/ReadScope.h"\n'
             '#include "wlr-data-control-unstable-v1-client-protocol.h"\n#include <wayland-client.h>',
             "main/platform/linux/datacontrol/DataControl.h": "", "main/platform/linux/ReadScope.h": ""}),
    ("every display server includes the shared keymap part, which includes xkbcommon and the Linux parts",
     set(), {"main/platform/linux/wlroots/KeyboardLayouts.cpp": '#include "platform/linux/xkb/Keymap.h"',
             "main/platform/linux/x11/KeyboardLayouts.cpp": '#include "platform/linux/xkb/Keymap.h"',
             "main/platform/linux/xkb/Keymap.h": "#include <xkbcommon/xkbcommon.h>",
             "main/platform/linux/xkb/KeyboardLayouts.cpp":
             '#include "platform/linux/KeySymbols.h"\n#include "platform/linux/xkb/Keymap.h"',
             "main/platform/linux/KeySymbols.h": "#include <xkbcommon/xkbcommon.h>"}),
    ("the shared keymap part includes the KDE half",
     {"shared parts"}, {"main/platform/linux/xkb/KeyboardLayouts.cpp": '#include "platform/linux/kde/Kde.h"',
                        "main/platform/linux/kde/Kde.h": ""}),
    ("the shared keymap part includes the AT-SPI half",
     {"shared parts"}, {"main/platform/linux/xkb/KeyboardLayouts.cpp": '#include "platform/linux/atspi/KeyBinding.h"',
                        "main/platform/linux/atspi/KeyBinding.h": ""}),
    ("the shared keymap part reaches the Wayland client library through a Linux header",
     {"shared parts"}, {"main/platform/linux/xkb/KeyboardLayouts.cpp": '#include "platform/linux/Shared.h"',
                        "main/platform/linux/Shared.h": "#include <wayland-client.h>"}),
    ("the AT-SPI half includes an X11 header",
     {"accessibility half"}, {"main/platform/linux/atspi/Accessibility.cpp": "#include <X11/Xlib.h>"}),
    ("the AT-SPI half includes GDK",
     {"accessibility half"}, {"main/platform/linux/atspi/Accessibility.cpp": "#include <gdk/gdkx.h>"}),
    ("the AT-SPI half includes the Wayland client library",
     {"accessibility half"}, {"main/platform/linux/atspi/ElementReads.cpp": "#  include <wayland-client.h>"}),
    ("the AT-SPI half reaches X11 through a shared Linux header",
     {"accessibility half"}, {"main/platform/linux/atspi/Accessibility.cpp": '#include "platform/linux/Shared.h"',
                              "main/platform/linux/Shared.h": "#include <X11/Xlib.h>"}),
    ("the AT-SPI half includes the X11 half's own header",
     {"accessibility half"}, {"main/platform/linux/atspi/Accessibility.cpp": '#include "platform/linux/x11/X11.h"',
                              "main/platform/linux/x11/X11.h": ""}),
    ("the AT-SPI half reaches the display server through its seam",
     set(), {"main/platform/linux/atspi/Accessibility.cpp":
             '#include <atspi/atspi.h>\n#include <dbus/dbus.h>\n#include "platform/linux/DisplayServer.h"',
             "main/platform/linux/DisplayServer.h": '#include "platform/Values.h"', "main/platform/Values.h": ""}),
    ("the X11 half includes AT-SPI",
     {"accessibility half"}, {"main/platform/linux/x11/Events.cpp": "#include <atspi/atspi.h>"}),
    ("the wlroots half reaches AT-SPI through the AT-SPI half's header",
     {"accessibility half"}, {"main/platform/linux/wlroots/Events.cpp": '#include "platform/linux/atspi/ElementReads.h"',
                              "main/platform/linux/atspi/ElementReads.h": "#include <atspi/atspi.h>"}),
    ("an include written in a comment is none",
     set(), {"main/platform/linux/x11/Events.cpp": "// #include <atspi/atspi.h>"}),
    ("the Linux parts the display servers share use GTK",
     set(), {"main/platform/linux/FilePanel.cpp": "#include <gtk/gtk.h>"}),
]


class Rules(unittest.TestCase):
    def test_each_case_breaks_exactly_its_rules(self):
        for what, expected, files in CASES:
            with self.subTest(what):
                found = include_rules.violations(files)
                self.assertEqual({rule for _, _, rule, _ in found}, expected, found)

    def test_a_reached_header_is_reported_once_with_the_way_to_it(self):
        files = {
            "main/platform/linux/atspi/Accessibility.cpp": '\n#include "platform/linux/atspi/Bus.h"',
            "main/platform/linux/atspi/Bus.h": '#include "platform/linux/Shared.h"',
            "main/platform/linux/Shared.h": '#include "Deeper.h"',
            "main/platform/linux/Deeper.h": "\n\n#include <gdk/gdk.h>",
        }
        found = include_rules.violations(files)
        self.assertEqual([(path, line) for path, line, _, _ in found], [("main/platform/linux/atspi/Bus.h", 1)])
        self.assertIn("<gdk/gdk.h> through main/platform/linux/Shared.h -> main/platform/linux/Deeper.h", found[0][3])
        self.assertIn("(main/platform/linux/Deeper.h:3)", found[0][3])

    def test_a_display_server_header_reached_is_one_fault_not_one_per_header_it_includes(self):
        files = {
            "main/platform/linux/atspi/Accessibility.cpp": '#include "platform/linux/Shared.h"',
            "main/platform/linux/Shared.h": '#include "platform/linux/x11/X11.h"',
            "main/platform/linux/x11/X11.h": "#include <X11/Xlib.h>\n#include <X11/Xatom.h>",
        }
        found = include_rules.violations(files)
        self.assertEqual(len(found), 1, found)
        self.assertIn('reaches "platform/linux/x11/X11.h" through main/platform/linux/Shared.h', found[0][3])

    def test_a_cycle_of_headers_ends(self):
        files = {
            "main/platform/linux/atspi/Accessibility.cpp": '#include "platform/linux/A.h"',
            "main/platform/linux/A.h": '#include "B.h"',
            "main/platform/linux/B.h": '#include "A.h"\n#include <X11/X.h>',
        }
        found = include_rules.violations(files)
        self.assertEqual([(path, line) for path, line, _, _ in found],
                         [("main/platform/linux/atspi/Accessibility.cpp", 1)])


if __name__ == "__main__":
    unittest.main()
