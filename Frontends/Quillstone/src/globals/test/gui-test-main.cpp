// The main of the GUI tests: one QApplication in the fixed surroundings of gui-test-process.h,
// with a fixed font. Interface names come from a registry file of the run's own. The global
// object starts as in the program, on a fake root that the tests then replace with their own.
#include "gui-test-process.h"
#include "../support/offscreen-lsan.h"

#include <globals/QuilGlobal.h>
#include <globals/UIExtraDataEventHandler.h>
#include "../support/event-wait.h"

#include <QApplication>
#include <QFont>

#include <climits>

int main(int argc, char **argv)
{
    GuiTestProcess process(argc, argv);
    if (!process.ok())
        return 1;
    handTheGlobalObjectAFakeRoot();
    pauseLeakTracking();
    QApplication app(argc, argv);
    resumeLeakTracking();
    QApplication::setFont(QFont("DejaVu Sans", 9));
    QuilGlobal &global = QuilGlobal::instance();
    if (!global.isReady())
        return 1;
    /* Each test makes the handler it needs with its own root. */
    UIExtraDataEventHandler::destroy();
    /* The start-up's media enumeration ends before its root goes. */
    quilguitest::runEventsUntil([&] { return !global.isMediaEnumerationStarted(); }, INT_MAX);
    global.setQuillstone(CQuillstone());
    global.loadGuestOSTypes();
    return RUN_ALL_TESTS();
}
