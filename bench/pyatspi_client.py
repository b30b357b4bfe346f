"""A pyatspi script reading what the bridge's capture reads, the way such a
script is written: the desktop's applications asked for their process, the
focused element found with pyatspi's own search, then its role, id, text,
selection, caret and extents, and its window up the parent chain. The capture
benchmark (linux_capture.cpp) drives it and counts the calls it sends on the
accessibility bus.

Standard input: one "capture PID" a line. Standard output: "ready" once
connected, then for each capture one line "ROLE<TAB>SELECTED TEXT", or
"error<TAB>WHY".
"""
import sys

import pyatspi

WINDOW_ROLES = (pyatspi.ROLE_FRAME, pyatspi.ROLE_DIALOG, pyatspi.ROLE_WINDOW)


def application_of(pid):
    for application in pyatspi.Registry.getDesktop(0):
        if application is not None and application.get_process_id() == pid:
            return application
    return None


def window_of(element):
    current = element
    while current is not None:
        if current.getRole() in WINDOW_ROLES:
            return current.name
        current = current.parent
    return ""


def capture(pid):
    application = application_of(pid)
    if application is None:
        raise LookupError("no application of that process")
    element = pyatspi.findDescendant(application, lambda node: node.getState().contains(pyatspi.STATE_FOCUSED))
    if element is None:
        raise LookupError("nothing focused")
    reading = {"role": element.getRoleName(), "identifier": element.get_accessible_id(), "selected": ""}
    text = element.queryText()
    reading["text"] = text.getText(0, -1)
    if text.getNSelections() > 0:
        start, end = text.getSelection(0)
        reading["selected"] = text.getText(start, end)
    reading["caret"] = text.caretOffset
    reading["extents"] = element.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    reading["window"] = window_of(element)
    return reading


def main():
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        if len(words) != 2 or words[0] != "capture":
            print("error\tunknown command", flush=True)
            continue
        try:
            reading = capture(int(words[1]))
        except Exception as failure:  # one failed capture is reported, the next one goes on
            print("error\t%s" % failure, flush=True)
            continue
        print("%s\t%s" % (reading["role"], reading["selected"]), flush=True)


if __name__ == "__main__":
    main()
