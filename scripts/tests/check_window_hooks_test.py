#!/usr/bin/env python3
"""The window-hooks check on a copy of the product's headers: it passes on the tree as it is, and fails, naming the
file and line, on a hook with a default body the product's window no longer overrides and on a marker interface
that no class of the product derives from any more."""
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

here = Path(__file__).resolve().parent
checker = here.parent / "check-window-hooks.py"
repo = here.parent.parent


def run(edit=None):
    root = Path(tempfile.mkdtemp(prefix="window-hooks-check-"))
    try:
        for path in (repo / "application").rglob("*.h"):
            target = root / path.relative_to(repo)
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(path, target)
        if edit:
            relative, old, new = edit
            path = root / relative
            text = path.read_text(encoding="utf-8")
            if old not in text:
                return None, f"{relative} no longer holds {old!r}"
            path.write_text(text.replace(old, new, 1), encoding="utf-8")
        done = subprocess.run([sys.executable, str(checker), str(root)], capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout
    finally:
        shutil.rmtree(root)


failures = []


def expect(name, edit, code, needle=None):
    rc, out = run(edit)
    if rc != code or (needle and needle not in out):
        failures.append(f"{name}: exit {rc}, expected {code} naming {needle!r}; output:\n{out}")


expect("the product's tree", None, 0)
expect("a hook the window stops answering",
       ("application/window/PlayerWindowImpl.h", "void refreshTitleBarButtons(bool followsPointer = false) override;",
        ""),
       1, "PlayerWindow::refreshTitleBarButtons")
expect("a marker interface nobody implements",
       ("application/window/PlayerWindowImpl.h", "public WindowStyles,\n                                   public PopUpMenuVisibility {",
        "public WindowStyles {"),
       1, "PopUpMenuVisibility is a marker interface nobody in the product implements")

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
