// A packer context of the calling thread over its own 5 MiB buffer, whose flush only empties
// the buffer: what the packer benchmarks measure against.
#pragma once

#include "cr_pack.h"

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

} // namespace crbench
