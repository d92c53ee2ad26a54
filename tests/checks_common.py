"""What the Python checks of the programs share: one run of a program (under its emulator, if
any), and the sixteen fixed colours."""
import os
import subprocess
import sys

# (red, green, blue) 0-3 of the fixed colours, index s0 + 2 s1 + 4 s2 + 8 s3.
FIXED = [(3, 3, 3), (3, 0, 0), (0, 3, 0), (3, 3, 0), (0, 0, 3), (3, 0, 3), (0, 3, 3), (2, 2, 2),
         (1, 1, 1), (2, 0, 0), (0, 2, 0), (2, 2, 0), (0, 0, 2), (2, 0, 2), (0, 2, 2), (0, 0, 0)]

def roundings_differ(width):
    """Whether true-colour lines of `width` pixels rounded to 8 and to 16 differ."""
    return width % 16 in range(1, 9)


# Wine's own loader now and then fails as a run ends, before or after the program; that run is
# said and taken again, once. Nothing of ours prints this.
WINE_LOADER_FAULT = b"Inconsistency detected by ld.so"

# No one run here takes more than a second or so, under the sanitizers, qemu or wine on a loaded
# machine too (1.2 s the longest measured); one that has not ended in a minute has hung, and
# ends the check at once rather than at CTest's limit for the whole check, some 1,100 runs long.
RUN_SECONDS = 60


def run(command, *args, data=None):
    """Runs the words of `command` (an emulator's, then the program) with `args`, `data` on
    standard input; returns the finished process with its output and status."""
    under_wine = os.path.basename(command[0]) == "wine"
    words = " ".join(map(str, [*command, *args]))
    for attempt in range(2):
        try:
            done = subprocess.run([*command, *args], input=data, capture_output=True, check=False,
                                  timeout=RUN_SECONDS)
        except subprocess.TimeoutExpired:
            # Wine's services hold the streams of the run that started them for as long as
            # the server lives (a server started alone beforehand, without them: see "Cross
            # builds and CI" in docs/development.md); the program itself has ended. Said, and
            # taken again; a second hang fails the check.
            if under_wine and attempt == 0:
                print(f"note: {words} did not end within {RUN_SECONDS} s; taken again")
                continue
            sys.exit(f"{words}: no end within {RUN_SECONDS} s")
        if done.returncode == 127 and done.stderr.startswith(WINE_LOADER_FAULT):
            print(f"note: wine's loader failed in {' '.join(args)}; taken again")
            continue
        # Under a loaded wine a run has now and then failed without a word (status 1, or
        # another), and passed when taken again; our programs say why they fail, but for a
        # reader that has gone, which none of these checks does. Said, and taken again.
        if done.returncode != 0 and not done.stderr and under_wine:
            print(f"note: wine ended {' '.join(args)} with status {done.returncode} and no "
                  "message; taken again")
            continue
        break
    return done
