// The shared-folders service through its table: mappings added and removed by the host, listed
// and named for the guest, and the records it refuses.
#include "loaded-service.h"

#include <hgsvc/shared-folders-svc.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

/** A counted UTF-16 string as the console builds it: size + 6 bytes, zero-filled. */
std::vector<uint8_t> sfTestString(const std::u16string &str)
{
    uint16_t const u16Length = static_cast<uint16_t>(str.size() * 2);
    uint16_t const u16Size = static_cast<uint16_t>(u16Length + 2);
    std::vector<uint8_t> ab(u16Size + 6u, 0);
    std::memcpy(&ab[0], &u16Size, 2);
    std::memcpy(&ab[2], &u16Length, 2);
    std::memcpy(&ab[4], str.data(), u16Length);
    return ab;
}

class HgsvcSharedFolders : public ServiceTest
{
protected:
    void SetUp() override { load("QuilSharedFolders"); }

    int add(const std::u16string &strName, bool fAutoMount, std::u16string const &strPath = u"/srv/share")
    {
        std::vector<uint8_t> abPath = sfTestString(strPath), abName = sfTestString(strName);
        std::vector<QUILHGCMSVCPARM> aParms = {svcTestPtr(abPath.data(), static_cast<uint32_t>(abPath.size())),
                                               svcTestPtr(abName.data(), static_cast<uint32_t>(abName.size())),
                                               svcTestU32(1), svcTestU32(fAutoMount)};
        return svc().host(QUIL_SF_HOST_FN_ADD_MAPPING, aParms);
    }

    int removeMapping(const std::u16string &strName)
    {
        std::vector<uint8_t> abName = sfTestString(strName);
        std::vector<QUILHGCMSVCPARM> aParms = {svcTestPtr(abName.data(), static_cast<uint32_t>(abName.size()))};
        return svc().host(QUIL_SF_HOST_FN_REMOVE_MAPPING, aParms);
    }

    /** The roots listed, with the count the guest is told and the status. */
    std::vector<uint32_t> mappings(uint32_t fFlags, uint32_t cEntries, uint32_t *pcMappings, int *prc)
    {
        std::vector<QUILSFMAPPING> aEntries(cEntries);
        std::vector<QUILHGCMSVCPARM> aParms = {
            svcTestU32(fFlags), svcTestU32(cEntries),
            svcTestPtr(aEntries.data(), static_cast<uint32_t>(aEntries.size() * sizeof(QUILSFMAPPING)))};
        *prc = svc().call(1, QUIL_SF_FN_QUERY_MAPPINGS, aParms);
        *pcMappings = aParms[1].u.uint32;
        std::vector<uint32_t> aRoots;
        for (uint32_t i = 0; i < std::min(*pcMappings, cEntries) && RT_SUCCESS(*prc); i++)
            aRoots.push_back(aEntries[i].u32Root);
        return aRoots;
    }

    /** Maps a share with either form of the function; the root comes back in *pu32Root. */
    int mapFolder(uint32_t uFunction, const std::u16string &strName, uint32_t *pu32Root, uint32_t u32Delimiter = '\\')
    {
        std::vector<uint8_t> abName = sfTestString(strName);
        std::vector<QUILHGCMSVCPARM> aParms = {svcTestPtr(abName.data(), static_cast<uint32_t>(abName.size())),
                                               svcTestU32(0), svcTestU32(u32Delimiter)};
        if (uFunction == QUIL_SF_FN_MAP_FOLDER)
            aParms.push_back(svcTestU32(0));
        int rc = svc().call(1, uFunction, aParms);
        *pu32Root = aParms[1].u.uint32;
        return rc;
    }

    int bareCall(uint32_t uFunction, uint32_t cParms = 0)
    {
        std::vector<QUILHGCMSVCPARM> aParms(cParms, svcTestU32(0));
        return svc().call(1, uFunction, aParms);
    }

    /** The name of a root as the guest's 262-byte record carries it. */
    std::u16string name(uint32_t u32Root, int *prc)
    {
        uint8_t abRecord[QUIL_SF_NAME_RECORD_SIZE] = {};
        uint16_t const u16Capacity = QUIL_SF_NAME_RECORD_CAPACITY;
        std::memcpy(abRecord, &u16Capacity, 2);
        std::vector<QUILHGCMSVCPARM> aParms = {svcTestU32(u32Root), svcTestPtr(abRecord, sizeof(abRecord))};
        *prc = svc().call(1, QUIL_SF_FN_QUERY_MAP_NAME, aParms);
        uint16_t u16Length = 0;
        std::memcpy(&u16Length, &abRecord[2], 2);
        std::u16string str(u16Length / 2, u'\0');
        std::memcpy(str.data(), &abRecord[4], u16Length);
        return str;
    }
};

TEST_F(HgsvcSharedFolders, TheHostAddsAndRemovesMappingsByName)
{
    EXPECT_EQ(VINF_SUCCESS, add(u"share", true));
    EXPECT_EQ(VERR_ALREADY_EXISTS, add(u"share", false));
    EXPECT_EQ(VINF_SUCCESS, add(u"Share", false));    // names compare exactly
    EXPECT_EQ(VERR_FILE_NOT_FOUND, removeMapping(u"other"));
    EXPECT_EQ(VINF_SUCCESS, removeMapping(u"share"));
    EXPECT_EQ(VERR_FILE_NOT_FOUND, removeMapping(u"share"));

    // Records that do not hold together are refused; so is an LED record of another size.
    std::vector<uint8_t> abBad = sfTestString(u"bad");
    abBad[2] = 40;    // a length beyond the size
    std::vector<uint8_t> abPath = sfTestString(u"/srv");
    std::vector<QUILHGCMSVCPARM> aParms = {svcTestPtr(abPath.data(), static_cast<uint32_t>(abPath.size())),
                                           svcTestPtr(abBad.data(), static_cast<uint32_t>(abBad.size())), svcTestU32(0),
                                           svcTestU32(0)};
    EXPECT_EQ(VERR_INVALID_PARAMETER, svc().host(QUIL_SF_HOST_FN_ADD_MAPPING, aParms));
    EXPECT_EQ(VINF_SUCCESS, add(u"x", false, u"/a"));
    uint8_t abLed[16] = {};
    std::vector<QUILHGCMSVCPARM> aLed = {svcTestPtr(abLed, 16)};
    EXPECT_EQ(VINF_SUCCESS, svc().host(QUIL_SF_HOST_FN_SET_STATUS_LED, aLed));
    aLed[0].u.pointer.size = 8;
    EXPECT_EQ(VERR_INVALID_PARAMETER, svc().host(QUIL_SF_HOST_FN_SET_STATUS_LED, aLed));
}

TEST_F(HgsvcSharedFolders, TheGuestListsMappingsInPartsAndNamesThem)
{
    for (int i = 0; i < 20; i++)
        ASSERT_EQ(VINF_SUCCESS, add(u"f" + std::u16string(1, static_cast<char16_t>(u'a' + i)), i % 2 == 0));
    struct
    {
        uint32_t fFlags;
        uint32_t cEntries;
        int rcExpected;
        uint32_t cMappingsExpected;
        size_t cRootsExpected;
    } const aCases[] = {
        {0, 8, VINF_BUFFER_OVERFLOW, 20, 8},
        {0, 20, VINF_SUCCESS, 20, 20},
        {QUIL_SF_MAPPINGS_AUTOMOUNT_ONLY, 20, VINF_SUCCESS, 10, 10},
        {QUIL_SF_MAPPINGS_AUTOMOUNT_ONLY | 1, 20, VERR_INVALID_PARAMETER, 20, 0},
    };
    for (auto const &c : aCases)
    {
        uint32_t cMappings = 0;
        int rc = VINF_SUCCESS;
        std::vector<uint32_t> aRoots = mappings(c.fFlags, c.cEntries, &cMappings, &rc);
        EXPECT_EQ(c.rcExpected, rc) << c.fFlags << " " << c.cEntries;
        EXPECT_EQ(c.cMappingsExpected, cMappings) << c.fFlags << " " << c.cEntries;
        EXPECT_EQ(c.cRootsExpected, aRoots.size()) << c.fFlags << " " << c.cEntries;
    }

    uint32_t cMappings = 0;
    int rc = VINF_SUCCESS;
    std::vector<uint32_t> aAuto = mappings(QUIL_SF_MAPPINGS_AUTOMOUNT_ONLY, 20, &cMappings, &rc);
    ASSERT_EQ(10u, aAuto.size());
    EXPECT_EQ(u"fc", name(aAuto[1], &rc));
    EXPECT_EQ(VINF_SUCCESS, rc);
    name(9999, &rc);
    EXPECT_EQ(VERR_NOT_FOUND, rc);
    ASSERT_EQ(VINF_SUCCESS, add(std::u16string(126, u'n'), false));    // 252 bytes: no room for the terminator
    std::vector<uint32_t> aAll = mappings(0, 21, &cMappings, &rc);
    name(aAll.back(), &rc);
    EXPECT_EQ(VERR_BUFFER_OVERFLOW, rc);
}

TEST_F(HgsvcSharedFolders, TheGuestMapsAndUnmapsSharesByName)
{
    ASSERT_EQ(VINF_SUCCESS, add(u"first", false));
    ASSERT_EQ(VINF_SUCCESS, add(u"docs", false));
    uint32_t u32Root = 99;
    EXPECT_EQ(VINF_SUCCESS, mapFolder(QUIL_SF_FN_MAP_FOLDER, u"docs", &u32Root));
    EXPECT_EQ(1u, u32Root);
    EXPECT_EQ(VINF_SUCCESS, mapFolder(QUIL_SF_FN_MAP_FOLDER_OLD, u"docs", &u32Root, '/'));
    EXPECT_EQ(1u, u32Root);
    EXPECT_EQ(VERR_FILE_NOT_FOUND, mapFolder(QUIL_SF_FN_MAP_FOLDER, u"other", &u32Root));
    EXPECT_EQ(VERR_INVALID_PARAMETER, mapFolder(QUIL_SF_FN_MAP_FOLDER, u"docs", &u32Root, ':'));

    // Each map is undone once; a root never mapped is refused.
    std::vector<QUILHGCMSVCPARM> aUnmap = {svcTestU32(1)};
    EXPECT_EQ(VINF_SUCCESS, svc().call(1, QUIL_SF_FN_UNMAP_FOLDER, aUnmap));
    EXPECT_EQ(VINF_SUCCESS, svc().call(1, QUIL_SF_FN_UNMAP_FOLDER, aUnmap));
    EXPECT_EQ(VERR_FILE_NOT_FOUND, svc().call(1, QUIL_SF_FN_UNMAP_FOLDER, aUnmap));
    aUnmap[0] = svcTestU32(0);
    EXPECT_EQ(VERR_FILE_NOT_FOUND, svc().call(1, QUIL_SF_FN_UNMAP_FOLDER, aUnmap));

    // A service that only knows the older form.
    ASSERT_EQ(0, setenv("QUIL_SF_MAP_FOLDER_OLD_ONLY", "1", 1));
    EXPECT_EQ(VERR_NOT_IMPLEMENTED, mapFolder(QUIL_SF_FN_MAP_FOLDER, u"docs", &u32Root));
    EXPECT_EQ(VINF_SUCCESS, mapFolder(QUIL_SF_FN_MAP_FOLDER_OLD, u"docs", &u32Root));
    unsetenv("QUIL_SF_MAP_FOLDER_OLD_ONLY");

    EXPECT_EQ(VINF_SUCCESS, bareCall(QUIL_SF_FN_SET_UTF8));
    EXPECT_EQ(VINF_SUCCESS, bareCall(QUIL_SF_FN_SET_SYMLINKS));
    EXPECT_EQ(VERR_INVALID_PARAMETER, bareCall(QUIL_SF_FN_SET_UTF8, 1));
}

} // namespace
