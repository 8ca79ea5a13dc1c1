// The driver and WGL entry points as the platform runtime and a program call them: start-up
// check, context handles, the procedure table a bind hands out, the pixel formats, the visual
// bits each interface records, and the runtime stand-in that loads the driver. Every case runs
// in a fresh process, as the driver is once per process.
#include "stub_icd.h"

#include "cr_error.h"
#include "fresh-process.h"

#include <guestdev/guest-port.h>
#include <guestdev/service-host-backend.h>
#include <guestgl/gl-runtime.h>
#include <guestgl/pixelformat.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <thread>

extern "C" {
// Declared without parameters because only their addresses are compared, with the first and the
// last slot of the table; neither is called through this declaration. C linkage keeps parameter
// types out of the symbol name, so the link still finds them.
void cr_glNewList();
void cr_glPushClientAttrib();
BOOL DrvValidateVersion(uint32_t version);
// Handles are numbers counted up from 500, not pointers, which is why icdVisBits can cut one to 32
// bits for its lookup.
uintptr_t DrvCreateContext(HDC hdc);
// Only plane 0 gives a context here; plane 1 ends the process with exit code 1.
// wglCreateLayerContext differs: it answers 0 even for plane 0.
uintptr_t DrvCreateLayerContext(HDC hdc, int iLayerPlane);
// The result does not tell a bind from a release: the same table comes back for an unknown handle
// or a null device context. The tests therefore look at stub.currentContext as well.
const StubIcdProcTable *DrvSetContext(HDC hdc, uintptr_t hglrc, void *pfnCallback);
// Answers 1 for handles that were never given out, such as 777 and 0, so the result proves nothing
// about the handle.
BOOL DrvReleaseContext(uintptr_t hglrc);
BOOL DrvCopyContext(uintptr_t hglrcSrc, uintptr_t hglrcDst, uint32_t mask);
BOOL DrvShareLists(uintptr_t hglrc1, uintptr_t hglrc2);
BOOL DrvSetPixelFormat(HDC hdc, int iPixelFormat);
SPUSlotFunction DrvGetProcAddress(const char *pszName);
// Returns 1 for a request it accepts and 0 for refused flags. Besides the result it adds to
// wglChosenVisual, which later wglCreateContext calls copy into the new context, so an earlier
// choice affects every later context of the process.
int wglChoosePixelFormat(HDC hdc, const PIXELFORMATDESCRIPTOR *pfd);
int wglDescribePixelFormat(HDC hdc, int iPixelFormat, uint32_t nBytes, PIXELFORMATDESCRIPTOR *pPfd);
uintptr_t wglCreateContext(HDC hdc);
uintptr_t wglCreateLayerContext(HDC hdc, int iLayerPlane);
// Returns 1 for an unknown handle too, after a warning, and leaves nothing current. A caller has
// to ask wglGetCurrentContext to learn which of the two happened.
BOOL wglMakeCurrent(HDC hdc, uintptr_t hglrc);
uintptr_t wglGetCurrentContext();
HDC wglGetCurrentDC();
BOOL wglShareLists(uintptr_t hglrc1, uintptr_t hglrc2);
}

namespace icdtest {

// A substring test rather than equality, because captured output may hold other lines around the
// one a case is about.
bool icdHas(const std::string &text, const std::string &what)
{
    return text.find(what) != std::string::npos;
}

/** The service behind the device port and the driver attached. Without the platform's own
 *  library start-up ends the process, so its absence is the flag cleared after start-up. */
void icdPlugService(bool fNativeGL = true)
{
    // Not deleted here: the port is handed the bare pointer, and the object has to outlive every
    // call made through it, up to the end of the child process.
    auto *pBackend = new guestdev::ServiceHostBackend;
    // Load answers 0 on success, unlike DllMain and stubStartUp below, where a true value means
    // success.
    crtest::check(pBackend->host.Load("QuilSharedCrOpenGL") == 0, "the service stand-in is beside the program");
    guestdev::SetPortBackend(pBackend);
    // Has to be in the environment before start-up, which looks there for the platform's library
    // and ends the process when it finds none.
    setenv("CR_SYSTEM_GL_PATH", QUIL_TESTGL_DIR, 1);
    // The backend must be in place before this call, since attaching depends on reaching the
    // service.
    crtest::check(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr) == 1, "attach with the service");
    crtest::check(stubStartUp(), "started");
    // From here on a new driver context asks for colour alone, whatever pixel format was set on
    // its device context.
    if (!fNativeGL)
        stub.haveNativeOpenGL = 0;
}

// The smallest request that wglChoosePixelFormat accepts; each case then changes only the fields
// it is about. The flags come to 0x24 (window 4, OpenGL 0x20), so adding PFD_DRAW_TO_BITMAP (8)
// gives the 0x2c quoted in the refusal message.
PIXELFORMATDESCRIPTOR icdDescriptor()
{
    PIXELFORMATDESCRIPTOR pfd{};
    pfd.nSize = sizeof(pfd);
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;
    pfd.cColorBits = 32;
    return pfd;
}

// Reads the mask straight from the driver's own record, as no entry point reports it. The handle
// must belong to a living context: a missing record fails the check before the pointer is used.
uint32_t icdVisBits(uintptr_t hglrc)
{
    auto *context = static_cast<StubContext *>(crHashtableSearch(stub.contextTable, static_cast<uint32_t>(hglrc)));
    crtest::check(context != nullptr, "a context record");
    return context->visBits;
}

// All steps share one child process, so their order counts: the formats are described before and
// after one is set, and the binds use the two contexts made just before. CR_DEBUG is set ahead of
// attaching so that the validation trace appears. The bind made on a second thread returns the
// same table address as the first, which shows that the table is neither per context nor per
// thread.
TEST(QuilOGLIcd, DriverEntriesTableAndPixelFormats)
{
    CR_EXPECT_FRESH({
        setenv("CR_DEBUG", "1", 1);
        icdPlugService();
        std::string const trace = crtest::captureStderr([] {
            crtest::check(DrvValidateVersion(0) == 1, "validated");
            // The trace prints the version in hexadecimal without a prefix, so 0x1234 is looked
            // for as 1234.
            crtest::check(DrvValidateVersion(0x1234) == 1, "any version");
        });
        crtest::check(icdHas(trace, "DrvValidateVersion 0 -> TRUE\n"), trace);
        crtest::check(icdHas(trace, "DrvValidateVersion 1234 -> TRUE\n"), trace);

        // Pixel formats: 2 is the highest; any number but 1 describes format 2.
        crtest::check(DrvDescribePixelFormat(nullptr, 1, 40, nullptr) == 2, "null descriptor");
        PIXELFORMATDESCRIPTOR pfd;
        std::memset(&pfd, 0xAB, sizeof(pfd));
        std::string const warn = crtest::captureStderr(
            [&] { crtest::check(DrvDescribePixelFormat(nullptr, 1, 39, &pfd) == 2, "wrong size"); });
        crtest::check(icdHas(warn, "DrvDescribePixelFormat: nBytes=39?"), warn);
        crtest::check(pfd.nSize == 0xABAB, "nothing written");
        for (int iFormat : { 0, 3, -1, 2 })
        {
            // The fill makes an untouched field visible: nSize would read 0xABAB, and the fields
            // expected to be 0 could not pass by having been zero beforehand.
            std::memset(&pfd, 0xAB, sizeof(pfd));
            // The answer is the highest format number, not the one described, so 0, 3 and -1 also
            // give 2.
            crtest::check(DrvDescribePixelFormat(nullptr, iFormat, 40, &pfd) == 2, "answer 2");
            // 0x24 is window drawing (4) plus OpenGL (0x20). Format 1, checked further down, adds
            // double buffering (1) and so gives 0x25.
            crtest::check(pfd.nSize == 40 && pfd.dwFlags == 0x24 && pfd.cRedShift == 16 && pfd.cGreenShift == 8
                              && pfd.cBlueShift == 0 && pfd.cAlphaBits == 0 && pfd.cAccumBits == 64
                              && pfd.cAccumRedBits == 16 && pfd.cAccumAlphaBits == 0 && pfd.cDepthBits == 16
                              && pfd.cStencilBits == 8 && pfd.dwDamageMask == 0,
                          "format 2 for " + std::to_string(iFormat));
        }
        crtest::check(DrvSetPixelFormat(nullptr, 1) == 1 && DrvSetPixelFormat(nullptr, 2) == 1, "1 and 2 set");
        crtest::check(DrvDescribePixelFormat(nullptr, 1, 40, &pfd) == 2, "format 1");
        crtest::check(pfd.dwFlags == 0x25 && pfd.cRedShift == 24 && pfd.cGreenShift == 16 && pfd.cBlueShift == 8
                          && pfd.cAlphaBits == 8 && pfd.cAccumBits == 0 && pfd.cDepthBits == 32,
                      "format 1 still described after setting 2");

        // Contexts and the bind.
        HWND hWnd = guestgl::TestCreateWindow(0, 0, 64, 64);
        HDC hdc = GetDC(hWnd);
        uintptr_t const ctx1 = DrvCreateContext(hdc);
        uintptr_t const ctx2 = DrvCreateLayerContext(hdc, 0);
        crtest::check(ctx1 >= 500 && ctx2 > ctx1, "ids from 500 up");
        const StubIcdProcTable *pTable = DrvSetContext(hdc, ctx1, nullptr);
        crtest::check(pTable == &stubIcdProcTable && stub.currentContext && stub.currentContext->id == ctx1, "bound");
        crtest::check(*reinterpret_cast<const int32_t *>(pTable) == 336, "336 entries");
        crtest::check(pTable->table[0] == reinterpret_cast<SPUSlotFunction>(cr_glNewList), "first NewList");
        crtest::check(pTable->table[335] == reinterpret_cast<SPUSlotFunction>(cr_glPushClientAttrib),
                      "last PushClientAttrib");
        const StubIcdProcTable *pOther = nullptr;
        std::thread([&] { pOther = DrvSetContext(hdc, ctx2, nullptr); }).join();
        crtest::check(pOther == pTable, "one table for every context and thread");
        crtest::check(DrvSetContext(hdc, 0x12345, nullptr) == pTable && !stub.currentContext,
                      "an unknown handle releases and still succeeds");
        crtest::check(DrvSetContext(nullptr, ctx1, nullptr) == pTable && !stub.currentContext,
                      "a device context without a window releases");
        crtest::check(DrvReleaseContext(777) == 1 && DrvReleaseContext(0) == 1, "release TRUE always");

        std::string const unsupported = crtest::captureStderr([&] {
            // Both calls warn that they are unsupported, yet their results differ: sharing claims
            // success and copying reports failure. wglShareLists, in a later case, answers 0
            // instead.
            crtest::check(DrvShareLists(ctx1, ctx2) == 1, "share TRUE");
            crtest::check(DrvCopyContext(ctx1, ctx2, 0) == 0, "copy FALSE");
        });
        crtest::check(icdHas(unsupported, "DrvShareLists: unsupported")
                          && icdHas(unsupported, "DrvCopyContext: unsupported"),
                      unsupported);
        crtest::check(DrvGetProcAddress("glVertex3f") == reinterpret_cast<SPUSlotFunction>(crGetProcAddress("glVertex3f")),
                      "the driver's name lookup");
    });
}

// Both formats are set before either context exists, yet ctx1 lacks the bits of the second one: a
// format's bits are gathered when a context is created on its device context, not when the format
// is set. The driver keeps one growing word for this, so ctx2 has the depth bit although its own
// format asked for no depth. The record of ctx1 is read after ctx2 was made and is unchanged, so
// each context holds a copy. The wgl functions gather into a separate word, which has no double or
// accumulation bit here.
TEST(QuilOGLIcd, VisualBitsOnlyGrowAndFollowTheNativeLibrary)
{
    // With the platform's own library, the formats set on the device contexts add their bits.
    CR_EXPECT_FRESH({
        icdPlugService(true);
        HWND hWnd1 = guestgl::TestCreateWindow(0, 0, 64, 64);
        HWND hWnd2 = guestgl::TestCreateWindow(0, 0, 64, 64);
        HDC hdc1 = GetDC(hWnd1), hdc2 = GetDC(hWnd2);
        PIXELFORMATDESCRIPTOR pfd = icdDescriptor();
        pfd.cDepthBits = 24;
        crtest::check(SetPixelFormat(hdc1, 1, &pfd) == 1, "format on 1");
        pfd = icdDescriptor();
        pfd.dwFlags |= PFD_DOUBLEBUFFER;
        pfd.cAccumBits = 64;
        crtest::check(SetPixelFormat(hdc2, 2, &pfd) == 1, "format on 2");
        uintptr_t const ctx1 = DrvCreateContext(hdc1);
        uintptr_t const ctx2 = DrvCreateContext(hdc2);
        crtest::check(icdVisBits(ctx1) == (CR_RGB_BIT | CR_DEPTH_BIT), "first: colour and depth");
        crtest::check(icdVisBits(ctx2) == (CR_RGB_BIT | CR_DEPTH_BIT | CR_DOUBLE_BIT | CR_ACCUM_BIT),
                      "second: both formats' bits");
        // The WGL word is its own.
        crtest::check(icdVisBits(wglCreateContext(hdc1)) == (CR_RGB_BIT | CR_DEPTH_BIT), "wgl word");
    });
    // Without it every context asks for colour alone.
    CR_EXPECT_FRESH({
        icdPlugService(false);
        HWND hWnd = guestgl::TestCreateWindow(0, 0, 64, 64);
        HDC hdc = GetDC(hWnd);
        PIXELFORMATDESCRIPTOR pfd = icdDescriptor();
        pfd.cDepthBits = 24;
        SetPixelFormat(hdc, 1, &pfd);
        crtest::check(icdVisBits(DrvCreateContext(hdc)) == CR_RGB_BIT, "colour only");
    });
}

// Each case has to end the process itself with code 1. If the call returned, the _exit(0) after it
// would give the wrong code and fail the expectation. DrvSetPixelFormat reports its errors under
// the wgl name, so that is the name to look for.
TEST(QuilOGLIcd, FatalNumbersAndLayers)
{
    struct Case
    {
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*pfn)();
        // A regular expression, not plain text: the question mark and the parentheses are escaped.
        // Unescaped, "3?" would make the digit optional and match other messages.
        const char *pszMessage;
    } const aCases[] = {
        { [] { DrvSetPixelFormat(nullptr, 3); }, "wglSetPixelFormat: iPixelFormat=3\\?" },
        { [] { DrvSetPixelFormat(nullptr, 0); }, "wglSetPixelFormat: iPixelFormat=0\\?" },
        { [] { DrvCreateLayerContext(nullptr, 1); }, "DrvCreateLayerContext \\(0,1\\): unsupported" },
        { [] {
              PIXELFORMATDESCRIPTOR pfd = icdDescriptor();
              // One above the 32 depth bits that format 1 offers; the other cases pass 0 or 24,
              // which are accepted.
              pfd.cDepthBits = 33;
              // The result is dropped because the call is not expected to return.
              wglChoosePixelFormat(nullptr, &pfd);
          },
          "wglChoosePixelFormat; asked for too many depth bits" },
    };
    // No service: the checks come before anything the driver would send.
    for (auto const &c : aCases)
        EXPECT_EXIT(
            {
                setenv("CR_SYSTEM_GL_PATH", QUIL_TESTGL_DIR, 1);
                c.pfn();
                _exit(0);
            },
            testing::ExitedWithCode(1), c.pszMessage);
}

// wglChosenVisual only gains bits, so the steps build on each other and cannot be reordered
// freely. It starts as colour alone, since cAlphaBits adds nothing and cAccumRedBits without
// cAccumBits only warns. Next it gains accumulation, depth, stencil and double, and a plain
// request afterwards leaves it as it was. Alpha comes last, through the extension's attribute
// list, which holds name and value pairs ended by a 0. The context made at the end carries the
// whole sum.
TEST(QuilOGLIcd, WglChoiceRecordsVisualBits)
{
    // The variable is first set to "no", so reading "yes" after the refused request proves that
    // the call wrote it before or despite refusing.
    CR_EXPECT_FRESH({
        icdPlugService(false);
        setenv("CR_WGL_DO_NOT_USE_GDI", "no", 1);
        PIXELFORMATDESCRIPTOR pfd = icdDescriptor();
        pfd.dwFlags |= PFD_DRAW_TO_BITMAP;
        std::string const flags = crtest::captureStderr(
            [&] { crtest::check(wglChoosePixelFormat(nullptr, &pfd) == 0, "bitmap refused"); });
        crtest::check(icdHas(flags, "wglChoosePixelFormat: only support flags=0xe0000637, but you gave me flags=0x2c"),
                      flags);
        crtest::check(std::string(getenv("CR_WGL_DO_NOT_USE_GDI")) == "yes", "set even when refused");

        pfd = icdDescriptor();
        pfd.cAlphaBits = 8;
        pfd.cAccumRedBits = 16;
        std::string const accum = crtest::captureStderr(
            [&] { crtest::check(wglChoosePixelFormat(nullptr, &pfd) == 1, "well-formed: 1"); });
        crtest::check(icdHas(accum, "asked for accumulation buffer, ignoring"), accum);
        crtest::check(wglChosenVisual == CR_RGB_BIT, "no alpha bit from cAlphaBits, no accumulation bit");
        pfd = icdDescriptor();
        pfd.cAccumBits = 32;
        pfd.cDepthBits = 24;
        pfd.cStencilBits = 8;
        pfd.dwFlags |= PFD_DOUBLEBUFFER;
        crtest::check(wglChoosePixelFormat(nullptr, &pfd) == 1, "1");
        uint32_t const want = CR_RGB_BIT | CR_ACCUM_BIT | CR_DEPTH_BIT | CR_STENCIL_BIT | CR_DOUBLE_BIT;
        crtest::check(wglChosenVisual == want, "accumulation, depth, stencil, double");
        crtest::check(wglChoosePixelFormat(nullptr, &(pfd = icdDescriptor())) == 1 && wglChosenVisual == want,
                      "bits never go");

        // The extension's choice.
        int aFormats[2] = { 0, 0 };
        uint32_t cFormats = 0;
        int const aEmpty[] = { 0 };
        crtest::check(wglChoosePixelFormatEXT(nullptr, aEmpty, nullptr, 2, aFormats, &cFormats) == 1
                          && cFormats == 1 && aFormats[0] == 1,
                      "empty list");
        aFormats[0] = 0;
        cFormats = 0;
        crtest::check(wglChoosePixelFormatEXT(nullptr, nullptr, nullptr, 0, aFormats, &cFormats) == 1
                          && cFormats == 1 && aFormats[0] == 0,
                      "maximum 0: count 1, nothing written");
        int const aAlpha[] = { 0x201b, 8, 0x2022, 0, 0x2041, -1, 0 };
        crtest::check(wglChoosePixelFormatEXT(nullptr, aAlpha, nullptr, 1, aFormats, &cFormats) == 1, "alpha");
        crtest::check(wglChosenVisual == (want | CR_ALPHA_BIT), "alpha added; depth 0 and samples -1 add nothing");
        int const aAccum[] = { 0x2022, 16, 0x201d, 16, 0 };
        std::string const bad = crtest::captureStderr(
            [&] { crtest::check(wglChoosePixelFormatEXT(nullptr, aAccum, nullptr, 1, aFormats, &cFormats) == 0, "refused"); });
        crtest::check(icdHas(bad, "wglChoosePixelFormatEXT: bad pi=0x201d"), bad);
        int const aIndex[] = { 0x2013, 0x202c, 0 };
        std::string const type = crtest::captureStderr(
            [&] { crtest::check(wglChoosePixelFormatEXT(nullptr, aIndex, nullptr, 1, aFormats, &cFormats) == 0, "index"); });
        crtest::check(icdHas(type, "WGL_PIXEL_TYPE 0x202c not supported!"), type);

        // A context made here carries the word, also without the platform's library.
        HWND hWnd = guestgl::TestCreateWindow(0, 0, 64, 64);
        crtest::check(icdVisBits(wglCreateContext(GetDC(hWnd))) == (want | CR_ALPHA_BIT), "the wgl word");
    });
}

// The values start at -7, so an entry the driver did not write can be told from a real answer. The
// count query ignores the format number, while the colour query refuses format 7. In the float
// form, 8231 is 0x2027, small enough to be held exactly. The current context belongs to the
// process and not to the thread, hence the read from a second thread. The unknown handle 4242
// appears in the warning as 0x1092.
TEST(QuilOGLIcd, WglAttributesCurrentAndUnsupported)
{
    // The flags 0x35 expected of wglDescribePixelFormat are double buffering (1), window (4), GDI
    // drawing (0x10) and OpenGL (0x20). Asked for format 2 it answers 1, its only format, where
    // the driver entry answers 2.
    CR_EXPECT_FRESH({
        icdPlugService();
        int aValues[4] = { -7, -7, -7, -7 };
        int const aCount[] = { 0x2000 };
        crtest::check(wglGetPixelFormatAttribivEXT(nullptr, 7, 0, 1, aCount, aValues) == 1 && aValues[0] == 1,
                      "the number of formats for any format");
        int const aColour[] = { 0x2014 };
        crtest::check(wglGetPixelFormatAttribivEXT(nullptr, 7, 0, 1, aColour, aValues) == 0, "format 7");
        float fValue = 0;
        int const aAccel[] = { 0x2003 };
        crtest::check(wglGetPixelFormatAttribfvEXT(nullptr, 1, 0, 1, aAccel, &fValue) == 1 && fValue == 8231.0f,
                      "full acceleration as a float");
        int const aThird[] = { 0x2016, 0x2018, 0x200b, 0x2014 };
        std::string const bad = crtest::captureStderr([&] {
            // Attributes are answered in list order until one is refused. Here 24 and 16 are
            // stored, the third fails the call, and the fourth is never reached although it is
            // valid, so the last two entries keep -7.
            crtest::check(wglGetPixelFormatAttribivEXT(nullptr, 1, 0, 4, aThird, aValues) == 0, "third unanswered");
        });
        crtest::check(aValues[0] == 24 && aValues[1] == 16 && aValues[2] == -7 && aValues[3] == -7, "two written");
        crtest::check(icdHas(bad, "wglGetPixelFormatAttribivARB: bad attrib=0x200b"), bad);
        crtest::check(wglGetPixelFormatAttribivEXT(nullptr, 1, 0, 1, aCount, nullptr) == 0, "null values");
        crtest::check(!std::strcmp(wglGetExtensionsStringEXT(),
                                   "WGL_EXT_pixel_format WGL_ARB_pixel_format WGL_ARB_multisample"),
                      "extensions");
        crtest::check(crGetProcAddress("wglChoosePixelFormatARB")
                          == reinterpret_cast<SPUSlotFunction>(wglChoosePixelFormatEXT),
                      "ARB names by lookup");

        PIXELFORMATDESCRIPTOR pfd{};
        crtest::check(wglDescribePixelFormat(nullptr, 2, 40, &pfd) == 1 && pfd.dwFlags == 0x35 && pfd.cAlphaBits == 8,
                      "the one format, with the platform's drawing");

        crtest::check(wglGetCurrentContext() == 0 && wglGetCurrentDC() == nullptr, "nothing current");
        HWND hWnd = guestgl::TestCreateWindow(0, 0, 64, 64);
        HDC hdc = GetDC(hWnd);
        uintptr_t const ctx = wglCreateContext(hdc);
        crtest::check(wglMakeCurrent(hdc, ctx) == 1, "made current");
        crtest::check(wglGetCurrentContext() == ctx && wglGetCurrentDC() == hdc, "current");
        std::thread([&] { crtest::check(wglGetCurrentContext() == ctx, "the same on every thread"); }).join();
        std::string const unexpected = crtest::captureStderr(
            [&] { crtest::check(wglMakeCurrent(hdc, 4242) == 1, "unknown handle releases"); });
        crtest::check(icdHas(unexpected, "wglMakeCurrent got unexpected hglrc 0x1092"), unexpected);
        crtest::check(wglGetCurrentContext() == 0 && wglGetCurrentDC() == nullptr, "released");
        crtest::check(wglCreateLayerContext(hdc, 0) == 0 && wglShareLists(ctx, ctx) == 0, "unlike the driver entries");
    });
}

// No service is plugged in, so the driver refuses to attach and the runtime must give up with a
// reason. RTLD_NOLOAD returns a handle only for a library that is already loaded; a null result
// therefore shows that the runtime left no open reference to the driver behind.
TEST(QuilOGLIcd, RuntimeWithoutTheServiceGetsNoDriver)
{
    CR_EXPECT_FRESH({
        std::string why;
        std::unique_ptr<guestgl::GLRuntime> pRuntime = guestgl::GLRuntime::Open(QUIL_GL_LIBRARY_DIR, &why);
        crtest::check(!pRuntime && why == "no driver", why);
        crtest::check(!dlopen(QUIL_GL_LIBRARY_DIR "/QuilOGL.so", RTLD_NOW | RTLD_NOLOAD), "closed again");
    });
}

} // namespace icdtest
