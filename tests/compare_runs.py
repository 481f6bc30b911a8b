#!/usr/bin/env python3
"""Assembles a set of sources two ways and compares what the runs leave
behind byte for byte: exit code, console output, listing, object and any
other file a run writes.

The two ways are two orma programs (say a build of an older commit and the
current one) or one program run with and without an environment setting
(--oracle: the second run gets ORMA_NO_SHORTCUTS=1, so that every line is
assembled in full in every pass).

usage: compare_runs.py --orma ORMA [--orma-b ORMA_B] [--b-env NAME=VALUE]...
                       [--oracle] [--lit DIR] [--split-file PROG]
                       [--examples DIR] [--bench-gen GEN --bench-lines N,...]
                       [--controls 'SET|SET|...'] [-j JOBS] WORKDIR

Sources: every *.a66 of the --lit folder, and every file that split-file
cuts out of its *.test files; the *.a66 (with their include files) of the
--examples folder; a source of N lines from the bench generator for each N.
Each source is assembled under every control set (controls separated by
blanks, sets by '|'; an empty set is the plain invocation).
"""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys

DEFAULT_CONTROLS = ("|DEBUG|NOPRINT|XREF|MOD167|MODV2|NOMPL|DEBUG XREF NOMPL|NOPRINT NOMPL"
                    "|ERRORPRINT(EP.TXT) NOPRINT")
TIMEOUT = 120


def snapshot(folder):
    """Every file below folder, by path relative to it."""
    out = set()
    for root, _, files in os.walk(folder):
        for f in files:
            out.add(os.path.relpath(os.path.join(root, f), folder))
    return out


def run_once(orma, env, folder, source, controls, inputs):
    """Runs orma in folder; returns (exit code, console output, {name: bytes})
    and removes what the run wrote."""
    cmd = ["orma", source] + controls.split()
    path = os.path.dirname(os.path.abspath(orma)) + os.pathsep + os.environ.get("PATH", "")
    full_env = dict(env, PATH=path)
    try:
        p = subprocess.run(cmd, cwd=folder, env=full_env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT)
        code, console = p.returncode, p.stdout
    except subprocess.TimeoutExpired:
        code, console = "timeout", b""
    files = {}
    for name in sorted(snapshot(folder) - inputs):
        full = os.path.join(folder, name)
        with open(full, "rb") as f:
            files[name] = f.read()
        os.remove(full)
    return code, console, files


def base_env():
    env = {k: v for k, v in os.environ.items()
           if k not in ("TMP", "TEMP", "ORMA_NO_SHORTCUTS", "ORMA_DIAGNOSTICS",
                        "BUILD_PATH_PREFIX_MAP")}
    env["SOURCE_DATE_EPOCH"] = "1700000000"
    env["TZ"] = "UTC"
    return env


def compare_case(args, env_a, env_b, folder, sources, controls):
    """Assembles each source of folder under one control set both ways;
    returns (runs, files compared, [differences])."""
    inputs = snapshot(folder)
    runs = files = 0
    diffs = []
    for src in sources:
        a = run_once(args.orma, env_a, folder, src, controls, inputs)
        b = run_once(args.orma_b or args.orma, env_b, folder, src, controls, inputs)
        runs += 1
        where = f"{os.path.relpath(folder, args.workdir)}/{src} [{controls}]"
        if a[0] != b[0]:
            diffs.append(f"{where}: exit code {a[0]} against {b[0]}")
        if a[1] != b[1]:
            diffs.append(f"{where}: console output differs")
        for name in sorted(set(a[2]) | set(b[2])):
            files += 1
            if name not in a[2] or name not in b[2]:
                diffs.append(f"{where}: {name} written by one run only")
            elif a[2][name] != b[2][name]:
                diffs.append(f"{where}: {name} differs")
    return runs, files, diffs


def gather(args):
    """Fills WORKDIR/src with the source folders; returns [(folder, [sources])]."""
    src_root = os.path.join(args.workdir, "src")
    shutil.rmtree(args.workdir, ignore_errors=True)
    os.makedirs(src_root)
    folders = []
    if args.lit:
        plain = os.path.join(src_root, "lit")
        os.makedirs(plain)
        for name in sorted(os.listdir(args.lit)):
            full = os.path.join(args.lit, name)
            if name.endswith(".a66") and os.path.isfile(full):
                shutil.copy(full, plain)
            elif name.endswith(".test") and args.split_file:
                with open(full, "rb") as f:
                    if b"split-file" not in f.read():
                        continue
                out = os.path.join(src_root, "lit-" + name[:-5])
                subprocess.run([args.split_file, full, out], check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for name in sorted(os.listdir(src_root)):
            folder = os.path.join(src_root, name)
            srcs = sorted(f for f in os.listdir(folder)
                          if f.lower().endswith((".a66", ".src", ".asm")))
            if srcs:
                folders.append((folder, srcs))
    if args.examples:
        ex = os.path.join(src_root, "examples")
        os.makedirs(ex)
        for name in os.listdir(args.examples):
            if name.endswith((".a66", ".inc")):
                shutil.copy(os.path.join(args.examples, name), ex)
        folders.append((ex, sorted(f for f in os.listdir(ex) if f.endswith(".a66"))))
    for n in [int(x) for x in args.bench_lines.split(",") if x] if args.bench_gen else []:
        folder = os.path.join(src_root, f"bench{n}")
        os.makedirs(folder)
        subprocess.run([sys.executable, args.bench_gen, str(n), os.path.join(folder, "big.a66")],
                       check=True)
        folders.append((folder, ["big.a66"]))
    return folders


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--orma", required=True)
    ap.add_argument("--orma-b")
    ap.add_argument("--b-env", action="append", default=[])
    ap.add_argument("--oracle", action="store_true",
                    help="second run with ORMA_NO_SHORTCUTS=1")
    ap.add_argument("--lit")
    ap.add_argument("--split-file")
    ap.add_argument("--examples")
    ap.add_argument("--bench-gen")
    ap.add_argument("--bench-lines", default="")
    ap.add_argument("--controls", default=DEFAULT_CONTROLS)
    ap.add_argument("-j", "--jobs", type=int, default=4)
    ap.add_argument("workdir")
    args = ap.parse_args()
    args.workdir = os.path.abspath(args.workdir)

    env_a = base_env()
    env_b = base_env()
    if args.oracle:
        env_b["ORMA_NO_SHORTCUTS"] = "1"
    for kv in args.b_env:
        k, _, v = kv.partition("=")
        env_b[k] = v

    folders = gather(args)
    sets = args.controls.split("|")
    tasks = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for i, controls in enumerate(sets):
            for folder, srcs in folders:
                copy = os.path.join(args.workdir, f"set{i}", os.path.basename(folder))
                shutil.copytree(folder, copy)
                tasks.append(pool.submit(compare_case, args, env_a, env_b, copy, srcs, controls))
        runs = files = 0
        diffs = []
        for t in tasks:
            r, f, d = t.result()
            runs += r
            files += f
            diffs += d
    sources = sum(len(s) for _, s in folders)
    print(f"{sources} sources, {len(sets)} control sets: {runs} runs each way, "
          f"{files} output files compared, {len(diffs)} differences")
    for d in diffs[:100]:
        print("  " + d)
    if not diffs:
        shutil.rmtree(args.workdir, ignore_errors=True)
    return 1 if diffs else 0


if __name__ == "__main__":
    sys.exit(main())
