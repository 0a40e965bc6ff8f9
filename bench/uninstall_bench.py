#!/usr/bin/env python3
"""Wall time of a quiet uninstall (Uninstall.exe /S) under Wine, for several builds of the
uninstaller side by side, interleaved round by round.

Each round installs the product silently into its default folder in the build's Wine prefix, makes the
installation large (N recorded files in folders of ten, as if the payload had carried them), puts
the uninstaller under test in place of the installed one, and times its quiet run until it ends
(the launcher ends once its copy has told it the outcome). The silent install's own time is shown
beside it. Prints the median and the spread of each.

Usage: bench/uninstall_bench.py <build folder> <rounds> <files> NAME=Uninstall.exe [NAME=...]
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

build, rounds, files = os.path.abspath(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
variants = [arg.split("=", 1) for arg in sys.argv[4:]]
prefix = os.path.join(build, "wineprefix")
user = os.listdir(os.path.join(prefix, "drive_c", "users"))
user = [u for u in user if u not in ("Public",)][0]
# The per-user default folder (Wine sets %LOCALAPPDATA% from the prefix, whatever the host says).
install_win = f"C:\\users\\{user}\\AppData\\Local\\Programs\\Varnholt"
install_dir = os.path.join(prefix, "drive_c", "users", user, "AppData", "Local", "Programs", "Varnholt")
env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
wine = "/usr/lib/wine/wine64"
setup = os.path.join(build, "qvoinstaller", "VarnholtSetup.exe")


def run(args):
    began = time.monotonic()
    code = subprocess.call([wine] + args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return code, time.monotonic() - began


def install():
    shutil.rmtree(install_dir, ignore_errors=True)
    code, took = run([setup, "/InstallSlience", "true"])
    assert code == 0, f"the silent install ended with {code}"
    record = os.path.join(install_dir, "uninstall.files")
    with open(record, "ab") as out:
        for i in range(files):
            folder = os.path.join(install_dir, "bulk", f"d{i // 10:04d}")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, f"f{i}.dat"), "wb") as f:
                f.write(b"bulk %d" % i)
            out.write(f"bulk\\d{i // 10:04d}\\f{i}.dat\r\n".encode())
    return took


subprocess.call(["/usr/lib/wine/wineserver", "-p"], env=env)
times = {name: [] for name, _ in variants}
installs = []
for r in range(rounds):
    for name, exe in variants:
        installs.append(install())
        shutil.copyfile(exe, os.path.join(install_dir, "Uninstall.exe"))
        code, took = run([install_win + "\\Uninstall.exe", "/S"])
        assert code == 0 and not os.path.exists(install_dir), f"{name}: exit {code}"
        times[name].append(took)
print(f"{files} extra files, {rounds} rounds, medians (min-max):")
print(f"  silent install      {statistics.median(installs):6.2f} s ({min(installs):.2f}-{max(installs):.2f})")
for name, values in times.items():
    print(f"  uninstall {name:10s}{statistics.median(values):6.2f} s ({min(values):.2f}-{max(values):.2f})")
