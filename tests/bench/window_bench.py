#!/usr/bin/python3
"""Cost of the desktop window, side by side in one run.

Four receivers run at once, each in a network namespace of its own (so each has UDP 45333
and 45334 to itself), against one private PipeWire stack and one Xvfb display with openbox:

  window closed again  --gui   the window opened and was then closed through the window manager
  window open          --gui   the window redraws about 20 times a second (Mesa llvmpipe here)
  window closed        --tray  no tray host, so the window stays closed until a Show that never comes
  console              (default mode)

For each, over an idle phase (no datagrams) and a streaming phase (the test sender at the
phone's pace, 480 samples every 10 ms): the CPU share of the whole process, its resident
memory (VmRSS at the end, VmHWM peak) and the wake-ups per second of its main thread
(voluntary + involuntary context switches); with the window closed the main thread sleeps on
the command channel and should show none.

Run as root (network namespaces), e.g.:

    /usr/bin/python3 tests/bench/window_bench.py --build build --seconds 30

Prints a Markdown report.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pipewire_bench as pwb  # noqa: E402  (the private PipeWire stack and the process counters)

MODES = [
    ("window closed again", ["--gui"]),  # opened, then closed through the window manager
    ("window open", ["--gui"]),
    ("window closed", ["--tray"]),
    ("console", []),
]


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


class Display:
    """Xvfb with openbox; the display number is Xvfb's own pick."""

    def __init__(self, env, workdir):
        self.procs = []
        r, w = os.pipe()
        log = open(os.path.join(workdir, "xvfb.log"), "wb")
        self.procs.append(subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"],
            env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log, pass_fds=(w,)))
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(r, 32)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(r)
        self.display = ":" + number.decode().strip()
        env = dict(env, DISPLAY=self.display)
        log = open(os.path.join(workdir, "openbox.log"), "wb")
        self.procs.append(subprocess.Popen(["openbox", "--sm-disable"], env=env, stdin=subprocess.DEVNULL,
                                           stdout=log, stderr=log))
        pwb.wait_for(lambda: b"window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                                           capture_output=True).stdout, 30, "openbox")

    def stop(self):
        for p in reversed(self.procs):
            pwb.stop_process(p)


def start_receiver(build, env, workdir, name, args):
    home = os.path.join(workdir, name.replace(" ", "-"))
    os.makedirs(home)
    env = dict(env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"))
    argv = [os.path.join(build, "velmaron-receiver"), *args, "--mdns", "off",
            "--node-name", "bench-" + name.replace(" ", "-")]
    log = open(home + ".log", "wb")
    # unshare and sh both exec, so the PID is the receiver's.
    return subprocess.Popen(["unshare", "--net", "--", "sh", "-c", 'ip link set lo up && exec "$@"', "receiver",
                             *argv], env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)


def start_sender(build, pid):
    return subprocess.Popen(["nsenter", "-t", str(pid), "-n", os.path.join(build, "velmaron-test-sender"),
                             "--count", "0", "--amplitude", "0.3"],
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


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="build directory with velmaron-receiver")
    parser.add_argument("--seconds", type=int, default=30, help="length of each phase")
    parser.add_argument("--settle", type=int, default=5, help="seconds to wait before measuring")
    args = parser.parse_args()
    build = os.path.abspath(args.build)

    workdir = tempfile.mkdtemp(prefix="velmaron-window-bench-")
    stack = display = None
    receivers, senders = [], []
    try:
        stack = pwb.Stack()
        display = Display(stack.env, workdir)
        env = dict(stack.env, DISPLAY=display.display)
        env.pop("WAYLAND_DISPLAY", None)
        def windows():
            return subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "velmaron"], env=env,
                                  capture_output=True).stdout.split()

        for name, mode_args in MODES:
            receivers.append((name, start_receiver(build, env, workdir, name, mode_args)))
            p = receivers[-1][1]
            pwb.wait_for(lambda: p.poll() is None and udp_port_bound_in(p.pid, 45333), 30, name)
            if name == "window closed again":
                pwb.wait_for(lambda: len(windows()) == 1, 30, "the first window")
                time.sleep(args.settle)
                subprocess.run(["wmctrl", "-c", "Velmaron"], env=env, check=True)
                pwb.wait_for(lambda: not windows(), 30, "the first window to close")
            elif name == "window open":
                pwb.wait_for(lambda: len(windows()) == 1, 30, "the window")
        time.sleep(args.settle)
        pids = [p.pid for _, p in receivers]
        idle = measure(pids, args.seconds)
        senders = [start_sender(build, pid) for pid in pids]
        time.sleep(args.settle)
        streaming = measure(pids, args.seconds)
        for name, p in receivers:
            if p.poll() is not None:
                raise RuntimeError(f"{name} ended early; see {workdir}")

        cpus = os.cpu_count()
        print(f"Window cost: {args.seconds} s per phase, {cpus} CPUs, Xvfb + openbox, Mesa llvmpipe.\n")
        print("| receiver | phase | CPU (% of one core) | main-thread wake-ups/s | RSS MiB | peak RSS MiB |")
        print("|---|---|---:|---:|---:|---:|")
        for phase, figures in (("idle", idle), ("streaming", streaming)):
            for name, p in receivers:
                cpu, wakeups, rss, hwm = figures[p.pid]
                print(f"| {name} | {phase} | {cpu:.1f} | {wakeups:.1f} | {rss / 1024:.1f} | {hwm / 1024:.1f} |")
        print(f"\nCommand: /usr/bin/python3 tests/bench/window_bench.py --build {args.build} --seconds {args.seconds}")
        return 0
    finally:
        for p in senders:
            pwb.stop_process(p)
        for _, p in receivers:
            pwb.stop_process(p)
        if display:
            display.stop()
        if stack:
            stack.stop()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
