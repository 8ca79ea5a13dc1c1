// The parts of an image that every back end shares: closing, deleting, the host size.
#include "vd-image-open.h"

// Opens, creates, measures, closes and deletes the storage behind an image. Back ends get their
// storage from the two functions below, which pair opening with locking, and closeImage ends its
// use. A missing storage or an unreadable size counts as 0 bytes.
uint64_t VDImage::fileSize() const
{
    uint64_t cb = 0;
    if (m_pStorage && RT_FAILURE(m_pStorage->getSize(&cb)))
        cb = 0;
    return cb;
}

int VDImage::closeImage(bool fDelete)
{
    int rc = VINF_SUCCESS;
    if (m_pStorage)
    {
        if (!isReadOnly())
            rc = finish();
        // The storage is closed even when finish() failed, and the first failure is the one
        // returned.
        int const rc2 = m_pStorage->close();
        if (RT_SUCCESS(rc))
            rc = rc2;
        m_pStorage.reset();
    }
    // Removal comes after the close and goes by the name from setIdentity(); an image that never
    // got one removes nothing.
    if (fDelete && hasStorage() && !m_strFilename.empty())
    {
        int const rc2 = VDStorage::remove(m_Acc, m_strFilename.c_str());
        if (RT_SUCCESS(rc))
            rc = rc2;
    }
    return rc;
}

int vdOpenImageStorage(const VDOpenParams &Params, std::unique_ptr<VDStorage> *ppStorage)
{
    // An information-only open may still write identifiers (a new UUID, a cleared parent UUID);
    // only the read-only flag keeps the file from being written.
    bool const fReadOnly = (Params.fOpen & VD_OPEN_FLAGS_READONLY) != 0;
    int rc = VDStorage::open(Params.Ifs.Io, Params.pszFilename,
                             fReadOnly ? VDStorage::Mode::ReadOnly : VDStorage::Mode::ReadWrite, ppStorage);
    if (RT_SUCCESS(rc) && !fReadOnly)
    {
        rc = (*ppStorage)->lock((Params.fOpen & VD_OPEN_FLAGS_SHAREABLE) != 0);
        // Dropping the storage here keeps a caller from going on with a writable file it holds no
        // lock on.
        if (RT_FAILURE(rc))
            ppStorage->reset();
    }
    return rc;
}

int vdCreateImageStorage(const VDCreateParams &Params, std::unique_ptr<VDStorage> *ppStorage)
{
    VDStorage::Mode const enmMode = (Params.fOpen & VD_OPEN_FLAGS_SEQUENTIAL) ? VDStorage::Mode::CreateSequential
                                                                               : VDStorage::Mode::CreateNew;
    int rc = VDStorage::open(Params.Ifs.Io, Params.pszFilename, enmMode, ppStorage);
    if (RT_SUCCESS(rc))
    {
        rc = (*ppStorage)->lock();
        if (RT_FAILURE(rc))
            ppStorage->reset();
    }
    return rc;
}

void vdAbandonCreated(const VDCreateParams &Params, std::unique_ptr<VDStorage> &pStorage)
{
    // Without a storage, a file of that name may be one this create did not make, so it is left
    // alone.
    if (pStorage)
    {
        pStorage->close();
        pStorage.reset();
        VDStorage::remove(Params.Ifs.Io, Params.pszFilename);
    }
}
