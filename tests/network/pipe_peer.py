"""A named-pipe peer written from the frame layout alone: connects to the server's
socket, checks the bytes of the frames it gets back. Exit 0 and "ok" when all match."""
import socket
import struct
import sys

MARKER = b"\x00\xff\xff\x00"


def send(sock, payload):
    sock.sendall(struct.pack("<Q", len(payload)) + payload)


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise SystemExit("peer closed")
        data += chunk
    return data


def recv(sock):
    (length,) = struct.unpack("<Q", recv_exact(sock, 8))
    return recv_exact(sock, length)


def check(cond, what):
    if not cond:
        raise SystemExit("mismatch: " + what)


def main():
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.settimeout(5)
    sock.connect(sys.argv[1])
    check(recv_exact(sock, 1) == b"\x01", "acknowledgement")

    # Data frame, UTF-8 text; the server answers with a data frame of its own.
    text = "from python".encode()
    send(sock, MARKER + bytes([5, 2]) + struct.pack("<I", len(text)) + text + b"\0" * 4)
    frame = recv(sock)
    reply = "to python".encode()
    check(frame == MARKER + bytes([5, 2]) + struct.pack("<I", len(reply)) + reply + b"\0" * 4, "data frame %r" % frame)

    # Command with id 7; the reply carries the id, UTF-8, the payload and 4 zero bytes.
    send(sock, MARKER + bytes([3]) + struct.pack("<q", 7) + bytes([2]) + struct.pack("<I", 3) + b"abc" + b"\0" * 4)
    frame = recv(sock)
    check(frame == MARKER + bytes([4]) + struct.pack("<q", 7) + bytes([2]) + struct.pack("<I", 3) + b"ABC" + b"\0" * 4,
          "command reply %r" % frame)

    # Ping: SendOn echoed, ReceivedOn the responder's clock (a date after 2000).
    send(sock, MARKER + bytes([1]) + struct.pack("<dd", 45000.5, 0.0))
    frame = recv(sock)
    check(len(frame) == 21 and frame[:5] == MARKER + bytes([2]), "ping reply %r" % frame)
    sent_on, received_on = struct.unpack("<dd", frame[5:])
    check(sent_on == 45000.5 and received_on > 36526, "ping dates")

    # A 9-byte message and a data frame whose size claims too much arrive raw.
    send(sock, b"123456789")
    send(sock, MARKER + bytes([5, 2]) + struct.pack("<I", 1000) + b"short")
    # Closing ends with the end frame the test asks for.
    send(sock, MARKER + bytes([5, 2]) + struct.pack("<I", 3) + b"end" + b"\0" * 4)
    check(recv(sock) == MARKER + bytes([5, 2]) + struct.pack("<I", 3) + b"bye" + b"\0" * 4, "bye")
    print("ok")


main()
