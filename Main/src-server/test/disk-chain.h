// A machine's disk as the guest would see it, through the disk image library: a pattern
// written into the chain of a medium (its top image written, the others read), and a digest of
// everything the chain shows. The chain is found through IMedium, so the helpers serve tests in
// process and through the server program alike; the machine must not run meanwhile.
#pragma once

#include <ddu/vd.h>
#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <glue/utf8str.h>
#include <QuilAPI.h>

#include <rt/err.h>
#include <rt/sha256.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace diskchain {

/** The image files of the medium's chain, base first. */
inline std::vector<std::string> imagesOf(IMedium *pTop)
{
    std::vector<std::string> llFiles;
    for (ComPtr<IMedium> p(pTop); p;)
    {
        com::Bstr bstrLocation;
        EXPECT_EQ(p->get_Location(bstrLocation.asOutParam()), S_OK);
        llFiles.insert(llFiles.begin(), com::Utf8Str(bstrLocation).c_str());
        ComPtr<IMedium> pParent;
        EXPECT_EQ(p->get_Parent(pParent.asOutParam()), S_OK);
        p = pParent;
    }
    return llFiles;
}

/** The chain opened: every image read-only but the top one when fWrite. Null on failure. */
inline PVDISK openChain(IMedium *pTop, bool fWrite)
{
    PVDISK pDisk = nullptr;
    if (RT_FAILURE(VDCreate(nullptr, VDTYPE_HDD, &pDisk)))
        return nullptr;
    std::vector<std::string> const llFiles = imagesOf(pTop);
    for (size_t i = 0; i < llFiles.size(); i++)
    {
        unsigned const fOpen = fWrite && i + 1 == llFiles.size() ? VD_OPEN_FLAGS_NORMAL : VD_OPEN_FLAGS_READONLY;
        int const vrc = VDOpen(pDisk, "QDI", llFiles[i].c_str(), fOpen, nullptr);
        EXPECT_EQ(vrc, VINF_SUCCESS) << llFiles[i];
        if (RT_FAILURE(vrc))
        {
            VDDestroy(pDisk);
            return nullptr;
        }
    }
    return pDisk;
}

/** Writes 64 KiB of bFill at off through the chain (into its top image). */
inline void writePattern(IMedium *pTop, uint64_t off, uint8_t bFill)
{
    PVDISK pDisk = openChain(pTop, true);
    ASSERT_TRUE(pDisk);
    std::vector<uint8_t> const ab(64 * 1024, bFill);
    EXPECT_EQ(VDWrite(pDisk, off, ab.data(), ab.size()), VINF_SUCCESS);
    VDDestroy(pDisk);
}

/** The SHA-256 of everything the chain shows, as hexadecimal text; empty when it cannot be read. */
inline std::string contentDigest(IMedium *pTop)
{
    PVDISK pDisk = openChain(pTop, false);
    if (!pDisk)
        return std::string();
    RTSHA256CONTEXT ctx;
    EXPECT_EQ(RTSha256Init(&ctx), VINF_SUCCESS);
    uint64_t const cbDisk = VDGetSize(pDisk, VD_LAST_IMAGE);
    std::vector<uint8_t> ab(1024 * 1024);
    bool fRead = true;
    for (uint64_t off = 0; off < cbDisk && fRead; off += ab.size())
    {
        size_t const cb = static_cast<size_t>(std::min<uint64_t>(ab.size(), cbDisk - off));
        fRead = RT_SUCCESS(VDRead(pDisk, off, ab.data(), cb));
        RTSha256Update(&ctx, ab.data(), cb);
    }
    VDDestroy(pDisk);
    uint8_t abHash[RTSHA256_HASH_SIZE];
    RTSha256Final(&ctx, abHash);
    char szDigest[RTSHA256_DIGEST_LEN + 1];
    RTSha256ToString(abHash, szDigest, sizeof(szDigest));
    EXPECT_TRUE(fRead);
    return fRead ? szDigest : std::string();
}

} // namespace diskchain
