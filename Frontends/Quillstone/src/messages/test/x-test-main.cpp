// The main of the message service's tests on a real X server (run under xvfb-run): the fixed
// surroundings of the offscreen tests, but Qt's X platform, and the global object started on
// a fake root as the program would.
#include "gui-test-process.h"

#include <QApplication>
#include <QFont>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    GuiTestProcess process(argc, argv);
    if (!std::getenv("DISPLAY"))
    {
        std::fprintf(stderr, "no X display: run under xvfb-run\n");
        return 0;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (!process.ok())
        return 1;
    handTheGlobalObjectAFakeRoot();
    QApplication app(argc, argv);
    QApplication::setFont(QFont("DejaVu Sans", 9));
    return QuilGlobal::instance().isReady() ? RUN_ALL_TESTS() : 1;
}
