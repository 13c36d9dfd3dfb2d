#!/usr/bin/env python3
"""Checks that every quoted include leans the way ARCHITECTURE.md says the layers do.

In the core (src/) a file includes only its own layer and those below it. In the board (board/src/), only the UI
layer includes Qt and it sees nothing of the core but src/base; the views include nothing of the board core; and
nothing in the core includes the board. Prints each wrong include and exits 1 when there is one.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The core's layers from the bottom, as path prefixes under src/. A longer prefix wins.
CORE_LAYERS = [
    ["base/", "try.hpp", "read_whole.", "write_whole.", "signals."],
    ["models/"],
    ["telemetry.", "persistence/", "display."],
    ["process/", "shell_path."],
    ["git/", "diff/", "browse/"],
    ["proxy/", "sandbox/", "checks/", "preview/servers/", "preview/workspace.", "preview/spawn_kept."],
    ["engine.", "engine/", "worker."],
    ["preview/browser/", "preview/pages/"],
    ["agent/", "bin/"],
    ["composition."],
]

# Includes that cross a layer on purpose, each with its reason in ARCHITECTURE.md.
EXCEPTIONS = {
    # The setting-change cautions judge programs through the agent layer's command reader.
    ("engine/setting_changes.cpp", "agent/allowed_programs.hpp"),
}

BOARD_CORE = ("board/", "main/", "main.cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def core_layer(rel):
    best = None
    for level, prefixes in enumerate(CORE_LAYERS):
        for prefix in prefixes:
            if rel.startswith(prefix) and (best is None or len(prefix) > best[1]):
                best = (level, len(prefix))
    return None if best is None else best[0]


def sources(folder):
    for top, _, files in os.walk(os.path.join(ROOT, folder)):
        for name in sorted(files):
            if name.endswith((".cpp", ".hpp", ".h")):
                path = os.path.join(top, name)
                yield os.path.relpath(path, os.path.join(ROOT, folder)), path


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1) == "<", m.group(2)


def resolve(included, here, roots):
    """The folder (one of `roots`) and the path under it that a quoted include names, or None for a system one."""
    local = os.path.normpath(os.path.join(os.path.dirname(here), included))
    for name, root in roots:
        if os.path.isfile(os.path.join(ROOT, root, included)):
            return name, included
    for name, root in roots:
        if local.startswith(root + os.sep) and os.path.isfile(os.path.join(ROOT, local)):
            return name, os.path.relpath(local, root)
    return None


def main():
    wrong = []
    roots_core = [("core", "src")]
    roots_board = [("board", "board/src"), ("core", "src")]

    for rel, path in sources("src"):
        mine = core_layer(rel)
        for number, system, name in includes(path):
            if system:
                if name.startswith("Q") or name.startswith("qt"):
                    wrong.append(f"src/{rel}:{number}: the core includes Qt ({name})")
                continue
            target = resolve(name, os.path.join("src", rel), roots_core)
            if target is None:
                continue
            theirs = core_layer(target[1])
            if mine is None or theirs is None:
                wrong.append(f"src/{rel}:{number}: {name} is in no layer: add it to CORE_LAYERS")
            elif theirs > mine and (rel, target[1]) not in EXCEPTIONS:
                wrong.append(f"src/{rel}:{number}: layer {mine} includes {name} of layer {theirs} above it")

    for rel, path in sources("board/src"):
        in_ui = rel.startswith("ui/")
        is_view = not rel.startswith(BOARD_CORE) and not in_ui
        for number, system, name in includes(path):
            if system:
                if (name.startswith("Q") or name.startswith("qt")) and not in_ui:
                    wrong.append(f"board/src/{rel}:{number}: only board/src/ui includes Qt ({name})")
                continue
            target = resolve(name, os.path.join("board/src", rel), roots_board)
            if target is None:
                continue
            where, under = target
            if in_ui and not (where == "board" and under.startswith("ui/")) and not (
                where == "core" and under.startswith("base/")
            ):
                wrong.append(f"board/src/{rel}:{number}: the UI layer sees only itself and src/base ({name})")
            if is_view and where == "board" and under.startswith(BOARD_CORE):
                wrong.append(f"board/src/{rel}:{number}: a view includes the board core ({name})")

    for line in wrong:
        print(line)
    if wrong:
        print(f"{len(wrong)} include(s) against the layers")
        return 1
    print("the includes follow the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
