"""A line server for the TCP client tests: prints its port, then answers each command
line by its first word (the client sends "<word> <arg>\r\n")."""
import socket
import sys
import threading
import time


def handle(conn):
    buf = b""
    with conn:
        while True:
            data = conn.recv(4096)
            if not data:
                return
            buf += data
            while b"\r\n" in buf:
                line, buf = buf.split(b"\r\n", 1)
                word, _, arg = line.partition(b" ")
                if word == b"echo":          # the answer in three pieces
                    answer = arg + b"\n"
                    for i in range(0, len(answer), 2):
                        conn.sendall(answer[i:i + 2])
                        time.sleep(0.05)
                elif word == b"silent":      # accepts, answers nothing
                    pass
                elif word == b"noterm":      # never sends the terminator
                    conn.sendall(b"abc")
                elif word == b"drop":        # closes while the answer is read
                    conn.sendall(b"ab")
                    conn.shutdown(socket.SHUT_RDWR)
                    return
                elif word == b"big":         # a line longer than the client's cap
                    conn.sendall(b"x" * int(arg) + b"\n")
                elif word == b"count":       # how many connections so far
                    conn.sendall(str(state["conns"]).encode() + b"\n")


state = {"conns": 0}
srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
srv.bind(("127.0.0.1", 0))
srv.listen(16)
print(srv.getsockname()[1], flush=True)
while True:
    c, _ = srv.accept()
    state["conns"] += 1
    threading.Thread(target=handle, args=(c,), daemon=True).start()
