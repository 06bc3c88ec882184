#!/usr/bin/env python3
"""An HTTP relay on loopback in front of the tunnel peer (tunnel_peer.py)
that cuts a connection after a request went through, or cuts an answer
short.

    tunnel_cut_relay.py --target HOST:PORT --ready FILE

Every connection accepted gets its own connection to the target; requests
and answers pass whole, one exchange at a time (HTTP/1.1 with keep-alive,
bodies by Content-Length). Texts in a request's body (the bytes of a
statement the driver writes through the tunnel) or in an answer's body set
off a cut, each once per run of the relay:
  cut-rst    the request passes and is answered by the target; the answer
             is dropped and the client's connection reset
  cut-fin    the same, the client's connection closed (FIN) instead
  cut-read   the request passes and its answer too; the next answer that
             carries data (a read answer longer than its flag) is dropped
             and the client's connection reset: the data is lost with it
  truncate-me  (in an answer) the head and half the body pass, then the
             client's connection is closed: an answer shorter than its
             Content-Length
  stall-all  (each time) the request passes, and from then on nothing of
             that tunnel session (named by the id in its requests) passes in
             either direction, on any connection: its connections are held
             open without a byte, as by a web server gone silent; other
             sessions (a second connection that cancels) pass
A request whose path holds "/stall-connect/" is held the same way from the
start: a connect through such a URL meets a silent web server. One whose
path starts with "/cut-greeting/" goes on with the path "/", and the first
read answer with data of its session (the server's greeting) is dropped and
the connection reset: the connection is lost during the login.
A line per cut goes to standard error. The listening port is written to
FILE once the relay accepts connections. Runs until killed.
"""
import argparse
import socket
import struct
import sys
import threading

from loopback import listen_loopback, write_ready

done = set()
done_lock = threading.Lock()
read_armed = threading.Event()
stalled_ids = set()  # sessions whose requests are held
stalled_lock = threading.Lock()


def session_id(request_line):
    query = request_line.split(b" ")[1].partition(b"?")[2] if b" " in request_line else b""
    for pair in query.split(b"&"):
        name, _, value = pair.partition(b"=")
        if name == b"id":
            return value
    return None


def held(request_line):
    if b"/stall-connect/" in request_line:
        return True
    sid = session_id(request_line)
    with stalled_lock:
        return sid is not None and sid in stalled_ids


def hold(client, upstream):
    """Keeps both connections open without a byte until the client goes."""
    try:
        while client.recv(65536):
            pass
    except OSError:
        pass


def once(name):
    with done_lock:
        if name in done:
            return False
        done.add(name)
    return True


def note(text):
    sys.stderr.write(f"tunnel_cut_relay: {text}\n")
    sys.stderr.flush()


class Reader:
    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError
        self.buf += data

    def head(self):
        while b"\r\n\r\n" not in self.buf:
            self.fill()
        end = self.buf.index(b"\r\n\r\n") + 4
        head, self.buf = self.buf[:end], self.buf[end:]
        return head

    def exact(self, n):
        while len(self.buf) < n:
            self.fill()
        out, self.buf = self.buf[:n], self.buf[n:]
        return out


def content_length(head):
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            return int(value.strip())
    return 0


def reset(sock):
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    sock.close()


def serve(client, target):
    upstream = None
    try:
        upstream = socket.create_connection(target)
        down, up = Reader(client), Reader(upstream)
        while True:
            try:
                head = down.head()
            except EOFError:
                return
            body = down.exact(content_length(head))
            line = head.split(b"\r\n")[0]
            greeting = b" /cut-greeting/" in line
            if greeting:
                head = head.replace(b" /cut-greeting/", b" /", 1)
                line = head.split(b"\r\n")[0]
                if b"?a=r" in line and once(b"greeting " + (session_id(line) or b"")):
                    upstream.sendall(head + body)
                    up.head()
                    note("cut-greeting: the greeting dropped")
                    reset(client)
                    return
            if held(line):
                hold(client, upstream)
                return
            if b"stall-all" in body:
                sid = session_id(line)
                if sid is not None:
                    note("stall-all: the session goes silent")
                    with stalled_lock:
                        stalled_ids.add(sid)
                upstream.sendall(head + body)
                hold(client, upstream)
                return
            cut = None
            for name in ("cut-rst", "cut-fin", "cut-read"):
                if name.encode() in body and once(name):
                    cut = name
            upstream.sendall(head + body)
            answer_head = up.head()
            answer = up.exact(content_length(answer_head))
            if cut in ("cut-rst", "cut-fin"):
                note(f"{cut}: request passed, answer dropped")
                if cut == "cut-rst":
                    reset(client)
                else:
                    client.shutdown(socket.SHUT_RDWR)
                    client.close()
                return
            if cut == "cut-read":
                read_armed.set()
            elif read_armed.is_set() and len(answer) > 3 and b"?a=r" in head.split(b"\r\n")[0]:
                read_armed.clear()
                note("cut-read: a read answer with data dropped")
                reset(client)
                return
            if b"truncate-me" in answer and once("truncate-me"):
                note(f"truncate-me: {len(answer) // 2} of {len(answer)} body bytes passed")
                client.sendall(answer_head + answer[: len(answer) // 2])
                client.shutdown(socket.SHUT_RDWR)
                client.close()
                return
            client.sendall(answer_head + answer)
    except (OSError, EOFError, ValueError):
        pass
    finally:
        for s in (client, upstream):
            if s is not None:
                try:
                    s.close()
                except OSError:
                    pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target", required=True)
    parser.add_argument("--ready", required=True)
    args = parser.parse_args()
    host, _, port = args.target.rpartition(":")
    target = (host, int(port))
    listener = listen_loopback()
    write_ready(args.ready, f"{listener.getsockname()[1]}\n")
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, target), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
