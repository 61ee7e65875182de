#!/usr/bin/env python3
"""Checks that the product answers every hook of the interfaces between the document, the window and the shell.

An interface here is a class whose virtual members the document (or the shell) calls and whose default body does
nothing, or little, until the product's class overrides it. A member left to its default silently never acts in the
product, while tests that drive the document with their own window pass. So every virtual member with a body of each
interface below must be overridden by the product's class, or be listed under `needs_none` with the reason it needs
no answer there.

A marker interface of the same headers (a class whose members are all pure virtual, found by a cast where the
document or the window asks "does this one do X?") must have at least one class in the product that derives from it:
with none, the cast never succeeds and the behaviour never happens.

Usage: check-window-hooks.py REPO_ROOT. Prints each unanswered hook and each marker nobody implements as file:line
and exits 1 when there is one.
"""
import re
import sys
from pathlib import Path

# (interface header, interface class, [(implementer header, implementer class)...])
INTERFACES = [
    ("application/document/PlayerWindow.h", "PlayerWindow",
     [("application/window/PlayerWindowImpl.h", "PlayerWindowImpl")]),
    ("application/document/PlayerWindow.h", "PlaylistPanel",
     [("application/panels/playlist/PlaylistPanelView.h", "PlaylistPanelView")]),
    ("application/document/PlayerWindow.h", "SeekSliderMarks",
     [("application/window/view/SeekSlider.h", None)]),
    ("application/document/PlayerWindow.h", "OwnedByPlayerWindow", []),
    ("application/document/PlayerWindow.h", "MessageOSD",
     [("application/window/view/PlayerOSDs.h", "PlayerMessageOSD")]),
    ("application/document/DocumentUI.h", "DocumentUI",
     [("application/window/PlayerWindowControllerImpl.h", "PlayerWindowControllerImpl")]),
    ("application/window/MouseActionController.h", "MouseActionTarget",
     [("application/window/PlayerWindowImpl.h", "PlayerWindowImpl")]),
    ("application/shell/ShellDocuments.h", "ShellDocuments",
     [("application/wiring/DocumentShell.h", "DocumentShell")]),
]

# Headers of the seams whose marker interfaces must each have an implementer in the product (besides the headers of
# INTERFACES above).
MARKER_HEADERS = ["application/foundation/AppKitExtensions.h"]

# Hooks that the product's class rightly leaves to their default, and why.
needs_none = {

    ("DocumentUI", "buttonImage"): "the default table of images is the product's own; only tests replace it",
    ("DocumentUI", "willUpdateUI"): "the player window's controls need nothing before an update",
    ("DocumentUI", "didUpdateUI"): "the player window's controls need nothing after an update",
    ("ShellDocuments", "addToPlaylist"): "the default opens the files, which is what the product does",
    ("ShellDocuments", "isReadyToPlay"): "the default (the window has media) is the product's rule",
    ("OwnedByPlayerWindow", "playerWindow"): "implemented by the tool windows that belong to a player window",
    ("SeekSliderMarks", "*"): "implemented by the player view's seek slider, checked by its own tests",
}

VIRTUAL_WITH_BODY = re.compile(r"^\s*virtual\s+(?!~)[^;=]*?\b(\w+)\s*\([^;]*?\)\s*(const\s*)?(noexcept\s*)?\{")
VIRTUAL_PURE = re.compile(r"=\s*0\s*;")


def class_body(text, name):
    """The text of `class name ... { ... };` and the line its body starts on, or (None, 0)."""
    m = re.search(r"\b(class|struct)\s+" + re.escape(name) + r"\b[^;{]*\{", text)
    if not m:
        return None, 0
    depth, i = 1, m.end()
    while i < len(text) and depth:
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
        i += 1
    return text[m.end():i - 1], text.count("\n", 0, m.end()) + 1


def hooks_with_default(text, name):
    body, first_line = class_body(text, name)
    if body is None:
        return None
    found = []
    # Joined statements: a declaration may run over several lines.
    lines = body.split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        if re.match(r"^\s*virtual\b", line):
            statement = line
            j = i
            while "{" not in statement and ";" not in statement and j + 1 < len(lines):
                j += 1
                statement += " " + lines[j].strip()
            if not VIRTUAL_PURE.search(statement):
                m = VIRTUAL_WITH_BODY.match(statement)
                if m:
                    found.append((m.group(1), first_line + i))
            i = j + 1
            continue
        i += 1
    return found


def overrides(text, name):
    body, _ = class_body(text, name)
    if body is None:
        return None
    joined = re.sub(r"\s+", " ", re.sub(r"//[^\n]*", "", body))
    return set(re.findall(r"\b(\w+)\s*\([^;{]*?\)\s*(?:const\s*)?(?:noexcept\s*)?override\b", joined))


CLASS_START = re.compile(r"^(?:class|struct)\s+(\w+)\s*(?::[^{;]*)?\{", re.M)


def markers(text):
    """(name, line) of each class of the header whose members are all pure virtual (a destructor aside)."""
    found = []
    for m in CLASS_START.finditer(text):
        body, first_line = class_body(text, m.group(1))
        if body is None:
            continue
        joined = re.sub(r"\s+", " ", re.sub(r"//[^\n]*", "", body))
        statements = [st.strip() for st in re.split(r";|\{[^{}]*\}", joined) if st.strip()]
        members = [st for st in statements if not re.match(r"^(public|protected|private)\s*:\s*$", st)
                   and not re.match(r"^(public|protected|private)\s*:\s*virtual\s*~", st)
                   and not re.match(r"^virtual\s*~", st)]
        members = [re.sub(r"^(public|protected|private)\s*:\s*", "", st) for st in members]
        if members and all(re.match(r"^virtual\b.*=\s*0$", st) for st in members):
            found.append((m.group(1), first_line))
    return found


def product_sources(root):
    for path in sorted((root / "application").rglob("*")):
        if path.suffix in (".h", ".cpp") and "tests" not in path.relative_to(root).parts:
            yield path


def unimplemented_markers(root):
    headers = sorted({h for h, _, _ in INTERFACES} | set(MARKER_HEADERS))
    wanted = {}
    for header in headers:
        path = root / header
        if not path.exists():
            continue
        for name, line in markers(path.read_text(encoding="utf-8")):
            wanted[name] = (header, line)
    if not wanted:
        return []
    pattern = re.compile(r"\b(?:class|struct)\s+\w+[^;{]*?:\s*([^;{]*)\{")
    implemented = set()
    for path in product_sources(root):
        text = re.sub(r"//[^\n]*", "", path.read_text(encoding="utf-8", errors="replace"))
        for m in pattern.finditer(text):
            for name in re.findall(r"\b(\w+)\b", m.group(1)):
                if name in wanted:
                    implemented.add(name)
    return [f"{header}:{line}: {name} is a marker interface nobody in the product implements (implement it where "
            f"the behaviour belongs, or remove it with the casts that look for it)"
            for name, (header, line) in sorted(wanted.items(), key=lambda kv: kv[1]) if name not in implemented]


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    problems = []
    for header, interface, implementers in INTERFACES:
        text = (root / header).read_text(encoding="utf-8")
        hooks = hooks_with_default(text, interface)
        if hooks is None:
            problems.append(f"{header}: class {interface} not found")
            continue
        answered = set()
        for impl_header, impl_class in implementers:
            path = root / impl_header
            if not path.exists():
                problems.append(f"{impl_header}: missing (it implements {interface})")
                continue
            if impl_class is None:
                continue
            found = overrides(path.read_text(encoding="utf-8"), impl_class)
            if found is None:
                problems.append(f"{impl_header}: class {impl_class} not found")
                continue
            answered |= found
        for hook, line in hooks:
            if hook in answered or (interface, hook) in needs_none or (interface, "*") in needs_none:
                continue
            who = ", ".join(c for _, c in implementers if c) or "nobody"
            problems.append(f"{header}:{line}: {interface}::{hook} has a default body and {who} does not override "
                            f"it (override it, remove it, or list it in needs_none with the reason)")
        for (owner, hook), reason in needs_none.items():
            if owner == interface and hook != "*" and not reason:
                problems.append(f"scripts/check-window-hooks.py: {owner}::{hook} is listed without a reason")
    problems += unimplemented_markers(root)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
