// The main of the widget tests that need real X key events: an Xvfb of the test's own as the
// display (xdotool, which the tests run, finds it through DISPLAY), Qt's X platform on it.
#include "xvfb-display.h"

#include <QApplication>
#include <QFont>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    XvfbDisplay display;
    if (!display.ok())
    {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QT_SCALE_FACTOR", "1", 1);
    setenv("LC_ALL", "C", 1);
    QApplication app(argc, argv);
    QApplication::setFont(QFont("DejaVu Sans", 9));
    return RUN_ALL_TESTS();
}
