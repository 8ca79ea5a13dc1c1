// The main of the overlay's tests: the runtime, then every test; the process-wide GL record is
// initialised on first use in a full off-screen context (sharedContext).
#include "overlay-test.h"

#include <rt/initterm.h>

#include <QCoreApplication>

#include <gtest/gtest.h>

// Mesa keeps some allocations of its own until the process ends.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libOSMesa\nleak:libgallium\nleak:libLLVM\nleak:libglapi\n";
}

OSMesaTestContext &sharedContext()
{
    static OSMesaTestContext s_context(64, 64);
    static bool const s_fInitialised = [] {
        s_context.makeCurrent();
        return QuilGLCaps::instance(&s_context).vhwaInitialized;
    }();
    (void)s_fInitialised;
    s_context.makeCurrent();
    return s_context;
}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    RTR3Init();
    /* The overlay's queue posts its events through the application. */
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
