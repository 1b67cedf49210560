#!/usr/bin/env python3
"""Checks that includes follow the module graph and the layer order.

Every module folder declares its target in its own CMakeLists.txt
(halyard_library, and halyard_test, halyard_fuzzer, halyard_benchmark,
halyard_executable for the programs). This script reads those calls, gives
every source file to the target that lists it (or, for a file no call lists,
to the module of its folder) and then checks each quoted include:

  module: the included header belongs to the file's own module, to a module
          its target names in LIBS or PUBLIC_LIBS, or to a module those
          expose through their PUBLIC_LIBS (what the compiler and linker get);
  layer:  product includes point down: platform <- common <- protocols <-
          media <- client_core <- clients <- startup (tools on top); product
          code never includes test code (tests/, bench/), which may use any
          layer through the targets they name;
  thread: outside platform/ no product file starts a bare std::thread: threads
          start through platform_thread_start (platform/threads).

It prints each offending include with the rule it breaks and exits 1.
  tools/check_layers.py [--root DIR]
"""

import argparse
import os
import re
import sys

LAYERS = ['platform', 'common', 'protocols', 'media', 'client_core', 'clients', 'startup', 'tools']
SOURCE_ROOTS = LAYERS
TEST_ROOTS = ['tests', 'bench']
TOP = len(LAYERS)
CALLS = ('halyard_library', 'halyard_umbrella', 'halyard_test', 'halyard_fuzzer',
         'halyard_benchmark', 'halyard_executable')
KEYWORDS = {'SOURCES', 'LIBS', 'PUBLIC_LIBS', 'LABELS', 'TIMEOUT', 'CORPUS'}
CODE_SUFFIXES = ('.h', '.hpp', '.c', '.cc', '.cpp')
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
BARE_THREAD = re.compile(r'\bstd::(thread|jthread|async)\b')


class Target:
    def __init__(self, name, kind, folder):
        self.name = name
        self.kind = kind
        self.folder = folder
        self.sources = []
        self.public = []
        self.private = []


def strip_comments(text):
    return '\n'.join(line.split('#', 1)[0] for line in text.splitlines())


def calls_in(text):
    """Yields (function, arguments) for every project call in a CMake file."""
    text = strip_comments(text)
    for match in re.finditer(r'\b(%s)\s*\(' % '|'.join(CALLS), text):
        depth, i = 1, match.end()
        while i < len(text) and depth:
            depth += {'(': 1, ')': -1}.get(text[i], 0)
            i += 1
        yield match.group(1), text[match.end():i - 1].split()


def read_targets(root):
    targets = {}
    umbrellas = set()
    files = [os.path.join(root, 'cmake', 'Umbrellas.cmake')]
    for top in SOURCE_ROOTS + TEST_ROOTS:
        for folder, dirs, names in os.walk(os.path.join(root, top)):
            dirs.sort()
            if 'CMakeLists.txt' in names:
                files.append(os.path.join(folder, 'CMakeLists.txt'))
    for path in files:
        if not os.path.exists(path):
            continue
        folder = os.path.relpath(os.path.dirname(path), root)
        with open(path, encoding='utf-8', errors='replace') as handle:
            text = handle.read()
        for function, args in calls_in(text):
            if not args:
                continue
            kind = function[len('halyard_'):]
            name = args[0]
            if kind in ('library', 'umbrella'):
                name = 'halyard_' + name
            if kind == 'library' and name in umbrellas:
                # A folder still adding to an old subsystem library becomes a
                # module of its own (cmake/Halyard.cmake does the same).
                name = 'halyard_' + folder.replace('/', '_')
            target = Target(name, kind, folder)
            if kind == 'umbrella':
                umbrellas.add(name)
            section = None
            for arg in args[1:]:
                if arg in KEYWORDS:
                    section = arg
                elif section == 'SOURCES':
                    arg = arg.replace('${PROJECT_SOURCE_DIR}/', '')
                    if not arg.startswith(tuple(SOURCE_ROOTS + TEST_ROOTS)) or arg.startswith('..'):
                        arg = os.path.normpath(os.path.join(folder, arg))
                    target.sources.append(arg)
                elif section == 'PUBLIC_LIBS' or (section == 'LIBS' and kind == 'umbrella'):
                    target.public.append(arg)
                elif section == 'LIBS':
                    target.private.append(arg)
            if name in umbrellas and kind == 'library':
                continue
            targets[name] = target
    return targets


def layer_of(path):
    parts = path.split('/')
    if parts[0] in LAYERS:
        return LAYERS.index(parts[0])
    return TOP


def is_test_code(path):
    return path.split('/')[0] in TEST_ROOTS


class Graph:
    def __init__(self, root, targets):
        self.root = root
        self.targets = targets
        self.owners = {}
        for target in targets.values():
            for source in target.sources:
                self.owners.setdefault(source, []).append(target.name)
        self.folder_module = {}
        for target in targets.values():
            if target.kind == 'library':
                self.folder_module.setdefault(target.folder, target.name)
        self.reach_cache = {}

    def owners_of(self, path):
        if path in self.owners:
            return self.owners[path]
        folder = os.path.dirname(path)
        while folder:
            if folder in self.folder_module:
                return [self.folder_module[folder]]
            if is_test_code(path):
                return []
            folder = os.path.dirname(folder)
        return []

    def exposed(self, name, seen):
        """The modules a user of `name` may include: itself and its PUBLIC closure."""
        if name in seen or name not in self.targets:
            return
        seen.add(name)
        for dep in self.targets[name].public:
            self.exposed(dep, seen)

    def reachable(self, name):
        if name not in self.reach_cache:
            seen = set()
            seen.add(name)
            target = self.targets.get(name)
            if target:
                for dep in target.public + target.private:
                    self.exposed(dep, seen)
            self.reach_cache[name] = seen
        return self.reach_cache[name]


def code_files(root):
    for top in SOURCE_ROOTS + TEST_ROOTS:
        for folder, dirs, names in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if not d.startswith('.'))
            for name in sorted(names):
                if name.endswith(CODE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root)


def check(root):
    graph = Graph(root, read_targets(root))
    problems = []
    for path in code_files(root):
        with open(os.path.join(root, path), encoding='utf-8', errors='replace') as handle:
            lines = handle.read().splitlines()
        owners = graph.owners_of(path)
        for number, line in enumerate(lines, 1):
            if not is_test_code(path) and not path.startswith('platform/') and BARE_THREAD.search(line.split('//', 1)[0]):
                problems.append('%s:%d: %s\n  rule: threads start through platform_thread_start '
                                '(platform/threads/platform_thread.h), never a bare std::thread'
                                % (path, number, line.strip()))
            match = INCLUDE.match(line)
            if not match:
                continue
            header = os.path.normpath(match.group(1))
            if not os.path.exists(os.path.join(root, header)):
                if header.split('/')[0] in LAYERS + TEST_ROOTS:
                    problems.append('%s:%d: #include "%s"\n  rule: includes are written from the repository '
                                    'root and name an existing header' % (path, number, header))
                continue
            if is_test_code(header) and not is_test_code(path):
                problems.append('%s:%d: #include "%s"\n  rule: product code never includes test code'
                                % (path, number, header))
                continue
            if not is_test_code(path) and layer_of(header) > layer_of(path):
                problems.append('%s:%d: #include "%s"\n  rule: includes point down the layers '
                                '(platform <- common <- protocols <- media <- client_core <- clients '
                                '<- startup); %s may not use %s'
                                % (path, number, header, path.split('/')[0], header.split('/')[0]))
                continue
            header_owners = graph.owners_of(header)
            modules = [o for o in header_owners if graph.targets[o].kind == 'library']
            if not modules:
                continue
            for owner in owners:
                reach = graph.reachable(owner)
                if not any(module in reach for module in modules):
                    problems.append('%s:%d: #include "%s"\n  rule: %s (%s/CMakeLists.txt) does not depend '
                                    'on %s; name it in LIBS, or in PUBLIC_LIBS when a header exposes it'
                                    % (path, number, header, owner, graph.targets[owner].folder,
                                       ' or '.join(modules)))
                    break
    return problems


def main():
    parser = argparse.ArgumentParser(description='Checks includes against the module graph and the layers.')
    parser.add_argument('--root', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    problems = check(root)
    for problem in problems:
        print(problem)
    if problems:
        print('check_layers: %d problem(s)' % len(problems), file=sys.stderr)
        return 1
    print('check_layers: includes follow the module graph and the layers')
    return 0


if __name__ == '__main__':
    sys.exit(main())
