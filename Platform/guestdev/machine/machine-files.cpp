// Drive links and file reads of guest programs: links live in the simulated kernel's object
// names, so a file opened below "\??\X:" reaches the device the link names; a read opens the
// file as the asking connection's process, as the program's own file calls would.
#include "machine-files.h"

#include <guestdev/guest-port.h>

#include <nt/io.h>
#include <nt/sim.h>
#include <nt/status.h>

#include <algorithm>
#include <string>

namespace guestmachine {
namespace {

namespace gm = guestdev::machine;

constexpr uint32_t kMachineErrorFileNotFound = 2;
constexpr uint32_t kMachineErrorAlreadyExists = 183;

std::u16string machineWide(const std::vector<uint8_t> &ab)
{
    std::u16string str(ab.size() / 2, u'\0');
    for (size_t i = 0; i < str.size(); i++)
        str[i] = char16_t(ab[2 * i] | ab[2 * i + 1] << 8);
    while (!str.empty() && str.back() == u'\0')
        str.pop_back();
    return str;
}

void machineBlobWide(gm::Writer &w, const std::u16string &str)
{
    std::vector<uint8_t> ab;
    for (char16_t wc : str)
    {
        ab.push_back(uint8_t(wc));
        ab.push_back(uint8_t(wc >> 8));
    }
    w.Blob(ab.data(), uint32_t(ab.size()));
}

/** The platform error of a status a file open or read ends with. */
uint32_t machineFileError(NTSTATUS rc)
{
    switch (static_cast<uint32_t>(rc))
    {
        case 0xC0000034: return 2;    // STATUS_OBJECT_NAME_NOT_FOUND
        case 0xC000003A: return 3;    // STATUS_OBJECT_PATH_NOT_FOUND
        case 0xC00000CC: return 67;   // STATUS_BAD_NETWORK_NAME
        case 0xC0000022: return 5;    // STATUS_ACCESS_DENIED
        case 0xC00000BA: return 5;    // STATUS_FILE_IS_A_DIRECTORY
        default: return guestdev::kPortErrorGenFailure;
    }
}

/** Whether an open file is a folder (its standard information says so). */
bool machineIsFolder(ntsim::Process &proc, HANDLE hFile)
{
    constexpr ULONG kuFileStandardInformation = 5;
    constexpr size_t koffDirectory = 21;   // after the sizes, the link count and the delete flag
    uint8_t ab[24] = {};
    ULONG cbDone = 0;
    return proc.QueryInformation(hFile, kuFileStandardInformation, ab, sizeof(ab), &cbDone) == STATUS_SUCCESS
        && cbDone > koffDirectory && ab[koffDirectory];
}

} // namespace

bool MachineDosDeviceCall(gm::Reader &r, gm::Writer &w)
{
    uint32_t uOp = 0;
    std::vector<uint8_t> abName, abTarget;
    if (!r.U32(&uOp) || !r.Blob(&abName, 1024) || !r.Blob(&abTarget, 1024) || r.Left())
        return false;
    std::u16string const link = u"\\??\\" + machineWide(abName);
    std::u16string const target = machineWide(abTarget);
    std::u16string current;
    bool const fLinked = ntsim::SymbolicLinkTarget(link.c_str(), &current);
    uint32_t uError = 0;
    switch (uOp)
    {
        case gm::kDosDefine:
        {
            UNICODE_STRING name{USHORT(link.size() * 2), USHORT(link.size() * 2), const_cast<char16_t *>(link.data())};
            UNICODE_STRING dest{USHORT(target.size() * 2), USHORT(target.size() * 2),
                                const_cast<char16_t *>(target.data())};
            uError = target.empty() ? guestdev::kPortErrorInvalidParameter
                   : IoCreateSymbolicLink(&name, &dest) == STATUS_SUCCESS ? 0 : kMachineErrorAlreadyExists;
            break;
        }
        case gm::kDosRemove:
        {
            UNICODE_STRING name{USHORT(link.size() * 2), USHORT(link.size() * 2), const_cast<char16_t *>(link.data())};
            uError = fLinked && current == target && IoDeleteSymbolicLink(&name) == STATUS_SUCCESS ? 0
                                                                                                    : kMachineErrorFileNotFound;
            break;
        }
        case gm::kDosQuery:
            uError = fLinked ? 0 : kMachineErrorFileNotFound;
            break;
        default:
            return false;
    }
    w.U32(uError);
    machineBlobWide(w, uError || uOp != gm::kDosQuery ? std::u16string() : current);
    return true;
}

bool MachineReadFileCall(ntsim::Process &proc, gm::Reader &r, gm::Writer &w)
{
    std::vector<uint8_t> abName;
    if (!r.Blob(&abName, 4096) || r.Left())
        return false;
    std::u16string const name = machineWide(abName);
    ntsim::CreateParams params;
    params.access = 0x80000000;   // read
    params.options |= 0x40;       // a file, not a folder
    HANDLE hFile = nullptr;
    NTSTATUS rc = proc.Create(name.c_str(), &hFile, params);
    if (rc == STATUS_SUCCESS && machineIsFolder(proc, hFile))
    {
        // A file system that opened a folder all the same: a folder has no bytes to read.
        proc.Close(hFile);
        rc = NTSTATUS(0xC00000BA);   // STATUS_FILE_IS_A_DIRECTORY
    }
    std::vector<uint8_t> data;
    if (rc == STATUS_SUCCESS)
    {
        uint8_t ab[65536];
        for (;;)
        {
            ULONG cbRead = 0;
            rc = proc.ReadAt(hFile, data.size(), ab, sizeof(ab), &cbRead);
            if (rc == STATUS_END_OF_FILE || (rc == STATUS_SUCCESS && !cbRead))
            {
                rc = STATUS_SUCCESS;
                break;
            }
            if (rc != STATUS_SUCCESS)
                break;
            if (data.size() + cbRead > gm::kMaxReadFile)
            {
                rc = STATUS_UNSUCCESSFUL;   // too big to answer: nothing rather than a part
                break;
            }
            data.insert(data.end(), ab, ab + cbRead);
        }
        proc.Close(hFile);
    }
    uint32_t const uError = rc == STATUS_SUCCESS ? 0 : machineFileError(rc);
    w.U32(uError);
    w.Blob(data.data(), uError ? 0 : uint32_t(data.size()));
    return true;
}

bool MachineWriteFileCall(ntsim::Process &proc, gm::Reader &r, gm::Writer &w)
{
    std::vector<uint8_t> abName, data;
    if (!r.Blob(&abName, 4096) || !r.Blob(&data, gm::kMaxReadFile) || r.Left())
        return false;
    std::u16string const name = machineWide(abName);
    ntsim::CreateParams params;
    params.access = 0x40000000;   // write
    params.share = 0;
    params.disposition = 5;       // overwrite if it is there, create if not
    HANDLE hFile = nullptr;
    NTSTATUS rc = proc.Create(name.c_str(), &hFile, params);
    if (rc == STATUS_SUCCESS)
    {
        for (size_t off = 0; rc == STATUS_SUCCESS && off < data.size();)
        {
            ULONG cbWritten = 0;
            ULONG const cb = ULONG(std::min<size_t>(data.size() - off, 65536));
            rc = proc.WriteAt(hFile, off, data.data() + off, cb, &cbWritten);
            if (rc == STATUS_SUCCESS && !cbWritten)
                rc = STATUS_UNSUCCESSFUL;   // a device that takes nothing would never end
            off += cbWritten;
        }
        proc.Close(hFile);
    }
    w.U32(rc == STATUS_SUCCESS ? 0 : machineFileError(rc));
    return true;
}

} // namespace guestmachine
