// The driver's fast-I/O table: reads and writes are always refused, so that every one arrives
// as a request; every other entry passes its arguments on to the library's table.
#include "SfDriver.h"

#include <rdbss/fastio.h>

#include <nt/status.h>

#include <type_traits>

namespace {

/** The library's table, as RxDriverEntry left it. */
const FAST_IO_DISPATCH *g_pSfRdbssFastIo = nullptr;
// Static storage, because the driver object keeps a pointer to this table once SfInstallFastIo has
// set it.
FAST_IO_DISPATCH g_SfFastIo{};

// Declared without a body: only the specialisation below is usable, since it takes the entry's
// pointer type apart into a return type and arguments.
template <auto Entry, typename Fn>
struct SfFastIoForward;

/** Calls the library's entry, or answers as an absent one: false, not implemented, nothing. */
template <auto Entry, typename R, typename... A>
struct SfFastIoForward<Entry, R (*)(A...)>
{
    // Has exactly the signature of the entry, so its address fits the table slot; the entry is a
    // template argument, which gives each slot its own function.
    static R Call(A... args)
    {
        const FAST_IO_DISPATCH *pRdbss = g_pSfRdbssFastIo;
        if (pRdbss && pRdbss->*Entry)
            return (pRdbss->*Entry)(args...);
        // A void entry takes neither branch and just ends. An entry with some other return type
        // would need its own branch here, or it would run off the end without a value.
        if constexpr (std::is_same_v<R, BOOLEAN>)
            return FALSE;
        else if constexpr (std::is_same_v<R, NTSTATUS>)
            return STATUS_NOT_IMPLEMENTED;
    }
};

// Needs g_pSfRdbssFastIo to be set already, as it is read here without a null check.
template <auto Entry>
void sfFastIoSet()
{
    using Fn = std::remove_reference_t<decltype(g_SfFastIo.*Entry)>;
    g_SfFastIo.*Entry = &SfFastIoForward<Entry, Fn>::Call;
    if (!(g_pSfRdbssFastIo->*Entry))
        g_SfFastIo.*Entry = nullptr;    // nothing to pass on to: the caller sends a request
}

// FALSE is what makes the caller fall back to a request; the status block is filled as well, so it
// holds no stale result.
BOOLEAN sfFastIoRefuseReadWrite(PFILE_OBJECT, PLARGE_INTEGER, ULONG, BOOLEAN, ULONG, PVOID, PIO_STATUS_BLOCK pIos,
                                PDEVICE_OBJECT)
{
    pIos->Status = STATUS_NOT_IMPLEMENTED;
    pIos->Information = 0;
    return FALSE;
}

} // namespace

// Runs once per load, after RxDriverEntry. A second call would take g_SfFastIo for the library's
// table, and the forwarders would then call themselves.
void SfInstallFastIo(PDRIVER_OBJECT pDriver) noexcept
{
    g_pSfRdbssFastIo = static_cast<const FAST_IO_DISPATCH *>(pDriver->FastIoDispatch);
    if (!g_pSfRdbssFastIo)
        return;
    // Entries not named below stay null, which callers read as absent.
    g_SfFastIo = FAST_IO_DISPATCH{};
    g_SfFastIo.SizeOfFastIoDispatch = sizeof(FAST_IO_DISPATCH);
    sfFastIoSet<&FAST_IO_DISPATCH::FastIoCheckIfPossible>();
    sfFastIoSet<&FAST_IO_DISPATCH::FastIoQueryBasicInfo>();
    sfFastIoSet<&FAST_IO_DISPATCH::FastIoQueryStandardInfo>();
    sfFastIoSet<&FAST_IO_DISPATCH::FastIoLock>();
    sfFastIoSet<&FAST_IO_DISPATCH::FastIoUnlockSingle>();
    sfFastIoSet<&FAST_IO_DISPATCH::FastIoUnlockAll>();
    sfFastIoSet<&FAST_IO_DISPATCH::FastIoUnlockAllByKey>();
    sfFastIoSet<&FAST_IO_DISPATCH::FastIoDeviceControl>();
    sfFastIoSet<&FAST_IO_DISPATCH::AcquireFileForNtCreateSection>();
    sfFastIoSet<&FAST_IO_DISPATCH::ReleaseFileForNtCreateSection>();
    sfFastIoSet<&FAST_IO_DISPATCH::FastIoDetachDevice>();
    sfFastIoSet<&FAST_IO_DISPATCH::FastIoQueryNetworkOpenInfo>();
    sfFastIoSet<&FAST_IO_DISPATCH::AcquireForModWrite>();
    sfFastIoSet<&FAST_IO_DISPATCH::MdlRead>();
    sfFastIoSet<&FAST_IO_DISPATCH::MdlReadComplete>();
    sfFastIoSet<&FAST_IO_DISPATCH::PrepareMdlWrite>();
    sfFastIoSet<&FAST_IO_DISPATCH::MdlWriteComplete>();
    sfFastIoSet<&FAST_IO_DISPATCH::FastIoReadCompressed>();
    sfFastIoSet<&FAST_IO_DISPATCH::FastIoWriteCompressed>();
    sfFastIoSet<&FAST_IO_DISPATCH::MdlReadCompleteCompressed>();
    sfFastIoSet<&FAST_IO_DISPATCH::MdlWriteCompleteCompressed>();
    sfFastIoSet<&FAST_IO_DISPATCH::FastIoQueryOpen>();
    sfFastIoSet<&FAST_IO_DISPATCH::ReleaseForModWrite>();
    sfFastIoSet<&FAST_IO_DISPATCH::AcquireForCcFlush>();
    sfFastIoSet<&FAST_IO_DISPATCH::ReleaseForCcFlush>();
    // Reads and writes bypass sfFastIoSet because they must not reach the library's entries. The
    // two checks that follow still leave a slot null where the library has none.
    g_SfFastIo.FastIoRead = sfFastIoRefuseReadWrite;
    g_SfFastIo.FastIoWrite = sfFastIoRefuseReadWrite;
    if (!g_pSfRdbssFastIo->FastIoRead)
        g_SfFastIo.FastIoRead = nullptr;
    if (!g_pSfRdbssFastIo->FastIoWrite)
        g_SfFastIo.FastIoWrite = nullptr;
    // Published last, so that nobody can call through a half-filled table.
    pDriver->FastIoDispatch = &g_SfFastIo;
}
