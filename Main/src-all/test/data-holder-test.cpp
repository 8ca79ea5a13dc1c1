// Shareable and Backupable holders: sharing without owning, backup, commit, rollback,
// commitCopy, and the hand-over of a session's committed record to its peer. The record counts its live copies so that a double delete or a leak shows.
#include <main/backupable.h>

#include <gtest/gtest.h>

namespace {

struct Record
{
    static inline int s_cLive = 0;
    int iValue = 7;
    Record() { ++s_cLive; }
    Record(const Record &rThat) : iValue(rThat.iValue) { ++s_cLive; }
    Record &operator=(const Record &) = default;
    ~Record() { --s_cLive; }
};

TEST(Shareable, FreeLeavesASharedRecordAlone)
{
    {
        Shareable<Record> owner;
        owner.allocate();
        EXPECT_EQ(owner->iValue, 7);
        {
            Shareable<Record> sharer;
            sharer.share(owner);
            EXPECT_TRUE(sharer.isShared());
            EXPECT_EQ(sharer.data(), owner.data());
            sharer.free();
            EXPECT_TRUE(sharer.isNull());
        }
        EXPECT_EQ(Record::s_cLive, 1);
        owner->iValue = 8; // still there
    }
    EXPECT_EQ(Record::s_cLive, 0);
}

TEST(Backupable, BackupCommitRollback)
{
    {
        Backupable<Record> data;
        data.allocate();
        Record *const pOriginal = data.data();
        data.backup();
        EXPECT_TRUE(data.isBackedUp());
        EXPECT_EQ(data.backedUpData(), pOriginal);
        data->iValue = 1;
        data.backup(); // a second backup keeps the first copy
        EXPECT_EQ(data.backedUpData()->iValue, 7);
        data.rollback();
        EXPECT_FALSE(data.isBackedUp());
        EXPECT_EQ(data.data(), pOriginal);
        EXPECT_EQ(data->iValue, 7);

        data.backup();
        data->iValue = 2;
        data.commit();
        EXPECT_FALSE(data.isBackedUp());
        EXPECT_EQ(data->iValue, 2);
        EXPECT_EQ(Record::s_cLive, 1);

        data.commit();   // without a backup: nothing
        data.rollback(); // likewise
        EXPECT_EQ(data->iValue, 2);
    }
    EXPECT_EQ(Record::s_cLive, 0);
}

TEST(Backupable, CommitCopyKeepsTheRecordThatOthersShare)
{
    {
        Backupable<Record> owner;
        owner.allocate();
        Backupable<Record> snapshot; // shares the owner's record, as a snapshot machine does
        snapshot.share(owner);
        Record *const pShared = owner.data();

        owner.backup();
        owner->iValue = 3;
        EXPECT_EQ(snapshot->iValue, 7); // not committed yet
        owner.commitCopy();
        EXPECT_EQ(owner.data(), pShared);
        EXPECT_EQ(snapshot->iValue, 3);
        EXPECT_FALSE(owner.isBackedUp());
        owner.commitCopy(); // without a backup: nothing
        EXPECT_EQ(Record::s_cLive, 1);

        // A sharer that backs up works on its own copy; rolling back returns to the shared one.
        snapshot.backup();
        snapshot->iValue = 4;
        EXPECT_EQ(owner->iValue, 3);
        snapshot.rollback();
        EXPECT_EQ(snapshot.data(), pShared);
        EXPECT_TRUE(snapshot.isShared());
        snapshot.backup();
        snapshot.free(); // drops its copy, leaves the shared record
        EXPECT_EQ(Record::s_cLive, 1);
    }
    EXPECT_EQ(Record::s_cLive, 0);
}

TEST(Backupable, CommittedChangeOfASharerPassesToItsPeer)
{
    {
        Backupable<Record> peer;
        peer.allocate();
        Backupable<Record> session;
        session.share(peer);
        Record *const pOld = peer.data();

        session.backup();
        session->iValue = 5;
        EXPECT_TRUE(session.isBackupShared());
        session.commit(); // keeps the peer's record, which the peer still owns
        EXPECT_EQ(peer.data(), pOld);
        peer.attach(session);
        EXPECT_EQ(peer.data(), session.data());
        EXPECT_EQ(peer->iValue, 5);
        EXPECT_FALSE(peer.isShared());
        EXPECT_TRUE(session.isShared());
        EXPECT_EQ(Record::s_cLive, 1) << "the peer's previous record is gone";

        Backupable<Record> other;
        other.share(peer);
        peer.attach(other); // a holder that only shares has nothing to hand over
        EXPECT_FALSE(peer.isShared());
    }
    EXPECT_EQ(Record::s_cLive, 0);
}

TEST(Backupable, AttachCopyAndAssignCopy)
{
    {
        Record source;
        source.iValue = 9;
        Backupable<Record> data;
        data.attachCopy(source);
        EXPECT_NE(data.data(), &source);
        EXPECT_EQ(data->iValue, 9);
        EXPECT_FALSE(data.isBackedUp());

        // The first assignment backs up; a second only overwrites the changed values.
        Record other;
        other.iValue = 1;
        data.assignCopy(other);
        EXPECT_TRUE(data.isBackedUp());
        EXPECT_EQ(data->iValue, 1);
        other.iValue = 2;
        data.assignCopy(other);
        EXPECT_EQ(data->iValue, 2);
        data.rollback();
        EXPECT_EQ(data->iValue, 9);
        EXPECT_EQ(Record::s_cLive, 3);
    }
    EXPECT_EQ(Record::s_cLive, 0);
}

} // namespace
