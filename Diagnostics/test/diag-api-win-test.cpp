// diag-api-win against the server in a home of the test's own: the machines it lists, the
// error description of a failed look-up, and the report when the server was never registered.
#include "server-process.h"

#include <com/activation.h>
#include <com/apartment.h>
#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <QuilAPI.h>
#include <QuilAPIProxies.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class DiagApiWin : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { registerQuilAPIProxies(); }
    void SetUp() override { ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED)); }
    void TearDown() override
    {
        CoUninitialize();
        EXPECT_TRUE(endServerIn(m_folder.path() / "home"));
    }

    /** Creates and registers a machine whose settings lie in the test's folder. */
    void registerMachine(const char *pszName)
    {
        ComPtr<IQuillstone> pRoot;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                         reinterpret_cast<void **>(pRoot.asOutParam())));
        auto const settings = m_folder.path() / "vms" / pszName / (std::string(pszName) + ".quil");
        ComPtr<IMachine> pMachine;
        ASSERT_EQ(S_OK, pRoot->CreateMachine(com::Bstr(settings.c_str()).raw(), com::Bstr(pszName).raw(), nullptr,
                                             nullptr, FALSE, pMachine.asOutParam()));
        ASSERT_EQ(S_OK, pRoot->RegisterMachine(pMachine));
    }

    TestFolder m_folder;
};

constexpr char kszFoobarLine[] =
    "Successfully retrieved error description: Could not find a registered machine named 'Foobar'\n";

TEST_F(DiagApiWin, ListsTheRegisteredMachineAndTheLookUpError)
{
    ASSERT_EQ(0, registerServerIn(m_folder.path()));
    registerMachine("Alpha");
    ProgramResult const r = runProgram(DIAG_API_WIN, {}, {});
    EXPECT_EQ(r.rcExit, 0);
    EXPECT_EQ(r.strStdout, std::string("Name: Alpha\n") + kszFoobarLine) << r.strStderr;
}

TEST_F(DiagApiWin, WithoutMachinesOnlyTheLookUpError)
{
    ASSERT_EQ(0, registerServerIn(m_folder.path()));
    ProgramResult const r = runProgram(DIAG_API_WIN, {}, {});
    EXPECT_EQ(r.rcExit, 0);
    EXPECT_EQ(r.strStdout, kszFoobarLine) << r.strStderr;
}

TEST_F(DiagApiWin, AnUnregisteredServerIsReportedAndStillExitsZero)
{
    setenv("QUIL_USER_HOME", (m_folder.path() / "home").c_str(), 1);
    setenv("QUIL_COM_REGISTRY", (m_folder.path() / "registry").c_str(), 1);
    ProgramResult const r = runProgram(DIAG_API_WIN, {}, {});
    EXPECT_EQ(r.rcExit, 0);
    EXPECT_TRUE(r.strStdout.starts_with("Error creating Quillstone instance! rc = 0x8")) << r.strStdout;
    EXPECT_EQ(r.strStdout.find("Name:"), std::string::npos);
}

} // namespace
