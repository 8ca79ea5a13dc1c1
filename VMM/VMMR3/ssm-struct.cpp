// Reading a structure field by field from a table of descriptors, between two markers.
#include "ssm-internal.h"

#include <rt/err.h>

#include <cstring>

namespace {

constexpr uint32_t kStructBegin = 0x19200102;
constexpr uint32_t kStructEnd = 0x19920406;

// A size that does not fit the transformation is refused before anything is read, so the stream
// stays where the field begins.
int getField(PSSMHANDLE pSSM, uint8_t *pbField, const SSMFIELD &f)
{
    switch (f.enmTransform)
    {
        case SSMFIELDTRANS::NoTransformation:
            return SSMR3GetMem(pSSM, pbField, f.cb);
        case SSMFIELDTRANS::GCPhys:
        case SSMFIELDTRANS::GCPtr:
        {
            if (f.cb != sizeof(uint64_t))
                return VERR_SSM_FIELD_INVALID_SIZE;
            // Read into a local first: a failed read leaves the structure's field as it was, and
            // the copy works at any alignment of pbField.
            uint64_t u64 = 0;
            int rc = f.enmTransform == SSMFIELDTRANS::GCPhys ? SSMR3GetGCPhys(pSSM, &u64) : SSMR3GetGCPtr(pSSM, &u64);
            if (RT_SUCCESS(rc))
                memcpy(pbField, &u64, sizeof(u64));
            return rc;
        }
        case SSMFIELDTRANS::U32:
            if (f.cb != sizeof(uint32_t))
                return VERR_SSM_FIELD_INVALID_SIZE;
            return SSMR3GetMem(pSSM, pbField, f.cb);
        case SSMFIELDTRANS::U32Array:
            // A size of 12 is read as three values in one go; 0 or 10 is refused.
            if (f.cb == 0 || f.cb % sizeof(uint32_t) != 0)
                return VERR_SSM_FIELD_INVALID_SIZE;
            return SSMR3GetMem(pSSM, pbField, f.cb);
        default:
            return VERR_SSM_FIELD_COMPLEX;
    }
}

} // namespace

// The structure is filled as the fields arrive, so after a failure it may hold some new fields and
// some old ones.
int SSMR3GetStruct(PSSMHANDLE pSSM, void *pvStruct, const SSMFIELD *paFields)
{
    if (!pvStruct || !paFields)
        return VERR_INVALID_POINTER;
    uint32_t u32Magic = 0;
    int rc = SSMR3GetU32(pSSM, &u32Magic);
    if (RT_FAILURE(rc))
        return rc;
    if (u32Magic != kStructBegin)
        return VERR_SSM_STRUCTURE_MAGIC;
    uint8_t *pb = static_cast<uint8_t *>(pvStruct);
    // Either member being UINT32_MAX ends the table. A table without such an entry would be read
    // past its end.
    for (const SSMFIELD *pField = paFields; pField->cb != UINT32_MAX && pField->off != UINT32_MAX; pField++)
    {
        rc = getField(pSSM, pb + pField->off, *pField);
        if (RT_FAILURE(rc))
            return rc;
    }
    rc = SSMR3GetU32(pSSM, &u32Magic);
    if (RT_FAILURE(rc))
        return rc;
    // Checked last, this catches a table whose sizes do not add up to what was saved, but the
    // fields are already overwritten by then.
    return u32Magic == kStructEnd ? VINF_SUCCESS : VERR_SSM_STRUCTURE_MAGIC;
}
