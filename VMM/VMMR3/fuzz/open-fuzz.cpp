// Reads arbitrary bytes as a saved-state stream: opens it with its size (header, footer and
// directory checks), walks every unit reading its data, seeks each unit it found and reads it
// as a structure. A hostile file must give a status, never a crash or a huge allocation.
#include <vmm/ssm.h>
#include <rt/err.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Borrows the fuzzer's bytes without copying them, so it must not outlive the call that received
// them.
struct Buffer
{
    const uint8_t *pb;
    size_t cb;
};

int memRead(void *pvUser, uint64_t off, void *pv, size_t cb, size_t *pcbRead)
{
    auto *p = static_cast<Buffer *>(pvUser);
    // The offset is compared first because the subtraction would wrap for one past the end. With
    // 100 bytes, a 64-byte read at 90 gives 10, and one at 100 gives 0, the end of the stream.
    size_t cbNow = off < p->cb ? std::min<size_t>(cb, p->cb - off) : 0;
    memcpy(pv, p->pb + off, cbNow);
    *pcbRead = cbNow;
    return VINF_SUCCESS;
}
int memWrite(void *, uint64_t, const void *, size_t) { return VERR_WRITE_PROTECT; }
// Seeking may be refused under the stream contract; memRead gets an offset with every call and
// needs no position.
int memSeek(void *, int64_t, unsigned, uint64_t *) { return VERR_NOT_SUPPORTED; }
uint64_t memTell(void *) { return 0; }
// Supplying a size is what lets the open go beyond the header to the footer and directory.
int memSize(void *pvUser, uint64_t *pcb)
{
    *pcb = static_cast<Buffer *>(pvUser)->cb;
    return VINF_SUCCESS;
}
int memIsOk(void *) { return VINF_SUCCESS; }
int memClose(void *, bool) { return VINF_SUCCESS; }

const SSMSTRMOPS g_memOps = {SSMSTRMOPS_VERSION, memWrite, memRead, memSeek, memTell,
                             memSize, memIsOk, memClose, SSMSTRMOPS_VERSION};

void readUnit(PSSMHANDLE pSSM)
{
    uint8_t ab[4096];
    // Stops at the first failure or after 64 reads, 256 KiB, so a small input that unpacks to a
    // lot cannot stall the run.
    for (int i = 0; i < 64 && RT_SUCCESS(SSMR3GetMem(pSSM, ab, sizeof(ab))); i++)
    {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    Buffer buf{pbData, cbData};
    PSSMHANDLE pSSM = nullptr;
    if (RT_FAILURE(SSMR3OpenStream(&g_memOps, &buf, &pSSM)))
        return 0;
    // Owns a copy of the name, since szName is overwritten by the next unit.
    struct Unit
    {
        std::string strName;
        uint32_t iInstance;
    };
    std::vector<Unit> aUnits;
    char szName[128];
    uint32_t iInstance = 0, uVersion = 0;
    for (int i = 0; i < 32; i++)
    {
        int rc = SSMR3NextUnit(pSSM, szName, sizeof(szName), &iInstance, &uVersion);
        // Compared with VINF_SUCCESS because the end is reported as VINF_EOF, which is not a
        // failure status and would pass an RT_FAILURE check.
        if (rc != VINF_SUCCESS)
            break;
        aUnits.push_back({szName, iInstance});
        readUnit(pSSM);
    }
    SSMR3Close(pSSM);

    // A fresh handle over the same bytes, so no error or position from the walk carries into the
    // seeks.
    if (RT_FAILURE(SSMR3OpenStream(&g_memOps, &buf, &pSSM)))
        return 0;
    // Covers four transformations. Bytes 4 to 7 are a gap, and the last field ends at 24 + 16 =
    // 40, the size of abStruct; the two must change together.
    static const SSMFIELD s_aFields[] = {
        {SSMFIELDTRANS::U32, 0, 4},
        {SSMFIELDTRANS::GCPhys, 8, 8},
        {SSMFIELDTRANS::GCPtr, 16, 8},
        {SSMFIELDTRANS::U32Array, 24, 16},
        SSMFIELD_ENTRY_TERM,
    };
    for (const Unit &u : aUnits)
    {
        if (RT_FAILURE(SSMR3Seek(pSSM, u.strName.c_str(), u.iInstance, &uVersion)))
            continue;
        uint8_t abStruct[40];
        // The statuses are ignored on purpose: arbitrary data will usually fail here, and the
        // calls after a failure are exercised too.
        SSMR3GetStruct(pSSM, abStruct, s_aFields);
        char sz[64];
        SSMR3GetStrZ(pSSM, sz, sizeof(sz));
        SSMR3SkipToEndOfUnit(pSSM);
    }
    SSMR3Close(pSSM);
    return 0;
}
