// The platform graphics library's kernel thunks with the miniport behind them: adapter, device
// and context creation, the escapes with the miniport's own size rules, buffers whose eventfd
// is signalled when the host completed their submission, and the invalidation of the active
// network that makes the requested modes offered. Without the back end the library answers as
// it did.
#include "mp-world.h"

#include <dxgk/thunk-backend.h>
#include <guestdev/display-thunk.h>

#include <QuilDev/HgBuf.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

extern "C" {
// C linkage carries no parameter types, so the linker will not catch a prototype here that differs
// from the library's definition. Strings are char16_t, 16 bits a character.
int EnumDisplayDevicesW(const char16_t *pszDevice, uint32_t iDevNum, DISPLAY_DEVICEW *pDevice, uint32_t fFlags);
void *CreateDCW(const char16_t *pszDriver, const char16_t *pszDevice, const char16_t *pszOutput, const void *pInitData);
int DeleteDC(void *hDc);
QUILNTSTATUS D3DKMTOpenAdapterFromHdc(D3DKMT_OPENADAPTERFROMHDC *pData);
QUILNTSTATUS D3DKMTCloseAdapter(const D3DKMT_CLOSEADAPTER *pData);
QUILNTSTATUS D3DKMTCreateDevice(D3DKMT_CREATEDEVICE *pData);
QUILNTSTATUS D3DKMTDestroyDevice(const D3DKMT_DESTROYDEVICE *pData);
QUILNTSTATUS D3DKMTCreateContext(D3DKMT_CREATECONTEXT *pData);
QUILNTSTATUS D3DKMTDestroyContext(const D3DKMT_DESTROYCONTEXT *pData);
QUILNTSTATUS D3DKMTEscape(const D3DKMT_ESCAPE *pData);
QUILNTSTATUS D3DKMTInvalidateActiveVidPn(const D3DKMT_INVALIDATEACTIVEVIDPN *pData);
}

using namespace mp_world;

namespace {

/** What a process opens, as the 3D transport opens it. */
struct Opened
{
    void *hDc = nullptr;
    uint32_t hAdapter = 0, hDevice = 0, hContext = 0;
};

// SetUp builds the back end but does not install it. Each test calls DisplaySetBackend when it
// wants the miniport to answer, so one fixture can exercise the library both with and without it.
class WddmThunks : public MpWorld
{
protected:
    WorldConfig Config() override
    {
        WorldConfig w;
        w.cMonitors = 2;
        return w;
    }
    void SetUp() override
    {
        MpWorld::SetUp();
        ASSERT_EQ(Start(), STATUS_SUCCESS);
        guestdev::DisplaySetPrimary(true);
        m_pBackend = std::make_unique<dxgksim::ThunkBackend>(*m_pHarness);
    }
    void TearDown() override
    {
        // The installed record comes from m_pBackend, so it is taken out of the library before
        // reset() destroys the back end. That in turn goes before MpWorld::TearDown, because it
        // was built on the harness.
        guestdev::DisplaySetBackend(nullptr);
        guestdev::DisplaySetPrimary(false);
        m_pBackend.reset();
        MpWorld::TearDown();
    }

    // Each step feeds the next: display name, DC, adapter, device, context. Failures are only
    // EXPECTs, so a failed step is reported but the rest still runs, with whatever handle was
    // left.
    static Opened Open()
    {
        Opened o;
        DISPLAY_DEVICEW dd{};
        dd.cb = sizeof(dd);
        EXPECT_EQ(EnumDisplayDevicesW(nullptr, 0, &dd, 0), 1);
        o.hDc = CreateDCW(nullptr, dd.DeviceName, nullptr, nullptr);
        D3DKMT_OPENADAPTERFROMHDC a{};
        a.hDc = o.hDc;
        EXPECT_EQ(D3DKMTOpenAdapterFromHdc(&a), QUIL_STATUS_SUCCESS);
        o.hAdapter = a.hAdapter;
        D3DKMT_CREATEDEVICE d{};
        d.hAdapter = o.hAdapter;
        EXPECT_EQ(D3DKMTCreateDevice(&d), QUIL_STATUS_SUCCESS);
        o.hDevice = d.hDevice;
        QUILDISP_CONTEXTINFO info{QUILDISP_CONTEXT_IFVERSION, QUILDISP_CONTEXT_TYPE_3D_CMDS, {0, 0}};
        D3DKMT_CREATECONTEXT c{};
        c.hDevice = o.hDevice;
        c.EngineAffinity = 1;
        c.pPrivateDriverData = &info;
        c.PrivateDriverDataSize = sizeof(info);
        c.ClientHint = QUILDISP_CONTEXT_CLIENTHINT_OPENGL;
        EXPECT_EQ(D3DKMTCreateContext(&c), QUIL_STATUS_SUCCESS);
        o.hContext = c.hContext;
        return o;
    }
    // Undoes Open in reverse, so nothing is closed while something opened from it still exists.
    static void Close(const Opened &o)
    {
        D3DKMT_DESTROYCONTEXT c{o.hContext};
        EXPECT_EQ(D3DKMTDestroyContext(&c), QUIL_STATUS_SUCCESS);
        D3DKMT_DESTROYDEVICE d{o.hDevice};
        EXPECT_EQ(D3DKMTDestroyDevice(&d), QUIL_STATUS_SUCCESS);
        D3DKMT_CLOSEADAPTER a{o.hAdapter};
        EXPECT_EQ(D3DKMTCloseAdapter(&a), QUIL_STATUS_SUCCESS);
        DeleteDC(o.hDc);
    }
    // The buffer is passed by pointer, so what the escape writes back, such as the allocation's
    // descriptor, lands in the caller's structure.
    static QUILNTSTATUS Escape(const Opened &o, void *pv, uint32_t cb)
    {
        D3DKMT_ESCAPE e{o.hAdapter, o.hDevice, D3DKMT_ESCAPE_DRIVERPRIVATE, 0, pv, cb, o.hContext};
        return D3DKMTEscape(&e);
    }
    // False covers both a timeout (poll gives 0) and an error (-1). The eventfd's counter is not
    // consumed; only a read resets it.
    static bool WaitReadable(int fd, int msTimeout)
    {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, msTimeout) == 1;
    }

    std::unique_ptr<dxgksim::ThunkBackend> m_pBackend;
};

} // namespace

TEST_F(WddmThunks, EscapesReachTheMiniportOnlyWithTheBackend)
{
    uint8_t ab[8] = {};
    // The escape code fills the first four bytes and the other four stay zero. Sent with 7 bytes
    // the request is one short of what the miniport accepts, with 8 it just fits; the library
    // alone refuses both alike.
    uint32_t const uNoop = 0xABCD9002;
    memcpy(ab, &uNoop, 4);
    struct
    {
        uint32_t cModes;
        QuilWddmRequestedMode a[1];
    } req{1, {{0, 1288, 1000, 32}}};

    // The library's own answers: it knows only the buffer escapes and no network.
    Opened own = Open();
    EXPECT_EQ(Escape(own, ab, 7), QUIL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Escape(own, ab, 8), QUIL_STATUS_INVALID_PARAMETER);
    D3DKMT_INVALIDATEACTIVEVIDPN inv{own.hAdapter, &req, sizeof(req)};
    EXPECT_EQ(D3DKMTInvalidateActiveVidPn(&inv), QUIL_STATUS_NOT_SUPPORTED);
    Close(own);

    guestdev::DisplaySetBackend(m_pBackend->Record());
    Opened o = Open();
    EXPECT_EQ(guestdev::DisplayGetStats().cContexts, 1u);
    EXPECT_EQ(Escape(o, ab, 7), QUIL_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Escape(o, ab, 8), QUIL_STATUS_SUCCESS);
    // Only the adapter handle is wrong; device and context are still the open ones, so the refusal
    // comes from the adapter.
    D3DKMT_ESCAPE bad{o.hAdapter + 99, o.hDevice, D3DKMT_ESCAPE_DRIVERPRIVATE, 0, ab, 8, o.hContext};
    EXPECT_EQ(D3DKMTEscape(&bad), QUIL_STATUS_INVALID_PARAMETER);

    // The invalidation goes through recommend and commit: the requested mode is offered.
    EXPECT_EQ(m_pHarness->SetSourceMode(0, 1288, 1000, 21, nullptr), STATUS_GRAPHICS_INVALID_VIDPN_TOPOLOGY);
    // The request is reused, but the adapter it named was closed with the first set of handles.
    inv.hAdapter = o.hAdapter;
    EXPECT_EQ(D3DKMTInvalidateActiveVidPn(&inv), QUIL_STATUS_SUCCESS);
    EXPECT_NE(m_pHarness->ActiveVidPn(), nullptr);
    // The same call failed before the invalidation, so its success now shows that the invalidation
    // added the mode.
    EXPECT_EQ(m_pHarness->SetSourceMode(0, 1288, 1000, 21, nullptr), STATUS_SUCCESS);
    Close(o);
    EXPECT_EQ(guestdev::DisplayGetStats().cContexts, 0u);
}

TEST_F(WddmThunks, SubmittedBufferSignalsItsEventfdOnCompletion)
{
    guestdev::DisplaySetBackend(m_pBackend->Record());
    Opened o = Open();
    // Non-blocking, so the read below would fail rather than hang the test if no signal had come.
    int const fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(fd, 0);

    QUILESC_HGBUF_ALLOC_DATA alloc{};
    alloc.hdr.escapeCode = QUILESC_HGBUF_ALLOC;
    alloc.desc.cbBuffer = 4096;
    alloc.desc.hSynch = uint64_t(fd);
    alloc.desc.enmSynchType = QUILUHGSMI_SYNCHOBJECT_TYPE_EVENT;
    ASSERT_EQ(Escape(o, &alloc, sizeof(alloc)), QUIL_STATUS_SUCCESS);
    EXPECT_EQ(alloc.desc.hSynch, uint64_t(fd));   // the caller's own handle, as it gave it
    ASSERT_NE(alloc.desc.pvBuf, 0u);
    memcpy(reinterpret_cast<void *>(uintptr_t(alloc.desc.pvBuf)), "cmds", 4);

    // The header's count of 1 must match the single entry that follows it. The structure is sent
    // three times, with the entry edited in between.
    struct
    {
        QUILESC_HGBUF_SUBMIT_HDR hdr;
        QUILESC_HGBUF_SUBMIT_ENTRY e;
    } sub{{{QUILESC_HGBUF_SUBMIT, 1}}, {alloc.desc.hAlloc, 0, 0, 64}};
    // Drops submissions recorded so far, so the search below sees only what this escape caused.
    m_pGfx->TakeSubmissions();
    ASSERT_EQ(Escape(o, &sub, sizeof(sub)), QUIL_STATUS_SUCCESS);
    EXPECT_TRUE(WaitReadable(fd, 10000));
    uint64_t u = 0;
    EXPECT_EQ(read(fd, &u, sizeof(u)), ssize_t(sizeof(u)));
    // Reading an eventfd returns the signals added up and sets it back to zero: 1 means signalled
    // once, and the later wait starts from an empty counter.
    EXPECT_EQ(u, 1u);
    bool fSent = false;
    // Looks for the command at every 4-byte step; the bound leaves out a short tail, so 10 bytes
    // are compared at offsets 0 and 4 only.
    for (const guestdev::GraphicsSubmission &s : m_pGfx->TakeSubmissions())
        for (size_t off = 0; off + 4 <= s.abData.size(); off += 4)
            fSent |= !memcmp(s.abData.data() + off, &QUILVDMA_CMD_3D, 4);
    EXPECT_TRUE(fSent);

    // Flag 8: no signal.
    sub.e.fFlags = QUILESC_HGBUF_F_NO_SIGNAL;
    ASSERT_EQ(Escape(o, &sub, sizeof(sub)), QUIL_STATUS_SUCCESS);
    // Queued DPCs are run first, so that a signal sent from one would already be there; the 50 ms
    // wait then only has to show that none came.
    m_pHarness->Kernel().FlushDpcs();
    EXPECT_FALSE(WaitReadable(fd, 50));

    // Changes the entry's copy of the handle only; alloc.desc.hAlloc keeps the real one for the
    // free below.
    sub.e.hAlloc += 5;
    EXPECT_EQ(Escape(o, &sub, sizeof(sub)), QUIL_STATUS_INVALID_PARAMETER);
    QUILESC_HGBUF_FREE_DATA fr{{QUILESC_HGBUF_FREE, 0}, alloc.desc.hAlloc};
    EXPECT_EQ(Escape(o, &fr, sizeof(fr)), QUIL_STATUS_SUCCESS);
    // Closed only after the buffer is freed, since the buffer was allocated with this descriptor
    // as its event.
    close(fd);
    Close(o);
}
