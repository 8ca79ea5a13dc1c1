// The display's own 2D overlay commands: HostConstruct once the guest's video memory is known and
// a framebuffer is attached, HostSave and HostLoad inside "DisplayData", HostReset when the
// machine is reset. They live on the host heap and are known by the list of their addresses only:
// a completed record that is not on the list is the guest's, whatever its flags say.
#include "display-internal.h"

#include <client/vm-users.h>

#include <glue/auto-lock.h>

#include <vmm/ssm.h>

#include <rt/err.h>
#include <rt/log.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kVhwaHostConstruct = 15;
constexpr uint32_t kVhwaHostReset = 16;
constexpr uint32_t kVhwaHostSave = 23;
constexpr uint32_t kVhwaHostLoad = 24;
constexpr int kVinfVhwaCmdPending = 4500;
constexpr size_t kcbVhwaHeader = sizeof(QuilVhwaCommand);

/** The HostConstruct body: the VM handle, the video memory's host address and its size. */
struct VhwaConstructBody
{
    void *pvVM;
    void *pvVRAM;
    uint32_t cbVRAM;
    uint32_t u32Reserved;
};
static_assert(offsetof(VhwaConstructBody, pvVRAM) == 8 && offsetof(VhwaConstructBody, cbVRAM) == 16);

/** Marks, per screen, in "DisplayData" behind the screens: whether overlay data follows. */
constexpr uint32_t kVhwaNoData = 0;
constexpr uint32_t kVhwaData = 1;

} // namespace

Display::~Display()
{
    // Commands a framebuffer never completed: nothing holds them once the display is gone.
    std::lock_guard<std::mutex> guard(mVhwaHostLock);
    for (VhwaHostCommand &rCmd : maVhwaHostCommands)
        std::free(rCmd.pvCommand);
}

int Display::vhwaHostCommand(unsigned uScreenId, uint32_t uType, const void *pvBody, size_t cbBody)
{
    if (uScreenId >= mcMonitors)
        return VERR_INVALID_PARAMETER;
    ComPtr<IFramebuffer> pFramebuffer;
    {
        util::AutoReadLock alock(this);
        pFramebuffer = maFramebuffers[uScreenId].pFramebuffer;
    }
    if (!pFramebuffer)
        return VERR_NOT_IMPLEMENTED;
    auto *pu8Cmd = static_cast<uint8_t *>(std::calloc(1, kcbVhwaHeader + cbBody));
    if (!pu8Cmd)
        return VERR_NO_MEMORY;
    QuilVhwaCommand hdr{};
    hdr.enmCmd = uType;
    hdr.rc = VERR_GENERAL_FAILURE;
    hdr.iDisplay = uScreenId;
    std::memcpy(pu8Cmd, &hdr, sizeof(hdr));
    if (cbBody)
        std::memcpy(pu8Cmd + kcbVhwaHeader, pvBody, cbBody);

    // Only HostConstruct is run by the GUI later; it is on the list before the framebuffer sees
    // it, so its completion finds it however soon it comes.
    bool const fAsync = uType == kVhwaHostConstruct;
    if (fAsync)
    {
        std::lock_guard<std::mutex> guard(mVhwaHostLock);
        VhwaHostCommand *pFree = nullptr;
        for (VhwaHostCommand &rCmd : maVhwaHostCommands)
            if (!rCmd.pvCommand)
            {
                pFree = &rCmd;
                break;
            }
        if (!pFree)
        {
            std::free(pu8Cmd);
            return VERR_NO_MEMORY;
        }
        *pFree = {pu8Cmd, uScreenId};
    }
    HRESULT const hrc = pFramebuffer->ProcessVHWACommand(pu8Cmd);
    if (fAsync)
    {
        if (SUCCEEDED(hrc))
            return kVinfVhwaCmdPending;   // completed (and freed) through CompleteVHWACommand
        // Refused: no completion comes. Whether it is still listed decides who frees it.
        std::lock_guard<std::mutex> guard(mVhwaHostLock);
        for (VhwaHostCommand &rCmd : maVhwaHostCommands)
            if (rCmd.pvCommand == pu8Cmd)
            {
                rCmd = {};
                std::free(pu8Cmd);
            }
        return hrc == E_NOTIMPL ? VERR_NOT_IMPLEMENTED : VERR_GENERAL_FAILURE;
    }
    int32_t rc = VERR_NOT_IMPLEMENTED;
    if (SUCCEEDED(hrc))
        std::memcpy(&rc, pu8Cmd + offsetof(QuilVhwaCommand, rc), sizeof(rc));
    else if (hrc != E_NOTIMPL)
        rc = VERR_GENERAL_FAILURE;
    std::free(pu8Cmd);
    return rc;
}

bool Display::vhwaHostCommandCompleted(void *pvCommand)
{
    std::lock_guard<std::mutex> guard(mVhwaHostLock);
    for (VhwaHostCommand &rCmd : maVhwaHostCommands)
        if (pvCommand && rCmd.pvCommand == pvCommand)
        {
            QuilVhwaCommand hdr;
            std::memcpy(&hdr, pvCommand, sizeof(hdr));
            if (hdr.enmCmd == kVhwaHostConstruct)
            {
                util::AutoWriteLock alock(this);
                if (rCmd.uScreenId < kcMaxMonitors)
                    mafVhwaConstructed[rCmd.uScreenId] = RT_SUCCESS(hdr.rc);
            }
            quilcLogRel("Display: the 2D overlay of screen %u started: %Rrc\n", rCmd.uScreenId, hdr.rc);
            std::free(rCmd.pvCommand);
            rCmd = {};
            return true;
        }
    return false;
}

void Display::vhwaConstruct(unsigned uScreenId)
{
    if (uScreenId >= mcMonitors)
        return;
    auto const fNeeded = [this, uScreenId] {
        const void *pvFramebuffer = static_cast<IFramebuffer *>(maFramebuffers[uScreenId].pFramebuffer);
        return mpu8VhwaVRAM && pvFramebuffer && mapvVhwaConstructed[uScreenId] != pvFramebuffer;
    };
    {
        util::AutoReadLock alock(this);
        if (!fNeeded())
            return;   // the common case, on every refresh
    }
    SafeVMPointerQuiet ptrVM(parent());
    if (!ptrVM.isOk())
        return;
    VhwaConstructBody body{};
    {
        util::AutoWriteLock alock(this);
        const void *pvFramebuffer = static_cast<IFramebuffer *>(maFramebuffers[uScreenId].pFramebuffer);
        if (!fNeeded())
            return;
        mapvVhwaConstructed[uScreenId] = pvFramebuffer;
        mafVhwaConstructed[uScreenId] = false;
        quilcLogRel("Display: starting the 2D overlay of screen %u\n", uScreenId);
        body.pvVM = ptrVM.vm();
        body.pvVRAM = mpu8VhwaVRAM;
        body.cbVRAM = mcbVhwaVRAM;
    }
    vhwaHostCommand(uScreenId, kVhwaHostConstruct, &body, sizeof(body));
}

void Display::vhwaSaveScreens(SSMHANDLE *pSSM)
{
    for (unsigned i = 0; i < mcMonitors; i++)
    {
        bool fConstructed;
        {
            util::AutoReadLock alock(this);
            fConstructed = mafVhwaConstructed[i] && maFramebuffers[i].pFramebuffer;
        }
        SSMR3PutU32(pSSM, fConstructed ? kVhwaData : kVhwaNoData);
        if (fConstructed)
        {
            SSMHANDLE *pvSSM = pSSM;
            int const rc = vhwaHostCommand(i, kVhwaHostSave, &pvSSM, sizeof(pvSSM));
            if (RT_FAILURE(rc))
                quilcLogRel("Display: saving the 2D overlay of screen %u failed (%Rrc)\n", i, rc);
        }
    }
}

int Display::vhwaLoadScreens(SSMHANDLE *pSSM)
{
    for (unsigned i = 0; i < mcMonitors; i++)
    {
        uint32_t uMark = kVhwaNoData;
        int rc = SSMR3GetU32(pSSM, &uMark);
        if (rc == VERR_SSM_LOADED_TOO_MUCH && i == 0)
            return VINF_SUCCESS;   // saved without overlay data
        if (RT_FAILURE(rc))
            return rc;
        if (uMark == kVhwaNoData)
            continue;
        if (uMark != kVhwaData)
            return VERR_SSM_UNEXPECTED_DATA;
        SSMHANDLE *pvSSM = pSSM;
        rc = vhwaHostCommand(i, kVhwaHostLoad, &pvSSM, sizeof(pvSSM));
        if (rc == VERR_NOT_IMPLEMENTED)
            return SSMR3SetCfgError(pSSM, __FILE__, __LINE__, "Display::vhwaLoadScreens",
                                    "Screen %u was saved with 2D video acceleration, which its framebuffer lacks", i);
        if (RT_FAILURE(rc))
            return rc;
        util::AutoWriteLock alock(this);
        mafVhwaLoaded[i] = true;
    }
    return VINF_SUCCESS;
}

void Display::vhwaFinishLoad(unsigned uScreenId)
{
    if (uScreenId >= mcMonitors)
        return;
    {
        util::AutoReadLock alock(this);
        if (!mafVhwaLoaded[uScreenId])
            return;   // the common case, on every refresh
    }
    util::AutoWriteLock alock(this);
    DISPLAYFBINFO &rFb = maFramebuffers[uScreenId];
    const void *pvFramebuffer = static_cast<IFramebuffer *>(rFb.pFramebuffer);
    // The construct went out first, so the overlay knows the video memory when the mode comes.
    if (!mafVhwaLoaded[uScreenId] || !pvFramebuffer || mapvVhwaConstructed[uScreenId] != pvFramebuffer)
        return;
    mafVhwaLoaded[uScreenId] = false;
    quilcLogRel("Display: the 2D overlay of screen %u rebuilds its loaded surfaces\n", uScreenId);
    if (rFb.fQLVAEnabled && rFb.pu8FramebufferVRAM)
    {
        uint16_t const cBits = rFb.u16BitsPerPixel, fFlags = rFb.flags;
        uint8_t *pu8VRAM = rFb.pu8FramebufferVRAM;
        uint32_t const cbLine = rFb.u32LineSize, w = rFb.w, h = rFb.h;
        alock.release();
        handleDisplayResize(uScreenId, cBits, pu8VRAM, cbLine, w, h, fFlags);
    }
    else if (uScreenId == 0 && mLastAddress)
    {
        uint8_t *pu8VRAM = mLastAddress;
        uint32_t const cBits = mLastBitsPerPixel, cbLine = mLastBytesPerLine, w = mLastWidth, h = mLastHeight;
        uint16_t const fFlags = mLastFlags;
        alock.release();
        handleDisplayResize(0, cBits, pu8VRAM, cbLine, w, h, fFlags);
    }
}

void Display::vhwaResetScreens()
{
    for (unsigned i = 0; i < mcMonitors; i++)
    {
        bool fConstructed;
        {
            util::AutoReadLock alock(this);
            fConstructed = mafVhwaConstructed[i];
        }
        if (fConstructed)
            vhwaHostCommand(i, kVhwaHostReset, nullptr, 0);
    }
}
