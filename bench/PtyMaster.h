#pragma once
// The master side of a fresh pseudo-terminal: what a bench writes to it
// arrives at the slave, which the program under test opens as its serial line.
#include <QString>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

struct PtyMaster {
    int master = -1;
    QString slave; // empty when none could be made
    PtyMaster()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return;
        slave = QString::fromLocal8Bit(::ptsname(master));
    }
    ~PtyMaster()
    {
        if (master >= 0)
            ::close(master);
    }
    PtyMaster(const PtyMaster&) = delete;
    PtyMaster& operator=(const PtyMaster&) = delete;
};
