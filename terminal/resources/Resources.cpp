#include "resources/Resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void registerTerminalQrc()
{
    Q_INIT_RESOURCE(terminal);
}

void initTerminalResources()
{
    static const bool done = (registerTerminalQrc(), true);
    Q_UNUSED(done);
}
