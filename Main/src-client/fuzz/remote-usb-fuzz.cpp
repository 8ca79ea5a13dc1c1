// A remote client's device list is its own input: the console walks arbitrary bytes as one.
// The console sits on the server doubles without a VM, so nothing is attached; each list
// adds and drops devices, and an empty list of another client drops them all again.
#include "../test/server-doubles.h"

#include <client/console.h>

#include <rt/initterm.h>

#include <cstdint>
#include <vector>

namespace {
Console *g_pFuzzConsole = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int *pcArgs, char ***ppapszArgs)
{
    RTR3InitWithProgramPath(*pcArgs > 0 ? (*ppapszArgs)[0] : nullptr);
    static ServerRecord s_record;
    static ComPtr<FakeRoot> s_pRoot(new FakeRoot(s_record));
    static ComPtr<FakeMachine> s_pMachine(new FakeMachine(s_record, s_pRoot));
    static ComObjPtr<Console> s_pConsole;
    if (FAILED(s_pConsole.createObject()) || FAILED(s_pConsole->init(s_pMachine, s_pMachine)))
        return 1;
    g_pFuzzConsole = s_pConsole;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    if (!g_pFuzzConsole)
        return 0;
    // A copy of its own size, so that a read past the list is a finding; the walk repairs
    // texts in place.
    std::vector<uint8_t> ab(pbData, pbData + cbData);
    g_pFuzzConsole->processRemoteUSBDevices(1, ab.empty() ? nullptr : ab.data(), static_cast<uint32_t>(ab.size()));
    uint8_t abEnd[2] = {0, 0};
    g_pFuzzConsole->processRemoteUSBDevices(2, abEnd, sizeof(abEnd));
    return 0;
}
