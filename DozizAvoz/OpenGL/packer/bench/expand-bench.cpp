// The cost of expanding a draw from client arrays: DrawArrays of 10,000 vertices with
// position, colour and texture-coordinate arrays, against the same immediate-mode calls packed
// one by one, and against a copy of the bytes they pack. Items are vertices.
#include "cr_pack.h"
#include "cr_packfunctions.h"

#include "client-arrays.h"
#include "thread-packer.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kVertices = 10000;

struct ExpandArrays
{
    std::vector<GLfloat> positions = std::vector<GLfloat>(3 * kVertices);
    std::vector<GLubyte> colors = std::vector<GLubyte>(4 * kVertices);
    std::vector<GLfloat> texCoords = std::vector<GLfloat>(2 * kVertices);
    crtest::ClientArrays state;

    ExpandArrays()
    {
        for (int i = 0; i < kVertices; i++)
        {
            positions[3 * i] = static_cast<GLfloat>(i);
            colors[4 * i] = static_cast<GLubyte>(i);
            texCoords[2 * i] = static_cast<GLfloat>(i) / kVertices;
        }
        crtest::ClientArrays::set(state.arrays().v, 3, GL_FLOAT, 0, positions.data());
        crtest::ClientArrays::set(state.arrays().c, 4, GL_UNSIGNED_BYTE, 0, colors.data());
        crtest::ClientArrays::set(state.arrays().t[0], 2, GL_FLOAT, 0, texCoords.data());
    }
};

void BM_ExpandDrawArrays(benchmark::State &state)
{
    crbench::ThreadPacker packer;
    ExpandArrays const arrays;
    for (auto _ : state)
    {
        crPackExpandDrawArrays(GL_POINTS, 0, kVertices, arrays.state.client());
        crPackResetPointers(packer.pc);
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_ExpandDrawArrays);

/** The calls the expansion makes, made by hand. */
void BM_ImmediateCalls(benchmark::State &state)
{
    crbench::ThreadPacker packer;
    ExpandArrays const arrays;
    for (auto _ : state)
    {
        crPackBegin(GL_POINTS);
        for (int i = 0; i < kVertices; i++)
        {
            crPackColor4ubv(&arrays.colors[4 * i]);
            crPackMultiTexCoord2fvARB(GL_TEXTURE0_ARB, &arrays.texCoords[2 * i]);
            crPackVertex3fv(&arrays.positions[3 * i]);
        }
        crPackEnd();
        crPackResetPointers(packer.pc);
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_ImmediateCalls);

/** The packed bytes of one expansion copied as one block: the floor of any encoder. */
void BM_MemcpyOfPackedDraw(benchmark::State &state)
{
    std::vector<unsigned char> packed;
    {
        crbench::ThreadPacker packer;
        ExpandArrays const arrays;
        crPackExpandDrawArrays(GL_POINTS, 0, kVertices, arrays.state.client());
        packed.assign(packer.pc->buffer.opcode_current + 1, packer.pc->buffer.data_current);
    }
    std::vector<unsigned char> target(packed.size());
    for (auto _ : state)
    {
        memcpy(target.data(), packed.data(), packed.size());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_MemcpyOfPackedDraw);

} // namespace
