#!/usr/bin/python3
# Runs a shell command on a pseudo-terminal of its own that stays open and is never written
# to, as a user's terminal is: a program that waits for its input waits for good. Prints what
# the command wrote there, exits with its status, or with 124 after SECONDS (the command
# killed), so that a wait is a failure and never a hang.
#   usage: on_terminal.py SECONDS COMMAND
import os
import select
import signal
import subprocess
import sys
import time


def main():
    seconds, command = float(sys.argv[1]), sys.argv[2]
    master, slave = os.openpty()
    child = subprocess.Popen(["/bin/sh", "-c", command], stdin=slave, stdout=slave, stderr=slave,
                             start_new_session=True)
    os.close(slave)
    deadline = time.monotonic() + seconds
    seen = bytearray()
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            os.killpg(child.pid, signal.SIGKILL)
            child.wait()
            sys.stdout.buffer.write(bytes(seen) + f"\n[still waiting after {seconds:g} s]\n".encode())
            return 124
        ready, _, _ = select.select([master], [], [], left)
        if not ready:
            continue
        try:
            data = os.read(master, 65536)
        except OSError:  # EIO: every holder of the terminal's other end has closed it
            data = b""
        if not data:
            break
        seen += data
    status = child.wait()
    sys.stdout.buffer.write(bytes(seen))
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main())
