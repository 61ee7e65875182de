#!/usr/bin/env python3
"""Checks the include directions of the product's code against docs/include-directions.md.

    scripts/check-includes.py [SOURCE_DIR]

Prints one line per include that breaks the table ("file:line: ..."), and exits 1 if there is any, 0 if none.
"""
import os
import re
import sys

SOURCE_SUFFIXES = (".cpp", ".cc", ".c", ".h", ".hpp")
TOP_FOLDERS = ("application", "platform", "server-framework")
TEST_FOLDERS = {"tests", "fuzz"}
FOREIGN_HEADER = re.compile(r"^(Q[A-Za-z0-9]*(/|$)|Qt[A-Za-z]*/|gst/|glib|gio/|gobject/)")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def read_table(path):
    """The folder → allowed folders table of the Markdown file."""
    rows = {}
    for line in open(path, encoding="utf-8"):
        cells = [c.strip() for c in line.strip().strip("|").split("|")] if line.startswith("|") else []
        if len(cells) != 2 or cells[0] in ("folder", "") or set(cells[0]) <= set("-"):
            continue
        rows[cells[0]] = [c.strip() for c in cells[1].split(",") if c.strip()]
    return rows


def platform_layers(rows):
    return [f for f in rows if f.startswith("platform/") and f != "platform/testsupport"]


def closure(rows):
    """Each folder's allowed set: itself, what its row names, and, through those, what theirs allow."""
    expanded = {}
    for folder, names in rows.items():
        expanded[folder] = set()
        for name in names:
            expanded[folder] |= set(platform_layers(rows)) if name == "platform" else {name}
    allowed = {}

    def visit(folder, seen):
        if folder in allowed:
            return allowed[folder]
        if folder in seen:
            raise SystemExit(f"include-directions: the table has a cycle through {folder}")
        result = {folder}
        for name in expanded.get(folder, ()):
            if name not in rows:
                raise SystemExit(f"include-directions: {folder} names {name}, which has no row of its own")
            result |= visit(name, seen | {folder})
        allowed[folder] = result
        return result

    for folder in rows:
        visit(folder, set())
    return allowed


def owner(path, folders):
    """The longest folder of the table that holds the path (relative to the source tree), or None."""
    best = None
    for folder in folders:
        if (path == folder or path.startswith(folder + "/")) and (best is None or len(folder) > len(best)):
            best = folder
    return best


def is_test_path(parts):
    return any(p in TEST_FOLDERS for p in parts) or parts[:2] == ["platform", "testsupport"]


def product_sources(root):
    for top in TOP_FOLDERS:
        for directory, subdirs, files in os.walk(os.path.join(root, top)):
            rel = os.path.relpath(directory, root).split(os.sep)
            subdirs[:] = sorted(d for d in subdirs if d not in TEST_FOLDERS and not is_test_path(rel + [d]))
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.join(directory, name)


def check(root, table_path):
    rows = read_table(table_path)
    allowed = closure(rows)
    folders = list(rows)
    faults = []
    for folder in folders:
        for outer in folders:
            if folder != outer and folder.startswith(outer + "/") and outer in allowed[folder]:
                faults.append(f"{folder}: stands above {outer}, which holds its folder; a layer's folder sits "
                              "beside the layers it stands on, never inside one (docs/include-directions.md)")
    unknown = set()
    for path in product_sources(root):
        rel = os.path.relpath(path, root).replace(os.sep, "/")
        source = owner(rel, folders)
        if source is None:
            unknown.add(os.path.dirname(rel))
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                bracket, name = m.groups()
                where = f"{rel}:{number}"
                if bracket == "<" or not name.startswith(TOP_FOLDERS + tuple(".")):
                    if bracket == "<" and not rel.startswith("platform/") and FOREIGN_HEADER.match(name):
                        faults.append(f"{where}: <{name}> is a platform library's header; outside platform/ "
                                      "code reaches it through a platform layer")
                    if bracket == '"' and "/" not in name:
                        continue  # a header beside the file
                    if bracket == "<":
                        continue
                target_path = name
                if name.startswith("."):
                    target_path = os.path.relpath(os.path.normpath(os.path.join(os.path.dirname(path), name)), root)
                    target_path = target_path.replace(os.sep, "/")
                parts = target_path.split("/")
                if is_test_path(parts):
                    faults.append(f'{where}: "{name}" is test code, which product code never includes')
                    continue
                target = owner(target_path, folders)
                if target is None or target in allowed[source]:
                    continue
                faults.append(f'{where}: "{name}" reaches {target}, which {source} may not include '
                              f"(docs/include-directions.md)")
    for directory in sorted(unknown):
        faults.append(f"{directory}: a folder of product code without a row in docs/include-directions.md")
    return faults


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    faults = check(root, os.path.join(root, "docs", "include-directions.md"))
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) against the table of include directions")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
