#!/usr/bin/env python3
"""Checks the direction of includes between the project's folders.

Each folder may include only the folders listed for it below (and itself).
Prints the include graph between folders (edges with their counts) and every
include that breaks the rule; exits 1 when there is one, so the test suite
fails on an include that points up or closes a cycle.

    scripts/layers.py [--graph] [SOURCE_DIR]
"""
import re
import sys
from collections import Counter
from pathlib import Path

# Lower layers first; a folder may use what its entry lists, nothing else.
ALLOWED = {
    "kelbase": set(),
    "kelio": {"kelbase"},
    "library": {"kelbase"},
    "editor": {"library", "kelio", "kelbase"},
    "maint": {"library", "kelio", "kelbase"},
    "shell": {"editor", "maint", "library", "kelio", "kelbase"},
    "tools": {"library", "kelbase"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z0-9_]+)/[^"]+"', re.M)


def folder_edges(root: Path):
    """Yields (from folder, to folder, file) for every project include."""
    for folder in ALLOWED:
        base = root / folder
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            for target in INCLUDE.findall(path.read_text(errors="replace")):
                if target in ALLOWED and target != folder:
                    yield folder, target, path.relative_to(root)


def main(argv):
    show_graph = "--graph" in argv
    args = [a for a in argv if not a.startswith("--")]
    root = Path(args[0] if args else Path(__file__).resolve().parent.parent)
    edges = Counter()
    bad = []
    for src, dst, path in folder_edges(root):
        edges[(src, dst)] += 1
        if dst not in ALLOWED[src]:
            bad.append(f"{path}: {src}/ includes {dst}/, which is above it or beside it")
    if show_graph:
        for (src, dst), n in sorted(edges.items()):
            mark = "" if dst in ALLOWED[src] else "   <-- not allowed"
            print(f"{src:8} -> {dst:8} {n:4}{mark}")
    for line in bad:
        print(line, file=sys.stderr)
    if bad:
        print(f"{len(bad)} include(s) against the layer order", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
