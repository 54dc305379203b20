#!/usr/bin/python3
# Drives the running sentrova through the accessibility bus for the
# screenshot scripts: presses a button, chooses a menu item, a notebook page
# or an item of a drop-down list, or gives a control the focus, by its name,
# wherever a theme or a scale put it.
# Usage: screenshot-driver.py click NAME | menu NAME | page NAME |
#        choose NAME | focus NAME
import sys
import time

import pyatspi


def application(limit=20):
    end = time.time() + limit
    while time.time() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == "sentrova":
                return app
        time.sleep(0.2)
    sys.exit("screenshot-driver: sentrova is not on the accessibility bus")


def find(node, roles, name, depth=0):
    if node is None or depth > 14:
        return None
    if (roles is None or node.getRoleName() in roles) and node.name.replace("_", "") == name:
        return node
    for i in range(min(node.childCount, 100)):
        found = find(node.getChildAtIndex(i), roles, name, depth + 1)
        if found is not None:
            return found
    return None


def wait_find(roles, name, limit=10):
    end = time.time() + limit
    while time.time() < end:
        found = find(application(), roles, name)
        if found is not None:
            return found
        time.sleep(0.2)
    sys.exit("screenshot-driver: no %s named %r" % ("/".join(roles or ("control",)), name))


what, name = sys.argv[1], sys.argv[2]
if what == "click":
    wait_find(("push button",), name).queryAction().doAction(0)
elif what == "menu":
    wait_find(("menu item",), name).queryAction().doAction(0)
elif what == "page":
    tab = wait_find(("page tab",), name)
    tab.parent.querySelection().selectChild(tab.getIndexInParent())
elif what == "choose":
    # An item of a drop-down list (its menu is the list's child), chosen
    # through the list itself, so that no menu pops up.
    item = wait_find(("menu item",), name)
    item.parent.parent.querySelection().selectChild(item.getIndexInParent())
elif what == "focus":
    wait_find(None, name).queryComponent().grabFocus()
else:
    sys.exit("screenshot-driver: click, menu, page, choose or focus")
