#!/usr/bin/env python3
"""Checks every quoted #include of the tree against the build's layers.

A layer (a library target) may include its own files and the files of the
layers it links, through its own folder or an include folder it can see: its
own and the public ones of the layers it links. The layer list comes from the
build (one line per target: name|source dirs|flat dirs|public|private|links).
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE_EXT = ('.cpp', '.c', '.h')


class Layer:
    def __init__(self, line, root):
        name, sources, flat, public, private, links = line.split('|')
        split = lambda text: [p for p in text.split(',') if p]
        absolute = lambda p: os.path.normpath(p if os.path.isabs(p) else os.path.join(root, p))
        self.name = name
        self.sources = [absolute(p) for p in split(sources)]
        self.flat = [absolute(p) for p in split(flat)]
        self.public = [absolute(p) for p in split(public)]
        self.private = [absolute(p) for p in split(private)]
        self.links = split(links)


def owner_of(path, layers):
    """The layer a file belongs to: the deepest source folder holding it,
    else the one layer whose public include folder holds it."""
    best, depth = None, -1
    folder = os.path.dirname(path)
    for layer in layers.values():
        for d in layer.sources:
            if (folder == d or folder.startswith(d + os.sep)) and len(d) > depth:
                best, depth = layer.name, len(d)
        for d in layer.flat:
            if folder == d and len(d) > depth:
                best, depth = layer.name, len(d)
    if best:
        return best
    holders = {l.name for l in layers.values() for d in l.public if path.startswith(d + os.sep)}
    return holders.pop() if len(holders) == 1 else None


def closure(name, layers):
    seen, todo = set(), [name]
    while todo:
        n = todo.pop()
        if n in seen or n not in layers:
            continue
        seen.add(n)
        todo.extend(layers[n].links)
    return seen


def files_of(layer):
    for d in layer.sources:
        for base, _, names in os.walk(d):
            yield from (os.path.join(base, n) for n in sorted(names) if n.endswith(SOURCE_EXT))
    for d in layer.flat:
        if os.path.isdir(d):
            yield from (os.path.join(d, n) for n in sorted(os.listdir(d)) if n.endswith(SOURCE_EXT))


def check(root, layers):
    errors = []
    every_root = sorted({d for l in layers.values() for d in l.public + l.private})
    for layer in layers.values():
        linked = closure(layer.name, layers)
        visible = layer.private + [d for n in linked for d in layers[n].public]
        for path in files_of(layer):
            if owner_of(path, layers) != layer.name:
                continue
            with open(path, encoding='utf-8', errors='replace') as f:
                text = f.read()
            rel = os.path.relpath(path, root)
            for name in INCLUDE.findall(text):
                local = os.path.normpath(os.path.join(os.path.dirname(path), name))
                found = next((os.path.join(d, name) for d in visible if os.path.isfile(os.path.join(d, name))), None)
                if os.path.isfile(local):
                    found = local
                if found is None:
                    hidden = next((d for d in every_root if os.path.isfile(os.path.join(d, name))), None)
                    if hidden:
                        errors.append(f'{rel}: "{name}" is behind {os.path.relpath(hidden, root)}/, '
                                      f'which {layer.name} does not see')
                    continue
                other = owner_of(os.path.normpath(found), layers)
                if other and other not in linked:
                    errors.append(f'{rel}: "{name}" belongs to {other}, which {layer.name} does not link')
    return errors


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', required=True)
    parser.add_argument('--layers', required=True)
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    with open(args.layers) as f:
        layers = {l.name: l for l in (Layer(line.strip(), root) for line in f if line.strip())}
    errors = check(root, layers)
    for e in errors:
        print(e)
    print(f'{len(layers)} layers, {len(errors)} wrong includes')
    return 1 if errors else 0


if __name__ == '__main__':
    sys.exit(main())
