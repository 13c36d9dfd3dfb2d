#!/usr/bin/env python3
"""The layer check finds each kind of wrong include in a small tree, and passes the same tree without it."""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
CHECK = os.path.join(REPO, "scripts", "check-layers.py")

# A tree that follows every rule: each case adds one file (or replaces one) and names what must be said.
CLEAN = {
    "src/base/text.hpp": "",
    "src/models/task.hpp": '#include "base/text.hpp"\n',
    "src/persistence/store.hpp": '#include "models/task.hpp"\n',
    "src/engine/ops.hpp": '#include "persistence/store.hpp"\n',
    "src/agent/run.cpp": '#include "engine/ops.hpp"\n',
    "board/src/ui/element.hpp": "#include <QWidget>\n#include \"base/text.hpp\"\n",
    "board/src/snapshot/card.hpp": '#include "models/task.hpp"\n#include "markdown/markdown.hpp"\n',
    "board/src/markdown/markdown.hpp": '#include "models/task.hpp"\n',
    "board/src/panel_blocks/blocks.hpp": '#include "ui/element.hpp"\n',
    "board/src/plan_chapter/page.cpp": '#include "panel_blocks/blocks.hpp"\n#include "snapshot/card.hpp"\n',
    "board/src/task_panel/panel.cpp": '#include "plan_chapter/page.cpp"\n#include "panel_blocks/blocks.hpp"\n',
    "board/src/board/board.cpp": '#include "task_panel/panel.cpp"\n#include "engine/ops.hpp"\n',
}

CASES = [
    ("a record includes the engine", {"src/models/task.hpp": '#include "engine/ops.hpp"\n'},
     "src/models/task.hpp:1: layer 1 includes engine/ops.hpp of layer 6 above it"),
    ("a file in no layer", {"src/nowhere.hpp": "", "src/models/other.hpp": '#include "nowhere.hpp"\n'},
     "nowhere.hpp is in no layer"),
    ("the core includes Qt", {"src/models/view.hpp": "#include <QString>\n"}, "the core includes Qt"),
    ("the agent layer reads the store", {"src/agent/turns.cpp": '#include "persistence/store.hpp"\n'},
     "src/agent/turns.cpp:1: agent/ includes nothing of persistence/"),
    ("a view includes Qt", {"board/src/tree/rail.cpp": "#include <QPainter>\n"}, "only board/src/ui includes Qt"),
    ("the UI layer includes a view", {"board/src/ui/list.hpp": '#include "snapshot/card.hpp"\n'},
     "the UI layer sees only itself and src/base"),
    ("a view includes the board core", {"board/src/tree/rail.cpp": '#include "board/board.cpp"\n'},
     "a view includes the board core"),
    ("a chapter includes the frame", {"board/src/plan_chapter/lens.cpp": '#include "task_panel/panel.cpp"\n'},
     "board/src/plan_chapter/lens.cpp:1: a chapter includes the inspector's frame"),
    ("the snapshot includes a view", {"board/src/snapshot/rows.hpp": '#include "tree/rail.hpp"\n',
                                      "board/src/tree/rail.hpp": ""},
     "board/src/snapshot/rows.hpp:1: the snapshot includes only the core and itself"),
    ("what the snapshot reads includes a view", {"board/src/markdown/markdown.hpp": '#include "ui/element.hpp"\n'},
     "what the snapshot reads includes only the core"),
    ("two board folders include each other", {"board/src/tree/rail.hpp": '#include "palette/list.hpp"\n',
                                              "board/src/palette/list.cpp": '#include "tree/rail.hpp"\n',
                                              "board/src/palette/list.hpp": ""},
     "board/src/palette/ and board/src/tree/ include each other"),
]


def write(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def check(root):
    run = subprocess.run([sys.executable, CHECK], env={**os.environ, "TOLVANE_LAYERS_ROOT": root},
                         capture_output=True, text=True, timeout=60)
    return run.returncode, run.stdout


def main():
    failed = []
    with tempfile.TemporaryDirectory() as top:
        def tree(name, extra, architecture=None):
            root = os.path.join(top, name)
            write(root, {**CLEAN, **extra})
            shutil.copy(os.path.join(REPO, "ARCHITECTURE.md"), os.path.join(root, "ARCHITECTURE.md"))
            if architecture:
                with open(os.path.join(root, "ARCHITECTURE.md"), encoding="utf-8") as f:
                    text = f.read()
                with open(os.path.join(root, "ARCHITECTURE.md"), "w", encoding="utf-8") as f:
                    f.write(architecture(text))
            return root

        code, out = check(tree("clean", {}))
        if code != 0:
            failed.append(f"the clean tree: exit {code}\n{out}")
        for number, (name, extra, said) in enumerate(CASES):
            code, out = check(tree(f"case{number}", extra))
            if code != 1 or said not in out:
                failed.append(f"{name}: exit {code}, wanted 1 and {said!r} in\n{out}")
        # The map's list is held to the check's: a path left out of layer 1 is named.
        code, out = check(tree("map", {}, lambda text: text.replace("`src/write_whole.*`, ", "", 1)))
        if code != 1 or "ARCHITECTURE.md: layer 1 lists" not in out:
            failed.append(f"the map without write_whole.*: exit {code}\n{out}")
    for line in failed:
        print("FAIL:", line)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
