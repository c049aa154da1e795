#!/usr/bin/python3
"""A pymodbus Modbus TCP server for the interop tests.

Listens on 127.0.0.1 on a free port, prints "PORT <n>" once it serves, and
stops when its standard input closes (so it never outlives the test).
Holding registers at wire addresses 0..99 start as 1000 + address; any other
address is answered with exception 2. Any unit identifier is served.
"""
import asyncio
import logging
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server.async_io import ModbusTcpServer

logging.basicConfig(level=logging.CRITICAL)


async def main():
    block = ModbusSequentialDataBlock(0, [1000 + i for i in range(100)])
    slave = ModbusSlaveContext(hr=block, zero_mode=True)
    context = ModbusServerContext(slaves=slave, single=True)
    loop = asyncio.get_running_loop()
    server = ModbusTcpServer(context, address=("127.0.0.1", 0), loop=loop)
    task = asyncio.create_task(server.serve_forever())
    await server.serving
    port = server.server.sockets[0].getsockname()[1]
    print(f"PORT {port}", flush=True)
    # Serve until the test closes our standard input.
    await loop.run_in_executor(None, sys.stdin.read)
    await server.shutdown()
    task.cancel()


asyncio.run(main())
