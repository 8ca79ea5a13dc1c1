// Logger instances laid out for the kernel-mode build and copies for the raw-mode context. The
// buffers are exact-size heap blocks, so a write past the size the functions were given is caught
// by the address sanitizer.
#include <rt/err.h>
#include <rt/log.h>

#include <gtest/gtest.h>

#include "log-internal.h"
#include "temp-dir.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace log_layout_test {

// Checks the sizes, offsets, flags and error codes of logger instances built for another address
// space, and the moving of their text into an ordinary instance. The functions receive a local
// buffer plus the kernel address it is meant to have, and the pointers they store are kernel
// addresses. The tests therefore compare such pointers as integers, and subtract this base to
// reach the same bytes locally. The raw-mode copies are cloned from an existing logger instead of
// being created from scratch.
constexpr uintptr_t kR0Base = UINT64_C(0xffff800012340000);
constexpr uintptr_t kR0Logger = UINT64_C(0xffff800000001000);
constexpr uintptr_t kR0Flush = UINT64_C(0xffff800000002000);

// Blocks come from malloc, so the unique_ptr must release them with free instead of its default
// delete.
struct FreeBlock
{
    void operator()(void *pv) const { std::free(pv); }
};

/** An exact-size, 8-byte aligned heap block. */
struct Block
{
    std::unique_ptr<uint8_t, FreeBlock> p;
    size_t cb;
    explicit Block(size_t cbBlock) : p(static_cast<uint8_t *>(std::malloc(cbBlock))), cb(cbBlock)
    {
        // The non-zero fill makes later checks for zero or null meaningful: such a field must have
        // been written by the function under test.
        memset(p.get(), 0xcc, cb);
    }
    PRTLOGGER logger() const { return reinterpret_cast<PRTLOGGER>(p.get()); }
    PRTLOGGERRC rc() const { return reinterpret_cast<PRTLOGGERRC>(p.get()); }
    // Translates a kernel address inside the block to the local one. With the base plus 49192 it
    // yields the local pointer p + 49192; dereferencing the kernel address itself would fault.
    template <typename T> T *at(uintptr_t uR0Address) const
    {
        return reinterpret_cast<T *>(p.get() + (uR0Address - kR0Base));
    }
};

const char *const g_apszNames[] = {"A", "B", "C"};

TEST(RTLogLayout, CalcSizeForR0)
{
    struct Case
    {
        uint32_t cGroups;
        uint32_t fFlags;
        size_t cb;
    };
    // The group words start at offset 49188 and the record behind them on a multiple of 8. For 182
    // groups, 49188 + 728 = 49916 rounds up to 49920, and 4216 more gives 54136. Restrict-groups
    // adds a 4-byte counter per group, another 728. Zero groups are sized as one.
    const Case aCases[] = {
        {182, 0, 54136},
        {182, RTLOGFLAGS_RESTRICT_GROUPS, 54864},
        {0, 0, 49192 + 4216},
        {1, 0, 49192 + 4216},
        {2, RTLOGFLAGS_RESTRICT_GROUPS | RTLOGFLAGS_BUFFERED, 49200 + 4216 + 8},
    };
    for (const Case &c : aCases)
        EXPECT_EQ(RTLogCalcSizeForR0(c.cGroups, c.fFlags), c.cb) << c.cGroups << " " << c.fFlags;
}

TEST(RTLogLayout, CreateForR0SizesAndRecord)
{
    // 49268 is the smallest size that works: 49264 bytes leave no room for a group, and four more
    // give exactly one.
    Block tiny(49268);
    EXPECT_EQ(RTLogCreateForR0(nullptr, 60000, kR0Base, kR0Logger, kR0Flush, 0, 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTLogCreateForR0(tiny.logger(), 49263, kR0Base, kR0Logger, kR0Flush, 0, 0), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(RTLogCreateForR0(tiny.logger(), 49264, kR0Base, kR0Logger, kR0Flush, 0, 0), VERR_BUFFER_OVERFLOW);
    // Size and buffer are valid from here on, so the zero address alone causes the rejection.
    EXPECT_EQ(RTLogCreateForR0(tiny.logger(), tiny.cb, 0, kR0Logger, kR0Flush, 0, 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTLogCreateForR0(tiny.logger(), tiny.cb, kR0Base, 0, kR0Flush, 0, 0), VERR_INVALID_PARAMETER);
    ASSERT_EQ(RTLogCreateForR0(tiny.logger(), tiny.cb, kR0Base, kR0Logger, kR0Flush, 0, 0), VINF_SUCCESS);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(tiny.logger()->pInt), kR0Base + 49192);
    EXPECT_EQ(tiny.at<RTLOGINSTANCEINT>(kR0Base + 49192)->cMaxGroups, 1u);

    // Capacity: (size - 49,264) / 4, halved with restrict-groups, lowered until the record
    // behind the group words starts on a multiple of 8.
    struct Case
    {
        uint32_t fFlags;
        uint32_t fDest;
        uint32_t cMaxGroups;
        uint32_t offInt;
    };
    // Without restrict-groups, (54136 - 49264) / 4 = 1218 groups would end at 54060, which is not
    // a multiple of 8, so 1217 remain and the record starts at 54056. With it, (54864 - 49264) / 4
    // = 1400 is halved to 700 and lowered to 699, ending at 51984.
    const Case aCases[] = {
        {0, RTLOGDEST_FILE | RTLOGDEST_STDOUT, 1217, 54056},
        {RTLOGFLAGS_RESTRICT_GROUPS, RTLOGDEST_USER, 699, 51984},
    };
    for (const Case &c : aCases)
    {
        Block block(RTLogCalcSizeForR0(182, c.fFlags));
        SCOPED_TRACE(c.fFlags);
        ASSERT_EQ(RTLogCreateForR0(block.logger(), block.cb, kR0Base, kR0Logger, kR0Flush, c.fFlags, c.fDest),
                  VINF_SUCCESS);
        PRTLOGGER p = block.logger();
        EXPECT_EQ(p->u32Magic, RTLOGGER_MAGIC);
        EXPECT_EQ(p->pfnLogger, reinterpret_cast<void *>(kR0Logger));
        EXPECT_EQ(p->fFlags, c.fFlags);
        // The file destination is dropped when the instance is created; the others are kept.
        EXPECT_EQ(p->fDestFlags, c.fDest & ~RTLOGDEST_FILE);
        EXPECT_EQ(p->offScratch, 0u);
        EXPECT_EQ(p->achScratch[0], '\0');
        // A fresh instance has one group in use, whatever its capacity; cMaxGroups in the record
        // holds the limit.
        EXPECT_EQ(p->cGroups, 1u);
        EXPECT_EQ(p->afGroups[0], 0u);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p->pInt), kR0Base + c.offInt);
        RTLOGINSTANCEINT *pInt = block.at<RTLOGINSTANCEINT>(kR0Base + c.offInt);
        EXPECT_EQ(pInt->uRevision, 9u);
        EXPECT_EQ(pInt->cbSelf, 72u);
        EXPECT_EQ(pInt->hSpinMtx, NIL_RTSEMSPINMUTEX);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pInt->pfnFlush), kR0Flush);
        EXPECT_EQ(pInt->pfnPrefix, nullptr);
        EXPECT_FALSE(pInt->fPendingPrefix);
        EXPECT_EQ(pInt->cMaxGroups, c.cMaxGroups);
        EXPECT_EQ(pInt->papszGroups, nullptr);
        EXPECT_EQ(pInt->cMaxEntriesPerGroup, UINT32_MAX);
        if (c.fFlags & RTLOGFLAGS_RESTRICT_GROUPS)
        {
            // The counters follow the 72-byte record directly. In the restricted case they run
            // from 52056 for 699 * 4 = 2796 bytes to 54852, inside the 54864-byte block.
            uintptr_t const uCounters = kR0Base + c.offInt + 72;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(pInt->pacEntriesPerGroup), uCounters);
            uint32_t *pau32 = block.at<uint32_t>(uCounters);
            for (uint32_t i = 0; i < c.cMaxGroups; i++)
                ASSERT_EQ(pau32[i], 0u);
        }
        else
            EXPECT_EQ(pInt->pacEntriesPerGroup, nullptr);

        // The prefix callback is stored through the translated record.
        EXPECT_EQ(RTLogSetCustomPrefixCallbackForR0(p, kR0Base, 0xffff800000003000, 0xffff800000004000),
                  VINF_SUCCESS);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pInt->pfnPrefix), UINT64_C(0xffff800000003000));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pInt->pvPrefixUserArg), UINT64_C(0xffff800000004000));
        // Each field is spoilt separately. The revision is put back before the magic is cleared,
        // so the next call can fail only on the magic.
        pInt->uRevision = 8;
        EXPECT_EQ(RTLogSetCustomPrefixCallbackForR0(p, kR0Base, 1, 2), VERR_LOG_REVISION_MISMATCH);
        pInt->uRevision = 9;
        p->u32Magic = 0;
        EXPECT_EQ(RTLogSetCustomPrefixCallbackForR0(p, kR0Base, 1, 2), VERR_INVALID_MAGIC);
        // A null logger gives a different status here than in RTLogCreateForR0, which returns
        // VERR_INVALID_PARAMETER.
        EXPECT_EQ(RTLogSetCustomPrefixCallbackForR0(nullptr, kR0Base, 1, 2), VERR_INVALID_POINTER);
    }
}

TEST(RTLogLayout, CopyGroupsAndFlagsForR0)
{
    PRTLOGGER pSrc = nullptr;
    ASSERT_EQ(RTLogCreate(&pSrc, RTLOGFLAGS_BUFFERED, "a b.l3 c.f", nullptr, 3, g_apszNames, 0, nullptr),
              VINF_SUCCESS);
    RTLogFlags(pSrc, "tid usecrlf");

    Block big(RTLogCalcSizeForR0(3, 0));
    ASSERT_EQ(RTLogCreateForR0(big.logger(), big.cb, kR0Base, kR0Logger, kR0Flush, 0, 0), VINF_SUCCESS);
    // The last argument masks the source flags and the one before it is then ORed in. The source's
    // buffered flag is outside the mask and disappears, while the PID prefix is added.
    EXPECT_EQ(RTLogCopyGroupsAndFlagsForR0(big.logger(), kR0Base, pSrc, RTLOGFLAGS_PREFIX_PID,
                                           RTLOGFLAGS_USECRLF | RTLOGFLAGS_PREFIX_TID),
              VINF_SUCCESS);
    EXPECT_EQ(big.logger()->fFlags, RTLOGFLAGS_PREFIX_PID | RTLOGFLAGS_USECRLF | RTLOGFLAGS_PREFIX_TID);
    EXPECT_EQ(big.logger()->cGroups, 3u);
    EXPECT_EQ(big.logger()->afGroups[1], 0x8u);
    EXPECT_EQ(big.logger()->afGroups[2], 0x80u);

    Block small(49268);  // room for one group only
    ASSERT_EQ(RTLogCreateForR0(small.logger(), small.cb, kR0Base, kR0Logger, kR0Flush, 0, 0), VINF_SUCCESS);
    // Too little capacity is reported as an error, yet the copy is not abandoned: the group that
    // fits and the flags are still written, as the next checks show.
    EXPECT_EQ(RTLogCopyGroupsAndFlagsForR0(small.logger(), kR0Base, pSrc, 0, UINT32_MAX), VERR_INVALID_PARAMETER);
    EXPECT_EQ(small.logger()->cGroups, 1u);
    EXPECT_EQ(small.logger()->afGroups[0], 0x3u);
    EXPECT_EQ(small.logger()->fFlags, RTLOGFLAGS_BUFFERED | RTLOGFLAGS_USECRLF | RTLOGFLAGS_PREFIX_TID);

    EXPECT_EQ(RTLogCopyGroupsAndFlagsForR0(nullptr, kR0Base, pSrc, 0, 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTLogDestroy(pSrc), VINF_SUCCESS);
}

TEST(RTLogLayout, CloneRCSizesAndFlags)
{
    PRTLOGGER pSrc = nullptr;
    std::vector<const char *> apszNames(100, "G");
    ASSERT_EQ(RTLogCreate(&pSrc, 0, "all", nullptr, 100, apszNames.data(), RTLOGDEST_STDOUT, nullptr), VINF_SUCCESS);

    // The header takes 32796 bytes and each group 4, so 32800 is the minimum for one group. One
    // byte less is refused as a bad parameter.
    Block tooSmall(32799);
    EXPECT_EQ(RTLogCloneRC(pSrc, tooSmall.rc(), tooSmall.cb, 0x1000, 0x2000, 0), VERR_INVALID_PARAMETER);
    Block block(33000);
    EXPECT_EQ(RTLogCloneRC(pSrc, block.rc(), block.cb, 0, 0x2000, 0), VERR_INVALID_PARAMETER);
    // 33000 bytes pass the minimum but hold only (33000 - 32796) / 4 = 51 of the 100 groups. The
    // header is already filled in by then, hence the valid magic.
    EXPECT_EQ(RTLogCloneRC(pSrc, block.rc(), block.cb, 0x1000, 0x2000, 0), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(block.rc()->u32Magic, RTLOGGERRC_MAGIC);
    EXPECT_EQ(block.rc()->fFlags, RTLOGFLAGS_DISABLED);  // stays disabled

    Block exact(32796 + 400);
    ASSERT_EQ(RTLogCloneRC(pSrc, exact.rc(), exact.cb, 0x1000, 0x2000, RTLOGFLAGS_BUFFERED), VINF_SUCCESS);
    PRTLOGGERRC pRC = exact.rc();
    EXPECT_EQ(pRC->pfnLoggerRC, 0x1000u);
    EXPECT_EQ(pRC->pfnFlushRC, 0x2000u);
    EXPECT_EQ(pRC->offScratch, 0u);
    EXPECT_EQ(pRC->cGroups, 100u);
    EXPECT_EQ(pRC->afGroups[99], 0x3u);
    EXPECT_EQ(pRC->fFlags, RTLOGFLAGS_BUFFERED);  // the source has a destination: enabled

    RTLogFlags(pSrc, "disabled");
    // Cloning again into the same block replaces the earlier flags: buffered is gone and the
    // source's disabled state is carried over.
    ASSERT_EQ(RTLogCloneRC(pSrc, exact.rc(), exact.cb, 0x1000, 0x2000, 0), VINF_SUCCESS);
    EXPECT_EQ(pRC->fFlags, RTLOGFLAGS_DISABLED);
    EXPECT_EQ(RTLogDestroy(pSrc), VINF_SUCCESS);
}

TEST(RTLogLayout, FlushRCAndR0MoveTextIntoAnInstance)
{
    TempDir dir;
    std::string const strFile = dir / "moved.log";
    PRTLOGGER pDst = nullptr;
    ASSERT_EQ(RTLogCreate(&pDst, RTLOGFLAGS_BUFFERED, nullptr, nullptr, 0, nullptr, 0, "%s", strFile.c_str()),
              VINF_SUCCESS);

    Block rc(32800);
    ASSERT_EQ(RTLogCloneRC(pDst, rc.rc(), rc.cb, 0x1000, 0x2000, 0), VINF_SUCCESS);
    // The text is placed in the scratch buffer by hand without a terminator; offScratch alone
    // tells the flush how many bytes are pending.
    memcpy(rc.rc()->achScratch, "from rc\n", 8);
    rc.rc()->offScratch = 8;
    RTLogFlushRC(pDst, rc.rc());
    // A zero offset shows that the source was emptied, so a second flush would not deliver the
    // same text again.
    EXPECT_EQ(rc.rc()->offScratch, 0u);

    Block r0(RTLogCalcSizeForR0(1, 0));
    ASSERT_EQ(RTLogCreateForR0(r0.logger(), r0.cb, kR0Base, kR0Logger, kR0Flush, 0, 0), VINF_SUCCESS);
    memcpy(r0.logger()->achScratch, "from r0\n", 8);
    r0.logger()->offScratch = 8;
    RTLogFlushR0(pDst, r0.logger());
    EXPECT_EQ(r0.logger()->offScratch, 0u);
    // The destination is buffered, so both pieces are still in its scratch buffer, in flush order
    // and zero-terminated.
    EXPECT_STREQ(pDst->achScratch, "from rc\nfrom r0\n");

    // Destroying the logger writes out the buffered text, so this has to come before the file is
    // read.
    ASSERT_EQ(RTLogDestroy(pDst), VINF_SUCCESS);
    std::ifstream in(strFile);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "from rc\nfrom r0\n");
}

} // namespace log_layout_test
