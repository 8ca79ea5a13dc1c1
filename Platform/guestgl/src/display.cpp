// The display engine stand-in: one set of displays per process, staged changes that an apply
// moves into the displays, and the user-interface module found by name.
//
// Linux notes:
// - There is no display engine: the displays are records the test sets; an apply takes the
//   staged positions, sizes and depths as they are, without asking a driver.
// - A program of a guest machine in another process uses the machine's displays, and its
//   display-driver model kernel thunks reach the machine's adapter.
#include <guestgl/display.h>

#include <guestdev/guest-port.h>
#include <guestdev/machine-protocol.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

namespace {

// Everything the process knows about its displays, one instance behind guestDisplayState(). The
// lock covers all the fields. While a guest machine is active, enumeration and mode changes go to
// the machine instead of displays and staged, but dcs and the thunk choice are still kept here.
struct GuestDisplayState
{
    std::mutex lock;
    std::vector<guestgl::Display> displays;
    // Filled by ChangeDisplaySettingsExA and emptied by guestDisplayApply(). The order counts: of
    // two changes to the same display, the later one wins in the fields both name.
    std::vector<guestgl::StagedChange> staged;
    // Applies that went through, counted even when nothing was staged. A refused apply is not
    // counted, and SetDisplays starts again from 0.
    unsigned cApplies = 0;
    bool fUser32 = true;
    // When false, "USER32" is still found, but GetProcAddress answers null for
    // ChangeDisplaySettingsExA.
    bool fChangeEntry = true;
    // Not owned: the table is used in place, so it must stay alive for as long as it is set.
    const guestgl::KernelThunks *pThunks = nullptr;
    guestgl::PFNDISPLAYESCAPE pfnEscape = nullptr;
    void *pvEscapeUser = nullptr;
    // Called by the apply without the lock held. Null accepts any mode.
    guestgl::PFNDISPLAYMODECHECK pfnModeCheck = nullptr;
    void *pvModeCheckUser = nullptr;
    std::set<std::unique_ptr<std::string>> dcs;   // a device context is its display's name
};

GuestDisplayState &guestDisplayState()
{
    static GuestDisplayState s;
    return s;
}

/** The user-interface and graphics modules' handles: any non-null tokens. */
QuilGuestModule *guestDisplayUser32()
{
    // Only the address matters. Each of the two functions has its own static, so the two handles
    // differ and GetProcAddress can tell the modules apart.
    static char s_bToken;
    return reinterpret_cast<QuilGuestModule *>(&s_bToken);
}

QuilGuestModule *guestDisplayGdi32()
{
    static char s_bToken;
    return reinterpret_cast<QuilGuestModule *>(&s_bToken);
}

bool guestDisplayEqualNoCase(const char *psz1, const char *psz2)
{
    // Stops at the end of the shorter string. The casts are needed because tolower is undefined
    // for negative char values.
    for (; *psz1 && *psz2; psz1++, psz2++)
        if (std::tolower(static_cast<unsigned char>(*psz1)) != std::tolower(static_cast<unsigned char>(*psz2)))
            return false;
    // Equal only if both strings ended together: "user32" matches "USER32", while "user32.dll"
    // stops at '.' against the terminator and does not.
    return *psz1 == *psz2;
}

/** The display of that name (null or empty: the primary one); null when there is none. */
guestgl::Display *guestDisplayFind(GuestDisplayState &s, const char *pszName)
{
    // The name must match exactly, case included, and the first match wins. The pointer returned
    // leads into s.displays, so it may be used only while the caller holds the lock.
    for (guestgl::Display &display : s.displays)
        if (pszName && *pszName ? display.name == pszName : (display.fState & DISPLAY_DEVICE_PRIMARY_DEVICE) != 0)
            return &display;
    return nullptr;
}

/** One call on the guest machine's displays: its result, and the record it filled (the size
 *  of the caller's record at most). */
long guestDisplayMachine(guestdev::machine::DisplayRequest const &req, void *pvRecord, size_t cbRecord, long lFailed)
{
    namespace gm = guestdev::machine;
    std::vector<uint8_t> reply;
    // lFailed is the caller's own failure value, for example 0 for an enumeration or
    // DISP_CHANGE_FAILED for a mode change. It is returned when there is no answer and when the
    // answer cannot be read.
    if (!guestdev::PortMachineTransact(gm::kOpDisplay, gm::PackDisplayRequest(req), &reply))
        return lFailed;
    gm::Reader r(reply.data(), reply.size());
    uint32_t uResult = 0;
    std::vector<uint8_t> record;
    if (!r.U32(&uResult) || !r.Blob(&record, gm::kMaxDisplayRecord))
        return lFailed;
    // Only a record of exactly cbRecord bytes is copied. With any other size the caller's buffer
    // stays as it was, and the result is still returned.
    if (pvRecord && record.size() == cbRecord)
        std::memcpy(pvRecord, record.data(), cbRecord);
    // The result travels as an unsigned 32-bit value. Going through int32_t keeps negative codes
    // negative where long has 64 bits: 0xFFFFFFFE becomes -2, not 4294967294.
    return static_cast<long>(static_cast<int32_t>(uResult));
}

guestdev::machine::DisplayRequest guestDisplayRequest(uint32_t uOp, const char *pszName)
{
    guestdev::machine::DisplayRequest req;
    req.uOp = uOp;
    // Keeps a null name apart from an empty one, since both are sent as an empty string.
    req.fNoName = pszName ? 0 : 1;
    req.name = pszName ? pszName : "";
    return req;
}

/*
 * The display-driver model's kernel thunks of a program of a guest machine: the machine's
 * adapter answers them; the adapters this process opened are kept here.
 */

std::set<uint32_t> &guestDisplayMachineAdapters()
{
    static std::set<uint32_t> s_adapters;   // under the state's lock
    return s_adapters;
}

// Takes the state's lock itself, so it must not be called with the lock held: the mutex is not
// recursive.
bool guestDisplayMachineAdapterOpen(uint32_t hAdapter)
{
    GuestDisplayState &s = guestDisplayState();
    std::lock_guard<std::mutex> guard(s.lock);
    return guestDisplayMachineAdapters().count(hAdapter) != 0;
}

// Turns the device context back into its display's name, has the machine open that display's
// adapter, and notes the handle so that the close, escape and invalidate thunks accept it.
QUILNTSTATUS guestKmtOpenAdapterFromHdc(D3DKMT_OPENADAPTERFROMHDC *pData)
{
    if (!pData)
        return QUIL_STATUS_INVALID_PARAMETER;
    // Takes and releases the state's lock, so it has to come before the guard further down. An
    // unknown or deleted device context gives an empty name.
    std::string const name = guestgl::DeviceContextDisplay(pData->hDc);
    if (name.empty())
        return QUIL_STATUS_INVALID_PARAMETER;
    // The machine's answer: the adapter handle first, then the video present source.
    uint32_t au32[2] = {};
    auto const rc = static_cast<QUILNTSTATUS>(
        guestDisplayMachine(guestDisplayRequest(guestdev::machine::kDispKmtOpen, name.c_str()), au32, sizeof(au32),
                            QUIL_STATUS_NOT_SUPPORTED));
    if (rc != QUIL_STATUS_SUCCESS)
        return rc;
    pData->hAdapter = au32[0];
    // The same identifier for every adapter, so callers cannot tell adapters apart by it.
    pData->AdapterLuid[0] = 1;
    pData->AdapterLuid[1] = 0;
    pData->VidPnSourceId = au32[1];
    GuestDisplayState &s = guestDisplayState();
    std::lock_guard<std::mutex> guard(s.lock);
    guestDisplayMachineAdapters().insert(au32[0]);
    return QUIL_STATUS_SUCCESS;
}

// Fills the slot for opening by display name: GetProcAddress still finds an entry there, and
// calling it reports that it is not supported.
QUILNTSTATUS guestKmtUnused(void *)
{
    return QUIL_STATUS_NOT_SUPPORTED;
}

QUILNTSTATUS guestKmtCloseAdapter(const D3DKMT_CLOSEADAPTER *pData)
{
    {
        GuestDisplayState &s = guestDisplayState();
        std::lock_guard<std::mutex> guard(s.lock);
        // The erase is both the test and the removal, under one lock, so of two threads closing
        // the same handle only one goes on to the machine. The handle is gone here even if the
        // machine then refuses the close.
        if (!pData || !guestDisplayMachineAdapters().erase(pData->hAdapter))
            return QUIL_STATUS_INVALID_HANDLE;
    }
    auto req = guestDisplayRequest(guestdev::machine::kDispKmtClose, nullptr);
    req.iNum = pData->hAdapter;
    return static_cast<QUILNTSTATUS>(guestDisplayMachine(req, nullptr, 0, QUIL_STATUS_NOT_SUPPORTED));
}

QUILNTSTATUS guestKmtEscape(const D3DKMT_ESCAPE *pData)
{
    if (!pData || !guestDisplayMachineAdapterOpen(pData->hAdapter))
        return QUIL_STATUS_INVALID_HANDLE;
    // The machine's programs make no devices or contexts: an escape goes to the adapter.
    if (pData->Type != D3DKMT_ESCAPE_DRIVERPRIVATE || pData->hDevice || pData->hContext
        || (pData->PrivateDriverDataSize && !pData->pPrivateDriverData)
        || pData->PrivateDriverDataSize > guestdev::machine::kMaxDisplayRecord)
        return QUIL_STATUS_INVALID_PARAMETER;
    auto req = guestDisplayRequest(guestdev::machine::kDispKmtEscape, nullptr);
    req.iNum = pData->hAdapter;
    req.fFlags = pData->Flags;
    // May be null when the size is 0; the escape is then sent with an empty record and nothing is
    // copied back.
    auto *const pb = static_cast<uint8_t *>(pData->pPrivateDriverData);
    if (pb)
        req.record.assign(pb, pb + pData->PrivateDriverDataSize);
    // The private data as the miniport left it comes back in place.
    return static_cast<QUILNTSTATUS>(
        guestDisplayMachine(req, pb, pData->PrivateDriverDataSize, QUIL_STATUS_NOT_SUPPORTED));
}

QUILNTSTATUS guestKmtInvalidate(const D3DKMT_INVALIDATEACTIVEVIDPN *pData)
{
    if (!pData || !guestDisplayMachineAdapterOpen(pData->hAdapter))
        return QUIL_STATUS_INVALID_HANDLE;
    if ((pData->PrivateDriverDataSize && !pData->pPrivateDriverData)
        || pData->PrivateDriverDataSize > guestdev::machine::kMaxDisplayRecord)
        return QUIL_STATUS_INVALID_PARAMETER;
    // Unlike an escape, this passes no buffer for the answer, so the caller's private data is only
    // read.
    auto req = guestDisplayRequest(guestdev::machine::kDispKmtInvalidate, nullptr);
    req.iNum = pData->hAdapter;
    auto const *pb = static_cast<const uint8_t *>(pData->pPrivateDriverData);
    if (pb)
        req.record.assign(pb, pb + pData->PrivateDriverDataSize);
    return static_cast<QUILNTSTATUS>(guestDisplayMachine(req, nullptr, 0, QUIL_STATUS_NOT_SUPPORTED));
}

// Filled by position, so the order must follow the fields of KernelThunks. It is static because
// callers receive pointers taken from it.
guestgl::KernelThunks const g_machineKernelThunks = {guestKmtOpenAdapterFromHdc, guestKmtUnused, guestKmtCloseAdapter,
                                                      guestKmtEscape, guestKmtInvalidate};

/** The kernel thunks "gdi32" hands out: those a test set, else a machine's (null: none). */
const guestgl::KernelThunks *guestDisplayThunks(const GuestDisplayState &s)
{
    // A table set by a test comes first, even in a program of a guest machine.
    if (s.pThunks)
        return s.pThunks;
    return guestdev::PortMachineActive() ? &g_machineKernelThunks : nullptr;
}

/** Moves the staged changes into the displays, all or, when the driver refuses one, none. */
long guestDisplayApply()
{
    GuestDisplayState &s = guestDisplayState();
    std::unique_lock<std::mutex> guard(s.lock);
    // Taken out before the check, so a refused apply drops the staged changes too; they have to be
    // staged again. The clear follows because a moved-from vector has no specified content.
    std::vector<guestgl::StagedChange> staged = std::move(s.staged);
    s.staged.clear();
    if (guestgl::PFNDISPLAYMODECHECK const pfnCheck = s.pfnModeCheck)
    {
        void *const pvUser = s.pvModeCheckUser;
        // The check may call back into functions here that take the same lock, which would
        // deadlock if it were still held. Changes staged meanwhile wait for the next apply.
        guard.unlock();
        // Every change is checked before the first is applied: if the second of three is refused,
        // the first has not touched its display either.
        for (guestgl::StagedChange const &change : staged)
            if (!pfnCheck(pvUser, change.device, change.mode))
                return DISP_CHANGE_BADMODE;
        guard.lock();
    }
    for (guestgl::StagedChange const &change : staged)
    {
        // Looked up only now, because SetDisplays may have replaced the list while the lock was
        // released. A change whose display is gone is skipped and the others still apply.
        guestgl::Display *pDisplay = guestDisplayFind(s, change.device.c_str());
        if (!pDisplay)
            continue;
        // Only fields named in dmFields are taken. A 1024x768 display with a staged DM_POSITION of
        // (1024, 0) moves there and keeps its size and depth.
        if (change.mode.dmFields & DM_POSITION)
        {
            pDisplay->x = change.mode.dmPosition.x;
            pDisplay->y = change.mode.dmPosition.y;
        }
        if (change.mode.dmFields & DM_PELSWIDTH)
            pDisplay->cx = change.mode.dmPelsWidth;
        if (change.mode.dmFields & DM_PELSHEIGHT)
            pDisplay->cy = change.mode.dmPelsHeight;
        if (change.mode.dmFields & DM_BITSPERPEL)
            pDisplay->cBits = change.mode.dmBitsPerPel;
    }
    s.cApplies++;
    return DISP_CHANGE_SUCCESSFUL;
}

} // namespace

bool EnumDisplayDevicesA(const char *pszDevice, uint32_t iDevNum, DISPLAY_DEVICEA *pDevice, uint32_t)
{
    if (guestdev::PortMachineActive())
    {
        // Only the displays themselves are listed; asking for what is attached to a named device
        // fails in both branches.
        if (pszDevice || !pDevice)
            return false;
        auto req = guestDisplayRequest(guestdev::machine::kDispEnumDevices, nullptr);
        req.iNum = iDevNum;
        // The answer overwrites the whole record, so the caller's cb is saved and put back.
        uint32_t const cb = pDevice->cb;
        bool const fOk = guestDisplayMachine(req, pDevice, sizeof(*pDevice), 0) != 0;
        pDevice->cb = cb;
        return fOk;
    }
    GuestDisplayState &s = guestDisplayState();
    std::lock_guard<std::mutex> guard(s.lock);
    // A false return is also how callers find the end: with two displays, indexes 0 and 1 succeed
    // and 2 fails.
    if (pszDevice || !pDevice || iDevNum >= s.displays.size())
        return false;
    guestgl::Display const &display = s.displays[iDevNum];
    uint32_t const cb = pDevice->cb;
    std::memset(pDevice, 0, sizeof(*pDevice));
    pDevice->cb = cb;
    // Copying at most one byte less than the field leaves the last zero from the memset, so a long
    // name is cut but still terminated.
    std::strncpy(pDevice->DeviceName, display.name.c_str(), sizeof(pDevice->DeviceName) - 1);
    std::strncpy(pDevice->DeviceString, display.deviceString.c_str(), sizeof(pDevice->DeviceString) - 1);
    pDevice->StateFlags = display.fState;
    return true;
}

bool EnumDisplaySettingsA(const char *pszDeviceName, uint32_t iModeNum, DEVMODEA *pDevMode)
{
    if (guestdev::PortMachineActive())
    {
        if (!pDevMode)
            return false;
        auto req = guestDisplayRequest(guestdev::machine::kDispEnumSettings, pszDeviceName);
        req.iNum = iModeNum;
        uint16_t const cbSize = pDevMode->dmSize;
        bool const fOk = guestDisplayMachine(req, pDevMode, sizeof(*pDevMode), 0) != 0;
        pDevMode->dmSize = cbSize;
        return fOk;
    }
    GuestDisplayState &s = guestDisplayState();
    std::lock_guard<std::mutex> guard(s.lock);
    guestgl::Display const *pDisplay = guestDisplayFind(s, pszDeviceName);
    // Registry and current settings answer from the same record, so a staged change shows in
    // neither until it is applied. There is no list of modes to walk by number.
    if (!pDisplay || !pDevMode || (iModeNum != ENUM_REGISTRY_SETTINGS && iModeNum != ENUM_CURRENT_SETTINGS))
        return false;
    uint16_t const cbSize = pDevMode->dmSize;
    std::memset(pDevMode, 0, sizeof(*pDevMode));
    pDevMode->dmSize = cbSize;
    std::strncpy(pDevMode->dmDeviceName, pDisplay->name.c_str(), sizeof(pDevMode->dmDeviceName) - 1);
    pDevMode->dmFields = DM_POSITION | DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
    pDevMode->dmPosition = {pDisplay->x, pDisplay->y};
    pDevMode->dmBitsPerPel = pDisplay->cBits;
    pDevMode->dmPelsWidth = pDisplay->cx;
    pDevMode->dmPelsHeight = pDisplay->cy;
    return true;
}

long ChangeDisplaySettingsExA(const char *pszDeviceName, DEVMODEA *pDevMode, void *, uint32_t fFlags, void *)
{
    // With no device, no mode and no flags, the call means "apply what is staged". It does not
    // loop, because ChangeDisplaySettingsA comes back here only with a mode.
    if (!pszDeviceName && !pDevMode && !fFlags)
        return ChangeDisplaySettingsA(nullptr, 0);
    if (guestdev::PortMachineActive())
    {
        if (!pDevMode)
            return DISP_CHANGE_BADPARAM;
        auto req = guestDisplayRequest(guestdev::machine::kDispChangeEx, pszDeviceName);
        auto const *pb = reinterpret_cast<const uint8_t *>(pDevMode);
        // Sent as the raw bytes of the whole structure, whatever dmSize says.
        req.record.assign(pb, pb + sizeof(*pDevMode));
        req.fFlags = fFlags;
        return guestDisplayMachine(req, nullptr, 0, DISP_CHANGE_FAILED);
    }
    GuestDisplayState &s = guestDisplayState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!pDevMode || !guestDisplayFind(s, pszDeviceName))
        return DISP_CHANGE_BADPARAM;
    // A null name is stored as an empty one, which guestDisplayFind also reads as the primary
    // display. The flags are only recorded; the apply does not look at them, nor is the mode
    // checked before then.
    s.staged.push_back({pszDeviceName ? pszDeviceName : "", *pDevMode, fFlags});
    return DISP_CHANGE_SUCCESSFUL;
}

long ChangeDisplaySettingsA(DEVMODEA *pDevMode, uint32_t fFlags)
{
    if (pDevMode)
    {
        // The primary display at once: the change staged alone, then applied.
        long const lRc = ChangeDisplaySettingsExA(nullptr, pDevMode, nullptr, fFlags, nullptr);
        // The inner call has no mode, so it goes to the apply branch below. That apply takes
        // everything staged by then, including earlier changes to other displays. If staging
        // failed, nothing is applied.
        return lRc == DISP_CHANGE_SUCCESSFUL ? ChangeDisplaySettingsA(nullptr, 0) : lRc;
    }
    if (fFlags)
        return DISP_CHANGE_BADPARAM;
    if (guestdev::PortMachineActive())
        return guestDisplayMachine(guestDisplayRequest(guestdev::machine::kDispApply, nullptr), nullptr, 0,
                                   DISP_CHANGE_FAILED);
    return guestDisplayApply();
}

void *CreateDCA(const char *, const char *pszDevice, const char *, const void *)
{
    bool fMachineDisplay = false;
    if (pszDevice && guestdev::PortMachineActive())
    {
        // A display of the machine's.
        DISPLAY_DEVICEA device;
        // Asks for one display after another until the name matches or the machine refuses an
        // index.
        for (uint32_t i = 0; !fMachineDisplay; i++)
        {
            std::memset(&device, 0, sizeof(device));
            device.cb = sizeof(device);
            if (!EnumDisplayDevicesA(nullptr, i, &device, 0))
                break;
            // The record came as bytes from the machine, so the terminator is ensured before
            // strcmp.
            device.DeviceName[sizeof(device.DeviceName) - 1] = '\0';
            fMachineDisplay = std::strcmp(device.DeviceName, pszDevice) == 0;
        }
        if (!fMachineDisplay)
            return nullptr;
    }
    // Locked only after the search above, since EnumDisplayDevicesA can take the same lock.
    GuestDisplayState &s = guestDisplayState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!pszDevice || (!fMachineDisplay && !guestDisplayFind(s, pszDevice)))
        return nullptr;
    auto pName = std::make_unique<std::string>(pszDevice);
    // The string's address is the handle. It is read before the move, which leaves pName null, and
    // it stays valid because the set moves only the pointer. Two contexts on one display get
    // separate strings and so separate handles.
    void *const hDc = pName.get();
    s.dcs.insert(std::move(pName));
    return hDc;
}

int DeleteDC(void *hDc)
{
    GuestDisplayState &s = guestDisplayState();
    std::lock_guard<std::mutex> guard(s.lock);
    // Compares addresses without following hDc, so a null, foreign or already deleted handle just
    // gives 0.
    for (auto it = s.dcs.begin(); it != s.dcs.end(); ++it)
        if (it->get() == hDc)
        {
            s.dcs.erase(it);
            return 1;
        }
    return 0;
}

int ExtEscape(void *, int iEscape, int cbInput, const char *pvInput, int, char *)
{
    if (guestdev::PortMachineActive())
    {
        // The machine's display driver takes it (input only: no escape answers with data here).
        if (cbInput < 0 || (cbInput > 0 && !pvInput) || uint32_t(cbInput) > guestdev::machine::kMaxDisplayRecord)
            return 0;
        auto req = guestDisplayRequest(guestdev::machine::kDispEscape, nullptr);
        req.iNum = static_cast<uint32_t>(iEscape);
        if (cbInput)
            req.record.assign(pvInput, pvInput + cbInput);
        return static_cast<int>(guestDisplayMachine(req, nullptr, 0, 0));
    }
    // Function and user pointer are copied together under the lock, so they belong to the same
    // SetDisplayEscape call. The call itself runs unlocked and may use the other functions here.
    guestgl::PFNDISPLAYESCAPE pfnEscape;
    void *pvUser;
    {
        GuestDisplayState &s = guestDisplayState();
        std::lock_guard<std::mutex> guard(s.lock);
        pfnEscape = s.pfnEscape;
        pvUser = s.pvEscapeUser;
    }
    if (!pfnEscape || cbInput < 0)
        return 0;
    return pfnEscape(pvUser, static_cast<uint32_t>(iEscape), pvInput, static_cast<uint32_t>(cbInput));
}

QuilGuestModule *GetModuleHandleA(const char *pszModule)
{
    GuestDisplayState &s = guestDisplayState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!pszModule)
        return nullptr;
    if (guestDisplayEqualNoCase(pszModule, "USER32"))
        return s.fUser32 ? guestDisplayUser32() : nullptr;
    // "gdi32" exists only while there are kernel thunks to hand out: without a test's table or an
    // active machine, it is reported as not loaded.
    if (guestDisplayEqualNoCase(pszModule, "gdi32"))
        return guestDisplayThunks(s) ? guestDisplayGdi32() : nullptr;
    return nullptr;
}

void *GetProcAddress(QuilGuestModule *hModule, const char *pszProc)
{
    GuestDisplayState &s = guestDisplayState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!pszProc)
        return nullptr;
    // The thunks are asked for again because they may have been withdrawn since the handle was
    // given out. An old handle then fails the USER32 test below and gets null.
    if (hModule == guestDisplayGdi32() && guestDisplayThunks(s))
    {
        guestgl::KernelThunks const &t = *guestDisplayThunks(s);
        struct
        {
            const char *pszName;
            void *pfn;
        } const aEntries[] = {
            { "D3DKMTOpenAdapterFromHdc", reinterpret_cast<void *>(t.pfnOpenAdapterFromHdc) },
            { "D3DKMTOpenAdapterFromGdiDisplayName", reinterpret_cast<void *>(t.pfnOpenAdapterFromGdiDisplayName) },
            { "D3DKMTCloseAdapter", reinterpret_cast<void *>(t.pfnCloseAdapter) },
            { "D3DKMTEscape", reinterpret_cast<void *>(t.pfnEscape) },
            { "D3DKMTInvalidateActiveVidPn", reinterpret_cast<void *>(t.pfnInvalidateActiveVidPn) },
        };
        // Procedure names are compared with case, unlike module names. A null pointer in a test's
        // table reads as a missing procedure.
        for (auto const &e : aEntries)
            if (std::strcmp(pszProc, e.pszName) == 0)
                return e.pfn;
        return nullptr;
    }
    if (hModule != guestDisplayUser32())
        return nullptr;
    if (std::strcmp(pszProc, "EnumDisplayDevicesA") == 0)
        return reinterpret_cast<void *>(&EnumDisplayDevicesA);
    if (std::strcmp(pszProc, "ChangeDisplaySettingsExA") == 0 && s.fChangeEntry)
        return reinterpret_cast<void *>(&ChangeDisplaySettingsExA);
    return nullptr;
}

namespace guestgl {

// Also forgets staged changes and the apply count. The hooks, the thunks, the module settings and
// open device contexts stay as they were.
void SetDisplays(const std::vector<Display> &displays)
{
    GuestDisplayState &s = guestDisplayState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.displays = displays;
    s.staged.clear();
    s.cApplies = 0;
}

std::vector<Display> Displays()
{
    GuestDisplayState &s = guestDisplayState();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.displays;
}

// A copy, in the order of staging. Changes sent to a guest machine do not appear here.
std::vector<StagedChange> StagedChanges()
{
    GuestDisplayState &s = guestDisplayState();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.staged;
}

unsigned ApplyCount()
{
    GuestDisplayState &s = guestDisplayState();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.cApplies;
}

void SetUserModule(bool fLoaded, bool fHasChangeEntry)
{
    GuestDisplayState &s = guestDisplayState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.fUser32 = fLoaded;
    s.fChangeEntry = fHasChangeEntry;
}

void SetKernelThunks(const KernelThunks *pThunks)
{
    GuestDisplayState &s = guestDisplayState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.pThunks = pThunks;
}

// Null removes the handler, and ExtEscape then returns 0. While a guest machine is active the
// handler is not called, as escapes go to the machine.
void SetDisplayEscape(PFNDISPLAYESCAPE pfnEscape, void *pvUser)
{
    GuestDisplayState &s = guestDisplayState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.pfnEscape = pfnEscape;
    s.pvEscapeUser = pvUser;
}

// Takes effect at the next apply, also for changes already staged.
void SetModeCheck(PFNDISPLAYMODECHECK pfnCheck, void *pvUser)
{
    GuestDisplayState &s = guestDisplayState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.pfnModeCheck = pfnCheck;
    s.pvModeCheckUser = pvUser;
}

// Returns a copy, so the name outlives a DeleteDC. The empty string for an unknown handle is what
// guestKmtOpenAdapterFromHdc tests for.
std::string DeviceContextDisplay(void *hDc)
{
    GuestDisplayState &s = guestDisplayState();
    std::lock_guard<std::mutex> guard(s.lock);
    for (auto const &pName : s.dcs)
        if (pName.get() == hDc)
            return *pName;
    return std::string();
}

} // namespace guestgl
