#!/usr/bin/env python3
"""Writes the seed inputs of the server fuzz target into fuzz/seeds/.
An input: settings byte, MinRegister, MaxRegister (big-endian), BaseRegister,
then the request bytes."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def frame(tid, unit, fc, data):
    return struct.pack(">HHHBB", tid, 0, len(data) + 2, unit, fc) + data


def addr_count(a, c):
    return struct.pack(">HH", a, c)


def settings(flags, lo=1, hi=65535, base=1):
    return struct.pack(">BHHB", flags, lo, hi, base)


reads = b"".join(frame(i, 1, fc, addr_count(i, n)) for i, (fc, n) in
                 enumerate([(1, 10), (2, 2000), (3, 2), (4, 125), (3, 126), (1, 0)]))
writes = (frame(1, 1, 5, addr_count(3, 0xFF00)) + frame(2, 1, 6, addr_count(4, 0x1234))
          + frame(3, 1, 15, addr_count(0, 10) + b"\x02\x81\x01")
          + frame(4, 1, 16, addr_count(0, 3) + b"\x06" + bytes(range(6))))
odd = frame(5, 1, 16, addr_count(0, 3) + b"\x05" + bytes(6))
short = frame(6, 1, 16, addr_count(0, 3) + b"\x06" + bytes(2))
odd_codes = frame(7, 1, 7, b"") + frame(8, 1, 0x83, b"\x02") + frame(9, 1, 0, b"")
seeds = {
    "reads": settings(0x10) + reads,
    "reads-nohandler": settings(0x00) + reads,
    "writes": settings(0x10) + writes + odd + short,
    "writes-error": settings(0x30) + writes,
    "codes": settings(0x14) + odd_codes,
    "range": settings(0x10, 10, 100, 0) + reads + writes,
    "logged": settings(0x12) + reads[:24] + writes[:12],
    "oneshot": settings(0x11) + reads,
    "split": settings(0x10) + writes[:-3],
    "zero-write": settings(0x10) + frame(1, 1, 16, addr_count(0, 0) + b"\x00"),
    "big-coils": settings(0x10) + frame(1, 1, 15, addr_count(0, 1976) + b"\xf7" + bytes(range(247))),
}

def record(unit, fc, data):
    body = bytes([unit, fc]) + data
    return bytes([len(body)]) + body


records = b"".join([
    record(1, 3, addr_count(0, 2)), record(1, 1, addr_count(0, 10)), record(1, 2, addr_count(5, 2000)),
    record(1, 4, addr_count(1, 125)), record(1, 5, addr_count(3, 0xFF00)), record(1, 6, addr_count(4, 9)),
    record(1, 15, addr_count(0, 10) + b"\x02\x81\x01"), record(1, 16, addr_count(0, 3) + b"\x06" + bytes(6)),
    record(1, 16, addr_count(0, 3) + b"\x05" + bytes(6)), record(1, 7, b""), record(1, 0x83, b"\x02")])
seeds["framed"] = settings(0x50) + records * 3
seeds["framed-error"] = settings(0x70) + records
seeds["framed-logged"] = settings(0x52) + records
os.makedirs(os.path.join(HERE, "seeds"), exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(HERE, "seeds", name + ".bin"), "wb") as f:
        f.write(data)
