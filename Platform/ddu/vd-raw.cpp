// RAW: the disk byte for byte in a plain file, as for host drives, optical and floppy images.
// It keeps no UUIDs and has no differencing form.
#include "vd-image-open.h"

#include <algorithm>
#include <cstring>

namespace {

class RawImage final : public VDImage
{
public:
    static int open(const VDOpenParams &Params, std::unique_ptr<VDImage> *ppImage)
    {
        std::unique_ptr<RawImage> pImage(new RawImage());
        int rc = vdOpenImageStorage(Params, &pImage->m_pStorage);
        if (RT_SUCCESS(rc))
            rc = pImage->m_pStorage->getSize(&pImage->m_cbDisk);
        if (RT_SUCCESS(rc))
            *ppImage = std::move(pImage);
        return rc;
    }

    static int create(const VDCreateParams &Params, std::unique_ptr<VDImage> *ppImage)
    {
        if (Params.cbSize % 512 != 0)
            return VERR_VD_INVALID_SIZE;
        std::unique_ptr<RawImage> pImage(new RawImage());
        pImage->m_cbDisk = Params.cbSize;
        int rc = vdCreateImageStorage(Params, &pImage->m_pStorage);
        if (RT_FAILURE(rc))
            return rc;
        rc = Params.Progress.report(0);
        uint64_t const cbStep = 64 * 1024 * 1024;
        for (uint64_t off = 0; RT_SUCCESS(rc) && off < Params.cbSize; off += cbStep)
        {
            uint64_t const cbThis = std::min(cbStep, Params.cbSize - off);
            rc = pImage->m_pStorage->allocate(off, cbThis);
            if (RT_SUCCESS(rc))
                rc = Params.Progress.report(unsigned((off + cbThis) * 99 / Params.cbSize));
        }
        if (RT_SUCCESS(rc))
            rc = Params.Progress.report(100);
        if (RT_FAILURE(rc))
        {
            vdAbandonCreated(Params, pImage->m_pStorage);
            return rc;
        }
        *ppImage = std::move(pImage);
        return VINF_SUCCESS;
    }

    int read(uint64_t off, void *pv, size_t cb, size_t *pcbRun) override
    {
        *pcbRun = cb;
        return m_pStorage->readAt(off, pv, cb);
    }
    int write(uint64_t off, const void *pv, size_t cb, size_t *pcbRun, uint64_t *, size_t *) override
    {
        *pcbRun = cb;
        return m_pStorage->writeAt(off, pv, cb);
    }
    int flush() override { return m_pStorage->flush(); }
    uint64_t size() const override { return m_cbDisk; }
    unsigned imageFlags() const override { return VD_IMAGE_FLAGS_FIXED; }
    bool keepsUuids() const override { return false; }
    int setUuid(const RTUUIDVALUE &) override { return VERR_NOT_SUPPORTED; }
    int setParentUuid(const RTUUIDVALUE &, VDImage *) override { return VERR_NOT_SUPPORTED; }
    std::string describe() const override { return "RAW"; }

private:
    uint64_t m_cbDisk = 0;
};

/** An ISO 9660 volume descriptor ("CD001" at byte 1 of sector 16) makes an optical image. */
int rawProbe(VDStorage &Storage, uint64_t cbFile, VDTYPE *penmType)
{
    char achId[5];
    if (cbFile >= 0x8006 && RT_SUCCESS(Storage.readAt(0x8001, achId, sizeof(achId)))
        && memcmp(achId, "CD001", sizeof(achId)) == 0)
    {
        *penmType = VDTYPE_DVD;
        return VINF_SUCCESS;
    }
    return VERR_VD_RAW_INVALID_HEADER;
}

const VDFILEEXTENSION g_aRawExtensions[] = {{"iso", VDTYPE_DVD},    {"img", VDTYPE_FLOPPY}, {"ima", VDTYPE_FLOPPY},
                                            {"dsk", VDTYPE_FLOPPY}, {"flp", VDTYPE_FLOPPY}, {"vfd", VDTYPE_FLOPPY},
                                            {nullptr, VDTYPE_INVALID}};

/** Formats that old settings name but that this library does not read. */
int notSupportedOpen(const VDOpenParams &, std::unique_ptr<VDImage> *)
{
    return VERR_NOT_SUPPORTED;
}
int notSupportedCreate(const VDCreateParams &, std::unique_ptr<VDImage> *)
{
    return VERR_NOT_SUPPORTED;
}

const VDFILEEXTENSION g_aVhdExtensions[] = {{"vhd", VDTYPE_HDD}, {nullptr, VDTYPE_INVALID}};
const VDCONFIGINFO g_aIscsiKeys[] = {{"TargetAddress", nullptr, VDCFGVALUETYPE_STRING, 0},
                                     {"TargetName", nullptr, VDCFGVALUETYPE_STRING, 0},
                                     {"InitiatorUsername", nullptr, VDCFGVALUETYPE_STRING, 0},
                                     {"InitiatorSecret", nullptr, VDCFGVALUETYPE_STRING, 0},
                                     {"LUN", nullptr, VDCFGVALUETYPE_STRING, 0},
                                     {nullptr, nullptr, VDCFGVALUETYPE_STRING, 0}};

} // namespace

const VDBackend g_VDBackendRaw = {"RAW",      VD_CAP_CREATE_FIXED | VD_CAP_FILE, g_aRawExtensions, nullptr, rawProbe,
                                  RawImage::open, RawImage::create,              nullptr};
const VDBackend g_VDBackendVhd = {"VHD",           VD_CAP_UUID | VD_CAP_DIFF | VD_CAP_FILE, g_aVhdExtensions, nullptr,
                                  nullptr,         notSupportedOpen,                        notSupportedCreate, nullptr};
const VDBackend g_VDBackendIscsi = {"iSCSI", VD_CAP_CONFIG | VD_CAP_TCPNET, nullptr, g_aIscsiKeys, nullptr,
                                    notSupportedOpen, notSupportedCreate, nullptr};
