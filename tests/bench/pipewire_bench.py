#!/usr/bin/python3
"""Benchmark of the PipeWire source, against a private PipeWire stack.

(a) Added latency: datagrams of white noise are sent at the phone's pace (480 samples every
    10 ms), each send time noted on the monotonic clock; pw-record records the source. The
    capture is cross-correlated with the sent signal to find where the signal sits in it, and
    the capture file's growth is polled on the same clock, so each datagram's latency is the
    time from its send to the moment all its samples are in the capture file (the time to
    its first sample is shown too). Run at prefill 100 and 20 ms; the floor is the prefill
    plus one graph quantum.
(b) Cost: CPU time and peak RSS of the receiver over 60 s of 100 datagrams/s with a recorder
    attached, next to a bare loop that only recv()s and copies the same datagrams (sent to
    both at once), and their ratio.

It binds UDP 45333 (and 45399 for the bare loop): run it in a private network namespace:

    scripts/isolated.sh /usr/bin/python3 tests/bench/pipewire_bench.py --build build-pw

Needs numpy (/usr/bin/python3 has it on Debian with python3-numpy). Prints a Markdown report.
"""

import argparse
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

RATE = 48000
BLOCK = 480  # samples per datagram
# Frames per graph cycle: the node asks for 480/48000 and pw-record for 100 ms; the graph
# runs at the smallest latency asked for.
QUANTUM = 480
PORT = 45333
BARE_PORT = 45399

# The tests' private session bus: it only routes messages.
BUS_CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "session-bus.conf")


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise RuntimeError(f"timed out waiting for {what}")


class Stack:
    """Session bus, pipewire and wireplumber in a private runtime directory."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="velmaron-bench-")
        os.chmod(self.dir, 0o700)
        env = dict(os.environ)
        for key in ("PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR", "PULSE_SERVER", "PULSE_RUNTIME_PATH"):
            env.pop(key, None)
        for sub in ("home", "config", "data", "state"):
            os.mkdir(os.path.join(self.dir, sub))
        env.update(
            XDG_RUNTIME_DIR=self.dir,
            HOME=os.path.join(self.dir, "home"),
            XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
            XDG_DATA_HOME=os.path.join(self.dir, "data"),
            XDG_STATE_HOME=os.path.join(self.dir, "state"),
            DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(self.dir, "bus"),
        )
        self.env = env
        self.procs = []
        try:
            bus = "--address=unix:path=" + os.path.join(self.dir, "bus")
            self._spawn(["dbus-daemon", "--nofork", "--config-file=" + BUS_CONFIG, bus], "dbus")
            wait_for(lambda: os.path.exists(os.path.join(self.dir, "bus")), 30, "the session bus")
            self._spawn(["pipewire"], "pipewire")
            wait_for(lambda: b"PipeWire:Interface:Core" in self.dump(), 30, "pipewire")
            self._spawn(["wireplumber"], "wireplumber")
            wait_for(lambda: b'"WirePlumber [export]"' in self.dump(), 30, "wireplumber")
        except BaseException:
            self.stop()
            raise

    def _spawn(self, argv, name):
        log = open(os.path.join(self.dir, name + ".log"), "wb")
        self.procs.append(subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log))

    def dump(self):
        r = subprocess.run(["pw-dump"], env=self.env, capture_output=True, timeout=10)
        return r.stdout if r.returncode == 0 else b""

    def stop(self):
        for p in reversed(self.procs):
            stop_process(p)
        shutil.rmtree(self.dir, ignore_errors=True)


def stop_process(p, sig=signal.SIGTERM):
    if p.poll() is None:
        p.send_signal(sig)
        try:
            p.wait(timeout=5)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def datagram(seq, samples):
    return b"VXC1" + struct.pack("<IHH", seq, len(samples), 0) + samples.astype("<i2").tobytes()


def send_paced(blocks, ports, period_s=BLOCK / RATE):
    """Sends block i to every port at start + i x period; returns the send times (ns)."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    times = np.zeros(len(blocks), dtype=np.int64)
    start = time.monotonic_ns() + 20_000_000
    period_ns = int(period_s * 1e9)
    for i, block in enumerate(blocks):
        due = start + i * period_ns
        while True:
            left = due - time.monotonic_ns()
            if left <= 0:
                break
            time.sleep(min(left, 2_000_000) / 1e9 if left > 300_000 else 0)
        payload = datagram(i, block)
        times[i] = time.monotonic_ns()
        for port in ports:
            sock.sendto(payload, ("127.0.0.1", port))
    sock.close()
    return times


def read_text(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace")


def start_receiver(args, stack, workdir, extra, tag):
    out = os.path.join(workdir, tag + ".out")
    err = os.path.join(workdir, tag + ".err")
    p = subprocess.Popen([os.path.join(args.build, "velmaron-receiver"), "--mdns", "off", *extra],
                         env=stack.env, stdin=subprocess.DEVNULL, stdout=open(out, "wb"), stderr=open(err, "wb"))
    wait_for(lambda: "Connecting → Paused" in read_text(err), 30, "the source")
    return p, err


def start_recorder(stack, path, receiver_err):
    p = subprocess.Popen(["pw-record", "--target", "velmaron", "--format", "f32", "--rate", str(RATE),
                          "--channels", "1", path],
                         env=stack.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    wait_for(lambda: "Paused → Streaming" in read_text(receiver_err), 30, "the recorder's link")
    return p


def wav_data_offset(path):
    with open(path, "rb") as f:
        data = f.read(4096)
    pos = 12
    while pos + 8 <= len(data):
        size = struct.unpack_from("<I", data, pos + 4)[0]
        if data[pos:pos + 4] == b"data":
            return pos + 8
        pos += 8 + size + (size & 1)
    raise RuntimeError("no data chunk in " + path)


def read_capture(path):
    offset = wav_data_offset(path)
    with open(path, "rb") as f:
        f.seek(offset)
        raw = f.read()
    return offset, np.frombuffer(raw[: len(raw) // 4 * 4], dtype="<f4")


class GrowthPoller(threading.Thread):
    """Notes (monotonic ns, size) each time the file grows."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path = path
        self.samples = []
        self.running = True

    def run(self):
        last = -1
        while self.running:
            try:
                size = os.stat(self.path).st_size
            except FileNotFoundError:
                size = -1
            if size != last:
                self.samples.append((time.monotonic_ns(), size))
                last = size
            time.sleep(0.0002)


def measure_latency(args, prefill_ms):
    stack = Stack()
    workdir = tempfile.mkdtemp(prefix="velmaron-bench-run-")
    receiver = recorder = None
    try:
        receiver, err = start_receiver(args, stack, workdir, ["--prefill-ms", str(prefill_ms), "--stats-secs", "3600"],
                                       f"latency{prefill_ms}")
        capture = os.path.join(workdir, "capture.wav")
        recorder = start_recorder(stack, capture, err)
        poller = GrowthPoller(capture)
        poller.start()
        time.sleep(0.5)

        rng = np.random.default_rng(1234)
        noise = rng.integers(-12000, 12000, size=args.latency_datagrams * BLOCK, dtype=np.int16)
        blocks = noise.reshape(-1, BLOCK)
        send_times = send_paced(blocks, [PORT])
        time.sleep(0.5 + prefill_ms / 1000)
        poller.running = False
        poller.join()
        stop_process(recorder, signal.SIGINT)
        recorder = None

        offset, captured = read_capture(capture)
        sent = noise.astype(np.float32) / 32768.0
        n = 1 << int(np.ceil(np.log2(len(captured) + len(sent))))
        corr = np.fft.irfft(np.fft.rfft(captured, n) * np.conj(np.fft.rfft(sent, n)), n)
        lag = int(np.argmax(corr[: len(captured)]))
        window = captured[lag: lag + len(sent)]
        exact = len(window) == len(sent) and bool(np.array_equal(window, sent))

        growth = np.array(poller.samples, dtype=np.int64)
        growth = growth[growth[:, 1] >= 0]

        def in_file_ms(sample_in_block):
            """Per datagram: from its send to the moment the given sample of it is in the file."""
            out = []
            for i in range(len(blocks)):
                needed = offset + (lag + i * BLOCK + sample_in_block + 1) * 4
                k = np.searchsorted(growth[:, 1], needed)
                if k < len(growth):
                    out.append((growth[k, 0] - send_times[i]) / 1e6)
            return np.array(out[args.skip_datagrams:])

        whole = in_file_ms(BLOCK - 1)  # every sample of the datagram is in the capture
        first = in_file_ms(0)
        return {
            "prefill_ms": prefill_ms,
            "floor_ms": prefill_ms + QUANTUM * 1000 / RATE,
            "exact": exact,
            "count": len(whole),
            "median": float(np.median(whole)),
            "p5": float(np.percentile(whole, 5)),
            "p95": float(np.percentile(whole, 95)),
            "min": float(whole.min()),
            "max": float(whole.max()),
            "first_median": float(np.median(first)),
        }
    finally:
        if recorder:
            stop_process(recorder, signal.SIGINT)
        if receiver:
            stop_process(receiver)
        stack.stop()
        shutil.rmtree(workdir, ignore_errors=True)


def cpu_ns(pid):
    """CPU time of every thread of the process, from the scheduler's nanosecond counters."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except FileNotFoundError:
            pass
    return total


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def measure_cost(args):
    stack = Stack()
    workdir = tempfile.mkdtemp(prefix="velmaron-bench-run-")
    receiver = recorder = bare = None
    try:
        receiver, err = start_receiver(args, stack, workdir, ["--stats-secs", "3600"], "cost")
        recorder = start_recorder(stack, os.path.join(workdir, "cost.wav"), err)
        bare = subprocess.Popen([os.path.join(args.build, "velmaron-bench-bare-loop"), str(BARE_PORT)],
                                stdin=subprocess.DEVNULL)
        time.sleep(1.0)

        t = np.arange(args.cost_seconds * RATE) / RATE
        tone = np.round(0.5 * 32767 * np.sin(2 * np.pi * 440 * t)).astype(np.int16)
        blocks = tone.reshape(-1, BLOCK)
        before = {"receiver": cpu_ns(receiver.pid), "bare": cpu_ns(bare.pid)}
        wall0 = time.monotonic()
        send_paced(blocks, [PORT, BARE_PORT])
        wall = time.monotonic() - wall0
        after = {"receiver": cpu_ns(receiver.pid), "bare": cpu_ns(bare.pid)}
        rss = {"receiver": peak_rss_kib(receiver.pid), "bare": peak_rss_kib(bare.pid)}
        cpu = {k: (after[k] - before[k]) / 1e9 for k in before}
        return {"wall": wall, "datagrams": len(blocks), "cpu": cpu, "rss": rss}
    finally:
        for p in (bare, recorder, receiver):
            if p:
                stop_process(p, signal.SIGINT if p is recorder else signal.SIGTERM)
        stack.stop()
        shutil.rmtree(workdir, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="build directory with velmaron-receiver")
    parser.add_argument("--latency-datagrams", type=int, default=1000, help="datagrams per latency run (10 ms each)")
    parser.add_argument("--skip-datagrams", type=int, default=100, help="leading datagrams left out of the figures")
    parser.add_argument("--cost-seconds", type=int, default=60, help="length of the CPU/RSS run")
    args = parser.parse_args()

    results = [measure_latency(args, p) for p in (100, 20)]
    cost = measure_cost(args)

    print("### Added latency: datagram sent → all its samples in the pw-record capture file\n")
    print("| prefill | floor (prefill + one 480-frame quantum) | median | 5th–95th percentile | min – max "
          "| median to its first sample | capture sample-exact |")
    print("|---|---|---|---|---|---|---|")
    for r in results:
        print(f"| {r['prefill_ms']} ms | {r['floor_ms']:.1f} ms | {r['median']:.1f} ms "
              f"| {r['p5']:.1f} – {r['p95']:.1f} ms | {r['min']:.1f} – {r['max']:.1f} ms "
              f"| {r['first_median']:.1f} ms | {'yes' if r['exact'] else 'NO'} |")
    print(f"\n{results[0]['count']} datagrams per run, after the first {args.skip_datagrams}.\n")

    print(f"### Cost over {cost['wall']:.0f} s of {cost['datagrams'] / cost['wall']:.0f} datagrams/s, recorder attached\n")
    print("| process | CPU time | CPU share | peak RSS |")
    print("|---|---|---|---|")
    for key, label in (("receiver", "velmaron-receiver (all threads)"), ("bare", "bare recv()+copy loop")):
        print(f"| {label} | {cost['cpu'][key] * 1000:.1f} ms | {100 * cost['cpu'][key] / cost['wall']:.3f} % "
              f"| {cost['rss'][key] / 1024:.1f} MiB |")
    ratio_cpu = cost["cpu"]["receiver"] / max(cost["cpu"]["bare"], 1e-9)
    ratio_rss = cost["rss"]["receiver"] / max(cost["rss"]["bare"], 1)
    print(f"| ratio receiver / bare | {ratio_cpu:.1f}× | | {ratio_rss:.1f}× |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
