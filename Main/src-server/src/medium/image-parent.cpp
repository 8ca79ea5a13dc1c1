// The parent id of an image's header, through the disk image library on the image alone.
#include <server/medium/image-parent.h>

#include <ddu/vd.h>

#include <rt/err.h>

namespace {

/** Opens the image alone, its header only (its parent is not looked for), and runs fn on it. */
template <class Fn>
int withImageHeader(const com::Utf8Str &aFormat, const com::Utf8Str &aLocation, unsigned fOpen, Fn fn)
{
    PVDISK pDisk = nullptr;
    int vrc = VDCreate(nullptr, VDTYPE_HDD, &pDisk);
    if (RT_FAILURE(vrc))
        return vrc;
    vrc = VDOpen(pDisk, aFormat.c_str(), aLocation.c_str(), VD_OPEN_FLAGS_INFO | fOpen, nullptr);
    if (RT_SUCCESS(vrc))
    {
        vrc = fn(pDisk);
        int const vrcClose = VDClose(pDisk, false);
        if (RT_SUCCESS(vrc))
            vrc = vrcClose;
    }
    VDDestroy(pDisk);
    return vrc;
}

} // namespace

int readImageParentId(const com::Utf8Str &aFormat, const com::Utf8Str &aLocation, com::Guid &aParentId)
{
    return withImageHeader(aFormat, aLocation, VD_OPEN_FLAGS_READONLY, [&](PVDISK pDisk) {
        RTUUIDVALUE uuid;
        int const vrc = VDGetParentUuid(pDisk, 0, &uuid);
        if (RT_SUCCESS(vrc))
            aParentId = com::Guid(uuid);
        return vrc;
    });
}

int writeImageParentId(const com::Utf8Str &aFormat, const com::Utf8Str &aLocation, const com::Guid &aParentId)
{
    return withImageHeader(aFormat, aLocation, 0, [&](PVDISK pDisk) {
        return VDSetParentUuid(pDisk, 0, &aParentId.raw());
    });
}
