// The main of the message service's tests on a real X server (run under xvfb-run): Qt's X
// platform, a fixed font, and the global object started on a fake root as the program would.
#include <globals/QuilGlobal.h>

#include "fake-api.h"

#include <rt/initterm.h>

#include <QApplication>
#include <QFont>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!std::getenv("DISPLAY"))
    {
        std::fprintf(stderr, "no X display: run under xvfb-run\n");
        return 0;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QT_SCALE_FACTOR", "1", 1);
    setenv("LC_ALL", "C", 1);
    if (RTR3Init() < 0)
        return 1;
    fakeapi::TemporaryRegistry registry;
    if (!registry.ok())
        return 1;
    fakeapi::Object<fakeapi::Quillstone> *pRoot = fakeapi::make<fakeapi::Quillstone>();
    QuilGlobal::instance().setQuillstone(CQuillstone(static_cast<IQuillstone *>(pRoot)));
    pRoot->Release();
    QApplication app(argc, argv);
    QApplication::setFont(QFont("DejaVu Sans", 9));
    if (!QuilGlobal::instance().isReady())
        return 1;
    return RUN_ALL_TESTS();
}
