// What a disk's states hold in the tests that write patterns into them: each state (a snapshot,
// the current state) is a list of fills written over a zeroed disk, and the check reads the
// state's image chain back through the disk image library and compares it byte for byte. The
// sectors a running fake guest writes ("w<n>" storage operations) may hold its bytes instead.
// Through the server: every snapshot a machine lists has its disk and reads the bytes it had
// when it was taken, the current state reads its own, and a restore of each snapshot gives
// the snapshot's bytes.
#pragma once

#include "programs-fixture.h"

#include <ddu/vd.h>

#include <rt/err.h>
#include <rt/string.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

/** The format of the image file ("QDI" where it cannot tell): an imported disk may have another. */
inline std::string imageFormatOf(const std::string &strImage)
{
    char *pszFormat = nullptr;
    VDTYPE enmType = VDTYPE_INVALID;
    std::string strFormat = "QDI";
    if (RT_SUCCESS(VDGetFormat(nullptr, nullptr, strImage.c_str(), &pszFormat, &enmType)) && pszFormat)
    {
        strFormat = pszFormat;
        RTStrFree(pszFormat);
    }
    return strFormat;
}

/** One state's bytes: the fills written into it in order, over zeros. */
class DiskPattern
{
public:
    static constexpr uint64_t kcbSector = 512;

    /** cb bytes of chFill at off, over what was there. */
    DiskPattern &fill(uint64_t off, uint64_t cb, char chFill)
    {
        m_fills.push_back({off, cb, chFill});
        return *this;
    }
    /** Sectors iFirst to iLast may hold what the fake guest writes there ("w<sector>"). */
    DiskPattern &guestMayWrite(uint64_t iFirst, uint64_t iLast)
    {
        m_iGuestFirst = std::min(m_iGuestFirst, iFirst);
        m_iGuestLast = m_iGuestLast == kNone ? iLast : std::max(m_iGuestLast, iLast);
        return *this;
    }

    /** The bytes the fills leave in [off, off + cb). */
    std::string bytesAt(uint64_t off, size_t cb) const
    {
        std::string str(cb, '\0');
        for (const Fill &rFill : m_fills)
        {
            uint64_t const offStart = std::max(off, rFill.off);
            uint64_t const offEnd = std::min(off + cb, rFill.off + rFill.cb);
            if (offStart < offEnd)
                std::fill(str.begin() + (offStart - off), str.begin() + (offEnd - off), rFill.chFill);
        }
        return str;
    }

    /**
     * How the chain (its image files, base first) differs from this pattern over
     * its first cbDisk bytes: the first stretch that differs, or the failure to read it; empty
     * when every byte is as written.
     */
    std::string mismatchOf(const std::vector<std::string> &chain, uint64_t cbDisk) const
    {
        if (chain.empty())
            return "no image";
        PVDISK pDisk = nullptr;
        if (RT_FAILURE(VDCreate(nullptr, VDTYPE_HDD, &pDisk)))
            return "no disk container";
        std::string strMismatch;
        for (const std::string &strImage : chain)
        {
            int const vrc = VDOpen(pDisk, imageFormatOf(strImage).c_str(), strImage.c_str(), VD_OPEN_FLAGS_READONLY, nullptr);
            if (RT_FAILURE(vrc))
            {
                strMismatch = "cannot open " + strImage + " (" + std::to_string(vrc) + ")";
                break;
            }
        }
        constexpr size_t kcbChunk = 1 << 20;
        std::string strRead(kcbChunk, '\0');
        uint64_t offBad = kNone, offGood = kNone;
        char chRead = 0, chWritten = 0;
        for (uint64_t off = 0; strMismatch.empty() && offGood == kNone && off < cbDisk; off += kcbChunk)
        {
            size_t const cb = size_t(std::min<uint64_t>(kcbChunk, cbDisk - off));
            int const vrc = VDRead(pDisk, off, strRead.data(), cb);
            if (RT_FAILURE(vrc))
            {
                strMismatch = "cannot read " + std::to_string(cb) + " bytes at " + std::to_string(off) + " ("
                            + std::to_string(vrc) + ")";
                break;
            }
            std::string const strExpected = bytesAt(off, cb);
            for (size_t offIn = 0; offIn < cb && offGood == kNone; offIn += kcbSector)
            {
                size_t const cbSector = std::min<size_t>(kcbSector, cb - offIn);
                bool const fSame = strRead.compare(offIn, cbSector, strExpected, offIn, cbSector) == 0
                                || isGuestSector(off + offIn, strRead.data() + offIn, cbSector);
                if (!fSame && offBad == kNone)
                {
                    offBad = off + offIn;
                    chRead = strRead[offIn];
                    chWritten = strExpected[offIn];
                }
                else if (fSame && offBad != kNone)
                    offGood = off + offIn; // the first stretch that differs ends here
            }
        }
        VDDestroy(pDisk);
        if (strMismatch.empty() && offBad != kNone)
            strMismatch = "reads " + describe(chRead) + " where " + describe(chWritten) + " was written, from "
                        + mib(offBad) + " MiB for " + mib((offGood == kNone ? cbDisk : offGood) - offBad) + " MiB";
        return strMismatch;
    }

private:
    static constexpr uint64_t kNone = UINT64_MAX;
    struct Fill
    {
        uint64_t off;
        uint64_t cb;
        char chFill;
    };

    /** Whether the sector holds what the fake guest writes into sector n: byte i is n * 7 + i. */
    bool isGuestSector(uint64_t off, const char *pch, size_t cb) const
    {
        uint64_t const iSector = off / kcbSector;
        if (m_iGuestLast == kNone || iSector < m_iGuestFirst || iSector > m_iGuestLast || cb != kcbSector)
            return false;
        for (size_t i = 0; i < cb; i++)
            if (uint8_t(pch[i]) != uint8_t(iSector * 7 + i))
                return false;
        return true;
    }
    static std::string describe(char ch)
    {
        char sz[16];
        if (ch >= 0x20 && ch < 0x7f)
            std::snprintf(sz, sizeof(sz), "'%c'", ch);
        else
            std::snprintf(sz, sizeof(sz), "0x%02x", unsigned(uint8_t(ch)));
        return sz;
    }
    static std::string mib(uint64_t off)
    {
        char sz[32];
        std::snprintf(sz, sizeof(sz), "%.2f", double(off) / (1 << 20));
        return sz;
    }

    std::vector<Fill> m_fills;
    uint64_t m_iGuestFirst = kNone;
    uint64_t m_iGuestLast = kNone;
};

/** What a machine's disk (SATA port 0) holds in each of its states, as the test wrote it. */
struct MachineDiskStates
{
    /** The snapshots the test took, by name. */
    std::map<std::string, DiskPattern> snapshots;
    /** What the current state holds: one of these (more than one while an operation may change it). */
    std::vector<DiskPattern> current{DiskPattern()};

    /** A fill written into the current state. */
    void written(uint64_t off, uint64_t cb, char chFill)
    {
        for (DiskPattern &rPattern : current)
            rPattern.fill(off, cb, chFill);
    }
    /** A snapshot of the current state is taken under the name (what it holds if it is there). */
    void taken(const std::string &strName) { snapshots[strName] = current.front(); }
    /** The machine runs its fake guest, which writes sectors iFirst to iLast. */
    void guestRuns(uint64_t iFirst, uint64_t iLast)
    {
        for (DiskPattern &rPattern : current)
            rPattern.guestMayWrite(iFirst, iLast);
    }
};

/** The machine's snapshots, depth first. */
inline std::vector<ComPtr<ISnapshot>> snapshotsOf(IMachine *pMachine)
{
    std::vector<ComPtr<ISnapshot>> list;
    ComPtr<ISnapshot> pFirst;
    if (FAILED(pMachine->FindSnapshot(nullptr, pFirst.asOutParam())) || !pFirst)
        return list;
    std::vector<ComPtr<ISnapshot>> todo{pFirst};
    while (!todo.empty())
    {
        ComPtr<ISnapshot> p = todo.back();
        todo.pop_back();
        list.push_back(p);
        com::SafeIfaceArray<ISnapshot> aChildren;
        p->get_Children(aChildren.outParam());
        for (size_t i = aChildren.size(); i-- > 0;)
            todo.emplace_back(aChildren[i]);
    }
    return list;
}

/**
 * The images of the chain attached at SATA port 0 (of a machine or a snapshot's machine), base
 * first: of the controller "SATA", else of the first hard disk at port 0 (an imported machine's
 * controller has another name).
 */
inline std::vector<std::string> chainOf(IMachine *pMachine)
{
    std::vector<std::string> chain;
    ComPtr<IMedium> pMedium;
    if (!pMachine)
        return chain;
    if (FAILED(pMachine->GetMedium(com::Bstr("SATA").raw(), 0, 0, pMedium.asOutParam())))
    {
        com::SafeIfaceArray<IMediumAttachment> aAttachments;
        pMachine->get_MediumAttachments(aAttachments.outParam());
        for (size_t i = 0; i < aAttachments.size() && !pMedium; i++)
        {
            DeviceType enmType = DeviceType_Null;
            LONG lPort = -1;
            if (SUCCEEDED(aAttachments[i]->get_Type(&enmType)) && enmType == DeviceType_HardDisk
                && SUCCEEDED(aAttachments[i]->get_Port(&lPort)) && lPort == 0)
                aAttachments[i]->get_Medium(pMedium.asOutParam());
        }
    }
    while (pMedium)
    {
        com::Bstr bstrLocation;
        pMedium->get_Location(bstrLocation.asOutParam());
        chain.insert(chain.begin(), str(bstrLocation));
        ComPtr<IMedium> pParent;
        pMedium->get_Parent(pParent.asOutParam());
        pMedium = pParent;
    }
    return chain;
}

/** Calls fn(name, snapshot, written states or null) for each snapshot the machine lists, depth first. */
template <class Fn>
void forEachListedSnapshot(IMachine *pMachine, const MachineDiskStates &states, Fn fn)
{
    for (const ComPtr<ISnapshot> &pSnapshot : snapshotsOf(pMachine))
    {
        com::Bstr bstrName;
        pSnapshot->get_Name(bstrName.asOutParam());
        std::string const strName = str(bstrName);
        auto const it = states.snapshots.find(strName);
        fn(strName, pSnapshot, it == states.snapshots.end() ? nullptr : &it->second);
    }
}

/**
 * What differs between the machine's disk and what the test wrote: a snapshot listed that the
 * test never took, a snapshot without its disk or reading other bytes, a current state that
 * reads none of what it may hold. One text per fault, each naming the state.
 */
inline std::vector<std::string> diskStateViolations(IMachine *pMachine, const MachineDiskStates &states,
                                                    uint64_t cbDisk)
{
    std::vector<std::string> list;
    forEachListedSnapshot(pMachine, states, [&](const std::string &strName, ISnapshot *pSnapshot, const DiskPattern *pWritten) {
        if (!pWritten)
        {
            list.push_back("snapshot '" + strName + "' is listed, but no snapshot of that name was taken");
            return;
        }
        ComPtr<IMachine> pAt;
        pSnapshot->get_Machine(pAt.asOutParam());
        std::vector<std::string> const chain = chainOf(pAt);
        if (chain.empty())
        {
            list.push_back("snapshot '" + strName + "' is listed with no disk");
            return;
        }
        std::string const strMismatch = pWritten->mismatchOf(chain, cbDisk);
        if (!strMismatch.empty())
            list.push_back("the disk of snapshot '" + strName + "' (" + chain.back() + ") " + strMismatch);
    });
    std::vector<std::string> const chain = chainOf(pMachine);
    if (chain.empty())
        list.push_back("the current state has no disk");
    else
    {
        std::string strMismatch;
        for (const DiskPattern &rPattern : states.current)
        {
            strMismatch = rPattern.mismatchOf(chain, cbDisk);
            if (strMismatch.empty())
                break;
        }
        if (!strMismatch.empty())
            list.push_back("the disk of the current state (" + chain.back() + ") " + strMismatch);
    }
    return list;
}

/**
 * Restores each snapshot the machine lists that the test took, through a write session's
 * console, and reads the current state's disk after each: it must hold the snapshot's bytes.
 * The states then show the last one restored as the current state. The faults found.
 */
inline std::vector<std::string> restoreViolations(IMachine *pMachine, MachineDiskStates &states, uint64_t cbDisk)
{
    std::vector<std::string> list;
    forEachListedSnapshot(pMachine, states, [&](const std::string &strName, ISnapshot *pSnapshot, const DiskPattern *pWritten) {
        if (!pWritten)
            return;
        DiskPattern const written = *pWritten;
        ComPtr<ISession> pWriter;
        ComPtr<IConsole> pConsole;
        ComPtr<IProgress> pProgress;
        HRESULT hrc = CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                       reinterpret_cast<void **>(pWriter.asOutParam()));
        if (SUCCEEDED(hrc))
            hrc = pMachine->LockMachine(pWriter, LockType_Write);
        if (SUCCEEDED(hrc))
            hrc = pWriter->get_Console(pConsole.asOutParam());
        if (SUCCEEDED(hrc))
            hrc = pConsole->RestoreSnapshot(pSnapshot, pProgress.asOutParam());
        std::string strError = FAILED(hrc) ? lastErrorText() : std::string();
        if (SUCCEEDED(hrc) && progressEnd(pProgress) != S_OK)
        {
            hrc = E_FAIL;
            strError = progressErrorText(pProgress);
        }
        pConsole.setNull();
        if (pWriter)
            pWriter->UnlockMachine();
        if (FAILED(hrc))
        {
            list.push_back("the restore of snapshot '" + strName + "' failed: " + strError);
            return;
        }
        waitUntil([&] {
            SessionState enmState = SessionState_Null;
            return SUCCEEDED(pMachine->get_SessionState(&enmState)) && enmState == SessionState_Unlocked;
        });
        states.current = {written};
        std::vector<std::string> const chain = chainOf(pMachine);
        std::string const strMismatch = chain.empty() ? std::string("has no disk") : written.mismatchOf(chain, cbDisk);
        if (!strMismatch.empty())
            list.push_back("restored from snapshot '" + strName + "', the current state's disk " + strMismatch);
    });
    return list;
}
