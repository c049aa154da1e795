/*
 * Two process-wide lists, built on first use as function-local statics, that Install's hooks
 * append to; Clear empties both between tests.
 */
#include "support/Recorders.h"

#include "widgets/ExceptionGuard.h"
#include "widgets/MessageDialog.h"

#include <cstdio>

namespace Recorders {
QStringList& Messages()
{
    static QStringList m;
    return m;
}

QStringList& Exceptions()
{
    static QStringList e;
    return e;
}

void Clear()
{
    Messages().clear();
    Exceptions().clear();
}

void Install()
{
    MessageDialog::SetRecorder([](const QString& text, MessageDialog::Kind) { Messages() << text; });
    ExceptionGuard::SetReporter([](const QString& text) {
        std::fprintf(stderr, "[exception dialog] %s\n", qPrintable(text));
        Exceptions() << text;
    });
}
}
