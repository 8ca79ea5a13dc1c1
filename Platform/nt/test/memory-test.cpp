// Pool, MDLs over the simulated frames, kernel and "user" views, probes and the frame knobs.
#include "nt-fixture.h"

#include <nt/io.h>

#include <cstring>
#include <vector>

#include <sys/mman.h>

namespace {

using NtMemory = NtKernel;

// The first frame at 4 GiB: 0x100000 frames of 4096 bytes are 0x100000000 bytes.
constexpr PFN_NUMBER kPfn4G = 0x100000;

// The argument true asks for a 32-bit process. The end of the block is compared, not only its
// start, since the whole block must be addressable with 32 bits.
TEST_F(NtMemory, A32BitProcessesMemoryFitsItsPointers)
{
    auto proc32 = ntsim::CreateProcess(true);
    auto *pb = static_cast<uint8_t *>(proc32->AllocUser(2 * PAGE_SIZE));
    ASSERT_NE(pb, nullptr);
    EXPECT_LT(uintptr_t(pb) + 2 * PAGE_SIZE, uintptr_t(1) << 32);
    // Touches the last byte, to show that the block is mapped to its end.
    pb[2 * PAGE_SIZE - 1] = 0x5A;
    EXPECT_EQ(proc32->FreeUser(pb), STATUS_SUCCESS);
}

// Locks a user buffer and maps its frames again, so that one byte has several addresses. Writes
// through one view must show in the others.
TEST_F(NtMemory, LockedUserBufferAliasesKernelMapping)
{
    auto proc = ntsim::CreateProcess();
    auto *pbUser = static_cast<uint8_t *>(proc->AllocUser(3 * PAGE_SIZE));
    ASSERT_NE(pbUser, nullptr);
    // Two pages of data from offset 100 end at byte 8291 of the block, which lies in the third
    // page, so the list must hold three frames.
    uint8_t *pbBuf = pbUser + 100;             // not page aligned: two pages and a bit
    PMDL pMdl = IoAllocateMdl(pbBuf, 2 * PAGE_SIZE, FALSE, FALSE, nullptr);
    // Locking reports a bad buffer by raising, so it runs in NtGuard, which gives the status back.
    ASSERT_EQ(NtGuard([&] { MmProbeAndLockPages(pMdl, UserMode, IoWriteAccess); }), STATUS_SUCCESS);
    EXPECT_EQ(pMdl->ByteOffset, 100u);
    auto *pbSys = static_cast<uint8_t *>(MmGetSystemAddressForMdlSafe(pMdl, NormalPagePriority));
    ASSERT_NE(pbSys, nullptr);
    EXPECT_NE(pbSys, pbBuf);
    pbBuf[0] = 0x11;
    // The last byte lies in the third page; it shows that the offset of 100 is carried through the
    // whole mapping and not only its first page.
    pbSys[2 * PAGE_SIZE - 1] = 0x22;
    EXPECT_EQ(pbSys[0], 0x11);
    EXPECT_EQ(pbBuf[2 * PAGE_SIZE - 1], 0x22);
    // Different virtual addresses, but the same frame and the same offset in it.
    EXPECT_EQ(MmGetPhysicalAddress(pbSys).QuadPart, MmGetPhysicalAddress(pbBuf).QuadPart);

    // A second "user" view of the same frames.
    auto *pbView = static_cast<uint8_t *>(MmMapLockedPagesSpecifyCache(pMdl, UserMode, MmCached, nullptr, FALSE,
                                                                       NormalPagePriority));
    ASSERT_NE(pbView, nullptr);
    pbView[5] = 0x33;
    EXPECT_EQ(pbBuf[5], 0x33);
    // Views go before the pages are unlocked, while the list still describes locked frames.
    MmUnmapLockedPages(pbView, pMdl);

    // The system view made read-only refuses writes through the probe.
    EXPECT_EQ(MmProtectMdlSystemAddress(pMdl, PAGE_READONLY), STATUS_SUCCESS);
    // The probe looks at the protection the mapping has now, not at the one it was created with.
    EXPECT_EQ(NtGuard([&] { ProbeForWrite(pbSys, 1, 1); }), STATUS_ACCESS_VIOLATION);
    MmUnlockPages(pMdl);
    IoFreeMdl(pMdl);
}

TEST_F(NtMemory, AnMdlOfTheFirstPageGivesBackItsAddress)
{
    // A null page start plus the offset: arithmetic on the address, not on a null pointer.
    PMDL pMdl = IoAllocateMdl(reinterpret_cast<void *>(0x10), 32, FALSE, FALSE, nullptr);
    ASSERT_NE(pMdl, nullptr);
    EXPECT_EQ(pMdl->StartVa, nullptr);
    // The address is StartVa plus ByteOffset, here 0 plus 0x10. Nothing is locked or mapped, so no
    // memory is touched.
    EXPECT_EQ(MmGetMdlVirtualAddress(pMdl), reinterpret_cast<void *>(0x10));
    IoFreeMdl(pMdl);
}

// Tries one unreadable and one read-only block against locking, probing and both copy directions,
// then makes the first accessible and repeats some of the calls.
TEST_F(NtMemory, ProbesFailOnUnmappedAndReadOnlyMemory)
{
    auto proc = ntsim::CreateProcess();
    void *pvRo = proc->AllocUser(PAGE_SIZE, true);
    PMDL pMdl = IoAllocateMdl(pvRo, 16, FALSE, FALSE, nullptr);
    EXPECT_EQ(NtGuard([&] { MmProbeAndLockPages(pMdl, UserMode, IoWriteAccess); }), STATUS_ACCESS_VIOLATION);
    // The same list can be tried again after a failed lock. Only this successful attempt is paired
    // with an unlock.
    EXPECT_EQ(NtGuard([&] { MmProbeAndLockPages(pMdl, UserMode, IoReadAccess); }), STATUS_SUCCESS);
    MmUnlockPages(pMdl);
    IoFreeMdl(pMdl);

    // Memory the process cannot reach: a block it made inaccessible. (A freed block will not
    // do: another thread may get its addresses at once.)
    void *pvGone = proc->AllocUser(PAGE_SIZE);
    // Built while the block is still accessible; the list only describes the range, and access is
    // checked when it is locked.
    PMDL pMdlGone = IoAllocateMdl(pvGone, 16, FALSE, FALSE, nullptr);
    ASSERT_EQ(proc->ProtectUser(pvGone, PAGE_NOACCESS), STATUS_SUCCESS);
    EXPECT_EQ(NtGuard([&] { MmProbeAndLockPages(pMdlGone, UserMode, IoReadAccess); }), STATUS_ACCESS_VIOLATION);
    // No unlock here, because the lock failed.
    IoFreeMdl(pMdlGone);
    EXPECT_EQ(NtGuard([&] { ProbeForRead(pvGone, 16, 1); }), STATUS_ACCESS_VIOLATION);
    // 0x1001 leaves 1 when divided by 4, so the probe must complain about alignment and not about
    // access.
    EXPECT_EQ(NtGuard([&] { ProbeForRead(reinterpret_cast<void *>(0x1001), 4, 4); }), STATUS_DATATYPE_MISALIGNMENT);
    uint8_t ab[16];
    // The copy routines return their status and do not raise, so they need no NtGuard.
    EXPECT_EQ(NtSimCopyFromUser(ab, pvGone, sizeof(ab)), STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(NtSimCopyToUser(pvGone, ab, sizeof(ab)), STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(NtSimCopyToUser(pvRo, ab, sizeof(ab)), STATUS_ACCESS_VIOLATION);

    // Copies between pool and the process's blocks check the same.
    auto *pbPool = static_cast<uint8_t *>(ExAllocatePoolWithTag(NonPagedPool, 64, 0x74736554));
    ASSERT_NE(pbPool, nullptr);
    memset(pbPool, 0x5A, 64);
    EXPECT_EQ(NtSimCopyToUser(pvRo, pbPool, 16), STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(NtSimCopyToUser(pvGone, pbPool, 16), STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(NtSimCopyFromUser(pbPool, pvGone, 16), STATUS_ACCESS_VIOLATION);
    // A read-only block may still be the source of a copy; only writing to it is refused.
    EXPECT_EQ(NtSimCopyFromUser(pbPool, pvRo, 16), STATUS_SUCCESS);

    // Made accessible again, the block passes the probes and takes the copies again.
    ASSERT_EQ(proc->ProtectUser(pvGone, PAGE_READWRITE), STATUS_SUCCESS);
    EXPECT_EQ(NtGuard([&] { ProbeForRead(pvGone, 16, 1); }), STATUS_SUCCESS);
    memset(pbPool, 0x5A, 64);
    EXPECT_EQ(NtSimCopyToUser(pvGone, pbPool, 64), STATUS_SUCCESS);
    // Byte 63 is the last of the 64 copied, so the copy was complete.
    EXPECT_EQ(static_cast<uint8_t *>(pvGone)[63], 0x5A);
    EXPECT_EQ(NtSimCopyToUser(pvGone, ab, sizeof(ab)), STATUS_SUCCESS);
    ExFreePoolWithTag(pbPool, 0x74736554);
}

// Runs the page allocator with each setting and looks at the frame numbers it gives: above or
// below 4 GiB, and in a row or with gaps.
TEST_F(NtMemory, FramesFallWhereTheKnobsSay)
{
    struct Case
    {
        bool fBelow4GOnly, fNonConsecutive;
        PHYSICAL_ADDRESS high;
        bool fExpectHigh, fExpectGaps;
    };
    PHYSICAL_ADDRESS any, low;
    // All bits set, which means no upper limit. The other value, 0xFFFFFFFF, is the last byte
    // below 4 GiB.
    any.QuadPart = -1;
    low.QuadPart = 0xFFFFFFFF;
    // The second and third rows both expect low frames, once because of the knob and once because
    // of the caller's own limit.
    const Case aCases[] = {
        {false, false, any, true, false},
        {true, false, any, false, false},
        {false, false, low, false, false},
        {false, true, any, true, true},
    };
    for (const Case &c : aCases)
    {
        ntsim::Knobs().fBelow4GOnly = c.fBelow4GOnly;
        ntsim::Knobs().fNonConsecutive = c.fNonConsecutive;
        PHYSICAL_ADDRESS zero{};
        PMDL pMdl = MmAllocatePagesForMdl(zero, c.high, zero, 4 * PAGE_SIZE);
        ASSERT_NE(pMdl, nullptr);
        EXPECT_EQ(pMdl->ByteCount, 4 * PAGE_SIZE);
        PPFN_NUMBER pa = MmGetMdlPfnArray(pMdl);
        bool fGaps = false;
        for (int i = 0; i < 4; i++)
        {
            // Both sides are truth values, so with fExpectHigh false every frame must lie below 4
            // GiB.
            EXPECT_EQ(pa[i] >= kPfn4G, c.fExpectHigh) << i;
            EXPECT_TRUE(ntsim::IsFrameKnown(pa[i]));
            // One step other than 1 between neighbours is enough to count as a gap. The first
            // frame has no neighbour before it.
            if (i)
                fGaps |= pa[i] != pa[i - 1] + 1;
        }
        EXPECT_EQ(fGaps, c.fExpectGaps);
        // Mapped, the pages are usable memory.
        auto *pb = static_cast<uint8_t *>(MmMapLockedPagesSpecifyCache(pMdl, KernelMode, MmCached, nullptr, FALSE,
                                                                       NormalPagePriority));
        ASSERT_NE(pb, nullptr);
        memset(pb, 0x5A, 4 * PAGE_SIZE);
        MmUnmapLockedPages(pb, pMdl);
        // Saved first, because the frame array is part of the list that is freed below.
        PFN_NUMBER pfnFirst = pa[0];
        // Gives back the pages only; the list itself needs IoFreeMdl after it.
        MmFreePagesFromMdl(pMdl);
        IoFreeMdl(pMdl);
        EXPECT_FALSE(ntsim::IsFrameKnown(pfnFirst));
    }

    // Pool above 4 GiB on request; contiguous memory below the limit asked for; failures.
    ntsim::Knobs().fPoolAbove4G = true;
    void *pv = ExAllocatePoolWithTag(NonPagedPool, 64, 0x74736554);
    EXPECT_GE(MmGetPhysicalAddress(pv).QuadPart, LONGLONG(kPfn4G) << PAGE_SHIFT);
    ExFreePoolWithTag(pv, 0x74736554);
    PHYSICAL_ADDRESS below16M;
    below16M.QuadPart = 0xFFFFFF;
    // The last row of the table left fNonConsecutive on, and contiguous memory must still come out
    // in a row.
    void *pvCont = MmAllocateContiguousMemory(3 * PAGE_SIZE, below16M);
    ASSERT_NE(pvCont, nullptr);
    // The third page starts below 16 MiB, 0x1000000, so the limit holds for the end of the block
    // as well.
    EXPECT_LT(MmGetPhysicalAddress(static_cast<uint8_t *>(pvCont) + 2 * PAGE_SIZE).QuadPart, 0x1000000);
    EXPECT_EQ(MmGetPhysicalAddress(static_cast<uint8_t *>(pvCont) + PAGE_SIZE).QuadPart,
              MmGetPhysicalAddress(pvCont).QuadPart + PAGE_SIZE);
    MmFreeContiguousMemory(pvCont);
    // Zero allocations are left before failure, so the very next one returns null.
    ntsim::Knobs().cPageAllocsBeforeFailure = 0;
    EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 64, 0x74736554), nullptr);
}

TEST_F(NtMemory, DeviceMemoryAndPoolChecks)
{
    // Static because its address is handed to the simulation, which keeps it beyond this
    // statement.
    static uint8_t s_abVram[2 * PAGE_SIZE];
    ntsim::AddDeviceMemory(0xE0000000, s_abVram, sizeof(s_abVram));
    PHYSICAL_ADDRESS pa;
    pa.QuadPart = 0xE0000010;
    auto *pb = static_cast<uint8_t *>(MmMapIoSpace(pa, 16, MmNonCached));
    // 0xE0000010 lies 0x10 past the start of the range, so the mapping is the array itself at that
    // offset and not a copy.
    EXPECT_EQ(pb, s_abVram + 0x10);
    MmUnmapIoSpace(pb, 16);

    void *pv = ExAllocatePoolWithTag(NonPagedPool, 10, 0x41414141);
    // Frees with another tag on purpose; 0x41 is 'A' and 0x42 is 'B', as the message below shows.
    ExFreePoolWithTag(pv, 0x42424242);
    std::vector<std::string> failures = ntsim::TakeFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "pool block tagged 'AAAA' freed with tag 'BBBB'");
    EXPECT_EQ(NtSimAllocateExecutablePool(16, 0x45786578) != nullptr, true);
}

// Plays a device that reads and writes by physical address, and checks that a range is served
// completely or not at all.
TEST_F(NtMemory, DevicesReachMemoryByPhysicalAddress)
{
    // The last frame below the 4 GiB hole: the frame after it does not exist.
    PHYSICAL_ADDRESS low, high, boundary{};
    // The two limits enclose exactly one page, 0x80FF000 to 0x80FFFFF, so only this frame can be
    // given.
    low.QuadPart = 0x80FF000;
    high.QuadPart = 0x80FFFFF;
    auto *pb = static_cast<uint8_t *>(MmAllocateContiguousMemorySpecifyCache(PAGE_SIZE, low, high, boundary, MmCached));
    ASSERT_NE(pb, nullptr);
    uint64_t const uPhys = uint64_t(MmGetPhysicalAddress(pb).QuadPart);
    ASSERT_EQ(uPhys, 0x80FF000u);

    // What a device writes, the kernel's view sees, and the other way round.
    uint8_t const abIn[] = {1, 2, 3, 4, 5};
    // Fills the last five bytes of the page, so this write ends exactly at the edge and must pass.
    EXPECT_TRUE(ntsim::PhysWrite(uPhys + PAGE_SIZE - 5, abIn, sizeof(abIn)));
    EXPECT_EQ(memcmp(pb + PAGE_SIZE - 5, abIn, sizeof(abIn)), 0);
    pb[0] = 0x77;
    uint8_t b = 0;
    EXPECT_TRUE(ntsim::PhysRead(uPhys, &b, 1));
    EXPECT_EQ(b, 0x77);

    // A range reaching past the frames handed out is refused whole.
    uint8_t abOut[8];
    memset(abOut, 0xEE, sizeof(abOut));
    // Four of the eight bytes lie in the page and four beyond it.
    EXPECT_FALSE(ntsim::PhysRead(uPhys + PAGE_SIZE - 4, abOut, sizeof(abOut)));
    EXPECT_FALSE(ntsim::PhysWrite(uPhys + PAGE_SIZE - 4, abOut, sizeof(abOut)));
    EXPECT_EQ(abOut[0], 0xEE);
    // This offset still has the second byte of abIn. Had the refused write been carried out in
    // part, it would be 0xEE.
    EXPECT_EQ(pb[PAGE_SIZE - 4], 2);
    // The start is 2 below the highest address, so adding 8 wraps around zero; the end check must
    // not be fooled by that.
    EXPECT_FALSE(ntsim::PhysRead(~uint64_t(0) - 2, abOut, sizeof(abOut)));
    MmFreeContiguousMemory(pb);
    EXPECT_FALSE(ntsim::PhysRead(uPhys, &b, 1));     // given back
}

// Shows that a secured range guards its whole block: the first range covers 16 bytes in the second
// page, yet freeing or protecting the block from its start is refused.
TEST_F(NtMemory, SecuredUserMemoryStaysUntilUnsecured)
{
    auto proc = ntsim::CreateProcess();
    auto *pbRw = static_cast<uint8_t *>(proc->AllocUser(2 * PAGE_SIZE));
    auto *pbRo = static_cast<uint8_t *>(proc->AllocUser(PAGE_SIZE));
    ASSERT_NE(pbRw, nullptr);
    ASSERT_NE(pbRo, nullptr);

    // Secured in the process's context: a part of the first block for writing, the second for reading.
    ntsim::ActFor(proc->Object());
    HANDLE hRw = MmSecureVirtualMemory(pbRw + PAGE_SIZE + 8, 16, PAGE_READWRITE);
    HANDLE hRo = MmSecureVirtualMemory(pbRo, PAGE_SIZE, PAGE_READONLY);
    ntsim::ActFor(nullptr);
    ASSERT_NE(hRw, nullptr);
    ASSERT_NE(hRo, nullptr);

    // What would take away the secured access is refused; what keeps it is allowed.
    struct Case
    {
        uint8_t *pb;
        ULONG uProtect;                    // PAGE_NOACCESS with fFree: freeing
        bool fFree;
        NTSTATUS rc;
    } cases[] = {
        {pbRw, PAGE_NOACCESS, true, STATUS_INVALID_PAGE_PROTECTION},
        {pbRw, PAGE_NOACCESS, false, STATUS_INVALID_PAGE_PROTECTION},
        {pbRw, PAGE_READONLY, false, STATUS_INVALID_PAGE_PROTECTION},
        {pbRo, PAGE_NOACCESS, true, STATUS_INVALID_PAGE_PROTECTION},
        {pbRo, PAGE_NOACCESS, false, STATUS_INVALID_PAGE_PROTECTION},
        {pbRo, PAGE_READONLY, false, STATUS_SUCCESS},
        {pbRw, PAGE_READWRITE, false, STATUS_SUCCESS},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(testing::Message() << "case " << &c - cases);
        EXPECT_EQ(c.fFree ? proc->FreeUser(c.pb) : proc->ProtectUser(c.pb, c.uProtect), c.rc);
    }
    pbRw[PAGE_SIZE + 8] = 0x42;            // still there and writable
    EXPECT_EQ(NtGuard([&] { ProbeForWrite(pbRo, 1, 1); }), STATUS_ACCESS_VIOLATION);
    // A length of zero passes even at an address that cannot be written.
    EXPECT_EQ(NtGuard([&] { ProbeForWrite(pbRo + 1, 0, 1); }), STATUS_SUCCESS);   // nothing to write

    // Another process's secured ranges do not guard this one's memory.
    auto other = ntsim::CreateProcess();
    auto *pbOther = static_cast<uint8_t *>(other->AllocUser(PAGE_SIZE));
    // Refused with a different status: the address is not a block of this process, which has
    // nothing to do with securing.
    EXPECT_EQ(other->FreeUser(pbRw), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(other->FreeUser(pbOther), STATUS_SUCCESS);

    // Unsecured, the block can go; made inaccessible, probes fail.
    MmUnsecureVirtualMemory(hRw);
    // The same call that was refused in the table now succeeds, because hRw was the only hold on
    // this block.
    EXPECT_EQ(proc->ProtectUser(pbRw, PAGE_NOACCESS), STATUS_SUCCESS);
    EXPECT_EQ(NtGuard([&] { ProbeForRead(pbRw, 1, 1); }), STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(proc->FreeUser(pbRw), STATUS_SUCCESS);

    // A secured range outlives its process's end; releasing it twice is a driver bug.
    proc->End();
    MmUnsecureVirtualMemory(hRo);
    // Shows that the first release after the process's end is in order, so the failure found below
    // belongs to the second one.
    EXPECT_TRUE(ntsim::TakeFailures().empty());
    MmUnsecureVirtualMemory(hRo);
    std::vector<std::string> failures = ntsim::TakeFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("secures nothing"), std::string::npos);
}

TEST_F(NtMemory, ProbesLookAtEveryPageOfALongRange)
{
    // More pages than one look takes at once, with one inaccessible page after the first look's.
    constexpr size_t kcPages = 1100, kiHole = 700;
    // Mapped directly, so that one page in the middle can be closed with mprotect.
    auto *pb = static_cast<uint8_t *>(mmap(nullptr, kcPages * PAGE_SIZE, PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pb, MAP_FAILED);
    ASSERT_EQ(mprotect(pb + kiHole * PAGE_SIZE, PAGE_SIZE, PROT_NONE), 0);
    struct Case
    {
        size_t off, cb;
        NTSTATUS rc;
    } const aCases[] = {
        {0, kiHole * PAGE_SIZE, STATUS_SUCCESS},
        {(kiHole + 1) * PAGE_SIZE, (kcPages - kiHole - 1) * PAGE_SIZE, STATUS_SUCCESS},
        {0, kcPages * PAGE_SIZE, STATUS_ACCESS_VIOLATION},
        {kiHole * PAGE_SIZE - 1, 2, STATUS_ACCESS_VIOLATION},              // its first byte
        {(kiHole + 1) * PAGE_SIZE - 1, 2, STATUS_ACCESS_VIOLATION},        // its last byte
        {100, (kiHole + 1) * PAGE_SIZE - 100, STATUS_ACCESS_VIOLATION},    // the range's last page
        {kiHole * PAGE_SIZE - 10, 10, STATUS_SUCCESS},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(testing::Message() << "case " << &c - aCases);
        EXPECT_EQ(NtGuard([&] { ProbeForRead(pb + c.off, c.cb, 1); }), c.rc);
        // Securing must reach the same verdict as the probe, and it shows failure by a null
        // handle.
        HANDLE const h = MmSecureVirtualMemory(pb + c.off, c.cb, PAGE_READONLY);
        EXPECT_EQ(h != nullptr, c.rc == STATUS_SUCCESS);
        if (h)
            MmUnsecureVirtualMemory(h);
    }
    munmap(pb, kcPages * PAGE_SIZE);
}

// Freed blocks must be unreachable by virtual and by physical address, and their pages must return
// to the common stock.
TEST_F(NtMemory, FreedPoolIsGoneUntilItIsHandedOutAgain)
{
    // Freed small blocks: neither the kernel nor a device reaches them any more.
    void *apv[4];
    PFN_NUMBER apfn[4];
    for (int i = 0; i < 4; i++)
    {
        apv[i] = ExAllocatePoolWithTag(NonPagedPool, size_t(i + 1) * PAGE_SIZE, 0x74736554);
        ASSERT_NE(apv[i], nullptr);
        memset(apv[i], 0x5A, size_t(i + 1) * PAGE_SIZE);
        // Noted before the block is freed, while its address still translates.
        apfn[i] = PFN_NUMBER(MmGetPhysicalAddress(apv[i]).QuadPart >> PAGE_SHIFT);
        ASSERT_TRUE(ntsim::IsFrameKnown(apfn[i]));
    }
    for (int i = 0; i < 4; i++)
    {
        ExFreePoolWithTag(apv[i], 0x74736554);
        EXPECT_FALSE(MmIsAddressValid(apv[i])) << i;
        EXPECT_EQ(NtGuard([&] { ProbeForRead(apv[i], 1, 1); }), STATUS_ACCESS_VIOLATION) << i;
        EXPECT_FALSE(ntsim::IsFrameKnown(apfn[i])) << i;
        uint8_t b = 0;
        EXPECT_FALSE(ntsim::PhysRead(uint64_t(apfn[i]) << PAGE_SHIFT, &b, 1)) << i;
    }

    // New blocks are whole and usable, and the knobs still place them.
    for (int i = 0; i < 4; i++)
    {
        auto *pb = static_cast<uint8_t *>(ExAllocatePoolWithTag(NonPagedPool, size_t(i + 1) * PAGE_SIZE, 0x74736554));
        ASSERT_NE(pb, nullptr);
        memset(pb, 0x11, size_t(i + 1) * PAGE_SIZE);
        PFN_NUMBER const pfn = PFN_NUMBER(MmGetPhysicalAddress(pb).QuadPart >> PAGE_SHIFT);
        EXPECT_TRUE(ntsim::IsFrameKnown(pfn));
        uint8_t b = 0;
        // Reads the last byte of the block's first page the way a device would, and finds what the
        // kernel view wrote.
        EXPECT_TRUE(ntsim::PhysRead((uint64_t(pfn) << PAGE_SHIFT) + PAGE_SIZE - 1, &b, 1));
        EXPECT_EQ(b, 0x11);
        ExFreePoolWithTag(pb, 0x74736554);
    }
    ntsim::Knobs().fPoolAbove4G = true;
    void *pvHigh = ExAllocatePoolWithTag(NonPagedPool, PAGE_SIZE, 0x74736554);
    ASSERT_NE(pvHigh, nullptr);
    EXPECT_GE(MmGetPhysicalAddress(pvHigh).QuadPart, LONGLONG(kPfn4G) << PAGE_SHIFT);
    ExFreePoolWithTag(pvHigh, 0x74736554);
    // Switched off before the opposite knob goes on, so that the two do not ask for contrary
    // things.
    ntsim::Knobs().fPoolAbove4G = false;
    ntsim::Knobs().fBelow4GOnly = true;
    void *pvLow = ExAllocatePoolWithTag(NonPagedPool, PAGE_SIZE, 0x74736554);
    ASSERT_NE(pvLow, nullptr);
    EXPECT_LT(MmGetPhysicalAddress(pvLow).QuadPart, LONGLONG(kPfn4G) << PAGE_SHIFT);
    ExFreePoolWithTag(pvLow, 0x74736554);
    ntsim::Knobs().fBelow4GOnly = false;

    // Every free page can be had: none stays behind with the freed blocks.
    PHYSICAL_ADDRESS zero{}, any;
    any.QuadPart = -1;
    auto const cPagesFree = [&] {
        // Asks for 1 GiB. The allocator may give fewer pages than asked for, so ByteCount tells
        // how many were really free.
        PMDL pMdl = MmAllocatePagesForMdl(zero, any, zero, SIZE_T(1) << 30);
        if (!pMdl)
            return ULONG(0);
        ULONG const cb = pMdl->ByteCount;
        MmFreePagesFromMdl(pMdl);
        IoFreeMdl(pMdl);
        return cb / PAGE_SIZE;
    };
    ULONG const cBefore = cPagesFree();
    ASSERT_GT(cBefore, 0u);
    for (int i = 0; i < 8; i++)
        ExFreePoolWithTag(ExAllocatePoolWithTag(NonPagedPool, 64, 0x74736554), 0x74736554);
    // Eight small blocks were taken and freed in between; a page kept back for them would make
    // this count smaller.
    EXPECT_EQ(cPagesFree(), cBefore);
}

// One transfer over three pages must be split at the page edges and put together again correctly.
TEST_F(NtMemory, DevicesReachRunsOfFramesAcrossPages)
{
    PHYSICAL_ADDRESS low{}, high, boundary{};
    high.QuadPart = -1;
    constexpr size_t kcb = 3 * PAGE_SIZE;
    auto *pb = static_cast<uint8_t *>(MmAllocateContiguousMemorySpecifyCache(kcb, low, high, boundary, MmCached));
    ASSERT_NE(pb, nullptr);
    uint64_t const uPhys = uint64_t(MmGetPhysicalAddress(pb).QuadPart);
    // 12288 less 200 is 12088 bytes. Starting at offset 100 they leave 100 bytes free at each end
    // and cross both inner page edges.
    std::vector<uint8_t> abIn(kcb - 200), abOut(kcb - 200);
    // The values change from byte to byte and wrap at 256: index 36 gives 253 and index 37 gives
    // 4.
    for (size_t i = 0; i < abIn.size(); i++)
        abIn[i] = uint8_t(i * 7 + 1);
    EXPECT_TRUE(ntsim::PhysWrite(uPhys + 100, abIn.data(), abIn.size()));
    EXPECT_EQ(memcmp(pb + 100, abIn.data(), abIn.size()), 0);
    EXPECT_TRUE(ntsim::PhysRead(uPhys + 100, abOut.data(), abOut.size()));
    EXPECT_EQ(abOut, abIn);
    MmFreeContiguousMemory(pb);
    // Asks for the second page, to show that the whole run was given back and not only its first
    // frame.
    EXPECT_FALSE(ntsim::PhysRead(uPhys + PAGE_SIZE, abOut.data(), 1));   // given back
}

} // namespace
