#!/usr/bin/python3
"""What a user sees of quor-setup, read and pressed through AT-SPI (tests only).

    setup_atspi.py wait <text> <seconds>   waits until a node of quor-setup's
                                            window shows <text> (name or text)
    setup_atspi.py press <button> <seconds> presses the push button <button>
    setup_atspi.py texts                   prints every name and text, one a line
    setup_atspi.py display <seconds>        waits until the display takes a client
Exit status 0 on success, 1 when the time ran out.
"""
import os
import sys
import time

import pyatspi

APP = "quor-setup"


def nodes(node):
    try:
        yield node
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                yield from nodes(child)
    except Exception:  # nodes come and go while the page changes
        return


def text_of(node):
    try:
        return node.queryText().getText(0, -1)
    except Exception:
        return ""


def app_nodes():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name == APP:
            yield from nodes(app)


def until(seconds, find):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = find()
        if found is not None:
            return found
        time.sleep(0.2)
    return None


def main():
    command = sys.argv[1]
    if command == "texts":
        for n in app_nodes():
            for t in (n.name, text_of(n)):
                if t:
                    print(t)
        return 0
    if command == "display":
        import gi
        gi.require_version("Gdk", "3.0")
        from gi.repository import Gdk
        return 0 if until(float(sys.argv[2]), lambda: Gdk.Display.open(os.environ.get("DISPLAY", ""))) is not None else 1
    what, seconds = sys.argv[2], float(sys.argv[3])
    if command == "wait":
        def find():
            for n in app_nodes():
                if what in (n.name or "") or what in text_of(n):
                    return n
            return None
        return 0 if until(seconds, find) is not None else 1
    if command == "press":
        def find():
            for n in app_nodes():
                try:
                    if n.getRoleName() == "push button" and n.name == what:
                        return n
                except Exception:
                    pass
            return None
        button = until(seconds, find)
        if button is None:
            return 1
        button.queryAction().doAction(0)
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main())
