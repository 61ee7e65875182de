#!/usr/bin/env python3
"""The include check on a small tree: it passes on includes the table allows and fails, naming the file and line, on
one that reaches up, on product code that includes test code, on a platform library's header outside platform/, and on
a table whose layer sits inside the folder of a layer below it."""
import os
import shutil
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
checker = os.path.join(here, "..", "check-includes.py")
table = os.path.join(here, "..", "..", "docs", "include-directions.md")


def tree(files, rows=None):
    root = tempfile.mkdtemp(prefix="include-check-")
    os.makedirs(os.path.join(root, "docs"))
    shutil.copy(table, os.path.join(root, "docs", "include-directions.md"))
    if rows is not None:
        with open(os.path.join(root, "docs", "include-directions.md"), "w") as f:
            f.write("| folder | may include |\n|--------|-------------|\n")
            f.writelines(f"| {folder} | {names} |\n" for folder, names in rows)
    for path, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), "w") as f:
            f.write(text)
    return root


def run(files, rows=None):
    root = tree(files, rows)
    try:
        done = subprocess.run([sys.executable, checker, root], capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout
    finally:
        shutil.rmtree(root)


failures = []


def expect(name, files, code, *needles, rows=None):
    got, out = run(files, rows)
    if got != code or any(n not in out for n in needles):
        failures.append(f"{name}: exit {got} (wanted {code}), output:\n{out}")


down = {
    "application/window/PlayerWindow.cpp": '#include "application/panels/Panel.h"\n#include "platform/appkit/View.h"\n'
                                           '#include <vector>\n#include "PlayerWindow.h"\n',
    "application/window/tests/WindowTests.cpp": '#include "application/wiring/ProductWiring.h"\n#include <QWidget>\n',
    "application/panels/Panel.h": '#include "application/menus/Menu.h"\n',
}
expect("downward includes pass", down, 0)
expect("an upward include fails with its file and line",
       dict(down, **{"application/panels/Panel.cpp": '#include <string>\n\n#include "application/window/PlayerWindow.h"\n'}),
       1, 'application/panels/Panel.cpp:3: "application/window/PlayerWindow.h" reaches application/window, '
          "which application/panels may not include")
expect("a relative include is judged by where it points",
       {"application/menus/Menu.cpp": '#include "../shell/Application.h"\n'}, 1,
       "application/menus/Menu.cpp:1:", "reaches application/shell")
expect("product code may not include test code",
       {"application/media/Track.cpp": '#include "platform/testsupport/Fixtures.h"\n'}, 1,
       "application/media/Track.cpp:1:", "test code")
expect("a platform library's header outside platform/ fails",
       {"application/document/Document.cpp": '#include <QObject>\n'}, 1,
       "application/document/Document.cpp:1: <QObject>")
expect("a folder without a row fails",
       {"application/newthing/Thing.cpp": '#include "application/foundation/Settings.h"\n'}, 1,
       "application/newthing: a folder of product code without a row")
nested = [("platform/dispatch", ""), ("application/values", "platform"), ("application/media", "application/values"),
          ("application/engine", "application/media"), ("application/media/player", "application/engine")]
expect("a layer inside a lower layer's folder fails", {"application/media/Track.cpp": "\n"}, 1,
       "application/media/player: stands above application/media", rows=nested)
expect("a folder inside its own layer's folder, standing below it, passes", {"application/media/Track.cpp": "\n"}, 0,
       rows=nested[:4] + [("application/engine/values", "application/media")])
expect("the product's own table has no layer inside a lower one's folder", {}, 0)

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
