#!/usr/bin/python3
"""Cost of the desktop window, side by side in one run.

Receivers run at once, each in a network namespace of its own (so each has UDP 45333 and 45334
to itself), against one private PipeWire stack and one Xvfb display with openbox. For every
receiver build given (--build, and --baseline for the build to compare with), four modes:

  window open          --gui   the window is open, its frame loop runs every 50 ms
  window closed again  --gui   the window opened and was then closed through the window manager
  --tray               --tray  no tray host, so the window stays closed until a Show that never comes
  console              (default mode)

beside the floor: velmaron-bench-window-floor, a plain Dear ImGui + GLFW + OpenGL 3 program
drawing a page like the window's at the same 20 frames a second (tests/bench/window_floor.cpp).

The run alternates waiting phases (no datagrams) and streaming phases (the test sender at the
phone's pace, 480 samples every 10 ms, to every receiver; the signal is noise shaped like speech
in level, so the level meter moves in every frame), --rounds times each. Per phase: the
CPU share of each whole process (every thread's scheduler time), the wake-ups per second of its
main thread (voluntary + involuntary context switches; a closed window's main thread sleeps on
the command channel and should show none) and its resident memory. Other work on the machine
moves the absolute figures, so the report gives ratios taken within each phase (both builds
measured over the same seconds) and their medians over the rounds.

With --baseline, the pixels are compared too: for the dark and the light theme (set through
xdg-desktop-portal, as a desktop would), the two builds' windows are opened side by side and
their screenshots must be identical, while waiting and while streaming at a steady level after
a few seconds of a moving one.

Run as root (network namespaces), e.g.:

    /usr/bin/python3 tests/bench/window_bench.py --build build --baseline ../baseline/build

Prints a Markdown report.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import wave

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pipewire_bench as pwb  # noqa: E402  (the private PipeWire stack and the process counters)

MODES = [
    ("window open", ["--gui"]),
    ("window closed again", ["--gui"]),  # opened, then closed through the window manager
    ("--tray", ["--tray"]),
    ("console", []),
]
FLOOR = "floor"
SCREEN = (1920, 1080)  # wide enough for three windows side by side


def main_thread_switches(pid):
    total = 0
    with open(f"/proc/{pid}/task/{pid}/status") as f:
        for line in f:
            if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                total += int(line.split()[1])
    return total


def rss_kib(pid, key="VmRSS:"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1])
    return 0


def slug(text):
    return "".join(c if c.isalnum() else "-" for c in text).strip("-")


class Display:
    """Xvfb with openbox."""

    def __init__(self, env, workdir):
        self.procs = []
        self.display = self._start_xvfb(env, workdir)
        self.env = dict(env, DISPLAY=self.display)
        self.env.pop("WAYLAND_DISPLAY", None)
        log = open(os.path.join(workdir, "openbox.log"), "wb")
        self.procs.append(subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdin=subprocess.DEVNULL,
                                           stdout=log, stderr=log))
        pwb.wait_for(lambda: b"window id" in self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]), 30, "openbox")
        # The pointer in the screen's corner, over no window: no control is drawn hovered.
        self.run(["xdotool", "mousemove", str(SCREEN[0] - 1), str(SCREEN[1] - 1)])

    def _start_xvfb(self, env, workdir):
        # A display number of its own, away from the low numbers that servers picking the first
        # free one share out: one of those that ends just as another starts can take the new
        # one's socket with it as it cleans up.
        log = open(os.path.join(workdir, "xvfb.log"), "wb")
        for number in range(500 + os.getpid() % 400, 1000):
            r, w = os.pipe()
            p = subprocess.Popen(["Xvfb", f":{number}", "-displayfd", str(w), "-screen", "0",
                                  f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp", "-noreset"],
                                 env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log, pass_fds=(w,))
            os.close(w)
            ready = b""
            while not ready.endswith(b"\n"):
                chunk = os.read(r, 32)
                if not chunk:
                    break
                ready += chunk
            os.close(r)
            if ready.endswith(b"\n"):
                self.procs.append(p)
                return f":{number}"
            p.wait()  # that number is taken
        raise RuntimeError("Xvfb did not start")

    def run(self, argv):
        return subprocess.run(argv, env=self.env, capture_output=True).stdout

    def windows(self, pid):
        """Ids of the process's mapped windows."""
        return self.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)]).split()

    def screenshot(self, window):
        """The window's pixels as (width, height, RGB bytes); None when the capture failed."""
        ppm = self.run(["import", "-silent", "-window", window.decode(), "-depth", "8", "ppm:-"])
        parts = ppm.split(maxsplit=4)
        if len(parts) < 5 or parts[0] != b"P6" or parts[3] != b"255":
            return None
        width, height = int(parts[1]), int(parts[2])
        pixels = parts[4]
        return (width, height, pixels) if len(pixels) == width * height * 3 else None

    def stop(self):
        for p in reversed(self.procs):
            pwb.stop_process(p)


def receiver_env(env, workdir, name):
    home = os.path.join(workdir, slug(name))
    os.makedirs(home)
    return home, dict(env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                      XDG_DATA_HOME=os.path.join(home, "data"))


def start_receiver(build, env, workdir, name, args):
    home, env = receiver_env(env, workdir, name)
    argv = [os.path.join(build, "velmaron-receiver"), *args, "--mdns", "off", "--node-name", "bench-" + slug(name)]
    log = open(home + ".log", "wb")
    # unshare and sh both exec, so the PID is the receiver's.
    p = subprocess.Popen(["unshare", "--net", "--", "sh", "-c", 'ip link set lo up && exec "$@"', "receiver",
                             *argv], env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    p.log = home + ".log"
    return p


def wait_for_window(display, p, name):
    try:
        pwb.wait_for(lambda: len(display.windows(p.pid)) == 1, 30, f"the window of {name}")
    except RuntimeError as e:
        raise RuntimeError(f"{e}; its output: {pwb.read_text(p.log)!r}") from None


def write_speech_like(path, seconds=12):
    """Noise shaped like speech in level: syllables of random loudness, four or five a second,
    and pauses, so that the meter moves in every frame as it does with a voice (a steady tone
    would hold it still)."""
    rng = np.random.default_rng(17)
    samples = np.zeros(seconds * pwb.RATE)
    at = 0
    while at < len(samples):
        length = int(rng.uniform(0.12, 0.3) * pwb.RATE)
        if rng.random() < 0.8:
            envelope = np.sin(np.linspace(0.0, np.pi, length)) ** 2 * rng.uniform(0.05, 0.7)
            samples[at:at + length] = (envelope * rng.standard_normal(length))[:len(samples) - at]
        at += length
    pcm = (np.clip(samples, -1.0, 1.0) * 32767).astype("<i2")
    with wave.open(path, "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(pwb.RATE)
        f.writeframes(pcm.tobytes())


def start_sender(build, pid, wav):
    return subprocess.Popen(["nsenter", "-t", str(pid), "-n", os.path.join(build, "velmaron-test-sender"),
                             "--count", "0", "--wav", wav],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def udp_port_bound_in(pid, port):
    suffix = f":{port:04X}"
    for table in ("udp", "udp6"):
        with open(f"/proc/{pid}/net/{table}") as f:
            next(f)
            if any(line.split()[1].endswith(suffix) for line in f):
                return True
    return False


def sample(pids):
    return {pid: (pwb.cpu_ns(pid), main_thread_switches(pid)) for pid in pids}


def measure(pids, seconds):
    start, t0 = sample(pids), time.monotonic()
    time.sleep(seconds)
    end, t1 = sample(pids), time.monotonic()
    elapsed = t1 - t0
    return {pid: (100.0 * (end[pid][0] - start[pid][0]) / 1e9 / elapsed,
                  (end[pid][1] - start[pid][1]) / elapsed,
                  rss_kib(pid), rss_kib(pid, "VmHWM:")) for pid in pids}


class Portal:
    """xdg-desktop-portal with its GTK back end, telling the session's colour scheme."""

    def __init__(self, display, workdir, scheme):
        config = os.path.join(workdir, "portal-config-" + scheme)
        os.makedirs(os.path.join(config, "glib-2.0", "settings"))
        with open(os.path.join(config, "glib-2.0", "settings", "keyfile"), "w") as f:
            f.write(f"[org/gnome/desktop/interface]\ncolor-scheme='{scheme}'\n")
        env = dict(display.env, XDG_CONFIG_HOME=config, GSETTINGS_BACKEND="keyfile", XDG_CURRENT_DESKTOP="GNOME",
                   GIO_USE_VFS="local")
        self.procs = []
        log = open(os.path.join(workdir, f"portal-{scheme}.log"), "wb")
        for argv, ready in (
                (["/usr/libexec/xdg-desktop-portal-gtk", "--replace"],
                 ["busctl", "--user", "status", "org.freedesktop.impl.portal.desktop.gtk"]),
                (["/usr/libexec/xdg-desktop-portal", "--replace"],
                 ["busctl", "--user", "call", "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                  "org.freedesktop.portal.Settings", "Read", "ss", "org.freedesktop.appearance", "color-scheme"])):
            self.procs.append(subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log))
            pwb.wait_for(lambda: subprocess.run(ready, env=env, capture_output=True).returncode == 0, 30, argv[0])

    def stop(self):
        for p in reversed(self.procs):
            pwb.stop_process(p)


def settled_screenshot(display, window):
    """A screenshot once two taken half a second apart are the same (the first frames are drawn)."""
    last = None
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        shot = display.screenshot(window)
        if shot is not None and shot == last:
            return shot
        last = shot
        time.sleep(0.5)
    raise RuntimeError("the window's picture did not settle")


def start_steady_sender(build, pid):
    """Every sample the same: a level that holds the meter still."""
    return subprocess.Popen(["nsenter", "-t", str(pid), "-n", os.path.join(build, "velmaron-test-sender"),
                             "--count", "0", "--constant", "4000"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def differing_pixels(shots):
    (w0, h0, p0), (w1, h1, p1) = shots
    if (w0, h0) != (w1, h1):
        return f"{w0}×{h0} vs {w1}×{h1}", None
    differ = sum(1 for i in range(0, len(p0), 3) if p0[i:i + 3] != p1[i:i + 3])
    corner = 3 * (2 * w0 + 2)  # the panel at (2, 2)
    green = sum(1 for i in range(0, len(p1), 3) if p1[i:i + 3] == bytes((46, 170, 90)))  # dot and meter
    return f"{w0}×{h0}, panel {tuple(p1[corner:corner + 3])}, {green} green pixels", differ


def compare_pixels(builds, display, env, workdir, speech):
    """For each theme, the two builds' windows side by side: while waiting, and while streaming at
    a steady level after some seconds of a moving one (the new build has drawn only the changed
    parts of those frames). Rows of (theme, state, size and panel colour, pixels that differ)."""
    results = []
    for scheme, theme in (("prefer-dark", "dark"), ("prefer-light", "light")):
        portal = Portal(display, workdir, scheme)
        receivers, senders = [], []
        try:
            windows = []
            for tag, build in builds:
                name = f"pixels {theme} {tag}"
                p = start_receiver(build, env, workdir, name, ["--gui"])
                receivers.append(p)
                wait_for_window(display, p, name)
                windows.append(display.windows(p.pid)[0])
            results.append((theme, "waiting", *differing_pixels([settled_screenshot(display, w) for w in windows])))
            senders = [start_sender(builds[-1][1], p.pid, speech) for p in receivers]
            time.sleep(4)
            for s in senders:
                pwb.stop_process(s)
            senders = [start_steady_sender(builds[-1][1], p.pid) for p in receivers]
            time.sleep(2)
            results.append((theme, "streaming", *differing_pixels([settled_screenshot(display, w) for w in windows])))
        finally:
            for p in senders + receivers:
                pwb.stop_process(p)
            portal.stop()
    return results


def median(values):
    return statistics.median(values) if values else float("nan")


def ratio(a, b):
    return a / b if b > 0 else float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="build directory with velmaron-receiver and the floor")
    parser.add_argument("--baseline", help="build directory of the receiver to compare with")
    parser.add_argument("--seconds", type=int, default=20, help="length of each phase")
    parser.add_argument("--rounds", type=int, default=3, help="waiting and streaming phases, each this many times")
    parser.add_argument("--settle", type=int, default=5, help="seconds to wait before measuring a phase")
    args = parser.parse_args()
    builds = [("new", os.path.abspath(args.build))]
    if args.baseline:
        builds.insert(0, ("today", os.path.abspath(args.baseline)))
    floor_binary = os.path.join(os.path.abspath(args.build), "velmaron-bench-window-floor")

    workdir = tempfile.mkdtemp(prefix="velmaron-window-bench-")
    stack = display = floor = None
    receivers, senders = [], []  # receivers: (build tag, mode, process)
    try:
        stack = pwb.Stack()
        display = Display(stack.env, workdir)
        env = display.env

        speech = os.path.join(workdir, "speech.wav")
        write_speech_like(speech)
        pixels = compare_pixels(builds, display, env, workdir, speech) if args.baseline else []

        for tag, build in builds:
            for mode, mode_args in MODES:
                name = f"{tag} {mode}"
                p = start_receiver(build, env, workdir, name, mode_args)
                receivers.append((tag, mode, p))
                pwb.wait_for(lambda: p.poll() is None and udp_port_bound_in(p.pid, 45333), 30, name)
                if mode_args == ["--gui"]:
                    wait_for_window(display, p, name)
                    if mode == "window closed again":
                        time.sleep(args.settle)
                        display.run(["wmctrl", "-i", "-c", display.windows(p.pid)[0].decode()])
                        pwb.wait_for(lambda: not display.windows(p.pid), 30, f"the window of {name} to close")
        floor_log = open(os.path.join(workdir, "floor.log"), "wb")
        floor = subprocess.Popen([floor_binary], env=env, stdin=subprocess.DEVNULL, stdout=floor_log,
                                 stderr=floor_log)
        pwb.wait_for(lambda: len(display.windows(floor.pid)) == 1, 30, "the floor's window")

        subjects = [(tag, mode, p.pid) for tag, mode, p in receivers] + [(FLOOR, "", floor.pid)]
        pids = [pid for _, _, pid in subjects]
        phases = {"waiting": [], "streaming": []}
        for _ in range(args.rounds):
            time.sleep(args.settle)
            phases["waiting"].append(measure(pids, args.seconds))
            senders = [start_sender(builds[-1][1], p.pid, speech) for _, _, p in receivers]
            time.sleep(args.settle)
            phases["streaming"].append(measure(pids, args.seconds))
            for s in senders:
                pwb.stop_process(s)
            senders = []
        for tag, mode, p in receivers:
            if p.poll() is not None:
                raise RuntimeError(f"{tag} {mode} ended early; see {workdir}")
        if floor.poll() is not None:
            raise RuntimeError(f"the floor ended early; see {workdir}")

        report(args, builds, subjects, phases, pixels)
        return 0
    finally:
        for p in senders:
            pwb.stop_process(p)
        for _, _, p in receivers:
            pwb.stop_process(p)
        if floor:
            pwb.stop_process(floor)
        if display:
            display.stop()
        if stack:
            stack.stop()
        shutil.rmtree(workdir, ignore_errors=True)


def report(args, builds, subjects, phases, pixels):
    def label(tag, mode):
        return "floor program" if tag == FLOOR else f"{tag}: {mode}"

    def figure(phase, pid, index):
        return [round_figures[pid][index] for round_figures in phases[phase]]

    pid_of = {(tag, mode): pid for tag, mode, pid in subjects}
    print(f"Window cost: {args.rounds} rounds of {args.seconds} s per phase, {os.cpu_count()} CPUs, "
          "Xvfb + openbox, Mesa llvmpipe.\n")
    print("| process | phase | CPU, % of one core (median; min–max) | main-thread wake-ups/s | RSS MiB | peak RSS MiB |")
    print("|---|---|---:|---:|---:|---:|")
    for phase in phases:
        for tag, mode, pid in subjects:
            cpu = figure(phase, pid, 0)
            wakeups = figure(phase, pid, 1)
            rss, hwm = phases[phase][-1][pid][2:]
            print(f"| {label(tag, mode)} | {phase} | {median(cpu):.2f} ({min(cpu):.2f}–{max(cpu):.2f}) | "
                  f"{median(wakeups):.1f} | {rss / 1024:.1f} | {hwm / 1024:.1f} |")

    def ratios(phase, a, b):
        return [ratio(r[a][0], r[b][0]) for r in phases[phase]]

    print("\n| ratio (CPU) | phase | each round | median |")
    print("|---|---|---|---:|")
    rows = []
    floor_pid = pid_of[(FLOOR, "")]
    for phase in phases:
        if len(builds) == 2:
            rows.append((f"new / today, window open", phase,
                         ratios(phase, pid_of[("new", "window open")], pid_of[("today", "window open")])))
        for tag, _ in builds:
            rows.append((f"{tag} window open / floor", phase, ratios(phase, pid_of[(tag, "window open")], floor_pid)))
    for name, phase, values in rows:
        print(f"| {name} | {phase} | {', '.join(f'{v:.3f}' for v in values)} | {median(values):.3f} |")

    if pixels:
        print("\n| theme | phone | window | pixels that differ, today vs new |")
        print("|---|---|---|---:|")
        for theme, state, size, differ in pixels:
            print(f"| {theme} | {state} | {size} | {'sizes differ' if differ is None else differ} |")

    command = f"/usr/bin/python3 tests/bench/window_bench.py --build {args.build}"
    if args.baseline:
        command += f" --baseline {args.baseline}"
    print(f"\nCommand: {command} --seconds {args.seconds} --rounds {args.rounds}")


if __name__ == "__main__":
    sys.exit(main())
