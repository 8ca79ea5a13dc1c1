// The conversions the redirector's parts share.
#include "SfConvert.h"

#include <qugl/QuglSfRecords.h>

#include <nt/ex.h>
#include <nt/status.h>

#include <rt/err.h>

#include <cstring>

void *SfAlloc(size_t cb) noexcept
{
    void *pv = ExAllocatePoolWithTag(NonPagedPool, cb, kuSfPoolTag);
    if (pv)
        std::memset(pv, 0, cb);
    return pv;
}

void SfFree(void *pv) noexcept
{
    ExFreePoolWithTag(pv, kuSfPoolTag);
}

NTSTATUS SfStatusToNt(int rc) noexcept
{
    switch (rc)
    {
        case VINF_SUCCESS: return STATUS_SUCCESS;
        case VINF_BUFFER_OVERFLOW: return STATUS_BUFFER_OVERFLOW;
        case VINF_EOF:
        case VERR_EOF: return STATUS_END_OF_FILE;
        case VERR_NO_MORE_FILES: return STATUS_NO_MORE_FILES;
        case VERR_NOT_A_DIRECTORY: return STATUS_NOT_A_DIRECTORY;
        case VERR_DIR_NOT_EMPTY: return STATUS_DIRECTORY_NOT_EMPTY;
        case VERR_FILE_LOCK_VIOLATION: return STATUS_FILE_LOCK_CONFLICT;
        case VERR_FILE_LOCK_FAILED: return STATUS_LOCK_NOT_GRANTED;
        case VERR_SHARING_VIOLATION: return STATUS_SHARING_VIOLATION;
        case VERR_WRITE_PROTECT: return STATUS_MEDIA_WRITE_PROTECTED;
        case VERR_WRITE_ERROR:
        case VERR_READ_ERROR:
        case VERR_FILE_IO_ERROR: return STATUS_UNEXPECTED_IO_ERROR;
        case VERR_ALREADY_EXISTS: return STATUS_OBJECT_NAME_COLLISION;
        case VERR_PATH_NOT_FOUND: return STATUS_OBJECT_PATH_NOT_FOUND;
        case VERR_FILE_NOT_FOUND: return STATUS_OBJECT_NAME_NOT_FOUND;
        case VERR_ACCESS_DENIED: return STATUS_ACCESS_DENIED;
        case VERR_NOT_SUPPORTED: return STATUS_NOT_SUPPORTED;
        default: return STATUS_INVALID_PARAMETER;
    }
}

int64_t SfTimeToNt(int64_t iHostNanoseconds) noexcept
{
    return iHostNanoseconds / 100 + kiSfNtTimeOfHostZero;
}

int64_t SfTimeFromNt(int64_t iNtTime) noexcept
{
    // Wraps like the 64-bit arithmetic it stands for, without undefined overflow.
    return int64_t((uint64_t(iNtTime) - uint64_t(kiSfNtTimeOfHostZero)) * 100u);
}

ULONG SfAttrToNt(uint32_t fMode) noexcept
{
    return (fMode >> SF_ATTR_SHIFT) & SF_ATTR_MASK;
}

uint32_t SfAttrFromNt(ULONG fAttributes) noexcept
{
    return uint32_t(fAttributes & SF_ATTR_MASK) << SF_ATTR_SHIFT;
}

SfString *SfStringFromUnicode(const char16_t *pwc, uint16_t cb) noexcept
{
    auto *pString = static_cast<SfString *>(SfAlloc(size_t(cb) + 8));
    if (!pString)
        return nullptr;
    pString->u16Size = uint16_t(cb + 2);
    pString->u16Length = cb;
    if (cb)
        std::memcpy(pString->Chars(), pwc, cb);
    return pString;
}
