#!/usr/bin/env python3
"""What an installation run's rollback costs: two installers carrying the same payload (the bench
payload of payload-bench.sh, "mixed"), run silently under wine64, interleaved, each scenario once per
repetition after one warm-up repetition that is not counted:
  first     a first installation into an empty sandbox
  over      an installation over the one before (every file replaced)
  failed    an installation over the one before whose payload is damaged three quarters in (a copy of
            the installer with 64 bytes of the payload flipped): it fails with exit code 2; the one
            with the rollback puts the earlier installation back, the other leaves what it wrote
Wall time of each run (the whole process, start to exit), median with min-max.
Usage: rollback_bench.py NAME=SETUP.exe NAME=SETUP.exe [repetitions, default 7]
"""
import os
import shutil
import subprocess
import sys
import time

WINE = "/usr/lib/wine/wine64"


def damaged_copy(setup, out, payload_path=None):
    """A copy of `setup` whose payload resource (`payload_path`, by default $BENCH_PAYLOAD: the
    payload as stored in the resource) has 64 bytes flipped three quarters in: the resource bytes
    are found in the file and changed in place, so the image keeps its layout."""
    data = bytearray(open(setup, "rb").read())
    payload = open(payload_path or os.environ["BENCH_PAYLOAD"], "rb").read()
    at = data.find(payload[:4096])
    if at < 0:
        raise SystemExit(f"the payload is not in {setup}")
    start = at + len(payload) * 3 // 4
    for i in range(start, start + 64):
        data[i] ^= 0x5A
    open(out, "wb").write(data)
    return out


def run(argv, env):
    start = time.monotonic()
    code = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode
    return time.monotonic() - start, code


def stats(values):
    v = sorted(values)
    n = len(v)
    return (v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2), v[0], v[-1]


def main():
    contenders = dict(a.split("=", 1) for a in sys.argv[1:] if "=" in a)
    rest = [a for a in sys.argv[1:] if "=" not in a]
    runs = int(rest[0]) if rest else 7
    work = "/tmp/rollback-bench"
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    damaged = {n: damaged_copy(s, os.path.join(work, f"{n}-damaged.exe")) for n, s in contenders.items()}
    env = dict(os.environ, WINEDEBUG="-all")
    install_dir = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", os.environ.get("USER", "root"),
                               "AppData", "Local", "Programs", "Varnholt")
    results = {(n, s): [] for n in contenders for s in ("first", "over", "failed")}
    for rep in range(runs + 1):
        for name, setup in contenders.items():
            # The installation's folder and key go before the first installation (Wine takes
            # %LOCALAPPDATA% from the prefix, not from the environment).
            reg = [WINE, "reg", "delete", "HKCU\\Software\\Varnholt", "/f"]
            subprocess.run(reg, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            shutil.rmtree(install_dir, ignore_errors=True)
            os.sync()
            for scenario, exe, expected in (("first", setup, 0), ("over", setup, 0),
                                            ("failed", damaged[name], 2)):
                os.sync()
                wall, code = run([WINE, exe, "/InstallSlience", "true"], env)
                if code != expected:
                    raise SystemExit(f"{name} {scenario}: exit code {code}, expected {expected}")
                if rep:
                    results[(name, scenario)].append(wall)
    print(f"{runs} interleaved repetitions (after one warm-up), wall seconds, median (min-max):")
    for scenario in ("first", "over", "failed"):
        row = "  ".join(f"{n}: {stats(results[(n, scenario)])[0]:.2f} "
                        f"({stats(results[(n, scenario)])[1]:.2f}-{stats(results[(n, scenario)])[2]:.2f})"
                        for n in contenders)
        print(f"  {scenario:7s} {row}")
    print("load average:", open("/proc/loadavg").read().split()[:3])


if __name__ == "__main__":
    main()
