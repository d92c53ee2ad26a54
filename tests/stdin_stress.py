#!/usr/bin/env python3
"""Runs gemconv and a control program (stdin_echo, which copies its standard input to its
standard output) many times each with piped standard input and no file name, two at a time
as `ctest -j2` runs tests, and counts for each how the runs ended: whether a fault of the
programs or of the emulator they run under (wine) makes runs hang or end without a word.

usage: stdin_stress.py RUNS EXAMPLES_DIR [--jobs N] [--timeout SECONDS]
                       [--cold TRIALS --cold-prefix DIR] -- EMULATOR... GEMCONV CONTROL
Each program gets RUNS runs, half with an empty pipe, half with examples/mono.img through it,
the two programs' runs shuffled together (a fixed seed) so that both meet the same load. The
last two words are the programs, each run after the words before them.

With --cold (wine only), first TRIALS times for each program: a new prefix in DIR, its server
started alone (wineserver -p, as "a server started beforehand"), then the program's first two
runs in it at once, the empty pipe and the image, counted as "cold"; the server is ended after.

An outcome is one of: ok; hang (no end within the timeout, then killed); silent (a status
other than 0 and nothing on standard error: the control says why it fails, and so does
gemconv, except for a reader that has gone); loader (status 127 from wine's own loader:
"Inconsistency detected by ld.so"); other (anything else: the wrong output, status or
message). Exits 1 when any run of either program was not ok.
"""
import argparse
import collections
import concurrent.futures
import os
import random
import shutil
import subprocess
import sys
import time

LOADER_FAULT = b"Inconsistency detected by ld.so"


def main():
    words = sys.argv[1:]
    if "--" not in words:
        sys.exit(__doc__)
    at = words.index("--")
    parser = argparse.ArgumentParser()
    parser.add_argument("runs", type=int)
    parser.add_argument("examples")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--cold", type=int, default=0)
    parser.add_argument("--cold-prefix")
    options = parser.parse_args(words[:at])
    command = words[at + 1:]
    if len(command) < 2 or (options.cold and not options.cold_prefix):
        sys.exit(__doc__)
    emulator, gemconv, control = command[:-2], command[-2], command[-1]

    with open(os.path.join(options.examples, "mono.img"), "rb") as f:
        image = f.read()
    # The reference: the image named on the command line, its output checked for its size.
    named = subprocess.run([*emulator, gemconv, os.path.join(options.examples, "mono.img")],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=options.timeout,
                           check=False)
    if named.returncode != 0 or not named.stdout.startswith(b"P4\n60 48\n") or len(named.stdout) != 393:
        sys.exit(f"stdin_stress: the reference run failed: status {named.returncode}, "
                 f"{len(named.stdout)} bytes, [{named.stderr!r}]")
    empty = subprocess.run([*emulator, gemconv], input=b"", capture_output=True,
                           timeout=options.timeout, check=False)
    if empty.returncode != 1 or not empty.stderr.startswith(b"gemconv: "):
        sys.exit(f"stdin_stress: the empty input gave status {empty.returncode}, [{empty.stderr!r}]")
    # What each program and input must give: status, output, standard error.
    wanted = {
        ("gemconv", "empty"): (1, b"", empty.stderr),
        ("gemconv", "image"): (0, named.stdout, b""),
        ("control", "empty"): (0, b"", b""),
        ("control", "image"): (0, image, b""),
    }
    programs = {"gemconv": gemconv, "control": control}
    inputs = {"empty": b"", "image": image}

    def one(program, case, env=None):
        started = time.monotonic()
        try:
            done = subprocess.run([*emulator, programs[program]], input=inputs[case],
                                  capture_output=True, timeout=options.timeout, check=False, env=env)
        except subprocess.TimeoutExpired:
            return program, case, "hang", time.monotonic() - started, None
        seconds = time.monotonic() - started
        got = (done.returncode, done.stdout, done.stderr)
        if got == wanted[(program, case)]:
            outcome = "ok"
        elif done.returncode == 127 and done.stderr.startswith(LOADER_FAULT):
            outcome = "loader"
        elif done.returncode != 0 and not done.stderr:
            outcome = "silent"
        else:
            outcome = "other"
        return program, case, outcome, seconds, got

    counts = collections.Counter()
    seconds = collections.defaultdict(list)

    def count(program, case, outcome, took, got):
        counts[(program, case, outcome)] += 1
        seconds[program].append(took)
        if outcome != "ok":
            detail = "" if got is None else (f": status {got[0]}, {len(got[1])} bytes out, "
                                             f"[{got[2][:200]!r}]")
            print(f"{program} {case}: {outcome} after {took:.1f} s{detail}", flush=True)

    cases = list(inputs)
    if options.cold:
        cases.append("cold")
    for trial in range(options.cold):
        for program in programs:
            env = dict(os.environ, WINEPREFIX=os.path.abspath(options.cold_prefix))
            shutil.rmtree(env["WINEPREFIX"], ignore_errors=True)
            os.makedirs(env["WINEPREFIX"])
            subprocess.run(["wineserver", "-p"], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            with concurrent.futures.ThreadPoolExecutor(2) as pool:
                firsts = [pool.submit(one, program, case, env) for case in inputs]
                for first in firsts:
                    name, _, outcome, took, got = first.result()
                    count(name, "cold", outcome, took, got)
            subprocess.run(["wineserver", "-k"], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
            time.sleep(1)  # the server and its services gone
    if options.cold:
        print(f"{4 * options.cold} first runs in new prefixes, 2 at a time")

    runs = [(program, case) for program in programs for case in inputs
            for _ in range(options.runs // 2)]
    random.Random(1).shuffle(runs)
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        for result in pool.map(lambda run: one(*run), runs):
            count(*result)
    print(f"{len(runs)} runs, {options.jobs} at a time, in {time.monotonic() - started:.0f} s")
    bad = 0
    for program in programs:
        times = sorted(seconds[program])
        line = [f"{program}: {len(times)} runs, median {times[len(times) // 2]:.2f} s, "
                f"longest {times[-1]:.2f} s;"]
        for case in cases:
            ended = {outcome: n for (p, c, outcome), n in counts.items() if (p, c) == (program, case)}
            line.append(f"{case}: " + ", ".join(f"{n} {outcome}" for outcome, n in sorted(ended.items())))
            bad += sum(n for outcome, n in ended.items() if outcome != "ok")
        print(" ".join(line))
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
