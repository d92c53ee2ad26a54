"""What the Python checks of the programs share: one run of a program (under its emulator, if
any), and the sixteen fixed colours."""
import os
import subprocess

# (red, green, blue) 0-3 of the fixed colours, index s0 + 2 s1 + 4 s2 + 8 s3.
FIXED = [(3, 3, 3), (3, 0, 0), (0, 3, 0), (3, 3, 0), (0, 0, 3), (3, 0, 3), (0, 3, 3), (2, 2, 2),
         (1, 1, 1), (2, 0, 0), (0, 2, 0), (2, 2, 0), (0, 0, 2), (2, 0, 2), (0, 2, 2), (0, 0, 0)]

def roundings_differ(width):
    """Whether true-colour lines of `width` pixels rounded to 8 and to 16 differ."""
    return width % 16 in range(1, 9)


# Wine's own loader now and then fails as a run ends, before or after the program; that run is
# taken again, once. Nothing of ours prints this.
WINE_LOADER_FAULT = b"Inconsistency detected by ld.so"


def run(command, *args, data=None):
    """Runs the words of `command` (an emulator's, then the program) with `args`, `data` on
    standard input; returns the finished process with its output and status."""
    for _ in range(2):
        done = subprocess.run([*command, *args], input=data, capture_output=True, check=False)
        if done.returncode == 127 and done.stderr.startswith(WINE_LOADER_FAULT):
            continue
        # Under a loaded wine a run has now and then failed without a word (status 1, or
        # another), and passed when taken again; our programs say why they fail, but for a
        # reader that has gone, which none of these checks does. Said, and taken again.
        if done.returncode != 0 and not done.stderr and os.path.basename(command[0]) == "wine":
            print(f"note: wine ended {' '.join(args)} with status {done.returncode} and no "
                  "message; taken again")
            continue
        break
    return done
