// A chain ending in the pack unit, loaded once per test program: the pack unit speaks through
// the guest device port and the service host to the 3D service stand-in, which replays the
// stream into Mesa; frames are read back from the stand-in.
#pragma once

#include "cr_spu.h"

#include <guestdev/guest-port.h>
#include <guestdev/service-host-backend.h>
#include <hgsvc/shared-cr-opengl-svc.h>
#include <hgsvc/svc-helpers.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace crtest {

class PackChainHarness
{
public:
    /** Loads the chain head, ..., "pack"; null when loading failed. */
    static SPU *load(int count, const char *const *names)
    {
        // The backend lives as long as the process, like the units.
        backend() = new guestdev::ServiceHostBackend;
        if (backend()->host.Load("QuilSharedCrOpenGL") != 0)
            return nullptr;
        guestdev::SetPortBackend(backend());
        guestdev::SetPortMaxCall(guestdev::kPortDefaultMaxCall);
        std::vector<int> ids(static_cast<size_t>(count));
        for (int i = 0; i < count; i++)
            ids[static_cast<size_t>(i)] = i;
        return crSPULoadChain(count, ids.data(), names, QUIL_GL_LIBRARY_DIR, nullptr);
    }

    /** Draws with draw(table) in a 64x64 window of its own and returns the frame the stand-in shows. */
    template <typename Draw>
    static std::vector<uint8_t> drawFrame(SPUDispatchTable &gl, Draw draw)
    {
        const GLint window = gl.WindowCreate("", 0);
        const GLint ctx = gl.CreateContext("", 0, 0);
        gl.MakeCurrent(window, 0, ctx);
        draw(gl);
        gl.SwapBuffers(window, 0);
        gl.Finish();
        std::vector<uint8_t> pixels(64 * 64 * 4);
        QUILHGCMSVCPARM a[4];
        hgsvc::setU32(a[0], gl.QuilPackGetInjectID());
        hgsvc::setU32(a[1], uint32_t(window));
        hgsvc::setPtr(a[2], pixels.data(), uint32_t(pixels.size()));
        hgsvc::setU32(a[3], 0);
        EXPECT_EQ(0, backend()->host.HostCall("QuilSharedCrOpenGL", QUIL_CRGL_HOST_FN_TEST_FRAME, 4, a));
        EXPECT_EQ((64u << 16) | 64u, a[3].u.uint32);
        gl.MakeCurrent(0, 0, 0);
        gl.DestroyContext(ctx);
        return pixels;
    }

private:
    static guestdev::ServiceHostBackend *&backend()
    {
        static guestdev::ServiceHostBackend *s_pBackend;
        return s_pBackend;
    }
};

} // namespace crtest
