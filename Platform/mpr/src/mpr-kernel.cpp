// Drive links and device controls of the guest's programs, through the guest device port: the
// links are the guest machine's kernel names "\??\X:", the devices its drivers' devices.
//
// Linux notes:
// - Drive links are global to the guest machine (no logon-session name spaces) and cannot be
//   stacked: defining a drive that is linked fails with ERROR_ALREADY_EXISTS; removing one
//   always asks for the exact target.
// - The device port carries one buffer per control: a control's input and output share a
//   buffer of the larger size, so the driver sees that size as the input's.
// - Without a guest machine (QUIL_GUEST_MACHINE) there are no links and no devices: the calls
//   fail with ERROR_FILE_NOT_FOUND.
#include <mpr/mpr-kernel.h>

#include <guestdev/guest-port.h>
#include <guestdev/machine-protocol.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace mpr {
namespace {

thread_local uint32_t t_uLastError = 0;

namespace gm = guestdev::machine;

bool fail(uint32_t uError)
{
    t_uLastError = uError;
    return false;
}

std::u16string wideOf(const char16_t *pwsz)
{
    return pwsz ? std::u16string(pwsz) : std::u16string();
}

void blobWide(gm::Writer &w, const std::u16string &str)
{
    std::vector<uint8_t> ab;
    for (char16_t wc : str)
    {
        ab.push_back(static_cast<uint8_t>(wc));
        ab.push_back(static_cast<uint8_t>(wc >> 8));
    }
    w.Blob(ab.data(), static_cast<uint32_t>(ab.size()));
}

/** "X:" in any letter case as the link's name ("X:"), or empty when it is no drive. */
std::u16string driveName(const char16_t *pwszDevice)
{
    std::u16string name = wideOf(pwszDevice);
    if (name.size() != 2 || name[1] != u':')
        return {};
    if (name[0] >= u'a' && name[0] <= u'z')
        name[0] = char16_t(name[0] - u'a' + u'A');
    if (name[0] < u'A' || name[0] > u'Z')
        return {};
    return name;
}

/** One link request to the machine: its error, and the target for a query. */
uint32_t dosDeviceCall(uint32_t uOp, const std::u16string &name, const std::u16string &target, std::u16string *pTarget)
{
    gm::Writer w;
    w.U32(uOp);
    blobWide(w, name);
    blobWide(w, target);
    std::vector<uint8_t> reply;
    if (!guestdev::PortMachineTransact(gm::kOpDosDevice, w.Data(), &reply))
        return ERROR_FILE_NOT_FOUND;
    gm::Reader r(reply.data(), reply.size());
    uint32_t uError = 0;
    std::vector<uint8_t> abTarget;
    if (!r.U32(&uError) || !r.Blob(&abTarget))
        return guestdev::kPortErrorGenFailure;
    if (pTarget)
    {
        pTarget->clear();
        for (size_t i = 0; i + 1 < abTarget.size(); i += 2)
            pTarget->push_back(char16_t(abTarget[i] | abTarget[i + 1] << 8));
    }
    return uError;
}

} // namespace

uint32_t GetLastError() noexcept
{
    return t_uLastError;
}

void SetLastError(uint32_t uError) noexcept
{
    t_uLastError = uError;
}

bool DefineDosDeviceW(uint32_t fFlags, const char16_t *pwszDevice, const char16_t *pwszTarget) noexcept
{
    std::u16string const name = driveName(pwszDevice);
    if (name.empty() || !(fFlags & DDD_RAW_TARGET_PATH) || !pwszTarget || !*pwszTarget)
        return fail(ERROR_INVALID_PARAMETER);
    uint32_t const uOp = fFlags & DDD_REMOVE_DEFINITION ? gm::kDosRemove : gm::kDosDefine;
    uint32_t const uError = dosDeviceCall(uOp, name, pwszTarget, nullptr);
    return uError ? fail(uError) : true;
}

uint32_t QueryDosDeviceW(const char16_t *pwszDevice, char16_t *pwszTarget, uint32_t cchMax) noexcept
{
    std::u16string const name = driveName(pwszDevice);
    if (name.empty() || !pwszTarget)
        return fail(pwszDevice ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_PARAMETER), 0;
    std::u16string target;
    if (uint32_t const uError = dosDeviceCall(gm::kDosQuery, name, {}, &target))
        return fail(uError), 0;
    if (target.size() + 2 > cchMax)
        return fail(ERROR_INSUFFICIENT_BUFFER), 0;
    std::memcpy(pwszTarget, target.data(), target.size() * sizeof(char16_t));
    pwszTarget[target.size()] = u'\0';
    pwszTarget[target.size() + 1] = u'\0';
    return static_cast<uint32_t>(target.size() + 2);
}

HANDLE CreateFileW(const char16_t *pwszName, uint32_t, uint32_t, void *, uint32_t, uint32_t, HANDLE) noexcept
{
    std::string name;
    for (const char16_t *pwc = pwszName ? pwszName : u""; *pwc; pwc++)
    {
        if (*pwc > 0x7F)
            return fail(ERROR_FILE_NOT_FOUND), INVALID_HANDLE_VALUE;   // device names are ASCII
        name.push_back(static_cast<char>(*pwc));
    }
    uint32_t uError = 0;
    intptr_t const h = QuilGuestPortOpen(name.c_str(), &uError);
    if (h == -1)
        return fail(uError ? uError : ERROR_FILE_NOT_FOUND), INVALID_HANDLE_VALUE;
    return reinterpret_cast<HANDLE>(h);
}

bool DeviceIoControl(HANDLE hDevice, uint32_t uCode, const void *pvIn, uint32_t cbIn, void *pvOut, uint32_t cbOut,
                     uint32_t *pcbReturned, void *pOverlapped) noexcept
{
    if (pcbReturned)
        *pcbReturned = 0;
    if (pOverlapped || hDevice == INVALID_HANDLE_VALUE || (cbIn && !pvIn) || (cbOut && !pvOut))
        return fail(ERROR_INVALID_PARAMETER);
    std::vector<uint8_t> buf(std::max(cbIn, cbOut), 0);
    if (cbIn)
        std::memcpy(buf.data(), pvIn, cbIn);
    uint32_t cbReturned = 0;
    uint32_t const uError = QuilGuestPortIoControl(reinterpret_cast<intptr_t>(hDevice), uCode, buf.data(),
                                                   static_cast<uint32_t>(buf.size()), &cbReturned);
    if (uError)
        return fail(uError);
    cbReturned = std::min(cbReturned, cbOut);
    if (cbReturned)
        std::memcpy(pvOut, buf.data(), cbReturned);
    if (pcbReturned)
        *pcbReturned = cbReturned;
    return true;
}

bool CloseHandle(HANDLE hObject) noexcept
{
    if (!hObject || hObject == INVALID_HANDLE_VALUE)
        return fail(guestdev::kPortErrorInvalidHandle);
    QuilGuestPortClose(reinterpret_cast<intptr_t>(hObject));
    return true;
}

} // namespace mpr
