// The tar member stream: libarchive's tar reader (and nothing else of it: no decompression
// filters, which would let an uncompressed archive pass where a compressed one is expected)
// over an input stream handed to it through a read callback.
//
// A member's data is read from the archive while it is the current member; asking for the next
// member moves the archive on, after which the old member's stream refuses to read. A failure of
// the archive or of the input is kept and given for every later call, so a damaged member is
// never skipped over.
#include "vfs-internal.h"
#include "tar-archive-status.h"

#include <rt/string.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include <archive.h>
#include <archive_entry.h>

namespace {

constexpr size_t kcbTarIn = 256 * 1024;

class VfsTarFsStream;

/** A member without data: a directory, a link, a FIFO, a device or a socket. */
class VfsTarMemberObj final : public RTVFSOBJINTERNAL
{
public:
    VfsTarMemberObj(RTVFSOBJTYPE enmType, const RTFSOBJINFO &rInfo) noexcept : RTVFSOBJINTERNAL(enmType), m_Info(rInfo) {}

    int queryInfo(PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr) noexcept override
    {
        return rt::vfs::queryInfoFromUnix(m_Info, pObjInfo, enmAddAttr);
    }

private:
    RTFSOBJINFO const m_Info;
};

/** A regular file member: its data, read from the archive while it is current. */
class VfsTarMemberStream final : public RTVFSIOSTREAMINTERNAL
{
public:
    VfsTarMemberStream(VfsTarFsStream *pFss, uint64_t uMember, const RTFSOBJINFO &rInfo) noexcept;

    int queryInfo(PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr) noexcept override
    {
        return rt::vfs::queryInfoFromUnix(m_Info, pObjInfo, enmAddAttr);
    }
    int read(void *pvBuf, size_t cbToRead, size_t *pcbRead) noexcept override;

private:
    rt::vfs::Ref<RTVFSFSSTREAMINTERNAL> m_pFss;
    uint64_t const m_uMember;
    RTFSOBJINFO const m_Info;
};

class VfsTarFsStream final : public RTVFSFSSTREAMINTERNAL
{
public:
    explicit VfsTarFsStream(RTVFSIOSTREAM hVfsIosIn) noexcept : m_hIn(hVfsIosIn)
    {
        hVfsIosIn->retain();
    }
    ~VfsTarFsStream() override
    {
        if (m_pArchive)
            archive_read_free(m_pArchive);
    }

    int init() noexcept
    {
        m_pbIn.reset(new (std::nothrow) uint8_t[kcbTarIn]);
        m_pArchive = archive_read_new();
        if (!m_pbIn || !m_pArchive)
            return VERR_NO_MEMORY;
        if (archive_read_support_format_tar(m_pArchive) != ARCHIVE_OK)
            return VERR_NO_MEMORY;
        // Opening reads the first block to recognise the format; failures then show at the
        // first member, where the stream's status is final.
        if (archive_read_open(m_pArchive, this, nullptr, readCallback, nullptr) != ARCHIVE_OK)
            m_rcFinal = archiveStatus();
        return VINF_SUCCESS;
    }

    int next(char **ppszName, PRTVFSOBJTYPE penmType, PRTVFSOBJ phVfsObj) noexcept override
    {
        if (RT_FAILURE(m_rcFinal))
            return m_rcFinal;
        m_uMember++;                // the previous member's stream stops reading here

        archive_entry *pEntry = nullptr;
        int const rcArchive = archive_read_next_header(m_pArchive, &pEntry);
        if (rcArchive == ARCHIVE_EOF)
        {
            int rc = drainInput();
            return fail(RT_FAILURE(rc) ? rc : VERR_EOF);
        }
        // Warnings (a name that does not convert to the locale's character set, say) leave the
        // member whole; anything else, a retry included, ends the stream.
        if (rcArchive != ARCHIVE_OK && rcArchive != ARCHIVE_WARN)
            return fail(archiveStatus());

        const char *pszName = archive_entry_pathname(pEntry);
        if (!pszName)
            return fail(VERR_NO_TRANSLATION);
        if (!*pszName)
            return fail(VERR_TAR_EMPTY_NAME);
        if (archive_entry_size_is_set(pEntry) && archive_entry_size(pEntry) < 0)
            return fail(VERR_TAR_BAD_NUM_FIELD);

        RTVFSOBJTYPE enmType;
        RTFMODE fType;
        memberKind(pEntry, &enmType, &fType);
        RTFSOBJINFO Info;
        memberInfo(pEntry, fType, &Info);

        rt::vfs::Ref<RTVFSOBJINTERNAL> pObj;
        if (enmType == RTVFSOBJTYPE_IO_STREAM)
            pObj = rt::vfs::Ref<RTVFSOBJINTERNAL>(new (std::nothrow) VfsTarMemberStream(this, m_uMember, Info));
        else
            pObj = rt::vfs::Ref<RTVFSOBJINTERNAL>(new (std::nothrow) VfsTarMemberObj(enmType, Info));
        if (!pObj.get())
            return fail(VERR_NO_MEMORY);
        if (ppszName)
        {
            *ppszName = RTStrDup(pszName);
            if (!*ppszName)
                return fail(VERR_NO_STR_MEMORY);
        }
        if (penmType)
            *penmType = enmType;
        if (phVfsObj)
            *phVfsObj = pObj.detach();
        return VINF_SUCCESS;
    }

    /** Reads the data of member uMember, which must still be the current one. */
    int readData(uint64_t uMember, void *pvBuf, size_t cbToRead, size_t *pcbRead) noexcept
    {
        *pcbRead = 0;
        if (RT_FAILURE(m_rcFinal))
            return m_rcFinal;
        if (uMember != m_uMember)
            return VERR_INVALID_STATE;
        la_ssize_t const cbRead = archive_read_data(m_pArchive, pvBuf, cbToRead);
        if (cbRead < 0)
            return fail(archiveStatus());
        *pcbRead = static_cast<size_t>(cbRead);
        return cbRead == 0 ? VINF_EOF : VINF_SUCCESS;
    }

private:
    static la_ssize_t readCallback(archive *pArchive, void *pvUser, const void **ppvBuf) noexcept
    {
        auto *pThis = static_cast<VfsTarFsStream *>(pvUser);
        *ppvBuf = pThis->m_pbIn.get();
        if (RT_FAILURE(pThis->m_rcInput))
            return -1;
        size_t cbRead = 0;
        int rc = pThis->m_hIn->read(pThis->m_pbIn.get(), kcbTarIn, &cbRead);
        if (RT_FAILURE(rc))
        {
            pThis->m_rcInput = rc;
            archive_set_error(pArchive, EIO, "input stream failed (%d)", rc);
            return -1;
        }
        if (rc == VINF_EOF)
            pThis->m_fInputEnded = true;
        return static_cast<la_ssize_t>(cbRead);
    }

    /** Reads what follows the archive's end, so that the stream beneath reports its own end. */
    int drainInput() noexcept
    {
        if (RT_FAILURE(m_rcInput))
            return m_rcInput;
        while (!m_fInputEnded)
        {
            size_t cbRead = 0;
            int rc = m_hIn->read(m_pbIn.get(), kcbTarIn, &cbRead);
            if (RT_FAILURE(rc))
                return rc;
            m_fInputEnded = rc == VINF_EOF;
        }
        return VINF_SUCCESS;
    }

    /** The status for a failure libarchive reported. */
    int archiveStatus() const noexcept
    {
        return rt::tar::archiveReadFailure(m_pArchive, m_rcInput, VERR_PARSE_ERROR);
    }

    int fail(int rc) noexcept
    {
        m_rcFinal = rc;
        return rc;
    }

    static void memberKind(archive_entry *pEntry, RTVFSOBJTYPE *penmType, RTFMODE *pfType) noexcept
    {
        // A hard link is reported with the type of what it links to (or none); it is a kind
        // of its own here, whatever it says.
        if (archive_entry_hardlink(pEntry))
        {
            *penmType = RTVFSOBJTYPE_HARDLINK;
            *pfType = RTFS_TYPE_FILE;
            return;
        }
        switch (archive_entry_filetype(pEntry))
        {
            case AE_IFREG:  *penmType = RTVFSOBJTYPE_IO_STREAM; *pfType = RTFS_TYPE_FILE; break;
            case AE_IFDIR:  *penmType = RTVFSOBJTYPE_DIR;       *pfType = RTFS_TYPE_DIRECTORY; break;
            case AE_IFLNK:  *penmType = RTVFSOBJTYPE_SYMLINK;   *pfType = RTFS_TYPE_SYMLINK; break;
            case AE_IFIFO:  *penmType = RTVFSOBJTYPE_SPECIAL;   *pfType = RTFS_TYPE_FIFO; break;
            case AE_IFCHR:  *penmType = RTVFSOBJTYPE_SPECIAL;   *pfType = RTFS_TYPE_DEV_CHAR; break;
            case AE_IFBLK:  *penmType = RTVFSOBJTYPE_SPECIAL;   *pfType = RTFS_TYPE_DEV_BLOCK; break;
            case AE_IFSOCK: *penmType = RTVFSOBJTYPE_SPECIAL;   *pfType = RTFS_TYPE_SOCKET; break;
            default:        *penmType = RTVFSOBJTYPE_SPECIAL;   *pfType = 0; break;
        }
    }

    static RTTIMEVALUE memberTime(time_t sec, long nsec) noexcept
    {
        return RTTIMEVALUE{static_cast<int64_t>(sec) * 1000000000 + nsec};
    }

    static void memberInfo(archive_entry *pEntry, RTFMODE fType, PRTFSOBJINFO pInfo) noexcept
    {
        *pInfo = RTFSOBJINFO{};
        int64_t const cb = archive_entry_size_is_set(pEntry) ? archive_entry_size(pEntry) : 0;
        pInfo->cbObject = cb;
        pInfo->allocatedSize = cb > INT64_MAX - 511 ? cb : (cb + 511) & ~int64_t(511);
        pInfo->modificationTime = memberTime(archive_entry_mtime(pEntry), archive_entry_mtime_nsec(pEntry));
        pInfo->accessTime = archive_entry_atime_is_set(pEntry)
                          ? memberTime(archive_entry_atime(pEntry), archive_entry_atime_nsec(pEntry))
                          : pInfo->modificationTime;
        pInfo->changeTime = archive_entry_ctime_is_set(pEntry)
                          ? memberTime(archive_entry_ctime(pEntry), archive_entry_ctime_nsec(pEntry))
                          : pInfo->modificationTime;
        pInfo->birthTime = pInfo->modificationTime;
        pInfo->Attr.fMode = fType | (archive_entry_perm(pEntry) & RTFS_UNIX_ALL_ACCESS_PERMS);
        pInfo->Attr.additionalKind = RTFSOBJATTRADD_UNIX;
        pInfo->Attr.u.Unix.uid = static_cast<uint32_t>(archive_entry_uid(pEntry));
        pInfo->Attr.u.Unix.gid = static_cast<uint32_t>(archive_entry_gid(pEntry));
        pInfo->Attr.u.Unix.cHardlinks = 1;
        pInfo->Attr.u.Unix.Device = static_cast<uint32_t>(archive_entry_rdev(pEntry));
    }

    rt::vfs::Ref<RTVFSIOSTREAMINTERNAL> m_hIn;
    std::unique_ptr<uint8_t[]> m_pbIn;
    archive *m_pArchive = nullptr;
    uint64_t m_uMember = 0;         ///< number of the current member, counted from 1
    int m_rcInput = VINF_SUCCESS;   ///< the input stream's failure, kept for libarchive's report
    bool m_fInputEnded = false;
    int m_rcFinal = VINF_SUCCESS;   ///< VERR_EOF at the end, or the failure that ended the stream
};

VfsTarMemberStream::VfsTarMemberStream(VfsTarFsStream *pFss, uint64_t uMember, const RTFSOBJINFO &rInfo) noexcept
    : RTVFSIOSTREAMINTERNAL(RTVFSOBJTYPE_IO_STREAM), m_pFss(pFss), m_uMember(uMember), m_Info(rInfo)
{
    pFss->retain();
}

int VfsTarMemberStream::read(void *pvBuf, size_t cbToRead, size_t *pcbRead) noexcept
{
    return static_cast<VfsTarFsStream *>(m_pFss.get())->readData(m_uMember, pvBuf, cbToRead, pcbRead);
}

} // namespace

int RTZipTarFsStreamFromIoStream(RTVFSIOSTREAM hVfsIosIn, uint32_t fFlags, PRTVFSFSSTREAM phVfsFss) noexcept
{
    return rt::vfs::createOverStream<VfsTarFsStream>(hVfsIosIn, fFlags, phVfsFss);
}
