// The fixed surroundings of every GUI test program: the offscreen platform with scale factor 1
// and the "C" locale, so that sizes, texts and decimal points are the same on every machine;
// the runtime up, so that the program's private folder (language files, debugger module) is
// known; a registry file of the run's own (interface names, the fake session class); and a
// runtime folder of the run's own for it and every program it starts (the toolkit's runtime
// folder, the named mutexes, the API server's endpoint folder), so that two copies of one test
// program at once share nothing but the user.
#pragma once

#include "fake-api.h"

#include <globals/QuilGlobal.h>

#include <rt/initterm.h>

#include <QLocale>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

/** A private (0700) folder made in the temporary folder as $XDG_RUNTIME_DIR, removed at the end. */
class PrivateRuntimeFolder
{
public:
    PrivateRuntimeFolder()
    {
        std::string strTemplate = (std::filesystem::temp_directory_path() / "quilgui-run-XXXXXX").string();
        if (mkdtemp(strTemplate.data()))
        {
            m_folder = strTemplate;
            setenv("XDG_RUNTIME_DIR", strTemplate.c_str(), 1);
        }
    }
    ~PrivateRuntimeFolder()
    {
        std::error_code ec;
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, ec);
    }
    PrivateRuntimeFolder(const PrivateRuntimeFolder &) = delete;
    PrivateRuntimeFolder &operator=(const PrivateRuntimeFolder &) = delete;
    bool ok() const { return !m_folder.empty(); }

private:
    std::filesystem::path m_folder;
};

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
    bool ok() const { return m_fRuntime && m_runtimeFolder.ok() && m_registry.ok(); }

private:
    PrivateRuntimeFolder m_runtimeFolder;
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
