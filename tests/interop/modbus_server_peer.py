"""Third-party Modbus TCP client (pymodbus) run against the project's server.

Usage: modbus_server_peer.py PORT
Runs all eight function codes plus one refused read and prints one line per
operation: "<name> <values...>" or "<name> exception <code>". The test that
starts this script compares the lines with its register bank.
"""
import sys

from pymodbus.client import ModbusTcpClient


def show(name, response, field=None):
    if response.isError():
        print(name, "exception", getattr(response, "exception_code", "?"))
    elif field is None:
        print(name, "ok")
    else:
        values = getattr(response, field)
        print(name, " ".join(str(int(v)) for v in values))


def main():
    port = int(sys.argv[1])
    client = ModbusTcpClient("127.0.0.1", port=port, timeout=10, retries=0)
    if not client.connect():
        print("connect failed")
        return 1
    unit = 1
    show("write_registers", client.write_registers(10, [1, 2, 3, 0xFFFF, 0x8000], slave=unit))
    show("write_register", client.write_register(5, 0xBEEF, slave=unit))
    show("read_holding", client.read_holding_registers(5, 10, slave=unit), "registers")
    show("read_input", client.read_input_registers(0, 8, slave=unit), "registers")
    show("write_coils", client.write_coils(100, [True, False, True, True] + [False] * 7 + [True], slave=unit))
    show("write_coil", client.write_coil(3, True, slave=unit))
    show("read_coils", client.read_coils(100, 12, slave=unit), "bits")
    show("read_coil3", client.read_coils(3, 1, slave=unit), "bits")
    show("read_discrete", client.read_discrete_inputs(0, 16, slave=unit), "bits")
    show("read_beyond", client.read_holding_registers(9999, 2, slave=unit), "registers")
    big = [(i * 257) & 0xFFFF for i in range(123)]
    show("write_many", client.write_registers(200, big, slave=unit))
    show("read_many", client.read_holding_registers(200, 123, slave=unit), "registers")
    client.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
