#!/usr/bin/python3
# What the accessibility bus shows of the main window's watchdog choice, as a
# screen reader or a driving tool sees it: run inside a private session bus
# (dbus-run-session) next to a running sentrova. Prints one JSON object: the
# control's role and name, and its rows, after typing TYPED (argv[2]) into
# it when given.
import json
import sys
import time

import pyatspi

APP = sys.argv[1]
TYPED = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] else None


def wait_for(condition, limit):
    end = time.time() + limit
    while time.time() < end:
        found = condition()
        if found is not None:
            return found
        time.sleep(0.1)
    return None


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == APP:
            return app
    return None


def find(node, test, depth=0):
    if node is None or depth > 12:
        return None
    if test(node):
        return node
    for i in range(min(node.childCount, 200)):
        found = find(node.getChildAtIndex(i), test, depth + 1)
        if found is not None:
            return found
    return None


def rows(combo):
    # A GTK combo box holds its rows as the items of a menu (or a list).
    out = []
    holder = find(combo, lambda n: n.getRoleName() in ("menu", "list"))
    if holder is None:
        return out
    for i in range(holder.childCount):
        item = holder.getChildAtIndex(i)
        if item is not None and item.getRoleName() in ("menu item", "list item"):
            out.append(item.name)
    return out


def main():
    app = wait_for(application, 20)
    if app is None:
        print(json.dumps({"error": "no application " + APP + " on the bus"}))
        return 1
    combo = wait_for(lambda: find(app, lambda n: n.getRoleName() == "combo box"), 20)
    if combo is None:
        print(json.dumps({"error": "no combo box on the bus"}))
        return 1
    # The rows come with the window's first tick, soon after it shows.
    wait_for(lambda: rows(combo) or None, 10)
    entry = find(combo, lambda n: n.getRoleName() == "text")
    if TYPED is not None:
        if entry is None:
            print(json.dumps({"error": "the combo box has no text field"}))
            return 1
        entry.queryEditableText().setTextContents(TYPED)
        wanted = TYPED.lower()
        wait_for(lambda: True if rows(combo) and all(wanted in r.lower() for r in rows(combo)) else None, 10)
    # The caption that names the choice, on the box or on its text field.
    labelled = []
    for node in (combo, entry):
        if node is None:
            continue
        for r in node.getRelationSet():
            if r.getRelationType() == pyatspi.RELATION_LABELLED_BY and r.getNTargets() > 0:
                labelled.append(r.getTarget(0).name)
    print(json.dumps({
        "role": combo.getRoleName(),
        "name": combo.name,
        "entry": None if entry is None else {"role": entry.getRoleName(), "name": entry.name},
        "labelled_by": labelled,
        "focusable": combo.getState().contains(pyatspi.STATE_FOCUSABLE) or
                     (entry is not None and entry.getState().contains(pyatspi.STATE_FOCUSABLE)),
        "rows": rows(combo),
    }))
    return 0


sys.exit(main())
