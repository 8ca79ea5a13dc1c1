// The redirector's shared conversions.
#include "SfConvert.h"

#include <qugl/QuglSfRecords.h>

#include <nt/sim.h>
#include <nt/status.h>

#include <rt/err.h>

#include <gtest/gtest.h>

#include <string>

namespace quilsf_convert_test {

TEST(QuilSfConvert, HostStatusesBecomeNtStatuses)
{
    struct
    {
        int rc;
        NTSTATUS rcNt;
    } const aCases[] = {
        {VINF_SUCCESS, STATUS_SUCCESS},
        {VINF_BUFFER_OVERFLOW, STATUS_BUFFER_OVERFLOW},
        {VINF_EOF, STATUS_END_OF_FILE},
        {VERR_EOF, STATUS_END_OF_FILE},
        {VERR_NO_MORE_FILES, STATUS_NO_MORE_FILES},
        {VERR_NOT_A_DIRECTORY, STATUS_NOT_A_DIRECTORY},
        {VERR_DIR_NOT_EMPTY, STATUS_DIRECTORY_NOT_EMPTY},
        {VERR_FILE_LOCK_VIOLATION, STATUS_FILE_LOCK_CONFLICT},
        {VERR_FILE_LOCK_FAILED, STATUS_LOCK_NOT_GRANTED},
        {VERR_SHARING_VIOLATION, STATUS_SHARING_VIOLATION},
        {VERR_WRITE_PROTECT, STATUS_MEDIA_WRITE_PROTECTED},
        {VERR_WRITE_ERROR, STATUS_UNEXPECTED_IO_ERROR},
        {VERR_READ_ERROR, STATUS_UNEXPECTED_IO_ERROR},
        {VERR_FILE_IO_ERROR, STATUS_UNEXPECTED_IO_ERROR},
        {VERR_ALREADY_EXISTS, STATUS_OBJECT_NAME_COLLISION},
        {VERR_PATH_NOT_FOUND, STATUS_OBJECT_PATH_NOT_FOUND},
        {VERR_FILE_NOT_FOUND, STATUS_OBJECT_NAME_NOT_FOUND},
        {VERR_ACCESS_DENIED, STATUS_ACCESS_DENIED},
        {VERR_NOT_SUPPORTED, STATUS_NOT_SUPPORTED},
        // everything else, successes included
        {VINF_ALREADY_INITIALIZED, STATUS_INVALID_PARAMETER},
        {VERR_NO_MEMORY, STATUS_INVALID_PARAMETER},
        {VERR_NOT_IMPLEMENTED, STATUS_INVALID_PARAMETER},
    };
    for (auto const &tc : aCases)
        EXPECT_EQ(SfStatusToNt(tc.rc), tc.rcNt) << tc.rc;
}

TEST(QuilSfConvert, TimesMoveBetweenTheEpochs)
{
    EXPECT_EQ(SfTimeToNt(0), 116444736000000000);
    EXPECT_EQ(SfTimeFromNt(116444736000000000), 0);
    EXPECT_EQ(SfTimeToNt(-199), 116444736000000000 - 1);   // truncated toward zero
    EXPECT_EQ(SfTimeToNt(1234567800), 116444736012345678);
    EXPECT_EQ(SfTimeFromNt(116444736012345678), 1234567800);
}

TEST(QuilSfConvert, AttributesKeepOnlyTheSharedSet)
{
    // 0x8 (volume), 0x40 (device) and 0x1000 (offline) are outside the set.
    EXPECT_EQ(SfAttrToNt((0x8u | 0x40u | 0x1000u) << 16), 0u);
    EXPECT_EQ(SfAttrToNt(0xFFFFFFFFu), 0x6FB7u);
    EXPECT_EQ(SfAttrToNt(SF_MODE_DIRECTORY | 0x1A4), 0x10u);   // the low mode bits are not attributes
    EXPECT_EQ(SfAttrFromNt(0x21 | 0x40 | 0x8000), 0x210000u);
}

class QuilSfPool : public testing::Test
{
protected:
    void SetUp() override { ntsim::Start(); }
    void TearDown() override
    {
        ntsim::Stop();
        for (const std::string &s : ntsim::TakeFailures())
            ADD_FAILURE() << "kernel check: " << s;
    }
};

TEST_F(QuilSfPool, StringsFromNtNamesAreTerminatedTaggedCopies)
{
    static const char16_t s_wszDocs[] = u"docs";
    SfString *pString = SfStringFromUnicode(s_wszDocs, 8);
    ASSERT_NE(pString, nullptr);
    EXPECT_EQ(pString->u16Length, 8);
    EXPECT_EQ(pString->u16Size, 10);
    EXPECT_EQ(std::u16string(pString->Chars()), u"docs");
    ULONG uTag = 0;
    size_t cb = 0;
    ASSERT_TRUE(ntsim::PoolBlockInfo(pString, &uTag, &cb));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&uTag), 4), "SHFL");
    EXPECT_EQ(cb, 16u);
    SfFree(pString);
}

} // namespace quilsf_convert_test
