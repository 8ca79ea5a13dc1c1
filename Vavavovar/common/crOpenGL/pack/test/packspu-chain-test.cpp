// The pack unit as the driver loads it: the chain "pack" through the unit loader, calls
// through its dispatch table, the guest-driver transport through the guest device port and
// the service host into the 3D service stand-in, which replays the stream into Mesa.
#include "cr_spu.h"
#include "osmesa-calls.h"

#include <guestdev/guest-port.h>
#include <guestdev/service-host-backend.h>
#include <hgsvc/shared-cr-opengl-svc.h>
#include <hgsvc/svc-helpers.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <set>
#include <thread>
#include <vector>

// The 3D service stand-in's Mesa keeps some allocations of its own until the process ends.
extern "C" const char *__lsan_default_suppressions()
{
    // LeakSanitizer's runtime calls this function by its C name at start. Each line is one
    // pattern, matched against the function, file and module names in a leak's stack.
    return "leak:libOSMesa\nleak:libgallium\nleak:libLLVM\nleak:libglapi\n";
}

namespace packspu_chain_test {

/** The unit is loaded once per process: its records live as long as the process. */
class PackChain : public testing::Test
{
protected:
    // GoogleTest runs this once for PackChain and once more for PackChainFrames; the second run
    // finds s_head set and returns.
    static void SetUpTestSuite()
    {
        if (s_head)
            return; // the suites deriving from this one share the loaded chain
        s_backend = new guestdev::ServiceHostBackend;
        // The service is loaded and the port backend set before the chain, so that a connection
        // opened by the unit finds a service to reach.
        ASSERT_EQ(0, s_backend->host.Load("QuilSharedCrOpenGL"));
        guestdev::SetPortBackend(s_backend);
        guestdev::SetPortMaxCall(guestdev::kPortDefaultMaxCall);
        // Ids and names are parallel arrays whose length is the first argument of crSPULoadChain,
        // here a chain of one unit.
        int const ids[1] = {0};
        const char *const names[1] = {"pack"};
        s_head = crSPULoadChain(1, ids, names, QUIL_GL_LIBRARY_DIR, nullptr);
        ASSERT_NE(nullptr, s_head);
    }

    static SPUDispatchTable &gl() { return s_head->dispatch_table; }

    /** The window's last frame as the stand-in drew it (RGBA, bottom row first). */
    static std::vector<uint8_t> frame(uint32_t idClient, GLint window, uint32_t *pcxcy)
    {
        // The buffer holds exactly one 64x64 RGBA frame, 16384 bytes, the window size the tests
        // count on.
        std::vector<uint8_t> pixels(64 * 64 * 4);
        QUILHGCMSVCPARM a[4];
        hgsvc::setU32(a[0], idClient);
        hgsvc::setU32(a[1], uint32_t(window));
        hgsvc::setPtr(a[2], pixels.data(), uint32_t(pixels.size()));
        // The fourth parameter comes back as the frame size, one dimension in each 16-bit half:
        // 64x64 gives (64 << 16) | 64 = 4194368.
        hgsvc::setU32(a[3], 0);
        // EXPECT is used since the function returns a value; GoogleTest's ASSERT macros can only
        // stand in functions returning void.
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
        // Finish waits for the host's answer, so the swap has been carried out before the frame is
        // fetched. The fetch is a direct host call and does not queue behind the command stream.
        gl().Finish();
        *pidClient = gl().QuilPackGetInjectID();
        *pFrame = frame(*pidClient, window, pcxcy);
    }

    static guestdev::ServiceHostBackend *s_backend;
    static SPU *s_head;
};
// Static storage starts as null, which the test of s_head in SetUpTestSuite depends on.
guestdev::ServiceHostBackend *PackChain::s_backend;
SPU *PackChain::s_head;

TEST_F(PackChain, ContextsWindowsAndQueriesReachTheService)
{
    GLint const window = gl().WindowCreate("", 0);
    EXPECT_GT(window, 0) << "the service's id";
    GLint const ctx = gl().CreateContext("", 0, 0);
    EXPECT_EQ(3000, ctx);
    gl().MakeCurrent(window, 0, ctx);

    // The values start at -1, which no answer of 64 can be mistaken for, so a query that wrote
    // nothing shows up as a failure.
    GLint viewport[4] = {-1, -1, -1, -1};
    gl().GetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(64, viewport[2]);
    EXPECT_EQ(64, viewport[3]);
    GLint alignment = 0;
    gl().GetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(4, alignment);
    // Nothing is compared for these two; each makes a round trip to the service and has to come
    // back.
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
    // setlocale returns null and changes nothing when the locale is missing, so skipping here
    // leaves no locale to restore.
    if (!setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "the locale de_DE.UTF-8 is not generated (scripts/bootstrap generates it)";
    std::string const version = reinterpret_cast<const char *>(gl().GetString(GL_VERSION));
    // A null locale name only asks for the current setting, so this shows that GetString left the
    // application's locale as it was. The German locale writes a decimal comma, which would
    // otherwise turn 2.1 into 2,1.
    EXPECT_STREQ("de_DE.UTF-8", setlocale(LC_NUMERIC, nullptr));
    // The locale belongs to the whole process, so it is put back before the last check and before
    // other tests run.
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
    // The vendor is asked for while the library is loaded and copied into a string before dlclose.
    // The query 0x8B23 further down gives the same text with the library closed again.
    std::string const host = reinterpret_cast<const char *>(gl().GetString(GL_VENDOR));
    dlclose(layer);
    EXPECT_NE(own, host);
    EXPECT_EQ(host, reinterpret_cast<const char *>(gl().GetString(0x8B23)));
}

TEST_F(PackChain, TwoThreadsRenderIntoTheirOwnWindows)
{
    uint32_t aidClient[2], acxcy[2] = {};
    std::vector<uint8_t> aFrame[2];
    // Each thread writes only to its own array elements and both are joined before the results are
    // read, so no lock is needed.
    std::thread red([&] { drawFrame(1, 0, &aidClient[0], &aFrame[0], &acxcy[0]); });
    std::thread green([&] { drawFrame(0, 1, &aidClient[1], &aFrame[1], &acxcy[1]); });
    red.join();
    green.join();
    EXPECT_NE(aidClient[0], aidClient[1]) << "each thread has its own connection";
    for (int i = 0; i < 2; i++)
    {
        std::vector<uint8_t> const &pixels = aFrame[i];
        EXPECT_EQ((64u << 16) | 64u, acxcy[i]);
        // The vector starts as zeros, so blue needs no assignment: every pixel is 255, 0, 0, 255
        // for the red thread and 0, 255, 0, 255 for the green one.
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

TEST_F(PackChain, EverySlotIsThePackUnitsOwn)
{
    const SPUNamedFunctionTable *table = s_head->functions->table;
    // The dispatch table is read as an array of function pointers, which needs its members to be
    // in the order of g_apszSPUSlotNames; the name check in the loop holds the unit's table to
    // that same order.
    auto const *slots = reinterpret_cast<const SPUSlotFunction *>(&s_head->dispatch_table);
    for (int i = 0; i < SPU_SLOT_COUNT; i++)
    {
        ASSERT_STREQ(g_apszSPUSlotNames[i], table[i].name);
        EXPECT_EQ(table[i].fn, slots[i]) << g_apszSPUSlotNames[i] << ": nothing comes from the error unit";
    }
    // The table has one entry more than there are slots, with a null name as its end mark.
    EXPECT_EQ(nullptr, table[SPU_SLOT_COUNT].name);
}

/** Four vertices of a quad over the whole window, and a colour and texture coordinate each. */
struct QuadArrays
{
    GLfloat vertices[8] = {-1, -1, 1, -1, 1, 1, -1, 1};
    GLubyte colors[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 0, 255};
};
// The two triangles share the diagonal from corner 0 to corner 2.
const GLubyte g_abQuadIndices[6] = {0, 1, 2, 0, 2, 3};

/** The bound texture over the whole window. */
void drawTexturedQuadCoordinates(SPUDispatchTable &gl)
{
    gl.Enable(GL_TEXTURE_2D);
    gl.Begin(GL_QUADS);
    gl.TexCoord2f(0, 0);
    gl.Vertex2f(-1, -1);
    gl.TexCoord2f(1, 0);
    gl.Vertex2f(1, -1);
    gl.TexCoord2f(1, 1);
    gl.Vertex2f(1, 1);
    gl.TexCoord2f(0, 1);
    gl.Vertex2f(-1, 1);
    gl.End();
}

/** A 4x4 RGB texture taken from a 6x6 client image with row length and skips. */
void drawTexturedQuad(SPUDispatchTable &gl)
{
    GLubyte image[6 * 6 * 3];
    // The product wraps at 256, so byte 7 is 259 - 256 = 3. As 37 is odd, the 108 bytes all differ
    // and a texel taken from the wrong place shows.
    for (int i = 0; i < int(sizeof(image)); i++)
        image[i] = GLubyte(i * 37);
    // A row of 6 RGB pixels is 18 bytes, which alignment 2 leaves as it is; the default of 4 would
    // make it 20. The first texel is at 1 * 18 + 2 * 3 = 24.
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 2);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 6);
    gl.PixelStorei(GL_UNPACK_SKIP_ROWS, 1);
    gl.PixelStorei(GL_UNPACK_SKIP_PIXELS, 2);
    gl.BindTexture(GL_TEXTURE_2D, 7);
    // The default minifying filter needs mipmaps, and only level 0 is given, so without this the
    // texture would be incomplete and not applied.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 4, 4, 0, GL_RGB, GL_UNSIGNED_BYTE, image);
    drawTexturedQuadCoordinates(gl);
}

/** DrawElements from an element buffer over vertex and colour arrays in an array buffer. */
void drawFromBuffers(SPUDispatchTable &gl)
{
    QuadArrays const a;
    gl.BindBufferARB(GL_ARRAY_BUFFER_ARB, 11);
    gl.BufferDataARB(GL_ARRAY_BUFFER_ARB, sizeof(a), &a, GL_STATIC_DRAW_ARB);
    gl.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 12);
    gl.BufferDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB, sizeof(g_abQuadIndices), g_abQuadIndices, GL_STATIC_DRAW_ARB);
    gl.VertexPointer(2, GL_FLOAT, 0, nullptr);
    // With an array buffer bound, the pointer is an offset into it: the colours start behind 8
    // floats, at byte 32. The null pointers for vertices and indices likewise mean offset 0.
    gl.ColorPointer(4, GL_UNSIGNED_BYTE, 0, reinterpret_cast<void *>(offsetof(QuadArrays, colors)));
    gl.EnableClientState(GL_VERTEX_ARRAY);
    gl.EnableClientState(GL_COLOR_ARRAY);
    gl.DrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_BYTE, nullptr);
}

/** The same quad from client memory: the pack unit expands it. */
void drawFromClientArrays(SPUDispatchTable &gl)
{
    // The arrays are static because the context keeps their addresses and stays enabled for them
    // after this function returns.
    static const QuadArrays s_arrays;
    gl.VertexPointer(2, GL_FLOAT, 0, s_arrays.vertices);
    gl.ColorPointer(4, GL_UNSIGNED_BYTE, 0, s_arrays.colors);
    gl.EnableClientState(GL_VERTEX_ARRAY);
    gl.EnableClientState(GL_COLOR_ARRAY);
    gl.DrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_BYTE, g_abQuadIndices);
}

/** A quad drawn into texture 21 through framebuffer 22, then that texture on the window. */
void drawThroughFramebuffer(SPUDispatchTable &gl)
{
    gl.BindTexture(GL_TEXTURE_2D, 21);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 22);
    gl.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, 21, 0);
    // The viewport follows the 16x16 texture here and goes back to the window's 64x64 before the
    // second pass.
    gl.Viewport(0, 0, 16, 16);
    gl.ClearColor(0, 0, 1, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    gl.Begin(GL_TRIANGLES);
    gl.Color3f(1, 1, 0);
    gl.Vertex2f(-1, -1);
    gl.Vertex2f(1, -1);
    gl.Vertex2f(-1, 1);
    gl.End();
    gl.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    gl.Viewport(0, 0, 64, 64);
    // The texture is multiplied by the current colour by default; left at yellow, it would turn
    // the blue background black.
    gl.Color3f(1, 1, 1);
    drawTexturedQuadCoordinates(gl);
}

struct FrameCase
{
    const char *name;
    void (*draw)(SPUDispatchTable &gl);
};

class PackChainFrames : public PackChain, public testing::WithParamInterface<FrameCase>
{
};

TEST_P(PackChainFrames, FrameEqualsMesasOwn)
{
    FrameCase const c = GetParam();
    std::vector<unsigned char> direct;
    // Mesa's own context lives on a thread of its own: the stand-in's is current on this one.
    std::thread([&] { direct = crtest::renderOnMesa([&](SPUDispatchTable &mesa) { c.draw(mesa); }); }).join();
    if (direct.empty())
        GTEST_SKIP() << "no off-screen Mesa context on this machine";

    GLint const window = gl().WindowCreate("", 0);
    GLint const ctx = gl().CreateContext("", 0, 0);
    gl().MakeCurrent(window, 0, ctx);
    c.draw(gl());
    gl().SwapBuffers(window, 0);
    gl().Finish();
    uint32_t cxcy = 0;
    std::vector<uint8_t> const pixels = frame(gl().QuilPackGetInjectID(), window, &cxcy);
    EXPECT_EQ((64u << 16) | 64u, cxcy);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both frames byte by byte.
    EXPECT_TRUE(pixels == direct) << "bit for bit";
    // Red, green and blue are packed into one number per pixel, without alpha. Two equally blank
    // frames would pass the comparison above, so at least two colours are required.
    std::set<uint32_t> colors;
    for (size_t off = 0; off < pixels.size(); off += 4)
        colors.insert(uint32_t(pixels[off]) | uint32_t(pixels[off + 1]) << 8 | uint32_t(pixels[off + 2]) << 16);
    EXPECT_GE(colors.size(), 2u) << "the scene was drawn";
    // The context is released before it is destroyed, so the next scene on this thread starts with
    // none current.
    gl().MakeCurrent(0, 0, 0);
    gl().DestroyContext(ctx);
}

INSTANTIATE_TEST_SUITE_P(Scenes, PackChainFrames,
                         testing::Values(FrameCase{"TexturedQuad", drawTexturedQuad},
                                         FrameCase{"Buffers", drawFromBuffers},
                                         FrameCase{"ClientArrays", drawFromClientArrays},
                                         FrameCase{"Framebuffer", drawThroughFramebuffer}),
                         [](const testing::TestParamInfo<FrameCase> &info) { return std::string(info.param.name); });

TEST_F(PackChain, ReadPixelsArrivesAsMesasWithThePackParameters)
{
    auto read = [](SPUDispatchTable &gl, std::vector<unsigned char> *pOut) {
        drawFromClientArrays(gl);
        gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
        // A row is 3 * 3 = 9 bytes, padded to 12 by the pack alignment of 4, so two rows take 24.
        // The filler 0xEE shows whether bytes 9 to 11 of a row were touched.
        pOut->assign(2 * 12, 0xEE);
        gl.ReadPixels(30, 30, 3, 2, GL_RGB, GL_UNSIGNED_BYTE, pOut->data());
    };
    std::vector<unsigned char> direct;
    std::thread([&] { crtest::renderOnMesa([&](SPUDispatchTable &mesa) { read(mesa, &direct); }); }).join();
    // The vector is filled only inside the callback, so it is still empty when no Mesa context
    // came up.
    if (direct.empty())
        GTEST_SKIP() << "no off-screen Mesa context on this machine";

    GLint const window = gl().WindowCreate("", 0);
    GLint const ctx = gl().CreateContext("", 0, 0);
    gl().MakeCurrent(window, 0, ctx);
    std::vector<unsigned char> pixels;
    read(gl(), &pixels);
    EXPECT_EQ(direct, pixels);
    EXPECT_EQ(0xEE, pixels[9]) << "the row padding is the caller's";
    gl().MakeCurrent(0, 0, 0);
    gl().DestroyContext(ctx);
}

} // namespace packspu_chain_test
