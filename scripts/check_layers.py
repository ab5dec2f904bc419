#!/usr/bin/env python3
"""Fails when an include or a QML import climbs the layer order of docs/ARCHITECTURE.md or closes a
circle between source folders, or when a screen feature's QML imports another feature's module.
Run from anywhere; prints each offending include or import."""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent / "src"

# Lowest first. A folder may include folders of a lower layer, and folders of its own layer as
# long as no circle forms. Keep in step with docs/ARCHITECTURE.md.
LAYERS = [
    ["harness/core"],
    ["harness/store"],
    ["harness/tools", "harness/net", "harness/shell", "agent/sandbox"],
    ["harness/*"],  # the subject folders of the backend
    ["harness/plugin_kernel", "harness/builtin_plugins", "harness/creator_runtime", "harness/super_agent"],
    ["harness/backend"],
    ["bridge"],
    ["services", "services/*"],
    ["design"],
    ["ui/*"],  # one folder per screen feature
    ["ui/app", "."],  # the app folder assembles the features; "." is the start-up root in src/
    ["runner"],
]

# The QML modules: `pavlune_qml(<target> URI <uri> ...)` in a screen folder's CMakeLists.txt, the
# start-up root's `qt_add_qml_module` in src/.
MODULE = re.compile(r"(?:pavlune_qml|qt_add_qml_module)\(\s*\S+\s+URI\s+(\S+)")
QML_IMPORT = re.compile(r"^\s*import\s+(Pavlune[\w.]*)", re.M)
# Any folder's QML may import the design system and the page host that every page stands on; only
# the app folder imports the features and the start-up root.
SHARED_MODULE_FOLDERS = {"design", "ui/page_host"}
ASSEMBLER = "ui/app"

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(path: str) -> str:
    parts = pathlib.PurePosixPath(path).parts
    if len(parts) == 1:
        return "."
    if parts[0] in ("harness", "agent", "services", "ui") and len(parts) > 2:
        return "/".join(parts[:2])
    return parts[0]


def rank_of(folder: str) -> int:
    wildcard = None
    for rank, names in enumerate(LAYERS):
        if folder in names:
            return rank
        top = folder.split("/")[0]
        if f"{top}/*" in names:
            wildcard = rank
    if wildcard is None:
        sys.exit(f"check_layers: folder {folder} has no layer")
    return wildcard


def qml_modules() -> dict[str, str]:
    """The folder of each QML module the build makes."""
    modules = {}
    for cmake in ROOT.rglob("CMakeLists.txt"):
        for uri in MODULE.findall(cmake.read_text(encoding="utf-8")):
            modules[uri] = folder_of(cmake.parent.relative_to(ROOT).as_posix() + "/CMakeLists.txt")
    return modules


def check_qml(failures: list[str]) -> None:
    modules = qml_modules()
    edges: dict[str, set[str]] = {}
    for source in sorted(ROOT.rglob("*.qml")):
        relative = source.relative_to(ROOT).as_posix()
        here = folder_of(relative)
        for uri in QML_IMPORT.findall(source.read_text(encoding="utf-8")):
            there = modules.get(uri)
            if there is None:
                failures.append(f"{relative}: imports {uri}, which no folder makes")
                continue
            if there == here:
                continue
            if rank_of(there) > rank_of(here):
                failures.append(f"{relative}: imports {uri}, a higher layer ({there} above {here})")
            elif here != ASSEMBLER and there not in SHARED_MODULE_FOLDERS:
                failures.append(f"{relative}: imports {uri}, another feature's module ({there})")
            edges.setdefault(here, set()).add(there)
    failures += [f"circle between QML modules: {' -> '.join(c)}" for c in circles(edges)]


def main() -> int:
    edges: dict[str, set[str]] = {}
    failures = []
    for source in sorted(ROOT.rglob("*")):
        if source.suffix not in (".h", ".cpp") or not source.is_file():
            continue
        relative = source.relative_to(ROOT).as_posix()
        here = folder_of(relative)
        if here.startswith("agent/sandbox/") or relative.startswith("agent/sandbox/"):
            here = "agent/sandbox"
        for target in INCLUDE.findall(source.read_text(encoding="utf-8")):
            if not (ROOT / target).exists():
                continue
            there = folder_of(target)
            if target.startswith("agent/sandbox/"):
                there = "agent/sandbox"
            if there == here:
                continue
            if rank_of(there) > rank_of(here):
                failures.append(f"{relative}: includes {target}, a higher layer ({there} above {here})")
            edges.setdefault(here, set()).add(there)
    failures += [f"circle between folders: {' -> '.join(c)}" for c in circles(edges)]
    check_qml(failures)
    for line in failures:
        print(line)
    return 1 if failures else 0


def circles(edges: dict[str, set[str]]) -> list[list[str]]:
    found, state, stack = [], {}, []

    def visit(node: str) -> None:
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == "open":
                found.append(stack[stack.index(nxt):] + [nxt])
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = "done"

    for node in sorted(edges):
        if node not in state:
            visit(node)
    return found


if __name__ == "__main__":
    sys.exit(main())
