#!/usr/bin/env python3
"""Checks that every quoted include leans the way ARCHITECTURE.md says the layers do.

In the core (src/) a file includes only its own layer and those below it, and the agent layer nothing of the
store. In the board (board/src/), only the UI layer includes Qt and it sees nothing of the core but src/base; the
views include nothing of the board core; the snapshot includes only the core, itself and the few pieces it
names; the inspector's chapters include nothing of its frame; and no two board folders include each other. The map's numbered layer list must
name the same paths as CORE_LAYERS, layer by layer. Prints each wrong include and exits 1 when there is one.
"""
import os
import re
import sys

# The tree checked: this checkout, or the one named by TOLVANE_LAYERS_ROOT (the check's own test).
ROOT = os.environ.get("TOLVANE_LAYERS_ROOT") or os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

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

# Layers that may not include a layer below them although the order would allow it.
CORE_FORBIDDEN = [
    # The agent layer keeps state only through the engine.
    ("agent/", "persistence/"),
]

BOARD_CORE = ("board/", "main/", "main.cpp")

# The inspector's chapters and parts: task_panel/ is the frame that holds them, so they don't include it.
CHAPTERS = (
    "build_chapter/",
    "plan_chapter/",
    "plan_designs/",
    "setting_changes/",
    "suggestions/",
    "marked_words/",
    "task_checks/",
    "feedback/",
)

# What the snapshot takes from other board folders besides the core: pieces that draw nothing and include
# no view (the markdown parser and its mentions, the spots a note is placed on, the changes between two
# drawings), each named here.
SNAPSHOT_READS = {
    "markdown/markdown.hpp",
    "markdown/mention.hpp",
    "notes/note_target.hpp",
    "design_changes/design_changes.hpp",
}

MAP = os.path.join(ROOT, "ARCHITECTURE.md")
MAP_SECTION = "## The layers and their one direction"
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


def map_layers():
    """The core paths of each numbered item of the map's layer list, as CORE_LAYERS spells them."""
    with open(MAP, encoding="utf-8") as f:
        text = f.read()
    start = text.find(MAP_SECTION)
    if start < 0:
        return None
    end = text.find("\n## ", start + len(MAP_SECTION))
    items = re.split(r"^\d+\. ", text[start:end], flags=re.M)[1:]
    layers = []
    for item in items:
        item = item.split("\n\n", 1)[0]
        paths = [p[len("src/"):] for p in re.findall(r"`(src/[^`]+)`", item)]
        paths = [p[:-1] if p.endswith(".*") else p for p in paths]
        if paths:
            layers.append(sorted(paths))
    return layers


def check_map(wrong):
    listed = map_layers()
    if listed is None:
        wrong.append(f"ARCHITECTURE.md: no section {MAP_SECTION!r}")
        return
    ours = [sorted(prefixes) for prefixes in CORE_LAYERS]
    for number in range(max(len(listed), len(ours))):
        theirs = listed[number] if number < len(listed) else []
        mine = ours[number] if number < len(ours) else []
        if theirs != mine:
            wrong.append(
                f"ARCHITECTURE.md: layer {number + 1} lists {', '.join(theirs) or 'nothing'}; "
                f"CORE_LAYERS has {', '.join(mine) or 'nothing'}"
            )


def board_folder(rel):
    return rel.split("/", 1)[0] if "/" in rel else None


def check_folder_pairs(edges, wrong):
    for (a, b), where in sorted(edges.items()):
        if a < b and (b, a) in edges:
            wrong.append(f"board/src/{a}/ and board/src/{b}/ include each other ({where}; {edges[(b, a)]})")


def main():
    wrong = []
    check_map(wrong)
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
            for here, there in CORE_FORBIDDEN:
                if rel.startswith(here) and target[1].startswith(there):
                    wrong.append(f"src/{rel}:{number}: {here} includes nothing of {there} ({name})")

    edges = {}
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
            if rel.startswith(CHAPTERS) and where == "board" and under.startswith("task_panel/"):
                wrong.append(f"board/src/{rel}:{number}: a chapter includes the inspector's frame ({name})")
            if (
                rel.startswith("snapshot/")
                and where == "board"
                and not under.startswith("snapshot/")
                and under not in SNAPSHOT_READS
            ):
                wrong.append(f"board/src/{rel}:{number}: the snapshot includes only the core and itself ({name})")
            if rel in SNAPSHOT_READS and where == "board" and under not in SNAPSHOT_READS:
                wrong.append(f"board/src/{rel}:{number}: what the snapshot reads includes only the core ({name})")
            mine, theirs = board_folder(rel), board_folder(under) if where == "board" else None
            if mine and theirs and mine != theirs:
                edges.setdefault((mine, theirs), f"{rel}:{number}")
    check_folder_pairs(edges, wrong)

    for line in wrong:
        print(line)
    if wrong:
        print(f"{len(wrong)} include(s) against the layers")
        return 1
    print("the includes follow the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
