#!/usr/bin/env python3
"""Checks that a shared library exports exactly the names its public headers
declare: every function and global marked with one of the export macros, and
no other defined dynamic symbol.

usage: check_exports.py LIBRARY HEADER...
"""
import re
import subprocess
import sys

EXPORT_MACROS = r"\b(RENDERCLI_API|UPNPAPI_GUPNP_API)\b"


def declared_names(path):
    text = open(path, encoding="utf-8").read()
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    text = re.sub(r"//[^\n]*", "", text)
    text = "\n".join(l for l in text.split("\n") if not l.lstrip().startswith("#"))
    names = set()
    for m in re.finditer(EXPORT_MACROS + r"([^;{]*)", text):
        decl = m.group(2)
        pointer = re.search(r"\(\s*\*\s*(\w+)\s*\)", decl)  # function-pointer global
        function = re.search(r"(\w+)\s*\(", decl)
        if pointer:
            names.add(pointer.group(1))
        elif function:
            names.add(function.group(1))
        else:
            names.add(re.findall(r"\w+", decl)[-1])
    return names


def exported_names(library):
    out = subprocess.run(["nm", "-D", "--defined-only", library], check=True,
                         capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 3:
            continue
        kind, name = parts[-2], parts[-1]
        if kind == "A":  # the version node itself
            continue
        names.add(name.split("@")[0])
    return names


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    declared = set()
    for header in sys.argv[2:]:
        declared |= declared_names(header)
    exported = exported_names(sys.argv[1])
    missing = sorted(declared - exported)
    extra = sorted(exported - declared)
    for name in missing:
        print("declared but not exported:", name)
    for name in extra:
        print("exported but not declared:", name)
    print("%d names declared, %d exported" % (len(declared), len(exported)))
    if not declared:
        print("no exported names found in the headers")
        return 1
    return 1 if missing or extra else 0


if __name__ == "__main__":
    sys.exit(main())
