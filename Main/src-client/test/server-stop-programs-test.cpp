// QuilSVC ended by SIGTERM while clients hold its objects: it ends, its clients see their
// connection end, and the next activation gets a new server.
#include "programs-fixture.h"

#include <glue/result-codes.h>

#include <signal.h>

namespace {

bool isTransportFailure(HRESULT hrc)
{
    return hrc == static_cast<HRESULT>(0x800706BA) || hrc == static_cast<HRESULT>(0x800706BE)
        || hrc == static_cast<HRESULT>(0x800706BF);
}

TEST_F(ProgramsTest, StopSignalEndsTheServerForItsClientsAndTheNextActivationGetsANewOne)
{
    // This client holds the root object, a machine and a listener on the root's events.
    createAlpha();
    ASSERT_FALSE(HasFatalFailure());
    StateLog machineStates;
    ComPtr<IEventSource> pRootSource;
    ASSERT_EQ(S_OK, m_pRoot->get_EventSource(pRootSource.asOutParam()));
    machineStates.attach(pRootSource, QuilEventType_OnMachineStateChanged);
    pid_t const pidFirst = serverPid();
    ASSERT_GT(pidFirst, 0);

    ASSERT_EQ(0, ::kill(pidFirst, SIGTERM));
    // Once it no longer listens it is shutting down: an activation now waits for its end and
    // gets a new server.
    EXPECT_TRUE(waitUntil([&] { return serverPid() != pidFirst; }, std::chrono::seconds(30)));
    ComPtr<IQuillstone> pRoot;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                     reinterpret_cast<void **>(pRoot.asOutParam())));
    ULONG uRevision = 0;
    EXPECT_EQ(S_OK, pRoot->get_Revision(&uRevision)) << lastErrorText();
    // The first one ended although this process still held its objects, which now fail.
    EXPECT_TRUE(waitUntil([&] { return processGone(pidFirst); }, std::chrono::seconds(30)));
    HRESULT const hrcOld = m_pRoot->get_Revision(&uRevision);
    EXPECT_TRUE(isTransportFailure(hrcOld)) << std::hex << hrcOld;
    machineStates.detach();
    pRootSource.setNull();
    m_pMachine.setNull();
    m_pRoot.setNull();
    pid_t const pidSecond = serverPid();
    EXPECT_GT(pidSecond, 0);
    EXPECT_NE(pidFirst, pidSecond);
    // The shutdown kept what the first one had registered.
    ComPtr<IMachine> pAlpha;
    EXPECT_EQ(S_OK, pRoot->FindMachine(com::Bstr("Alpha").raw(), pAlpha.asOutParam())) << lastErrorText();
}

} // namespace
