// The older-model miniport on the video port stand-in: the device probe, the registry values and
// the device map, the split of video memory among the host's displays, the control requests'
// size rules and failures, the palette, the pointer with and without the host's absolute
// positions, set mode, children, the visible region and the ring in the integration device's
// memory.
#include "xpdm-world.h"

#include <QuilDev/Requests.h>
#include <QuilDev/VideoPorts.h>

#include <nt/ke.h>
#include <nt/reg.h>

#include <rt/err.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

using xpdm_world::WorldConfig;
using xpdm_world::XpdmWorld;

namespace {

// Returns the raw data of a registry value. A missing key, a missing value and any other failed
// read all give an empty vector, as does a value without data, so a test that needs the value to
// exist compares its bytes or its size.
std::vector<uint8_t> QueryValue(const std::u16string &key, const std::u16string &name)
{
    // The lengths are in bytes and leave out the terminator, so a name of 4 characters gives 8.
    // The structure only points at the caller's string, which has to outlive the calls below.
    UNICODE_STRING uKey{USHORT(key.size() * 2), USHORT(key.size() * 2), const_cast<PWSTR>(key.c_str())};
    OBJECT_ATTRIBUTES attr;
    InitializeObjectAttributes(&attr, &uKey, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE hKey = nullptr;
    if (ZwOpenKey(&hKey, KEY_READ, &attr) != STATUS_SUCCESS)
        return {};
    UNICODE_STRING uName{USHORT(name.size() * 2), USHORT(name.size() * 2), const_cast<PWSTR>(name.c_str())};
    // The record's header shares this buffer with the data: Data begins at byte 12, which leaves
    // 500 bytes for the value. A longer value makes the query fail and comes back as empty.
    uint8_t ab[512];
    ULONG cb = 0;
    std::vector<uint8_t> v;
    if (ZwQueryValueKey(hKey, &uName, KeyValuePartialInformation, ab, sizeof(ab), &cb) == STATUS_SUCCESS)
    {
        auto *p = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION *>(ab);
        v.assign(p->Data, p->Data + p->DataLength);
    }
    ZwClose(hKey);
    return v;
}

// The bytes of a string value as the registry holds it, terminator included: u"QUIL" becomes 10
// bytes, 8 for the characters and 2 for the closing zero.
std::vector<uint8_t> Wide(const char16_t *pwsz)
{
    std::u16string const s(pwsz);
    std::vector<uint8_t> v((s.size() + 1) * 2, 0);
    memcpy(v.data(), s.c_str(), s.size() * 2);
    return v;
}

class XpdmNoDevice : public XpdmWorld
{
protected:
    WorldConfig Config() override
    {
        WorldConfig w;
        w.fGraphicsDevice = false;
        return w;
    }
};

TEST_F(XpdmNoDevice, AdapterWithoutTheEchoIsNotClaimed)
{
    // FindAdapter is called directly because the probe is expected to fail. The empty chip type
    // below shows that a refused device leaves no hardware value behind.
    EXPECT_EQ(m_pAdapter->FindAdapter(), ERROR_DEV_NOT_EXIST);
    EXPECT_TRUE(QueryValue(m_pAdapter->RegistryKey(), u"HardwareInformation.ChipType").empty());
}

TEST_F(XpdmWorld, RegistersWithTheLatestInitDataSize)
{
    const vpsim::Registration *pReg = vpsim::RegisteredMiniport(m_pDriver);
    ASSERT_NE(pReg, nullptr);
    // These numbers pin binary layout: the size the driver passed at registration and the size of
    // its device extension. Adding or resizing a field in the extension changes 6968, and this
    // line has to follow.
    EXPECT_EQ(pReg->cbGiven, 144u);
    EXPECT_EQ(pReg->Data.HwDeviceExtensionSize, 6968u);
    EXPECT_EQ(pReg->Data.AdapterInterfaceType, PCIBus);
    EXPECT_EQ(pReg->Data.HwLegacyResourceCount, 3u);
}

TEST_F(XpdmWorld, FindAdapterWritesTheHardwareValuesAndTheDeviceMap)
{
    Start();
    std::u16string const key = m_pAdapter->RegistryKey();
    EXPECT_EQ(QueryValue(key, u"HardwareInformation.ChipType"), Wide(u"QUIL"));
    // Only the length is compared here: 36 bytes are 17 wide characters and a terminator. The BIOS
    // string's 48 bytes are likewise 23 characters and a terminator.
    EXPECT_EQ(QueryValue(key, u"HardwareInformation.DacType").size(), 36u);
    EXPECT_EQ(QueryValue(key, u"HardwareInformation.AdapterString"), Wide(u"Quillstone Video Adapter"));
    EXPECT_EQ(QueryValue(key, u"HardwareInformation.BiosString").size(), 48u);
    std::vector<uint8_t> const mem = QueryValue(key, u"HardwareInformation.MemorySize");
    ASSERT_EQ(mem.size(), 4u);
    // The value is a 4-byte number held as plain bytes, so it is copied out instead of being read
    // through a cast pointer. 16u << 20 is 16777216, the full 16 MB before the split among
    // displays.
    uint32_t cb;
    memcpy(&cb, mem.data(), 4);
    EXPECT_EQ(cb, 16u << 20);
    // The device map leads from the device name to the adapter's registry key, so the value's data
    // is the very path the other values were read from.
    EXPECT_EQ(QueryValue(u"\\Registry\\Machine\\HARDWARE\\DEVICEMAP\\VIDEO", u"\\Device\\Video0"),
              Wide(key.c_str()));
    EXPECT_TRUE(Ext()->u.pCommon->fHGSMI);
    EXPECT_TRUE(Ext()->u.fAnyX);
}

class XpdmTwoDisplays : public XpdmWorld
{
protected:
    WorldConfig Config() override
    {
        WorldConfig w;
        w.cMonitors = 2;
        return w;
    }
};

TEST_F(XpdmTwoDisplays, VideoMemoryIsSplitAmongTheHostsDisplays)
{
    Start();
    ASSERT_EQ(m_pAdapter->DisplayCount(), 2u);
    QuilHGSMICommon *pCommon = Ext()->u.pCommon;
    ASSERT_TRUE(pCommon->fHGSMI);
    // The division binds tighter than the mask: what remains after the host area and 0x4000 bytes
    // is halved, then rounded down to a 4 KB page. With a host area of 0x1000, for example,
    // 0xFFB000 remains, half is 0x7FD800 and each display gets 0x7FD000.
    uint32_t const cbPer = ((16u << 20) - pCommon->cbHostArea - 0x4000) / 2 & ~0xFFFu;
    // Starts as all ones so that an offset the request never wrote cannot pass for a result. The
    // last argument of Request selects the display, and display 1 begins where the share of
    // display 0 ends.
    uint64_t off = ~0ull;
    ULONG_PTR cb = 0;
    ASSERT_EQ(Request(IOCTL_VIDEO_QUIL_QUERY_DISPLAY_OFFSET, nullptr, 0, &off, 8, &cb, 1), NO_ERROR);
    EXPECT_EQ(cb, 8u);
    EXPECT_EQ(off, cbPer);
    ASSERT_EQ(Request(IOCTL_VIDEO_QUIL_QUERY_DISPLAY_OFFSET, nullptr, 0, &off, 8, &cb, 0), NO_ERROR);
    EXPECT_EQ(off, 0u);
    // The extensions form a list from the primary on, and the secondary also points back to the
    // primary, whose extension holds the shared state the other tests read through u.pCommon.
    EXPECT_EQ(Ext(1)->pPrimary, Ext(0));
    EXPECT_EQ(Ext(0)->pNext, Ext(1));
    EXPECT_EQ(Ext(1)->iDevice, 1u);

    // Children 1 and 2 are monitors; 0 and 3 are not.
    ULONG uId = 0;
    EXPECT_EQ(m_pAdapter->ChildDescriptor(2, &uId), VIDEO_ENUM_MORE_DEVICES);
    EXPECT_EQ(uId, 2u);
    EXPECT_EQ(m_pAdapter->ChildDescriptor(0, &uId), VIDEO_ENUM_NO_MORE_DEVICES);
    EXPECT_EQ(m_pAdapter->ChildDescriptor(3, &uId), VIDEO_ENUM_NO_MORE_DEVICES);
    // The state request applies the same bounds as the enumeration: with two monitors the valid
    // children are 1 and 2, so both neighbours of that range are refused.
    for (uint32_t iChild : {0u, 3u})
    {
        uint32_t uState = 0;
        EXPECT_EQ(Request(IOCTL_VIDEO_GET_CHILD_STATE, &iChild, 4, &uState, 4), ERROR_INVALID_PARAMETER) << iChild;
    }
    uint32_t iChild = 2, uState = 0;
    EXPECT_EQ(Request(IOCTL_VIDEO_GET_CHILD_STATE, &iChild, 4, &uState, 4), NO_ERROR);
    EXPECT_EQ(uState, 1u);
}

class XpdmNoSecondaries : public XpdmWorld
{
protected:
    WorldConfig Config() override
    {
        WorldConfig w;
        w.cMonitors = 2;
        w.missingServices = "VideoPortCreateSecondaryDisplay";
        return w;
    }
};

TEST_F(XpdmNoSecondaries, FewerDisplaysThanTheHostsTurnTheChannelOff)
{
    Start();
    // The host has two monitors, but without the service for secondary displays only the primary
    // exists. The miniport then gives up the channel altogether instead of running it for some of
    // the displays.
    EXPECT_EQ(m_pAdapter->DisplayCount(), 1u);
    EXPECT_FALSE(Ext()->u.pCommon->fHGSMI);
    // The secondary display bit is the one that is absent: 0x2 | 0x4 | 0x8 is 0xE, where a video
    // port with every service gives 0x1E.
    EXPECT_EQ(Ext()->VideoPortProcs.fSupportedTypes, QUILVIDEOPORTPROCS_EVENT | QUILVIDEOPORTPROCS_POOL
                                                         | QUILVIDEOPORTPROCS_DPC);
    // The channel's own requests fail; the standard ones keep working.
    for (uint32_t uCode : {IOCTL_VIDEO_QUIL_QUERY_HGSMI_INFO, IOCTL_VIDEO_QUIL_QUERY_HGSMI_CALLBACKS,
                           IOCTL_VIDEO_QUIL_QUERY_VIDEOPORT_API, IOCTL_VIDEO_QUIL_QUERY_DISPLAY_OFFSET})
    {
        // 128 bytes hold the largest of these answers, the 88 bytes of QUILVIDEOPORTAPI, so the
        // failure comes from the channel being off and not from a short buffer.
        uint8_t ab[128] = {};
        EXPECT_EQ(Request(uCode, nullptr, 0, ab, sizeof(ab)), ERROR_INVALID_FUNCTION) << std::hex << uCode;
    }
    VIDEO_POINTER_CAPABILITIES caps{};
    EXPECT_EQ(Request(IOCTL_VIDEO_QUERY_POINTER_CAPABILITIES, nullptr, 0, &caps, sizeof(caps)), NO_ERROR);
}

TEST_F(XpdmWorld, RequestsCheckTheirBufferSizes)
{
    Start();
    struct Case
    {
        uint32_t uCode;
        ULONG cbIn, cbOut;
        VP_STATUS rc;
    };
    // Most sizes are one byte short of the record, such as 41 for the 42 bytes of
    // QUILVIDEO_HGSMI_INFO, so a check that is off by one shows up. The map request gets its full
    // 8 bytes of input, which leaves the output size as the only fault. For the visible region, 8
    // is less than one rectangle and 24 is one and a half.
    const Case aCases[] = {
        {IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES, 0, 7, ERROR_INSUFFICIENT_BUFFER},
        {IOCTL_VIDEO_QUERY_CURRENT_MODE, 0, 79, ERROR_INSUFFICIENT_BUFFER},
        {IOCTL_VIDEO_SET_CURRENT_MODE, 3, 0, ERROR_INSUFFICIENT_BUFFER},
        {IOCTL_VIDEO_QUERY_POINTER_CAPABILITIES, 0, 19, ERROR_INSUFFICIENT_BUFFER},
        {IOCTL_VIDEO_MAP_VIDEO_MEMORY, 8, 31, ERROR_INSUFFICIENT_BUFFER},
        {IOCTL_VIDEO_QUIL_QUERY_HGSMI_INFO, 0, 41, ERROR_INSUFFICIENT_BUFFER},
        {IOCTL_VIDEO_QUIL_QUERY_VIDEOPORT_API, 0, 87, ERROR_INSUFFICIENT_BUFFER},
        {IOCTL_VIDEO_QUIL_QUERY_DISPLAY_OFFSET, 0, 7, ERROR_INSUFFICIENT_BUFFER},
        {IOCTL_VIDEO_QUIL_HGSMI_HANDLER_ENABLE, 0, 0, ERROR_INSUFFICIENT_BUFFER},
        // The visible region: 16 to 16 MB in whole rectangles.
        {IOCTL_VIDEO_QUIL_SET_VISIBLE_REGION, 0, 0, ERROR_INSUFFICIENT_BUFFER},
        {IOCTL_VIDEO_QUIL_SET_VISIBLE_REGION, 8, 0, ERROR_INSUFFICIENT_BUFFER},
        {IOCTL_VIDEO_QUIL_SET_VISIBLE_REGION, 24, 0, ERROR_INSUFFICIENT_BUFFER},
        {0x230500, 0, 0, ERROR_INVALID_FUNCTION},
        {IOCTL_VIDEO_QUIL_NOOP, 0, 0, NO_ERROR},
        {IOCTL_VIDEO_RESET_DEVICE, 0, 0, NO_ERROR},
    };
    for (const Case &c : aCases)
    {
        // The extra byte keeps data() pointing at real storage when the size under test is 0; an
        // empty vector may return null, and the request would then be tested for something else.
        std::vector<uint8_t> in(c.cbIn + 1, 0), out(c.cbOut + 1, 0xEE);
        // Preset to a value no case expects: a failing request has to report 0 bytes itself, and a
        // count left untouched would still read 99.
        ULONG_PTR cb = 99;
        EXPECT_EQ(Request(c.uCode, in.data(), c.cbIn, out.data(), c.cbOut, &cb), c.rc) << std::hex << c.uCode << " "
                                                                                        << c.cbIn;
        if (c.rc != NO_ERROR)
        {
            EXPECT_EQ(cb, 0u);
        }
    }
}

TEST_F(XpdmWorld, PaletteRangeEndsAt256)
{
    Start();
    // Builds a color table: the count at byte 0, the first register at byte 2, then four bytes per
    // entry from byte 4, with red, green and blue in the first three. Red is the entry's number
    // plus one, so a swapped or skipped entry can be seen in the writes.
    auto clut = [](uint16_t cEntries, uint16_t iFirst) {
        std::vector<uint8_t> v(8 + 4 * cEntries, 0);
        memcpy(v.data(), &cEntries, 2);
        memcpy(v.data() + 2, &iFirst, 2);
        for (unsigned j = 0; j < cEntries; j++)
            v[4 + 4 * j] = uint8_t(j + 1), v[5 + 4 * j] = 0x20, v[6 + 4 * j] = 0x30;
        return v;
    };
    std::vector<uint8_t> ok = clut(6, 250);
    // The last range that fits: 250 + 6 is 256, so the entries fill registers 250 to 255. The
    // table is 8 + 4 * 6 = 32 bytes long, and the request further down shows that 31 are refused
    // although the entries themselves end at byte 28.
    ASSERT_EQ(Request(IOCTL_VIDEO_SET_COLOR_REGISTERS, ok.data(), ULONG(ok.size()), nullptr, 0), NO_ERROR);
    // Each entry takes four port writes, its index and then three color bytes, so 6 entries make
    // 24. Write 0 selects register 250, which is hex fa, and write 20 opens the sixth entry at
    // 255, hex ff.
    ASSERT_EQ(m_Palette.writes.size(), 24u);
    EXPECT_EQ(m_Palette.writes[0], "ifa");
    EXPECT_EQ(m_Palette.writes[1], "d01");
    EXPECT_EQ(m_Palette.writes[2], "d20");
    EXPECT_EQ(m_Palette.writes[3], "d30");
    EXPECT_EQ(m_Palette.writes[20], "iff");
    m_Palette.writes.clear();

    // 250 + 7 is 257, one past the end. The whole request is refused and not cut down to the six
    // entries that would fit, which is why no write may appear.
    std::vector<uint8_t> over = clut(7, 250);
    EXPECT_EQ(Request(IOCTL_VIDEO_SET_COLOR_REGISTERS, over.data(), ULONG(over.size()), nullptr, 0),
              ERROR_INVALID_PARAMETER);
    // A table shorter than its count.
    EXPECT_EQ(Request(IOCTL_VIDEO_SET_COLOR_REGISTERS, ok.data(), ULONG(ok.size() - 1), nullptr, 0),
              ERROR_INSUFFICIENT_BUFFER);
    EXPECT_TRUE(m_Palette.writes.empty());
}

// A thread of the caller raises the table's count while the requests run: the miniport takes
// the count once, so a request it takes sets exactly the entries it was checked for and reads
// nothing past the table (the address sanitizer would stop it there).
TEST_F(XpdmWorld, APaletteCountRewrittenDuringTheRequestSetsOnlyWhatWasChecked)
{
    Start();
    uint16_t const cEntries = 6;
    auto const pTable = std::make_unique<uint8_t[]>(8 + 4 * cEntries);   // exactly its room
    std::memset(pTable.get(), 0x11, 8 + 4 * cEntries);
    std::memcpy(pTable.get(), &cEntries, 2);
    pTable[2] = pTable[3] = 0;   // from the first entry
    auto *pcEntries = reinterpret_cast<uint16_t *>(pTable.get());
    std::atomic<bool> fStop{false};
    // From here to the join nothing may leave the test early, because destroying a std::thread
    // that is still joinable ends the process. The loop therefore only counts, and the
    // expectations come after the join.
    std::thread racer([&] {
        // A count of 200 passes the range check, since 0 + 200 is below 256, but needs 808 bytes
        // where the request gives 32, so only the size check refuses it. Reading the count again
        // after that check could then set 200 entries from a table of 6.
        for (uint32_t i = 0; !fStop.load(std::memory_order_relaxed); i++)
            __atomic_store_n(pcEntries, uint16_t(i % 2 ? 200 : cEntries), __ATOMIC_RELAXED);
    });
    unsigned cTaken = 0, cWrong = 0;
    for (int i = 0; i < 10000; i++)
    {
        // Each request starts from the count it may take: a racer held off its processor (a busy
        // host) would otherwise leave the count at 200 for every request.
        __atomic_store_n(pcEntries, cEntries, __ATOMIC_RELAXED);
        // Counts the writes of this request alone, which are judged together with its status
        // below.
        size_t const cBefore = m_Palette.writes.size();
        VP_STATUS const rc = Request(IOCTL_VIDEO_SET_COLOR_REGISTERS, pTable.get(), 8 + 4 * cEntries, nullptr, 0);
        size_t const cWrites = m_Palette.writes.size() - cBefore;
        cTaken += rc == NO_ERROR;
        // Whichever count the miniport saw, only two outcomes are right: a request it takes makes
        // exactly 4 * 6 = 24 writes, and one it refuses makes none. A partly set palette counts as
        // wrong in both cases.
        cWrong += rc == NO_ERROR ? cWrites != 4u * cEntries : cWrites != 0;
        m_Palette.writes.clear();
    }
    fStop = true;
    racer.join();
    // Had every request been refused, the zero below would prove nothing about the entries that
    // were set.
    EXPECT_GT(cTaken, 0u);
    EXPECT_EQ(0u, cWrong) << "of " << cTaken << " requests taken";
}

TEST_F(XpdmWorld, PointerRequestsNeedTheHostsAbsolutePositions)
{
    // Set before Start, so the miniport finds a host that does not ask for absolute positions from
    // the beginning.
    m_pDev->SetMouse(0, 0, 0);
    Start();
    uint8_t attr[28 + 64] = {};
    VIDEO_POINTER_POSITION pos{};
    struct Case
    {
        uint32_t uCode;
        void *pvIn;
        ULONG cbIn;
        void *pvOut;
        ULONG cbOut;
        VP_STATUS rc;
    };
    // The buffers are large enough in every case but the last, so the refusals come from the
    // missing host feature. The last two cases differ by one byte and show that the size is
    // checked first: 27 bytes give the size error, 28 the feature error.
    const Case aCases[] = {
        {IOCTL_VIDEO_ENABLE_POINTER, nullptr, 0, nullptr, 0, ERROR_INVALID_FUNCTION},
        {IOCTL_VIDEO_DISABLE_POINTER, nullptr, 0, nullptr, 0, ERROR_INVALID_FUNCTION},
        {IOCTL_VIDEO_SET_POINTER_ATTR, attr, sizeof(attr), nullptr, 0, ERROR_INVALID_FUNCTION},
        {IOCTL_VIDEO_SET_POINTER_POSITION, &pos, 4, nullptr, 0, ERROR_INVALID_FUNCTION},
        {IOCTL_VIDEO_QUERY_POINTER_POSITION, nullptr, 0, &pos, 4, ERROR_INVALID_FUNCTION},
        {IOCTL_VIDEO_QUERY_POINTER_ATTR, nullptr, 0, attr, 28, ERROR_INVALID_FUNCTION},
        {IOCTL_VIDEO_QUERY_POINTER_ATTR, nullptr, 0, attr, 27, ERROR_INSUFFICIENT_BUFFER},
    };
    for (const Case &c : aCases)
        EXPECT_EQ(Request(c.uCode, c.pvIn, c.cbIn, c.pvOut, c.cbOut), c.rc) << std::hex << c.uCode;
    // The capabilities are answered all the same, so a caller cannot tell from this request
    // whether the host will take a pointer.
    VIDEO_POINTER_CAPABILITIES caps{};
    ASSERT_EQ(Request(IOCTL_VIDEO_QUERY_POINTER_CAPABILITIES, nullptr, 0, &caps, sizeof(caps)), NO_ERROR);
    EXPECT_EQ(caps.Flags, 7u);
    EXPECT_EQ(caps.MaxWidth, 64u);
    EXPECT_EQ(caps.HWPtrBitmapEnd, 0xFFFFFFFFu);
    // The refused requests stopped in the miniport; none of them reached the host.
    EXPECT_TRUE(m_Host.Pointers().empty());
}

TEST_F(XpdmWorld, PointerShowAndHideSendOnlyChanges)
{
    // The position given here, 0x8000 across and 0xFFFF down, is what the position query at the
    // end of the test scales.
    m_pDev->SetMouse(VMMDEV_MOUSE_F_HOST_WANTS_ABSOLUTE, 0x8000, 0xFFFF);
    Start();
    EXPECT_EQ(Request(IOCTL_VIDEO_ENABLE_POINTER, nullptr, 0, nullptr, 0), NO_ERROR);   // shown already
    EXPECT_EQ(Request(IOCTL_VIDEO_DISABLE_POINTER, nullptr, 0, nullptr, 0), NO_ERROR);
    EXPECT_EQ(Request(IOCTL_VIDEO_ENABLE_POINTER, nullptr, 0, nullptr, 0), NO_ERROR);
    EXPECT_EQ(Request(IOCTL_VIDEO_ENABLE_POINTER, nullptr, 0, nullptr, 0), NO_ERROR);
    // Four requests lead to two messages: the first enable and the repeated one change nothing, so
    // only the hide and the show after it are sent.
    std::vector<guestdev::RecordingGraphicsHost::Pointer> const ptrs = m_Host.Pointers();
    ASSERT_EQ(ptrs.size(), 2u);
    EXPECT_FALSE(ptrs[0].fVisible);
    EXPECT_TRUE(ptrs[1].fVisible);

    // A shape: flags at 16, hot spot at 18 and 19, size at 4 and 8, the shape from 24.
    std::vector<uint8_t> attr(28 + 32 * 32 / 8 + 32 * 32 * 4, 0);
    // The buffer has 28 + 128 + 4096 bytes: the attribute record, one mask bit per pixel and four
    // color bytes per pixel for 32 by 32. Width and height go to bytes 4 and 8.
    uint32_t const c32 = 32;
    memcpy(&attr[4], &c32, 4);
    memcpy(&attr[8], &c32, 4);
    // Flags and hot spot share the record's 4-byte Enable field at offset 16: the flags take its
    // low half, and bytes 18 and 19 hold the hot spot's x and y.
    uint16_t const fFlags = QLVA_MOUSE_POINTER_VISIBLE | QLVA_MOUSE_POINTER_SHAPE;
    memcpy(&attr[16], &fFlags, 2);
    attr[18] = 3;
    attr[19] = 5;
    ASSERT_EQ(Request(IOCTL_VIDEO_SET_POINTER_ATTR, attr.data(), ULONG(attr.size()), nullptr, 0), NO_ERROR);
    ASSERT_EQ(m_Host.Pointers().size(), 3u);
    guestdev::RecordingGraphicsHost::Pointer const p = m_Host.Pointers()[2];
    EXPECT_EQ(p.xHot, 3u);
    EXPECT_EQ(p.yHot, 5u);
    EXPECT_EQ(p.cx, 32u);
    EXPECT_EQ(p.cy, 32u);

    // The host's position scaled to the mode; without a mode there is nothing to scale to.
    VIDEO_POINTER_POSITION pos{};
    EXPECT_EQ(Request(IOCTL_VIDEO_QUERY_POINTER_POSITION, nullptr, 0, &pos, 4), ERROR_INVALID_FUNCTION);
    std::vector<VIDEO_MODE_INFORMATION> const modes = Modes();
    // 0 serves as "not found", which works because the mode wanted here has a nonzero index; the
    // check after the loop relies on it.
    uint32_t iMode = 0;
    for (const VIDEO_MODE_INFORMATION &m : modes)
        if (m.VisScreenWidth == 1024 && m.VisScreenHeight == 768 && m.BitsPerPlane == 32)
            iMode = m.ModeIndex;
    ASSERT_NE(iMode, 0u);
    ASSERT_EQ(Request(IOCTL_VIDEO_SET_CURRENT_MODE, &iMode, 4, nullptr, 0), NO_ERROR);
    ASSERT_EQ(Request(IOCTL_VIDEO_QUERY_POINTER_POSITION, nullptr, 0, &pos, 4), NO_ERROR);
    // Both divisions drop their remainder, and so the result is not an exact proportion. 0xFFFF /
    // 1024 is 63 and 0x8000 / 63 gives column 520, not 512; 0xFFFF / 768 is 85 and 0xFFFF / 85
    // gives row 771.
    EXPECT_EQ(pos.Column, SHORT(0x8000 / (0xFFFF / 1024)));
    EXPECT_EQ(pos.Row, SHORT(0xFFFF / (0xFFFF / 768)));
}

TEST_F(XpdmTwoDisplays, SetModeProgramsTheRegistersOnThePrimaryOnly)
{
    Start();
    std::vector<VIDEO_MODE_INFORMATION> const modes = Modes();
    // Looks a mode up by size and depth and returns its index, or 0 when the list has no such
    // mode.
    auto find = [&](uint32_t cx, uint32_t cy, uint32_t cBits) {
        for (const VIDEO_MODE_INFORMATION &m : modes)
            if (m.VisScreenWidth == cx && m.VisScreenHeight == cy && m.BitsPerPlane == cBits)
                return m.ModeIndex;
        return 0u;
    };
    uint32_t const iMode = find(1024, 768, 32);
    ASSERT_NE(iMode, 0u);
    uint32_t const iOther = find(800, 600, 16) | 0x40000000;   // the top bits are ignored
    // The secondary goes first, while the registers are still untouched: its request succeeds, yet
    // the width register stays 0. The mode is only kept in the extension of display 1, where the
    // 800 is checked later, after the primary's own mode has been set.
    ASSERT_EQ(Request(IOCTL_VIDEO_SET_CURRENT_MODE, &iOther, 4, nullptr, 0, nullptr, 1), NO_ERROR);
    EXPECT_EQ(m_pGfx->ModeRegister(VBE_INDEX_XRES), 0u);
    ASSERT_EQ(Request(IOCTL_VIDEO_SET_CURRENT_MODE, &iMode, 4, nullptr, 0), NO_ERROR);
    EXPECT_EQ(m_pGfx->ModeRegister(VBE_INDEX_XRES), 1024u);
    EXPECT_EQ(m_pGfx->ModeRegister(VBE_INDEX_YRES), 768u);
    EXPECT_EQ(m_pGfx->ModeRegister(VBE_INDEX_VIRT_WIDTH), 1024u);
    EXPECT_EQ(m_pGfx->ModeRegister(VBE_INDEX_BPP), 32u);
    EXPECT_EQ(m_pGfx->ModeRegister(VBE_INDEX_ENABLE), VBE_ENABLED);
    EXPECT_EQ(m_pGfx->ModeRegister(VBE_INDEX_X_OFFSET), 0u);
    EXPECT_EQ(m_pGfx->ModeRegister(VBE_INDEX_Y_OFFSET), 0u);
    EXPECT_EQ(Ext(1)->CurrentModeWidth, 800u);
    // An index one above the number of modes reported is refused.
    uint32_t const iBad = uint32_t(modes.size()) + 1;
    EXPECT_EQ(Request(IOCTL_VIDEO_SET_CURRENT_MODE, &iBad, 4, nullptr, 0), ERROR_INVALID_PARAMETER);

    // The frame buffer of the current mode, and the display's area descriptor behind it.
    VIDEO_MEMORY req{nullptr};
    VIDEO_MEMORY_INFORMATION info{};
    ULONG_PTR cb = 0;
    ASSERT_EQ(Request(IOCTL_VIDEO_MAP_VIDEO_MEMORY, &req, sizeof(req), &info, sizeof(info), &cb), NO_ERROR);
    EXPECT_EQ(cb, 32u);
    // The frame buffer starts at the beginning of the display's memory, but the two lengths
    // differ: the frame buffer covers just the current mode, 1024 * 768 * 4 = 3145728 bytes, while
    // the other length is the most this display may use.
    EXPECT_EQ(info.FrameBufferBase, info.VideoRamBase);
    EXPECT_EQ(info.FrameBufferLength, 1024u * 768 * 4);
    EXPECT_EQ(info.VideoRamLength, Ext()->u.ulMaxFrameBufferSize);
    QUILVIDEO_HGSMI_INFO hinfo{};
    ASSERT_EQ(Request(IOCTL_VIDEO_QUIL_QUERY_HGSMI_INFO, nullptr, 0, &hinfo, sizeof(hinfo), &cb), NO_ERROR);
    EXPECT_EQ(cb, 42u);
    EXPECT_EQ(hinfo.areaDisplay.u64Base, uint64_t(uintptr_t(info.FrameBufferBase)));
    EXPECT_EQ(hinfo.areaDisplay.cbArea, 1024u * 768 * 4);
    // The size plus the offset, which is 0 for the primary, minus the 24 bytes of a QuilVideoArea:
    // 3145728 - 24 = 3145704.
    EXPECT_EQ(hinfo.areaDisplay.offLast, 1024u * 768 * 4 - 24);
    EXPECT_EQ(hinfo.u32DisplayInfoSize, 0x10000u);
    EXPECT_EQ(hinfo.IOPortGuestCommand, VGA_PORT_HGSMI_GUEST);
    // What the miniport maps is the device's memory.
    static_cast<uint8_t *>(info.FrameBufferBase)[0x10] = 0x5A;
    EXPECT_EQ(m_pGfx->VRAM()[0x10], 0x5A);
    // Unmapping names the mapping by the address the map request returned, carried in the same
    // field that was null when mapping.
    req.RequestedVirtualAddress = info.VideoRamBase;
    EXPECT_EQ(Request(IOCTL_VIDEO_UNMAP_VIDEO_MEMORY, &req, sizeof(req), nullptr, 0), NO_ERROR);
}

TEST_F(XpdmWorld, HostChannelRegistrationIsOncePerDisplay)
{
    Start();
    uint8_t const u8Channel = 2;
    EXPECT_EQ(Request(IOCTL_VIDEO_QUIL_HGSMI_HANDLER_ENABLE, &u8Channel, 1, nullptr, 0), NO_ERROR);
    // A channel can be registered once per display; a second attempt is an error and not a silent
    // success.
    EXPECT_EQ(Request(IOCTL_VIDEO_QUIL_HGSMI_HANDLER_ENABLE, &u8Channel, 1, nullptr, 0), ERROR_INVALID_NAME);
    QUILVIDEO_HGSMI_CALLBACKS cbs{};
    ASSERT_EQ(Request(IOCTL_VIDEO_QUIL_QUERY_HGSMI_CALLBACKS, nullptr, 0, &cbs, sizeof(cbs)), NO_ERROR);
    // A value that is not null, so the null read back after the successful call must have been
    // written by the handler. The three calls before that each break one condition: no out
    // pointer, a channel nobody registered, and display 1 where only display 0 exists.
    void *pvList = reinterpret_cast<void *>(1);
    EXPECT_EQ(cbs.pfnRequestCommandsHandler(cbs.hContext, 2, 0, nullptr), -2);
    EXPECT_EQ(cbs.pfnRequestCommandsHandler(cbs.hContext, 3, 0, &pvList), -2);
    EXPECT_EQ(cbs.pfnRequestCommandsHandler(cbs.hContext, 2, 1, &pvList), -2);
    ASSERT_EQ(cbs.pfnRequestCommandsHandler(cbs.hContext, 2, 0, &pvList), 0);
    EXPECT_EQ(pvList, nullptr);
    QUILVIDEOPORTAPI api{};
    ASSERT_EQ(Request(IOCTL_VIDEO_QUIL_QUERY_VIDEOPORT_API, nullptr, 0, &api, sizeof(api)), NO_ERROR);
    EXPECT_EQ(api.pPrimaryExt, Ext());
    // Every optional service is present: 0x2 + 0x4 + 0x8 + 0x10.
    EXPECT_EQ(api.Procs.fSupportedTypes, 0x1Eu);

    // Host commands: code 2 queues for the display, code 1 sets the event its body names and
    // goes back, commands for another display go back at once.
    struct Body
    {
        int32_t iDisplay;
        uint32_t uMarker;
        // This has to stay at offset 8, behind the two 4-byte fields, because QuilVideoHostCmdNext
        // reads and writes the link there while the command is queued.
        void *pvLink;
        void *pvEvent;
    };
    // Posts a command on channel 2 as the host would and returns the buffer's offset, by which it
    // is recognized when it comes back; 0xFFFFFFFF stands for a failed post.
    auto post = [&](uint16_t uCode, int32_t iDisplay, uint32_t uMarker, void *pvEvent = nullptr) {
        Body b{iDisplay, uMarker, nullptr, pvEvent};
        return m_pGfx->PostHostBuffer(2, uCode, &b, sizeof(b));
    };
    // The services are handed out as untyped pointers, so the caller supplies the signature. It
    // must match the video port's function exactly, as the compiler cannot check it.
    auto pfnCreate = reinterpret_cast<VP_STATUS (*)(PVOID, ULONG, PVOID, PVOID *)>(api.Procs.pfnCreateEvent);
    PVOID pvEvent = nullptr;
    ASSERT_EQ(pfnCreate(Ext(), 1, nullptr, &pvEvent), NO_ERROR);
    uint32_t const offEvent = post(1, 0, 0, pvEvent);
    uint32_t const offOther = post(2, 5, 0);
    for (uint32_t u = 1; u <= 3; u++)
        ASSERT_NE(post(2, 0, u), 0xFFFFFFFFu);
    // Has to run before the list is read, since posting alone does not sort the commands onto the
    // displays' lists.
    m_pAdapter->FlushDpcs();   // the interrupt's deferred call works the host queue
    ASSERT_EQ(cbs.pfnRequestCommandsHandler(cbs.hContext, 2, 0, &pvList), 0);
    std::vector<uint32_t> order;
    for (void *pv = pvList; pv; pv = QuilVideoHostCmdNext(pv))
        order.push_back(static_cast<Body *>(pv)->uMarker);
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(KeReadStateEvent(static_cast<PRKEVENT>(pvEvent)), 1);
    // Just the event command and the one for display 5 are back by now. The three queued commands
    // stay with the display driver until it completes them.
    EXPECT_EQ(m_pGfx->TakeReturnedHostBuffers(), (std::vector<uint32_t>{offEvent, offOther}));
    for (void *pv = pvList; pv;)
    {
        // The link lies inside the command's own buffer, which the completion gives back to the
        // host, so it has to be read first.
        void *pvNext = QuilVideoHostCmdNext(pv);
        cbs.pfnCompletionHandler(cbs.hContext, pv);
        pv = pvNext;
    }
    // Taking the returned buffers also empties the record, so this counts the three completions
    // alone and not the two buffers seen before.
    EXPECT_EQ(m_pGfx->TakeReturnedHostBuffers().size(), 3u);
    reinterpret_cast<VP_STATUS (*)(PVOID, PVOID)>(api.Procs.pfnDeleteEvent)(Ext(), pvEvent);
}

} // namespace

namespace {

/** The enable requests (type 70) the miniport sent since the last call, as their enable words. */
std::vector<uint32_t> RingEnables(guestdev::IntegrationDevice &dev)
{
    std::vector<uint32_t> v;
    // Taking the requests removes those of other types as well. The order of sending is kept, and
    // the size is checked before a request is read as an enable record.
    for (const guestdev::Submission &s : dev.TakeRequests())
        if (s.abRequest.size() >= sizeof(VMMDevReqVideoAccelEnable)
            && reinterpret_cast<const VMMDevReqHeader *>(s.abRequest.data())->requestType == VMMREQ_VIDEO_ACCEL_ENABLE)
            v.push_back(reinterpret_cast<const VMMDevReqVideoAccelEnable *>(s.abRequest.data())->fEnable);
    return v;
}

} // namespace

TEST_F(XpdmTwoDisplays, TheRingInTheIntegrationDevicesMemory)
{
    Start();
    // Drops what the miniport sent while starting, so the checks below see only requests caused by
    // this test.
    m_pDev->TakeRequests();
    auto enable = [&](uint32_t fEnable, unsigned iDisplay, QLVAENABLERESULT *pRes) {
        // Filled with 0xEE so that an all-zero answer must have been written by the miniport. Each
        // call also checks the byte count: the full 24 on success, 0 on failure.
        std::memset(pRes, 0xEE, sizeof(*pRes));
        ULONG_PTR cb = 0;
        VP_STATUS const rc = Request(IOCTL_VIDEO_QUIL_QLVA_ENABLE, &fEnable, 4, pRes, sizeof(*pRes), &cb, iDisplay);
        EXPECT_EQ(cb, rc == NO_ERROR ? 24u : 0u);
        return rc;
    };
    QLVAENABLERESULT const zero{};
    QLVAENABLERESULT res{};

    // A secondary display before the primary's ring is on: nothing, and nothing sent.
    ASSERT_EQ(enable(1, 1, &res), NO_ERROR);
    // The request succeeds even though there is no ring, so the caller has to look at the memory
    // pointer and not only at the status.
    EXPECT_EQ(std::memcmp(&res, &zero, sizeof(res)), 0);
    EXPECT_TRUE(RingEnables(*m_pDev).empty());

    // The primary: the ring behind the memory's header, the host's own bytes; its flush.
    ASSERT_EQ(enable(1, 0, &res), NO_ERROR);
    EXPECT_EQ(RingEnables(*m_pDev), std::vector<uint32_t>{1});
    EXPECT_TRUE(m_pDev->VideoAccelEnabled());
    EXPECT_TRUE(Ext()->u.fQLVAEnabled);
    ASSERT_NE(res.pQLVAMemory, nullptr);
    uint32_t const u32 = 0x51AB7E11;
    // A marker written through the returned pointer shows up 16 bytes into the device's memory,
    // which proves that the ring is that memory and not a copy.
    std::memcpy(res.pQLVAMemory, &u32, 4);
    EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t *>(m_pDev->Memory()) + 16, &u32, 4), 0);
    EXPECT_EQ(res.pvFlush, Ext());
    // Called twice to show that every flush reaches the device and none is merged with the one
    // before.
    res.pfnFlush(res.pvFlush);
    res.pfnFlush(res.pvFlush);
    EXPECT_EQ(m_pDev->VideoAccelFlushes(), 2u);
    // The secondary now shares it and names itself.
    QLVAENABLERESULT res2{};
    ASSERT_EQ(enable(1, 1, &res2), NO_ERROR);
    EXPECT_EQ(res2.pQLVAMemory, res.pQLVAMemory);
    // The memory is the same for both displays, but the flush argument is the asking display's own
    // extension.
    EXPECT_EQ(res2.pvFlush, Ext(1));

    // Turned off, or the host keeping it off: an all-zero answer and the flag cleared.
    ASSERT_EQ(enable(0, 0, &res), NO_ERROR);
    EXPECT_EQ(std::memcmp(&res, &zero, sizeof(res)), 0);
    EXPECT_FALSE(m_pDev->VideoAccelEnabled());
    EXPECT_FALSE(Ext()->u.fQLVAEnabled);
    // The host now declines without an error. The answer matches that for turning the ring off:
    // success, zeros and a cleared flag.
    m_pDev->SetVideoAccelAllowed(false);
    ASSERT_EQ(enable(1, 0, &res), NO_ERROR);
    EXPECT_EQ(std::memcmp(&res, &zero, sizeof(res)), 0);
    EXPECT_FALSE(Ext()->u.fQLVAEnabled);
    // Discards the enable requests sent so far, so the last check sees only the pair from the
    // failing attempt.
    RingEnables(*m_pDev);

    // A host that does not understand the request is told to drop it, and the request fails.
    m_pDev->SetVideoAccelAllowed(true);
    m_pDev->SetFailure(VMMREQ_VIDEO_ACCEL_ENABLE, VERR_NOT_IMPLEMENTED);
    EXPECT_EQ(enable(1, 0, &res), ERROR_INVALID_FUNCTION);
    // The 1 is the attempt the host failed, the 0 the request to drop it that follows. Unlike a
    // host that merely declines, this one makes the caller's request fail too.
    EXPECT_EQ(RingEnables(*m_pDev), (std::vector<uint32_t>{1, 0}));
    EXPECT_FALSE(Ext()->u.fQLVAEnabled);
}
