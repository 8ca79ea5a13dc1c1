// Media through a client of the server program: a fixture whose server keeps a temporary home
// folder of its own, the answers of progresses and media the tests read, and the library's and
// qemu-img's view of the image files the server writes.
#pragma once

#include "medium-images.h"
#include "progress-outcome.h"
#include "server-fixture.h"

#include <com/activation.h>
#include <ddu/vd.h>
#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <glue/error-info.h>
#include <glue/guid.h>
#include <glue/utf8str.h>
#include <QuilAPI.h>
#include <QuilAPIProxies.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

/** Runs a shell command (its error output joined); its exit status and what it printed. */
std::pair<int, std::string> shell(const std::string &strCommand);
/** Opens the chain (base first) in a container, the top writable when asked. */
PVDISK openChain(const char *pszFormat, const std::vector<std::filesystem::path> &chain, bool fWriteTop);

/**
 * A server started for the test in a home folder of its own (the root object in m_pRoot) and
 * waited for at its end. Base is ::testing::Test or a parameterised test.
 */
template <class Base = ::testing::Test>
class MediumServerTest : public ServerTest<Base>
{
protected:
    using ServerTest<Base>::m_folder;
    using ServerTest<Base>::m_home;
    using ServerTest<Base>::m_pRoot;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(this->registerServer());
        ASSERT_NO_FATAL_FAILURE(this->connectRoot());
    }

    static std::string str(const com::Bstr &bstr) { return com::Utf8Str(bstr).c_str(); }
    /** A NotCreated hard disk of that format at that location. */
    ComPtr<IMedium> newMedium(const char *pszFormat, const std::filesystem::path &path)
    {
        ComPtr<IMedium> p;
        EXPECT_EQ(S_OK, m_pRoot->CreateHardDisk(com::Bstr(pszFormat).raw(), com::Bstr(path.c_str()).raw(),
                                                p.asOutParam()))
            << lastErrorText();
        return p;
    }
    static MediumState state(IMedium *p)
    {
        MediumState enm = MediumState_Inaccessible;
        EXPECT_EQ(S_OK, p->get_State(&enm));
        return enm;
    }
    static std::string id(IMedium *p)
    {
        com::Bstr bstr;
        EXPECT_EQ(S_OK, p->get_Id(bstr.asOutParam()));
        return str(bstr);
    }
    /** The parent's id, empty for a base. */
    static std::string parentId(IMedium *p)
    {
        ComPtr<IMedium> pParent;
        EXPECT_EQ(S_OK, p->get_Parent(pParent.asOutParam()));
        return pParent ? id(pParent) : std::string();
    }
};
