"""Raw HTTP/2 for the daemon's tests: frames and header blocks written by
hand, so that a test can do what no well-behaved client does."""
import socket
import struct

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
DATA, HEADERS, RST_STREAM, SETTINGS, PING, GOAWAY, WINDOW_UPDATE = 0, 1, 3, 4, 6, 7, 8
END_STREAM, END_HEADERS, ACK = 0x1, 0x4, 0x1


def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


def hpack_int(value, prefix_bits, first=0):
    limit = (1 << prefix_bits) - 1
    if value < limit:
        return bytes([first | value])
    out = bytearray([first | limit])
    value -= limit
    while value >= 128:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def header_block(fields):
    """HPACK literals without indexing and without Huffman coding."""
    out = bytearray()
    for name, value in fields:
        name, value = name.encode(), value.encode()
        out += b"\x00" + hpack_int(len(name), 7) + name + hpack_int(len(value), 7) + value
    return bytes(out)


def split_frames(data):
    """The whole frames at the start of `data`, as (kind, flags, stream,
    payload), and the bytes after them."""
    frames = []
    while len(data) >= 9 and len(data) >= 9 + int.from_bytes(data[:3], "big"):
        length = int.from_bytes(data[:3], "big")
        frames.append((data[3], data[4], int.from_bytes(data[5:9], "big") & 0x7FFFFFFF, data[9:9 + length]))
        data = data[9 + length:]
    return frames, data


class H2:
    """A raw HTTP/2 client: frames written by hand, so that it can do what
    no well-behaved client does. Keeps the send windows the server gives."""

    def __init__(self, source="127.0.0.1", initial_window=65535, timeout=5, replenish=False, hold_preface=False):
        # replenish: give the server back the connection window its answers
        # use, as a client reading for long would. hold_preface: the preface
        # leaves with the first request, in one write, as a browser's does:
        # a probe thread its own floods slow down does not look like a
        # client that connected and asked nothing.
        self.replenish = replenish
        self.sock = socket.socket()
        self.sock.bind((source, 0))
        self.sock.settimeout(timeout)
        self.sock.connect(("127.0.0.1", 80))
        self.next_id = 1
        self.buffer = b""
        self.conn_window = 65535
        self.stream_initial = 65535
        self.windows = {}
        self.ended = {}  # stream -> "headers" (answered) or "reset"
        self.goaway = False
        settings = struct.pack(">HI", 0x4, initial_window)
        self.unsent = PREFACE + self.frame(SETTINGS, 0, 0, settings)
        if not hold_preface:
            self.sock.sendall(self.unsent)
            self.unsent = b""

    frame = staticmethod(frame)

    def request(self, path, method="POST", extra=(), end=False, grpc=True):
        sid = self.next_id
        self.next_id += 2
        fields = [(":method", method), (":scheme", "http"), (":path", path), (":authority", "device")]
        if grpc:
            fields += [("content-type", "application/grpc"), ("te", "trailers")]
        fields += list(extra)
        flags = END_HEADERS | (END_STREAM if end else 0)
        self.windows[sid] = self.stream_initial
        self.sock.sendall(self.unsent + self.frame(HEADERS, flags, sid, header_block(fields)))
        self.unsent = b""
        return sid

    def data(self, sid, payload, end=False):
        self.conn_window -= len(payload)
        self.windows[sid] = self.windows.get(sid, self.stream_initial) - len(payload)
        self.sock.sendall(self.frame(DATA, END_STREAM if end else 0, sid, payload))

    def reset(self, sid, code=8):
        self.sock.sendall(self.frame(RST_STREAM, 0, sid, struct.pack(">I", code)))

    def read(self, timeout):
        """Reads what arrives within `timeout`; False once the server has closed."""
        self.sock.settimeout(max(timeout, 0.001))
        try:
            chunk = self.sock.recv(65536)
        except (socket.timeout, BlockingIOError):
            return True
        except OSError:
            return False
        if not chunk:
            return False
        frames, self.buffer = split_frames(self.buffer + chunk)
        for kind, flags, sid, payload in frames:
            self.on_frame(kind, flags, sid, payload)
        return True

    def on_frame(self, kind, flags, sid, payload):
        if kind == SETTINGS and not flags & ACK:
            for at in range(0, len(payload), 6):
                key, value = struct.unpack(">HI", payload[at:at + 6])
                if key == 0x4:
                    for s in self.windows:
                        self.windows[s] += value - self.stream_initial
                    self.stream_initial = value
            self.sock.sendall(self.frame(SETTINGS, ACK, 0))
        elif kind == WINDOW_UPDATE:
            increment = int.from_bytes(payload[:4], "big") & 0x7FFFFFFF
            if sid == 0:
                self.conn_window += increment
            else:
                self.windows[sid] = self.windows.get(sid, self.stream_initial) + increment
        elif kind == HEADERS and flags & END_STREAM:
            self.ended[sid] = "answered"
        elif kind == DATA:
            if self.replenish and payload:
                self.sock.sendall(self.frame(WINDOW_UPDATE, 0, 0, struct.pack(">I", len(payload))))
            if flags & END_STREAM:
                self.ended[sid] = "answered"
        elif kind == RST_STREAM:
            self.ended[sid] = "reset"
        elif kind == GOAWAY:
            self.goaway = True
        elif kind == PING and not flags & ACK:
            self.sock.sendall(self.frame(PING, ACK, 0, payload))

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass
