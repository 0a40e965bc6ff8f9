#!/usr/bin/env python3
"""Speed, CPU time and memory of the payload extraction against native 7-Zip, run by
payload-bench.sh (which builds what it needs first).

Two payloads are packed by resources/make_payload.py, exactly as the installer's payload is packed,
into the build folder (bench-payload/<name>/), and packed again only when their recipe changes (the
stamp holds a hash of the recipe below and of make_payload.py):
  mixed  the staged product, 32 MB of C headers, generated prose, 30 MB of Windows PE code (Wine's
         DLLs, for the x86 filter) and 30 MB that does not compress (as images and archives)
  text   the staged product, every mingw-w64 header (63 MB) and generated prose
Every contender runs as a whole process; each repetition runs all of them once, interleaved, after
one warm-up repetition that is not counted, so that a burst of load on the machine hits all alike:
  native   7zz x -mmt1                                  (Linux, one thread)
  file     extract_bench.exe file    under wine64      (the archive read through a file stream)
  memory   extract_bench.exe memory  under wine64      (the archive mapped, as the resource is)
  run      extract_bench.exe run     under wine64      (mapped, inside an installation run: begun,
                                                        journalled, held, committed; a fresh install)
  test     7zz t -mmt1              \\  decoding alone, nothing written
  decode   extract_bench.exe decode /  (ours: the extraction's decoding on one thread)
  floor    extract_bench.exe floor 3   (nothing decoded: the same files, zero-filled to their sizes,
                                        created, written, stamped and closed by three threads, the
                                        count that writes them fastest under Wine here; what Wine
                                        alone takes for the files, which no extraction can beat)
  install  VarnholtSetupBench.exe /InstallSlience true  (the installer carrying the mixed payload)
  test-i686    Debian's 32-bit 7zz t -mmt1          \  the 32-bit build's decoding, when it is built
  decode-i686  the i686 extract_bench.exe decode /  (both run by the same i386 emulator, qemu-user:
                                                    this kernel runs no 32-bit code, so only the
                                                    ratio of their CPU times means anything)
Measured per run: wall time, user+sys CPU time of the process (wait4), and memory sampled from
/proc every 2 ms: the private peak (RssAnon: what Windows counts as private bytes is, under Wine,
the process's anonymous memory) and the total resident peak (VmHWM, mostly the mapped program file
with its payload). Every output tree is compared with the packed tree after every run, by content
(the floor's by names and sizes).
Reported: median with min-max per contender, ratios of medians, and the machine's load.
"""
import hashlib
import os
import random
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
WINE = "/usr/lib/wine/wine64"
RECIPE_VERSION = "2"  # bump when the trees below change


def make_tree(name, stage, tree):
    """Fills `tree` with the named payload's files, the same bytes on every machine of this kind."""
    shutil.copytree(stage, tree)
    rng = random.Random(1)
    words = ["install", "payload", "runtime", "folder", "window", "registry", "service", "shortcut",
             "script", "engine", "progress", "language", "version", "update", "product", "desktop",
             "archive", "stream"]

    def copy_headers(limit):
        total = 0
        source = "/usr/share/mingw-w64/include"
        for folder, _, names in sorted(os.walk(source)):
            for file_name in sorted(names):
                path = os.path.join(folder, file_name)
                size = os.path.getsize(path)
                if total + size > limit:
                    continue
                dest = os.path.join(tree, "text", "headers", os.path.relpath(path, source))
                os.makedirs(os.path.dirname(dest), exist_ok=True)
                shutil.copyfile(path, dest)
                total += size

    def prose(chapters, lines):
        os.makedirs(os.path.join(tree, "text", "generated"), exist_ok=True)
        for i in range(chapters):
            with open(os.path.join(tree, "text", "generated", f"chapter{i}.txt"), "w") as f:
                f.write("\n".join(" ".join(rng.choice(words) for _ in range(12))
                                  for _ in range(lines)))

    if name == "mixed":
        copy_headers(32 << 20)
        prose(2, 50000)
        os.makedirs(os.path.join(tree, "bin"))
        total = 0
        dlls = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
        for dll in sorted(os.listdir(dlls)):
            if not dll.endswith(".dll"):
                continue
            size = os.path.getsize(os.path.join(dlls, dll))
            if total + size > 30 << 20:
                continue
            shutil.copyfile(os.path.join(dlls, dll), os.path.join(tree, "bin", dll))
            total += size
        os.makedirs(os.path.join(tree, "packed"))
        for i in range(1, 4):
            with open(os.path.join(tree, "packed", f"blob{i}.bin"), "wb") as f:
                f.write(rng.randbytes(10 << 20))
    elif name == "text":
        copy_headers(1 << 40)
        prose(4, 60000)
    else:
        raise ValueError(name)


def recipe_hash():
    digest = hashlib.sha256(RECIPE_VERSION.encode())
    for path in (os.path.abspath(__file__), os.path.join(ROOT, "resources", "make_payload.py")):
        with open(path, "rb") as f:
            digest.update(f.read())
    return digest.hexdigest()


def prepare(name, build, pack=True):
    """The payload `name` in the build folder: (tree, payload as stored, archive in order). Packs it
    when missing or packed from another recipe, or with `pack` false stops then."""
    folder = os.path.join(build, "bench-payload", name)
    tree, stored, plain = (os.path.join(folder, n) for n in ("tree", "APP.7Z", "payload.7z"))
    stamp = os.path.join(folder, "recipe.stamp")
    want = recipe_hash()
    if os.path.exists(stamp) and open(stamp).read() == want and os.path.exists(plain):
        if pack:
            print(f"{name}: reusing the payload packed from the same recipe in {folder}")
        return tree, stored, plain
    if not pack:
        raise SystemExit(f"{name}: the payload's recipe changed after it was packed and the bench "
                         "programs built: run payload-bench.sh again")
    print(f"{name}: packing the payload into {folder}")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    make_tree(name, os.path.join(build, "resources", "payload"), tree)
    subprocess.run([sys.executable, os.path.join(ROOT, "resources", "make_payload.py"), tree, stored],
                   check=True)
    data = bytearray(open(stored, "rb").read())
    data[0], data[1] = data[1], data[0]
    open(plain, "wb").write(data)
    open(stamp, "w").write(want)
    return tree, stored, plain


def status_kb(pid, key):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError):
        pass
    return None


def measure(argv, env=None):
    """Runs argv to its end: (wall s, user+sys s, private peak MB, resident peak MB, stdout)."""
    out_path = f"/tmp/payload-bench-{os.getpid()}.out"
    with open(out_path, "wb") as out:
        start = time.monotonic()
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.DEVNULL, env=env)
        anon = hwm = 0
        while True:
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                break
            a = status_kb(proc.pid, "RssAnon")
            h = status_kb(proc.pid, "VmHWM")
            anon = max(anon, a or 0)
            hwm = max(hwm, h or 0)
            time.sleep(0.002)
        wall = time.monotonic() - start
    text = open(out_path, "rb").read().decode(errors="replace")
    os.unlink(out_path)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise SystemExit(f"{argv[0]} {' '.join(argv[1:3])} exited with {code}: {text[:300]}")
    hwm = max(hwm, usage.ru_maxrss)
    return wall, usage.ru_utime + usage.ru_stime, anon / 1024, hwm / 1024, text


def tree_digest(root):
    """Relative path -> sha256 of every file under root."""
    result = {}
    for folder, _, names in os.walk(root):
        for file_name in names:
            path = os.path.join(folder, file_name)
            with open(path, "rb") as f:
                result[os.path.relpath(path, root)] = hashlib.sha256(f.read()).hexdigest()
    return result


def stats(values):
    v = sorted(values)
    n = len(v)
    median = v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2
    return median, v[0], v[-1]


def winpath(path):
    return "Z:" + path.replace("/", "\\")


def main():
    if sys.argv[1] == "prepare":  # prepare BUILD NAMES: packs what is missing or stale
        for name in dict.fromkeys(sys.argv[3].split(",")):
            prepare(name, os.path.abspath(sys.argv[2]))
        return
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2])
    names = sys.argv[3].split(",")
    setup = os.path.join(build, "bench", "VarnholtSetupBench.exe")
    bench = os.path.join(build, "bench", "extract_bench.exe")
    work = os.path.join(build, "bench-payload", "runs")
    os.makedirs(work, exist_ok=True)
    test_prefix = os.path.join(build, "wineprefix")
    install_prefix = os.path.join(build, "bench-payload", "prefix")
    if not os.path.exists(os.path.join(install_prefix, ".varnholt-ready")):
        shutil.rmtree(install_prefix, ignore_errors=True)
        shutil.copytree(test_prefix, install_prefix, symlinks=True)
    user = subprocess.run(["whoami"], capture_output=True, text=True).stdout.strip()
    install_dir = os.path.join(install_prefix, "drive_c", "users", user, "AppData", "Local",
                               "Programs", "Varnholt")
    env_test = dict(os.environ, WINEPREFIX=test_prefix, WINEDEBUG="-all")
    i686_bench = os.path.join(os.path.dirname(build), "i686", "bench", "extract_bench.exe")
    i386_7zz = os.path.join(build, "bench-payload", "7zip-i386", "usr", "bin", "7zz")
    with_i686 = os.path.exists(i686_bench) and os.path.exists(i386_7zz)
    if not with_i686:
        print("no 32-bit rows: they need the i686 build (scripts/build.sh i686) and "
              "payload-bench.sh's copy of Debian's 32-bit 7zz")
    env_install = dict(os.environ, WINEPREFIX=install_prefix, WINEDEBUG="-all")
    for env in (env_test, env_install):
        subprocess.Popen(["/usr/lib/wine/wineserver", "-p", "900"], env=env,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL).wait()

    for name in names:
        tree, _, plain = (os.path.abspath(p) for p in prepare(name, build, pack=False))
        expected = tree_digest(tree)
        listing = subprocess.run(["7zz", "l", "-slt", plain], capture_output=True, text=True).stdout
        blocks = next((l.split("= ")[1] for l in listing.splitlines() if l.startswith("Blocks = ")), "?")
        sizes = {p: os.path.getsize(os.path.join(tree, p)) for p in expected}
        unpacked = sum(sizes.values())
        print(f"\n{name}: {unpacked / 1048576:.0f} MB unpacked in {len(expected)} files, "
              f"{os.path.getsize(plain) / 1048576:.1f} MB archive, {blocks} solid blocks")

        def out_dir(contender):
            return os.path.join(work, contender)

        listing_path = os.path.join(work, f"{name}.list")
        with open(listing_path, "w", encoding="utf-8") as f:
            for path in sorted(sizes):
                f.write(f"{sizes[path]} {path}\n")

        contenders = {
            "native": (["7zz", "x", "-mmt1", "-y", "-bso0", "-bsp0", "-o" + out_dir("native"), plain],
                       None, out_dir("native")),
            "file": ([WINE, bench, winpath(plain), winpath(out_dir("file")), "file"], env_test,
                     out_dir("file")),
            "memory": ([WINE, bench, winpath(plain), winpath(out_dir("memory")), "memory"], env_test,
                       out_dir("memory")),
            "run": ([WINE, bench, winpath(plain), winpath(out_dir("run")), "run"], env_test,
                    out_dir("run")),
            "test": (["7zz", "t", "-mmt1", "-bso0", "-bsp0", plain], None, None),
            "decode": ([WINE, bench, winpath(plain), winpath(out_dir("unused")), "decode", "1"],
                       env_test, None),
            "floor": ([WINE, bench, winpath(listing_path), winpath(out_dir("floor")), "floor", "3"],
                      env_test, out_dir("floor")),
        }
        if with_i686:
            contenders["test-i686"] = ([i386_7zz, "t", "-mmt1", "-bso0", "-bsp0", plain], None, None)
            contenders["decode-i686"] = (["/usr/lib/wine/wine", i686_bench, winpath(plain), "x",
                                          "decode", "1"], env_test, None)
        if name == "mixed":
            contenders["install"] = ([WINE, setup, "/InstallSlience", "true"], env_install, install_dir)

        results = {c: [] for c in contenders}
        for run in range(runs + 1):
            for contender, (argv, env, output) in contenders.items():
                if output:
                    shutil.rmtree(output, ignore_errors=True)
                if contender == "install":
                    subprocess.run([WINE, "reg", "delete", "HKCU\\Software\\Varnholt", "/f"],
                                   env=env_install, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                os.sync()
                result = measure(argv, env)
                if (contender in ("file", "memory", "run", "decode", "floor", "decode-i686")
                        and "result=0" not in result[4]) or (contender == "run" and
                                                             "ended=1" not in result[4]):
                    raise SystemExit(f"{contender}: {result[4].strip()}")
                if contender == "floor":
                    got = {os.path.relpath(os.path.join(d, f), output):
                           os.path.getsize(os.path.join(d, f))
                           for d, _, fs in os.walk(output) for f in fs}
                    if got != sizes:
                        raise SystemExit(f"floor, run {run}: the files differ from the payload's")
                elif output:
                    got = tree_digest(output)
                    if contender == "install":
                        # The product writes files of its own when the installer starts it.
                        missing = [p for p, h in expected.items() if got.get(p) != h]
                    else:
                        missing = sorted(set(got.items()) ^ set(expected.items()))
                    if missing:
                        raise SystemExit(f"{contender}, run {run}: the tree differs from the payload "
                                         f"({len(missing)} files, e.g. {missing[0]})")
                if run > 0:
                    results[contender].append(result[:4])
            print(f"  {'warm-up' if run == 0 else f'run {run}'} done, every tree checked")

        print(f"\n  {'contender':<11} {'wall s median (min-max)':>24} {'user+sys s':>20} "
              f"{'private peak MB':>17} {'resident peak MB':>17}")
        medians = {}
        for contender, values in results.items():
            wall, cpu, anon, hwm = (stats([v[i] for v in values]) for i in range(4))
            medians[contender] = (wall[0], cpu[0])
            print(f"  {contender:<11} {wall[0]:6.2f} ({wall[1]:.2f}-{wall[2]:.2f})      "
                  f"{cpu[0]:6.2f} ({cpu[1]:.2f}-{cpu[2]:.2f}) {anon[2]:10.1f} max {hwm[2]:10.1f} max")
        native, file_, memory = medians["native"], medians["file"], medians["memory"]
        print(f"\n  extraction, native wall / ours (goal >= 1.0): file {native[0] / file_[0]:.2f}, "
              f"memory {native[0] / memory[0]:.2f}")
        print(f"  extraction of a fresh install in an installation run, native wall / ours "
              f"(goal >= 1.0): {native[0] / medians['run'][0]:.2f}")
        print(f"  extraction CPU, ours / native: file {file_[1] / native[1]:.2f}, "
              f"memory {memory[1] / native[1]:.2f}")
        print(f"  Wine's floor for these files (nothing decoded), native wall / floor: "
              f"{native[0] / medians['floor'][0]:.2f}; ours / floor: file {file_[0] / medians['floor'][0]:.2f}")
        print(f"  decoding alone on one thread, CPU ours / 7zz t -mmt1 (goal <= 1.1): "
              f"{medians['decode'][1] / medians['test'][1]:.2f}; wall {medians['decode'][0] / medians['test'][0]:.2f}")
        if "decode-i686" in medians:
            print(f"  32-bit build, emulated: decoding alone, CPU ours / 7zz t -mmt1 (goal <= 1.1): "
                  f"{medians['decode-i686'][1] / medians['test-i686'][1]:.2f}")
        if "install" in medians:
            print(f"  silent install / file extraction, wall: "
                  f"{medians['install'][0] / file_[0]:.2f}")
    print(f"\nmachine: {os.cpu_count()} cores, load average now "
          f"{' '.join(open('/proc/loadavg').read().split()[:3])}")


if __name__ == "__main__":
    main()
