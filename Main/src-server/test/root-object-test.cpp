// The root object behind the server's singleton class factory.
#include <server/root/quillstone.h>

#include <glue/bstr.h>

#include <com/class-objects.h>
#include <com/errorinfo.h>
#include <com/module.h>
#include <rt/buildconfig.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

using RootClassFactory = CComObjectNoLock<com::CMyComClassFactorySingleton<Quillstone>>;

TEST(RootObject, OneObjectClientsHoldTheModuleAndTheVersionIsTold)
{
    // The root object keeps its settings in the home folder: a fresh one of the test's own.
    char szHome[] = "/tmp/quil-rootobj-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(szHome));
    setenv("QUIL_USER_HOME", szHome, 1);

    com::Module &rModule = com::module();
    ASSERT_EQ(0, rModule.lockCount());
    RootClassFactory *pFactory = nullptr;
    ASSERT_EQ(S_OK, RootClassFactory::createInstance(&pFactory));
    pFactory->AddRef();

    // Racing first requests get one object.
    std::vector<IQuillstone *> apRoots(4, nullptr);
    std::vector<std::thread> threads;
    for (IQuillstone *&rpRoot : apRoots)
        threads.emplace_back([&] {
            EXPECT_EQ(S_OK, pFactory->CreateInstance(nullptr, IID_IQuillstone, reinterpret_cast<void **>(&rpRoot)));
        });
    for (std::thread &rThread : threads)
        rThread.join();
    for (IQuillstone *pRoot : apRoots)
        EXPECT_EQ(apRoots[0], pRoot);
    EXPECT_EQ(1, Quillstone::liveObjects());
    EXPECT_EQ(1, rModule.lockCount()); // clients' references count once, the factory's not at all

    com::Bstr bstrVersion, bstrPackage, bstrApi;
    ULONG uRevision = 0;
    EXPECT_EQ(S_OK, apRoots[0]->get_Version(bstrVersion.asOutParam()));
    EXPECT_EQ(S_OK, apRoots[0]->get_Revision(&uRevision));
    EXPECT_EQ(S_OK, apRoots[0]->get_PackageType(bstrPackage.asOutParam()));
    EXPECT_EQ(S_OK, apRoots[0]->get_APIVersion(bstrApi.asOutParam()));
    EXPECT_EQ(com::Bstr("4.1.0_Nox"), bstrVersion);
    EXPECT_EQ(RTBldCfgRevision(), uRevision);
    EXPECT_EQ(com::Bstr("LINUX_64BITS_GENERIC"), bstrPackage);
    EXPECT_EQ(com::Bstr("4_1"), bstrApi);
    EXPECT_EQ(E_INVALIDARG, apRoots[0]->get_Version(nullptr));
    // The call left its error object on this thread; like any object it holds the module until
    // it goes (the server process counts no objects, but this test's module does).
    EXPECT_EQ(S_OK, SetErrorInfo(0, nullptr));
    EXPECT_EQ(S_OK, apRoots[0]->get_HomeFolder(bstrVersion.asOutParam()));
    EXPECT_EQ(com::Bstr(szHome), bstrVersion);

    for (IQuillstone *pRoot : apRoots)
        pRoot->Release();
    EXPECT_EQ(0, rModule.lockCount());
    EXPECT_EQ(1, Quillstone::liveObjects()); // kept by the factory for the next client

    EXPECT_EQ(S_OK, pFactory->LockServer(TRUE));
    EXPECT_EQ(1, rModule.lockCount());
    EXPECT_EQ(S_OK, pFactory->LockServer(FALSE));

    pFactory->Release(); // terminating the module releases the root object
    EXPECT_EQ(0, Quillstone::liveObjects());
    // A thread of the children's teardown may still drop its last object a moment after the
    // root object has gone; the count must still come back to zero.
    for (int i = 0; i < 500 && rModule.lockCount() != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(0, rModule.lockCount());
    unsetenv("QUIL_USER_HOME");
    std::error_code ec;
    std::filesystem::remove_all(szHome, ec);
}

} // namespace
