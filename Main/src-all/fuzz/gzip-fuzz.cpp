// The gzip decompressor stream over arbitrary bytes. Whatever the input, reading it in large or
// small pieces gives the same final status and, when it ends well, the same bytes (a failing
// read drops what it had, so before a failure one is a prefix of the other); no read runs past
// its buffer.
#include "fuzz-support.h"

#include <rt/err.h>

#include <string>

namespace {

/** Decompressed output beyond this is not read: a small input may expand a thousandfold. */
constexpr size_t kcbGzipFuzzMaxOut = 16 * 1024 * 1024;

int gunzipAll(const uint8_t *pb, size_t cb, size_t cbChunk, std::string &rOut)
{
    RTVFSIOSTREAM hIn = extpackfuzz::streamOf(pb, cb);
    RTVFSIOSTREAM hGz = NIL_RTVFSIOSTREAM;
    int rc = RTZipGzipDecompressIoStream(hIn, 0, &hGz);
    RTVfsIoStrmRelease(hIn);
    if (RT_FAILURE(rc))
    {
        extpackfuzz::check(hGz == NIL_RTVFSIOSTREAM, "no stream after a failure");
        return rc;
    }
    std::string strBuf(cbChunk, '\0');
    while (rOut.size() < kcbGzipFuzzMaxOut)
    {
        size_t cbRead = 0;
        rc = RTVfsIoStrmRead(hGz, strBuf.data(), cbChunk, &cbRead);
        extpackfuzz::check(cbRead <= cbChunk, "read within the buffer");
        rOut.append(strBuf.data(), cbRead);
        if (rc != VINF_SUCCESS)
            break;
    }
    RTVfsIoStrmRelease(hGz);
    return rc;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pb, size_t cb)
{
    std::string strLarge, strSmall;
    int const rcLarge = gunzipAll(pb, cb, 256 * 1024, strLarge);
    int const rcSmall = gunzipAll(pb, cb, 1 + cb % 97, strSmall);
    if (strLarge.size() < kcbGzipFuzzMaxOut && strSmall.size() < kcbGzipFuzzMaxOut)
    {
        extpackfuzz::check(rcLarge == rcSmall, "the same status in any pieces");
        if (rcLarge == VINF_EOF)
            extpackfuzz::check(strLarge == strSmall, "the same bytes in any pieces");
        else
        {
            std::string const &strShort = strLarge.size() < strSmall.size() ? strLarge : strSmall;
            std::string const &strLong = strLarge.size() < strSmall.size() ? strSmall : strLarge;
            extpackfuzz::check(strLong.compare(0, strShort.size(), strShort) == 0, "the same bytes before a failure");
        }
        extpackfuzz::check(rcLarge == VINF_EOF || RT_FAILURE(rcLarge), "an end or a failure");
    }
    return 0;
}
