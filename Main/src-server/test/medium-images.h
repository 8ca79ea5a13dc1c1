// Image files for the medium tests, written and read through the disk image library.
#pragma once

#include <ddu/vd.h>
#include <glue/guid.h>

#include <rt/err.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace fs = std::filesystem;

/** A QDI base image of cbSize bytes with this UUID (dynamic unless fImage says fixed). */
inline void makeBase(const fs::path &path, const com::Guid &id, uint64_t cbSize = 1024 * 1024,
                     unsigned fImage = VD_IMAGE_FLAGS_NONE)
{
    fs::create_directories(path.parent_path());
    PVDISK pDisk = nullptr;
    ASSERT_EQ(VDCreate(nullptr, VDTYPE_HDD, &pDisk), VINF_SUCCESS);
    VDGEOMETRY geo{0, 0, 0};
    EXPECT_EQ(VDCreateBase(pDisk, "QDI", path.c_str(), cbSize, fImage, "", &geo, &geo, &id.raw(),
                           VD_OPEN_FLAGS_NORMAL, nullptr, nullptr),
              VINF_SUCCESS);
    VDDestroy(pDisk);
}

/** A QDI differencing image of the parent; a non-null idParent then replaces its parent UUID. */
inline void makeDiff(const fs::path &path, const fs::path &parent, const com::Guid &id, const com::Guid &idParent = {})
{
    PVDISK pDisk = nullptr;
    ASSERT_EQ(VDCreate(nullptr, VDTYPE_HDD, &pDisk), VINF_SUCCESS);
    ASSERT_EQ(VDOpen(pDisk, "QDI", parent.c_str(), VD_OPEN_FLAGS_READONLY | VD_OPEN_FLAGS_INFO, nullptr),
              VINF_SUCCESS);
    EXPECT_EQ(VDCreateDiff(pDisk, "QDI", path.c_str(), VD_IMAGE_FLAGS_NONE, "", &id.raw(), nullptr,
                           VD_OPEN_FLAGS_NORMAL, nullptr, nullptr),
              VINF_SUCCESS);
    if (idParent.isNotEmpty())
    {
        EXPECT_EQ(VDSetParentUuid(pDisk, 1, &idParent.raw()), VINF_SUCCESS);
    }
    VDDestroy(pDisk);
}

/** An optical disc image: the detection looks for a volume descriptor in sector 16. */
inline void makeIso(const fs::path &path)
{
    fs::create_directories(path.parent_path());
    std::string strImage(0x8800, '\0');
    strImage.replace(0x8001, 5, "CD001");
    std::ofstream(path, std::ios::binary) << strImage;
}

/** The UUID and parent UUID the library reads from the image. */
inline std::pair<com::Guid, com::Guid> idsInFile(const fs::path &path, const char *pszFormat = "QDI")
{
    PVDISK pDisk = nullptr;
    RTUUIDVALUE uuid{}, uuidParent{};
    if (RT_SUCCESS(VDCreate(nullptr, VDTYPE_HDD, &pDisk)))
    {
        if (RT_SUCCESS(VDOpen(pDisk, pszFormat, path.c_str(), VD_OPEN_FLAGS_INFO | VD_OPEN_FLAGS_READONLY, nullptr)))
        {
            VDGetUuid(pDisk, 0, &uuid);
            VDGetParentUuid(pDisk, 0, &uuidParent);
        }
        VDDestroy(pDisk);
    }
    return {com::Guid(uuid), com::Guid(uuidParent)};
}

