// Uploading the dirty top half of a 1920 × 1080 YV12 video surface through its texture image
// against one glTexSubImage2D of the same bytes per plane, in Mesa's off-screen software GL:
// what the image's bookkeeping costs on top of the uploads. Goal: within 1.5 times the plain
// uploads (software GL numbers say nothing about hardware GL; the ratio does).
#include "../test/osmesa-context.h"

#include <overlay/QuilGLCaps.h>
#include <overlay/QuilVHWAProgramCache.h>
#include <overlay/QuilVHWATextureImage.h>

#include <rt/initterm.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr int s_cx = 1920, s_cy = 1080;

struct Fixture
{
    OSMesaTestContext context{16, 16};
    QuilVHWAProgramCache cache;
    std::unique_ptr<QuilVHWATextureImage> pImage;
    std::vector<uint8_t> abMemory;

    Fixture()
    {
        context.makeCurrent();
        QuilGLCaps::instance(&context);
        pImage.reset(createTextureImage(QRect(0, 0, s_cx, s_cy), QuilVHWAPixelFormat(QUIL_FOURCC_YV12), &cache, 0));
        abMemory.assign(pImage->memorySize(), 0x80);
        pImage->init(abMemory.data());
    }
};

Fixture &fixture()
{
    static Fixture s_fixture;
    return s_fixture;
}

void finish(OSMesaTestContext &context)
{
    context.fn<void(GLAPIENTRY *)()>("glFinish")();
}

void BM_TextureImageUpdate(benchmark::State &state)
{
    Fixture &f = fixture();
    QRect const dirty(0, 0, s_cx, s_cy / 2);
    for (auto _ : state)
    {
        f.pImage->update(&dirty);
        finish(f.context);
    }
}

void BM_PlainTexSubImage(benchmark::State &state)
{
    Fixture &f = fixture();
    auto const pfnBind = f.context.fn<void(GLAPIENTRY *)(GLenum, GLuint)>("glBindTexture");
    auto const pfnStore = f.context.fn<void(GLAPIENTRY *)(GLenum, GLint)>("glPixelStorei");
    auto const pfnSub = f.context.fn<void(GLAPIENTRY *)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum,
                                                        const void *)>("glTexSubImage2D");
    for (auto _ : state)
    {
        for (int i = 0; i < f.pImage->textureCount(); ++i)
        {
            QuilVHWATexture *pTexture = f.pImage->texture(i);
            pfnBind(pTexture->target(), pTexture->texture());
            pfnStore(GL_UNPACK_ROW_LENGTH, GLint(pTexture->bytesPerLine() / 4));
            pfnSub(pTexture->target(), 0, 0, 0, pTexture->texRect().width(), pTexture->texRect().height() / 2, GL_BGRA,
                   GL_UNSIGNED_BYTE, pTexture->address());
            pfnStore(GL_UNPACK_ROW_LENGTH, 0);
        }
        finish(f.context);
    }
}

BENCHMARK(BM_TextureImageUpdate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainTexSubImage)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    RTR3Init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
