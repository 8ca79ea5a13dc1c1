// libFuzzer target of the 3D service stand-in: every input is one guest WRITE, decoded and
// replayed for a client that has a context and a window current. Nothing may crash.
#include <hgsvc/shared-cr-opengl-svc.h>
#include <hgsvc/svc-table.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int QuilHGCMSvcLoad(QUILHGCMSVCFNTABLE *ptable);

// Mesa keeps some allocations of its own until the process ends.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libOSMesa\nleak:libgallium\nleak:libLLVM\nleak:libglapi\n";
}

namespace {

void croglFuzzComplete(QUILHGCMCALLHANDLE, int32_t) {}
void croglFuzzDrop(void *, uint32_t) {}

struct CroglFuzzService
{
    QUILHGCMSVCHELPERS helpers{ croglFuzzComplete, nullptr, croglFuzzDrop };
    QUILHGCMSVCFNTABLE table{};

    CroglFuzzService()
    {
        table.cbSize = sizeof(table);
        table.u32Version = QUIL_HGCM_SVC_VERSION;
        table.pHelpers = &helpers;
        QuilHGCMSvcLoad(&table);
        table.pfnConnect(table.pvService, 1, nullptr);
    }

    void write(const void *pv, uint32_t cb)
    {
        QUILHGCMSVCPARM parm{};
        parm.type = QUIL_HGCM_SVC_PARM_PTR;
        parm.u.pointer.size = cb;
        parm.u.pointer.addr = const_cast<void *>(pv);
        table.pfnCall(table.pvService, nullptr, 1, nullptr, SHCRGL_GUEST_FN_WRITE, 1, &parm);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static CroglFuzzService s_svc;
    std::vector<uint8_t> copy(data, data + size);
    s_svc.write(copy.data(), static_cast<uint32_t>(copy.size()));
    return 0;
}
