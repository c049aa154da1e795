#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets for the readers of outside input
(Modbus TCP client answers, RTU answers, INI files, send-text files, received
bytes) into fuzz/seeds-<target>/, from the cases the plain tests use. The
input layout of each target is described at the top of its source."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
seeds = {}


def add(target, name, data):
    seeds.setdefault(target, {})[name] = data


# ---- Modbus TCP client: settings byte, then operations.

def tcp_answer(tid, fc, data, unit=0xFF):
    # Transaction identifier low byte first, as the client sends it.
    return struct.pack("<H", tid) + struct.pack(">HHBB", 0, len(data) + 2, unit, fc) + data


def client_op(kind, n, reg, answer, stale=b"", cuts=b"", flags=0):
    return (bytes([kind | flags, n]) + struct.pack(">H", reg) + bytes([len(stale)]) + stale
            + bytes([len(cuts)]) + cuts + struct.pack(">H", len(answer)) + answer)


READ, WRITE1, WRITEN, WRITEBYTES = 0, 1, 2, 3
regs2 = tcp_answer(1, 3, b"\x04\x12\x34\x00\x01")
add("modbus_client", "read", b"\x01" + client_op(READ, 2, 1, regs2))
add("modbus_client", "read-split", b"\x01" + client_op(READ, 2, 1, regs2, cuts=b"\x01\x03\x02"))
add("modbus_client", "read-short-array", b"\x01" + client_op(READ, 4, 1, regs2, flags=4))
add("modbus_client", "write-single", b"\x01" + client_op(WRITE1, 0, 1, tcp_answer(1, 6, b"\x00\x00\x12\x34")))
add("modbus_client", "write-multiple",
    b"\x01" + client_op(WRITEN, 3, 1, tcp_answer(1, 16, b"\x00\x00\x00\x03")))
add("modbus_client", "write-bytes-odd",
    b"\x01" + client_op(WRITEBYTES, 5, 1, tcp_answer(1, 16, b"\x00\x00\x00\x03"), flags=0x14))
add("modbus_client", "exception", b"\x01" + client_op(READ, 4, 1, tcp_answer(1, 0x83, b"\x02")))
add("modbus_client", "mismatch", b"\x01" + client_op(READ, 4, 1, tcp_answer(1, 4, b"\x02\x00\x09")))
add("modbus_client", "header-only", b"\x01" + client_op(READ, 4, 1, struct.pack("<H", 1) + b"\x00\x00\x00\x01\xff"))
add("modbus_client", "late-then-ours",
    b"\x01" + client_op(READ, 1, 1, tcp_answer(7, 3, b"\x02\xde\xad") + tcp_answer(1, 3, b"\x02\x00\x2a"),
                        stale=tcp_answer(0, 3, b"\x02\x11\x11")))
add("modbus_client", "cut-short", b"\x01" + client_op(READ, 2, 1, tcp_answer(1, 3, b"\x04\x12\x34")[:-1]))
add("modbus_client", "length-short",
    b"\x01" + client_op(READ, 2, 1, struct.pack("<H", 1) + b"\x00\x00\x00\x04\xff\x03\x04\x12\x34\x00\x01"))
add("modbus_client", "wrong-count", b"\x01" + client_op(READ, 1, 1, tcp_answer(1, 3, b"\x04\x00\x01\x00\x02")))
add("modbus_client", "oversized",
    b"\x01" + client_op(READ, 125, 1, tcp_answer(1, 3, b"\xfa" + bytes(range(250)) + bytes(40))))
add("modbus_client", "kept-connection",
    b"\x00" + client_op(READ, 2, 1, regs2) + client_op(WRITE1, 0, 5, tcp_answer(2, 6, b"\x00\x04\x00\x07"))
    + client_op(WRITEN, 2, 9, tcp_answer(3, 16, b"\x00\x08\x00\x02"), cuts=b"\x05"))
# Malformed answers: Length past the byte count, a Length no answer carries
# (the answer's or an earlier frame's), an odd register byte count, an
# exception or echo with a byte more; then a kept connection going on after one.
add("modbus_client", "length-past", b"\x01" + client_op(READ, 2, 1, tcp_answer(1, 3, b"\x04\x12\x34\x00\x01\xee\xee")))
add("modbus_client", "length-beyond",
    b"\x01" + client_op(READ, 2, 1, struct.pack("<H", 1) + b"\x00\x00\x01\x2c\xff\x03\x04\x12\x34\x00\x01"))
add("modbus_client", "late-bad-length",
    b"\x01" + client_op(READ, 1, 1, struct.pack("<H", 7) + b"\x00\x00\xff\xff\xff\x03\x02\xde\xad"
                        + tcp_answer(1, 3, b"\x02\x00\x2a")))
add("modbus_client", "odd-count", b"\x01" + client_op(READ, 2, 1, tcp_answer(1, 3, b"\x03\x12\x34\x00")))
add("modbus_client", "exception-long", b"\x01" + client_op(READ, 2, 1, tcp_answer(1, 0x83, b"\x02\x00")))
add("modbus_client", "echo-long", b"\x01" + client_op(WRITE1, 0, 1, tcp_answer(1, 6, b"\x00\x00\x12\x34\x00")))
add("modbus_client", "kept-after-bad",
    b"\x00" + client_op(READ, 2, 1, tcp_answer(1, 3, b"\x03\x12\x34\x00")) + client_op(READ, 2, 1, regs2)
    + client_op(WRITE1, 0, 5, tcp_answer(2, 6, b"\x00\x04\x00\x07\x00")) + client_op(READ, 2, 1, regs2))
add("modbus_client", "no-wait", b"\x29" + client_op(READ, 2, 1, regs2, cuts=b"\x04"))
add("modbus_client", "silence", b"\x3f" + client_op(READ, 2, 1, regs2[:9]))


# ---- Modbus RTU master: see rtu_master_fuzz.cpp for the layout.

def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def rtu(data):
    return data + struct.pack("<H", crc16(data))


def rtu_request(kind, slave, reg, value=0, flags=0):
    return bytes([3 | kind << 3 | flags, slave]) + struct.pack(">HH", reg, value)


def raw(data):  # bytes given as they are
    return bytes([0x00, len(data)]) + data


def framed(body):  # the target appends the CRC
    return bytes([0x01, len(body)]) + body


TICK = b"\x02"
R_READ1, R_READ2, R_WRITE, R_SEND = 0, 1, 2, 3
add("rtu_master", "read-one", rtu_request(R_READ1, 1, 1) + raw(rtu(b"\x01\x03\x02\x12\x34")))
add("rtu_master", "read-one-framed", rtu_request(R_READ1, 1, 1) + framed(b"\x01\x03\x02\x12\x34"))
add("rtu_master", "read-two-split", rtu_request(R_READ2, 1, 0x200) + raw(b"\x01\x03\x04")
    + raw(rtu(b"\x01\x03\x04\x41\x20\x00\x00")[3:]))
add("rtu_master", "exception", rtu_request(R_READ1, 1, 1) + raw(rtu(b"\x01\x83\x02")))
add("rtu_master", "bad-crc", rtu_request(R_READ1, 1, 1) + raw(b"\x01\x03\x02\x12\x34\x00\x00"))
add("rtu_master", "write", rtu_request(R_WRITE, 1, 1, 0x1234) + framed(b"\x01\x06\x00\x01\x12\x34"))
add("rtu_master", "send", rtu_request(R_SEND, 1, 1, 3) + framed(b"\x01\x10\x00\x01\x00\x02"))
add("rtu_master", "stray-then-answer", rtu_request(R_READ1, 1, 1) + raw(b"\x00") + framed(b"\x01\x03\x02\x00\x07"))
add("rtu_master", "timeout-then-late", rtu_request(R_READ1, 7, 1) + TICK + TICK + framed(b"\x07\x03\x02\xff\xfe"))
add("rtu_master", "two-requests", rtu_request(R_READ1, 1, 1) + framed(b"\x01\x03\x02\x00\x01")
    + rtu_request(R_READ2, 2, 9) + framed(b"\x02\x03\x04\x01\x02\x03\x04"))


# ---- INI reader: flags, value text, then the file's bytes.

def ini(file, write=None, value=b""):
    flags = 0 if write is None else 1 | write << 1
    return bytes([flags, len(value)]) + value + file


add("ini_file", "settings", ini(
    b"[WINDOW]\r\nLeft=10\r\nTop=$20\r\nWidth=-5\r\nEditorFontName='Courier New'\r\n"
    b"[Window]\r\nSystemFontsize=12\r\n; a comment\r\n[USER]\r\nUser1=\"  padded  \"\r\nUser2=\r\n"
    b"[Receive]\r\nHexaOrText=1\r\n[Connection]\r\nInterface=3\r\n[BTN1]\r\nCaption=Go\r\nMessage=Go\\r\\n\r\n"
    b"[MBOverSerial]\r\nSlave=$0A\r\nBigEndian=1x\r\n"))
add("ini_file", "latin1", ini(b"[USER]\nUser1=caf\xe9\n[BTN2]\nCaption=\xb0C\n", 9, "\u20ac \"q\"".encode()))
add("ini_file", "bom-nul", ini(b"\xef\xbb\xbf[USER]\nUser2=a\x00b\n[ BUTTONS ]\nConfig=c:\\x.ini", 36, b" a\r\nb "))
add("ini_file", "odd-lines", ini(b"junk line\n[unclosed\n=novalue\n[WINDOW]\rLeft = 7 \r\n\r\n#c\nTop", 0, b"'x'"))
add("ini_file", "long-line", ini(b"[USER]\nUser1=" + b"x" * 3000 + b"\n", 26, b"$7fffffff"))


# ---- Send-text files: the file's bytes.

add("send_text", "escapes", b"Hello \\U;greeting\r\n\\x0d\\n\r\n\\DDd /\\DMm /\\DYy\r\n")
add("send_text", "octal-hex", b"\\101\\777\\400\\1012\n\\12n\\7A\\12xz\\xG1F\\x")
add("send_text", "latin1", b"caf\xe9 \\\xe9\r\nline\r")
add("send_text", "user-texts", b"\\U\\u\\H\\J\\h\\j")
add("send_text", "long", b"A" * 2047 + b"\\U")
add("send_text", "bom", b"\xef\xbb\xbf\xef\xbb\xbfabc\n")
add("send_text", "four-marks", b"\xef\xbb\xbf" * 4 + b"ababc\n")


# ---- Receive model: see receive_model_fuzz.cpp for the layout.

def chunk(data, hexa=False, capture=False):
    return bytes([len(data) | (0x80 if hexa else 0) | (0x40 if capture else 0)]) + data


def width(w):
    return bytes([0xFF, w])


CLEAR = b"\xfe"
REFRESH = b"\xfd"
add("receive_model", "text", b"\x18" + chunk(b"AB\r\nC"))
add("receive_model", "pairs", b"\x18" + chunk(b"\r\n\r\n") + chunk(b"\n\n") + chunk(b"\r\r\r"))
add("receive_model", "hex", b"\x1b" + chunk(b"A\r\n", hexa=True))
add("receive_model", "escapes", b"\x18" + chunk(b"\x08\x09\x0c\x00\x1b\x7f\x80\xff"))
add("receive_model", "width-change", b"\x3c" + chunk(b"0123456789" * 5) + width(5) + chunk(b"abcde")
    + width(0) + chunk(b"xy"))
add("receive_model", "many-lines", b"\x05" + chunk(b"line\n" * 12) * 3 + chunk(b"\xff\x0d" * 30, hexa=True))
add("receive_model", "paced", b"\x0a" + chunk(b"0123456789" * 4) + width(30) + chunk(b"\r\nab" * 10) + REFRESH
    + chunk(b"line\n" * 12) * 4 + width(3) + chunk(b"x" * 40, hexa=True) + REFRESH + CLEAR + chunk(b"y") + REFRESH)
add("receive_model", "capture", b"\x18" + chunk(b"captured\r\n", capture=True) + chunk(b"shown")
    + CLEAR + chunk(b"\n"))

for target, files in seeds.items():
    folder = os.path.join(HERE, "seeds-" + target)
    os.makedirs(folder, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(folder, name + ".bin"), "wb") as f:
            f.write(data)
