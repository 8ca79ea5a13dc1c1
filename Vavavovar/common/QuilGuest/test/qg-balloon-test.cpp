// The balloon, the reports sent at start and the hypervisor area, as the host sees them.
#include "qg-fixture.h"

#include <QuilDev/Requests.h>

#include <nt/sim.h>

#include <set>

namespace qg_balloon_test {

/** The requests of one type among subs. */
std::vector<guestdev::Submission> OfType(const std::vector<guestdev::Submission> &subs, uint32_t uType)
{
    std::vector<guestdev::Submission> v;
    for (const guestdev::Submission &sub : subs)
        if (sub.abRequest.size() >= sizeof(VMMDevReqHeader) && sub.As<VMMDevReqHeader>().requestType == uType)
            v.push_back(sub);
    return v;
}

/** The page addresses of a balloon change request, checked for its fixed form. */
std::vector<uint64_t> ChunkPages(const guestdev::Submission &sub, uint32_t fInflate)
{
    EXPECT_EQ(sub.abRequest.size(), 2080u);
    auto const &req = sub.As<VMMDevReqBalloonChange>();
    EXPECT_EQ(req.cPages, 256u);
    EXPECT_EQ(req.fInflate, fInflate);
    auto const *pau64 = reinterpret_cast<const uint64_t *>(sub.abRequest.data() + sizeof(VMMDevReqBalloonChange));
    return {pau64, pau64 + 256};
}

using QuilGuestBalloon = QuilGuestCore;

TEST_F(QuilGuestBalloon, TheOwnerGrowsAndShrinksTheBalloonAndItsCloseEmptiesIt)
{
    User &owner = NewUser();
    User &other = NewUser();
    m_pDev->SetBalloon(3, 64);
    auto check = [&](User &user, QuilGuestCheckBalloonInfo *pInfo, size_t *pcb) {
        int rc = VERR_INTERNAL_ERROR;
        InProcess(*user.pProc, [&] { rc = IOCtl(user.pSession, QUILGUEST_IOCTL_CHECK_MEMORY_BALLOON, pInfo, 8, pcb); });
        return rc;
    };
    QuilGuestCheckBalloonInfo info{};
    size_t cb = 0;
    ASSERT_EQ(check(owner, &info, &cb), VINF_SUCCESS);
    EXPECT_EQ(cb, 8u);
    EXPECT_EQ(info.cBalloonChunks, 3u);
    EXPECT_EQ(info.fHandleInR3, 0);
    std::vector<guestdev::Submission> subs = m_pDev->TakeRequests();
    auto const queries = OfType(subs, VMMREQ_BALLOON_QUERY);
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].As<VMMDevReqBalloonQuery>().uEventAck, VMMDEV_EVENT_BALLOON_SIZE);
    auto const inflates = OfType(subs, VMMREQ_BALLOON_CHANGE);
    ASSERT_EQ(inflates.size(), 3u);
    std::vector<std::vector<uint64_t>> chunks;
    std::set<uint64_t> pages;
    for (const guestdev::Submission &sub : inflates)
    {
        chunks.push_back(ChunkPages(sub, 1));
        pages.insert(chunks.back().begin(), chunks.back().end());
    }
    EXPECT_EQ(pages.size(), 3u * 256u) << "every page of every chunk is a different one";

    // One owner at a time; the driver's own chunks leave nothing to user mode.
    EXPECT_EQ(check(other, &info, &cb), VERR_PERMISSION_DENIED);
    QuilGuestChangeBalloonInfo change{};
    change.u64ChunkAddr = uint64_t(uintptr_t(owner.Alloc(1 << 20)));
    change.fInflate = 1;
    InProcess(*owner.pProc, [&] {
        EXPECT_EQ(IOCtl(owner.pSession, QUILGUEST_IOCTL_CHANGE_MEMORY_BALLOON, &change, sizeof(change)),
                  VERR_PERMISSION_DENIED);
    });

    // Lowering deflates from the highest index down.
    m_pDev->SetBalloon(1, 64);
    ASSERT_EQ(check(owner, &info, &cb), VINF_SUCCESS);
    auto const deflates = OfType(m_pDev->TakeRequests(), VMMREQ_BALLOON_CHANGE);
    ASSERT_EQ(deflates.size(), 2u);
    EXPECT_EQ(ChunkPages(deflates[0], 0), chunks[2]);
    EXPECT_EQ(ChunkPages(deflates[1], 0), chunks[1]);

    // The owner's close gives back the rest and frees the balloon for another session.
    CloseUser(owner);
    auto const closing = OfType(m_pDev->TakeRequests(), VMMREQ_BALLOON_CHANGE);
    ASSERT_EQ(closing.size(), 1u);
    EXPECT_EQ(ChunkPages(closing[0], 0), chunks[0]);
    m_pDev->SetBalloon(0, 64);
    EXPECT_EQ(check(other, &info, &cb), VINF_SUCCESS);
}

TEST_F(QuilGuestBalloon, ASizeAboveTheGuestsMemoryIsRefused)
{
    User &user = NewUser();
    m_pDev->SetBalloon(5, 4);
    QuilGuestCheckBalloonInfo info{};
    InProcess(*user.pProc, [&] {
        EXPECT_EQ(IOCtl(user.pSession, QUILGUEST_IOCTL_CHECK_MEMORY_BALLOON, &info, sizeof(info)),
                  VERR_INVALID_PARAMETER);
    });
    EXPECT_TRUE(OfType(m_pDev->TakeRequests(), VMMREQ_BALLOON_CHANGE).empty());
    EXPECT_NE(ntsim::TakeCom1().find("quilGuestSetBalloonSizeKernel: illegal balloon size 5 (max=4)"),
              std::string::npos);
}

TEST_F(QuilGuestBalloon, ShortOfMemoryTheCheckSucceedsWithTheBalloonAsItIs)
{
    User &user = NewUser();
    m_pDev->SetBalloon(2, 64);
    ntsim::Knobs().cPageAllocsBeforeFailure = 0;
    QuilGuestCheckBalloonInfo info{};
    size_t cb = 0;
    InProcess(*user.pProc, [&] {
        EXPECT_EQ(IOCtl(user.pSession, QUILGUEST_IOCTL_CHECK_MEMORY_BALLOON, &info, sizeof(info), &cb), VINF_SUCCESS);
    });
    ntsim::Knobs().cPageAllocsBeforeFailure = -1;
    EXPECT_EQ(cb, 8u);
    EXPECT_EQ(info.cBalloonChunks, 2u);
    EXPECT_EQ(info.fHandleInR3, 0) << "the driver keeps allocating the chunks itself";
    EXPECT_TRUE(OfType(m_pDev->TakeRequests(), VMMREQ_BALLOON_CHANGE).empty());
}

/** A kernel that cannot give physical pages for the balloon's chunks. */
class QuilGuestBalloonFromUser : public QuilGuestCore
{
protected:
    void SetUpDevice() override { ntsim::RemoveSystemRoutine("MmAllocatePagesForMdl"); }
};

TEST_F(QuilGuestBalloonFromUser, TheOwnerSuppliesTheChunksAndItsCloseTakesThemBack)
{
    User &owner = NewUser();
    m_pDev->SetBalloon(2, 64);
    auto ioctl = [&](uint32_t uCode, void *pv, size_t cb, size_t *pcb = nullptr) {
        int rc = VERR_INTERNAL_ERROR;
        InProcess(*owner.pProc, [&] { rc = IOCtl(owner.pSession, uCode, pv, cb, pcb); });
        return rc;
    };
    QuilGuestCheckBalloonInfo info{};
    size_t cb = 0;
    ASSERT_EQ(ioctl(QUILGUEST_IOCTL_CHECK_MEMORY_BALLOON, &info, sizeof(info), &cb), VINF_SUCCESS);
    EXPECT_EQ(cb, 8u);
    EXPECT_EQ(info.cBalloonChunks, 2u);
    EXPECT_EQ(info.fHandleInR3, 1) << "the caller supplies the chunks from now on";
    EXPECT_TRUE(OfType(m_pDev->TakeRequests(), VMMREQ_BALLOON_CHANGE).empty());

    auto change = [&](void *pvChunk, uint8_t fInflate) {
        QuilGuestChangeBalloonInfo rec{};
        rec.u64ChunkAddr = uint64_t(uintptr_t(pvChunk));
        rec.fInflate = fInflate;
        size_t cbRet = 1;
        int rc = ioctl(QUILGUEST_IOCTL_CHANGE_MEMORY_BALLOON, &rec, sizeof(rec), &cbRet);
        EXPECT_EQ(cbRet, 0u);
        return rc;
    };
    void *pvA = owner.Alloc(1 << 20);
    void *pvB = owner.Alloc(1 << 20);
    ASSERT_EQ(change(pvA, 1), VINF_SUCCESS);
    auto inflates = OfType(m_pDev->TakeRequests(), VMMREQ_BALLOON_CHANGE);
    ASSERT_EQ(inflates.size(), 1u);
    std::vector<uint64_t> const pagesA = ChunkPages(inflates[0], 1);
    EXPECT_EQ(std::set<uint64_t>(pagesA.begin(), pagesA.end()).size(), 256u);
    EXPECT_EQ(change(pvA, 1), VERR_ALREADY_EXISTS);
    EXPECT_EQ(change(pvB, 0), VERR_NOT_FOUND);
    ASSERT_EQ(change(pvB, 1), VINF_SUCCESS);
    EXPECT_EQ(change(pvA, 0), VINF_SUCCESS);
    auto changes = OfType(m_pDev->TakeRequests(), VMMREQ_BALLOON_CHANGE);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(ChunkPages(changes[1], 0), pagesA);

    // The owner's close gives back what is left (chunk B).
    std::vector<uint64_t> const pagesB = ChunkPages(changes[0], 1);
    CloseUser(owner);
    auto const closing = OfType(m_pDev->TakeRequests(), VMMREQ_BALLOON_CHANGE);
    ASSERT_EQ(closing.size(), 1u);
    EXPECT_EQ(ChunkPages(closing[0], 0), pagesB);
}

TEST_F(QuilGuestCore, StartReportsTheVersionTheOsTypeAndTheDriverStatus)
{
    auto const info2 = OfType(m_StartRequests, VMMREQ_GUEST_INFO2_REPORT);
    ASSERT_EQ(info2.size(), 1u);
    auto const &v = info2[0].As<VMMDevReqGuestInfo2>();
    EXPECT_EQ(v.major, 4);
    EXPECT_EQ(v.minor, 1);
    EXPECT_EQ(v.build, 0u);
    EXPECT_EQ(v.revision, 38065u);
    EXPECT_EQ(v.fFeatures, 0u);
    EXPECT_STREQ(v.szName, "4.1.0_Nox");
    auto const info = OfType(m_StartRequests, VMMREQ_GUEST_INFO_REPORT);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].As<VMMDevReqGuestInfo>().uInterfaceVersion, 0x10004u);
    auto const status = OfType(m_StartRequests, VMMREQ_GUEST_STATUS_REPORT);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].As<VMMDevReqGuestStatus>().uFacility, 20u);
    EXPECT_EQ(status[0].As<VMMDevReqGuestStatus>().uStatus, 50u);
    // The host asked for no hypervisor area: nothing is set.
    EXPECT_EQ(OfType(m_StartRequests, VMMREQ_HYPERVISOR_AREA_QUERY).size(), 1u);
    EXPECT_TRUE(OfType(m_StartRequests, VMMREQ_HYPERVISOR_AREA_SET).empty());
}

/** A host without the version report. */
class QuilGuestOlderHost : public QuilGuestCore
{
protected:
    void SetUpDevice() override { m_pDev->SetFailure(VMMREQ_GUEST_INFO2_REPORT, VERR_NOT_IMPLEMENTED); }
};

TEST_F(QuilGuestOlderHost, GetsTheOsTypeThenTheVersionAgainAndTheStartSucceeds)
{
    std::vector<uint32_t> types;
    for (const guestdev::Submission &sub : m_StartRequests)
    {
        uint32_t const uType = sub.As<VMMDevReqHeader>().requestType;
        if (uType == VMMREQ_GUEST_INFO2_REPORT || uType == VMMREQ_GUEST_INFO_REPORT)
            types.push_back(uType);
    }
    EXPECT_EQ(types, (std::vector<uint32_t>{58, 50, 58}));
    EXPECT_EQ(OfType(m_StartRequests, VMMREQ_GUEST_STATUS_REPORT).size(), 1u) << "the start went on";
}

/** A host that wants a 5 MiB hypervisor area, optionally refusing every place offered. */
class QuilGuestHypervisorArea : public QuilGuestCore
{
protected:
    void SetUpDevice() override
    {
        m_pDev->SetHypervisorAreaSize(5u << 20);
        if (m_fRefuse)
            m_pDev->SetFailure(VMMREQ_HYPERVISOR_AREA_SET, VERR_NO_MEMORY);
    }
    bool m_fRefuse = false;
};
class QuilGuestHypervisorAreaRefused : public QuilGuestHypervisorArea
{
protected:
    QuilGuestHypervisorAreaRefused() { m_fRefuse = true; }
};

TEST_F(QuilGuestHypervisorArea, IsMappedAlignedAndReleasedAtRemoval)
{
    auto const sets = OfType(m_StartRequests, VMMREQ_HYPERVISOR_AREA_SET);
    ASSERT_EQ(sets.size(), 1u) << m_StartLog;
    auto const &area = sets[0].As<VMMDevReqHypervisorArea>();
    EXPECT_EQ(area.cbArea, 5u << 20) << "the size as the host asked, unrounded";
    EXPECT_EQ(area.uStart % (4u << 20), 0u);

    GuestTestImageStop(m_pDriver, m_pPdo);
    m_pDriver = nullptr;
    m_pPdo = nullptr;
    auto const release = OfType(m_pDev->TakeRequests(), VMMREQ_HYPERVISOR_AREA_SET);
    ASSERT_EQ(release.size(), 1u);
    EXPECT_EQ(release[0].As<VMMDevReqHypervisorArea>().uStart, 0u);
    EXPECT_EQ(release[0].As<VMMDevReqHypervisorArea>().cbArea, 0u);
}

TEST_F(QuilGuestHypervisorAreaRefused, TriesFiveTimesThenWarnsAndStartsAnyway)
{
    auto const sets = OfType(m_StartRequests, VMMREQ_HYPERVISOR_AREA_SET);
    ASSERT_EQ(sets.size(), 5u);
    // (The simulated kernel maps device memory where it is stored, so the tries share a start.)
    for (const guestdev::Submission &sub : sets)
        EXPECT_EQ(sub.As<VMMDevReqHypervisorArea>().uStart % (4u << 20), 0u);
    EXPECT_NE(m_StartLog.find("QuilGuest: Warning: failed to reserve"), std::string::npos) << m_StartLog;
    EXPECT_EQ(OfType(m_StartRequests, VMMREQ_GUEST_STATUS_REPORT).size(), 1u);

    // Nothing was kept, so removal releases nothing.
    GuestTestImageStop(m_pDriver, m_pPdo);
    m_pDriver = nullptr;
    m_pPdo = nullptr;
    EXPECT_TRUE(OfType(m_pDev->TakeRequests(), VMMREQ_HYPERVISOR_AREA_SET).empty());
}

} // namespace qg_balloon_test
