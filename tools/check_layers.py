#!/usr/bin/env python3
"""Fails when a production file includes against the layer order.

Every production file of platform/ and runtime/ belongs to one layer (its
folder); a layer may include its own files and those of the layers it
builds on, directly or through another layer, and nothing else. Instruction
families never include each other: what two of them share lives in
runtime/instructions/common. Tests, benchmarks and fuzz targets may include
anything and are not checked. A folder that is in no layer fails too, so a
new folder is placed in the order before its first file lands.

The layers and what each builds on are listed in runtime/layers.txt, from
which runtime/CMakeLists.txt makes and links one library per folder
(docs/design.md, "Layout and layers").

Usage: tools/check_layers.py [source root]
"""
import os
import re
import sys

LAYER_LIST = "runtime/layers.txt"


def read_layers(root):
    """Each layer, and each ordered part of a layer, with what it builds on
    directly, from runtime/layers.txt."""
    layers = {"platform": [], "runtime": ["runtime/system"]}
    parts = {}
    with open(os.path.join(root, LAYER_LIST), encoding="utf-8") as listing:
        for raw in listing:
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            folder, _, rest = line.partition(":")
            deps = [d if d == "platform" else "runtime/" + d for d in rest.split("parts:", 1)[0].split()]
            (parts if raw[0].isspace() else layers)["runtime/" + folder.strip()] = deps
    return layers, parts


SKIPPED_DIRS = {"tests", "bench", "fuzz", "e2e", "corpus"}
SOURCE_SUFFIXES = (".h", ".cpp", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def closure(layers):
    """The layers each layer may include, its own included."""
    reach = {}

    def visit(layer):
        if layer not in reach:
            seen = {layer}
            for below in layers[layer]:
                seen |= visit(below)
            reach[layer] = seen
        return reach[layer]

    for layer in layers:
        visit(layer)
    return reach


def layer_of(layers, path):
    """The layer of a path relative to the root: its longest layer prefix."""
    folder = os.path.dirname(path)
    best = None
    for layer in layers:
        if folder == layer or folder.startswith(layer + "/"):
            if best is None or len(layer) > len(best):
                best = layer
    return best


def production_files(root):
    for top in ("platform", "runtime"):
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS and not d.endswith("_corpus"))
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root)


def part_of(parts, path):
    """The ordered part of a layer that holds a path, or None."""
    folder = os.path.dirname(path)
    for part in parts:
        if folder == part or folder.startswith(part + "/"):
            return part
    return None


def check(root):
    layers, parts = read_layers(root)
    reach = closure(layers)
    part_reach = closure(parts)
    faults = []
    for path in production_files(root):
        own = layer_of(layers, path)
        if own is None:
            faults.append(f"{path}:1: the folder {os.path.dirname(path)} is in no layer (tools/check_layers.py)")
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = match.group(1)
                if target.startswith("testing/"):
                    faults.append(f"{path}:{number}: includes the test support {target}")
                    continue
                if not target.startswith(("platform/", "runtime/")):
                    continue
                theirs = layer_of(layers, target)
                if theirs is None:
                    faults.append(f"{path}:{number}: includes {target}, which is in no layer")
                elif theirs not in reach[own]:
                    faults.append(f"{path}:{number}: includes {target} ({theirs}), "
                                  f"against the layer order: {own} builds on "
                                  f"{', '.join(sorted(reach[own] - {own})) or 'nothing'}")
                elif theirs == own:
                    mine, other = part_of(parts, path), part_of(parts, target)
                    if mine and other and other not in part_reach[mine]:
                        faults.append(f"{path}:{number}: includes {target} ({other}), "
                                      f"against the order of {own}'s parts: {mine} builds on "
                                      f"{', '.join(sorted(part_reach[mine] - {mine})) or 'nothing'}")
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    faults = check(os.path.abspath(root))
    for fault in faults:
        print(fault)
    if faults:
        print(f"layer check: {len(faults)} include(s) against the layer order")
        return 1
    print("layer check: every production include follows the layer order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
