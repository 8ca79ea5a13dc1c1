// A guest program draws through the OpenGL runtime stand-in and the client driver: the chain
// "feedback", "pack", the guest device port and the 3D service stand-in, which replays into
// Mesa's off-screen renderer in this process (the driver is opened privately, so its gl names
// never stand in for Mesa's). Each scene also runs on a plain Mesa context of the same size and
// depth; the frames are compared bit for bit, as both sides use the same software rasterizer.
// The driver is once per process, so every case runs in a fresh one.
#include "cr_osmesa.h"
#include "icd_proc_table.h"
#include "fresh-process.h"

#include <guestdev/guest-port.h>
#include <guestdev/service-host-backend.h>
#include <guestgl/gl-runtime.h>
#include <guestgl/pixelformat.h>
#include <hgsvc/shared-cr-opengl-svc.h>
#include <hgsvc/svc-helpers.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <future>
#include <set>
#include <string>
#include <type_traits>
#include <thread>
#include <vector>

extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libOSMesa\nleak:libgallium\nleak:libLLVM\nleak:libglapi\nleak:QuilOGLpackspu\nleak:QuilOGLfeedbackspu\n";
}

namespace gle2e {

constexpr int kSide = 64;
/** The pack unit's bound on a round trip, with room for a loaded machine. */
constexpr int kTestAnswerBound = 10 + 20;
using Image = std::vector<uint8_t>;

/** What a scene reads back besides the frame. */
struct Readback
{
    Image pixels;
    std::vector<GLfloat> feedback;
    GLint cFeedback = 0;
};

/** The scene on Mesa alone, on a thread of its own so that no context of the service's changes. */
template <class Scene>
Image renderReference(Scene scene, Readback *pOut)
{
    Image image(size_t(kSide) * kSide * 4, 0);
    std::thread([&] {
        OSMesaContext ctx = OSMesaCreateContextExt(GL_RGBA, 24, 8, 0, nullptr);
        crtest::check(ctx && OSMesaMakeCurrent(ctx, image.data(), GL_UNSIGNED_BYTE, kSide, kSide), "Mesa context");
        SPUDispatchTable gl = crOSMesaDispatch();
        gl.Viewport(0, 0, kSide, kSide);   // what the driver's first bind sends
        scene(gl, pOut);
        gl.Finish();
        OSMesaDestroyContext(ctx);
    }).join();
    return image;
}

/** The host's side and one guest window 64 x 64 with a bound context of the runtime. */
struct GuestRig
{
    guestdev::ServiceHostBackend *pBackend = new guestdev::ServiceHostBackend;  // lives with the process
    std::unique_ptr<guestgl::GLRuntime> pRuntime;
    HWND hWnd = nullptr;
    HDC hdc = nullptr;
    uintptr_t hglrc = 0;

    GuestRig()
    {
        crtest::check(pBackend->host.Load("QuilSharedCrOpenGL") == 0, "the service stand-in is beside the program");
        guestdev::SetPortBackend(pBackend);
        setenv("CR_SYSTEM_GL_PATH", QUIL_TESTGL_DIR, 1);
        std::string why;
        pRuntime = guestgl::GLRuntime::Open(QUIL_GL_LIBRARY_DIR, &why);
        crtest::check(pRuntime != nullptr, "the driver: " + why);
        hWnd = guestgl::TestCreateWindow(0, 0, kSide, kSide);
        hdc = GetDC(hWnd);
        hglrc = pRuntime->CreateContext(hdc);
        crtest::check(hglrc >= 500, "a context");
        crtest::check(pRuntime->MakeCurrent(hdc, hglrc) && pRuntime->gl(), "bound");
    }

    const GLProcTable &gl() const { return *pRuntime->gl(); }

    /** The guest calls the service saw since the last time. */
    std::vector<QUILCRGLTESTCALL> takeCalls()
    {
        std::vector<QUILCRGLTESTCALL> aCalls(4096);
        QUILHGCMSVCPARM a[2];
        hgsvc::setPtr(a[0], aCalls.data(), static_cast<uint32_t>(aCalls.size() * sizeof(aCalls[0])));
        hgsvc::setU32(a[1], 0);
        crtest::check(pBackend->host.HostCall("QuilSharedCrOpenGL", QUIL_CRGL_HOST_FN_TEST_TAKE_CALLS, 2, a) == 0, "calls");
        aCalls.resize(a[1].u.uint32);
        return aCalls;
    }

    /** The window and view calls the service replayed since the last time. */
    std::string takeOps()
    {
        std::string ops(1 << 16, '\0');
        QUILHGCMSVCPARM a[2];
        hgsvc::setPtr(a[0], ops.data(), static_cast<uint32_t>(ops.size()));
        hgsvc::setU32(a[1], 0);
        crtest::check(pBackend->host.HostCall("QuilSharedCrOpenGL", QUIL_CRGL_HOST_FN_TEST_TAKE_OPS, 2, a) == 0, "ops");
        ops.resize(a[1].u.uint32);
        return ops;
    }

    /** The client and window ids the service gave this program's connection and window. */
    void hostIds(uint32_t *pidClient, uint32_t *pidWindow)
    {
        std::vector<QUILCRGLTESTCALL> const aCalls = takeCalls();
        crtest::check(!aCalls.empty(), "the guest called");
        m_idClient = aCalls.back().idClient;
        std::string const ops = takeOps();
        size_t const off = ops.rfind("MakeCurrent ");
        if (off != std::string::npos)
            m_idWindow = static_cast<uint32_t>(std::stoul(ops.substr(off + 12)));
        *pidClient = m_idClient;
        *pidWindow = m_idWindow;
    }

    /** A window's last frame at the service; empty when it has none. */
    Image frameOf(uint32_t idClient, uint32_t idWindow)
    {
        Image frame(size_t(kSide) * kSide * 4);
        QUILHGCMSVCPARM a[4];
        hgsvc::setU32(a[0], idClient);
        hgsvc::setU32(a[1], idWindow);
        hgsvc::setPtr(a[2], frame.data(), static_cast<uint32_t>(frame.size()));
        hgsvc::setU32(a[3], 0);
        if (pBackend->host.HostCall("QuilSharedCrOpenGL", QUIL_CRGL_HOST_FN_TEST_FRAME, 4, a) != 0)
            return {};
        crtest::check(a[3].u.uint32 == (uint32_t(kSide) << 16 | kSide), "a 64 x 64 frame");
        return frame;
    }

    /** This program's window's last frame at the service; empty when it has none. */
    Image lastFrame()
    {
        gl().Finish();
        uint32_t idClient = 0, idWindow = 0;
        hostIds(&idClient, &idWindow);
        return frameOf(idClient, idWindow);
    }

    void setServiceMode(uint32_t fMode)
    {
        QUILHGCMSVCPARM mode;
        hgsvc::setU32(mode, fMode);
        crtest::check(pBackend->host.HostCall("QuilSharedCrOpenGL", QUIL_CRGL_HOST_FN_TEST_MODE, 1, &mode) == 0, "mode");
    }

    /** The functions beyond OpenGL 1.1 that the scenes use, resolved through the driver. */
    SPUDispatchTable extensions() const
    {
        SPUDispatchTable ext{};
        auto resolve = [&](auto &slot, const char *pszName) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(pRuntime->GetProcAddress(pszName));
            crtest::check(slot != nullptr, pszName);
        };
        resolve(ext.GenBuffersARB, "glGenBuffers");
        resolve(ext.BindBufferARB, "glBindBuffer");
        resolve(ext.BufferDataARB, "glBufferData");
        resolve(ext.CreateShader, "glCreateShader");
        resolve(ext.ShaderSource, "glShaderSource");
        resolve(ext.CompileShader, "glCompileShader");
        resolve(ext.CreateProgram, "glCreateProgram");
        resolve(ext.AttachShader, "glAttachShader");
        resolve(ext.LinkProgram, "glLinkProgram");
        resolve(ext.UseProgram, "glUseProgram");
        resolve(ext.GetShaderiv, "glGetShaderiv");
        resolve(ext.GetUniformLocation, "glGetUniformLocation");
        return ext;
    }

    uint32_t m_idClient = 0;
    uint32_t m_idWindow = 0;
};

template <class GL>
void redTriangle(GL &gl)
{
    gl.Begin(GL_TRIANGLES);
    gl.Color3f(1.0f, 0.0f, 0.0f);
    gl.Vertex2f(-0.5f, -0.5f);
    gl.Vertex2f(0.5f, -0.5f);
    gl.Vertex2f(0.0f, 0.5f);
    gl.End();
}

template <class GL>
void sceneTriangle(GL &gl, Readback *pOut)
{
    gl.ClearColor(0.0f, 0.0f, 0.25f, 1.0f);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    gl.Viewport(0, 0, kSide, kSide);
    redTriangle(gl);
    // The whole frame, then 3 x 2 RGB pixels with alignment 4: rows of 9 bytes padded to 12.
    pOut->pixels.assign(size_t(kSide) * kSide * 4 + 24, 0xEE);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.ReadPixels(0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, pOut->pixels.data());
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.ReadPixels(30, 20, 3, 2, GL_RGB, GL_UNSIGNED_BYTE, pOut->pixels.data() + size_t(kSide) * kSide * 4);
}

template <class GL>
void sceneTexturedLitQuad(GL &gl, Readback *)
{
    static const uint8_t s_abTexels[4 * 4] = { 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255 };
    GLuint idTexture = 0;
    gl.GenTextures(1, &idTexture);
    gl.BindTexture(GL_TEXTURE_2D, idTexture);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, s_abTexels);
    gl.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    GLfloat const afDiffuse[4] = { 1.0f, 0.8f, 0.6f, 1.0f };
    GLfloat const afPosition[4] = { 0.3f, 0.2f, 1.0f, 0.0f };
    gl.Lightfv(GL_LIGHT0, GL_DIFFUSE, afDiffuse);
    gl.Lightfv(GL_LIGHT0, GL_POSITION, afPosition);
    gl.Enable(GL_LIGHT0);
    gl.Enable(GL_LIGHTING);
    gl.Enable(GL_TEXTURE_2D);
    gl.Enable(GL_DEPTH_TEST);
    GLuint const list = gl.GenLists(1);
    gl.NewList(list, GL_COMPILE);
    gl.Begin(GL_QUADS);
    gl.Normal3f(0.0f, 0.0f, 1.0f);
    gl.TexCoord2f(0.0f, 0.0f);
    gl.Vertex3f(-0.7f, -0.7f, 0.1f);
    gl.TexCoord2f(1.0f, 0.0f);
    gl.Vertex3f(0.7f, -0.6f, 0.0f);
    gl.TexCoord2f(1.0f, 1.0f);
    gl.Vertex3f(0.6f, 0.7f, -0.1f);
    gl.TexCoord2f(0.0f, 1.0f);
    gl.Vertex3f(-0.6f, 0.6f, 0.0f);
    gl.End();
    gl.EndList();
    gl.ClearColor(0.1f, 0.1f, 0.1f, 1.0f);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl.MatrixMode(GL_MODELVIEW);
    gl.LoadIdentity();
    gl.Rotatef(20.0f, 0.0f, 0.0f, 1.0f);
    gl.CallList(list);
    gl.Translatef(0.2f, 0.1f, -0.2f);
    gl.Scalef(0.5f, 0.5f, 1.0f);
    gl.CallList(list);
}

template <class GL>
void sceneFeedback(GL &gl, Readback *pOut)
{
    pOut->feedback.assign(64, -1.0f);
    gl.FeedbackBuffer(64, GL_3D_COLOR, pOut->feedback.data());
    gl.RenderMode(GL_FEEDBACK);
    redTriangle(gl);
    pOut->cFeedback = gl.RenderMode(GL_RENDER);
}

/** A triangle pair from a vertex buffer, coloured by a shading-language program from its
 *  position. */
template <class GL>
void sceneBufferAndProgram(GL &gl, const SPUDispatchTable &ext, Readback *)
{
    static const GLfloat s_afVertices[] = { -0.8f, -0.8f, 0.6f, -0.7f, -0.1f, 0.7f,
                                            0.1f, 0.2f,  0.8f, 0.1f,  0.5f, 0.9f };
    static const char s_szVertex[] = "void main()\n"
                                     "{\n"
                                     "    gl_Position = gl_Vertex;\n"
                                     "    gl_FrontColor = vec4(gl_Vertex.x * 0.5 + 0.5, gl_Vertex.y * 0.5 + 0.5, 0.75, 1.0);\n"
                                     "}\n";
    static const char s_szFragment[] = "void main() { gl_FragColor = gl_Color.bgra; }\n";
    gl.ClearColor(0.2f, 0.0f, 0.0f, 1.0f);
    gl.Clear(GL_COLOR_BUFFER_BIT);

    GLuint idBuffer = 0;
    ext.GenBuffersARB(1, &idBuffer);
    ext.BindBufferARB(GL_ARRAY_BUFFER, idBuffer);
    ext.BufferDataARB(GL_ARRAY_BUFFER, sizeof(s_afVertices), s_afVertices, GL_STATIC_DRAW);

    GLuint const idProgram = ext.CreateProgram();
    for (auto [type, pszSource] : { std::pair{ GLenum(GL_VERTEX_SHADER), s_szVertex },
                                    std::pair{ GLenum(GL_FRAGMENT_SHADER), s_szFragment } })
    {
        GLuint const idShader = ext.CreateShader(type);
        const GLchar *apsz[1] = { pszSource };
        ext.ShaderSource(idShader, 1, apsz, nullptr);
        ext.CompileShader(idShader);
        ext.AttachShader(idProgram, idShader);
    }
    ext.LinkProgram(idProgram);
    ext.UseProgram(idProgram);

    gl.EnableClientState(GL_VERTEX_ARRAY);
    gl.VertexPointer(2, GL_FLOAT, 0, nullptr);
    gl.DrawArrays(GL_TRIANGLES, 0, 6);
    gl.DisableClientState(GL_VERTEX_ARRAY);
    ext.UseProgram(0);
    ext.BindBufferARB(GL_ARRAY_BUFFER, 0);
}

/** A plain frame of its own colour with one triangle, for a thread of its own. */
template <class GL>
void sceneOwnColour(GL &gl, GLfloat red, GLfloat blue)
{
    gl.ClearColor(red, 0.3f, blue, 1.0f);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    for (int i = 0; i < 50; i++)
        redTriangle(gl);
}

/** What the queries of sceneQueries answered, one line each; a trailing sentinel in every out
 *  array shows that no more values came back than the call has. */
using Answers = std::vector<std::string>;

template <typename T>
std::string answerText(const char *pszWhat, const T *pValues, size_t cValues)
{
    std::string text = pszWhat;
    for (size_t i = 0; i < cValues; i++)
    {
        text += ' ';
        text += std::to_string(pValues[i]);
    }
    return text;
}

/** State worth asking about (a texture with a level, a display list, a light, a map, a
 *  stipple, a shader and a program with a uniform), then every kind of query about it. */
template <class GL>
void sceneQueries(GL &gl, const SPUDispatchTable &ext, Answers *pOut)
{
    constexpr float kSentinel = -12345.0f;
    auto floats = [&](const char *pszWhat, size_t cValues, auto query) {
        std::vector<GLfloat> a(cValues + 1, kSentinel);
        query(a.data());
        pOut->push_back(answerText(pszWhat, a.data(), a.size()));
    };
    auto ints = [&](const char *pszWhat, size_t cValues, auto query) {
        std::vector<GLint> a(cValues + 1, -12345);
        query(a.data());
        pOut->push_back(answerText(pszWhat, a.data(), a.size()));
    };
    pOut->push_back(answerText("error at the start", std::vector<GLenum>{ gl.GetError() }.data(), 1));

    static const uint8_t s_abTexels[4 * 4 * 4] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18 };
    GLuint idTexture = 0;
    gl.GenTextures(1, &idTexture);
    gl.BindTexture(GL_TEXTURE_2D, idTexture);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, s_abTexels);
    GLuint const list = gl.GenLists(2);
    gl.NewList(list, GL_COMPILE);
    gl.EndList();
    GLfloat const afDiffuse[4] = { 0.25f, 0.5f, 0.75f, 1.0f };
    gl.Lightfv(GL_LIGHT1, GL_DIFFUSE, afDiffuse);
    GLfloat const afPoints[3 * 3] = { 0, 0, 0, 0.5f, 1, 0, 1, 0, 0.25f };
    gl.Map1f(GL_MAP1_VERTEX_3, 0.0f, 1.0f, 3, 3, afPoints);
    GLubyte abStipple[128];
    for (int i = 0; i < 128; i++)
        abStipple[i] = static_cast<GLubyte>(i * 7 + 1);
    gl.PolygonStipple(abStipple);
    gl.Color4f(0.5f, 0.25f, 0.125f, 1.0f);
    gl.MatrixMode(GL_MODELVIEW);
    gl.Rotatef(30.0f, 0.0f, 0.0f, 1.0f);
    gl.Translatef(0.5f, -0.25f, 0.0f);

    GLuint const idShader = ext.CreateShader(GL_FRAGMENT_SHADER);
    static const char s_szFragment[] = "uniform vec4 tint;\nvoid main() { gl_FragColor = tint; }\n";
    const GLchar *apsz[1] = { s_szFragment };
    ext.ShaderSource(idShader, 1, apsz, nullptr);
    ext.CompileShader(idShader);
    GLuint const idProgram = ext.CreateProgram();
    ext.AttachShader(idProgram, idShader);
    ext.LinkProgram(idProgram);

    floats("current colour", 4, [&](GLfloat *p) { gl.GetFloatv(GL_CURRENT_COLOR, p); });
    floats("modelview", 16, [&](GLfloat *p) { gl.GetFloatv(GL_MODELVIEW_MATRIX, p); });
    ints("current colour as integers", 4, [&](GLint *p) { gl.GetIntegerv(GL_CURRENT_COLOR, p); });
    ints("viewport", 4, [&](GLint *p) { gl.GetIntegerv(GL_VIEWPORT, p); });
    pOut->push_back("is texture " + std::to_string(gl.IsTexture(idTexture)) + " " + std::to_string(gl.IsTexture(idTexture + 100)));
    pOut->push_back("is list " + std::to_string(gl.IsList(list)) + " " + std::to_string(gl.IsList(list + 1)));
    ints("wrap s", 1, [&](GLint *p) { gl.GetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, p); });
    ints("border colour", 4, [&](GLint *p) { gl.GetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, p); });
    ints("level width", 1, [&](GLint *p) { gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, p); });
    floats("light diffuse", 4, [&](GLfloat *p) { gl.GetLightfv(GL_LIGHT1, GL_DIFFUSE, p); });
    floats("spot cutoff", 1, [&](GLfloat *p) { gl.GetLightfv(GL_LIGHT1, GL_SPOT_CUTOFF, p); });
    floats("map points", 9, [&](GLfloat *p) { gl.GetMapfv(GL_MAP1_VERTEX_3, GL_COEFF, p); });
    floats("map domain", 2, [&](GLfloat *p) { gl.GetMapfv(GL_MAP1_VERTEX_3, GL_DOMAIN, p); });
    std::vector<uint8_t> abImage(4 * 4 * 4 + 4, 0xEE);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, abImage.data());
    pOut->push_back(answerText("texture image", abImage.data(), abImage.size()));
    std::vector<GLubyte> abMask(128 + 4, 0xEE);
    gl.GetPolygonStipple(abMask.data());
    pOut->push_back(answerText("stipple", abMask.data(), abMask.size()));
    GLboolean afResident[2] = { 7, 7 };
    GLuint const aidTextures[1] = { idTexture };
    GLboolean const fResident = gl.AreTexturesResident(1, aidTextures, afResident);
    pOut->push_back("resident " + std::to_string(fResident) + " " + std::to_string(afResident[0] != 0) + " "
                    + std::to_string(afResident[1]));
    ints("compiled", 1, [&](GLint *p) { ext.GetShaderiv(idShader, GL_COMPILE_STATUS, p); });
    pOut->push_back("uniform " + std::to_string(ext.GetUniformLocation(idProgram, "tint") >= 0) + " "
                    + std::to_string(ext.GetUniformLocation(idProgram, "none")));
    gl.Enable(0x1234);   // an error of the renderer's own
    pOut->push_back(answerText("error at the end", std::vector<GLenum>{ gl.GetError(), gl.GetError() }.data(), 2));
}

/** A texture as large as the tracker allows (4096 x 4096 RGBA, 64 MiB), drawn on a quad: four
 *  quadrants of their own colour, so a lost or cut upload shows. */
template <class GL>
void sceneLargestTexture(GL &gl, Readback *pOut)
{
    constexpr int kTexSide = 4096;
    std::vector<uint8_t> texels(size_t(kTexSide) * kTexSide * 4);
    for (int y = 0; y < kTexSide; y++)
        for (int x = 0; x < kTexSide; x++)
        {
            uint8_t *p = &texels[(size_t(y) * kTexSide + x) * 4];
            p[0] = x < kTexSide / 2 ? 255 : 0;
            p[1] = y < kTexSide / 2 ? 255 : 0;
            p[2] = static_cast<uint8_t>(x ^ y);
            p[3] = 255;
        }
    GLuint idTexture = 0;
    gl.GenTextures(1, &idTexture);
    gl.BindTexture(GL_TEXTURE_2D, idTexture);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kTexSide, kTexSide, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    gl.Enable(GL_TEXTURE_2D);
    gl.Begin(GL_QUADS);
    gl.TexCoord2f(0.0f, 0.0f);
    gl.Vertex2f(-1.0f, -1.0f);
    gl.TexCoord2f(1.0f, 0.0f);
    gl.Vertex2f(1.0f, -1.0f);
    gl.TexCoord2f(1.0f, 1.0f);
    gl.Vertex2f(1.0f, 1.0f);
    gl.TexCoord2f(0.0f, 1.0f);
    gl.Vertex2f(-1.0f, 1.0f);
    gl.End();
    pOut->cFeedback = static_cast<GLint>(gl.GetError());
}

/** Runs the scene in the guest and on Mesa; the frames after SwapBuffers and the readbacks match. */
template <class GuestScene, class MesaScene>
void expectSameFrame(GuestScene guestScene, MesaScene mesaScene, Readback *pGuest, Readback *pMesa)
{
    Image const reference = renderReference(mesaScene, pMesa);
    GuestRig rig;
    guestScene(rig.gl(), pGuest);
    crtest::check(rig.pRuntime->SwapBuffers(rig.hdc), "swapped");
    Image const frame = rig.lastFrame();
    crtest::check(!frame.empty() && frame == reference, "the service's frame equals Mesa's own");
}

TEST(QuilOGLEndToEnd, TriangleFrameAndReadPixelsMatchMesa)
{
    CR_EXPECT_FRESH({
        Readback guest, mesa;
        expectSameFrame([](const GLProcTable &gl, Readback *p) { sceneTriangle(gl, p); },
                        [](SPUDispatchTable &gl, Readback *p) { sceneTriangle(gl, p); }, &guest, &mesa);
        crtest::check(guest.pixels == mesa.pixels, "ReadPixels through the driver returns Mesa's bytes, padding kept");
        size_t const red = (size_t(32) * kSide + 32) * 4;
        crtest::check(guest.pixels[red] == 255 && guest.pixels[red + 1] == 0, "the triangle is red");
    });
}

TEST(QuilOGLEndToEnd, TexturedLitQuadFromADisplayList)
{
    CR_EXPECT_FRESH({
        Readback guest, mesa;
        expectSameFrame([](const GLProcTable &gl, Readback *p) { sceneTexturedLitQuad(gl, p); },
                        [](SPUDispatchTable &gl, Readback *p) { sceneTexturedLitQuad(gl, p); }, &guest, &mesa);
    });
}

TEST(QuilOGLEndToEnd, EveryKindOfQueryAnswersAsMesaDoes)
{
    CR_EXPECT_FRESH({
        Answers guest, mesa;
        renderReference([&](SPUDispatchTable &gl, Readback *) { sceneQueries(gl, gl, &mesa); }, nullptr);
        GuestRig rig;
        sceneQueries(rig.gl(), rig.extensions(), &guest);
        crtest::check(guest.size() == mesa.size(), "as many answers");
        for (size_t i = 0; i < mesa.size(); i++)
            crtest::check(guest[i] == mesa[i], "through the driver: " + guest[i] + "\n         Mesa: " + mesa[i]);
        crtest::check(mesa.back() == "error at the end 1280 0", "the renderer's own error comes back: " + mesa.back());
    });
}

/** What most programs do: read the error once a frame. */
TEST(QuilOGLEndToEnd, AProgramThatReadsTheErrorEveryFrameDrawsItsFrames)
{
    CR_EXPECT_FRESH({
        GuestRig rig;
        for (int i = 0; i < 100; i++)
        {
            sceneOwnColour(rig.gl(), static_cast<GLfloat>(i) / 100.0f, 0.5f);
            crtest::check(rig.gl().GetError() == GL_NO_ERROR, "frame " + std::to_string(i));
            crtest::check(rig.pRuntime->SwapBuffers(rig.hdc), "swapped");
        }
        crtest::check(!rig.lastFrame().empty(), "the frames reached the service");
    });
}

/** A host that stops answering: the round trip gives up within its bound, the program goes on. */
TEST(QuilOGLEndToEnd, ARoundTripTheHostNeverAnswersFailsInTimeAndTheProgramGoesOn)
{
    CR_EXPECT_FRESH({
        GuestRig rig;
        rig.gl().Finish();
        rig.setServiceMode(QUIL_CRGL_TEST_MODE_DISCARD);
        auto const start = std::chrono::steady_clock::now();
        GLenum error = 1;
        GLboolean fIsList = 7;
        std::string const text = crtest::captureStderr([&] {
            error = rig.gl().GetError();
            fIsList = rig.gl().IsList(1);
        });
        auto const elapsed = std::chrono::steady_clock::now() - start;
        crtest::check(elapsed < std::chrono::seconds(kTestAnswerBound), "gave up within the bound");
        crtest::check(error == 0 && fIsList == 0, "zero results");
        crtest::check(text.find("a round trip to the host failed") != std::string::npos, "a log line: " + text);
        rig.setServiceMode(0);
        sceneOwnColour(rig.gl(), 0.5f, 0.5f);   // still running
    });
}

TEST(QuilOGLEndToEnd, TheLargestTextureUploadsWholeAndSamples)
{
    CR_EXPECT_FRESH({
        Readback guest, mesa;
        expectSameFrame([](const GLProcTable &gl, Readback *p) { sceneLargestTexture(gl, p); },
                        [](SPUDispatchTable &gl, Readback *p) { sceneLargestTexture(gl, p); }, &guest, &mesa);
        crtest::check(guest.cFeedback == GL_NO_ERROR && mesa.cFeedback == GL_NO_ERROR, "no error");
    });
}

/** An upload the tracker allows but the host will not take (2048 x 4096 RGBA floats, 128 MiB):
 *  lost, and said so by the next glGetError; the program goes on. */
TEST(QuilOGLEndToEnd, AnUploadTheHostRefusesIsAnOutOfMemoryError)
{
    CR_EXPECT_FRESH({
        GuestRig rig;
        std::vector<GLfloat> texels(size_t(2048) * 4096 * 4, 0.5f);
        std::string const text = crtest::captureStderr([&] {
            rig.gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2048, 4096, 0, GL_RGBA, GL_FLOAT, texels.data());
            rig.gl().Finish();
        });
        crtest::check(rig.gl().GetError() == GL_OUT_OF_MEMORY, "out of memory: " + text);
        crtest::check(rig.gl().GetError() == GL_NO_ERROR, "once");
        sceneOwnColour(rig.gl(), 0.5f, 0.5f);
        crtest::check(rig.pRuntime->SwapBuffers(rig.hdc) && !rig.lastFrame().empty(), "still drawing");
    });
}

/** The resident memory of this process, from the kernel's status lines. */
uint64_t residentBytes()
{
    FILE *pFile = fopen("/proc/self/status", "r");
    char szLine[256];
    uint64_t cKiB = 0;
    while (pFile && fgets(szLine, sizeof(szLine), pFile))
        if (sscanf(szLine, "VmRSS: %" SCNu64, &cKiB) == 1)
            break;
    if (pFile)
        fclose(pFile);
    return cKiB * 1024;
}

/** One client's windows: five of the largest side fit the service's budget, the sixth is
 *  refused with an error the guest reads, and the process stays within what five need. */
TEST(QuilOGLEndToEnd, TheServiceRefusesWindowsBeyondTheClientsBudget)
{
    CR_EXPECT_FRESH({
        GuestRig rig;
        uint64_t const cbBefore = residentBytes();
        for (int i = 1; i <= 6; i++)
        {
            HDC hdc = GetDC(guestgl::TestCreateWindow(0, 0, 4096, 4096));
            crtest::check(rig.pRuntime->MakeCurrent(hdc, rig.hglrc), "bound to big window " + std::to_string(i));
            rig.gl().Clear(GL_COLOR_BUFFER_BIT);
            GLenum const error = rig.gl().GetError();
            crtest::check(error == (i <= 5 ? GL_NO_ERROR : GL_OUT_OF_MEMORY),
                          "big window " + std::to_string(i) + ": error " + std::to_string(error));
        }
        // Each window within the budget holds its image and the renderer's depth and stencil
        // (4 + 4 bytes a pixel); the refused one holds neither.
        uint64_t const cbGrown = residentBytes() - cbBefore;
        uint64_t const cbFive = uint64_t(5) * 4096 * 4096 * 8;
        crtest::check(cbGrown < cbFive + cbFive / 2, "grew by " + std::to_string(cbGrown >> 20) + " MiB");
    });
}

TEST(QuilOGLEndToEnd, FeedbackThroughTheDriver)
{
    CR_EXPECT_FRESH({
        Readback guest, mesa;
        renderReference([](SPUDispatchTable &gl, Readback *p) { sceneFeedback(gl, p); }, &mesa);
        GuestRig rig;
        sceneFeedback(rig.gl(), &guest);
        crtest::check(guest.cFeedback == 3 * 7 + 2 && guest.cFeedback == mesa.cFeedback,
                      "a polygon token, its count and three coloured vertices: " + std::to_string(guest.cFeedback));
        crtest::check(guest.feedback == mesa.feedback, "the same buffer as Mesa's");
    });
}

TEST(QuilOGLEndToEnd, SwapLayerMasksAndReleasedDrawing)
{
    CR_EXPECT_FRESH({
        GuestRig rig;
        sceneTriangle(rig.gl(), std::make_unique<Readback>().get());
        auto const pfnSwapLayer = reinterpret_cast<BOOL (*)(HDC, uint32_t)>(rig.pRuntime->Export("DrvSwapLayerBuffers"));
        crtest::check(pfnSwapLayer(rig.hdc, 0) == 0 && pfnSwapLayer(rig.hdc, 3) == 0, "other masks refused");
        crtest::check(rig.lastFrame().empty(), "and nothing swapped");
        crtest::check(pfnSwapLayer(rig.hdc, 1) == 1, "the main plane");
        crtest::check(!rig.lastFrame().empty(), "swapped");
    });
}

TEST(QuilOGLEndToEnd, VertexBufferAndShadingLanguageProgram)
{
    CR_EXPECT_FRESH({
        Readback guest, mesa;
        Image const reference =
            renderReference([](SPUDispatchTable &gl, Readback *p) { sceneBufferAndProgram(gl, gl, p); }, &mesa);
        GuestRig rig;
        sceneBufferAndProgram(rig.gl(), rig.extensions(), &guest);
        crtest::check(rig.pRuntime->SwapBuffers(rig.hdc), "swapped");
        Image const frame = rig.lastFrame();
        crtest::check(!frame.empty() && frame == reference, "the service's frame equals Mesa's own");
        crtest::check(reference[(size_t(40) * kSide + 40) * 4 + 2] != reference[2], "the program drew something");
    });
}

TEST(QuilOGLEndToEnd, TwoThreadsDrawIntoTwoWindows)
{
    CR_EXPECT_FRESH({
        GLfloat const aRed[2] = { 0.0f, 0.9f }, aBlue[2] = { 0.8f, 0.1f };
        Image aReference[2];
        for (int i = 0; i < 2; i++)
            aReference[i] = renderReference(
                [&](SPUDispatchTable &gl, Readback *) { sceneOwnColour(gl, aRed[i], aBlue[i]); }, nullptr);
        crtest::check(aReference[0] != aReference[1], "two different pictures");

        GuestRig rig;   // the first thread's window and context
        // The second thread stays until its frame is read: its connection, and the service's
        // client with its windows, end with the thread.
        std::promise<void> drawn, read;
        std::thread second([&] {
            HDC hdc = GetDC(guestgl::TestCreateWindow(100, 0, kSide, kSide));
            uintptr_t const hglrc = rig.pRuntime->CreateContext(hdc);
            crtest::check(hglrc && rig.pRuntime->MakeCurrent(hdc, hglrc) && rig.pRuntime->gl(), "bound on thread 2");
            sceneOwnColour(*rig.pRuntime->gl(), aRed[1], aBlue[1]);
            crtest::check(rig.pRuntime->SwapBuffers(hdc), "swapped on thread 2");
            rig.pRuntime->gl()->Finish();
            drawn.set_value();
            read.get_future().wait();
        });
        sceneOwnColour(rig.gl(), aRed[0], aBlue[0]);
        crtest::check(rig.pRuntime->SwapBuffers(rig.hdc), "swapped on thread 1");
        rig.gl().Finish();
        drawn.get_future().wait();

        // Each thread speaks through a connection of its own, and each client's ids are its
        // own: look for the frames among every client's windows that the service made current.
        std::set<uint32_t> clients;
        for (QUILCRGLTESTCALL const &call : rig.takeCalls())
            clients.insert(call.idClient);
        std::string const ops = rig.takeOps();
        std::set<uint32_t> windows;
        for (size_t off = ops.find("MakeCurrent "); off != std::string::npos; off = ops.find("MakeCurrent ", off + 1))
            windows.insert(static_cast<uint32_t>(std::stoul(ops.substr(off + 12))));
        std::vector<Image> frames;
        for (uint32_t idClient : clients)
            for (uint32_t idWindow : windows)
                if (Image frame = rig.frameOf(idClient, idWindow); !frame.empty())
                    frames.push_back(std::move(frame));
        read.set_value();
        second.join();
        crtest::check(frames.size() == 2, "two frames, not " + std::to_string(frames.size()));
        for (int i = 0; i < 2; i++)
            crtest::check(std::count(frames.begin(), frames.end(), aReference[i]) == 1,
                          "thread " + std::to_string(i + 1) + "'s frame equals its reference");

        // A thread that never bound a context draws through the driver's exports anyway: it
        // reaches only the warnings of the NULL table, and the host hears nothing from it.
        auto const pfnAccum = reinterpret_cast<void (*)(GLenum, GLfloat)>(rig.pRuntime->Export("glAccum"));
        rig.takeCalls();
        std::string text;
        std::thread([&] { text = crtest::captureStderr([&] { pfnAccum(GL_LOAD, 0.5f); }); }).join();
        crtest::check(text.find("YOU ARE CALLING A NULLED FUNCTION (Accum)") != std::string::npos, text);
        crtest::check(rig.takeCalls().empty(), "nothing reached the host");
    });
}

// One thread bound, a second one that never bound calls anyway: while only one thread has
// bound, the exported table is that thread's own, so the second thread's calls reach the units
// with no thread record and no current context of the tracker. They get the NULL table's
// warnings and do nothing.
TEST(QuilOGLEndToEnd, AThreadWithoutAContextWhileAnotherIsBoundWarnsAndSendsNothing)
{
    CR_EXPECT_FRESH({
        GuestRig rig;
        sceneOwnColour(rig.gl(), 0.5f, 0.5f);
        rig.gl().Finish();
        rig.takeCalls();
        auto const pfnGetIntegerv = reinterpret_cast<void (*)(GLenum, GLint *)>(rig.pRuntime->Export("glGetIntegerv"));
        auto const pfnGetFloatv = reinterpret_cast<void (*)(GLenum, GLfloat *)>(rig.pRuntime->Export("glGetFloatv"));
        auto const pfnColor3f = reinterpret_cast<void (*)(GLfloat, GLfloat, GLfloat)>(rig.pRuntime->Export("glColor3f"));
        auto const pfnVertex3f = reinterpret_cast<void (*)(GLfloat, GLfloat, GLfloat)>(rig.pRuntime->Export("glVertex3f"));
        auto const pfnBegin = reinterpret_cast<void (*)(GLenum)>(rig.pRuntime->Export("glBegin"));
        auto const pfnEnd = reinterpret_cast<void (*)()>(rig.pRuntime->Export("glEnd"));
        auto const pfnGetError = reinterpret_cast<GLenum (*)()>(rig.pRuntime->Export("glGetError"));
        auto const pfnFinish = reinterpret_cast<void (*)()>(rig.pRuntime->Export("glFinish"));
        GLint aViewport[4] = { -7, -7, -7, -7 };
        GLfloat afColour[4] = { -7, -7, -7, -7 };
        GLenum error = 1;
        std::string text;
        std::thread([&] {
            text = crtest::captureStderr([&] {
                pfnGetIntegerv(GL_VIEWPORT, aViewport);
                pfnGetFloatv(GL_CURRENT_COLOR, afColour);
                pfnColor3f(1.0f, 0.0f, 0.0f);
                pfnBegin(GL_TRIANGLES);
                pfnVertex3f(0.0f, 0.0f, 0.0f);
                pfnEnd();
                error = pfnGetError();
                pfnFinish();
            });
        }).join();
        for (const char *pszCall : { "GetIntegerv", "Color3f", "Vertex3f", "GetError" })
            crtest::check(text.find("YOU ARE CALLING A NULLED FUNCTION (" + std::string(pszCall) + ")") != std::string::npos,
                          "the NULL table's warning: " + text);
        crtest::check(aViewport[0] == -7 && aViewport[3] == -7 && afColour[0] == -7, "out values untouched");
        crtest::check(error == GL_NO_ERROR, "no error to read without a context");
        crtest::check(rig.takeCalls().empty(), "nothing reached the host");
        // The bound thread goes on as before.
        GLint aMine[4] = {};
        rig.gl().GetIntegerv(GL_VIEWPORT, aMine);
        crtest::check(aMine[2] == kSide && aMine[3] == kSide, "the bound thread's viewport");
    });
}

TEST(QuilOGLEndToEnd, DestroyingABoundWindowDestroysItAtTheService)
{
    CR_EXPECT_FRESH({
        GuestRig rig;
        sceneOwnColour(rig.gl(), 0.5f, 0.5f);
        uint32_t idClient = 0, idWindow = 0;
        rig.hostIds(&idClient, &idWindow);
        crtest::check(idWindow != 0, "the window is known at the service");
        guestgl::TestDestroyWindow(rig.hWnd);
        // The synchronisation thread's next pass finds the device context gone.
        std::string ops;
        std::string const line = "WindowDestroy " + std::to_string(idWindow) + "\n";
        for (int i = 0; i < 500 && ops.find(line) == std::string::npos; i++)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ops += rig.takeOps();
        }
        crtest::check(ops.find(line) != std::string::npos, "destroyed at the service: " + ops);
    });
}

TEST(QuilOGLEndToEnd, AContextTheServiceRefusesFailsTheBindAndTheProgramGoesOn)
{
    CR_EXPECT_FRESH({
        Readback guest, mesa;
        Image const reference = renderReference([](SPUDispatchTable &gl, Readback *p) { sceneTriangle(gl, p); }, &mesa);
        GuestRig rig;
        HWND hWnd = guestgl::TestCreateWindow(0, 100, kSide, kSide);
        HDC hdc = GetDC(hWnd);
        uintptr_t const hglrc = rig.pRuntime->CreateContext(hdc);
        crtest::check(hglrc != 0, "the runtime's context is made; the host's comes at the first bind");
        auto const pfnSetContext = reinterpret_cast<const void *(*)(HDC, uintptr_t, void *)>(
            rig.pRuntime->Export("DrvSetContext"));
        rig.setServiceMode(QUIL_CRGL_TEST_MODE_REFUSE_CONTEXT);
        crtest::check(pfnSetContext(hdc, hglrc, nullptr) == nullptr, "DrvSetContext null");
        crtest::check(!rig.pRuntime->MakeCurrent(hdc, hglrc) && !rig.pRuntime->gl(), "the runtime's bind fails");
        rig.setServiceMode(0);
        // The program goes on: the same context binds once the host takes it, and draws.
        crtest::check(rig.pRuntime->MakeCurrent(hdc, hglrc) && rig.pRuntime->gl(), "bound now");
        sceneTriangle(rig.gl(), &guest);
        crtest::check(rig.pRuntime->SwapBuffers(hdc), "swapped");
        crtest::check(rig.lastFrame() == reference, "and its frame equals Mesa's own");
    });
}

} // namespace gle2e
