// The media list on the fake API: its order, the enumeration's signals and thread, the failed
// check's message, changes made while an enumeration runs, and lookups.
#include "reporter-test.h"

#include <globals/QuilMediaList.h>
#include "../support/event-wait.h"

#include <QCoreApplication>

#include <condition_variable>
#include <mutex>

namespace mediatest {

/** Holds a check inside RefreshState until the test opens it. */
class Gate
{
public:
    // Runs on the enumeration thread, called from a fake medium's onRefresh. It tells the test
    // that the check has begun and then blocks. Once opened, the gate stays open, so later calls
    // pass straight through.
    void pass()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_fEntered = true;
        m_cv.notify_all();
        // Waiting gives up the mutex, without which waitEntered and open could never take it.
        m_cv.wait(lock, [this] { return m_fOpen; });
    }
    // Blocks the test's thread without running its event loop: results of earlier items stay
    // queued meanwhile, and a test that wants them has to spin the loop afterwards.
    void waitEntered()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_fEntered; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fOpen = true;
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    // One condition variable serves both flags, so each wait tests its own flag and each change
    // wakes all waiters.
    std::condition_variable m_cv;
    bool m_fEntered = false;
    bool m_fOpen = false;
};

/** The media signals as one journal: "started", "enumerated <name>", "finished", ... */
class SignalJournal : public QObject
{
public:
    // Entries are kept in the order in which the signals are delivered. A journal hears only what
    // comes after its making, so a test makes it just before the actions it wants to see. With
    // this object as context, the connections end with it.
    SignalJournal()
    {
        QuilGlobal &global = QuilGlobal::instance();
        connect(&global, &QuilGlobal::mediumEnumStarted, this, [this] { entries << "started"; });
        connect(&global, &QuilGlobal::mediumEnumerated, this,
                [this](const QuilMedium &medium) { entries << "enumerated " + medium.name(); });
        connect(&global, &QuilGlobal::mediumEnumFinished, this, [this](const QuilMediaList &) { entries << "finished"; });
        connect(&global, &QuilGlobal::mediumAdded, this, [this](const QuilMedium &m) { entries << "added " + m.name(); });
        connect(&global, &QuilGlobal::mediumUpdated, this,
                [this](const QuilMedium &m) { entries << "updated " + m.name(); });
        // The item is gone when this signal comes, so the entry holds the id and not a name.
        connect(&global, &QuilGlobal::mediumRemoved, this,
                [this](QuilDefs::MediumType, const QString &strId) { entries << "removed " + strId; });
    }
    QStringList entries;
};

// The global object and its media list are shared by all tests of the process. The fixture
// therefore lets no enumeration run across a test's start or end, and empties the list before the
// fake root's media go.
class MediaListTest : public ReporterTest
{
protected:
    void SetUp() override
    {
        ReporterTest::SetUp();
        // A run still going would make the test's own startEnumeratingMedia do nothing.
        waitForEnumerationEnd();
    }
    void TearDown() override
    {
        waitForEnumerationEnd();
        /* The list lets its media go: an enumeration of a world without media. */
        m_pRoot->clearMedia();
        // The new run replaces the items that still refer to this test's media; it has to finish
        // before the base class cleans up.
        global().startEnumeratingMedia();
        waitForEnumerationEnd();
        ReporterTest::TearDown();
    }
    static QuilGlobal &global() { return QuilGlobal::instance(); }
    /** Runs the event loop until the condition holds (20 s at most). */
    template <class Condition>
    static void spinUntil(Condition condition)
    {
        quilguitest::runEventsUntil(condition);
    }
    static void waitForEnumerationEnd()
    {
        spinUntil([] { return !global().isMediaEnumerationStarted(); });
        // The wait can end at its time limit, and this makes that a failure. A fatal failure in a
        // helper leaves only the helper, not the test that called it.
        ASSERT_FALSE(global().isMediaEnumerationStarted());
    }
    /** base -> diff1 -> diff2, DVD images "b.iso" and "a.iso", a host DVD drive, one floppy image. */
    void makeSampleMedia()
    {
        m_pBase = m_pRoot->addMedium(DeviceType_HardDisk, u"base", u"10000000-0000-0000-0000-000000000001");
        m_pDiff1 = m_pBase->addChild(u"diff1", u"10000000-0000-0000-0000-000000000002");
        m_pDiff2 = m_pDiff1->addChild(u"diff2", u"10000000-0000-0000-0000-000000000003");
        // Added in the wrong order on purpose, so that a.iso ahead of b.iso in the list proves the
        // sorting.
        m_pRoot->addMedium(DeviceType_DVD, u"b.iso", u"20000000-0000-0000-0000-000000000001");
        m_pRoot->addMedium(DeviceType_DVD, u"a.iso", u"20000000-0000-0000-0000-000000000002");
        m_pHostDvd = m_pRoot->host()->addDrive(DeviceType_DVD, u"sr0", u"DVD-RW", u"30000000-0000-0000-0000-000000000001");
        m_pRoot->addMedium(DeviceType_Floppy, u"floppy", u"40000000-0000-0000-0000-000000000001");
    }
    static QStringList listNames()
    {
        QStringList names;
        for (const QuilMedium &medium : global().currentMediaList())
            names << medium.name();
        return names;
    }
    // The journal of a full undisturbed run: for {"Empty"} it gives "started", "enumerated Empty",
    // "finished".
    static QStringList enumeratedEntries(const QStringList &names)
    {
        QStringList entries{"started"};
        for (const QString &strName : names)
            entries << "enumerated " + strName;
        return entries << "finished";
    }

    // Set by makeSampleMedia and null in tests that do not call it.
    fakeapi::Medium *m_pBase = nullptr, *m_pDiff1 = nullptr, *m_pDiff2 = nullptr, *m_pHostDvd = nullptr;
};

TEST_F(MediaListTest, EnumerationListsTheMediaInTheirOrderAndAnnouncesEachOnce)
{
    makeSampleMedia();
    SignalJournal journal;
    global().startEnumeratingMedia();
    // The item for no medium comes first, then the hard disks with each child behind its parent,
    // then the CD/DVD items with the host drive, then the floppies.
    const QStringList expected{"Empty", "base", "diff1", "diff2", "Host Drive DVD-RW (sr0)", "a.iso", "b.iso", "floppy"};
    /* The list is there at once, every medium unchecked. */
    EXPECT_EQ(listNames(), expected);
    EXPECT_EQ(global().currentMediaList().back().state(), KMediumState_NotCreated);
    waitForEnumerationEnd();

    // The item without a medium is announced as well, though it has nothing to check.
    EXPECT_EQ(journal.entries, enumeratedEntries(expected));
    EXPECT_TRUE(m_pRecorder->shown.empty());
    for (const QuilMedium &medium : global().currentMediaList())
        EXPECT_EQ(medium.state(), medium.isNull() ? KMediumState_NotCreated : KMediumState_Created) << medium.name().toStdString();

    /* The chain keeps its parent links, in the list itself. */
    const QuilMedium &diff2 = *std::next(global().currentMediaList().begin(), 3);
    ASSERT_NE(diff2.parent(), nullptr);
    EXPECT_EQ(diff2.parent()->name(), "diff1");
    // Addresses are compared, which is why diff2 is a reference into the list: its root must be
    // the list's item 1 (base) itself, not an equal copy. Item 3 is diff2, counted from "Empty" at
    // 0.
    EXPECT_EQ(&diff2.root(), &*std::next(global().currentMediaList().begin(), 1));
}

TEST_F(MediaListTest, WithoutMediaOnlyTheNoMediumItemIsListed)
{
    SignalJournal journal;
    global().startEnumeratingMedia();
    waitForEnumerationEnd();
    EXPECT_EQ(journal.entries, enumeratedEntries({"Empty"}));
    ASSERT_EQ(global().currentMediaList().size(), 1u);
    const QuilMedium &empty = global().currentMediaList().front();
    EXPECT_EQ(empty.id(), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(empty.location(), "--");
    EXPECT_EQ(empty.size(), "--");
}

TEST_F(MediaListTest, ASecondStartDuringARunDoesNothing)
{
    makeSampleMedia();
    Gate gate;
    // The thread is held inside the check of base, so the run cannot end before the second start.
    m_pBase->onRefresh = [&gate](fakeapi::Medium &) { gate.pass(); };
    SignalJournal journal;
    global().startEnumeratingMedia();
    gate.waitEntered();
    global().startEnumeratingMedia();
    // "Empty" precedes base in the run, but its event is still waiting: no event loop has run
    // since the start. A second start that took effect would show here as another "started".
    EXPECT_EQ(journal.entries, QStringList{"started"});
    gate.open();
    waitForEnumerationEnd();
    EXPECT_EQ(journal.entries.count("started"), 1);
    EXPECT_EQ(journal.entries.count("finished"), 1);
    // One check of base also rules out a second run that was queued silently.
    EXPECT_EQ(m_pBase->cRefreshCalls.load(), 1);
}

TEST_F(MediaListTest, AFailedCheckIsReportedOnceAndTheMediumShowsTheFailure)
{
    makeSampleMedia();
    // The RefreshState call itself is made to fail for diff1; the other media keep their normal
    // answer.
    m_pDiff1->refreshScript = {E_FAIL, {{E_FAIL, u"{00000000-0000-0000-0000-000000000000}", u"Medium", u"disk gone"}}};
    global().startEnumeratingMedia();
    waitForEnumerationEnd();
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_EQ(m_pRecorder->shown[0].strText,
              "Failed to determine the accessibility state of the medium <nobr><b>/media/diff1</b></nobr>.");
    const QuilMedium diff1 = global().findMedium("10000000-0000-0000-0000-000000000002");
    EXPECT_EQ(diff1.state(), KMediumState_Inaccessible);
    EXPECT_TRUE(diff1.result().isFailed());
    // A failed call is kept in the result, apart from the access error that a medium reports about
    // itself, which stays empty here.
    EXPECT_TRUE(diff1.lastAccessError().isNull());
    EXPECT_TRUE(diff1.toolTip().contains("Failed to check media accessibility."));
    /* The child's chain view takes the ancestor's failure. */
    const QuilMedium diff2 = global().findMedium("10000000-0000-0000-0000-000000000003");
    // Passing true takes the ancestors into account: diff2 passed its own check but cannot be used
    // without diff1.
    EXPECT_EQ(diff2.state(true), KMediumState_Inaccessible);
    EXPECT_EQ(diff2.result(true).rc(), E_FAIL);
}

TEST_F(MediaListTest, RemovingADifferencingImageUpdatesItsParent)
{
    makeSampleMedia();
    global().startEnumeratingMedia();
    waitForEnumerationEnd();
    // Made after the enumeration, so that it holds the changes alone.
    SignalJournal journal;
    global().removeMedium(QuilDefs::MediumType_HardDisk, "10000000-0000-0000-0000-000000000003");
    // The parent is announced after the removal, since losing a child changes what it shows.
    EXPECT_EQ(journal.entries, (QStringList{"removed 10000000-0000-0000-0000-000000000003", "updated diff1"}));
    /* Unknown ids change nothing. */
    global().removeMedium(QuilDefs::MediumType_HardDisk, "10000000-0000-0000-0000-000000000003");
    // The fake medium still exists, but its id has left the list. An update must not bring it
    // back, so the journal stays at two entries.
    global().updateMedium(QuilMedium(CMedium(static_cast<IMedium *>(m_pDiff2)), QuilDefs::MediumType_HardDisk,
                                     KMediumState_Created));
    EXPECT_EQ(journal.entries.size(), 2);

    /* Lookups: an unknown id gives a no-medium item, the null id the list's own. */
    EXPECT_TRUE(global().findMedium("10000000-0000-0000-0000-000000000003").isNull());
    EXPECT_EQ(global().findMedium("00000000-0000-0000-0000-000000000000").name(), "Empty");
    QuilMedium found;
    EXPECT_TRUE(global().findMedium(CMedium(static_cast<IMedium *>(m_pBase)), found));
    EXPECT_EQ(found.name(), "base");
    // An empty wrapper counts as found and gives the item without a medium.
    EXPECT_TRUE(global().findMedium(CMedium(), found));
    EXPECT_TRUE(found.isNull());

    /* Updating with the list item itself still announces it. */
    const QuilMedium &base = *std::next(global().currentMediaList().begin());
    // The argument is the very item that gets replaced, so updateMedium has to cope with a
    // reference into its own list.
    global().updateMedium(base);
    EXPECT_EQ(journal.entries.last(), "updated base");
}

TEST_F(MediaListTest, AddedMediaGoToTheirSortedPlaces)
{
    makeSampleMedia();
    global().startEnumeratingMedia();
    waitForEnumerationEnd();
    // Registering a medium with the fake root does not list it; the addMedium call on the global
    // object does.
    auto add = [this](DeviceType enmKind, QuilDefs::MediumType enmType, const char16_t *pszName, const char16_t *pszId) {
        fakeapi::Medium *p = m_pRoot->addMedium(enmKind, pszName, pszId);
        global().addMedium(QuilMedium(CMedium(static_cast<IMedium *>(p)), enmType, KMediumState_Created));
    };
    // The names aim at different places: c.iso behind the last image, 0.iso ahead of the host
    // drive, aaa ahead of base with its whole chain, and a-floppy ahead of the other floppy but
    // still behind all CD/DVD items.
    add(DeviceType_DVD, QuilDefs::MediumType_DVD, u"c.iso", u"20000000-0000-0000-0000-000000000003");
    add(DeviceType_DVD, QuilDefs::MediumType_DVD, u"0.iso", u"20000000-0000-0000-0000-000000000004");
    add(DeviceType_HardDisk, QuilDefs::MediumType_HardDisk, u"aaa", u"10000000-0000-0000-0000-000000000009");
    add(DeviceType_Floppy, QuilDefs::MediumType_Floppy, u"a-floppy", u"40000000-0000-0000-0000-000000000002");
    /* Host drives and images are not told apart among the CD/DVD items. */
    EXPECT_EQ(listNames(), (QStringList{"Empty", "aaa", "base", "diff1", "diff2", "0.iso", "Host Drive DVD-RW (sr0)",
                                        "a.iso", "b.iso", "c.iso", "a-floppy", "floppy"}));

    /* A differencing disk whose parent item is not listed is not added. */
    fakeapi::Medium *pOrphan = m_pBase->addChild(u"orphan", u"10000000-0000-0000-0000-00000000000a");
    QuilMedium stranger;
    // The parent given here is an empty item outside the list, although the fake medium's real
    // parent, base, is listed. The item given as parent counts, so nothing is added or announced.
    QuilMedium orphan(CMedium(static_cast<IMedium *>(pOrphan)), QuilDefs::MediumType_HardDisk, &stranger);
    SignalJournal journal;
    global().addMedium(orphan);
    EXPECT_TRUE(journal.entries.isEmpty());
}

/* The run keeps its place by medium id: items removed or added while the thread is held inside
   a check are neither skipped, repeated nor touched after they went. */
TEST_F(MediaListTest, ChangesDuringARunNeitherSkipNorRepeatAnItem)
{
    makeSampleMedia();
    Gate gate;
    m_pDiff2->onRefresh = [&gate](fakeapi::Medium &) { gate.pass(); };
    SignalJournal journal;
    global().startEnumeratingMedia();
    // diff2 is now held in its check. Three items come before it, which with "started" makes the
    // four entries waited for next; the removal and the addition then have a fixed place in the
    // journal.
    gate.waitEntered();
    /* The events of the items before the held one arrive. */
    spinUntil([&] { return journal.entries.size() >= 4; });

    // The host drive is still ahead of the run's position and must drop out without being
    // announced as enumerated.
    global().removeMedium(QuilDefs::MediumType_DVD, "30000000-0000-0000-0000-000000000001");
    fakeapi::Medium *pAdded = m_pRoot->addMedium(DeviceType_DVD, u"c.iso", u"20000000-0000-0000-0000-000000000003");
    global().addMedium(QuilMedium(CMedium(static_cast<IMedium *>(pAdded)), QuilDefs::MediumType_DVD, KMediumState_Created));
    gate.open();
    waitForEnumerationEnd();

    // "enumerated diff2" follows both changes because its check could end only after the gate
    // opened. The new c.iso is announced as added and not enumerated, as it joined during the run.
    EXPECT_EQ(journal.entries,
              (QStringList{"started", "enumerated Empty", "enumerated base", "enumerated diff1",
                           "removed 30000000-0000-0000-0000-000000000001", "added c.iso", "enumerated diff2",
                           "enumerated a.iso", "enumerated b.iso", "enumerated floppy", "finished"}));
    EXPECT_EQ(listNames(), (QStringList{"Empty", "base", "diff1", "diff2", "a.iso", "b.iso", "c.iso", "floppy"}));
}

/* Removing the very item the next event fills: the run goes on with the next one. */
TEST_F(MediaListTest, RemovingTheItemAtThePositionMovesThePosition)
{
    makeSampleMedia();
    Gate gate;
    // diff1 itself is held, so its result arrives when its item is no longer in the list.
    m_pDiff1->onRefresh = [&gate](fakeapi::Medium &) { gate.pass(); };
    SignalJournal journal;
    global().startEnumeratingMedia();
    // Only "Empty" and base come before diff1, hence three entries together with "started".
    gate.waitEntered();
    spinUntil([&] { return journal.entries.size() >= 3; });
    /* The children first, as the callers do. */
    global().removeMedium(QuilDefs::MediumType_HardDisk, "10000000-0000-0000-0000-000000000003");
    global().removeMedium(QuilDefs::MediumType_HardDisk, "10000000-0000-0000-0000-000000000002");
    // The late result of diff1 must fill no other item. The run moves from base straight to the
    // host drive, as diff2 has gone too.
    gate.open();
    waitForEnumerationEnd();
    // The filter leaves out the entries of the two removals and the parent updates they cause.
    EXPECT_EQ(journal.entries.filter("enumerated").join(','),
              "enumerated Empty,enumerated base,enumerated Host Drive DVD-RW (sr0),enumerated a.iso,"
              "enumerated b.iso,enumerated floppy");
}

} // namespace mediatest
