# SPDX-License-Identifier: MIT
# Opens the file in a loop, keeps every descriptor it gets, and reads
# through each at once and again when told to stop (TERM).
#   cloud_init_racer.py PATH
import os, signal, sys
path = sys.argv[1]
fds, read_at_once, stop = [], 0, False
def on_term(*_):
    global stop
    stop = True
signal.signal(signal.SIGTERM, on_term)
while not stop and len(fds) < 500:
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    except OSError:
        continue
    fds.append(fd)
    read_at_once += len(os.read(fd, 64))
while not stop:
    signal.pause()
print(f"the racer opened it {len(fds)} times, read {read_at_once} bytes at once and "
      f"{sum(len(os.pread(fd, 64, 0)) for fd in fds)} through its descriptors at the end")
