#!/usr/bin/env python3
"""Repeats one kind of user action many times against the real player and prints its memory after each batch.

The player runs on a private Xvfb screen with its own PulseAudio daemon (a null sink), in a private HOME, playing a
long test film this script makes with ffmpeg. Each action kind (menus, panels, keys, resizes, films, preferences, ...)
is done BATCHES times REPS times; after each batch the player's VmRSS and RssAnon, its threads, open files and X
windows are printed, and at the end the growth per action over the later half of the batches (the first batches
fill caches that are meant to fill). An action whose growth goes on batch after batch is the one to look at.

    scripts/rss-by-action.py build/application/shell/tavren [--actions menus,keys] [--batches 8] [--reps 40]

Actions: idle, keys, menus (the right-click menu), menubar (F10 and along the bar), panels, fullscreen, resize, films (two films in turn), newfilms (another file each
time), preferences, inspector. With --heaptrack FILE the player runs under heaptrack; compare a short and a long run
with `heaptrack_print -d SHORT LONG` to see which allocations the repetitions added. Needs Xvfb, xdotool,
pulseaudio and ffmpeg. Every process it starts is stopped by its id at the end.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def run(args, env, check=False, timeout=30, **kw):
    return subprocess.run(args, env=env, check=check, timeout=timeout, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True, **kw)


class Peers:
    """Xvfb, PulseAudio and the player, all under one temporary folder."""

    def __init__(self, player, film_seconds, heaptrack=None):
        self.heaptrack = heaptrack
        self.root = tempfile.mkdtemp(prefix="rss-by-action-")
        self.env = dict(os.environ)
        for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "home/.config"),
                          ("XDG_DATA_HOME", "home/.local/share"), ("XDG_CACHE_HOME", "home/.cache"),
                          ("XDG_RUNTIME_DIR", "runtime")):
            path = os.path.join(self.root, sub)
            os.makedirs(path, exist_ok=True)
            self.env[name] = path
        os.chmod(self.env["XDG_RUNTIME_DIR"], 0o700)
        self.env.pop("TAVREN_AUDIO_OUTPUT", None)
        self.procs = []
        self.player = player
        self.films = [os.path.join(self.root, "first film.mp4"), os.path.join(self.root, "second film.mp4")]
        for i, film in enumerate(self.films):
            run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"testsrc2=s=640x360:r=24:d={film_seconds}",
                 "-f", "lavfi", "-i", f"sine=f={440 + 220 * i}:d={film_seconds}", "-c:v", "libx264", "-preset",
                 "ultrafast", "-threads", "1", "-c:a", "aac", "-shortest", film], self.env, check=True, timeout=600)

    def start(self):
        display_file = os.path.join(self.root, "display")
        with open(display_file, "w") as out:
            xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(out.fileno()), "-screen", "0", "1920x1080x24",
                                     "-nolisten", "tcp"], pass_fds=(out.fileno(),), stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        self.procs.append(xvfb)
        deadline = time.time() + 20
        while time.time() < deadline and not open(display_file).read().strip():
            time.sleep(0.05)
        self.env["DISPLAY"] = ":" + open(display_file).read().strip()
        run(["pulseaudio", "--daemonize=yes", "--exit-idle-time=-1", "-n", "--load=module-null-sink sink_name=null",
             "--load=module-native-protocol-unix"], self.env)
        self.env["PULSE_SINK"] = "null"
        self.log = open(os.path.join(self.root, "player.log"), "w")
        prefix = ["heaptrack", "-o", self.heaptrack] if self.heaptrack else []
        self.launcher = subprocess.Popen(prefix + [self.player, "--", self.films[0]], env=self.env, stdout=self.log,
                                         stderr=subprocess.STDOUT)
        self.procs.append(self.launcher)
        self.pid = self.find_player()
        self.window = None
        deadline = time.time() + 60
        while time.time() < deadline and not self.window:
            ids = self.windows(visible=True)
            self.window = ids[0] if ids else None
            time.sleep(0.2)
        if not self.window:
            raise SystemExit("the player showed no window")
        time.sleep(2)

    def find_player(self):
        """The player's own process: the launched one, or under heaptrack its descendant named like it."""
        if not self.heaptrack:
            return self.launcher.pid
        deadline = time.time() + 60
        name = os.path.basename(self.player)[:15]
        while time.time() < deadline:
            for entry in os.listdir("/proc"):
                if not entry.isdigit():
                    continue
                try:
                    with open(f"/proc/{entry}/stat") as f:
                        stat = f.read()
                except OSError:
                    continue
                comm = stat[stat.index("(") + 1:stat.rindex(")")]
                if comm == name and self.descends(int(entry)):
                    return int(entry)
            time.sleep(0.1)
        raise SystemExit("the player did not start")

    def descends(self, pid):
        while pid > 1:
            if pid == self.launcher.pid:
                return True
            try:
                with open(f"/proc/{pid}/stat") as f:
                    stat = f.read()
            except OSError:
                return False
            pid = int(stat[stat.rindex(")") + 2:].split()[1])
        return False

    def windows(self, visible=False):
        args = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--pid", str(self.pid)]
        return run(args, self.env).stdout.split()

    def alive(self):
        return os.path.exists(f"/proc/{self.pid}") and self.launcher.poll() is None

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        run(["pactl", "exit"], self.env)
        shutil.rmtree(self.root, ignore_errors=True)

    # --- measuring ---------------------------------------------------------------------------------------------
    def status(self):
        fields = {}
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                key, _, value = line.partition(":")
                fields[key] = value.strip()
        kib = lambda k: int(fields.get(k, "0 kB").split()[0])
        fds = len(os.listdir(f"/proc/{self.pid}/fd"))
        return {"rss": kib("VmRSS") / 1024, "anon": kib("RssAnon") / 1024, "threads": int(fields["Threads"]),
                "fds": fds, "windows": len(self.windows())}

    # --- input -------------------------------------------------------------------------------------------------
    def focus(self):
        run(["xdotool", "windowfocus", "--sync", self.window], self.env)

    def key(self, *keys):
        self.focus()
        run(["xdotool", "key", "--delay", "30"] + list(keys), self.env)

    def wait_visible(self, count, timeout=3.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if len(self.windows(visible=True)) >= count:
                return True
            time.sleep(0.03)
        return False


def action(peers, kind, i):
    p = peers
    if kind == "idle":
        time.sleep(0.3)
    elif kind == "keys":
        p.key("space", "space", "Right", "Left", "Up", "Down", "m", "m", "c", "z", "period", "comma", "space")
    elif kind == "menus":
        base = len(p.windows(visible=True))
        p.focus()
        run(["xdotool", "mousemove", "--window", p.window, "400", "300", "click", "3"], p.env)
        p.wait_visible(base + 1)
        run(["xdotool", "key", "Escape"], p.env)
        time.sleep(0.05)
    elif kind == "menubar":
        # F10 opens the bar's first menu; Right walks along the bar, each menu filled as it opens.
        p.key("F10")
        time.sleep(0.1)
        for _ in range(6):
            run(["xdotool", "key", "Right"], p.env)
            time.sleep(0.05)
        run(["xdotool", "key", "Escape", "Escape"], p.env)
        time.sleep(0.1)
    elif kind == "panels":
        p.key("l")
        time.sleep(0.1)
        p.key("l", "i")
        time.sleep(0.1)
        p.key("i")
    elif kind == "fullscreen":
        p.key("Return")
        time.sleep(0.2)
        p.key("Return")
        time.sleep(0.2)
    elif kind == "resize":
        w, h = (800, 450) if i % 2 == 0 else (1280, 720)
        run(["xdotool", "windowsize", p.window, str(w), str(h)], p.env)
        time.sleep(0.05)
    elif kind == "films":
        # A second launch hands the film over to the running player (the path files dropped on it take too).
        run([p.player, "--", p.films[(i + 1) % 2]], p.env)
        time.sleep(0.6)
    elif kind == "newfilms":
        # Every time another file (a hard link of the film under a new name): what is kept per film shows here.
        path = os.path.join(p.root, f"film {i}.mp4")
        if not os.path.exists(path):
            os.link(p.films[i % 2], path)
        run([p.player, "--", path], p.env)
        time.sleep(0.6)
    elif kind == "preferences":
        base = len(p.windows(visible=True))
        p.key("ctrl+comma")
        p.wait_visible(base + 1)
        time.sleep(0.1)
        run(["xdotool", "key", "ctrl+w"], p.env)
        time.sleep(0.1)
    elif kind == "inspector":
        p.key("ctrl+i")
        time.sleep(0.15)
        p.key("ctrl+i")
        time.sleep(0.1)
    else:
        raise SystemExit(f"unknown action {kind}")


def slope(points):
    n = len(points)
    if n < 2:
        return 0.0
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    den = sum((x - mx) ** 2 for x, _ in points)
    return sum((x - mx) * (y - my) for x, y in points) / den if den else 0.0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("player")
    parser.add_argument("--actions", default="idle,keys,menus,menubar,panels,fullscreen,resize,films,newfilms,preferences,inspector")
    parser.add_argument("--batches", type=int, default=8)
    parser.add_argument("--reps", type=int, default=40)
    parser.add_argument("--film-seconds", type=int, default=900)
    parser.add_argument("--heaptrack", metavar="FILE", help="run the player under heaptrack, its record in FILE "
                        "(one action kind; the player is killed at the end so what it held shows as not freed)")
    args = parser.parse_args()
    peers = Peers(os.path.abspath(args.player), args.film_seconds,
                  os.path.abspath(args.heaptrack) if args.heaptrack else None)
    summary = []
    try:
        for kind in args.actions.split(","):
            peers.start()
            print(f"== {kind}: {args.batches} batches of {args.reps}", flush=True)
            start = peers.status()
            print(f"   start  RSS {start['rss']:7.1f} MB  anon {start['anon']:7.1f}  threads {start['threads']:3d}  "
                  f"fds {start['fds']:4d}  windows {start['windows']}", flush=True)
            points = []
            for b in range(args.batches):
                for r in range(args.reps):
                    action(peers, kind, b * args.reps + r)
                    if not peers.alive():
                        break
                if not peers.alive():
                    print(f"   the player ended (status {peers.launcher.returncode})", flush=True)
                    break
                time.sleep(0.5)
                s = peers.status()
                points.append(((b + 1) * args.reps, s["anon"]))
                print(f"   {(b + 1) * args.reps:5d}  RSS {s['rss']:7.1f} MB  anon {s['anon']:7.1f}  threads "
                      f"{s['threads']:3d}  fds {s['fds']:4d}  windows {s['windows']}", flush=True)
            later = points[len(points) // 2:]
            summary.append((kind, slope(later) * 1024))
            if peers.alive():
                # Under heaptrack the player is stopped at once: what it holds then is what it grew to.
                os.kill(peers.pid, signal.SIGKILL if peers.heaptrack else signal.SIGTERM)
                try:
                    peers.launcher.wait(60)
                except subprocess.TimeoutExpired:
                    peers.launcher.kill()
                    peers.launcher.wait()
            for p in peers.procs:
                if p.poll() is None:
                    p.send_signal(signal.SIGTERM)
                    p.wait(10)
            run(["pactl", "exit"], peers.env)
            peers.procs = []
            # A fresh home for the next kind: what one kind stored does not weigh on the next.
            for name in ("home/.config", "home/.local/share", "home/.cache"):
                shutil.rmtree(os.path.join(peers.root, name), ignore_errors=True)
                os.makedirs(os.path.join(peers.root, name), exist_ok=True)
        print("== growth of RssAnon over the later half of the batches, KiB per action")
        for kind, kib in summary:
            print(f"   {kind:12s} {kib:8.1f}")
    finally:
        peers.stop()


if __name__ == "__main__":
    main()
