#!/usr/bin/env python3
"""Start-up of velkor-cli as a whole process, against programs doing the same
walk: `velkor-cli --version`, and `velkor-cli list -o json` over a 455-folder
AddOns tree (the dannystewart tree of the shared fixtures five times, made with
make-addons-tree, the category list cached on disk as after any earlier run)
against `find AddOns -type d` on the same tree.

usage: cli_startup.py VELKOR_CLI [RUNS]

Prints the median and the fastest wall-clock time of each. Goals: --version
under 5 ms, list at most 1.3 times find.
"""
import os, shutil, statistics, subprocess, sys, tempfile, time

def timed(cmd, runs, env=None):
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, check=True)  # warm
    xs = []
    for _ in range(runs):
        t = time.perf_counter()
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        xs.append((time.perf_counter() - t) * 1000)
    return statistics.median(xs), min(xs)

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
        finally:
            shutil.rmtree(work, ignore_errors=True)
    else:
        print("fixtures or make-addons-tree not present: list benchmark skipped")
    print(f"{'what':45} {'median ms':>10} {'fastest ms':>11}")
    for name, med, best in rows:
        print(f"{name:45} {med:10.2f} {best:11.2f}")
    if len(rows) == 4:
        print(f"list / find: {rows[3][1] / rows[2][1]:.2f} (median), {rows[3][2] / rows[2][2]:.2f} (fastest)")

if __name__ == "__main__":
    main()
