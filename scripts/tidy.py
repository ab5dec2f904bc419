#!/usr/bin/env python3
"""Runs clang-tidy 16 with the checks of .clang-tidy over every source file of src/, tests/ and
bench/ in build/compile_commands.json, on all cores, and exits non-zero on any finding.

A whole-tree run costs about 9 s of CPU per file, mostly parsing Qt and QCoro headers. A file that
passed is remembered by a key over everything its result depends on: clang-tidy's version, the
checks, the file's compile command, and the contents of the file and of every header the last
build read for it (from ninja's dependency log). Only files whose key is new are checked again,
so a change to one header re-checks exactly the files that include it.
"""
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
import time
from pathlib import Path

TIDY = "clang-tidy-16"


def without_precompiled_header(entry):
    """The entry without the build's precompiled header (PAVLUNE_PRECOMPILED_HEADERS): clang cannot
    read gcc's compiled form of it, and every source includes what it uses by itself."""
    if "cmake_pch.hxx" not in entry["command"]:
        return entry
    args = shlex.split(entry["command"])
    kept = []
    for i, arg in enumerate(args):
        if arg == "-include" and args[i + 1].endswith("cmake_pch.hxx"):
            continue
        if arg.endswith("cmake_pch.hxx") and i > 0 and args[i - 1] == "-include":
            continue
        if arg not in ("-Winvalid-pch", "-fpch-preprocess"):
            kept.append(arg)
    return dict(entry, command=shlex.join(kept))


def tidy_database(build):
    """The folder of the compile commands clang-tidy reads: the build's own, or beside it a copy
    without the precompiled header when the build uses one."""
    entries = json.loads((build / "compile_commands.json").read_text())
    plain = [without_precompiled_header(e) for e in entries]
    if plain == entries:
        return build, entries
    folder = build / "tidy"
    folder.mkdir(exist_ok=True)
    (folder / "compile_commands.json").write_text(json.dumps(plain, indent=1))
    return folder, plain


def chosen_entries(root, entries):
    pattern = re.compile(rf"^{re.escape(str(root))}/(src|tests|bench)/.*\.cpp$")
    by_file = {e["file"]: e for e in entries if pattern.match(e["file"])}
    return [by_file[f] for f in sorted(by_file)]


def object_of(entry):
    args = shlex.split(entry["command"])
    return os.path.normpath(os.path.join(entry["directory"], args[args.index("-o") + 1]))


def dependency_log(build):
    """Maps each object file to the files the compiler read for it, as ninja recorded them."""
    out = subprocess.run(["ninja", "-C", str(build), "-t", "deps"], check=True,
                         capture_output=True, text=True).stdout
    deps, current = {}, None
    for line in out.splitlines():
        if line and not line[0].isspace():
            target = line.split(":", 1)[0]
            current = deps.setdefault(os.path.normpath(os.path.join(build, target)), [])
        elif line.strip() and current is not None:
            current.append(os.path.normpath(os.path.join(build, line.strip())))
    return deps


class Keys:
    """Content keys that do not depend on where the checkout lies, so clean clones share them."""

    def __init__(self, root):
        self.root = str(root)
        version = subprocess.run([TIDY, "--version"], check=True, capture_output=True).stdout
        self.base = hashlib.sha256(version + (root / ".clang-tidy").read_bytes()).digest()
        self.digests = {}

    def _digest(self, path):
        if path not in self.digests:
            try:
                self.digests[path] = hashlib.sha256(Path(path).read_bytes()).hexdigest()
            except OSError:
                self.digests[path] = "missing"
        return self.digests[path]

    def of(self, entry, deps):
        key = hashlib.sha256(self.base)
        key.update(entry["command"].replace(self.root, "<root>").encode())
        named = {path.replace(self.root, "<root>"): path for path in set(deps) | {entry["file"]}}
        for name in sorted(named):
            key.update(f"\0{name}\0{self._digest(named[name])}".encode())
        return key.hexdigest()


def cache_folder():
    folder = Path(os.environ.get("PAVLUNE_CACHE", "/var/cache/pavlune")) / "tidy"
    try:
        folder.mkdir(parents=True, exist_ok=True)
        return folder if os.access(folder, os.W_OK) else None
    except OSError:
        return None


def forget_unused(cache, days=30):
    """Drops the keys of files no run has asked for in a while, so the cache does not only grow."""
    limit = time.time() - days * 86400
    for entry in cache.iterdir():
        if entry.stat().st_mtime < limit:
            entry.unlink(missing_ok=True)


def check(entry, database):
    run = subprocess.run([TIDY, "-p", str(database), "--quiet", entry["file"]],
                         capture_output=True, text=True)
    findings = [line for line in (run.stdout + run.stderr).splitlines()
                if re.search(r"(warning|error):", line)]
    if run.returncode != 0 and not findings:
        findings = [f"{entry['file']}: clang-tidy exited with {run.returncode}"]
    return findings


def main():
    root = Path(__file__).resolve().parent.parent
    build = root / "build"
    database, commands = tidy_database(build)
    entries = chosen_entries(root, commands)
    deps = dependency_log(build)
    keys = Keys(root)
    cache = cache_folder()

    pending = []
    for entry in entries:
        # The compiled header stands for headers the log names anyway, and its bytes differ by build.
        recorded = [d for d in deps.get(object_of(entry), []) if "cmake_pch" not in d]
        key = keys.of(entry, recorded) if recorded else None
        if key and cache and (cache / key).exists():
            (cache / key).touch()  # still in use: kept by forget_unused
            continue
        pending.append((entry, key))
    print(f"clang-tidy: {len(entries) - len(pending)} of {len(entries)} files unchanged since "
          f"they passed, checking {len(pending)}", flush=True)

    findings = []
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 1) as pool:
        runs = {pool.submit(check, entry, database): key for entry, key in pending}
        for done in concurrent.futures.as_completed(runs):
            found = done.result()
            findings += found
            if not found and runs[done] and cache:
                (cache / runs[done]).touch()

    if cache:
        forget_unused(cache)
    if findings:
        print("\n".join(sorted(set(findings))))
        print("clang-tidy found problems", file=sys.stderr)
        return 1
    print("clang-tidy: no findings")
    return 0


if __name__ == "__main__":
    sys.exit(main())
