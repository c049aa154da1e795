#!/usr/bin/python3
"""A Modbus RTU slave on a serial device, for the terminal's interop tests.

    rtu_slave.py DEVICE [--unit N] [--hr ADDR=V[,V...]]... [--flip-byte K]
                        [--answer-unit M]

Serves holding registers 0 to 999 of one unit (wire address = register
number), all 0 unless set with --hr; other units get no answer at all.
With --flip-byte K, byte K (counted from 0) of every answer frame is
inverted after its CRC was computed, so the terminal receives a corrupted
answer. With --answer-unit M, every answer goes out as if from unit M,
with a CRC that fits it (another slave answering in its place). Prints "READY" once the device is open and "SET ADDR V..." for
every register write, each on its own flushed line.
"""
import argparse
import asyncio
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.factory import ServerDecoder
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.server.async_io import StartAsyncSerialServer

REGISTERS = 1000


class ReportingBlock(ModbusSequentialDataBlock):
    def setValues(self, address, values):  # noqa: N802 (pymodbus's name)
        super().setValues(address, values)
        if not isinstance(values, list):
            values = [values]
        print("SET", address, *values, flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("device")
    parser.add_argument("--unit", type=int, default=1)
    parser.add_argument("--hr", action="append", default=[])
    parser.add_argument("--flip-byte", type=int, default=-1)
    parser.add_argument("--answer-unit", type=int, default=-1)
    args = parser.parse_args()

    values = [0] * REGISTERS
    for item in args.hr:
        addr, _, vals = item.partition("=")
        for i, v in enumerate(vals.split(",")):
            values[int(addr, 0) + i] = int(v, 0)
    block = ReportingBlock(0, values)
    slave = ModbusSlaveContext(hr=block, zero_mode=True)
    context = ModbusServerContext(slaves={args.unit: slave}, single=False)

    manipulator = None
    if args.flip_byte >= 0 or args.answer_unit >= 0:
        framer = ModbusRtuFramer(ServerDecoder())

        def manipulator(response):
            if args.answer_unit >= 0:
                response.unit_id = args.answer_unit
            frame = bytearray(framer.buildPacket(response))
            if args.flip_byte < len(frame):
                frame[args.flip_byte] ^= 0xFF
            return bytes(frame), True

    async def run():
        server = await StartAsyncSerialServer(
            context=context, framer=ModbusRtuFramer, port=args.device,
            baudrate=9600, bytesize=8, parity="N", stopbits=1, timeout=0.05,
            ignore_missing_slaves=True, response_manipulator=manipulator,
            defer_start=True)
        await server.start()
        if server.transport is None:
            print("could not open", args.device, file=sys.stderr, flush=True)
            sys.exit(2)
        print("READY", flush=True)
        await server.serve_forever()

    try:
        asyncio.run(run())
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
