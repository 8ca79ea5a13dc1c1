// The switcher "d3d9" in the guest libraries' folder asks the real 3D client driver beside it:
// with the 3D service reachable through the device port the process gets the accelerated
// library, without it the platform's runtime (both recording stand-ins). The driver and the
// choice are once per process, so each case runs in a fresh one.
#include "fresh-process.h"

#include <d3dswitch/exports.h>
#include <guestdev/guest-port.h>
#include <guestdev/service-host-backend.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace {

/** What the switcher's Direct3DCreate9 answers: the name of the library that served it. */
std::string chosenLibrary()
{
    void *hSwitch = dlopen(QUIL_GL_LIBRARY_DIR "/d3d9.so", RTLD_NOW | RTLD_LOCAL);
    crtest::check(hSwitch != nullptr, "the switcher loads");
    auto const pfn = reinterpret_cast<decltype(&Direct3DCreate9)>(dlsym(hSwitch, "Direct3DCreate9"));
    crtest::check(pfn != nullptr, "Direct3DCreate9 exported");
    const void *pv = pfn(32);
    return pv ? static_cast<const char *>(pv) : "null";
}

} // namespace

TEST(D3DSwitchWithTheDriver, TheServiceDecides)
{
    CR_EXPECT_FRESH({
        auto *pBackend = new guestdev::ServiceHostBackend;   // lives with the process
        crtest::check(pBackend->host.Load("QuilSharedCrOpenGL") == 0, "the service stand-in is beside the program");
        guestdev::SetPortBackend(pBackend);
        setenv("CR_SYSTEM_GL_PATH", QUIL_TESTGL_DIR, 1);
        std::string const chosen = chosenLibrary();
        crtest::check(chosen == "QuilD3D9", "with the service: " + chosen);
        crtest::check(!dlopen(QUIL_GL_LIBRARY_DIR "/QuilOGL.so", RTLD_NOW | RTLD_NOLOAD), "the driver unloaded again");
    });
    CR_EXPECT_FRESH({
        std::string const chosen = chosenLibrary();
        crtest::check(chosen == "MSD3D9", "without the service: " + chosen);
    });
}
