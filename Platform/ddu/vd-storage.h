// One storage layer under every back end: a POSIX file, or the caller's I/O interface, which
// then carries all access of that image.
#pragma once

#include <ddu/vd-ifs.h>
#include <rt/file.h>

#include <memory>

class VDStorage
{
public:
    /** Where an image's storage lives: the caller's I/O table, or none for plain files. */
    struct Access
    {
        const VDINTERFACEIO *pIo = nullptr;
        void *pvIoUser = nullptr;
    };

    enum class Mode
    {
        ReadOnly,
        ReadWrite,
        CreateNew,
        /** A new file written once at rising offsets and never read (an archive member, say). */
        CreateSequential,
    };

    ~VDStorage();
    VDStorage(const VDStorage &) = delete;
    VDStorage &operator=(const VDStorage &) = delete;

    static int open(const Access &Acc, const char *pszPath, Mode enmMode, std::unique_ptr<VDStorage> *ppStorage);
    /**
     * Opens for format detection without ever blocking: a plain path that is not a regular file
     * or block device gives VERR_NOT_A_FILE at once.
     */
    static int openProbe(const Access &Acc, const char *pszPath, std::unique_ptr<VDStorage> *ppStorage);
    /** Removes the storage at pszPath. */
    static int remove(const Access &Acc, const char *pszPath);

    /** Reads exactly cb bytes; VERR_EOF when the storage ends first. */
    int readAt(uint64_t off, void *pv, size_t cb);
    int writeAt(uint64_t off, const void *pv, size_t cb);
    int flush();
    int getSize(uint64_t *pcb);
    int setSize(uint64_t cb);
    /** Gives [off, off + cb) real blocks (zeros through the caller's I/O interface). */
    int allocate(uint64_t off, uint64_t cb);
    /**
     * Advisory lock of a plain file, exclusive or shared (shareable writers); VERR_SHARING_VIOLATION
     * when another open holds a conflicting one.
     */
    int lock(bool fShared = false);
    int close();
    bool isPlainFile() const { return m_Acc.pIo == nullptr; }

private:
    VDStorage(const Access &Acc) : m_Acc(Acc) {}

    Access m_Acc;
    RTFILEHANDLE m_hFile = NIL_RTFILEHANDLE;
    void *m_pvStorage = nullptr;
    bool m_fSequential = false;
};
