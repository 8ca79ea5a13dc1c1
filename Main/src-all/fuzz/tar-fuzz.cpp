// The tar member stream over arbitrary (uncompressed) bytes. Every member has a name; a file
// member's data is as long as its size says when it reads to its end; a failure is final.
#include "fuzz-support.h"

#include <rt/err.h>
#include <rt/string.h>

#include <cstring>

namespace {

// Walks a tar stream made from the input bytes, member by member, and checks what the runtime
// hands out for each one. File members alternate between two ways of reading, streamed in blocks
// or memorised whole. The walk ends when fetching the next member fails, at the end of the archive
// or on damage, or when the streamed data reaches this cap.
constexpr size_t kcbTarFuzzMaxData = 16 * 1024 * 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pb, size_t cb)
{
    using extpackfuzz::check;
    RTVFSIOSTREAM hIn = extpackfuzz::streamOf(pb, cb);
    RTVFSFSSTREAM hFss = NIL_RTVFSFSSTREAM;
    check(RT_SUCCESS(RTZipTarFsStreamFromIoStream(hIn, 0, &hFss)), "the member stream");
    // The member stream holds its own reference to the input, so this one can go before the first
    // member is fetched.
    RTVfsIoStrmRelease(hIn);

    static char s_abBuf[64 * 1024];
    size_t cbTotal = 0;
    int rc;
    for (unsigned iMember = 0;; iMember++)
    {
        char *pszName = nullptr;
        RTVFSOBJTYPE enmType = RTVFSOBJTYPE_INVALID;
        RTVFSOBJ hObj = NIL_RTVFSOBJ;
        rc = RTVfsFsStrmNext(hFss, &pszName, &enmType, &hObj);
        if (RT_FAILURE(rc))
        {
            check(!pszName && hObj == NIL_RTVFSOBJ, "nothing handed out on failure");
            break;
        }
        check(pszName && *pszName, "a member has a name");
        check(RTVfsObjGetType(hObj) == enmType, "the object is of the member's kind");
        RTFSOBJINFO Info;
        check(RT_SUCCESS(RTVfsObjQueryInfo(hObj, &Info, RTFSOBJATTRADD_UNIX)), "members have information");
        check(Info.cbObject >= 0, "no negative size");

        RTVFSIOSTREAM hIos = RTVfsObjToIoStream(hObj);
        check((hIos != NIL_RTVFSIOSTREAM) == (enmType == RTVFSOBJTYPE_IO_STREAM), "only file members read");
        // Members 0, 2, 4 and so on are streamed; odd-numbered file members are memorised and add
        // nothing to cbTotal.
        if (hIos && iMember % 2 == 0)
        {
            uint64_t cbData = 0;
            int rcRead;
            do
            {
                size_t cbRead = 0;
                rcRead = RTVfsIoStrmRead(hIos, s_abBuf, sizeof(s_abBuf), &cbRead);
                cbData += cbRead;
                cbTotal += cbRead;
            } while (rcRead == VINF_SUCCESS && cbTotal < kcbTarFuzzMaxData);
            // Only a read that got to the end proves the length; one stopped by an error or by the
            // cap has a short cbData.
            if (rcRead == VINF_EOF)
                check(cbData == static_cast<uint64_t>(Info.cbObject), "data as long as the size says");
        }
        else if (hIos)
        {
            RTVFSFILE hMem = NIL_RTVFSFILE;
            // The declared size bounds the memory taken; a failure to memorise is accepted, since
            // the data may be cut short.
            if (Info.cbObject < 1024 * 1024 && RT_SUCCESS(RTVfsMemorizeIoStreamAsFile(hIos, RTFILE_O_READ, &hMem)))
            {
                uint64_t cbMem = 0;
                RTVfsFileQuerySize(hMem, &cbMem);
                check(cbMem == static_cast<uint64_t>(Info.cbObject), "memorised as long as the size says");
                RTVfsFileRelease(hMem);
            }
        }
        RTVfsIoStrmRelease(hIos);
        RTVfsObjRelease(hObj);
        RTStrFree(pszName);
        if (cbTotal >= kcbTarFuzzMaxData)
            break;
    }
    // After the cap, rc still holds a success, so there is no failure to repeat.
    if (RT_FAILURE(rc))
        check(RTVfsFsStrmNext(hFss, nullptr, nullptr, nullptr) == rc, "a failure is final");
    RTVfsFsStrmRelease(hFss);
    return 0;
}
