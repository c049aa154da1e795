// Test main for everything that touches Qt: one application for the whole
// program, on the offscreen platform unless the caller chose another. Message
// boxes and the default exception dialog are recorded instead of shown, so no
// test ever blocks on a modal box.
#include "support/Recorders.h"
#include "widgets/ExceptionGuard.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    GuardedApplication app(argc, argv);
    Recorders::Install();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
