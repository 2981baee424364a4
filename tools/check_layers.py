#!/usr/bin/python3
"""Checks the include graph of src/ against the layering of the code base.

Every folder may include only the folders below it:

    app  ->  shell, commands, subsystems, logs, core, config, platform
    commands  ->  subsystems, logs, core, config, platform
    subsystems (auth, backend, install, launch, coop, runtime, servers)  ->  other subsystems,
        logs, core, config, platform (no cycle between two subsystems; coop and auth include
        nothing of launch)
    logs  ->  core, config, platform
    shell  ->  core, config, platform
    core  ->  config, platform
    config  ->  platform
    platform  ->  nothing above it

Inside platform/, the implementations (platform/posix/, platform/linux/, platform/windows/)
are included only by platform/ itself and, to construct them, by the composition root (app/):
every other folder sees the portable interfaces at the top of platform/.

Operating-system headers (<unistd.h>, <fcntl.h>, <sys/...>, <pthread.h>, <spawn.h>, <dirent.h>,
<poll.h>, <windows.h>) are included only in platform/ and in the GTK shell (shell/gtk/): every
other folder reaches the system through platform/.

Prints each include that points upwards, each include of a platform implementation outside its
place, each cycle between folders and each operating-system header outside its place, and exits 1 when there is any. Usage: check_layers.py [SRC_DIR]
"""
import os
import re
import sys

SUBSYSTEMS = {"auth", "backend", "install", "launch", "coop", "runtime", "servers"}
BELOW_SUBSYSTEMS = {"logs", "core", "config", "platform"}
ALLOWED = {
    "platform": set(),
    "config": {"platform"},
    "core": {"config", "platform"},
    "logs": {"core", "config", "platform"},
    "shell": {"core", "config", "platform"},
    "commands": SUBSYSTEMS | BELOW_SUBSYSTEMS,
    "app": SUBSYSTEMS | BELOW_SUBSYSTEMS | {"shell", "commands"},
}
for name in SUBSYSTEMS:
    ALLOWED[name] = (SUBSYSTEMS - {name}) | BELOW_SUBSYSTEMS
# Co-op and the accounts sit beside the game launch, never above it: the launch asks them for
# what it needs, and what they ask of it is a hook they declare.
for name in ("coop", "auth"):
    ALLOWED[name] -= {"launch"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SYSTEM_INCLUDE = re.compile(
    r'^\s*#\s*include\s+<((?:unistd|fcntl|pthread|spawn|dirent|poll|windows)\.h|sys/[^>]+)>')
OS_HEADER_FOLDERS = ("platform/", "shell/gtk/")
# Files that still call the system directly, each until its code moves behind platform/.
OS_HEADER_PENDING = set()


# The platform layer's implementation folders and the top folders that may include them.
PLATFORM_IMPLEMENTATIONS = ("platform/posix/", "platform/linux/", "platform/windows/")
PLATFORM_IMPLEMENTATION_USERS = {"platform", "app"}
# Files that still include a platform implementation, each until it uses the portable
# interfaces.
PLATFORM_IMPLEMENTATION_PENDING = set()


def folder_of(path):
    """The top folder of a path relative to src/, or None for files directly in src/."""
    parts = path.split("/")
    return parts[0] if len(parts) > 1 else None


def source_lines(src):
    """(path relative to src with "/", line number, text) of every line of every source file."""
    for root, folders, files in os.walk(src):
        folders.sort()  # the same order of problems on every file system
        for name in sorted(files):
            if not name.endswith((".cpp", ".hpp", ".h", ".in")):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            with open(path, encoding="utf-8") as f:
                for number, text in enumerate(f, 1):
                    yield rel, number, text


def include_edges(src):
    """(from_folder, to_folder, file, line, include) for every project include between folders."""
    edges = []
    for rel, number, text in source_lines(src):
        source = folder_of(rel)
        match = INCLUDE.match(text)
        if source is None or not match:
            continue
        target = folder_of(match.group(1))
        if target is None or target == source:
            continue
        if not os.path.exists(os.path.join(src, match.group(1))):
            continue  # a generated header or one of a library
        edges.append((source, target, rel, number, match.group(1)))
    return edges


def platform_implementation_includes(src):
    """(file, line, include) for every include of a platform implementation outside its place."""
    found = []
    for rel, number, text in source_lines(src):
        match = INCLUDE.match(text)
        if not match or not match.group(1).startswith(PLATFORM_IMPLEMENTATIONS):
            continue
        if folder_of(rel) in PLATFORM_IMPLEMENTATION_USERS or rel in PLATFORM_IMPLEMENTATION_PENDING:
            continue
        found.append((rel, number, match.group(1)))
    return sorted(found)


def os_header_includes(src):
    """(file, line, header) for every operating-system header outside its place."""
    found = []
    for rel, number, text in source_lines(src):
        if rel.startswith(OS_HEADER_FOLDERS) or rel in OS_HEADER_PENDING:
            continue
        match = SYSTEM_INCLUDE.match(text)
        if match:
            found.append((rel, number, match.group(1)))
    return sorted(found)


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
    for rel, number, include in platform_implementation_includes(src):
        problems.append(f'{rel}:{number}: "{include}" is an implementation: include the portable '
                        f"interface of platform/")
    cycle = find_cycle(graph)
    if cycle:
        problems.append("folders include each other: " + " -> ".join(cycle))
    for rel, number, header in os_header_includes(src):
        problems.append(f"{rel}:{number}: <{header}> belongs in platform/")
    return problems


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    problems = check(os.path.abspath(src))
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print("layers: every include points downwards; the system is reached through platform/'s "
          "portable interfaces")
    return 0


if __name__ == "__main__":
    sys.exit(main())
