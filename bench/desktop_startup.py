#!/usr/bin/env python3
"""Start-up benchmark of the desktop window.

Starts `velkor` several times (each in a fresh temporary home, on the X
display in $DISPLAY or on a private Xvfb) and reports
  - start to first paint: from the process start (its start time in
    /proc/<pid>/stat) to the page's first frame on screen, as the program logs
    it ("First paint of the window after N ms");
  - memory after start: the proportional set size (PSS), the resident size
    (RSS) and the unique set size (USS: pages no other process maps) summed
    over the program and every process it started (WebKit's web and network
    processes, its sandbox helpers), measured 2 s after the first paint, and
    the PSS of each process.
Goal on a developer machine: first paint under 1 s, memory (PSS) under 150 MB.
PSS shares a library's pages among all processes that map it: on a machine
where other programs run WebKit or Mesa too, the figure is lower than on one
where this program is their only user. USS does not depend on other
programs, so it is the figure to compare two builds by.

  python3 bench/desktop_startup.py [path/to/velkor] [runs]
"""
import os
import re
import select
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BIN = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/bench/apps/desktop/velkor")
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
# VELKOR_BENCH_MAPS=N prints the N largest mappings (PSS in MB) of each process.
MAPS = int(os.environ.get("VELKOR_BENCH_MAPS", "0"))


def start_xvfb():
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    num = b""
    while not num.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            raise SystemExit("Xvfb did not start")
        num += chunk
    os.close(r)
    return proc, ":" + num.decode().strip()


def tree(pid):
    """The process and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def memory_kb(pids):
    """PSS, RSS and USS (pages of these processes alone) summed, in kB."""
    pss = rss = uss = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
                    elif line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                        uss += int(line.split()[1])
        except OSError:
            pass
    return pss, rss, uss


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def mappings_kb(pid):
    """PSS by mapped file (anonymous memory under its kind), in kB."""
    out = {}
    name = None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                head = line.split()
                if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                    name = head[5] if len(head) > 5 else "[anon]"
                elif head and head[0] == "Pss:":
                    out[name] = out.get(name, 0) + int(head[1])
    except OSError:
        pass
    return out


def one_run(display):
    home = tempfile.mkdtemp(prefix="velkor-bench-")
    os.makedirs(os.path.join(home, ".config", "Velkor"))
    with open(os.path.join(home, ".config", "Velkor", "config.json"), "w") as f:
        f.write("{}")
    env = dict(os.environ)
    env.update({
        "HOME": home, "XDG_CONFIG_HOME": home + "/.config", "XDG_DATA_HOME": home + "/.local/share",
        "XDG_CACHE_HOME": home + "/.cache", "XDG_RUNTIME_DIR": home, "TMPDIR": home, "DISPLAY": display,
        "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent", "VELKOR_NO_BROWSER": "1",
        "VELKOR_ESOUI_API_URL": "http://127.0.0.1:9/v3/game/ESO", "VELKOR_ESOUI_URL": "http://127.0.0.1:9",
        "VELKOR_REGISTRY_URL": "http://127.0.0.1:9/registry",
    })
    env.pop("WAYLAND_DISPLAY", None)
    proc = subprocess.Popen([BIN, "--log-format", "text"], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    paint = None
    out = b""
    deadline = time.time() + 60
    while paint is None and time.time() < deadline:
        ready, _, _ = select.select([proc.stdout], [], [], 1)
        if ready:
            chunk = os.read(proc.stdout.fileno(), 65536)
            if not chunk:
                break
            out += chunk
            m = re.search(rb"First paint of the window after (\d+) ms", out)
            if m:
                paint = int(m.group(1))
    if paint is None:
        proc.kill()
        raise SystemExit("no first paint within 60 s:\n" + out.decode(errors="replace"))
    time.sleep(2)
    pids = tree(proc.pid)
    pss, rss, uss = memory_kb(pids)
    per_process = {}
    for p in pids:
        name = process_name(p)
        per_process[name] = per_process.get(name, 0) + memory_kb([p])[0]
        if MAPS:
            top = sorted(mappings_kb(p).items(), key=lambda kv: -kv[1])[:MAPS]
            print(f"  {name} ({p}): " + ", ".join(f"{os.path.basename(k)} {v / 1024:.1f}" for k, v in top))
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
    subprocess.run(["rm", "-rf", home])
    return paint, pss, rss, len(pids), per_process, uss


def main():
    if not os.access(BIN, os.X_OK):
        raise SystemExit(f"no program at {BIN} (build it first)")
    xvfb = None
    display = os.environ.get("DISPLAY", "")
    if not display:
        xvfb, display = start_xvfb()
    try:
        results = [one_run(display) for _ in range(RUNS)]
    finally:
        if xvfb:
            xvfb.terminate()
    paints = [r[0] for r in results]
    pss = [r[1] / 1024 for r in results]
    rss = [r[2] / 1024 for r in results]
    uss = [r[5] / 1024 for r in results]
    procs = results[-1][3]
    print(f"desktop start to first paint: median {statistics.median(paints):.0f} ms "
          f"(min {min(paints)}, max {max(paints)}, {RUNS} runs; goal < 1000 ms)")
    print(f"desktop memory after start, {procs} processes: PSS median {statistics.median(pss):.1f} MB, "
          f"RSS median {statistics.median(rss):.1f} MB, USS median {statistics.median(uss):.1f} MB (goal < 150 MB)")
    names = sorted({n for r in results for n in r[4]})
    print("  PSS median per process: " + ", ".join(
        f"{n} {statistics.median([r[4].get(n, 0) for r in results]) / 1024:.1f} MB" for n in names))


if __name__ == "__main__":
    main()
