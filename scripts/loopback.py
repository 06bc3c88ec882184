"""What the test peers and relays on loopback share: a listening socket on
127.0.0.1 at a port the system picks, and the ready file their harness waits
for, written whole (a temporary file renamed) once they accept connections."""
import os
import socket


def listen_loopback(backlog=64):
    """A socket listening on 127.0.0.1 at a free port."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(backlog)
    return listener


def write_ready(path, text):
    """Writes text to path at once: readers see all of it or no file."""
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)
