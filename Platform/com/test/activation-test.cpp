// Activation of a class that the test module registers in a store of the test's own.
#include "test-classes.h"

#include <com/activation.h>
#include <com/apartment.h>
#include <com/module.h>
#include <com/registry.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <string>

namespace {

// Gives each test an empty class store in a temporary folder, so that registrations neither touch
// the user's store nor leak into the next test.
class ActivationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An array rather than a pointer to the literal, because mkdtemp writes the chosen name
        // over the X characters.
        char szDir[] = "/tmp/quilcom-activation-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(szDir));
        m_strDir = szDir;
        ::setenv("QUIL_COM_REGISTRY", (m_strDir + "/store").c_str(), 1);
        // COM starts after the variable names the test's store, and TearDown stops it before the
        // variable and the folder go away.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    }
    void TearDown() override
    {
        CoUninitialize();
        ::unsetenv("QUIL_COM_REGISTRY");
        EXPECT_EQ(0, std::system(("rm -rf '" + m_strDir + "'").c_str()));
    }

    /** Runs the module's own registration, as its installer would. */
    static void registerTestModule()
    {
        // RTLD_NODELETE keeps the module mapped after the dlclose below, so its code stays valid
        // for the rest of the process.
        void *hModule = ::dlopen(QUIL_TEST_MODULE_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        ASSERT_NE(nullptr, hModule) << ::dlerror();
        auto pfnRegister = reinterpret_cast<HRESULT (*)()>(::dlsym(hModule, "DllRegisterServer"));
        ASSERT_NE(nullptr, pfnRegister);
        ASSERT_EQ(S_OK, pfnRegister());
        ::dlclose(hModule);
    }

    std::string m_strDir;
};

TEST_F(ActivationTest, RegisteredClassIsCreatedFromItsModule)
{
    registerTestModule();
    std::string strThreading;
    // This value was written by the module's own registration, which shows that it reached the
    // test's store.
    EXPECT_EQ(S_OK, com::RegQueryValue("CLSID\\{2D4E9B10-7C35-4F61-A802-913E6FD40B77}\\InprocServer32",
                                       "ThreadingModel", strThreading));
    EXPECT_EQ("Free", strThreading);

    ITestFirst *pFirst = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TestModuleObject, nullptr, CLSCTX_ALL, IID_ITestFirst,
                                     reinterpret_cast<void **>(&pFirst)));
    // Starts at 0 so that the 1 expected below must come from the object.
    LONG lValue = 0;
    EXPECT_EQ(S_OK, pFirst->First(&lValue));
    EXPECT_EQ(1, lValue);
    void *pv = nullptr;
    EXPECT_EQ(S_OK, pFirst->QueryInterface(IID_IMarshal, &pv));
    static_cast<IUnknown *>(pv)->Release();
    pFirst->Release();

    // The class object's LockServer holds the process's module.
    IClassFactory *pFactory = nullptr;
    ASSERT_EQ(S_OK, CoGetClassObject(CLSID_TestModuleObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                     reinterpret_cast<void **>(&pFactory)));
    // Compared with a base value, as other code in the process may hold locks already.
    int32_t const cBase = com::module().lockCount();
    EXPECT_EQ(S_OK, pFactory->LockServer(TRUE));
    EXPECT_EQ(cBase + 1, com::module().lockCount());
    EXPECT_EQ(S_OK, pFactory->LockServer(FALSE));
    EXPECT_EQ(cBase, com::module().lockCount());
    // Any non-null outer object must be refused; the factory serves as one merely because it is at
    // hand.
    EXPECT_EQ(CLASS_E_NOAGGREGATION, pFactory->CreateInstance(pFactory, IID_IUnknown, &pv));
    pFactory->Release();

    // Everything of the module is gone, and the module stays loaded.
    void *hModule = ::dlopen(QUIL_TEST_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD loads nothing: it yields a handle only when the module is already in the
    // process. That handle is a reference too and is closed again.
    EXPECT_NE(nullptr, hModule);
    if (hModule)
        ::dlclose(hModule);
}

// Each step gets one stage further before failing: no registration, a file that does not exist,
// then a library that loads but lacks the entry point.
TEST_F(ActivationTest, UnregisteredOrBrokenClassesFail)
{
    registerTestModule();
    // Starts non-null, so the check for null proves that the failed call cleared it.
    void *pv = reinterpret_cast<void *>(1);
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_Unregistered, nullptr, CLSCTX_ALL, IID_IUnknown, &pv));
    EXPECT_EQ(nullptr, pv);
    // Registered in-process only: asking for a local server finds nothing.
    EXPECT_EQ(REGDB_E_CLASSNOTREG,
              CoCreateInstance(CLSID_TestModuleObject, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &pv));
    EXPECT_EQ(E_POINTER, CoCreateInstance(CLSID_TestModuleObject, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr));

    std::string const strKey = "CLSID\\{8e6a2f43-1b9d-4c70-95e1-0c47ba36d258}\\InprocServer32";
    // Registers the class that was unknown above, now with a path at which no file exists.
    ASSERT_EQ(S_OK, com::RegSetValue(strKey, "", m_strDir + "/missing.so"));
    EXPECT_EQ(CO_E_DLLNOTFOUND, CoCreateInstance(CLSID_Unregistered, nullptr, CLSCTX_ALL, IID_IUnknown, &pv));
    // A module without a class-object entry (the COM library itself will do).
    Dl_info info{};
    // Looks up the file that contains CoCreateInstance, which gives a real, loadable library
    // without a fixed path.
    ASSERT_TRUE(::dladdr(reinterpret_cast<void *>(&CoCreateInstance), &info));
    ASSERT_EQ(S_OK, com::RegSetValue(strKey, "", info.dli_fname));
    EXPECT_EQ(CO_E_ERRORINDLL, CoCreateInstance(CLSID_Unregistered, nullptr, CLSCTX_ALL, IID_IUnknown, &pv));
}

} // namespace
