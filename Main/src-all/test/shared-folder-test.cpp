// Shared folders (host path forms, init checks, accessibility) and PCI device attachments.
#include "error-text.h"
#include "test-object.h"

#include <main/pci-device-attachment.h>
#include <main/shared-folder.h>

#include <glue/error-info.h>
#include <glue/utf8str.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

/** The machine that owns the folders: a small API object standing in for the real one. */
class Machine : public TestApiObject
{
};

namespace {

std::string text(BSTR bstr)
{
    com::Utf8Str const str(bstr);
    SysFreeString(bstr);
    return str.c_str();
}

class SharedFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_pFolder.createObject(), S_OK);
        ASSERT_EQ(m_pMachine.createObject(), S_OK);
    }

    Machine *machine() { return m_pMachine; }

    std::string hostPath()
    {
        BSTR bstr = nullptr;
        EXPECT_EQ(m_pFolder->get_HostPath(&bstr), S_OK);
        return text(bstr);
    }

    ComObjPtr<SharedFolder> m_pFolder;
    ComObjPtr<Machine> m_pMachine;
};

TEST_F(SharedFolderTest, HostPathForms)
{
    static const struct
    {
        const char *pszIn;
        const char *pszStored;
    } s_aCases[] = {
        {"/", "/"},
        {"//", "/"},
        {"/srv/share/", "/srv/share"},
        {"/srv/share//", "/srv/share"},
        {"C:/", "C:/"},            // a drive root keeps its separator
        {"/srv/a\\", "/srv/a\\"},  // '\' is a name character here
    };
    for (const auto &rCase : s_aCases)
    {
        ComObjPtr<SharedFolder> pFolder;
        ASSERT_EQ(pFolder.createObject(), S_OK);
        ASSERT_EQ(pFolder->init(machine(), "share", rCase.pszIn, true, false, false), S_OK) << rCase.pszIn;
        EXPECT_EQ(pFolder->getHostPath(), com::Utf8Str(rCase.pszStored)) << rCase.pszIn;
    }
}

TEST_F(SharedFolderTest, InitChecks)
{
    EXPECT_EQ(m_pFolder->init(machine(), "share", "rel/dir", true, false, true), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Shared folder path 'rel/dir' is not absolute");
    EXPECT_EQ(m_pFolder->getObjectState(), QuillstoneBase::NotReady);

    EXPECT_EQ(m_pFolder->init(machine(), "", "/srv", true, false, false), E_INVALIDARG);
    std::string const strAssertion = lastErrorText();
    EXPECT_EQ(strAssertion.rfind("Assertion failed: [aParent && aName.isNotEmpty() && aHostPath.isNotEmpty()] at '", 0),
              0u)
        << strAssertion;
    EXPECT_NE(strAssertion.find(" in SharedFolder::protectedInit.\n"), std::string::npos) << strAssertion;

    EXPECT_EQ(m_pFolder->initCopy(machine(), nullptr), E_INVALIDARG);
    EXPECT_NE(lastErrorText().find("[aThat]"), std::string::npos);

    BSTR bstr = nullptr;
    EXPECT_EQ(m_pFolder->get_Name(&bstr), E_ACCESSDENIED); // never initialised
    EXPECT_EQ(m_pFolder->get_Name(nullptr), E_POINTER);

    ASSERT_EQ(m_pFolder->init(machine(), "share", "/srv/share", true, true, true), S_OK);
    EXPECT_EQ(m_pFolder->init(machine(), "again", "/srv", true, true, true), E_FAIL);
    ComObjPtr<SharedFolder> pCopy;
    ASSERT_EQ(pCopy.createObject(), S_OK);
    ASSERT_EQ(pCopy->initCopy(machine(), m_pFolder), S_OK);
    BOOL fWritable = FALSE, fAutoMount = FALSE;
    EXPECT_EQ(pCopy->get_Writable(&fWritable), S_OK);
    EXPECT_EQ(pCopy->get_AutoMount(&fAutoMount), S_OK);
    EXPECT_TRUE(fWritable && fAutoMount);
    EXPECT_EQ(pCopy->getName(), com::Utf8Str("share"));
}

TEST_F(SharedFolderTest, AccessibilityFlipsAndKeepsTheLastError)
{
    char szDir[] = "/tmp/quilmain-share-XXXXXX";
    ASSERT_NE(mkdtemp(szDir), nullptr);
    ASSERT_EQ(m_pFolder->init(machine(), "share", szDir, false, false, true), S_OK);
    BOOL fAccessible = FALSE;
    EXPECT_EQ(m_pFolder->get_Accessible(&fAccessible), S_OK);
    EXPECT_TRUE(fAccessible);
    BSTR bstr = nullptr;
    EXPECT_EQ(m_pFolder->get_LastAccessError(&bstr), S_OK);
    EXPECT_EQ(text(bstr), "");

    ASSERT_EQ(rmdir(szDir), 0);
    EXPECT_EQ(m_pFolder->get_Accessible(&fAccessible), S_OK);
    EXPECT_FALSE(fAccessible);
    EXPECT_EQ(m_pFolder->get_LastAccessError(&bstr), S_OK);
    std::string const strError = std::string("'") + szDir + "' is not accessible (VERR_PATH_NOT_FOUND)";
    EXPECT_EQ(text(bstr), strError);

    ASSERT_EQ(mkdir(szDir, 0700), 0);
    EXPECT_EQ(m_pFolder->get_Accessible(&fAccessible), S_OK);
    EXPECT_TRUE(fAccessible);
    EXPECT_EQ(m_pFolder->get_LastAccessError(&bstr), S_OK);
    EXPECT_EQ(text(bstr), strError);
    rmdir(szDir);

    m_pFolder->uninit();
    EXPECT_EQ(m_pFolder->get_Accessible(&fAccessible), E_ACCESSDENIED);
}

TEST(PciDeviceAttachment, AttributesAndUninit)
{
    ComObjPtr<PciDeviceAttachment> p;
    ASSERT_EQ(p.createObject(), S_OK);
    ASSERT_EQ(p->init(nullptr, com::Bstr("nic0"), 0x0300, 0x0800, true), S_OK);
    BSTR bstr = nullptr;
    EXPECT_EQ(p->get_Name(&bstr), S_OK);
    EXPECT_EQ(text(bstr), "nic0");
    BOOL fPhysical = FALSE;
    LONG lHost = 0, lGuest = 0;
    EXPECT_EQ(p->get_IsPhysicalDevice(&fPhysical), S_OK);
    EXPECT_EQ(p->get_HostAddress(&lHost), S_OK);
    EXPECT_EQ(p->get_GuestAddress(&lGuest), S_OK);
    EXPECT_TRUE(fPhysical);
    EXPECT_EQ(lHost, 0x0300);
    EXPECT_EQ(lGuest, 0x0800);
    EXPECT_EQ(p->get_GuestAddress(reinterpret_cast<LONG *>(uintptr_t(8))), E_POINTER);
    EXPECT_EQ(lastErrorText(), "Output argument aGuestAddress points to invalid memory location (0000000000000008)");

    // Without its record (uninitialised) an attribute fails instead of reading through null.
    p->uninit();
    EXPECT_EQ(p->get_HostAddress(&lHost), E_UNEXPECTED);
    EXPECT_EQ(p->get_Name(&bstr), E_UNEXPECTED);
}

} // namespace
