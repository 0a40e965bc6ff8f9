#!/usr/bin/env python3
"""The installation's runs side by side with those of an earlier commit, run by upgrade-bench.sh
(which builds what it needs first).

Two payloads, packed as the installer's payload is packed: payload-bench.sh's "mixed" (v1) and
"mixed-v2", the same tree with every file changed (one byte of each flipped near its end, so that
a comparison of the installed file with the archive's reads it whole before it finds the
difference; a program, which the installer starts, and an empty file are given one more byte). Each build carries
each payload in its own VarnholtSetupBench.exe (v1, v2), and a copy of v2 with 64 bytes of its
payload flipped three quarters in (damaged). Every run is the whole process under wine64, in a
Wine prefix of the bench's own; each round runs every contender's sequence once, the contenders
in turns (their order alternates round by round), after one warm-up round that is not counted:
  fresh      v1 /InstallSlience true into an empty folder, no earlier key
  same       v1 again over it (the same version)
  failed     damaged v2 over v1: exit code 2, and every file of v1 back byte for byte with no
             temporary, kept file or journal left
  upgrade    v2 over v1
  uninstall  Uninstall.exe /S of v2: exit code 0, and none of the payload's files left
  small      the small version (each build's own VarnholtSetup.exe, carrying the product's few
             files) into the empty folder
  small-over the small version over v1 installed fresh (not timed) after small: the record names
             every file of v1, the run replaces a few
Every tree is hashed after every run. Reported: the median wall time of each run with min-max,
the median time until an install logged that it tells its listener (3014; an earlier commit may
have told before the earlier version's kept files were gone, and gone on after it),
the ratios of the medians (this build / the earlier one; an upgrade / the same build's fresh
install) and the machine's load. The install-folder check alone is timed by
folder_rules_bench.cpp, outside the product.
Usage: upgrade_bench.py BUILD EARLIER_NAME RUNS   (after upgrade-bench.sh has built both)
"""
import datetime
import hashlib
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import payload_bench  # noqa: E402  (prepare, tree_digest, stats, status_kb)
from rollback_bench import damaged_copy  # noqa: E402

WINE = "/usr/lib/wine/wine64"
SCENARIOS = ("fresh", "same", "failed", "upgrade", "uninstall", "small", "small-over")
INSTALLS = ("fresh", "same", "upgrade", "small", "small-over")


def make_v2(tree, tree_v2):
    """`tree` with every file changed: its size kept, but for programs and empty files."""
    shutil.rmtree(tree_v2, ignore_errors=True)
    shutil.copytree(tree, tree_v2)
    for folder, _, names in os.walk(tree_v2):
        for name in names:
            path = os.path.join(folder, name)
            data = bytearray(open(path, "rb").read())
            if data and not name.lower().endswith(".exe"):
                data[max(0, len(data) - 17)] ^= 0x01
            else:
                data += b"2"  # past a program's image: it still starts
            open(path, "wb").write(data)


def prepare_v2(build):
    """The v2 payload beside the v1 one: (tree, stored payload)."""
    tree, _, _ = payload_bench.prepare("mixed", build, pack=False)
    folder = os.path.join(build, "bench-payload", "mixed-v2")
    tree_v2, stored = os.path.join(folder, "tree"), os.path.join(folder, "APP.7Z")
    stamp = os.path.join(folder, "recipe.stamp")
    want = payload_bench.recipe_hash() + hashlib.sha256(open(__file__, "rb").read()).hexdigest()
    if os.path.exists(stamp) and open(stamp).read() == want and os.path.exists(stored):
        return tree_v2, stored
    print(f"mixed-v2: packing the payload into {folder}")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    make_v2(tree, tree_v2)
    subprocess.run([sys.executable, os.path.join(payload_bench.ROOT, "resources", "make_payload.py"),
                    tree_v2, stored], check=True)
    open(stamp, "w").write(want)
    return tree_v2, stored


def quiet(argv, env):
    subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def timed(argv, env):
    start = time.monotonic()
    code = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode
    return time.monotonic() - start, code


def check_tree(install_dir, expected, what):
    """Every payload file holds the expected bytes, and nothing of a run is left beside them."""
    got = payload_bench.tree_digest(install_dir) if os.path.isdir(install_dir) else {}
    wrong = [p for p, h in expected.items() if got.get(p) != h]
    leftovers = [p for p in got if os.path.basename(p).lower().startswith("~vh")
                 or os.path.basename(p).lower() == "install.journal"]
    for folder, subfolders, _ in os.walk(install_dir):
        leftovers += [os.path.join(folder, d) for d in subfolders if d.lower().startswith("~vh")]
    if wrong or leftovers:
        raise SystemExit(f"{what}: {len(wrong)} files differ (e.g. {wrong[:1]}), "
                         f"leftovers {leftovers[:3]}")


def log_size(temp):
    """The size of every daily log of the installers (Install_<date>.log) in `temp`."""
    try:
        return {n: os.path.getsize(os.path.join(temp, n)) for n in os.listdir(temp)
                if n.startswith("Install_") and n.endswith(".log")}
    except FileNotFoundError:
        return {}


def told_after(temp, before, started):
    """Seconds from `started` (time.time()) to the line by which a silent install's run logged that
    it was told a success ("silent installation finished"), in the daily log since `before`; None
    when the run logged none."""
    text = ""
    for name, size in log_size(temp).items():
        with open(os.path.join(temp, name), "rb") as f:
            f.seek(before.get(name, 0))
            text += f.read().decode("utf-8", errors="replace")
    m = re.search(r"^\[([0-9-]+ [0-9:.]+)\] .*silent installation finished", text, re.M)
    if not m:
        return None
    return datetime.datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S.%f").timestamp() - started


def main():
    build = os.path.abspath(sys.argv[1])
    earlier = sys.argv[2]
    runs = int(sys.argv[3])
    work = os.path.join(build, "bench-payload", "upgrade")
    tree_v1, _, _ = payload_bench.prepare("mixed", build, pack=False)
    tree_v2, stored_v2 = prepare_v2(build)
    expected = {"v1": payload_bench.tree_digest(tree_v1), "v2": payload_bench.tree_digest(tree_v2)}
    contenders = {}
    for name in ("this", earlier):
        setups = {v: os.path.join(work, f"{name}-{v}.exe") for v in ("v1", "v2", "small")}
        for path in setups.values():
            if not os.path.exists(path):
                raise SystemExit(f"{path} is missing: run upgrade-bench.sh")
        setups["damaged"] = os.path.join(work, f"{name}-damaged.exe")
        # The small version's files as that build staged them (upgrade-bench.sh copies them).
        expected[f"small-{name}"] = payload_bench.tree_digest(os.path.join(work, f"{name}-small.tree"))
        damaged_copy(setups["v2"], setups["damaged"], stored_v2)
        contenders[name] = setups

    prefix = os.path.join(build, "bench-payload", "prefix")
    if not os.path.exists(os.path.join(prefix, ".varnholt-ready")):
        shutil.rmtree(prefix, ignore_errors=True)
        shutil.copytree(os.path.join(build, "wineprefix"), prefix, symlinks=True)
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    subprocess.Popen(["/usr/lib/wine/wineserver", "-p", "900"], env=env).wait()
    user = subprocess.run(["whoami"], capture_output=True, text=True).stdout.strip()
    local = os.path.join(prefix, "drive_c", "users", user, "AppData", "Local")
    install_dir = os.path.join(local, "Programs", "Varnholt")
    temp = os.path.join(prefix, "drive_c", "users", user, "Temp")  # the installers' logs

    print(f"small version: {len(expected['small-this'])} files; "
          f"payload: {len(expected['v1'])} files, "
          f"{sum(os.path.getsize(os.path.join(tree_v1, p)) for p in expected['v1']) / 1048576:.0f} MB; "
          f"contenders: this build, {earlier}; {runs} rounds after a warm-up")
    results = {(n, s): [] for n in contenders for s in SCENARIOS}
    toldAt = {}  # (contender, scenario): seconds to the logged success
    for rnd in range(runs + 1):
        order = list(contenders) if rnd % 2 == 0 else list(reversed(contenders))
        for name in order:
            setups = contenders[name]
            def reset():
                quiet([WINE, "reg", "delete", "HKCU\\Software\\Varnholt", "/f"], env)
                quiet([WINE, "reg", "delete",
                       "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnholt",
                       "/f"], env)
                shutil.rmtree(install_dir, ignore_errors=True)
            reset()
            steps = (("fresh", [WINE, setups["v1"], "/InstallSlience", "true"], 0, "v1"),
                     ("same", [WINE, setups["v1"], "/InstallSlience", "true"], 0, "v1"),
                     ("failed", [WINE, setups["damaged"], "/InstallSlience", "true"], 2, "v1"),
                     ("upgrade", [WINE, setups["v2"], "/InstallSlience", "true"], 0, "v2"),
                     ("uninstall", [WINE, os.path.join(install_dir, "Uninstall.exe"), "/S"], 0, None),
                     ("small", [WINE, setups["small"], "/InstallSlience", "true"], 0, f"small-{name}"),
                     ("large", [WINE, setups["v1"], "/InstallSlience", "true"], 0, "v1"),
                     ("small-over", [WINE, setups["small"], "/InstallSlience", "true"], 0,
                      f"small-{name}"))
            for scenario, argv, want, version in steps:
                if scenario == "large":
                    reset()
                os.sync()
                logged = log_size(temp)
                started = time.time()
                wall, code = timed(argv, env)
                if code != want:
                    raise SystemExit(f"{name} {scenario}, round {rnd}: exit code {code}, expected {want}")
                if version:
                    check_tree(install_dir, expected[version], f"{name} {scenario}, round {rnd}")
                else:
                    left = [p for p in expected["v2"] if os.path.exists(os.path.join(install_dir, p))]
                    if left:
                        raise SystemExit(f"{name} uninstall, round {rnd}: {len(left)} files left")
                if rnd and scenario in SCENARIOS:
                    results[(name, scenario)].append(wall)
                    told = told_after(temp, logged, started) if version and want == 0 else None
                    if told is not None:
                        toldAt.setdefault((name, scenario), []).append(told)
        print(f"  {'warm-up' if rnd == 0 else f'round {rnd}'} done, every tree checked")

    this, base = "this", earlier
    med = {k: payload_bench.stats(v)[0] for k, v in results.items()}
    print(f"\n  {'run':<10} {'this build s':>22} {earlier + ' s':>22} {'this / earlier':>15}")
    for s in SCENARIOS:
        cells = []
        for n in (this, base):
            m, lo, hi = payload_bench.stats(results[(n, s)])
            cells.append(f"{m:6.2f} ({lo:.2f}-{hi:.2f})")
        print(f"  {s:<10} {cells[0]:>22} {cells[1]:>22} {med[(this, s)] / med[(base, s)]:>15.2f}")
    print("\n  until the run logged that it tells its listener (3014), s:")
    for s in INSTALLS:
        cells = []
        for n in (this, base):
            v = toldAt.get((n, s))
            cells.append("%6.2f" % payload_bench.stats(v)[0] if v else "     -")
        print(f"  {s:<10} {cells[0]:>22} {cells[1]:>22}")
    print("\n  within each build, median / its fresh install (goal for same and upgrade: <= 1.5):")
    for n in (this, base):
        print(f"  {n:<14} " + "  ".join(f"{s} {med[(n, s)] / med[(n, 'fresh')]:.2f}"
                                        for s in SCENARIOS[1:5]))
    print("  small version over v1 / the small version fresh (goal: <= 1.5):")
    for n in (this, base):
        print(f"  {n:<14} {med[(n, 'small-over')] / med[(n, 'small')]:.2f}")
    print(f"\nmachine: {os.cpu_count()} cores, load average now "
          f"{' '.join(open('/proc/loadavg').read().split()[:3])}")


if __name__ == "__main__":
    main()
