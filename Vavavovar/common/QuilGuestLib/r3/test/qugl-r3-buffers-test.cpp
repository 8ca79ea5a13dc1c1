// The buffers of a host-guest call on their way through the whole join, with the device
// reaching them as linear buffers and as page lists: what the host sees of each, what comes back
// to the program, and what stays in the guest's memory.
#include "qugl-r3-join.h"

#include <QuilGuestR3Lib/QuglR3GuestCtrl.h>
#include <QuilGuestR3Lib/QuglR3HGCM.h>
#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <string>
#include <vector>

namespace qugl_r3_buffers_test {

using namespace quglr3test;

/** The join with the device reaching buffers as linear buffers (false) or page lists (true). */
class QuglR3Buffers : public QuglR3Join, public ::testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        if (GetParam())
            m_options.fHostFeatures = VMMDEV_HOST_F_PAGE_LISTS;
        QuglR3Join::SetUp();
    }
};

/** A buffer of cb bytes: the text, then dots. */
std::string Filled(const std::string &text, size_t cb)
{
    std::string str(cb, '.');
    str.replace(0, text.size(), text);
    return str;
}

void PtrSet(HGCMFunctionParameter &parm, uint32_t uType, std::string &buf)
{
    parm.type = uType;
    parm.u.Pointer.size = uint32_t(buf.size());
    parm.u.Pointer.linearAddr = reinterpret_cast<uintptr_t>(buf.data());
}

TEST_P(QuglR3Buffers, EachBufferCarriesItsBytesOnlyTheWaysItsTypeLetsThemAndLeavesNothingInTheGuest)
{
    struct Case
    {
        uint32_t uType;
        size_t cb;
        bool fToHost, fFromHost;
    };
    // The last buffer spans pages.
    Case const aCases[] = {{HGCM_PT_LIN, 64, true, true},
                           {HGCM_PT_LIN_IN, 64, true, false},
                           {HGCM_PT_LIN_OUT, 64, false, true},
                           {HGCM_PT_LIN, 10000, true, true}};
    constexpr size_t kcCases = sizeof(aCases) / sizeof(aCases[0]);
    uint32_t idClient = 0;
    ASSERT_EQ(QuglR3GuestCtrlConnect(&idClient), VINF_SUCCESS);

    std::vector<std::string> bufs, sent, answers;
    ScriptedAnswer answer;
    for (size_t i = 0; i < kcCases; i++)
    {
        sent.push_back(Filled("guest-sends-" + std::to_string(i) + "-", aCases[i].cb));
        bufs.push_back(sent.back());
        // Shorter than the buffer, so that the host's answer shortens it.
        answers.push_back(Filled("host-answers-" + std::to_string(i) + "-", aCases[i].cb - 16));
        answer.edits.push_back({uint32_t(i), 0, 0, answers.back()});
    }
    Scripted().Queue("QuilGuestControlSvc", answer);
    QuglR3CallRecord<kcCases> call(idClient, 42);
    for (size_t i = 0; i < kcCases; i++)
        PtrSet(call.a[i], aCases[i].uType, bufs[i]);
    ASSERT_EQ(call.Call(), VINF_SUCCESS);

    auto const seen = Scripted().TakeSeenBytes();
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(seen[0].size(), kcCases);
    for (size_t i = 0; i < kcCases; i++)
    {
        Case const &c = aCases[i];
        SCOPED_TRACE(testing::Message() << "buffer " << i << " of type " << c.uType << ", " << c.cb << " bytes");
        // Compared whole but not printed: the longest is pages long.
        EXPECT_TRUE(seen[0][i] == (c.fToHost ? sent[i] : std::string(c.cb, '\0'))) << "what the host saw";
        EXPECT_EQ(call.a[i].type, c.uType);
        EXPECT_EQ(call.a[i].u.Pointer.linearAddr, reinterpret_cast<uintptr_t>(bufs[i].data()));
        EXPECT_EQ(call.a[i].u.Pointer.size, c.cb - 16);
        // Only what the host answered with comes back, and only into a buffer it may write.
        EXPECT_TRUE(bufs[i] == (c.fFromHost ? answers[i] + sent[i].substr(c.cb - 16) : sent[i])) << "what came back";
    }
    EXPECT_FALSE(GuestMemoryHolds("guest-sends-"));
    EXPECT_FALSE(GuestMemoryHolds("host-answers-"));
    EXPECT_EQ(QuglR3GuestCtrlDisconnect(idClient), VINF_SUCCESS);
}

TEST_P(QuglR3Buffers, AnAnswerAfterTheCallGaveUpReachesNeitherTheProgramNorTheGuest)
{
    uint32_t idClient = 0;
    ASSERT_EQ(QuglR3GuestCtrlConnect(&idClient), VINF_SUCCESS);
    std::string const sent = Filled("guest-waits-", 4096 + 100);
    std::string buf = sent;
    ScriptedAnswer parked;
    parked.fPark = true;
    parked.edits.push_back({0, 0, 0, Filled("late-answer-", 4096)});
    Scripted().Queue("QuilGuestControlSvc", parked);

    struct
    {
        QuilGuestHGCMCallInfoTimed timed;
        HGCMFunctionParameter a[1];
    } call{};
    call.timed.u32Timeout = 20;
    call.timed.info.result = VERR_WRONG_ORDER;
    call.timed.info.u32ClientID = idClient;
    call.timed.info.u32Function = 42;
    call.timed.info.cParms = 1;
    PtrSet(call.a[0], HGCM_PT_LIN, buf);
    EXPECT_EQ(quglR3HGCMCallTimed(&call.timed, sizeof(call)), VERR_TIMEOUT);
    ASSERT_EQ(Scripted().ParkedCount(), 1u);

    // The host answers, writing into its copy; a call after it is completed after it.
    Scripted().ReleaseParked();
    Scripted().Queue("QuilGuestControlSvc", {VINF_SUCCESS, {}});
    QuglR3CallRecord<0> after(idClient, 43);
    EXPECT_EQ(after.Call(), VINF_SUCCESS);
    EXPECT_TRUE(buf == sent) << "the program's buffer changed";
    EXPECT_FALSE(GuestMemoryHolds("late-answer-"));
    EXPECT_FALSE(GuestMemoryHolds("guest-waits-"));
    EXPECT_EQ(QuglR3GuestCtrlDisconnect(idClient), VINF_SUCCESS);
}

TEST_P(QuglR3Buffers, ABufferItsCallerUsesOneWayIsCopiedOnlyThatWay)
{
    uint32_t idClient = 0;
    ASSERT_EQ(QuglR3GuestCtrlConnect(&idClient), VINF_SUCCESS);
    // Both-ways buffers all three: one only sends, one only takes the answer, one does both;
    // the last spans pages.
    constexpr size_t kcb = 10000;
    std::vector<std::string> sent, bufs, answers;
    ScriptedAnswer answer;
    for (uint32_t i = 0; i < 3; i++)
    {
        sent.push_back(Filled("guest-sends-" + std::to_string(i) + "-", kcb));
        bufs.push_back(sent.back());
        answers.push_back(Filled("host-answers-" + std::to_string(i) + "-", kcb - 16));
        answer.edits.push_back({i, 0, 0, answers.back()});
    }
    Scripted().Queue("QuilGuestControlSvc", answer);
    QuglR3CallRecord<3> call(idClient, 42);
    for (uint32_t i = 0; i < 3; i++)
        PtrSet(call.a[i], HGCM_PT_LIN, bufs[i]);
    ASSERT_EQ(call.CallOneWay(1u << 0, 1u << 1), VINF_SUCCESS);

    auto const seen = Scripted().TakeSeenBytes();
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(seen[0].size(), 3u);
    EXPECT_TRUE(seen[0][0] == sent[0]) << "what the host saw of the buffer that only sends";
    EXPECT_TRUE(seen[0][1] == std::string(kcb, '\0')) << "what the host saw of the buffer that only takes the answer";
    EXPECT_TRUE(seen[0][2] == sent[2]) << "what the host saw of the buffer used both ways";
    EXPECT_TRUE(bufs[0] == sent[0]) << "the answer came back into the buffer that only sends";
    EXPECT_TRUE(bufs[1] == answers[1] + sent[1].substr(kcb - 16)) << "what came back";
    EXPECT_TRUE(bufs[2] == answers[2] + sent[2].substr(kcb - 16)) << "what came back";
    for (uint32_t i = 0; i < 3; i++)
    {
        EXPECT_EQ(call.a[i].type, uint32_t(HGCM_PT_LIN)) << i;
        EXPECT_EQ(call.a[i].u.Pointer.size, kcb - 16) << i;
    }
    EXPECT_FALSE(GuestMemoryHolds("guest-sends-"));
    EXPECT_FALSE(GuestMemoryHolds("host-answers-"));
    EXPECT_EQ(QuglR3GuestCtrlDisconnect(idClient), VINF_SUCCESS);
}

TEST_P(QuglR3Buffers, NoCallSeesWhatTheHostWroteForAnotherIntoABufferThatOnlyTakesAnswers)
{
    // Large enough for the device to keep its copy for the next call of that size.
    constexpr size_t kcb = 256 * 1024;
    uint32_t idClient = 0;
    ASSERT_EQ(QuglR3GuestCtrlConnect(&idClient), VINF_SUCCESS);
    std::string const secret = Filled("host-secret-", kcb);
    auto const call = [&](std::string &buf, bool fTimed) {
        struct
        {
            QuilGuestHGCMCallInfoTimed timed;
            HGCMFunctionParameter a[1];
        } rec{};
        rec.timed.u32Timeout = fTimed ? 20 : UINT32_MAX;
        rec.timed.fInterruptible = 1;
        rec.timed.info.result = VERR_WRONG_ORDER;
        rec.timed.info.u32ClientID = idClient;
        rec.timed.info.u32Function = 42;
        rec.timed.info.cParms = 1;
        PtrSet(rec.a[0], HGCM_PT_LIN, buf);
        int const rc = quglR3DoIOCtlCall(guestdev::kIoctlHgcmCallTimed, &rec, sizeof(rec), 0, 1);
        return RT_SUCCESS(rc) ? rec.timed.info.result : rc;
    };

    // The host answers one call in full; a call that gave up gets its answer late.
    std::string buf(kcb, 'p');
    Scripted().Queue("QuilGuestControlSvc", {VINF_SUCCESS, {{0, 0, 0, secret}}});
    ASSERT_EQ(call(buf, false), VINF_SUCCESS);
    EXPECT_TRUE(buf == secret);
    std::string const waiting(kcb, 'w');
    std::string bufGaveUp = waiting;
    ScriptedAnswer parked;
    parked.fPark = true;
    parked.edits.push_back({0, 0, 0, Filled("late-answer-", kcb)});
    Scripted().Queue("QuilGuestControlSvc", parked);
    EXPECT_EQ(call(bufGaveUp, true), VERR_TIMEOUT);
    Scripted().ReleaseParked();

    // Calls that follow, answered without a word written: the host sees zeros, and zeros come
    // back, not what the host wrote for the others.
    for (int i = 0; i < 3; i++)
    {
        std::string other(kcb, 'o');
        Scripted().Queue("QuilGuestControlSvc", {VINF_SUCCESS, {}});
        ASSERT_EQ(call(other, false), VINF_SUCCESS);
        EXPECT_TRUE(other == std::string(kcb, '\0')) << i;
    }
    auto const seen = Scripted().TakeSeenBytes();
    ASSERT_EQ(seen.size(), 5u);
    for (const auto &parms : seen)
        EXPECT_TRUE(parms.at(0) == std::string(kcb, '\0'));
    EXPECT_TRUE(bufGaveUp == waiting) << "the late answer reached the program";
    EXPECT_FALSE(GuestMemoryHolds("host-secret-"));
    EXPECT_FALSE(GuestMemoryHolds("late-answer-"));
    EXPECT_EQ(QuglR3GuestCtrlDisconnect(idClient), VINF_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Devices, QuglR3Buffers, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "PageLists" : "Linear"; });

} // namespace qugl_r3_buffers_test
