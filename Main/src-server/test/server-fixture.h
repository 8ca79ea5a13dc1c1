// The fixture of the tests through the server program: a home folder and registry store of the
// test's own with the server registered there, the clients' root objects of it, and the wait
// for the server's end after each test.
#pragma once

#include "bstr-text.h"
#include "error-text.h"
#include "server-process.h"

#include <com/activation.h>
#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <glue/error-info.h>
#include <glue/utf8str.h>
#include <QuilAPI.h>
#include <QuilAPIProxies.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

/** Base is ::testing::Test or a parameterised test. */
template <class Base = ::testing::Test>
class ServerTest : public Base
{
protected:
    static void SetUpTestSuite() { registerQuilAPIProxies(); }
    void SetUp() override { registerServer(); }
    void TearDown() override
    {
        m_pMachine.setNull();
        m_pRoot.setNull();
        EXPECT_TRUE(endServerIn(m_home));
    }

    /** Registers the server program (QuilSVC, or the copy pszProgram names) in the test's home. */
    void registerServer(const char *pszProgram = nullptr)
    {
        m_home = m_folder.path() / "home";
        ASSERT_EQ(0, registerServerIn(m_folder.path(), pszProgram));
    }
    /** A root object of the running server, starting one when none runs. */
    static ComPtr<IQuillstone> connect()
    {
        ComPtr<IQuillstone> pRoot;
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                         reinterpret_cast<void **>(pRoot.asOutParam())));
        return pRoot;
    }
    /** Connects m_pRoot, which the test holds until its end. */
    void connectRoot()
    {
        m_pRoot = connect();
        ASSERT_TRUE(m_pRoot);
    }

    /** The text of the access error of a machine that must be inaccessible (empty when it is not). */
    static std::string accessErrorText(IMachine *pMachine)
    {
        BOOL fAccessible = TRUE;
        EXPECT_EQ(S_OK, pMachine->get_Accessible(&fAccessible));
        EXPECT_FALSE(fAccessible);
        ComPtr<IQuillstoneErrorInfo> pError;
        EXPECT_EQ(S_OK, pMachine->get_AccessError(pError.asOutParam()));
        com::Bstr bstrText;
        if (pError)
        {
            EXPECT_EQ(S_OK, pError->get_Text(bstrText.asOutParam()));
        }
        return com::Utf8Str(bstrText).c_str();
    }
    /** Creates the machine "vms/<name>/<name>.quil" through m_pRoot and registers it: m_pMachine, m_settings. */
    void registerNewMachine(const char *pszName)
    {
        m_settings = m_folder.path() / "vms" / pszName / (std::string(pszName) + ".quil");
        ASSERT_EQ(S_OK, m_pRoot->CreateMachine(com::Bstr(m_settings.c_str()).raw(), com::Bstr(pszName).raw(), nullptr,
                                               nullptr, FALSE, m_pMachine.asOutParam()))
            << lastErrorText();
        ASSERT_EQ(S_OK, m_pRoot->RegisterMachine(m_pMachine)) << lastErrorText();
    }

    TestFolder m_folder;
    std::filesystem::path m_home, m_settings;
    ComPtr<IQuillstone> m_pRoot;
    ComPtr<IMachine> m_pMachine;
};
