// "QuilSharedFolders": the mappings the console adds and removes, as the guest lists, names,
// maps and unmaps them (see hgsvc/shared-folders-svc.h), and the guest's file functions on a
// mapped share's folder (sf-host-files.h). The status LED is kept and never lit.
#include "sf-host-files.h"

#include <hgsvc/shared-folders-svc.h>
#include <hgsvc/svc-helpers.h>
#include <hgsvc/svc-record.h>

#include <rt/string.h>
#include <rt/utf16.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A folder the console offers under a name, from its add to its remove. The name is unique among
// the mappings and is what the guest maps by; the root number then stands for the folder in the
// file functions. cGuestMaps decides whether those functions can reach share at all: it starts at
// 0, rises with each map and falls with each unmap.
struct SfMapping
{
    std::u16string strName;
    std::u16string strHostPath;
    bool fWritable;
    bool fAutoMount;
    uint32_t u32Root;
    uint32_t cGuestMaps;     ///< maps the guest has not undone yet
    sfhost::Share share;     ///< the folder as the file functions reach it
};

/** A counted string handed in by the host: held to the strict rule (sfhost::CountedString). */
int sfGetString(const QUILHGCMSVCPARM &parm, std::u16string *pstr)
{
    return sfhost::CountedString(parm, pstr, true);
}

/** A host-side text for the record, in UTF-8 ("?" when it does not convert). */
std::string sfRecordText(const std::u16string &str)
{
    std::string strOut;
    if (RT_FAILURE(sfhost::ToUtf8(str, &strOut)))
        return "?";
    return strOut;
}

// Keeps the list of mappings that host and guest calls both work on, and hands the guest's file
// functions to m_files. The console fills the list through hostCall; the guest queries it, maps a
// name to get a root, and uses that root in its file calls. m_files reaches the list only through
// mappedShare.
class SharedFoldersService final : public hgsvc::Service
{
public:
    using hgsvc::Service::Service;

    int call(QUILHGCMCALLHANDLE hCall, uint32_t idClient, void *pvClient, uint32_t uFunction, uint32_t cParms,
             QUILHGCMSVCPARM *paParms) override;
    int disconnect(uint32_t idClient, void *) override
    {
        m_files.dropClient(idClient);
        return VINF_SUCCESS;
    }
    int hostCall(uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms) override;

private:
    // Names are compared unit by unit, so "Docs" and "docs" are two different mappings. The
    // iterator is void once a mapping is added or removed.
    std::vector<SfMapping>::iterator findByName(const std::u16string &strName)
    {
        return std::find_if(m_mappings.begin(), m_mappings.end(),
                            [&](SfMapping const &mapping) { return mapping.strName == strName; });
    }
    int queryMappings(uint32_t cParms, QUILHGCMSVCPARM *paParms);
    int queryMapName(uint32_t cParms, QUILHGCMSVCPARM *paParms);
    int mapFolder(uint32_t cParms, QUILHGCMSVCPARM *paParms);
    int unmapFolder(uint32_t cParms, QUILHGCMSVCPARM *paParms);

    /** A root's share while the guest has it mapped. */
    const sfhost::Share *mappedShare(uint32_t u32Root) const
    {
        for (SfMapping const &mapping : m_mappings)
            if (mapping.u32Root == u32Root && mapping.cGuestMaps)
                return &mapping.share;
        return nullptr;
    }

    hgsvc::Recorder m_record;             ///< "add <name> <host path> <writable> <auto-mount>", "remove <name>"
    std::vector<SfMapping> m_mappings;    ///< in the order added
    // Looks the root up in m_mappings on each file call, so no pointer into the vector outlives a
    // change to it. The lambda captures this, which ties m_files to this very object.
    sfhost::Files m_files{[this](uint32_t u32Root) { return mappedShare(u32Root); }};
    // Goes up with each accepted mapping and is not turned back by a remove. A handle opened under
    // a removed root therefore cannot match a mapping added later.
    uint32_t m_u32NextRoot = 0;
    void *m_pvStatusLed = nullptr;
    bool m_fUtf8 = false;
    bool m_fSymlinks = false;
};

int SharedFoldersService::hostCall(uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms)
{
    switch (uFunction)
    {
        case QUIL_SF_HOST_FN_ADD_MAPPING:
        {
            // The empty braces zero the counters and flags, so a new mapping starts with no guest
            // maps and its files stay out of reach until the guest maps it.
            SfMapping mapping{};
            uint32_t u32Writable = 0, u32AutoMount = 0;
            if (cParms != 4 || RT_FAILURE(sfGetString(paParms[0], &mapping.strHostPath))
                || RT_FAILURE(sfGetString(paParms[1], &mapping.strName))
                || RT_FAILURE(hgsvc::getU32(paParms[2], &u32Writable))
                || RT_FAILURE(hgsvc::getU32(paParms[3], &u32AutoMount)) || mapping.strName.empty()
                || mapping.strHostPath.empty())
                return VERR_INVALID_PARAMETER;
            // Uniqueness matters because mapping and removing go by name and take the first match.
            if (findByName(mapping.strName) != m_mappings.end())
                return VERR_ALREADY_EXISTS;
            mapping.fWritable = u32Writable != 0;
            mapping.fAutoMount = u32AutoMount != 0;
            // The file functions open the folder by its UTF-8 path. A path that does not convert,
            // for one with a lone surrogate, is refused here, before a root number is spent on it.
            if (RT_FAILURE(sfhost::ToUtf8(mapping.strHostPath, &mapping.share.hostPath)))
                return VERR_INVALID_PARAMETER;
            mapping.share.fWritable = mapping.fWritable;
            // Recorded once all checks have passed, so a refused add leaves no line. The texts are
            // converted only while recording is on.
            if (m_record.isOn())
                m_record.line("add %s %s %u %u", sfRecordText(mapping.strName).c_str(),
                              sfRecordText(mapping.strHostPath).c_str(), u32Writable, u32AutoMount);
            mapping.u32Root = m_u32NextRoot++;
            m_mappings.push_back(std::move(mapping));
            return VINF_SUCCESS;
        }

        case QUIL_SF_HOST_FN_REMOVE_MAPPING:
        {
            std::u16string strName;
            if (cParms != 1 || RT_FAILURE(sfGetString(paParms[0], &strName)))
                return VERR_INVALID_PARAMETER;
            // Recorded ahead of the search, unlike an add: a remove of an unknown name leaves its
            // line too.
            if (m_record.isOn())
                m_record.line("remove %s", sfRecordText(strName).c_str());
            auto it = findByName(strName);
            if (it == m_mappings.end())
                return VERR_FILE_NOT_FOUND;
            // Takes effect even while the guest has the folder mapped; the root's next file call
            // finds no share and answers VERR_INVALID_PARAMETER.
            m_mappings.erase(it);
            return VINF_SUCCESS;
        }

        case QUIL_SF_HOST_FN_SET_STATUS_LED:
        {
            void *pv = nullptr;
            uint32_t cb = 0;
            if (cParms != 1 || RT_FAILURE(hgsvc::getBuffer(paParms[0], &pv, &cb)) || cb != QUIL_SF_STATUS_LED_SIZE)
                return VERR_INVALID_PARAMETER;
            m_pvStatusLed = pv;
            return VINF_SUCCESS;
        }

        default:
            return VERR_NOT_SUPPORTED;
    }
}

int SharedFoldersService::queryMappings(uint32_t cParms, QUILHGCMSVCPARM *paParms)
{
    uint32_t fFlags = 0, cEntries = 0;
    void *pv = nullptr;
    uint32_t cb = 0;
    // Flag bits other than the auto-mount one are refused. The capacity is checked by dividing the
    // buffer's size, because multiplying cEntries could overflow.
    if (cParms != 3 || RT_FAILURE(hgsvc::getU32(paParms[0], &fFlags)) || (fFlags & ~QUIL_SF_MAPPINGS_AUTOMOUNT_ONLY)
        || RT_FAILURE(hgsvc::getU32(paParms[1], &cEntries)) || RT_FAILURE(hgsvc::getBuffer(paParms[2], &pv, &cb))
        || cEntries > cb / sizeof(QUILSFMAPPING))
        return VERR_INVALID_PARAMETER;
    uint32_t cMappings = 0;
    for (SfMapping const &mapping : m_mappings)
    {
        if ((fFlags & QUIL_SF_MAPPINGS_AUTOMOUNT_ONLY) && !mapping.fAutoMount)
            continue;
        // Counting goes on after the array is full, so the guest learns the total. With three
        // mappings and room for two, the first two are written, the count answers 3 and the status
        // is VINF_BUFFER_OVERFLOW.
        if (cMappings < cEntries)
        {
            QUILSFMAPPING const Entry{0, mapping.u32Root};
            std::memcpy(static_cast<QUILSFMAPPING *>(pv) + cMappings, &Entry, sizeof(Entry));
        }
        ++cMappings;
    }
    hgsvc::setU32(paParms[1], cMappings);
    return cMappings > cEntries ? VINF_BUFFER_OVERFLOW : VINF_SUCCESS;
}

int SharedFoldersService::queryMapName(uint32_t cParms, QUILHGCMSVCPARM *paParms)
{
    uint32_t u32Root = 0;
    void *pv = nullptr;
    uint32_t cb = 0;
    if (cParms != 2 || RT_FAILURE(hgsvc::getU32(paParms[0], &u32Root))
        || RT_FAILURE(hgsvc::getBuffer(paParms[1], &pv, &cb, 4)))
        return VERR_INVALID_PARAMETER;
    // The guest states in the size field how much text it can take; that claim is held against the
    // real buffer before it is relied on.
    uint16_t u16Size = 0;
    std::memcpy(&u16Size, pv, 2);
    if (4u + u16Size > cb)
        return VERR_INVALID_PARAMETER;
    // Any listed root can be asked for its name, mapped or not, since the guest needs the name in
    // order to map it.
    auto it = std::find_if(m_mappings.begin(), m_mappings.end(),
                           [&](SfMapping const &mapping) { return mapping.u32Root == u32Root; });
    if (it == m_mappings.end())
        return VERR_NOT_FOUND;
    size_t const cbText = it->strName.size() * sizeof(char16_t);
    // The terminator must fit too: "docs" is 8 bytes of text and needs a size of at least 10,
    // hence a buffer of at least 14. On overflow the buffer is left as it was.
    if (cbText + sizeof(char16_t) > u16Size)
        return VERR_BUFFER_OVERFLOW;
    auto *pb = static_cast<uint8_t *>(pv);
    // Cannot lose bits: the text was just found smaller than a 16-bit size.
    uint16_t const u16Length = static_cast<uint16_t>(cbText);
    // Only the length, the text and the terminator are written; the size field keeps the guest's
    // value.
    std::memcpy(pb + 2, &u16Length, 2);
    std::memcpy(pb + 4, it->strName.data(), cbText);
    std::memset(pb + 4 + cbText, 0, sizeof(char16_t));
    return VINF_SUCCESS;
}

/** Both forms: [0] name, [1] root out, [2] delimiter, and [3] case sensitivity in the newer. */
int SharedFoldersService::mapFolder(uint32_t cParms, QUILHGCMSVCPARM *paParms)
{
    std::u16string strName;
    uint32_t u32Root = 0, u32Delimiter = 0, fCaseSensitive = 0;
    // The root parameter is read although it is an output, which makes sure it is a 32-bit one.
    // The fourth parameter is touched only when the count says it is there.
    if ((cParms != 3 && cParms != 4) || RT_FAILURE(sfGetString(paParms[0], &strName))
        || RT_FAILURE(hgsvc::getU32(paParms[1], &u32Root)) || RT_FAILURE(hgsvc::getU32(paParms[2], &u32Delimiter))
        || (u32Delimiter != '\\' && u32Delimiter != '/')
        || (cParms == 4 && RT_FAILURE(hgsvc::getU32(paParms[3], &fCaseSensitive))))
        return VERR_INVALID_PARAMETER;
    auto it = findByName(strName);
    if (it == m_mappings.end())
        return VERR_FILE_NOT_FOUND;
    // Each map counts, so a folder mapped twice stays reachable after one unmap and needs a second
    // to be let go.
    it->cGuestMaps++;
    hgsvc::setU32(paParms[1], it->u32Root);
    return VINF_SUCCESS;
}

int SharedFoldersService::unmapFolder(uint32_t cParms, QUILHGCMSVCPARM *paParms)
{
    uint32_t u32Root = 0;
    if (cParms != 1 || RT_FAILURE(hgsvc::getU32(paParms[0], &u32Root)))
        return VERR_INVALID_PARAMETER;
    auto it = std::find_if(m_mappings.begin(), m_mappings.end(),
                           [&](SfMapping const &mapping) { return mapping.u32Root == u32Root; });
    // The zero test keeps the unsigned counter from wrapping to its maximum, which would leave the
    // folder reachable.
    if (it == m_mappings.end() || it->cGuestMaps == 0)
        return VERR_FILE_NOT_FOUND;
    // Once this reaches 0, mappedShare no longer finds the root and its file calls are refused
    // until the guest maps the folder again.
    it->cGuestMaps--;
    return VINF_SUCCESS;
}

int SharedFoldersService::call(QUILHGCMCALLHANDLE, uint32_t idClient, void *, uint32_t uFunction, uint32_t cParms,
                               QUILHGCMSVCPARM *paParms)
{
    switch (uFunction)
    {
        case QUIL_SF_FN_QUERY_MAPPINGS:
            return queryMappings(cParms, paParms);
        case QUIL_SF_FN_QUERY_MAP_NAME:
            return queryMapName(cParms, paParms);
        case QUIL_SF_FN_MAP_FOLDER:
            // The variable's presence alone counts, whatever its value. While it is set only the
            // older form maps folders.
            if (std::getenv("QUIL_SF_MAP_FOLDER_OLD_ONLY"))
                return VERR_NOT_IMPLEMENTED;
            // mapFolder takes both forms, so the exact parameter count of each is enforced here.
            return cParms == 4 ? mapFolder(cParms, paParms) : VERR_INVALID_PARAMETER;
        case QUIL_SF_FN_MAP_FOLDER_OLD:
            return cParms == 3 ? mapFolder(cParms, paParms) : VERR_INVALID_PARAMETER;
        case QUIL_SF_FN_UNMAP_FOLDER:
            return unmapFolder(cParms, paParms);
        case QUIL_SF_FN_SET_UTF8:
            if (cParms != 0)
                return VERR_INVALID_PARAMETER;
            m_fUtf8 = true;
            return VINF_SUCCESS;
        case QUIL_SF_FN_SET_SYMLINKS:
            if (cParms != 0)
                return VERR_INVALID_PARAMETER;
            m_fSymlinks = true;
            // The file functions keep their own switch, so it has to be passed on; until then
            // creating a link answers VERR_NOT_SUPPORTED.
            m_files.allowSymlinks();
            return VINF_SUCCESS;
        default:
            // Files::call checks the parameter count and the root before the number, so an unknown
            // function without a mapped root answers VERR_INVALID_PARAMETER and not
            // VERR_NOT_SUPPORTED.
            return m_files.call(idClient, uFunction, cParms, paParms);
    }
}

} // namespace

// The entry point is found by its plain symbol name, so it needs C linkage and default visibility;
// renaming it would keep the module from being loaded.
extern "C" __attribute__((visibility("default"))) int QuilHGCMSvcLoad(QUILHGCMSVCFNTABLE *ptable)
{
    return hgsvc::load<SharedFoldersService>(ptable, 0, hgsvc::kOmitState | hgsvc::kOmitExtension);
}
