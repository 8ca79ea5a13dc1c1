// Added to qt.h for the GUI's test binaries.
#include <QSignalSpy>
#include <QTest>
