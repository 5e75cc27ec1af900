#!/usr/bin/env python3
"""Print the folder-level include graph of the sources; fail on a cycle.

Reads every .h/.hpp/.c/.cpp under the source folders (cscw, quendra, velto,
ondrel, platform, tools, bench, fuzz), leaving out test code: any folder
named `tests` and everything below it. Build folders sit outside the source
folders and are never read. Test-support code that is not in a `tests`
folder (tools/testsupport, quendra/e2e) is counted like any other folder.

Every quoted include names its header by its path from the source root
(`#include "cscw/p2p/peermanager.h"`), the one include folder of every
target. An include that names no file that way (a bare name, or a path
relative to the includer) is reported and fails the check, in test code as
well, so that one include line always names one file.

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


def source_files(root, skip=SKIP_DIRS):
    """Yields the source files, as paths relative to root, leaving out the
    folders named in skip and everything below them."""
    for part in PARTS:
        for folder, dirs, files in os.walk(os.path.join(root, part)):
            dirs[:] = sorted(d for d in dirs if d not in skip)
            for f in sorted(files):
                if f.endswith(SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, f), root)


def includes(root, f):
    with open(os.path.join(root, f), encoding="latin-1") as src:
        return INCLUDE.findall(src.read())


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
    # Every include line, test code included, must name a file by its path
    # from the source root.
    unrooted = [(f, name) for f in source_files(root, skip=set())
                for name in includes(root, f)
                if not os.path.isfile(os.path.join(root, name))]

    files = set(source_files(root))
    graph = {os.path.dirname(f): set() for f in files}
    for f in sorted(files):
        for name in includes(root, f):
            if name in files and os.path.dirname(name) != os.path.dirname(f):
                graph[os.path.dirname(f)].add(os.path.dirname(name))

    for folder in sorted(graph):
        print(f"{folder} -> {', '.join(sorted(graph[folder])) or '-'}")
    for f, name in unrooted:
        print(f"not from the source root: \"{name}\" in {f}")

    cycles = find_cycles(graph)
    for cycle in cycles:
        print("cycle: " + " -> ".join(cycle))
    if cycles or unrooted:
        print(f"folder-graph: {len(cycles)} cycle(s), {len(unrooted)} "
              "include(s) not from the source root")
        return 1
    print(f"folder-graph: {len(graph)} folders, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
