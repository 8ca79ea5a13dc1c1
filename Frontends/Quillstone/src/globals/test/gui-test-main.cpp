// The main of the GUI tests: one QApplication on the offscreen platform with a fixed font,
// the "C" locale and scale factor 1, so that sizes, texts and decimal points are the same on
// every machine. Interface names come from a registry file of the run's own. The runtime is
// initialised so that the program's private data folder is known. The global object starts
// as in the program, on a fake root that the tests then replace with their own.
#include "fake-api.h"

#include <globals/QuilGlobal.h>
#include <globals/UIExtraDataEventHandler.h>

#include <rt/initterm.h>

#include <QApplication>
#include <QFont>
#include <QLocale>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_SCALE_FACTOR", "1", 1);
    setenv("LC_ALL", "C", 1);
    QLocale::setDefault(QLocale::c());
    ::testing::InitGoogleTest(&argc, argv);
    /* The program's folder is its private data folder (language files). */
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
    QuilGlobal &global = QuilGlobal::instance();
    if (!global.isReady())
        return 1;
    /* Each test makes the handler it needs with its own root. */
    UIExtraDataEventHandler::destroy();
    global.setQuillstone(CQuillstone());
    global.loadGuestOSTypes();
    return RUN_ALL_TESTS();
}
