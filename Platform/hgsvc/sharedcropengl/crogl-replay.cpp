// The replay: Mesa's entries reached through OSMesaGetProcAddress into a dispatch table (no gl
// function is called by name), the decoder's table on top of it, and the window-system and
// query packets answered here.
//
// Linux notes:
// - Windows are off-screen RGBA images of Mesa's renderer, 64 x 64 until WindowSize changes
//   them; SwapBuffers keeps a copy as the window's last frame.
#include "crogl-replay.h"

#include "crogl-answers.h"

#include "cr_osmesa.h"
#include "cr_pixeldata.h"
#include "cr_protocol.h"
#include "cr_spu_dispatch.h"
#include "cr_unpack.h"
#include "cr_unpack_table.h"
#include "spu_dispatch_table.h"

#include <rt/log.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int32_t kCroglDefaultWindowSize = 64;
/** The largest window side and ReadPixels side the stand-in takes. */
constexpr int32_t kCroglMaxSide = 4096;
/** What one client may hold: windows, contexts, and the pixel memory of its windows (each
 *  window's image and the frame it keeps: five windows of the largest side and 16 MiB for
 *  small ones). Beyond it a make answers -1 and a size change fails with GL_OUT_OF_MEMORY at
 *  the next glGetError. */
constexpr size_t kCroglMaxWindows = 64;
constexpr size_t kCroglMaxContexts = 64;
// A window at the largest side costs 4096 * 4096 * 4 * 2 bytes = 128 MiB, so five take 640 MiB and
// the whole budget is 656 MiB. A new window costs 32 KiB, so 64 untouched ones need just 2 MiB and
// meet the window count first.
constexpr uint64_t kCroglMaxPixelBytes = uint64_t(5) * kCroglMaxSide * kCroglMaxSide * 4 * 2 + (uint64_t(16) << 20);
/** GetString answers stay below this many bytes; the extension list is cut at a name. */
constexpr size_t kCroglMaxString = 10000;
/** Room for the values of the stack's own parameter query. */
constexpr size_t kCroglMaxValues = 512;

// Mesa draws straight into image through the raw pointer that makeCurrent hands it, so whatever
// reallocates image has to bind the window again. The map that holds the windows keeps its nodes
// in place, so adding a window doesn't move another one's image.
struct CroglWindow
{
    int32_t cx = kCroglDefaultWindowSize;
    int32_t cy = kCroglDefaultWindowSize;
    std::vector<uint8_t> image = std::vector<uint8_t>(size_t(kCroglDefaultWindowSize) * kCroglDefaultWindowSize * 4);
    // Empty until the first SwapBuffers, which LastFrame takes as having no frame. The frame has
    // its own size because the window may be resized after the swap.
    std::vector<uint8_t> lastFrame;
    int32_t cxFrame = 0, cyFrame = 0;
};

/** Mesa's functions in every slot it knows, the do-nothing function elsewhere. */
const SPUDispatchTable &croglMesaTable()
{
    // Built once, on first use, and then copied into each State, so later clients skip the lookup
    // of Mesa's entries.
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
    // A reference to the caller's queue, as ops is to the caller's log: both must outlive the
    // replay.
    std::deque<std::vector<uint8_t>> &replies;
    SPUDispatchTable mesa = croglMesaTable();
    // The handles are owned here and released by the destructor of CroglReplay.
    std::map<int32_t, OSMesaContext> contexts;
    std::map<int32_t, CroglWindow> windows;
    // Windows and contexts draw from this one counter, so an id is never shared between the two
    // kinds nor given out again. It starts at 1, which leaves 0 to mean that nothing is current.
    int32_t idNext = 1;
    int32_t idCurrentWindow = 0;
    int32_t idCurrentContext = 0;
    bool fRefuseContexts = false;
    /** An error of the service's own, answered by the next GetError before the renderer's. */
    GLenum pendingError = GL_NO_ERROR;

    std::string &ops;

    State(std::deque<std::vector<uint8_t>> &r, std::string &o) : replies(r), ops(o) {}

    /** One line of the operation log. */
    template <typename... Args>
    void op(const char *pszName, Args... args)
    {
        // The name, each argument after a space, then a newline: op("WindowSize", 3, 640, 480)
        // adds "WindowSize 3 640 480". croglWindowVisibleRegion relies on the newline being the
        // last character.
        ops += pszName;
        ((ops += ' ', ops += std::to_string(args)), ...);
        ops += '\n';
    }

    void reply(const void *pvHeader, size_t cbHeader, const void *pvData, size_t cbData)
    {
        // Header and data go out as one message. The second copy is skipped for an empty payload,
        // since callers may then pass a null pointer.
        std::vector<uint8_t> msg(cbHeader + cbData);
        std::memcpy(msg.data(), pvHeader, cbHeader);
        if (cbData)
            std::memcpy(msg.data() + cbHeader, pvData, cbData);
        replies.push_back(std::move(msg));
    }

    void readback(uint64_t answer, uint64_t writeback, const void *pv, size_t cb)
    {
        // The two guest addresses are copied as eight opaque bytes each and never followed on the
        // host; they come back so that the guest can tell where the answer belongs. The header
        // starts zeroed, so the fields not set here go out as zeros.
        CRMessageReadback hdr{};
        hdr.header.type = CR_MESSAGE_READBACK;
        std::memcpy(&hdr.writeback_ptr, &writeback, sizeof(writeback));
        std::memcpy(&hdr.readback_ptr, &answer, sizeof(answer));
        reply(&hdr, sizeof(hdr), pv, cb);
    }

    void makeCurrent()
    {
        // Both ids must name something that exists, otherwise nothing is bound. This has to run
        // again whenever the current ids change, or the current window's image or size.
        auto itCtx = contexts.find(idCurrentContext);
        auto itWin = windows.find(idCurrentWindow);
        if (itCtx == contexts.end() || itWin == windows.end())
            return;
        CroglWindow &w = itWin->second;
        OSMesaMakeCurrent(itCtx->second, w.image.data(), GL_UNSIGNED_BYTE, w.cx, w.cy);
    }

    // The test the query callbacks make before they ask Mesa. Stale or unknown ids count as
    // nothing current, since the ids are stored as the guest sent them.
    bool hasCurrent() const { return contexts.count(idCurrentContext) && windows.count(idCurrentWindow); }

    /** The pixel memory the windows hold, each counted at its size with room for its frame. */
    uint64_t pixelBytes() const
    {
        // Worked out afresh from the windows at each call, so there is no running total to keep in
        // step when a window is made, resized or destroyed. The final 2 covers the image and the
        // kept frame.
        uint64_t cb = 0;
        for (const auto &[id, w] : windows)
            cb += uint64_t(w.cx) * uint64_t(w.cy) * 4 * 2;
        return cb;
    }

    void outOfMemory(const char *pszWhat)
    {
        RTLogRelPrintf("QuilSharedCrOpenGL: %s refused: over the client's budget\n", pszWhat);
        // The first error stays until GetError takes it, as GL itself keeps an error flag; further
        // refusals in between only add log lines.
        if (pendingError == GL_NO_ERROR)
            pendingError = GL_OUT_OF_MEMORY;
    }
};

namespace {

/** The replay the decoder's callbacks work on, set for the length of one Replay call. */
thread_local CroglReplay::State *t_pCroglState;

} // namespace

const SPUDispatchTable *croglAnswerGL()
{
    // Null outside a Replay call too, as t_pCroglState is set only while the decoder runs. The
    // counting functions in crogl-answers.cpp take null as a reason to count nothing.
    CroglReplay::State *s = t_pCroglState;
    return s && s->hasCurrent() ? &s->mesa : nullptr;
}

void croglAnswerWrite(uint64_t answer, uint64_t writeback, const void *pv, size_t cb)
{
    // Has no test for a missing state, so it may be called only from within crUnpack, on the
    // thread that runs Replay.
    t_pCroglState->readback(answer, writeback, pv, cb);
}

namespace {

void APIENTRY croglCreateContext(const char *, GLint, GLint shareCtx, uint64_t return_value, uint64_t writeback)
{
    CroglReplay::State &s = *t_pCroglState;
    // A share id that names no context of this client gives a context that shares nothing, not a
    // failure.
    auto itShare = s.contexts.find(shareCtx);
    OSMesaContext ctx = OSMesaCreateContextExt(GL_RGBA, 24, 8, 0,
                                               itShare == s.contexts.end() ? nullptr : itShare->second);
    // Every path below ends in the readback, so the guest gets an answer even when no context was
    // made. A context refused by fRefuseContexts or by Mesa leaves -1 and no GL error; one over
    // the budget also sets GL_OUT_OF_MEMORY.
    int32_t id = -1;
    if (ctx && s.contexts.size() >= kCroglMaxContexts)
    {
        s.outOfMemory("a context");
        // Mesa's context already exists by the time the count is checked, so each refusal has to
        // destroy it; it isn't in the map, and the destructor would not find it.
        OSMesaDestroyContext(ctx);
    }
    else if (ctx && s.fRefuseContexts)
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
    int32_t id = -1;
    uint64_t const cbDefault = uint64_t(kCroglDefaultWindowSize) * kCroglDefaultWindowSize * 4 * 2;
    // The new window is charged at the default size before it is made. Growing it later is charged
    // by croglWindowSize.
    if (s.windows.size() >= kCroglMaxWindows || s.pixelBytes() + cbDefault > kCroglMaxPixelBytes)
        s.outOfMemory("a window");
    else
    {
        id = s.idNext++;
        // Indexing the map is what makes the window: it inserts a default CroglWindow, 64 x 64
        // with a zeroed image.
        s.windows[id];
    }
    s.readback(return_value, writeback, &id, sizeof(id));
}

void APIENTRY croglWindowDestroy(GLint window)
{
    CroglReplay::State &s = *t_pCroglState;
    s.op("WindowDestroy", window);
    s.windows.erase(window);
    // With the current id back at 0, hasCurrent answers false and the queries reply without the
    // renderer until the guest makes another window current.
    if (window == s.idCurrentWindow)
        s.idCurrentWindow = 0;
}

void APIENTRY croglMakeCurrent(GLint window, GLint nativeWindow, GLint context)
{
    CroglReplay::State &s = *t_pCroglState;
    s.op("MakeCurrent", window, nativeWindow, context);
    // The ids are kept even when they name nothing: makeCurrent then binds nothing and hasCurrent
    // answers false. nativeWindow is only logged.
    s.idCurrentWindow = window;
    s.idCurrentContext = context;
    s.makeCurrent();
}

void APIENTRY croglWindowSize(GLint window, GLint cx, GLint cy)
{
    CroglReplay::State &s = *t_pCroglState;
    // Logged ahead of the checks, so the log also shows sizes that are ignored or refused.
    s.op("WindowSize", window, cx, cy);
    auto it = s.windows.find(window);
    if (it == s.windows.end() || cx <= 0 || cy <= 0 || cx > kCroglMaxSide || cy > kCroglMaxSide)
        return;
    // The same size again (a refresh after a screen-mode change) keeps what was drawn.
    if (cx == it->second.cx && cy == it->second.cy)
        return;
    // The window's present share comes off first, so that it is charged for its new size alone.
    // With five windows at 4096 x 4096, a sixth may still grow to 1024 x 1024 (8 MiB of the
    // remaining 16), but not to 2048 x 2048 (32 MiB).
    uint64_t const cbOthers = s.pixelBytes() - uint64_t(it->second.cx) * uint64_t(it->second.cy) * 4 * 2;
    if (cbOthers + uint64_t(cx) * uint64_t(cy) * 4 * 2 > kCroglMaxPixelBytes)
    {
        s.outOfMemory("a window size");
        return;
    }
    it->second.cx = cx;
    it->second.cy = cy;
    // Clears the picture and may move the buffer. Mesa still holds the old pointer and size, so a
    // current window must be bound again before the next drawing command.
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
    // op has just ended the line, so each number goes in ahead of the newline to stay on it:
    // window 3 with one rectangle reads "WindowVisibleRegion 3 1 0 0 64 64". A count of 0 or less
    // adds nothing.
    for (GLint i = 0; i < count * 4; i++)
        s.ops.insert(s.ops.size() - 1, std::string(1, ' ').append(std::to_string(rects[i])));
}

void APIENTRY croglViewport(GLint x, GLint y, GLint cx, GLint cy)
{
    // Replaces the direct Mesa entry just to log the call, then passes it on unchanged;
    // croglScissor does the same.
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
    // Finish makes Mesa complete its drawing into the image before the copy. It acts on the
    // current context, which need not be drawing to the window being swapped.
    if (s.hasCurrent())
        s.mesa.Finish();
    CroglWindow &w = it->second;
    // A copy and not a swap of buffers: the guest goes on drawing over the same image, while
    // LastFrame keeps returning this picture until the next SwapBuffers.
    w.lastFrame = w.image;
    w.cxFrame = w.cx;
    w.cyFrame = w.cy;
}

void APIENTRY croglWriteback(uint64_t writeback)
{
    // Carries no data. It joins the same queue as the other replies, behind those of the commands
    // replayed before it.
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
    // Bytes per value, chosen by the type's number: up to 0x1401 one, up to 0x1403 two, 0x140A
    // eight, all others four. A count of 2 with type 0x1404 thus answers 8 bytes.
    size_t const cbValue = type <= 0x1401 ? 1 : type <= 0x1403 ? 2 : type == 0x140A ? 8 : 4;
    // The count comes from the guest, so it is held between 0 and 512 before it sizes the buffer.
    size_t const cValues = count < 0 ? 0 : std::min<size_t>(size_t(count), kCroglMaxValues);
    std::vector<uint8_t> ab(cValues * cbValue);
    auto it = s.windows.find(static_cast<int32_t>(index));
    // The two values asked for at least, of four bytes each, are what gives the copy below its 8
    // bytes of room.
    if (target == 0x8B06 && type == 0x1404 && cValues >= 2 && it != s.windows.end())
    {
        int32_t const aSize[2] = { it->second.cx, it->second.cy };
        std::memcpy(ab.data(), aSize, sizeof(aSize));
    }
    s.readback(answer, writeback, ab.data(), ab.size());
}

void APIENTRY croglGetString(GLuint name, uint64_t answer, uint64_t writeback)
{
    CroglReplay::State &s = *t_pCroglState;
    const GLubyte *psz = s.hasCurrent() ? s.mesa.GetString(name) : nullptr;
    // A null from Mesa, or nothing current, becomes an empty text, and the guest gets its single
    // zero byte.
    std::string text = psz ? reinterpret_cast<const char *>(psz) : "";
    if (text.size() >= kCroglMaxString)
    {
        // Whole names only: the list ends at the last separator that fits.
        size_t const off = text.rfind(' ', kCroglMaxString - 1);
        // The search starts at index 9999, so the text kept is at most 9999 bytes and 10000 with
        // its zero. The separator itself is dropped, and a text without one is answered empty.
        text.resize(off == std::string::npos ? 0 : off);
    }
    s.readback(answer, writeback, text.c_str(), text.size() + 1);
}

/** The service's own error first, then the renderer's. */
void APIENTRY croglGetError(uint64_t return_value, uint64_t writeback)
{
    CroglReplay::State &s = *t_pCroglState;
    // Taking the service's error clears it and leaves Mesa's flag unread, so the guest gets that
    // one from a later GetError.
    GLenum error = s.pendingError;
    s.pendingError = GL_NO_ERROR;
    if (error == GL_NO_ERROR && s.hasCurrent())
        error = s.mesa.GetError();
    s.readback(return_value, writeback, &error, sizeof(error));
}

/** A texture level tightly packed, as large as the host's level says. */
void APIENTRY croglGetTexImage(GLenum target, GLint level, GLenum format, GLenum type, uint64_t pixels,
                               uint64_t writeback)
{
    CroglReplay::State &s = *t_pCroglState;
    std::vector<uint8_t> data;
    // A format and type pair without a positive pixel size skips the fetch, and the reply goes out
    // empty; the same holds for a level that doesn't exist or lies outside the side limit.
    int const cbPixel = crPixelSize(format, type);
    if (s.hasCurrent() && cbPixel > 0)
    {
        GLint cx = 0, cy = 0, cz = 0;
        s.mesa.GetTexLevelParameteriv(target, level, GL_TEXTURE_WIDTH, &cx);
        s.mesa.GetTexLevelParameteriv(target, level, GL_TEXTURE_HEIGHT, &cy);
        s.mesa.GetTexLevelParameteriv(target, level, GL_TEXTURE_DEPTH, &cz);
        if (cx > 0 && cy > 0 && cz > 0 && cx <= kCroglMaxSide && cy <= kCroglMaxSide && cz <= kCroglMaxSide)
        {
            data.resize(size_t(cx) * size_t(cy) * size_t(cz) * size_t(cbPixel));
            // The buffer is sized without row padding. At GL's default alignment of 4, a row of
            // three RGB byte pixels would take 12 bytes instead of 9 and the rows would run past
            // the end. The default is put back afterwards.
            s.mesa.PixelStorei(GL_PACK_ALIGNMENT, 1);
            s.mesa.GetTexImage(target, level, format, type, data.data());
            s.mesa.PixelStorei(GL_PACK_ALIGNMENT, 4);
        }
    }
    s.readback(pixels, writeback, data.data(), data.size());
}

/** The residences of n textures; all true when the renderer says they all are (it then
 *  leaves the array alone, and the guest reads it). */
void APIENTRY croglAreTexturesResident(GLsizei n, const GLuint *textures, uint64_t residences, uint64_t,
                                       uint64_t writeback)
{
    CroglReplay::State &s = *t_pCroglState;
    // Negative counts become 0 and large ones stop at kCroglAnswerMaxValues; the same number sizes
    // the array and goes to Mesa, so the two agree.
    size_t const cTextures = croglAnswerCount(n);
    std::vector<GLboolean> aResident(cTextures, GL_TRUE);
    if (s.hasCurrent() && cTextures)
        s.mesa.AreTexturesResident(static_cast<GLsizei>(cTextures), textures, aResident.data());
    s.readback(residences, writeback, aResident.data(), aResident.size());
}

void APIENTRY croglGetUniformLocation(GLuint program, const GLchar *name, uint64_t result, uint64_t writeback)
{
    CroglReplay::State &s = *t_pCroglState;
    // Without a current context the answer is -1, the value GL gives for a name that isn't an
    // active uniform. croglGetAttribLocation answers likewise.
    GLint const location = s.hasCurrent() ? s.mesa.GetUniformLocation(program, name) : -1;
    s.readback(result, writeback, &location, sizeof(location));
}

void APIENTRY croglGetAttribLocation(GLuint program, const GLchar *name, uint64_t result, uint64_t writeback)
{
    CroglReplay::State &s = *t_pCroglState;
    GLint const location = s.hasCurrent() ? s.mesa.GetAttribLocation(program, name) : -1;
    s.readback(result, writeback, &location, sizeof(location));
}

// The shading-language queries answer into a block the guest reads: a count or length word
// first, then what it counts.

/** A block of words then bytes, answered as one readback. */
struct CroglBlock
{
    // Packed without padding, so a word may start at any offset once a name has been added; u32
    // therefore copies its bytes instead of storing through a pointer.
    std::vector<uint8_t> ab;
    void u32(uint32_t u)
    {
        size_t const off = ab.size();
        ab.resize(off + 4);
        std::memcpy(ab.data() + off, &u, 4);
    }
    void bytes(const void *pv, size_t cb)
    {
        ab.insert(ab.end(), static_cast<const uint8_t *>(pv), static_cast<const uint8_t *>(pv) + cb);
    }
};

/** Every uniform's location and name (an array's also by element), at most cbMax bytes after
 *  the leading byte count. */
void APIENTRY croglGetUniformsLocations(GLuint program, GLsizei cbMax, uint64_t answer, uint64_t writeback)
{
    CroglReplay::State &s = *t_pCroglState;
    CroglBlock list;
    // Holds the place of the entry count, which is known only after the walk and is written over
    // these four bytes at the end.
    list.u32(0);
    uint32_t cEntries = 0;
    GLint cUniforms = 0, cchMax = 0;
    if (s.hasCurrent())
    {
        s.mesa.GetProgramiv(program, GL_ACTIVE_UNIFORMS, &cUniforms);
        s.mesa.GetProgramiv(program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &cchMax);
    }
    std::vector<GLchar> name(size_t(std::max(cchMax, 1)) + 1);
    // Adds one entry: location, name length, then the name without a zero. A name without a
    // location, such as a built-in uniform's, is left out.
    auto add = [&](const std::string &text) {
        GLint const location = s.mesa.GetUniformLocation(program, text.c_str());
        // cbMax covers the list with its count word, not the leading byte count. With cbMax 20,
        // "color" takes the list to 4 + 8 + 5 = 17 bytes, and a further one-letter name would need
        // 26 and is dropped. The walk goes on, so a shorter name may still fit after a longer one
        // was dropped.
        if (location < 0 || list.ab.size() + 8 + text.size() > size_t(std::max(cbMax, 0)))
            return;
        list.u32(static_cast<uint32_t>(location));
        list.u32(static_cast<uint32_t>(text.size()));
        list.bytes(text.data(), text.size());
        cEntries++;
    };
    for (GLint i = 0; i < cUniforms; i++)
    {
        GLint cElements = 0;
        GLenum type = 0;
        s.mesa.GetActiveUniform(program, static_cast<GLuint>(i), static_cast<GLsizei>(name.size()), nullptr, &cElements,
                                &type, name.data());
        std::string base(name.data());
        // An array reported as "light[0]" with 2 elements yields three entries: "light",
        // "light[0]" and "light[1]". A name without the suffix is added once, whatever its element
        // count.
        bool const fArray = base.size() > 3 && base.compare(base.size() - 3, 3, "[0]") == 0;
        if (fArray)
            base.resize(base.size() - 3);
        add(base);
        for (GLint k = 0; fArray && k < cElements; k++)
            add(base + "[" + std::to_string(k) + "]");
    }
    std::memcpy(list.ab.data(), &cEntries, 4);
    CroglBlock reply;
    // The byte count in front covers the count word and the entries, but not itself.
    reply.u32(static_cast<uint32_t>(list.ab.size()));
    reply.bytes(list.ab.data(), list.ab.size());
    s.readback(answer, writeback, reply.ab.data(), reply.ab.size());
}

/** An info log or a source: its length, then the text with its zero. */
void croglTextQuery(GLuint object, GLsizei bufSize, uint64_t answer, uint64_t writeback,
                    void (*SPUDispatchTable::*slot)(GLuint, GLsizei, GLsizei *, GLchar *))
{
    CroglReplay::State &s = *t_pCroglState;
    // One byte longer than the guest's buffer and zeroed, so the text ends in a zero even when
    // Mesa writes nothing.
    std::vector<GLchar> text(size_t(std::max<GLsizei>(bufSize, 0)) + 1, 0);
    GLsizei cch = 0;
    // The slot is a member pointer into the dispatch table, which lets the info logs and the
    // shader source share this code, as their entries have the same signature.
    if (s.hasCurrent() && bufSize > 0)
        (s.mesa.*slot)(object, bufSize, &cch, text.data());
    // Keeps the length within the buffer, one place short for the zero: a bufSize of 10 allows 9
    // characters. The copy below relies on this bound.
    cch = std::clamp<GLsizei>(cch, 0, std::max<GLsizei>(bufSize - 1, 0));
    CroglBlock reply;
    reply.u32(static_cast<uint32_t>(cch));
    reply.bytes(text.data(), size_t(cch) + 1);
    // A bufSize of 0 sends the length word alone, since the zero in the block has no room in the
    // guest's buffer. A log of 10 characters in a buffer of 100 sends 4 + 11 = 15 bytes.
    s.readback(answer, writeback, reply.ab.data(), std::min(reply.ab.size(), size_t(std::max<GLsizei>(bufSize, 0)) + 4));
}

void APIENTRY croglGetShaderInfoLog(GLuint object, GLsizei bufSize, uint64_t answer, uint64_t writeback)
{
    croglTextQuery(object, bufSize, answer, writeback, &SPUDispatchTable::GetShaderInfoLog);
}

void APIENTRY croglGetProgramInfoLog(GLuint object, GLsizei bufSize, uint64_t answer, uint64_t writeback)
{
    croglTextQuery(object, bufSize, answer, writeback, &SPUDispatchTable::GetProgramInfoLog);
}

void APIENTRY croglGetShaderSource(GLuint object, GLsizei bufSize, uint64_t answer, uint64_t writeback)
{
    croglTextQuery(object, bufSize, answer, writeback, &SPUDispatchTable::GetShaderSource);
}

/** An active attribute's or uniform's name length, size and type, then the name with its zero. */
void croglActiveQuery(GLuint program, GLuint index, GLsizei bufSize, uint64_t answer, uint64_t writeback,
                      bool fUniform)
{
    CroglReplay::State &s = *t_pCroglState;
    std::vector<GLchar> name(size_t(std::max<GLsizei>(bufSize, 0)) + 1, 0);
    GLsizei cch = 0;
    GLint cElements = 0;
    GLenum type = 0;
    // Both entries take the same arguments, so the flag only picks which one is called. When
    // neither call is made, or Mesa rejects the index, the length, size and type go out as zeros.
    if (s.hasCurrent() && bufSize > 0)
        (fUniform ? s.mesa.GetActiveUniform : s.mesa.GetActiveAttrib)(program, index, bufSize, &cch, &cElements, &type,
                                                                      name.data());
    cch = std::clamp<GLsizei>(cch, 0, std::max<GLsizei>(bufSize - 1, 0));
    CroglBlock reply;
    reply.u32(static_cast<uint32_t>(cch));
    reply.u32(static_cast<uint32_t>(cElements));
    reply.u32(type);
    // The name "pos" gives 12 + 4 = 16 bytes; with no buffer the zero is left out and the reply is
    // the three words alone.
    reply.bytes(name.data(), size_t(cch) + (bufSize > 0 ? 1 : 0));
    s.readback(answer, writeback, reply.ab.data(), reply.ab.size());
}

void APIENTRY croglGetActiveAttrib(GLuint program, GLuint index, GLsizei bufSize, uint64_t answer, uint64_t writeback)
{
    croglActiveQuery(program, index, bufSize, answer, writeback, false);
}

void APIENTRY croglGetActiveUniform(GLuint program, GLuint index, GLsizei bufSize, uint64_t answer, uint64_t writeback)
{
    croglActiveQuery(program, index, bufSize, answer, writeback, true);
}

/** The shaders attached to a program: their count, then their names. */
void APIENTRY croglGetAttachedShaders(GLuint program, GLsizei maxCount, uint64_t answer, uint64_t writeback)
{
    CroglReplay::State &s = *t_pCroglState;
    std::vector<GLuint> aNames(croglAnswerCount(maxCount));
    GLsizei cNames = 0;
    if (s.hasCurrent() && !aNames.empty())
        s.mesa.GetAttachedShaders(program, static_cast<GLsizei>(aNames.size()), &cNames, aNames.data());
    // Mesa's count is held to the array's size, so the copy below can't read past it; with no room
    // or no context the reply is a zero count alone.
    cNames = std::clamp<GLsizei>(cNames, 0, static_cast<GLsizei>(aNames.size()));
    CroglBlock reply;
    reply.u32(static_cast<uint32_t>(cNames));
    reply.bytes(aNames.data(), size_t(cNames) * sizeof(GLuint));
    s.readback(answer, writeback, reply.ab.data(), reply.ab.size());
}

void APIENTRY croglReadPixels(GLint x, GLint y, GLsizei cx, GLsizei cy, GLenum format, GLenum type, GLint,
                              GLint alignment, GLint skipRows, GLint skipPixels, GLint, GLint rowLength,
                              uint64_t pixels)
{
    CroglReplay::State &s = *t_pCroglState;
    int const cbPixel = crPixelSize(format, type);
    if (cx < 0 || cy < 0 || cx > kCroglMaxSide || cy > kCroglMaxSide || cbPixel <= 0)
        return;
    // Zero-filled, so with no current context the guest gets a reply of the full size with zeros
    // for pixels.
    std::vector<uint8_t> data(size_t(cx) * size_t(cy) * size_t(cbPixel));
    if (s.hasCurrent() && !data.empty())
    {
        // The rows are fetched tightly packed to match the buffer's size, whatever packing the
        // guest asked for.
        s.mesa.PixelStorei(GL_PACK_ALIGNMENT, 1);
        s.mesa.ReadPixels(x, y, cx, cy, format, type, data.data());
        s.mesa.PixelStorei(GL_PACK_ALIGNMENT, 4);
    }
    CRMessageReadPixels hdr{};
    hdr.header.type = CR_MESSAGE_READ_PIXELS;
    hdr.width = cx;
    hdr.height = cy;
    // The guest's own packing values go back untouched beside the tight rows; none of them is
    // applied to the data here.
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
    // Runs before the members of State are destroyed, so the contexts go while the window images
    // they were bound to still exist.
    for (auto &[id, ctx] : m_pState->contexts)
        OSMesaDestroyContext(ctx);
}

bool CroglReplay::Replay(const uint8_t *pb, uint32_t cb)
{
    CRUnpackTable table;
    // Each layer overwrites the one before: first Mesa's entries as they are, then the generated
    // answers, then the handlers of this file. An assignment moved above croglFillAnswers could be
    // replaced by a generated entry.
    crUnpackTableFromDispatch(&table, &m_pState->mesa);
    croglFillAnswers(&table);
    table.core.CreateContext = croglCreateContext;
    table.GetError = croglGetError;
    table.core.GetTexImage = croglGetTexImage;
    table.core.AreTexturesResident = croglAreTexturesResident;
    table.core.GetUniformLocation = croglGetUniformLocation;
    table.core.GetAttribLocation = croglGetAttribLocation;
    table.core.GetUniformsLocations = croglGetUniformsLocations;
    table.core.GetShaderInfoLog = croglGetShaderInfoLog;
    table.core.GetProgramInfoLog = croglGetProgramInfoLog;
    table.core.GetShaderSource = croglGetShaderSource;
    table.core.GetActiveAttrib = croglGetActiveAttrib;
    table.core.GetActiveUniform = croglGetActiveUniform;
    table.core.GetAttachedShaders = croglGetAttachedShaders;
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
    table.WindowDestroy = croglWindowDestroy;
    table.GetVonnetParametervCR = croglGetVonnetParametervCR;
    table.GetString = croglGetString;
    table.Writeback = croglWriteback;

    // Another client's context may be current on this thread.
    m_pState->makeCurrent();
    // The decoder's callbacks take no user pointer, so they find their client through this
    // thread-local. It is cleared after the decoding, and croglAnswerGL then answers null again.
    t_pCroglState = m_pState.get();
    CRUnpackStatus const status = crUnpack(pb, cb, &table);
    t_pCroglState = nullptr;
    // A stream that fails to decode gives false. Replies queued up to then stay in the queue, as
    // nothing here takes them back.
    return status == CR_UNPACK_OK;
}

void CroglReplay::NoteOutOfMemory(const char *pszWhat)
{
    // Lets the owner report a refusal of its own: it is logged, and the guest sees
    // GL_OUT_OF_MEMORY at its next GetError, just as for a refused window.
    m_pState->outOfMemory(pszWhat);
}

void CroglReplay::SetRefuseContexts(bool fRefuse)
{
    // Applies to later CreateContext packets only; contexts already made go on working.
    m_pState->fRefuseContexts = fRefuse;
}

bool CroglReplay::LastFrame(int32_t idWindow, int32_t *pcx, int32_t *pcy, std::vector<uint8_t> *pFrame) const
{
    // False for an unknown window or one not swapped yet, with the three outputs left as they
    // were. On success the caller gets its own copy, in the size the window had at the swap.
    auto it = m_pState->windows.find(idWindow);
    if (it == m_pState->windows.end() || it->second.lastFrame.empty())
        return false;
    *pcx = it->second.cxFrame;
    *pcy = it->second.cyFrame;
    *pFrame = it->second.lastFrame;
    return true;
}
