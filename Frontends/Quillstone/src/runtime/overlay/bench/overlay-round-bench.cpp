// One frame of a 640 × 480 YUY2 video overlay as a guest driver sends it (SurfaceLock,
// SurfaceUnlock, OverlayUpdate, run by the overlay's queue and drawn with the colour-converting
// program) against uploading the same bytes with one glTexSubImage2D and drawing one quad, in
// Mesa's off-screen software GL. Goal: within 2 times the plain upload and draw.
#include "../test/osmesa-context.h"
#include "../test/vhwa-commands.h"

#include <overlay/QuilGLCaps.h>
#include <overlay/QuilVHWAOptions.h>
#include <overlay/QuilVHWAOverlay.h>
#include <overlay/QuilVHWASavedState.h>

#include <rt/initterm.h>

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// Both benchmarks share one lazily built Fixture, which ties an off-screen context, a minimal
// overlay host and a block of guest memory to a real overlay. Its constructor plays the guest
// driver's start-up: construct, enable, create the primary and the video surface, then prepare the
// lock, unlock and update commands. BM_OverlayFrame sends those three again for each frame, while
// BM_PlainUploadAndQuad uploads the same video bytes by hand in the same context. Each iteration
// ends in glFinish, so the times cover finished drawing and can be compared.
constexpr int s_cx = 640, s_cy = 480;

// The least a host can do for the overlay to draw: no window stands behind it, so visibility,
// repaint and colour-depth calls do nothing.
class BenchHost : public QuilVHWAOverlayHost
{
public:
    explicit BenchHost(OSMesaTestContext &context) : m_context(context) {}
    // Nobody waits for a completion, because run() and the benchmark loop process the queue
    // themselves before going on.
    void completeCommand(uint8_t *) override {}
    void createGLWidgets() override { m_fWidget = true; }
    // False until the overlay has called createGLWidgets(), so it sees the same change of state as
    // with a real widget.
    bool hasGLWidget() const override { return m_fWidget; }
    QuilGLContextIf *glContext() override { return &m_context; }
    void makeCurrent() override { m_context.makeCurrent(); }
    void setGLWidgetVisible(bool) override {}
    QRect glWidgetGeometry() const override { return m_geometry; }
    void setGLWidgetGeometry(const QRect &rect) override { m_geometry = rect; }
    // There is no second buffer to show; finishing the pending GL work takes the place of the
    // swap.
    void swapBuffers() override { m_context.fn<void(GLAPIENTRY *)()>("glFinish")(); }
    void repaintViewport(const QRect &) override {}
    QSize viewportSize() const override { return QSize(s_cx, s_cy); }
    void remindAboutWrongColorDepth(unsigned long, unsigned long) override {}

private:
    OSMesaTestContext &m_context;
    bool m_fWidget = false;
    QRect m_geometry;
};

/** Registration always works; nothing is saved here. */
class SavedStateStub : public QuilVHWASavedStateIf
{
public:
    int putU32(void *, uint32_t) override { return 0; }
    int putS32(void *, int32_t) override { return 0; }
    int putU64(void *, uint64_t) override { return 0; }
    int putBool(void *, bool) override { return 0; }
    // The getters fail and leave the output argument untouched, while the putters above report
    // success.
    int getU32(void *, uint32_t *) override { return -1; }
    int getS32(void *, int32_t *) override { return -1; }
    int getU64(void *, uint64_t *) override { return -1; }
    int getBool(void *, bool *) override { return -1; }
    int registerExternal(void *, const char *, uint32_t, uint32_t, size_t, PFNLOAD, void *) override { return 0; }
};

// Member order matters: the host takes the context, and the overlay holds pointers to the host,
// the options and ssm. Members are destroyed in reverse, so the overlay goes before everything it
// points to.
struct Fixture
{
    SavedStateStub ssm;
    OSMesaTestContext context{s_cx, s_cy};
    BenchHost host{context};
    QuilVHWAOptions options;
    // Room for both surfaces: the primary needs 640 * 480 * 4 = 1228800 bytes, and the video needs
    // 614400 bytes from 4 MiB on.
    GuardedVram vram{8 * 1024 * 1024};
    std::unique_ptr<QuilVHWAOverlay> pOverlay;
    std::vector<uint8_t> construct;
    uint32_t offVideo = 0;
    uint64_t uPrimary = 0, uVideo = 0;
    uint8_t *pbLock = nullptr, *pbUnlock = nullptr, *pbUpdate = nullptr;

    // Queues one command and processes it at once, so results written into pb can be read as soon
    // as this returns.
    void run(uint8_t *pb)
    {
        pOverlay->onVHWACommand(pb);
        pOverlay->processQueuedCommands();
    }

    Fixture()
    {
        // The capability record is filled once from the current context, so this has to come
        // before instance(). Passing the context there also keeps a later call from creating a
        // temporary widget.
        context.makeCurrent();
        QuilGLCaps::instance(&context);
        // The plain benchmark draws without enabling a target itself; fixed-function drawing
        // samples a rectangle texture only while that target is enabled.
        context.fn<void(GLAPIENTRY *)(GLenum)>("glEnable")(GL_TEXTURE_RECTANGLE);
        options.init([](const char *) { return QString(); });
        pOverlay = std::make_unique<QuilVHWAOverlay>(&host, nullptr, &ssm, 0, &options);
        QuilVHWAResizeInfo info;
        info.pixelFormat = QUIL_VHWA_PIXEL_FORMAT_RGB2;
        info.bitsPerPixel = 32;
        info.bytesPerLine = s_cx * 4;
        info.width = s_cx;
        info.height = s_cy;
        info.vram = vram.data();
        info.usesGuestVram = true;
        pOverlay->onResizeEvent(info, 0, 0);

        /* The VRAM as the display's construct gives it. */
        construct.assign(QUIL_VHWA_HDR_SIZE + 24, 0);
        QuilVHWABody(construct.data(), construct.size()).setU32(0, QuilVHWACmd_HostConstruct);
        uint8_t *pbVram = vram.data();
        // The body carries a host pointer at offset 8 and the memory size at offset 16, that is
        // bytes 56 and 64 of the 72-byte record.
        std::memcpy(construct.data() + QUIL_VHWA_HDR_SIZE + 8, &pbVram, sizeof(pbVram));
        QuilVHWABody(construct.data(), construct.size()).setU32(QUIL_VHWA_HDR_SIZE + 16, vram.size());
        run(construct.data());
        VhwaCommandWriter writer(vram, s_cx * s_cy * 4);
        run(writer.simple(QuilVHWACmd_Enable));
        uint8_t *pb = writer.create(VhwaSurfaceDesc::primary32(s_cx, s_cy));
        run(pb);
        // The surface handle is an output of the create command, so it is read only after run();
        // it takes bytes 104 to 111 of the 120-byte description.
        uPrimary = VhwaCommandWriter::body(pb, 120).u64(104);
        offVideo = 4 * 1024 * 1024;
        VhwaSurfaceDesc d = VhwaSurfaceDesc::overlay(QUIL_FOURCC_YUY2, s_cx, s_cy);
        d.offset = offVideo;
        pb = writer.create(d);
        run(pb);
        uVideo = VhwaCommandWriter::body(pb, 120).u64(104);
        // YUY2 takes two bytes per pixel, and 0x80 in luma and chroma alike gives a uniform mid
        // grey.
        std::memset(vram.data() + offVideo, 0x80, size_t(s_cx) * s_cy * 2);
        pbLock = writer.lock(uVideo, offVideo);
        pbUnlock = writer.unlock(uVideo);
        // Source and destination are the same full-frame rectangle, so the overlay is drawn
        // unscaled.
        int32_t const aRect[4] = {0, 0, s_cx, s_cy};
        pbUpdate = writer.overlayUpdate(uPrimary, uVideo, QUIL_VHWA_OVER_SHOW | QUIL_VHWA_OVER_KEYDEST, aRect, aRect);
    }
};

// Built on the first call, which comes from a running benchmark and thus after main() has set up
// the runtime and the application object.
Fixture &fixture()
{
    static Fixture s_fixture;
    return s_fixture;
}

void BM_OverlayFrame(benchmark::State &state)
{
    // Fetched before the loop, so the set-up stays out of the measured time.
    Fixture &f = fixture();
    for (auto _ : state)
    {
        f.pOverlay->onVHWACommand(f.pbLock);
        f.pOverlay->onVHWACommand(f.pbUnlock);
        f.pOverlay->onVHWACommand(f.pbUpdate);
        // One pass handles all three queued commands, so the frame is not split into three rounds.
        f.pOverlay->processQueuedCommands();
        f.context.fn<void(GLAPIENTRY *)()>("glFinish")();
    }
}

void BM_PlainUploadAndQuad(benchmark::State &state)
{
    Fixture &f = fixture();
    OSMesaTestContext &c = f.context;
    GLuint uTexture = 0;
    c.fn<void(GLAPIENTRY *)(GLsizei, GLuint *)>("glGenTextures")(1, &uTexture);
    auto const pfnBind = c.fn<void(GLAPIENTRY *)(GLenum, GLuint)>("glBindTexture");
    pfnBind(GL_TEXTURE_RECTANGLE, uTexture);
    // One BGRA texel holds two YUY2 pixels, hence half the width: 320 * 480 * 4 = 614400 bytes,
    // exactly the video surface. The null pointer only allocates storage.
    c.fn<void(GLAPIENTRY *)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void *)>(
        "glTexImage2D")(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, s_cx / 2, s_cy, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    c.fn<void(GLAPIENTRY *)(GLenum, GLenum, GLint)>("glTexParameteri")(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER,
                                                                      GL_NEAREST);
    c.fn<void(GLAPIENTRY *)(GLenum, GLenum, GLint)>("glTexParameteri")(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER,
                                                                      GL_NEAREST);
    // Looked up ahead of the loop to keep name lookups out of the time; glFinish is fetched inside
    // the loop in both benchmarks.
    auto const pfnSub = c.fn<void(GLAPIENTRY *)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum,
                                                const void *)>("glTexSubImage2D");
    auto const pfnBegin = c.fn<void(GLAPIENTRY *)(GLenum)>("glBegin");
    auto const pfnEnd = c.fn<void(GLAPIENTRY *)()>("glEnd");
    auto const pfnTex = c.fn<void(GLAPIENTRY *)(GLint, GLint)>("glTexCoord2i");
    auto const pfnVertex = c.fn<void(GLAPIENTRY *)(GLint, GLint)>("glVertex2i");
    for (auto _ : state)
    {
        pfnSub(GL_TEXTURE_RECTANGLE, 0, 0, 0, s_cx / 2, s_cy, GL_BGRA, GL_UNSIGNED_BYTE, f.vram.data() + f.offVideo);
        pfnBegin(GL_QUADS);
        pfnTex(0, 0), pfnVertex(0, 0);
        // Rectangle textures are addressed in texels, not from 0 to 1, so 320 texels are stretched
        // over 640 pixels.
        pfnTex(s_cx / 2, 0), pfnVertex(s_cx, 0);
        pfnTex(s_cx / 2, s_cy), pfnVertex(s_cx, s_cy);
        pfnTex(0, s_cy), pfnVertex(0, s_cy);
        pfnEnd();
        c.fn<void(GLAPIENTRY *)()>("glFinish")();
    }
    c.fn<void(GLAPIENTRY *)(GLsizei, const GLuint *)>("glDeleteTextures")(1, &uTexture);
}

BENCHMARK(BM_OverlayFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainUploadAndQuad)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    RTR3Init();
    QCoreApplication app(argc, argv);
    // Takes the benchmark library's own options out of argv, and must precede the run for filters
    // and repetitions to count.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
