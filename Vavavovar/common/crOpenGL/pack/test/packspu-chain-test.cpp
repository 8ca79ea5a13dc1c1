// The pack unit as the driver loads it: the chain "pack" through the unit loader, calls
// through its dispatch table, the guest-driver transport through the guest device port and
// the service host into the 3D service stand-in, which replays the stream into Mesa.
#include "cr_spu.h"

#include <guestdev/guest-port.h>
#include <guestdev/service-host-backend.h>
#include <hgsvc/shared-cr-opengl-svc.h>
#include <hgsvc/svc-helpers.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <thread>
#include <vector>

// The 3D service stand-in's Mesa keeps some allocations of its own until the process ends.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libOSMesa\nleak:libgallium\nleak:libLLVM\nleak:libglapi\n";
}

namespace packspu_chain_test {

/** The unit is loaded once per process: its records live as long as the process. */
class PackChain : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_backend = new guestdev::ServiceHostBackend;
        ASSERT_EQ(0, s_backend->host.Load("QuilSharedCrOpenGL"));
        guestdev::SetPortBackend(s_backend);
        guestdev::SetPortMaxCall(guestdev::kPortDefaultMaxCall);
        int const ids[1] = {0};
        const char *const names[1] = {"pack"};
        s_head = crSPULoadChain(1, ids, names, QUIL_GL_LIBRARY_DIR, nullptr);
        ASSERT_NE(nullptr, s_head);
    }

    static SPUDispatchTable &gl() { return s_head->dispatch_table; }

    /** The window's last frame as the stand-in drew it (RGBA, bottom row first). */
    static std::vector<uint8_t> frame(uint32_t idClient, GLint window, uint32_t *pcxcy)
    {
        std::vector<uint8_t> pixels(64 * 64 * 4);
        QUILHGCMSVCPARM a[4];
        hgsvc::setU32(a[0], idClient);
        hgsvc::setU32(a[1], uint32_t(window));
        hgsvc::setPtr(a[2], pixels.data(), uint32_t(pixels.size()));
        hgsvc::setU32(a[3], 0);
        EXPECT_EQ(0, s_backend->host.HostCall("QuilSharedCrOpenGL", QUIL_CRGL_HOST_FN_TEST_FRAME, 4, a));
        *pcxcy = a[3].u.uint32;
        return pixels;
    }

    /**
     * A context in a window of its own on the calling thread, drawn in one colour; the frame
     * is taken before the thread ends, which closes its connection.
     */
    static void drawFrame(GLfloat r, GLfloat g, uint32_t *pidClient, std::vector<uint8_t> *pFrame, uint32_t *pcxcy)
    {
        GLint const window = gl().WindowCreate("", 0);
        GLint const ctx = gl().CreateContext("", 0, 0);
        gl().MakeCurrent(window, 0, ctx);
        gl().ClearColor(r, g, 0, 1);
        gl().Clear(GL_COLOR_BUFFER_BIT);
        gl().SwapBuffers(window, 0);
        gl().Finish();
        *pidClient = gl().QuilPackGetInjectID();
        *pFrame = frame(*pidClient, window, pcxcy);
    }

    static guestdev::ServiceHostBackend *s_backend;
    static SPU *s_head;
};
guestdev::ServiceHostBackend *PackChain::s_backend;
SPU *PackChain::s_head;

TEST_F(PackChain, ContextsWindowsAndQueriesReachTheService)
{
    GLint const window = gl().WindowCreate("", 0);
    EXPECT_GT(window, 0) << "the service's id";
    GLint const ctx = gl().CreateContext("", 0, 0);
    EXPECT_EQ(3000, ctx);
    gl().MakeCurrent(window, 0, ctx);

    GLint viewport[4] = {-1, -1, -1, -1};
    gl().GetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(64, viewport[2]);
    EXPECT_EQ(64, viewport[3]);
    GLint alignment = 0;
    gl().GetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(4, alignment);
    gl().Finish();
    gl().Flush();

    std::string const extensions = reinterpret_cast<const char *>(gl().GetString(GL_EXTENSIONS));
    EXPECT_NE(std::string::npos, extensions.find("GL_CR_")) << "the stream's own names follow the merge";
    EXPECT_NE(std::string::npos, extensions.find("GL_ARB_multitexture")) << "kept: the host has it too";
}

TEST_F(PackChain, VersionIgnoresTheApplicationsNumericLocale)
{
    GLint const window = gl().WindowCreate("", 0);
    GLint const ctx = gl().CreateContext("", 0, 0);
    gl().MakeCurrent(window, 0, ctx);
    if (!setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "the locale de_DE.UTF-8 is not generated (scripts/bootstrap generates it)";
    std::string const version = reinterpret_cast<const char *>(gl().GetString(GL_VERSION));
    EXPECT_STREQ("de_DE.UTF-8", setlocale(LC_NUMERIC, nullptr));
    setlocale(LC_NUMERIC, "C");
    EXPECT_EQ("2.1 Vonnet 1.9", version);
}

TEST_F(PackChain, VendorIsTheHostsUnderATranslationLayer)
{
    GLint const window = gl().WindowCreate("", 0);
    GLint const ctx = gl().CreateContext("", 0, 0);
    gl().MakeCurrent(window, 0, ctx);
    std::string const own = reinterpret_cast<const char *>(gl().GetString(GL_VENDOR));
    void *layer = dlopen(PACKSPU_WINED3D, RTLD_NOW);
    ASSERT_NE(nullptr, layer) << dlerror();
    std::string const host = reinterpret_cast<const char *>(gl().GetString(GL_VENDOR));
    dlclose(layer);
    EXPECT_NE(own, host);
    EXPECT_EQ(host, reinterpret_cast<const char *>(gl().GetString(0x8B23)));
}

TEST_F(PackChain, TwoThreadsRenderIntoTheirOwnWindows)
{
    uint32_t aidClient[2], acxcy[2] = {};
    std::vector<uint8_t> aFrame[2];
    std::thread red([&] { drawFrame(1, 0, &aidClient[0], &aFrame[0], &acxcy[0]); });
    std::thread green([&] { drawFrame(0, 1, &aidClient[1], &aFrame[1], &acxcy[1]); });
    red.join();
    green.join();
    EXPECT_NE(aidClient[0], aidClient[1]) << "each thread has its own connection";
    for (int i = 0; i < 2; i++)
    {
        std::vector<uint8_t> const &pixels = aFrame[i];
        EXPECT_EQ((64u << 16) | 64u, acxcy[i]);
        std::vector<uint8_t> expected(pixels.size());
        for (size_t off = 0; off < expected.size(); off += 4)
        {
            expected[off + 0] = i == 0 ? 255 : 0;
            expected[off + 1] = i == 1 ? 255 : 0;
            expected[off + 3] = 255;
        }
        EXPECT_EQ(expected, pixels) << "thread " << i;
    }
}

} // namespace packspu_chain_test
