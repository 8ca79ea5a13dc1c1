// A host-guest request while the host holds it: the request as the guest sent it, the host's
// parameters with the device's copies of the buffers, and where each buffer goes back.
#pragma once

#include <guestdev/hgcm-connector.h>
#include <guestdev/port-staged.h>

#include <QuilDev/HGCM.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace guestdev {

/** Where a buffer parameter's data lives in the guest. */
struct HgcmGuestBuffer
{
    bool fToGuest = false;             ///< copied back on completion
    bool fFromGuest = false;           ///< its bytes came from the guest (else the copy began zeroed)
    uint64_t uLinear = 0;              ///< a linear buffer's address, or 0 for a page list
    /** A linear buffer the device port staged: the program's buffer behind it. */
    std::shared_ptr<PortStagedBuffer> pStaged;
    uint32_t offFirstPage = 0;         ///< page list: the data's offset in its first page
    std::vector<uint64_t> aPages;      ///< page list: the pages
};

/** The device's copy of a buffer parameter, which the host reads and writes. A large copy of
 *  a buffer that only comes from the host is one of a few zeroed buffers the device keeps: it
 *  goes back to them wiped (HgcmHostBuffer::Release), so that no other call sees its bytes. */
struct HgcmHostBuffer
{
    std::unique_ptr<uint8_t[]> pb;
    size_t cb = 0;
    bool fKept = false;                ///< one of the kept zeroed buffers

    HgcmHostBuffer() = default;
    HgcmHostBuffer(HgcmHostBuffer &&) = default;
    HgcmHostBuffer &operator=(HgcmHostBuffer &&) = delete;
    ~HgcmHostBuffer() { Release(); }

    uint8_t *data() const { return pb.get(); }
    size_t size() const { return cb; }
    /** cb bytes the caller fills whole before anybody reads them. */
    void allocate(size_t cbNew)
    {
        pb.reset(cbNew ? new uint8_t[cbNew] : nullptr);
        cb = cbNew;
    }
    /** cb zero bytes. */
    void allocateZeroed(size_t cbNew);
    /** Gives a kept buffer back wiped, or frees the copy. */
    void Release();
};

struct HgcmCommand
{
    uint64_t uPhys = 0;
    std::vector<uint8_t> abReq;        ///< the request as submitted
    bool fCancelled = false;
    uint32_t u32ClientId = 0;          ///< connect: written by the host
    std::vector<QUILHGCMSVCPARM> aParms;
    std::vector<HgcmHostBuffer> aBufs;            ///< per parameter; empty for values
    std::vector<HgcmGuestBuffer> aTargets;        ///< per parameter
};

} // namespace guestdev
