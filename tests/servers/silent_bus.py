#!/usr/bin/env python3
"""A session bus that stops answering, for the bus time limits (standard library only).

silent_bus.py PATH [--hello]

Listens on the unix socket PATH and prints "bereit" once it does. Without
--hello it accepts every connection, reads what comes and never answers: the
authentication never ends. With --hello it answers the authentication (EXTERNAL,
no file-descriptor passing) and the first message, the Hello call, with the
unique name ":1.1" like a bus, and then answers nothing more: AddMatch and
RequestName wait for ever. Serves until killed.
"""
import argparse
import os
import socket
import struct
import threading

GUID = b"0123456789abcdef0123456789abcdef"


def pad(buf, n):
    while len(buf) % n:
        buf.append(0)


def field_uint(buf, code, value):
    pad(buf, 8)
    buf += bytes([code, 1]) + b"u\0"
    pad(buf, 4)
    buf += struct.pack("<I", value)


def field_text(buf, code, signature, text):
    pad(buf, 8)
    buf += bytes([code, 1]) + signature.encode() + b"\0"
    data = text.encode()
    if signature == "g":
        buf += bytes([len(data)]) + data + b"\0"
    else:
        pad(buf, 4)
        buf += struct.pack("<I", len(data)) + data + b"\0"


def hello_reply(serial):
    """The METHOD_RETURN of Hello: one string, the unique name."""
    msg = bytearray(b"l" + bytes([2, 1, 1]) + bytes(12))
    field_uint(msg, 5, serial)  # REPLY_SERIAL
    field_text(msg, 6, "s", ":1.1")  # DESTINATION
    field_text(msg, 7, "s", "org.freedesktop.DBus")  # SENDER
    field_text(msg, 8, "g", "s")  # SIGNATURE
    fields = len(msg) - 16
    pad(msg, 8)
    body = struct.pack("<I", 4) + b":1.1\0"
    struct.pack_into("<III", msg, 4, len(body), 1, fields)
    return bytes(msg) + body


def read_more(conn, buf):
    data = conn.recv(4096)
    if not data:
        raise EOFError
    return buf + data


def authenticate(conn):
    """Answers the SASL lines until BEGIN; returns the bytes after it."""
    buf = b""
    while True:
        while b"\r\n" not in buf:
            buf = read_more(conn, buf)
        line, buf = buf.split(b"\r\n", 1)
        line = line.lstrip(b"\0")
        if line.startswith(b"AUTH EXTERNAL"):
            conn.sendall(b"OK " + GUID + b"\r\n")
        elif line == b"BEGIN":
            return buf
        else:
            conn.sendall(b"ERROR\r\n")


def answer_hello(conn, buf):
    while len(buf) < 16:
        buf = read_more(conn, buf)
    body_len, serial, fields_len = struct.unpack_from("<III", buf, 4)
    size = 16 + fields_len + (-fields_len % 8) + body_len
    while len(buf) < size:
        buf = read_more(conn, buf)
    conn.sendall(hello_reply(serial))


def serve(conn, hello):
    try:
        if hello:
            answer_hello(conn, authenticate(conn))
        while conn.recv(4096):
            pass
    except (EOFError, OSError):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("path")
    parser.add_argument("--hello", action="store_true")
    args = parser.parse_args()
    if os.path.exists(args.path):
        os.unlink(args.path)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(args.path)
    server.listen(8)
    print("bereit", flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn, args.hello), daemon=True).start()


if __name__ == "__main__":
    main()
