// Shareable and Backupable holders: sharing without owning, backup, commit, rollback and
// commitCopy. The record counts its live copies so that a double delete or a leak shows.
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

} // namespace
