// The replay: Mesa's entries reached through OSMesaGetProcAddress into a dispatch table (no gl
// function is called by name), the decoder's table on top of it, and the window-system and
// query packets answered here.
//
// Linux notes:
// - Windows are off-screen RGBA images of Mesa's renderer, 64 x 64 until WindowSize changes
//   them; SwapBuffers keeps a copy as the window's last frame.
#include "crogl-replay.h"

#include "cr_osmesa.h"
#include "cr_pixeldata.h"
#include "cr_protocol.h"
#include "cr_spu_dispatch.h"
#include "cr_unpack.h"
#include "cr_unpack_table.h"
#include "spu_dispatch_table.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr int32_t kCroglDefaultWindowSize = 64;
/** The largest window side and ReadPixels side the stand-in takes. */
constexpr int32_t kCroglMaxSide = 4096;
/** GetString answers stay below this many bytes; the extension list is cut at a name. */
constexpr size_t kCroglMaxString = 10000;
/** Room for the values of any GetIntegerv. */
constexpr size_t kCroglMaxValues = 512;

struct CroglWindow
{
    int32_t cx = kCroglDefaultWindowSize;
    int32_t cy = kCroglDefaultWindowSize;
    std::vector<uint8_t> image = std::vector<uint8_t>(size_t(kCroglDefaultWindowSize) * kCroglDefaultWindowSize * 4);
    std::vector<uint8_t> lastFrame;
    int32_t cxFrame = 0, cyFrame = 0;
};

/** Mesa's functions in every slot it knows, the do-nothing function elsewhere. */
const SPUDispatchTable &croglMesaTable()
{
    static SPUDispatchTable const s_table = [] {
        SPUDispatchTable table = crOSMesaDispatch();
        crSPUInitDispatchNops(&table);
        return table;
    }();
    return s_table;
}

} // namespace

struct CroglReplay::State
{
    std::deque<std::vector<uint8_t>> &replies;
    SPUDispatchTable mesa = croglMesaTable();
    std::map<int32_t, OSMesaContext> contexts;
    std::map<int32_t, CroglWindow> windows;
    int32_t idNext = 1;
    int32_t idCurrentWindow = 0;
    int32_t idCurrentContext = 0;
    bool fRefuseContexts = false;

    std::string &ops;

    State(std::deque<std::vector<uint8_t>> &r, std::string &o) : replies(r), ops(o) {}

    /** One line of the operation log. */
    template <typename... Args>
    void op(const char *pszName, Args... args)
    {
        ops += pszName;
        ((ops += ' ', ops += std::to_string(args)), ...);
        ops += '\n';
    }

    void reply(const void *pvHeader, size_t cbHeader, const void *pvData, size_t cbData)
    {
        std::vector<uint8_t> msg(cbHeader + cbData);
        std::memcpy(msg.data(), pvHeader, cbHeader);
        if (cbData)
            std::memcpy(msg.data() + cbHeader, pvData, cbData);
        replies.push_back(std::move(msg));
    }

    void readback(uint64_t answer, uint64_t writeback, const void *pv, size_t cb)
    {
        CRMessageReadback hdr{};
        hdr.header.type = CR_MESSAGE_READBACK;
        std::memcpy(&hdr.writeback_ptr, &writeback, sizeof(writeback));
        std::memcpy(&hdr.readback_ptr, &answer, sizeof(answer));
        reply(&hdr, sizeof(hdr), pv, cb);
    }

    void makeCurrent()
    {
        auto itCtx = contexts.find(idCurrentContext);
        auto itWin = windows.find(idCurrentWindow);
        if (itCtx == contexts.end() || itWin == windows.end())
            return;
        CroglWindow &w = itWin->second;
        OSMesaMakeCurrent(itCtx->second, w.image.data(), GL_UNSIGNED_BYTE, w.cx, w.cy);
    }

    bool hasCurrent() const { return contexts.count(idCurrentContext) && windows.count(idCurrentWindow); }
};

namespace {

/** The replay the decoder's callbacks work on, set for the length of one Replay call. */
thread_local CroglReplay::State *t_pCroglState;

void APIENTRY croglCreateContext(const char *, GLint, GLint shareCtx, uint64_t return_value, uint64_t writeback)
{
    CroglReplay::State &s = *t_pCroglState;
    auto itShare = s.contexts.find(shareCtx);
    OSMesaContext ctx = OSMesaCreateContextExt(GL_RGBA, 24, 8, 0,
                                               itShare == s.contexts.end() ? nullptr : itShare->second);
    int32_t id = -1;
    if (ctx && s.fRefuseContexts)
        OSMesaDestroyContext(ctx);
    else if (ctx)
    {
        id = s.idNext++;
        s.contexts[id] = ctx;
    }
    s.readback(return_value, writeback, &id, sizeof(id));
}

void APIENTRY croglWindowCreate(const char *, GLint, uint64_t return_value, uint64_t writeback)
{
    CroglReplay::State &s = *t_pCroglState;
    int32_t const id = s.idNext++;
    s.windows[id];
    s.readback(return_value, writeback, &id, sizeof(id));
}

void APIENTRY croglWindowDestroy(GLint window)
{
    CroglReplay::State &s = *t_pCroglState;
    s.op("WindowDestroy", window);
    s.windows.erase(window);
    if (window == s.idCurrentWindow)
        s.idCurrentWindow = 0;
}

void APIENTRY croglMakeCurrent(GLint window, GLint nativeWindow, GLint context)
{
    CroglReplay::State &s = *t_pCroglState;
    s.op("MakeCurrent", window, nativeWindow, context);
    s.idCurrentWindow = window;
    s.idCurrentContext = context;
    s.makeCurrent();
}

void APIENTRY croglWindowSize(GLint window, GLint cx, GLint cy)
{
    CroglReplay::State &s = *t_pCroglState;
    s.op("WindowSize", window, cx, cy);
    auto it = s.windows.find(window);
    if (it == s.windows.end() || cx <= 0 || cy <= 0 || cx > kCroglMaxSide || cy > kCroglMaxSide)
        return;
    // The same size again (a refresh after a screen-mode change) keeps what was drawn.
    if (cx == it->second.cx && cy == it->second.cy)
        return;
    it->second.cx = cx;
    it->second.cy = cy;
    it->second.image.assign(size_t(cx) * size_t(cy) * 4, 0);
    if (window == s.idCurrentWindow)
        s.makeCurrent();
}

void APIENTRY croglWindowPosition(GLint window, GLint x, GLint y)
{
    t_pCroglState->op("WindowPosition", window, x, y);
}

void APIENTRY croglWindowShow(GLint window, GLint flag)
{
    t_pCroglState->op("WindowShow", window, flag);
}

void APIENTRY croglWindowVisibleRegion(GLint window, GLint count, const GLint *rects)
{
    CroglReplay::State &s = *t_pCroglState;
    s.op("WindowVisibleRegion", window, count);
    for (GLint i = 0; i < count * 4; i++)
        s.ops.insert(s.ops.size() - 1, " " + std::to_string(rects[i]));
}

void APIENTRY croglViewport(GLint x, GLint y, GLint cx, GLint cy)
{
    CroglReplay::State &s = *t_pCroglState;
    s.op("Viewport", x, y, cx, cy);
    s.mesa.Viewport(x, y, cx, cy);
}

void APIENTRY croglScissor(GLint x, GLint y, GLint cx, GLint cy)
{
    CroglReplay::State &s = *t_pCroglState;
    s.op("Scissor", x, y, cx, cy);
    s.mesa.Scissor(x, y, cx, cy);
}

void APIENTRY croglSwapBuffers(GLint window, GLint)
{
    CroglReplay::State &s = *t_pCroglState;
    auto it = s.windows.find(window);
    if (it == s.windows.end())
        return;
    if (s.hasCurrent())
        s.mesa.Finish();
    CroglWindow &w = it->second;
    w.lastFrame = w.image;
    w.cxFrame = w.cx;
    w.cyFrame = w.cy;
}

void APIENTRY croglWriteback(uint64_t writeback)
{
    CRMessageWriteback hdr{};
    hdr.header.type = CR_MESSAGE_WRITEBACK;
    std::memcpy(&hdr.writeback_ptr, &writeback, sizeof(writeback));
    t_pCroglState->reply(&hdr, sizeof(hdr), nullptr, 0);
}

/** The stack's own parameter query: a window's size for 0x8B06, zeros otherwise, so that the
 *  guest's wait always ends. */
void APIENTRY croglGetVonnetParametervCR(GLuint target, GLuint index, GLuint type, GLint count, uint64_t answer,
                                         uint64_t writeback)
{
    CroglReplay::State &s = *t_pCroglState;
    size_t const cbValue = type <= 0x1401 ? 1 : type <= 0x1403 ? 2 : type == 0x140A ? 8 : 4;
    size_t const cValues = count < 0 ? 0 : std::min<size_t>(size_t(count), kCroglMaxValues);
    std::vector<uint8_t> ab(cValues * cbValue);
    auto it = s.windows.find(static_cast<int32_t>(index));
    if (target == 0x8B06 && type == 0x1404 && cValues >= 2 && it != s.windows.end())
    {
        int32_t const aSize[2] = { it->second.cx, it->second.cy };
        std::memcpy(ab.data(), aSize, sizeof(aSize));
    }
    s.readback(answer, writeback, ab.data(), ab.size());
}

/** Names made by the host's renderer, answered to the guest. */
void APIENTRY croglGenTextures(GLint n, uint64_t answer, uint64_t writeback)
{
    CroglReplay::State &s = *t_pCroglState;
    std::vector<GLuint> aNames(n > 0 ? size_t(n) : 0);
    if (n > 0 && s.hasCurrent())
        s.mesa.GenTextures(n, aNames.data());
    s.readback(answer, writeback, aNames.data(), aNames.size() * sizeof(GLuint));
}

void APIENTRY croglGenBuffersARB(GLint n, uint64_t answer, uint64_t writeback)
{
    CroglReplay::State &s = *t_pCroglState;
    std::vector<GLuint> aNames(n > 0 ? size_t(n) : 0);
    if (n > 0 && s.hasCurrent())
        s.mesa.GenBuffersARB(n, aNames.data());
    s.readback(answer, writeback, aNames.data(), aNames.size() * sizeof(GLuint));
}

void APIENTRY croglCreateShader(GLuint type, uint64_t answer, uint64_t writeback)
{
    CroglReplay::State &s = *t_pCroglState;
    GLuint const id = s.hasCurrent() ? s.mesa.CreateShader(type) : 0;
    s.readback(answer, writeback, &id, sizeof(id));
}

void APIENTRY croglCreateProgram(uint64_t answer, uint64_t writeback)
{
    CroglReplay::State &s = *t_pCroglState;
    GLuint const id = s.hasCurrent() ? s.mesa.CreateProgram() : 0;
    s.readback(answer, writeback, &id, sizeof(id));
}

void APIENTRY croglGenLists(GLint range, uint64_t answer, uint64_t writeback)
{
    CroglReplay::State &s = *t_pCroglState;
    GLuint const first = range > 0 && s.hasCurrent() ? s.mesa.GenLists(range) : 0;
    s.readback(answer, writeback, &first, sizeof(first));
}

void APIENTRY croglGetIntegerv(GLuint pname, uint64_t answer, uint64_t writeback)
{
    CroglReplay::State &s = *t_pCroglState;
    GLint aValues[kCroglMaxValues] = {};
    size_t cValues = 1;
    switch (pname)
    {
        case GL_VIEWPORT:
        case GL_SCISSOR_BOX:
        case GL_COLOR_WRITEMASK:
            cValues = 4;
            break;
        case GL_MAX_VIEWPORT_DIMS:
        case GL_DEPTH_RANGE:
        case GL_POLYGON_MODE:
            cValues = 2;
            break;
        default:
            break;
    }
    if (s.hasCurrent())
        s.mesa.GetIntegerv(pname, aValues);
    s.readback(answer, writeback, aValues, cValues * sizeof(GLint));
}

void APIENTRY croglGetString(GLuint name, uint64_t answer, uint64_t writeback)
{
    CroglReplay::State &s = *t_pCroglState;
    const GLubyte *psz = s.hasCurrent() ? s.mesa.GetString(name) : nullptr;
    std::string text = psz ? reinterpret_cast<const char *>(psz) : "";
    if (text.size() >= kCroglMaxString)
    {
        // Whole names only: the list ends at the last separator that fits.
        size_t const off = text.rfind(' ', kCroglMaxString - 1);
        text.resize(off == std::string::npos ? 0 : off);
    }
    s.readback(answer, writeback, text.c_str(), text.size() + 1);
}

void APIENTRY croglReadPixels(GLint x, GLint y, GLsizei cx, GLsizei cy, GLenum format, GLenum type, GLint,
                              GLint alignment, GLint skipRows, GLint skipPixels, GLint, GLint rowLength,
                              uint64_t pixels)
{
    CroglReplay::State &s = *t_pCroglState;
    int const cbPixel = crPixelSize(format, type);
    if (cx < 0 || cy < 0 || cx > kCroglMaxSide || cy > kCroglMaxSide || cbPixel <= 0)
        return;
    std::vector<uint8_t> data(size_t(cx) * size_t(cy) * size_t(cbPixel));
    if (s.hasCurrent() && !data.empty())
    {
        s.mesa.PixelStorei(GL_PACK_ALIGNMENT, 1);
        s.mesa.ReadPixels(x, y, cx, cy, format, type, data.data());
        s.mesa.PixelStorei(GL_PACK_ALIGNMENT, 4);
    }
    CRMessageReadPixels hdr{};
    hdr.header.type = CR_MESSAGE_READ_PIXELS;
    hdr.width = cx;
    hdr.height = cy;
    hdr.alignment = alignment;
    hdr.skipRows = skipRows;
    hdr.skipPixels = skipPixels;
    hdr.rowLength = rowLength;
    hdr.format = format;
    hdr.type = type;
    std::memcpy(&hdr.pixels, &pixels, sizeof(pixels));
    s.reply(&hdr, sizeof(hdr), data.data(), data.size());
}

} // namespace

CroglReplay::CroglReplay(std::deque<std::vector<uint8_t>> &replies, std::string &ops)
    : m_pState(std::make_unique<State>(replies, ops))
{
}

CroglReplay::~CroglReplay()
{
    for (auto &[id, ctx] : m_pState->contexts)
        OSMesaDestroyContext(ctx);
}

bool CroglReplay::Replay(const uint8_t *pb, uint32_t cb)
{
    CRUnpackTable table;
    crUnpackTableFromDispatch(&table, &m_pState->mesa);
    table.core.CreateContext = croglCreateContext;
    table.core.WindowCreate = croglWindowCreate;
    table.core.ReadPixels = croglReadPixels;
    table.MakeCurrent = croglMakeCurrent;
    table.WindowSize = croglWindowSize;
    table.SwapBuffers = croglSwapBuffers;
    table.WindowPosition = croglWindowPosition;
    table.WindowShow = croglWindowShow;
    table.core.WindowVisibleRegion = croglWindowVisibleRegion;
    table.Viewport = croglViewport;
    table.Scissor = croglScissor;
    table.GetIntegerv = croglGetIntegerv;
    table.GenTextures = croglGenTextures;
    table.GenLists = croglGenLists;
    table.GenBuffersARB = croglGenBuffersARB;
    table.CreateShader = croglCreateShader;
    table.CreateProgram = croglCreateProgram;
    table.WindowDestroy = croglWindowDestroy;
    table.GetVonnetParametervCR = croglGetVonnetParametervCR;
    table.GetString = croglGetString;
    table.Writeback = croglWriteback;

    // Another client's context may be current on this thread.
    m_pState->makeCurrent();
    t_pCroglState = m_pState.get();
    CRUnpackStatus const status = crUnpack(pb, cb, &table);
    t_pCroglState = nullptr;
    return status == CR_UNPACK_OK;
}

void CroglReplay::SetRefuseContexts(bool fRefuse)
{
    m_pState->fRefuseContexts = fRefuse;
}

bool CroglReplay::LastFrame(int32_t idWindow, int32_t *pcx, int32_t *pcy, std::vector<uint8_t> *pFrame) const
{
    auto it = m_pState->windows.find(idWindow);
    if (it == m_pState->windows.end() || it->second.lastFrame.empty())
        return false;
    *pcx = it->second.cxFrame;
    *pcy = it->second.cyFrame;
    *pFrame = it->second.lastFrame;
    return true;
}
