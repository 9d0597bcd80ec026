#!/usr/bin/env python3
"""Start-up of velkor-cli as a whole process, against programs doing the same
walk: `velkor-cli --version`, and `velkor-cli list -o json` over a 455-folder
AddOns tree (the dannystewart tree of the shared fixtures five times, made with
make-addons-tree, the category list cached on disk as after any earlier run)
against `find AddOns -type d` on the same tree.

usage: cli_startup.py VELKOR_CLI [RUNS]

Prints the median and the fastest wall-clock time of each and the median CPU
time (user + system) of the process. On a machine shared with other work the
wall times follow the load; the CPU times much less, and the instruction
counts (valgrind's callgrind, when installed) not at all, so those two are
the figures to compare between builds. Also lists the shared objects the
program loads at start. Goals: --version under 5 ms, list at most 1.3 times
find.
"""
import os, re, shutil, statistics, subprocess, sys, tempfile, time

def run_once(cmd, env):
    """Wall-clock and CPU time of one run, in milliseconds."""
    quiet = [(os.POSIX_SPAWN_OPEN, fd, os.devnull, os.O_WRONLY, 0) for fd in (1, 2)]
    t = time.perf_counter()
    pid = os.posix_spawnp(cmd[0], cmd, env if env is not None else os.environ, file_actions=quiet)
    _, _, usage = os.wait4(pid, 0)
    wall = (time.perf_counter() - t) * 1000
    return wall, (usage.ru_utime + usage.ru_stime) * 1000

def timed(cmd, runs, env=None):
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, check=True)  # warm
    walls, cpus = zip(*(run_once(cmd, env) for _ in range(runs)))
    return statistics.median(walls), min(walls), statistics.median(cpus)

def instructions(cmd, env=None):
    """Instructions the program executes (callgrind), or None without valgrind."""
    if shutil.which("valgrind") is None:
        return None
    r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + cmd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, text=True)
    m = re.search(r"Collected : (\d+)", r.stderr)
    return int(m.group(1)) if m else None

def loaded_at_start(cli):
    """The shared objects the dynamic loader maps before main (as ldd lists them)."""
    env = dict(os.environ, LD_TRACE_LOADED_OBJECTS="1")
    out = subprocess.run([cli], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True).stdout
    names = [line.split()[0] for line in out.splitlines() if line.strip()]
    return [n for n in names if not n.startswith("linux-vdso")]

def main():
    if len(sys.argv) < 2:
        print(__doc__); sys.exit(2)
    cli = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    fixtures = os.environ.get("VELKOR_FIXTURES_DIR") or os.path.join(root, "..", "shared", "fixtures")
    tool = os.path.join(fixtures, "..", "tools", "make-addons-tree")
    tree = os.path.join(fixtures, "addons", "dannystewart-eso-2022")
    rows = []
    rows.append(("true (process floor)",) + timed(["true"], runs))
    rows.append(("velkor-cli --version",) + timed([cli, "--version"], runs))
    counts = [("velkor-cli --version", instructions([cli, "--version"]))]
    if os.path.exists(tool) and os.path.exists(tree):
        work = tempfile.mkdtemp(prefix="velkor-cli-bench-")
        try:
            subprocess.run([tool, tree, work, "--copies", "5"], stdout=subprocess.DEVNULL, check=True)
            addons = os.path.join(work, "AddOns")
            home = os.path.join(work, "home")
            env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
            for k in [k for k in env if k.startswith("VELKOR_")]:
                del env[k]
            # A player who has used velkor-cli before has the category list
            # (kept a week) on disk; nothing may reach the network here.
            env["VELKOR_ESOUI_API_URL"] = "http://127.0.0.1:9/v3/game/ESO"
            cache = os.path.join(home, ".config", "Velkor", "providers", "esoui", "cache")
            os.makedirs(cache, exist_ok=True)
            shutil.copyfile(os.path.join(fixtures, "esoui-catalog", "categorylist.json"),
                            os.path.join(cache, "categorylist.json"))
            subprocess.run([cli, "context", "add", "Live", addons], env=env, stdout=subprocess.DEVNULL, check=True)
            folders = len(os.listdir(addons))
            rows.append((f"find AddOns -type d ({folders} folders)",) + timed(["find", addons, "-type", "d"], runs))
            rows.append(("velkor-cli list -o json",) + timed([cli, "list", "-o", "json"], runs, env))
            counts.append(("velkor-cli list -o json", instructions([cli, "list", "-o", "json"], env)))
        finally:
            shutil.rmtree(work, ignore_errors=True)
    else:
        print("fixtures or make-addons-tree not present: list benchmark skipped")
    print(f"{'what':45} {'median ms':>10} {'fastest ms':>11} {'CPU ms':>8}")
    for name, med, best, cpu in rows:
        print(f"{name:45} {med:10.2f} {best:11.2f} {cpu:8.2f}")
    if len(rows) == 4:
        print(f"list / find: {rows[3][1] / rows[2][1]:.2f} (median), {rows[3][2] / rows[2][2]:.2f} (fastest), "
              f"{rows[3][3] / rows[2][3]:.2f} (CPU)")
    for name, n in counts:
        print(f"instructions, {name}: " + (f"{n / 1e6:.2f} M" if n is not None else "valgrind not installed"))
    objects = loaded_at_start(cli)
    print(f"shared objects loaded at start: {len(objects)} ({', '.join(objects)})")

if __name__ == "__main__":
    main()
