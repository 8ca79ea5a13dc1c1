// A packer context of the calling thread over its own 5 MiB buffer, whose flush only empties
// the buffer: what the packer benchmarks measure against.
#pragma once

#include "cr_pack.h"
#include "cr_packfunctions.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace crbench {

constexpr int kBufferSize = 5 * 1024 * 1024;

inline void resetOnFlush(void *pv)
{
    crPackResetPointers(static_cast<CRPackContext *>(pv));
}

struct ThreadPacker
{
    std::vector<unsigned char> block = std::vector<unsigned char>(kBufferSize);
    CRPackBuffer buffer = {};
    CRPackContext *pc = crPackNewContext(0);

    ThreadPacker()
    {
        crPackSetContext(pc);
        crPackFlushFunc(pc, resetOnFlush);
        crPackFlushArg(pc, pc);
        crPackInitBuffer(&buffer, block.data(), kBufferSize, kBufferSize);
        crPackSetBuffer(pc, &buffer);
    }

    ~ThreadPacker()
    {
        crPackReleaseBuffer(pc);
        crPackSetContext(nullptr);
        crPackDeleteContext(pc);
    }

    ThreadPacker(const ThreadPacker &) = delete;
    ThreadPacker &operator=(const ThreadPacker &) = delete;
};

/** One vertex of the small-call benchmarks: Color4ub, TexCoord2f, Normal3f, Vertex3f. */
template <typename Table>
inline void packVertexCalls(const Table &gl, GLfloat x)
{
    gl.Color4ub(255, 128, 0, 255);
    gl.TexCoord2f(x, 1);
    gl.Normal3f(0, 0, 1);
    gl.Vertex3f(x, 2, 3);
}

/** The loop of a small-call benchmark: one vertex of calls through gl per iteration. */
template <typename State, typename Table>
inline void vertexCallsLoop(State &state, const Table &gl)
{
    GLfloat x = 0;
    for ([[maybe_unused]] auto _ : state)
    {
        packVertexCalls(gl, x);
        x += 1;
    }
    state.SetItemsProcessed(state.iterations() * 4);
}

/** The floor of the small-call benchmarks: the 40 bytes one vertex of calls packs, copied
 *  into a 5 MiB buffer per iteration. */
template <typename State>
inline void memcpyVertexLoop(State &state)
{
    std::vector<unsigned char> block(kBufferSize);
    unsigned char vertex[40] = {};
    size_t off = 0;
    for ([[maybe_unused]] auto _ : state)
    {
        if (off + sizeof(vertex) > block.size())
            off = 0;
        memcpy(block.data() + off, vertex, sizeof(vertex));
        off += sizeof(vertex);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetItemsProcessed(state.iterations() * 4);
}

/** The packer's encoders, called directly, in the shape of a dispatch table. */
struct DirectEncoders
{
    static void Color4ub(GLubyte r, GLubyte g, GLubyte b, GLubyte a) { crPackColor4ub(r, g, b, a); }
    static void TexCoord2f(GLfloat s, GLfloat t) { crPackTexCoord2f(s, t); }
    static void Normal3f(GLfloat x, GLfloat y, GLfloat z) { crPackNormal3f(x, y, z); }
    static void Vertex3f(GLfloat x, GLfloat y, GLfloat z) { crPackVertex3f(x, y, z); }
};

} // namespace crbench
