#pragma once
// Every connection kind the terminal offers, in one table: its interface
// number (also the value stored under "Connection"/"Interface"), the
// objectName of its item under Connection > Select, that item's caption and
// picture, and how to make the kind. The window builds its kinds, its menu
// items and its switch from this table; tests iterate it.
//
// Adding a kind: its Connection subclass in a file of its own, one row in
// ConnectionKinds.cpp with the next number, and its item in the form where
// the menu of the form has one (the window makes the item from the row
// otherwise).
#include <memory>
#include <span>

class Connection;
class ConnectionHost;

struct ConnectionKind {
    int number;             // interface number: the row's place in the table
    const char* menuItem;   // objectName of its item under Connection > Select
    const char* caption;    // that item's text
    const char* icon;       // that item's picture (a resource path)
    std::unique_ptr<Connection> (*make)(ConnectionHost& host);
};

// The rows, by interface number from 0.
std::span<const ConnectionKind> ConnectionKinds();

// Names for the kinds that the window's own handlers name.
enum InterfaceKind : int {
    GenericKind = 0, SerialKind = 1, DriverSpoolKind = 2,
    MBOverSerialKind = 3, MBOverIPKind = 4, TcpIpKind = 5
};
