#!/usr/bin/python3
"""Checks the include graph of src/ against the layering of the code base.

Every folder may include only the folders below it:

    app  ->  shell, commands, subsystems, core, config, platform
    commands  ->  subsystems, core, config, platform
    subsystems (auth, backend, install, launch, p2p, runtime, servers)  ->  other subsystems,
        core, config, platform (no cycle between two subsystems)
    shell  ->  core, config, platform
    core  ->  config, platform
    config  ->  platform
    platform  ->  nothing above it

Prints each include that points upwards and each cycle between folders, and exits 1 when there
is any. Usage: check_layers.py [SRC_DIR]
"""
import os
import re
import sys

SUBSYSTEMS = {"auth", "backend", "install", "launch", "p2p", "runtime", "servers"}
BELOW_SUBSYSTEMS = {"core", "config", "platform"}
ALLOWED = {
    "platform": set(),
    "config": {"platform"},
    "core": {"config", "platform"},
    "shell": {"core", "config", "platform"},
    "commands": SUBSYSTEMS | BELOW_SUBSYSTEMS,
    "app": SUBSYSTEMS | BELOW_SUBSYSTEMS | {"shell", "commands"},
}
for name in SUBSYSTEMS:
    ALLOWED[name] = (SUBSYSTEMS - {name}) | BELOW_SUBSYSTEMS

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path):
    """The top folder of a path relative to src/, or None for files directly in src/."""
    parts = path.split("/")
    return parts[0] if len(parts) > 1 else None


def include_edges(src):
    """(from_folder, to_folder, file, line, include) for every project include between folders."""
    edges = []
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".cpp", ".hpp", ".h", ".in")):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src)
            source = folder_of(rel)
            if source is None:
                continue
            with open(path, encoding="utf-8") as f:
                for number, text in enumerate(f, 1):
                    match = INCLUDE.match(text)
                    if not match:
                        continue
                    target = folder_of(match.group(1))
                    if target is None or target == source:
                        continue
                    if not os.path.exists(os.path.join(src, match.group(1))):
                        continue  # a generated header or one of a library
                    edges.append((source, target, rel, number, match.group(1)))
    return edges


def find_cycle(graph):
    """One cycle of folders as a list, or None."""
    state = {}

    def visit(node, trail):
        state[node] = "open"
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                return trail[trail.index(nxt):] + [nxt] if nxt in trail else [node, nxt]
            if nxt not in state:
                found = visit(nxt, trail + [nxt])
                if found:
                    return found
        state[node] = "done"
        return None

    for start in sorted(graph):
        if start not in state:
            found = visit(start, [start])
            if found:
                return found
    return None


def check(src):
    problems = []
    graph = {}
    for source, target, rel, number, include in include_edges(src):
        graph.setdefault(source, set()).add(target)
        allowed = ALLOWED.get(source)
        if allowed is None:
            problems.append(f"{rel}: folder {source}/ has no place in the layering")
        elif target not in allowed:
            problems.append(f'{rel}:{number}: {source}/ must not include "{include}"')
    cycle = find_cycle(graph)
    if cycle:
        problems.append("folders include each other: " + " -> ".join(cycle))
    return problems


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    problems = check(os.path.abspath(src))
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print("layers: every include points downwards")
    return 0


if __name__ == "__main__":
    sys.exit(main())
