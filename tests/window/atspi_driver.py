#!/usr/bin/python3
"""Drives the running pavlune program through the accessibility tree (AT-SPI), as a screen reader
or a test robot would: controls are found by role and accessible name, never by pixel positions.

Usage: atspi_driver.py [--timeout SECONDS] COMMAND [ARGS...]

A node is named by ROLE and NAME: ROLE is an AT-SPI role name ("push button", "text", "dialog",
"label", ...) or "*" for any role; NAME is the accessible name, matched whole, or "~TEXT" for a name
that contains TEXT ("~" alone: any name). Only nodes that are showing on screen count.

Commands (every wait is bounded by --timeout, 30 s unless told; a failed wait exits with 1 and
prints what was looked for and the showing nodes, so a failure explains itself):
  wait ROLE NAME            waits until such a node shows
  gone ROLE NAME            waits until no such node shows
  press ROLE NAME           waits for the node and invokes its first action (a press, a click)
  action ROLE NAME ACTION   waits for the node and invokes the action of that name
  focus ROLE NAME           waits for the node and gives it the keyboard focus (then type with
                            xdotool: Qt's text fields offer no editable-text interface)
  text ROLE NAME            waits for the node and prints its text (or its name when it has none)
  focused                   prints the role and name of the node with the keyboard focus
  wait-focus ROLE NAME      waits until that node has the keyboard focus
  count ROLE NAME           prints how many such nodes show (no wait)
  extents ROLE NAME         waits for the node and prints its screen rectangle: x y width height
  extents-all ROLE NAME     prints the name and screen rectangle of every such node that shows,
                            one a line: name<TAB>x y width height (no wait)
  hidden ROLE               prints the nodes of that role ("*": any) that are in the tree but do
                            not show, one a line (no wait)
  dump                      prints the program's showing tree, one node a line
  dump-all                  prints the program's whole tree, the nodes that do not show marked

The program is the application named "pavlune" on the accessibility bus (PAVLUNE_ATSPI_APP names
another); the program must run with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1.
"""

import argparse
import os
import sys
import time

import pyatspi

POLL = 0.2
# No sane window nests deeper; a cycle in a broken tree must not hang the walk.
MAX_DEPTH = 64


class NotFound(Exception):
    pass


# What the walks could not read: a call that timed out, a gone object or a child the program gave
# no object for hides the subtree below it, which a failure must tell apart from controls that are
# really not there.
errors = {}


def note_error(what, error):
    text = "%s: %s" % (what, str(error).splitlines()[0] if str(error) else type(error).__name__)
    errors[text] = errors.get(text, 0) + 1


def application():
    want = os.environ.get("PAVLUNE_ATSPI_APP", "pavlune")
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is not None and app.name == want:
                return app
        except Exception:  # an application that ended while we looked
            continue
    raise NotFound("no application named %r on the accessibility bus" % want)


def role_name(node):
    try:
        return node.getRoleName()
    except Exception:
        return "?"


def showing(node):
    try:
        states = node.getState()
        return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)
    except Exception as error:
        note_error("state of %s" % role_name(node), error)
        return False


def walk(node, depth=0, hidden=False):
    """The showing nodes below `node` (windows included), depth first, with their depth; with
    `hidden`, the nodes that do not show too."""
    if depth > MAX_DEPTH:
        return
    try:
        children = list(node)
    except Exception as error:
        note_error("children of %s" % role_name(node), error)
        return
    for child in children:
        if child is None:
            note_error("children of %s" % role_name(node), "a child without an object")
            continue
        # Top-level windows report no SHOWING state when they are not active; look inside them all.
        if depth == 0 or hidden or showing(child):
            yield child, depth
            yield from walk(child, depth + 1, hidden)


def matches(node, role, name):
    if role != "*" and role_name(node) != role:
        return False
    try:
        actual = node.name or ""
    except Exception:
        return False
    if name.startswith("~"):
        return name[1:] in actual
    return actual == name


def find_all(role, name):
    return [node for node, _ in walk(application()) if matches(node, role, name)]


def describe_tree(hidden=False):
    lines = []
    try:
        for node, depth in walk(application(), hidden=hidden):
            mark = "" if depth == 0 or showing(node) else "  (not showing)"
            lines.append("%s%s %r%s" % ("  " * depth, role_name(node), node.name, mark))
    except NotFound as missing:
        lines.append(str(missing))
    return "\n".join(lines)


def until(test, timeout, what):
    """Calls `test` until it answers something other than None, for at most `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            answer = test()
        except NotFound:
            answer = None
        if answer is not None:
            return answer
        if time.monotonic() > deadline:
            raise NotFound("timed out after %gs waiting for %s" % (timeout, what))
        time.sleep(POLL)


def wait_node(role, name, timeout):
    def first():
        nodes = find_all(role, name)
        return nodes[0] if nodes else None
    return until(first, timeout, "%s %r" % (role, name))


def focused_node():
    """The innermost focused node: a focus scope (a scroll view around a text area) reports the
    focus too, before the control inside it."""
    found = None
    for node, _ in walk(application()):
        try:
            if node.getState().contains(pyatspi.STATE_FOCUSED):
                found = node
        except Exception:
            continue
    return found


def invoke(node, action_name=None):
    actions = node.queryAction()
    names = [actions.getName(i) for i in range(actions.nActions)]
    if not names:
        raise NotFound("%s %r has no action" % (role_name(node), node.name))
    index = 0 if action_name is None else names.index(action_name) if action_name in names else -1
    if index < 0:
        raise NotFound("%s %r has no action %r, only %s" % (role_name(node), node.name, action_name, names))
    actions.doAction(index)


def node_text(node):
    try:
        text = node.queryText()
        return text.getText(0, text.characterCount)
    except NotImplementedError:
        return node.name or ""


def extents(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return "%d %d %d %d" % (box.x, box.y, box.width, box.height)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("command")
    parser.add_argument("args", nargs="*")
    options = parser.parse_args(argv)
    args = options.args
    timeout = options.timeout

    def need(count):
        if len(args) != count:
            parser.error("%s takes %d arguments" % (options.command, count))

    try:
        command = options.command
        if command == "wait":
            need(2)
            wait_node(args[0], args[1], timeout)
        elif command == "gone":
            need(2)
            until(lambda: True if not find_all(args[0], args[1]) else None, timeout,
                  "%s %r to go" % (args[0], args[1]))
        elif command == "press":
            need(2)
            invoke(wait_node(args[0], args[1], timeout))
        elif command == "action":
            need(3)
            invoke(wait_node(args[0], args[1], timeout), args[2])
        elif command == "focus":
            need(2)
            node = wait_node(args[0], args[1], timeout)
            if not node.queryComponent().grabFocus():
                raise NotFound("%s %r did not take the focus" % (args[0], args[1]))
        elif command == "text":
            need(2)
            print(node_text(wait_node(args[0], args[1], timeout)))
        elif command == "focused":
            need(0)
            node = focused_node()
            print("" if node is None else "%s\t%s" % (role_name(node), node.name))
        elif command == "wait-focus":
            need(2)

            def has_focus():
                node = focused_node()
                return True if node is not None and matches(node, args[0], args[1]) else None
            until(has_focus, timeout, "the focus on %s %r" % (args[0], args[1]))
        elif command == "count":
            need(2)
            print(len(find_all(args[0], args[1])))
        elif command == "extents":
            need(2)
            print(extents(wait_node(args[0], args[1], timeout)))
        elif command == "extents-all":
            need(2)
            for node in find_all(args[0], args[1]):
                print("%s\t%s" % (node.name, extents(node)))
        elif command == "hidden":
            need(1)
            for node, depth in walk(application(), hidden=True):
                if depth > 0 and not showing(node) and matches(node, args[0], "~"):
                    print("%s %r" % (role_name(node), node.name))
        elif command == "dump":
            need(0)
            print(describe_tree())
        elif command == "dump-all":
            need(0)
            print(describe_tree(hidden=True))
        else:
            parser.error("unknown command %r" % command)
    except NotFound as failure:
        print(failure, file=sys.stderr)
        if options.command == "wait-focus":
            node = focused_node()
            print("focus is on: %s" % ("nothing" if node is None else "%s %r" % (role_name(node), node.name)),
                  file=sys.stderr)
        print("showing nodes:\n" + describe_tree(), file=sys.stderr)
        for text, count in errors.items():
            print("unreadable (%d times): the %s" % (count, text), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
