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


def chosen_entries(root, build):
    entries = json.loads((build / "compile_commands.json").read_text())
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


def check(entry, build):
    run = subprocess.run([TIDY, "-p", str(build), "--quiet", entry["file"]],
                         capture_output=True, text=True)
    findings = [line for line in (run.stdout + run.stderr).splitlines()
                if re.search(r"(warning|error):", line)]
    if run.returncode != 0 and not findings:
        findings = [f"{entry['file']}: clang-tidy exited with {run.returncode}"]
    return findings


def main():
    root = Path(__file__).resolve().parent.parent
    build = root / "build"
    entries = chosen_entries(root, build)
    deps = dependency_log(build)
    keys = Keys(root)
    cache = cache_folder()

    pending = []
    for entry in entries:
        recorded = deps.get(object_of(entry))
        key = keys.of(entry, recorded) if recorded else None
        if key and cache and (cache / key).exists():
            (cache / key).touch()  # still in use: kept by forget_unused
            continue
        pending.append((entry, key))
    print(f"clang-tidy: {len(entries) - len(pending)} of {len(entries)} files unchanged since "
          f"they passed, checking {len(pending)}", flush=True)

    findings = []
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 1) as pool:
        runs = {pool.submit(check, entry, build): key for entry, key in pending}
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
