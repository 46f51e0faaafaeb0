#!/usr/bin/python3
"""Reads and drives quor-gui through AT-SPI for the end-to-end tests.

  atspi_probe.py [--dialogs] <application> tree
      prints one JSON line per accessible: depth, role, name, text, states,
      extents (screen x, y, width, height) and action names
  atspi_probe.py <application> press <role> <name>
      runs the first action of the first showing accessible of that role and
      name (of a menu item also while its menu is closed)
  atspi_probe.py <application> set-text <text>
      puts the text into the first showing editable text field
With --dialogs only the program's alerts and dialogs are looked at: while a
page waits for one of its panels, its web content does not answer.
Exit status 0 when done, 3 when the accessible is not there.
"""
import json
import sys

import pyatspi


def find_app(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            return app
    return None


def walk(node, depth=0):
    yield node, depth
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def text_of(node):
    try:
        t = node.queryText()
        return t.getText(0, t.characterCount)
    except NotImplementedError:
        return None


def describe(node, depth):
    states = [pyatspi.stateToString(s) for s in node.getState().getStates()]
    try:
        e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        extents = [e.x, e.y, e.width, e.height]
    except NotImplementedError:
        extents = None
    try:
        action = node.queryAction()
        actions = [action.getName(i) for i in range(action.nActions)]
        keys = action.getKeyBinding(0) if action.nActions else ""
    except NotImplementedError:
        actions, keys = [], ""
    return {"depth": depth, "role": node.getRoleName(), "name": node.name, "text": text_of(node),
            "states": states, "extents": extents, "actions": actions, "keys": keys}


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


DIALOGS_ONLY = False


def tops(app):
    for i in range(app.childCount):
        child = app.getChildAtIndex(i)
        if child is None:
            continue
        if DIALOGS_ONLY and child.getRoleName() not in ("alert", "dialog"):
            continue
        yield child


def nodes(app):
    yield app, 0
    for top in tops(app):
        yield from walk(top, 1)


def main():
    global DIALOGS_ONLY
    args = sys.argv[1:]
    if args and args[0] == "--dialogs":
        DIALOGS_ONLY = True
        args = args[1:]
    app = find_app(args[0])
    if app is None:
        return 3
    command = args[1]
    sys.argv = [sys.argv[0]] + args
    if command == "tree":
        for node, depth in nodes(app):
            print(json.dumps(describe(node, depth)))
        return 0
    if command == "press":
        role, name = sys.argv[3], sys.argv[4]
        for node, _ in nodes(app):
            # Menu items act while their menu is closed.
            if node.getRoleName() == role and node.name == name and (role == "menu item" or showing(node)):
                node.queryAction().doAction(0)
                return 0
        return 3
    if command == "set-text":
        for node, _ in nodes(app):
            if node.getState().contains(pyatspi.STATE_EDITABLE) and showing(node):
                editable = node.queryEditableText()
                editable.setTextContents(sys.argv[3])
                return 0
        return 3
    return 2


if __name__ == "__main__":
    sys.exit(main())
