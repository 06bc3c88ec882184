#!/usr/bin/env python3
"""A TCP relay on loopback in front of a MySQL server (plain TCP, no TLS, no
compression) that changes the server's answer to a command whose text holds
a marker comment, and passes everything else unchanged.

    answer_relay.py --target HOST:PORT --ready FILE

The relay follows the packets of both directions. A command (a packet of
sequence number 0 from the client: a query, a prepare) whose bytes hold one
of these markers has its answer changed:
  /*withhold*/  the command reaches the server, but nothing of its answer
                (nor anything later on that connection) reaches the client;
                the sockets stay open
  /*brokenok*/  the answer's first packet (an OK) is replaced by an OK
                packet whose row count runs past the packet's end
  /*setforok*/  the answer's first packet (an OK) is replaced by a result
                set of one column and one row; the packets after it are
                numbered on
  /*endless*/   the answer passes up to its first row; from then on that
                row is sent again and again (numbered on) while the client
                reads, whatever the server sends or is told
  /*toolarge*/  from then on, on that connection, the first row that holds
                the text "bigrow" (in any later answer: a prepared
                statement's execution, a CALL's second result) is replaced
                by a message past 1 GiB, the client's limit: 64 packets of
                0xFFFFFF bytes and the header of one more; nothing else
                reaches the client after it
  /*toolargetail*/  as /*toolarge*/, but the message's last packet is a short
                one (so that the message passes the limit by a few bytes)
                whose bytes are a whole answer of their own: a result set of
                one row, '666', numbered as the answer to a new command. A
                client that reads on past the refused message takes it for
                the answer to its next command
A connection without such a command passes untouched (a second connection
that sends KILL QUERY, say). The listening port is written to FILE once the
relay accepts connections. Runs until killed.
"""
import argparse
import socket
import threading

from loopback import listen_loopback, write_ready

CLIENT_PROTOCOL_41 = 0x200
CLIENT_DEPRECATE_EOF = 0x1000000
SERVER_MORE_RESULTS_EXISTS = 0x0008


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        part = sock.recv(n - len(data))
        if not part:
            return None
        data += part
    return data


def read_packet(sock):
    header = read_exact(sock, 4)
    if header is None:
        return None
    length = header[0] | (header[1] << 8) | (header[2] << 16)
    body = read_exact(sock, length) if length else b""
    if body is None:
        return None
    return header[3], body


def packet(seq, body):
    n = len(body)
    return bytes([n & 0xFF, (n >> 8) & 0xFF, (n >> 16) & 0xFF, seq & 0xFF]) + body


def lenenc_str(text):
    return bytes([len(text)]) + text


class Connection:
    def __init__(self, client, server):
        self.client = client
        self.server = server
        self.lock = threading.Lock()
        self.mode = None  # the change for the answer now awaited
        self.commands = 0  # commands sent so far
        self.silent = False
        self.server_caps = 0
        self.client_caps = 0
        self.toolarge = False
        self.tail = False

    def deprecate_eof(self):
        return bool(self.server_caps & self.client_caps & CLIENT_DEPRECATE_EOF)

    def client_to_server(self):
        first = True
        try:
            while True:
                got = read_packet(self.client)
                if got is None:
                    break
                seq, body = got
                if first and len(body) >= 4:
                    self.client_caps = int.from_bytes(body[0:4], "little")
                    first = False
                if seq == 0 and body:
                    mode = None
                    for marker in ("withhold", "brokenok", "setforok", "endless", "toolarge", "toolargetail"):
                        if ("/*" + marker + "*/").encode() in body:
                            mode = marker
                    with self.lock:
                        self.mode = mode
                        self.commands += 1
                        if mode == "withhold":
                            self.silent = True
                        if mode in ("toolarge", "toolargetail"):
                            self.toolarge = True
                            self.tail = mode == "toolargetail"
                self.server.sendall(packet(seq, body))
        except OSError:
            pass
        finally:
            self.close()

    def eof_or_ok(self, seq, status):
        if self.deprecate_eof():
            return packet(seq, bytes([0xFE, 0, 0]) + status.to_bytes(2, "little") + b"\0\0")
        return packet(seq, bytes([0xFE, 0, 0]) + status.to_bytes(2, "little"))

    def result_set(self, seq, status, name=b"c", value=b"x"):
        """A result of one column and one row where an OK was; the sequence
        number after it."""
        out = packet(seq, b"\x01")
        seq += 1
        column = (lenenc_str(b"def") + lenenc_str(b"") + lenenc_str(b"") + lenenc_str(b"") +
                  lenenc_str(name) + lenenc_str(name) + b"\x0c" + (33).to_bytes(2, "little") +
                  (1).to_bytes(4, "little") + b"\xfd" + b"\0\0" + b"\0" + b"\0\0")
        out += packet(seq, column)
        seq += 1
        if not self.deprecate_eof():
            out += packet(seq, bytes([0xFE, 0, 0]) + status.to_bytes(2, "little"))
            seq += 1
        out += packet(seq, lenenc_str(value))
        seq += 1
        out += self.eof_or_ok(seq, status)
        return out, seq + 1

    def server_to_client(self):
        first = True
        renumber = None
        renumbered = 0  # the command whose answer is numbered on
        try:
            while True:
                got = read_packet(self.server)
                if got is None:
                    break
                seq, body = got
                if first and len(body) > 40:
                    # The greeting: the capabilities' two halves.
                    try:
                        at = body.index(b"\0", 1) + 1 + 4 + 8 + 1
                        low = int.from_bytes(body[at:at + 2], "little")
                        high = int.from_bytes(body[at + 5:at + 7], "little")
                        self.server_caps = low | (high << 16)
                    except ValueError:
                        pass
                    first = False
                with self.lock:
                    mode, silent, command = self.mode, self.silent, self.commands
                    toolarge = self.toolarge
                    self.mode = None
                if silent:
                    continue
                if toolarge and b"bigrow" in body:
                    with self.lock:
                        self.silent = True
                    self.oversized(seq)
                    continue
                if renumber is not None:
                    if command != renumbered:
                        renumber = None
                    else:
                        seq = renumber
                        renumber += 1
                if mode == "brokenok" and body[:1] == b"\x00":
                    # A row count of eight bytes, of which the packet holds two.
                    self.client.sendall(packet(seq, b"\x00\xfe\x01\x00"))
                    continue
                if mode == "setforok" and body[:1] == b"\x00":
                    status = int.from_bytes(body[3:5], "little") if len(body) >= 5 else 2
                    out, renumber = self.result_set(seq, status | SERVER_MORE_RESULTS_EXISTS)
                    renumbered = command
                    self.client.sendall(out)
                    continue
                if mode == "endless":
                    self.endless(seq, body)
                    return
                self.client.sendall(packet(seq, body))
        except OSError:
            pass
        finally:
            self.close()

    def endless(self, seq, body):
        """Passes the result up to its first row, then sends that row for
        ever."""
        while True:
            self.client.sendall(packet(seq, body))
            if body[:1] not in (b"\x00", b"\xfe", b"\xff") and seq >= 2 and self.is_row(seq):
                break
            got = read_packet(self.server)
            if got is None:
                return
            seq, body = got
        row = body
        while True:
            seq = (seq + 1) & 0xFF
            self.client.sendall(packet(seq, row))

    def oversized(self, seq):
        """A message that passes 1 GiB: 64 full packets and the header of a
        65th (the client refuses it on that header); with a tail, the 65th
        is short and its bytes are a whole answer to a new command."""
        full = bytes(0xFFFFFF)
        for _ in range(64):
            self.client.sendall(bytes([0xFF, 0xFF, 0xFF, seq & 0xFF]))
            self.client.sendall(full)
            seq += 1
        if not self.tail:
            self.client.sendall(bytes([0xFF, 0xFF, 0xFF, seq & 0xFF]))
            return
        # 64 full packets fall 64 bytes short of 1 GiB: a longer tail passes.
        tail, _ = self.result_set(1, 2, name=b"leftover_of_the_refused_message", value=b"666")
        assert 64 < len(tail) < 0xFFFFFF
        self.client.sendall(packet(seq, tail))

    def is_row(self, seq):
        # Column count, one definition (one column), then an EOF unless
        # deprecated: the first row comes at 2 or 3.
        return seq >= (2 if self.deprecate_eof() else 3)

    def close(self):
        for s in (self.client, self.server):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def serve(client, target):
    try:
        server = socket.create_connection(target)
    except OSError:
        client.close()
        return
    conn = Connection(client, server)
    threading.Thread(target=conn.client_to_server, daemon=True).start()
    threading.Thread(target=conn.server_to_client, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target", required=True)
    parser.add_argument("--ready", required=True)
    args = parser.parse_args()
    host, port = args.target.rsplit(":", 1)
    listener = listen_loopback()
    write_ready(args.ready, str(listener.getsockname()[1]))
    while True:
        client, _ = listener.accept()
        serve(client, (host, int(port)))


if __name__ == "__main__":
    main()
