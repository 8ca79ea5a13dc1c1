// The fixed surroundings of every GUI test program: the offscreen platform with scale factor 1
// and the "C" locale, so that sizes, texts and decimal points are the same on every machine;
// the runtime up, so that the program's private folder (language files, debugger module) is
// known; and a registry file of the run's own (interface names, the fake session class).
#pragma once

#include "fake-api.h"

#include <globals/QuilGlobal.h>

#include <rt/initterm.h>

#include <QLocale>

#include <gtest/gtest.h>

#include <cstdlib>

class GuiTestProcess
{
public:
    /** Takes gtest's options out of the arguments. */
    GuiTestProcess(int &argc, char **argv)
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("QT_SCALE_FACTOR", "1", 1);
        setenv("LC_ALL", "C", 1);
        QLocale::setDefault(QLocale::c());
        ::testing::InitGoogleTest(&argc, argv);
        m_fRuntime = RTR3Init() >= 0;
    }
    bool ok() const { return m_fRuntime && m_registry.ok(); }

private:
    bool m_fRuntime = false;
    fakeapi::TemporaryRegistry m_registry;
};

/**
 * Hands the global object a fake root before the application exists: its initialisation keeps
 * it, as the program's keeps the root it creates. The global object holds the only reference.
 */
inline void handTheGlobalObjectAFakeRoot()
{
    fakeapi::Object<fakeapi::Quillstone> *pRoot = fakeapi::make<fakeapi::Quillstone>();
    QuilGlobal::instance().setQuillstone(CQuillstone(static_cast<IQuillstone *>(pRoot)));
    pRoot->Release();
}
