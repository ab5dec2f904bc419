#!/usr/bin/python3
"""Gives every character of TEXT that the X display's keyboard map lacks a keycode of its own.

Usage: map_keys.py TEXT

`xdotool type` sends a character the map lacks by binding it to a spare keycode for one press and
unbinding it at once; a program that reads the map after the unbinding (a busy one does) gets no
character, so Chinese text lost characters now and then. Bound here beforehand and left bound,
every press finds its character. Keycodes that hold nothing are taken first, then ones an earlier
run bound to characters this text does not need.
"""

import ctypes
import sys

NO_SYMBOL = 0
UNICODE_KEYSYM = 0x01000000
LAST_UNICODE_KEYSYM = 0x0110FFFF


def keysym(char):
    code = ord(char)
    return code if code < 0x100 else UNICODE_KEYSYM + code


def main(text):
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
    x11.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
    x11.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
    x11.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                           ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    display = x11.XOpenDisplay(None)
    if not display:
        print("map_keys.py: no X display", file=sys.stderr)
        return 1
    low, high = ctypes.c_int(), ctypes.c_int()
    x11.XDisplayKeycodes(display, ctypes.byref(low), ctypes.byref(high))
    count = high.value - low.value + 1
    per = ctypes.c_int()
    table = x11.XGetKeyboardMapping(display, low.value, count, ctypes.byref(per))
    rows = {low.value + i: [table[i * per.value + j] for j in range(per.value)] for i in range(count)}
    x11.XFree(table)

    present = {sym for row in rows.values() for sym in row}
    wanted = {keysym(char) for char in text if ord(char) >= 0x80}
    missing = sorted(wanted - present)
    empty = [code for code, row in rows.items() if all(sym == NO_SYMBOL for sym in row)]
    reusable = [code for code, row in rows.items()
                if UNICODE_KEYSYM <= row[0] <= LAST_UNICODE_KEYSYM and not wanted.intersection(row)]
    spare = empty + reusable
    if len(spare) < len(missing):
        print("map_keys.py: %d characters need a keycode, %d are spare" % (len(missing), len(spare)),
              file=sys.stderr)
        return 1
    for code, sym in zip(spare, missing):
        # The same character with and without Shift, whatever state the keyboard is in.
        levels = min(2, per.value)
        row = (ctypes.c_ulong * per.value)(*([sym] * levels + [NO_SYMBOL] * (per.value - levels)))
        x11.XChangeKeyboardMapping(display, code, per.value, row, 1)
    x11.XSync(display, 0)
    x11.XCloseDisplay(display)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
