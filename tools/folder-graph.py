#!/usr/bin/env python3
"""Print the folder-level include graph of the sources; fail on a cycle.

Reads every .h/.hpp/.c/.cpp under the source folders (cscw, quendra, velto,
ondrel, platform, tools, bench, fuzz), leaving out test code: any folder
named `tests` and everything below it. Build folders sit outside the source
folders and are never read. Test-support code that is not in a `tests`
folder (tools/testsupport, quendra/e2e) is counted like any other folder.

Every folder is a public include directory of its target, so an
`#include "name"` does not say which folder it reaches. It is resolved:
  1. relative to the including file's folder, when that file exists;
  2. else to the one file in the tree whose path ends in `name`;
Names that several files end in are listed as ambiguous and draw no
arrow (which one the compiler takes depends on the target's include
folders, which this script does not read); names found nowhere (system or
generated headers) are ignored.

Prints "folder -> folders it includes from", one line a folder, then each
cycle found. Exit status: 0 without a cycle, 1 with one.
"""
import os
import re
import sys

PARTS = ["cscw", "quendra", "velto", "ondrel", "platform", "tools", "bench",
         "fuzz"]
SUFFIXES = (".h", ".hpp", ".c", ".cpp")
SKIP_DIRS = {"tests"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def source_files(root):
    """Yields the non-test source files, as paths relative to root."""
    for part in PARTS:
        for folder, dirs, files in os.walk(os.path.join(root, part)):
            dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS)
            for f in sorted(files):
                if f.endswith(SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, f), root)


def resolve(includer, name, files, by_base):
    """The file that `#include "name"` in includer reaches, a list of
    candidates when that is ambiguous, or None when it is not in the tree."""
    near = os.path.normpath(os.path.join(os.path.dirname(includer), name))
    if near in files:
        return near
    tail = "/" + name.lstrip("./")
    found = [f for f in by_base.get(os.path.basename(name), [])
             if ("/" + f).endswith(tail)]
    if len(found) == 1:
        return found[0]
    return found or None


def find_cycles(graph):
    """One cycle (a list of folders, first == last) for each strongly
    connected group of folders (Tarjan's algorithm)."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(graph.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                groups.append(set(group))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)

    cycles = []
    for group in groups:
        # A shortest way back to the group's first folder, breadth first.
        start = min(group)
        came_from = {start: None}
        queue = [start]
        end = None
        while queue and end is None:
            v = queue.pop(0)
            for w in sorted(graph[v] & group):
                if w == start:
                    end = v
                    break
                if w not in came_from:
                    came_from[w] = v
                    queue.append(w)
        path = [start]
        v = end
        while v != start:
            path.append(v)
            v = came_from[v]
        path.append(start)
        path.reverse()
        cycles.append(path)
    return cycles


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    files = set(source_files(root))
    by_base = {}
    for f in files:
        by_base.setdefault(os.path.basename(f), []).append(f)

    graph = {os.path.dirname(f): set() for f in files}
    ambiguous = {}
    for f in sorted(files):
        with open(os.path.join(root, f), encoding="latin-1") as src:
            text = src.read()
        for name in INCLUDE.findall(text):
            target = resolve(f, name, files, by_base)
            if isinstance(target, list):
                ambiguous.setdefault((name, tuple(sorted(target))),
                                     []).append(f)
            elif target and os.path.dirname(target) != os.path.dirname(f):
                graph[os.path.dirname(f)].add(os.path.dirname(target))

    for folder in sorted(graph):
        print(f"{folder} -> {', '.join(sorted(graph[folder])) or '-'}")
    for (name, candidates), includers in sorted(ambiguous.items()):
        print(f"ambiguous: \"{name}\" in {', '.join(includers)} "
              f"could be {' or '.join(candidates)}")

    cycles = find_cycles(graph)
    for cycle in cycles:
        print("cycle: " + " -> ".join(cycle))
    if cycles:
        print(f"folder-graph: {len(cycles)} cycle(s) in the folder graph")
        return 1
    print(f"folder-graph: {len(graph)} folders, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
