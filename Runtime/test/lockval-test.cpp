// Lock validator: classes, records and lock stacks, order and release-order checks, the blocking
// check with its deadlock search, the complaint texts, and the environment switches.
#include <rt/env.h>
#include <rt/err.h>
#include <rt/lockval.h>
#include <rt/semevent.h>
#include <rt/thread.h>

#include "capture-fd.h"
#include "sync-test-util.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// The lowest sub-class the setters accept as a number of the user's own: SubClassSetters sees 15
// refused and this one taken. The tests count up from here to get an ascending order.
constexpr uint32_t kSub16 = RTLOCKVAL_SUBCLASS_USER;

/** Keeps the validator quiet around a test and puts the switches back afterwards. */
class LockValTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The switches belong to the whole process, so the old values are kept for TearDown.
        // Enabling must come before a test makes its records, because a record made while the
        // validator is off stays off.
        m_fQuiet = RTLockValidatorSetQuiet(true);
        m_fEnabled = RTLockValidatorSetEnabled(true);
    }
    void TearDown() override
    {
        RTLockValidatorSetQuiet(m_fQuiet);
        RTLockValidatorSetEnabled(m_fEnabled);
    }

private:
    bool m_fQuiet = true;
    bool m_fEnabled = true;
};

/** A class released when the test ends. */
struct Class
{
    RTLOCKVALCLASS h = NIL_RTLOCKVALCLASS;
    // cMsMin serves as both minimum waits, the one for order checks and the one for the deadlock
    // search. With the default of 1, a wait of 0 goes unchecked and the indefinite wait of take()
    // is checked.
    explicit Class(bool fAutodidact, const char *pszName, bool fStrictRelease = false, RTMSINTERVAL cMsMin = 1)
    {
        // A fixed function name and line make the position predictable in the complaint texts,
        // which show it as "lockval-test.cpp(1) Class".
        RTLOCKSRCPOS const Pos = { __FILE__, "Class", 0, 1 };
        EXPECT_EQ(RTLockValidatorClassCreateEx(&h, &Pos, fAutodidact, false, fStrictRelease, cMsMin, cMsMin, "%s",
                                               pszName),
                  VINF_SUCCESS);
    }
    // Drops the creator's reference. Declare a Class before the records that use it: locals are
    // destroyed in reverse order, so the records then go first.
    ~Class() { RTLockValidatorClassRelease(h); }
};

/** An exclusive record, deleted when the test ends. */
struct Excl
{
    RTLOCKVALEXCLREC Rec;
    Excl(RTLOCKVALCLASS hClass, const char *pszName, uint32_t uSubClass = RTLOCKVAL_SUBCLASS_NONE)
    {
        // The address of this object serves as the lock's handle. RTLockValidatorQueryBlocking
        // returns that handle, which is why the tests can compare its answer with &Lock.
        RTLockValidatorRecExclInit(&Rec, hClass, uSubClass, this, true, "%s", pszName);
    }
    ~Excl() { RTLockValidatorRecExclDelete(&Rec); }
    // The sibling call takes either kind of record through the common core, hence the cast.
    RTLOCKVALRECCORE *core() { return reinterpret_cast<RTLOCKVALRECCORE *>(&Rec); }
};

// A record that several threads may own at once, deleted when the test ends. With fSignaller set,
// its owners are the threads that may signal.
struct Shared
{
    RTLOCKVALSHAREDREC Rec;
    Shared(RTLOCKVALCLASS hClass, const char *pszName, bool fSignaller = false,
           uint32_t uSubClass = RTLOCKVAL_SUBCLASS_NONE)
    {
        RTLockValidatorRecSharedInit(&Rec, hClass, uSubClass, this, fSignaller, true, "%s", pszName);
    }
    ~Shared() { RTLockValidatorRecSharedDelete(&Rec); }
    RTLOCKVALRECCORE *core() { return reinterpret_cast<RTLOCKVALRECCORE *>(&Rec); }
};

/** Collects what the validator prints while it lives (the validator is made talkative). */
class StderrCapture
{
public:
    // Members are initialised in the order of their declaration, so the validator is already
    // talkative when the capture starts. On the way out the old setting is put back before the
    // capture member is destroyed.
    StderrCapture() : m_fQuiet(RTLockValidatorSetQuiet(false)), m_Capture(STDERR_FILENO) {}
    ~StderrCapture() { RTLockValidatorSetQuiet(m_fQuiet); }
    std::string text() { return m_Capture.text(); }

private:
    bool m_fQuiet;
    CaptureFd m_Capture;
};

/** Takes a lock for the order checks and the stacks: order check, then owner. */
int take(Excl &Lock, RTTHREAD hThread = NIL_RTTHREAD)
{
    // The check has to come before the owner is set, since it judges the lock against what the
    // thread holds already. The indefinite wait lies above any minimum wait of a class, so the
    // check is not skipped.
    int const rc = RTLockValidatorRecExclCheckOrder(&Lock.Rec, hThread, nullptr, RT_INDEFINITE_WAIT);
    if (RT_SUCCESS(rc))
        RTLockValidatorRecExclSetOwner(&Lock.Rec, hThread, nullptr, true);
    // After a refusal the lock has no new owner, so the caller must release only what was taken
    // with success.
    return rc;
}

// Classes.

/** One call site (and no tail call), so that the caller's return address is the same each time. */
__attribute__((noinline)) RTLOCKVALCLASS classForLine(unsigned iLine)
{
    // The volatile local must be stored and read back after the call, which stops the compiler
    // from turning the call into a jump and losing this frame's return address.
    RTLOCKVALCLASS volatile hClass = RTLockValidatorClassForSrcPos(__FILE__, iLine, "classForLine", "line-%u", iLine);
    return hClass;
}

TEST_F(LockValTest, ClassesForOnePositionAreOne)
{
    // Two lookups with the same file, line and function must give one handle, while another line
    // number gives a different class.
    RTLOCKVALCLASS const ah[2] = { classForLine(10), classForLine(10) };
    RTLOCKVALCLASS const hOther = classForLine(11);
    ASSERT_NE(ah[0], NIL_RTLOCKVALCLASS);
    EXPECT_EQ(ah[0], ah[1]);
    EXPECT_NE(ah[0], hOther);
    // Classes in the tree are kept for good, whatever their count.
    EXPECT_EQ(RTLockValidatorClassRelease(ah[0]), 0u);
    // The count went down to 0 just before, yet the handle is still good and counts up to 1. For a
    // class from RTLockValidatorClassCreate the same step would touch freed memory.
    EXPECT_EQ(RTLockValidatorClassRetain(ah[0]), 1u);
}

TEST_F(LockValTest, ClassReferences)
{
    RTLOCKVALCLASS hClass = NIL_RTLOCKVALCLASS;
    ASSERT_EQ(RTLockValidatorClassCreate(&hClass, false, __FILE__, __LINE__, "ClassReferences", "refs"), VINF_SUCCESS);
    // The creator holds the first reference, so one retain makes two.
    EXPECT_EQ(RTLockValidatorClassRetain(hClass), 2u);
    EXPECT_EQ(RTLockValidatorClassRelease(hClass), 1u);
    EXPECT_EQ(RTLockValidatorClassRelease(hClass), 0u);   // freed: AddressSanitizer would see a later use

    // The first retainer of a unique class takes over the creator's reference.
    RTLOCKVALCLASS hUnique = RTLockValidatorClassCreateUnique(__FILE__, __LINE__, "ClassReferences", "unique");
    ASSERT_NE(hUnique, NIL_RTLOCKVALCLASS);
    // The answer is 1 and not 2 because the creator's reference is handed over here. From the
    // second retain on, the count rises as usual.
    EXPECT_EQ(RTLockValidatorClassRetain(hUnique), 1u);
    EXPECT_EQ(RTLockValidatorClassRetain(hUnique), 2u);
    EXPECT_EQ(RTLockValidatorClassRelease(hUnique), 1u);
    EXPECT_EQ(RTLockValidatorClassRelease(hUnique), 0u);

    // Memory that is no class has to be told apart from NIL: a release of NIL answers 0, while the
    // bad handle gives UINT32_MAX from the counting calls and VERR_INVALID_HANDLE from the others.
    FakeHandle Bad(0x12345678);
    EXPECT_EQ(RTLockValidatorClassRelease(NIL_RTLOCKVALCLASS), 0u);
    EXPECT_EQ(RTLockValidatorClassRetain(Bad.as<RTLOCKVALCLASS>()), UINT32_MAX);
    EXPECT_EQ(RTLockValidatorClassRelease(Bad.as<RTLOCKVALCLASS>()), UINT32_MAX);
    EXPECT_EQ(RTLockValidatorClassAddPriorClass(Bad.as<RTLOCKVALCLASS>(), NIL_RTLOCKVALCLASS), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTLockValidatorClassEnforceStrictReleaseOrder(Bad.as<RTLOCKVALCLASS>(), true), VERR_INVALID_HANDLE);
}

TEST_F(LockValTest, AnonymousClassNamesCount)
{
    // The names show in the class lines of an order complaint.
    Class Named(false, "named");
    RTLOCKVALCLASS ahAnon[2] = {};
    for (RTLOCKVALCLASS &h : ahAnon)
        ASSERT_EQ(RTLockValidatorClassCreateEx(&h, nullptr, false, true, false, 1, 1, nullptr), VINF_SUCCESS);
    // The two classes know nothing of each other and do not learn, so taking one lock while
    // holding the other is sure to bring a complaint that prints both class lines.
    Excl Held(ahAnon[0], "held");
    Excl Wanted(ahAnon[1], "wanted");
    ASSERT_EQ(take(Held), VINF_SUCCESS);
    std::string strOut;
    {
        StderrCapture Capture;
        EXPECT_EQ(take(Wanted), VERR_SEM_LV_WRONG_ORDER);
        // The text is fetched while the capture still lives; the checks on it can then run with
        // the validator quiet again.
        strOut = Capture.text();
    }
    // Only Held is released, as the refused lock never got an owner.
    RTLockValidatorRecExclReleaseOwner(&Held.Rec, true);
    unsigned uFirst = 0, uSecond = 0;
    size_t const offMine = strOut.find("My class:    class=");
    size_t const offOther = strOut.find("Other class: class=");
    ASSERT_NE(offMine, std::string::npos) << strOut;
    ASSERT_NE(offOther, std::string::npos) << strOut;
    // "My class" belongs to the lock being asked for, here the second class, and "Other class" to
    // the one already held. That is why the second number is read from the first of the two
    // places.
    ASSERT_EQ(sscanf(strOut.c_str() + strOut.find(" anon-", offMine), " anon-%u", &uSecond), 1);
    ASSERT_EQ(sscanf(strOut.c_str() + strOut.find(" anon-", offOther), " anon-%u", &uFirst), 1);
    // Only the distance is checked. The counter runs on through the process, so the numbers
    // themselves depend on which anonymous classes came before.
    EXPECT_EQ(uSecond, uFirst + 1);
    for (RTLOCKVALCLASS h : ahAnon)
        RTLockValidatorClassRelease(h);
}

TEST_F(LockValTest, PriorClassesAndTheirChunks)
{
    Class C(false, "C");
    Class P1(false, "P1"), P2(false, "P2"), P3(false, "P3");
    // Three different priors are declared for C, and one of them twice. Declaring a known prior
    // again is a success and not an error.
    EXPECT_EQ(RTLockValidatorClassAddPriorClass(C.h, P1.h), VINF_SUCCESS);
    EXPECT_EQ(RTLockValidatorClassAddPriorClass(C.h, P1.h), VINF_SUCCESS);   // known already
    EXPECT_EQ(RTLockValidatorClassAddPriorClass(C.h, P2.h), VINF_SUCCESS);
    EXPECT_EQ(RTLockValidatorClassAddPriorClass(C.h, P3.h), VINF_SUCCESS);   // a second chunk
    // The opposite order is refused and not recorded.
    EXPECT_EQ(RTLockValidatorClassAddPriorClass(P1.h, C.h), VERR_SEM_LV_WRONG_ORDER);

    Excl LockC(C.h, "c");
    // Each prior must be found wherever it is stored, so every one of them is held in turn while C
    // is taken.
    for (Class *pPrior : { &P1, &P2, &P3 })
    {
        Excl Prior(pPrior->h, "prior");
        ASSERT_EQ(take(Prior), VINF_SUCCESS);
        EXPECT_EQ(take(LockC), VINF_SUCCESS);
        RTLockValidatorRecExclReleaseOwner(&LockC.Rec, true);
        // P1 did not learn C: C then P1 stays refused.
        if (pPrior == &P1)
        {
            // P1 is let go first, so that C is the only lock held when the opposite order is
            // tried. P1 then C has just succeeded, and still C then P1 must fail.
            RTLockValidatorRecExclReleaseOwner(&Prior.Rec, true);
            ASSERT_EQ(take(LockC), VINF_SUCCESS);
            EXPECT_EQ(take(Prior), VERR_SEM_LV_WRONG_ORDER);
            // Prior was refused and has no owner, so only C is left to release on this path.
            RTLockValidatorRecExclReleaseOwner(&LockC.Rec, true);
        }
        else
            RTLockValidatorRecExclReleaseOwner(&Prior.Rec, true);
    }
}

// Records and lock stacks.

TEST_F(LockValTest, SubClassSetters)
{
    Excl Lock(NIL_RTLOCKVALCLASS, "excl", kSub16);
    Shared Rd(NIL_RTLOCKVALCLASS, "shrd");
    // The setter answers with the old sub-class, or with INVALID when it refuses the new one. 3
    // and 0 are refused, and the record keeps the value it was made with.
    EXPECT_EQ(RTLockValidatorRecExclSetSubClass(&Lock.Rec, 3), RTLOCKVAL_SUBCLASS_INVALID);
    EXPECT_EQ(RTLockValidatorRecExclSetSubClass(&Lock.Rec, 0), RTLOCKVAL_SUBCLASS_INVALID);
    EXPECT_EQ(Lock.Rec.uSubClass, kSub16);
    EXPECT_EQ(RTLockValidatorRecExclSetSubClass(&Lock.Rec, 17), kSub16);
    // ANY is accepted next to the user's own numbers, and the answer 17 proves that the call
    // before took effect.
    EXPECT_EQ(RTLockValidatorRecExclSetSubClass(&Lock.Rec, RTLOCKVAL_SUBCLASS_ANY), 17u);
    // 15 lies just below the user range and is refused; kSub16, the first number in it, is taken.
    EXPECT_EQ(RTLockValidatorRecSharedSetSubClass(&Rd.Rec, 15), RTLOCKVAL_SUBCLASS_INVALID);
    EXPECT_EQ(RTLockValidatorRecSharedSetSubClass(&Rd.Rec, kSub16), RTLOCKVAL_SUBCLASS_NONE);
    // A record whose magic says it is dead must be refused like any other foreign memory.
    FakeHandle Bad(RTLOCKVALRECEXCL_MAGIC_DEAD);
    EXPECT_EQ(RTLockValidatorRecExclSetSubClass(Bad.as<PRTLOCKVALRECEXCL>(), kSub16), RTLOCKVAL_SUBCLASS_INVALID);
}

TEST_F(LockValTest, RecordsMadeWhileDisabledStayDisabled)
{
    // The switch goes off before the records are made and on again after, so from here on any
    // silence comes from the records themselves.
    RTLockValidatorSetEnabled(false);
    Excl Lock(NIL_RTLOCKVALCLASS, "off");
    Shared Rd(NIL_RTLOCKVALCLASS, "off-shrd");
    EXPECT_FALSE(RTLockValidatorSetEnabled(true));
    // The test runs on a thread the runtime did not start, so it is adopted to get a handle.
    RTTHREAD const hSelf = RTThreadSelfAutoAdopt();
    // The count is compared with its value at the start, not with 0, because the adopted thread is
    // shared with the other tests.
    int32_t const cWrite = RTLockValidatorWriteLockGetCount(hSelf);

    RTLockValidatorRecExclSetOwner(&Lock.Rec, NIL_RTTHREAD, nullptr, true);
    RTLockValidatorRecSharedAddOwner(&Rd.Rec, NIL_RTTHREAD, nullptr);
    EXPECT_EQ(Lock.Rec.hThread, NIL_RTTHREAD);
    EXPECT_FALSE(RTLockValidatorRecSharedIsOwner(&Rd.Rec, NIL_RTTHREAD));
    EXPECT_EQ(RTLockValidatorWriteLockGetCount(hSelf), cWrite);
    EXPECT_EQ(RTLockValidatorRecExclCheckBlocking(&Lock.Rec, hSelf, nullptr, false, 0, 3, false), VINF_SUCCESS);
    // Nobody owns the record. On an enabled one this would be VERR_SEM_LV_NOT_OWNER, as
    // ForeignReleaseAndForeignSignal shows.
    EXPECT_EQ(RTLockValidatorRecSharedCheckAndRelease(&Rd.Rec, hSelf), VINF_SUCCESS);
    EXPECT_EQ(RTLockValidatorRecExclReleaseOwner(&Lock.Rec, true), VINF_SUCCESS);
}

TEST_F(LockValTest, RecursionPushesNestRecords)
{
    Class Cls(false, "rec");
    Excl Lock(Cls.h, "excl");
    Shared Rd(NIL_RTLOCKVALCLASS, "shrd");
    RTTHREAD const hSelf = RTThreadSelfAutoAdopt();
    int32_t const cWrite = RTLockValidatorWriteLockGetCount(hSelf);

    // The last argument tells a first acquisition (true) from a repeated one (false). The second
    // call therefore raises the recursion count to 2 and does not replace the owner.
    RTLockValidatorRecExclSetOwner(&Lock.Rec, hSelf, nullptr, true);
    RTLockValidatorRecExclSetOwner(&Lock.Rec, hSelf, nullptr, false);
    EXPECT_EQ(Lock.Rec.cRecursion, 2u);
    // Each level of recursion counts as a write lock of its own, so the thread's count rises by 2
    // for one lock.
    EXPECT_EQ(RTLockValidatorWriteLockGetCount(hSelf), cWrite + 2);
    // The class refuses recursion through the recursion hook.
    EXPECT_EQ(RTLockValidatorRecExclRecursion(&Lock.Rec, nullptr), VERR_SEM_LV_NESTED);

    RTLockValidatorRecSharedAddOwner(&Rd.Rec, hSelf, nullptr);
    RTLockValidatorRecSharedAddOwner(&Rd.Rec, hSelf, nullptr);
    // A thread has one entry in the owner table however often it takes the lock. The second call
    // only raises the recursion count of that entry.
    ASSERT_EQ(Rd.Rec.cEntries, 1u);
    PRTLOCKVALOWNERREC pOwner = Rd.Rec.papOwners[0];
    ASSERT_NE(pOwner, nullptr);
    EXPECT_EQ(pOwner->cRecursion, 2u);

    // Stack, top first: nest(owner), owner, nest(excl), excl; and the stack dump says so.
    std::string strOut;
    {
        StderrCapture Capture;
        EXPECT_EQ(RTLockValidatorRecSharedCheckSignaller(&Rd.Rec, hSelf), VINF_SUCCESS);
        EXPECT_EQ(RTLockValidatorRecExclRecursion(&Lock.Rec, nullptr), VERR_SEM_LV_NESTED);
        strOut = Capture.text();
    }
    EXPECT_NE(strOut.find("Recursion not allowed by the class!"), std::string::npos) << strOut;
    // Two locks, each taken twice, make four entries: two for the locks and two for the nested
    // takes.
    EXPECT_NE(strOut.find(" - 4 entries ----\n#00: "), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("r=2 cls=<nil-class>/none pos={<null>(0) <null> 0000000000000000} [o/r]\n#01: "),
              std::string::npos)
        << strOut;
    // The exclusive lock was taken first and so stands last in the dump. It is also the lock
    // complained about, and its line ends with the mark (*).
    EXPECT_NE(strOut.find("[x] (*)\n---- end of lock stack ----"), std::string::npos) << strOut;

    // The first removal only undoes the recursion, so the thread is still an owner. The second
    // empties the table.
    RTLockValidatorRecSharedRemoveOwner(&Rd.Rec, hSelf);
    EXPECT_TRUE(RTLockValidatorRecSharedIsOwner(&Rd.Rec, hSelf));
    RTLockValidatorRecSharedRemoveOwner(&Rd.Rec, hSelf);
    EXPECT_FALSE(RTLockValidatorRecSharedIsOwner(&Rd.Rec, hSelf));
    EXPECT_EQ(Rd.Rec.cEntries, 0u);
    // The last argument mirrors the one used when setting the owner: false gives back a nested
    // take, true the final one, which clears the owning thread.
    EXPECT_EQ(RTLockValidatorRecExclReleaseOwner(&Lock.Rec, false), VINF_SUCCESS);
    EXPECT_EQ(RTLockValidatorRecExclReleaseOwner(&Lock.Rec, true), VINF_SUCCESS);
    EXPECT_EQ(Lock.Rec.hThread, NIL_RTTHREAD);
    EXPECT_EQ(RTLockValidatorWriteLockGetCount(hSelf), cWrite);
    EXPECT_FALSE(RTLockValidatorHoldsLocksInClass(hSelf, Cls.h));
}

TEST_F(LockValTest, TheThirtyThirdSharedLockGetsAnAllocatedOwner)
{
    // A thread of its own starts with all of its built-in owner records unused. On the test's main
    // thread, other shared locks could have taken some of them.
    TestThread Thread([] {
        std::vector<Shared *> apLocks;
        // 34 records are made but only 33 are taken at first. The last one waits to pick up the
        // owner record that is freed further down.
        for (unsigned i = 0; i < 34; i++)
            apLocks.push_back(new Shared(NIL_RTLOCKVALCLASS, "many"));
        for (unsigned i = 0; i < 33; i++)
            RTLockValidatorRecSharedAddOwner(&apLocks[i]->Rec, NIL_RTTHREAD, nullptr);
        // Indexes 0 to 31 use the 32 built-in owner records; index 32 is the thirty-third lock and
        // has to be served by an allocation.
        EXPECT_TRUE(apLocks[0]->Rec.papOwners[0]->fBuiltin);
        EXPECT_TRUE(apLocks[31]->Rec.papOwners[0]->fBuiltin);
        EXPECT_FALSE(apLocks[32]->Rec.papOwners[0]->fBuiltin);
        // A released built-in record is free for the next shared lock.
        PRTLOCKVALOWNERREC pFreed = apLocks[5]->Rec.papOwners[0];
        // Freeing one from the middle shows that a free record is found wherever it lies, not just
        // at the end.
        RTLockValidatorRecSharedRemoveOwner(&apLocks[5]->Rec, NIL_RTTHREAD);
        RTLockValidatorRecSharedAddOwner(&apLocks[33]->Rec, NIL_RTTHREAD, nullptr);
        EXPECT_EQ(apLocks[33]->Rec.papOwners[0], pFreed);
        for (unsigned i = 34; i-- > 0;)
        {
            // The locks are released last to first. Number 5 has no owner left by now, and
            // removing an owner that is not there must do no harm.
            RTLockValidatorRecSharedRemoveOwner(&apLocks[i]->Rec, NIL_RTTHREAD);
            delete apLocks[i];
        }
        return VINF_SUCCESS;
    });
    EXPECT_EQ(Thread.join(), VINF_SUCCESS);
}

TEST_F(LockValTest, SiblingsAreOneExclusiveAndOneShared)
{
    Excl W1(NIL_RTLOCKVALCLASS, "w1"), W2(NIL_RTLOCKVALCLASS, "w2");
    // A pair needs one record of each kind: two exclusive ones are refused, and so is a missing
    // partner.
    EXPECT_EQ(RTLockValidatorRecMakeSiblings(W1.core(), W2.core()), VERR_SEM_LV_INVALID_PARAMETER);
    EXPECT_EQ(RTLockValidatorRecMakeSiblings(W1.core(), nullptr), VERR_SEM_LV_INVALID_PARAMETER);
    {
        Shared Rd(NIL_RTLOCKVALCLASS, "rd");
        // The order of the two arguments does not matter; here the shared record comes first.
        EXPECT_EQ(RTLockValidatorRecMakeSiblings(Rd.core(), W1.core()), VINF_SUCCESS);
        EXPECT_EQ(W1.Rec.pSibling, reinterpret_cast<PRTLOCKVALRECUNION>(&Rd.Rec));
    }
    // Deleting the shared record has to clear the link in the survivor, which would otherwise
    // point at a destroyed object.
    EXPECT_EQ(W1.Rec.pSibling, nullptr);
}

TEST_F(LockValTest, ThreadCountersAndQueries)
{
    FakeHandle Bad;
    // NIL counts as a thread without locks and gives 0. A bad handle gives an error status in
    // place of the count, so a negative answer is no count.
    EXPECT_EQ(RTLockValidatorWriteLockGetCount(NIL_RTTHREAD), 0);
    EXPECT_EQ(RTLockValidatorReadLockGetCount(Bad.as<RTTHREAD>()), VERR_INVALID_HANDLE);
    // This call returns nothing, so the bad handle can only be ignored; the test passes if the
    // process survives it.
    RTLockValidatorReadLockInc(Bad.as<RTTHREAD>());
    RTTHREAD const hSelf = RTThreadSelfAutoAdopt();
    int32_t const cRead = RTLockValidatorReadLockGetCount(hSelf);
    RTLockValidatorReadLockInc(hSelf);
    EXPECT_EQ(RTLockValidatorReadLockGetCount(hSelf), cRead + 1);
    RTLockValidatorReadLockDec(hSelf);
    EXPECT_EQ(RTLockValidatorReadLockGetCount(hSelf), cRead);
    EXPECT_EQ(RTLockValidatorQueryBlocking(hSelf), nullptr);
    EXPECT_FALSE(RTLockValidatorHoldsLocksInClass(hSelf, NIL_RTLOCKVALCLASS));

    Class Cls(false, "held");
    Shared Rd(Cls.h, "rd", false, 0x20);
    RTLockValidatorRecSharedAddOwner(&Rd.Rec, hSelf, nullptr);
    EXPECT_TRUE(RTLockValidatorHoldsLocksInClass(hSelf, Cls.h));
    // The query matches the exact sub-class: 0x20 is held, 0x21 is not, although both belong to
    // the same class.
    EXPECT_TRUE(RTLockValidatorHoldsLocksInSubClass(hSelf, Cls.h, 0x20));
    EXPECT_FALSE(RTLockValidatorHoldsLocksInSubClass(hSelf, Cls.h, 0x21));
    RTLockValidatorRecSharedRemoveOwner(&Rd.Rec, hSelf);
    EXPECT_FALSE(RTLockValidatorHoldsLocksInClass(hSelf, Cls.h));
}

// Order checks.

struct SubClassCase
{
    // A thread holds a lock of sub-class uHeld and asks for one of uWanted in the same class; rc
    // is what the order check must answer.
    uint32_t uHeld;
    uint32_t uWanted;
    int rc;
};

TEST_F(LockValTest, SubClassRulesWithinOneClass)
{
    // The user's numbers must rise strictly: 16 then 17 passes, while 17 then 16 and 16 then 16
    // fail. ANY goes together with a user number on either side and with itself, but it does not
    // help when the lock held has no sub-class.
    static const SubClassCase s_aCases[] = {
        { kSub16, kSub16 + 1, VINF_SUCCESS },
        { kSub16 + 1, kSub16, VERR_SEM_LV_WRONG_ORDER },
        { kSub16, kSub16, VERR_SEM_LV_WRONG_ORDER },
        { RTLOCKVAL_SUBCLASS_NONE, RTLOCKVAL_SUBCLASS_NONE, VERR_SEM_LV_WRONG_ORDER },
        { RTLOCKVAL_SUBCLASS_NONE, kSub16, VERR_SEM_LV_WRONG_ORDER },
        { kSub16 + 5, RTLOCKVAL_SUBCLASS_ANY, VINF_SUCCESS },
        { RTLOCKVAL_SUBCLASS_ANY, RTLOCKVAL_SUBCLASS_ANY, VINF_SUCCESS },
        { RTLOCKVAL_SUBCLASS_NONE, RTLOCKVAL_SUBCLASS_ANY, VERR_SEM_LV_WRONG_ORDER },
        { RTLOCKVAL_SUBCLASS_ANY, kSub16, VINF_SUCCESS },
    };
    // Autodidact, to show that learning never overrides the sub-class rule.
    Class Cls(true, "subs");
    for (SubClassCase const &Case : s_aCases)
    {
        Excl Held(Cls.h, "held", Case.uHeld);
        Excl Wanted(Cls.h, "wanted", Case.uWanted);
        // Nothing else is held at this point, so the first lock of each case must pass whatever
        // its sub-class.
        ASSERT_EQ(take(Held), VINF_SUCCESS);
        int const rc = take(Wanted);
        EXPECT_EQ(rc, Case.rc) << Case.uHeld << " then " << Case.uWanted;
        // Releasing after a refusal would be wrong, because the wanted lock was never owned.
        if (RT_SUCCESS(rc))
            RTLockValidatorRecExclReleaseOwner(&Wanted.Rec, true);
        RTLockValidatorRecExclReleaseOwner(&Held.Rec, true);
    }
}

TEST_F(LockValTest, AutodidactClassLearnsAndRefusesTheOppositeOrder)
{
    // Only A learns. B keeps to what it was told, so the refusal further down has to come from
    // what A recorded.
    Class A(true, "class-A"), B(false, "class-B");
    Excl LockA(A.h, "lock-A"), LockB(B.h, "lock-B", 0x20);

    // Teaching and testing happen on two threads, which shows that the learned order is kept in
    // the class and not with the thread that taught it.
    TestThread Teacher([&] {
        EXPECT_EQ(take(LockB), VINF_SUCCESS);
        EXPECT_EQ(take(LockA), VINF_SUCCESS);   // A learns B
        RTLockValidatorRecExclReleaseOwner(&LockA.Rec, true);
        RTLockValidatorRecExclReleaseOwner(&LockB.Rec, true);
        return VINF_SUCCESS;
    }, "teacher");
    EXPECT_EQ(Teacher.join(), VINF_SUCCESS);

    std::string strOut;
    {
        StderrCapture Capture;
        TestThread Pupil([&] {
            EXPECT_EQ(take(LockA), VINF_SUCCESS);
            // A already lists B as coming before it, so B cannot be asked for while A is held.
            int const rc = take(LockB);
            // A is released even though B was refused. A thread that ends with a lock held causes
            // a report of its own, which would mix into the captured text.
            RTLockValidatorRecExclReleaseOwner(&LockA.Rec, true);
            return rc;
        }, "pupil");
        EXPECT_EQ(Pupil.join(), VERR_SEM_LV_WRONG_ORDER);
        strOut = Capture.text();
    }
    EXPECT_NE(strOut.find("Expression: RTLockValidator\n"), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("Wrong locking order!  [thrd=pupil]\n"), std::string::npos) << strOut;
    // The short form gives the sub-class in hexadecimal, so 0x20 reads as 20 here, while the class
    // line further down shows the same value as 32. The wanted lock has no owner yet.
    EXPECT_NE(strOut.find(" lock-B own=<NIL> r=0 cls=class-B/20 "), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("Other lock:   "), std::string::npos) << strOut;
    // The other lock is the one the pupil holds, hence its name as owner and a recursion of 1.
    EXPECT_NE(strOut.find(" lock-A own=pupil r=1 cls=class-A/none "), std::string::npos) << strOut;
    EXPECT_NE(strOut.find(" class-B created={lockval-test.cpp(1) Class "), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("} sub-class=32\nMy class:    Prior: none\n"), std::string::npos) << strOut;
    // A's list names B as autodidactic, that is, learned in the teacher's run and not declared by
    // a call.
    EXPECT_NE(strOut.find("Other class: Prior: #00: class-B, autodidactic, "), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("- 1 entry ----\n#00: "), std::string::npos) << strOut;
}

TEST_F(LockValTest, UndeclaredOrderOfAPlainClass)
{
    Class A(false, "plain-A"), B(false, "plain-B");
    Excl LockA(A.h, "a"), LockB(B.h, "b");
    // B stays held through the whole test, so each later check of A runs against the same lock
    // stack and only the class rules or the wait change.
    ASSERT_EQ(take(LockB), VINF_SUCCESS);
    {
        StderrCapture Capture;
        // No order was declared in either direction and neither class learns, so the complaint
        // says "(unknown)" and not that a known order was broken.
        EXPECT_EQ(take(LockA), VERR_SEM_LV_WRONG_ORDER);
        EXPECT_NE(Capture.text().find("Wrong locking order! (unknown)"), std::string::npos);
    }
    // Below the class's minimum order wait nothing is checked.
    EXPECT_EQ(RTLockValidatorRecExclCheckOrder(&LockA.Rec, NIL_RTTHREAD, nullptr, 0), VINF_SUCCESS);
    // Declaring B as a prior of A afterwards makes the same request succeed, even though B has
    // been held since before the declaration.
    EXPECT_EQ(RTLockValidatorClassAddPriorClass(A.h, B.h), VINF_SUCCESS);
    EXPECT_EQ(take(LockA), VINF_SUCCESS);
    RTLockValidatorRecExclReleaseOwner(&LockA.Rec, true);
    RTLockValidatorRecExclReleaseOwner(&LockB.Rec, true);
}

TEST_F(LockValTest, StrictReleaseOrder)
{
    Class Cls(false, "strict", true);
    // Rising sub-classes let one thread hold two locks of the same class, so that only the release
    // order is under test.
    Excl L1(Cls.h, "one", kSub16), L2(Cls.h, "two", kSub16 + 1);
    ASSERT_EQ(take(L1), VINF_SUCCESS);
    ASSERT_EQ(take(L2), VINF_SUCCESS);
    {
        StderrCapture Capture;
        // L2 was taken later and must go first. The refusal leaves L1 owned, which is why both
        // locks can be released in the right order afterwards.
        EXPECT_EQ(RTLockValidatorRecExclReleaseOwner(&L1.Rec, true), VERR_SEM_LV_WRONG_RELEASE_ORDER);
        std::string const strOut = Capture.text();
        EXPECT_NE(strOut.find("Wrong release order!  [thrd="), std::string::npos) << strOut;
        EXPECT_NE(strOut.find("Location  : <none>(0) "), std::string::npos) << strOut;
    }
    EXPECT_EQ(RTLockValidatorRecExclReleaseOwner(&L2.Rec, true), VINF_SUCCESS);
    EXPECT_EQ(RTLockValidatorRecExclReleaseOwner(&L1.Rec, true), VINF_SUCCESS);
    // Without the switch any order goes.
    EXPECT_EQ(RTLockValidatorClassEnforceStrictReleaseOrder(Cls.h, false), VINF_SUCCESS);
    ASSERT_EQ(take(L1), VINF_SUCCESS);
    ASSERT_EQ(take(L2), VINF_SUCCESS);
    EXPECT_EQ(RTLockValidatorRecExclReleaseOwner(&L1.Rec, true), VINF_SUCCESS);
    EXPECT_EQ(RTLockValidatorRecExclReleaseOwner(&L2.Rec, true), VINF_SUCCESS);
}

// Blocking checks.

TEST_F(LockValTest, BlockingCheckArgumentsAndRecursion)
{
    Excl Lock(NIL_RTLOCKVALCLASS, "blk");
    RTTHREAD const hSelf = RTThreadSelfAutoAdopt();
    // The state given must be one in which a thread sleeps; RUNNING is refused.
    EXPECT_EQ(RTLockValidatorRecExclCheckBlocking(&Lock.Rec, hSelf, nullptr, false, 0, RTTHREADSTATE_RUNNING, false),
              VERR_SEM_LV_INVALID_PARAMETER);
    // The memory carries the magic of a shared record, so the call for exclusive ones has to
    // reject it by its kind.
    FakeHandle Bad(RTLOCKVALRECSHRD_MAGIC);
    EXPECT_EQ(RTLockValidatorRecExclCheckBlocking(Bad.as<PRTLOCKVALRECEXCL>(), hSelf, nullptr, false, 0,
                                                  RTTHREADSTATE_MUTEX, false),
              VERR_SEM_LV_INVALID_PARAMETER);
    // A null record means that there is nothing to check, and the answer is success.
    EXPECT_EQ(RTLockValidatorRecExclCheckBlocking(nullptr, hSelf, nullptr, false, 0, RTTHREADSTATE_MUTEX, false),
              VINF_SUCCESS);

    RTLockValidatorRecExclSetOwner(&Lock.Rec, hSelf, nullptr, true);
    // The thread already owns the lock and the fourth argument forbids recursion. The failed check
    // must leave no trace: the thread still counts as running and is blocked on nothing.
    EXPECT_EQ(RTLockValidatorRecExclCheckBlocking(&Lock.Rec, hSelf, nullptr, false, 0, RTTHREADSTATE_MUTEX, false),
              VERR_SEM_LV_NESTED);
    EXPECT_EQ(RTThreadGetState(hSelf), RTTHREADSTATE_RUNNING);
    EXPECT_EQ(RTLockValidatorQueryBlocking(hSelf), nullptr);
    // Allowed recursion leaves the thread in the sleep state until it is unblocked.
    EXPECT_EQ(RTLockValidatorRecExclCheckBlocking(&Lock.Rec, hSelf, nullptr, true, 0, RTTHREADSTATE_MUTEX, false),
              VINF_SUCCESS);
    EXPECT_EQ(RTThreadGetState(hSelf), RTTHREADSTATE_MUTEX);
    EXPECT_EQ(RTLockValidatorQueryBlocking(hSelf), &Lock);
    // The caller has to end the blocking state, and names the same state it entered with.
    RTThreadUnblocked(hSelf, RTTHREADSTATE_MUTEX);
    EXPECT_EQ(RTThreadGetState(hSelf), RTTHREADSTATE_RUNNING);
    RTLockValidatorRecExclReleaseOwner(&Lock.Rec, true);
}

/**
 * Two threads each hold one of two locks and block on the other. The first blocks before the
 * second holds anything blocking, so only the second's check sees the cycle; the first stays in
 * its blocking state (waiting on an event) until the second's check has returned.
 */
int crossBlock(Excl &LockA, Excl &LockB, RTMSINTERVAL cMillies, void **ppvBlockedOn = nullptr)
{
    // The events fix the order: the second thread holds its lock, the first blocks, the second
    // checks, and only then may the first go on. Without them the result would depend on the
    // scheduler.
    RTSEMEVENT hFirstBlocked = NIL_RTSEMEVENT, hSecondHolds = NIL_RTSEMEVENT, hDone = NIL_RTSEMEVENT;
    EXPECT_EQ(RTSemEventCreate(&hFirstBlocked), VINF_SUCCESS);
    EXPECT_EQ(RTSemEventCreate(&hSecondHolds), VINF_SUCCESS);
    EXPECT_EQ(RTSemEventCreate(&hDone), VINF_SUCCESS);
    RTTHREAD hFirst = NIL_RTTHREAD;
    TestThread First([&] {
        RTTHREAD const hSelf = RTThreadSelf();
        // Written before hFirstBlocked is signalled and read after that wait, so the other thread
        // sees the finished value.
        hFirst = hSelf;
        RTLockValidatorRecExclSetOwner(&LockA.Rec, hSelf, nullptr, true);
        // LockB must have an owner before the check below, otherwise the first thread would be
        // recorded as blocking on a free lock.
        RTSemEventWait(hSecondHolds, RT_INDEFINITE_WAIT);
        // This check succeeds: LockB belongs to the second thread, which is not blocking on
        // anything yet, so no cycle exists.
        int const rc = RTLockValidatorRecExclCheckBlocking(&LockB.Rec, hSelf, nullptr, false, cMillies,
                                                           RTTHREADSTATE_MUTEX, true);
        RTSemEventSignal(hFirstBlocked);
        // The sleep state entered by the check lasts until RTThreadUnblocked, so the second
        // thread's search still finds this thread blocked on LockB.
        RTSemEventWait(hDone, RT_INDEFINITE_WAIT);
        RTThreadUnblocked(hSelf, RTTHREADSTATE_MUTEX);
        RTLockValidatorRecExclReleaseOwner(&LockA.Rec, true);
        return rc;
    }, "first");
    // A value that no test expects stays in place if the second thread never gets as far as its
    // check.
    int rcSecond = VERR_INTERNAL_ERROR;
    TestThread Second([&] {
        RTTHREAD const hSelf = RTThreadSelf();
        RTLockValidatorRecExclSetOwner(&LockB.Rec, hSelf, nullptr, true);
        RTSemEventSignal(hSecondHolds);
        RTSemEventWait(hFirstBlocked, RT_INDEFINITE_WAIT);
        if (ppvBlockedOn)
            *ppvBlockedOn = RTLockValidatorQueryBlocking(hFirst);
        // Made-up values that can be recognised in the complaint: the id appears as
        // 0000000000001234 and the line as 42.
        RTLOCKSRCPOS const Pos = { "dir/second.cpp", "int second(void)", 0x1234, 42 };
        rcSecond = RTLockValidatorRecExclCheckBlocking(&LockA.Rec, hSelf, &Pos, false, cMillies, RTTHREADSTATE_MUTEX,
                                                       true);
        // A failed check has put the thread back to running already, so the state is undone only
        // after a success.
        if (RT_SUCCESS(rcSecond))
            RTThreadUnblocked(hSelf, RTTHREADSTATE_MUTEX);
        RTSemEventSignal(hDone);
        RTLockValidatorRecExclReleaseOwner(&LockB.Rec, true);
        return VINF_SUCCESS;
    }, "second");
    // Both threads use the locals of this function by reference, so both must have ended before
    // the events are destroyed and the function returns.
    EXPECT_EQ(Second.join(), VINF_SUCCESS);
    EXPECT_EQ(First.join(), VINF_SUCCESS);
    RTSemEventDestroy(hFirstBlocked);
    RTSemEventDestroy(hSecondHolds);
    RTSemEventDestroy(hDone);
    return rcSecond;
}

TEST_F(LockValTest, TwoThreadsDeadlock)
{
    Excl LockA(NIL_RTLOCKVALCLASS, "lock-A"), LockB(NIL_RTLOCKVALCLASS, "lock-B");
    std::string strOut;
    void *pvBlockedOn = nullptr;
    {
        StderrCapture Capture;
        EXPECT_EQ(crossBlock(LockA, LockB, RT_INDEFINITE_WAIT, &pvBlockedOn), VERR_SEM_LV_DEADLOCK);
        strOut = Capture.text();
    }
    // While it waits, the first thread is reported as blocked on exactly the lock that the second
    // one holds.
    EXPECT_EQ(pvBlockedOn, &LockB);
    EXPECT_NE(strOut.find("Location  : dir/second.cpp(42) int second(void)\n"), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("Detected deadlock!  [uId=0000000000001234  thrd=second]\n"), std::string::npos) << strOut;
    // The chain starts with the lock the second thread asks for, A, owned by the first. It goes on
    // with B, which the first waits for and the second owns, and so closes the circle after two
    // entries.
    size_t const offStart = strOut.find("---- start of deadlock chain - 2 entries ----\n#00: ");
    size_t const offEnd = strOut.find("---- end of deadlock chain ----\n");
    ASSERT_NE(offStart, std::string::npos) << strOut;
    ASSERT_NE(offEnd, std::string::npos) << strOut;
    std::string const strChain = strOut.substr(offStart, offEnd - offStart);
    EXPECT_NE(strChain.find(" lock-A own=first r=1 "), std::string::npos) << strChain;
    EXPECT_NE(strChain.find("#01: "), std::string::npos) << strChain;
    EXPECT_NE(strChain.find(" lock-B own=second r=1 "), std::string::npos) << strChain;

    // Below the minimum deadlock wait of the class there is no search.
    Class Slow(false, "slow", false, 1000);
    Excl SlowA(Slow.h, "slow-A"), SlowB(Slow.h, "slow-B");
    EXPECT_EQ(crossBlock(SlowA, SlowB, 10), VINF_SUCCESS);
    EXPECT_EQ(crossBlock(SlowA, SlowB, 1000), VERR_SEM_LV_DEADLOCK);
}

TEST_F(LockValTest, ReaderBlockingOnTheWriteSideIsAnIllegalUpgrade)
{
    Excl Write(NIL_RTLOCKVALCLASS, "rw-write");
    Shared Read(NIL_RTLOCKVALCLASS, "rw-read");
    // Without the link, the check on the write side could not know that the thread already holds
    // the read side of the same lock.
    ASSERT_EQ(RTLockValidatorRecMakeSiblings(Write.core(), Read.core()), VINF_SUCCESS);
    TestThread OtherReader([&] {
        // A second reader holds the lock as well, so the upgrader has to be found among several
        // owners.
        RTLockValidatorRecSharedAddOwner(&Read.Rec, NIL_RTTHREAD, nullptr);
        TestThread Upgrader([&] {
            RTTHREAD const hSelf = RTThreadSelf();
            RTLockValidatorRecSharedAddOwner(&Read.Rec, hSelf, nullptr);
            StderrCapture Capture;
            int const rc = RTLockValidatorRecExclCheckBlocking(&Write.Rec, hSelf, nullptr, false, RT_INDEFINITE_WAIT,
                                                               RTTHREADSTATE_RW_WRITE, true);
            std::string const strOut = Capture.text();
            EXPECT_NE(strOut.find("Illegal lock upgrade!"), std::string::npos) << strOut;
            EXPECT_NE(strOut.find("chain - 1 entries"), std::string::npos) << strOut;
            // As with other refusals, the thread must not be left in the sleep state.
            EXPECT_EQ(RTThreadGetState(hSelf), RTTHREADSTATE_RUNNING);
            RTLockValidatorRecSharedRemoveOwner(&Read.Rec, hSelf);
            return rc;
        }, "upgrader");
        // The inner thread is joined before the outer one gives up its read lock, so both readers
        // are present during the check.
        int const rc = Upgrader.join();
        RTLockValidatorRecSharedRemoveOwner(&Read.Rec, NIL_RTTHREAD);
        return rc;
    }, "reader");
    EXPECT_EQ(OtherReader.join(), VERR_SEM_LV_ILLEGAL_UPGRADE);
}

TEST_F(LockValTest, ForeignReleaseAndForeignSignal)
{
    // 5 is below the user range. The record is still made, and the complaint shows the number as
    // "invl-5".
    Shared Rd(NIL_RTLOCKVALCLASS, "rd", false, 5);
    Shared Evt(NIL_RTLOCKVALCLASS, "evt", true);
    RTSEMEVENT hHeld = NIL_RTSEMEVENT, hDone = NIL_RTSEMEVENT;
    ASSERT_EQ(RTSemEventCreate(&hHeld), VINF_SUCCESS);
    ASSERT_EQ(RTSemEventCreate(&hDone), VINF_SUCCESS);
    TestThread Owner([&] {
        RTLockValidatorRecSharedAddOwner(&Rd.Rec, NIL_RTTHREAD, nullptr);
        // A reset replaces whatever owners there were with this one thread, which then is the only
        // one allowed to signal.
        RTLockValidatorRecSharedResetOwner(&Evt.Rec, RTThreadSelf(), nullptr);
        EXPECT_EQ(RTLockValidatorRecSharedCheckSignaller(&Evt.Rec, NIL_RTTHREAD), VINF_SUCCESS);
        RTSemEventSignal(hHeld);
        RTSemEventWait(hDone, RT_INDEFINITE_WAIT);
        // The owner releases after the stranger's failed try, and its success shows that the try
        // took nothing away.
        return RTLockValidatorRecSharedCheckAndRelease(&Rd.Rec, NIL_RTTHREAD);
    }, "owner");
    std::string strOut;
    TestThread Stranger([&] {
        RTSemEventWait(hHeld, RT_INDEFINITE_WAIT);
        StderrCapture Capture;
        // The stranger runs while the owner still holds the lock and waits for hDone, so the
        // refusals are due to the wrong thread and not to a missing owner.
        EXPECT_EQ(RTLockValidatorRecSharedCheckAndRelease(&Rd.Rec, NIL_RTTHREAD), VERR_SEM_LV_NOT_OWNER);
        EXPECT_EQ(RTLockValidatorRecSharedCheckSignaller(&Evt.Rec, NIL_RTTHREAD), VERR_SEM_LV_NOT_SIGNALLER);
        strOut = Capture.text();
        RTSemEventSignal(hDone);
        return VINF_SUCCESS;
    }, "stranger");
    EXPECT_EQ(Stranger.join(), VINF_SUCCESS);
    EXPECT_EQ(Owner.join(), VINF_SUCCESS);
    EXPECT_NE(strOut.find("Not owner (shared)!  [thrd=stranger]\nLock: s "), std::string::npos) << strOut;
    EXPECT_NE(strOut.find(" rd srec="), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("cls=<nil-class>/invl-5 [s]\n"), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("Invalid signaller!  [thrd=stranger]\n"), std::string::npos) << strOut;
    // Reset with nobody leaves no signaller.
    RTLockValidatorRecSharedResetOwner(&Evt.Rec, NIL_RTTHREAD, nullptr);
    // Once the table is empty no thread is entered as a signaller any more.
    EXPECT_EQ(Evt.Rec.cEntries, 0u);
    RTSemEventDestroy(hHeld);
    RTSemEventDestroy(hDone);
}

TEST_F(LockValTest, QuietComplaintsPrintNothing)
{
    Class A(false, "quiet-A"), B(false, "quiet-B");
    Excl LockA(A.h, "a"), LockB(B.h, "b");
    ASSERT_EQ(take(LockB), VINF_SUCCESS);
    // The plain capture is used on purpose: StderrCapture would switch the output on, and this
    // test needs the quiet setting of the fixture.
    CaptureFd Capture(STDERR_FILENO);
    EXPECT_EQ(take(LockA), VERR_SEM_LV_WRONG_ORDER);
    // A signaller record without an owner refuses every signaller. Both complaints keep their
    // status codes; only the printing falls away.
    Shared Evt(NIL_RTLOCKVALCLASS, "e", true);
    EXPECT_EQ(RTLockValidatorRecSharedCheckSignaller(&Evt.Rec, NIL_RTTHREAD), VERR_SEM_LV_NOT_SIGNALLER);
    EXPECT_EQ(Capture.text(), "");
    RTLockValidatorRecExclReleaseOwner(&LockB.Rec, true);
}

TEST_F(LockValTest, ThreadEndingWithLocksHeldIsReported)
{
    Excl Lock(NIL_RTLOCKVALCLASS, "left-behind");
    std::string strOut;
    {
        // The leaver must find the output switched on at its end, and the switch has to stay on
        // until the whole report is written. That is why it goes back only after the wait for the
        // closing line.
        RTLockValidatorSetQuiet(false);
        CaptureFd Capture(STDERR_FILENO);
        TestThread Leaver([&] {
            // The lock is left owned on purpose. The record itself outlives the thread, as it
            // belongs to the test.
            RTLockValidatorRecExclSetOwner(&Lock.Rec, NIL_RTTHREAD, nullptr, true);
            return VINF_SUCCESS;
        }, "leaver");
        EXPECT_EQ(Leaver.join(), VINF_SUCCESS);
        // The record goes with whichever reference is dropped last, maybe the thread's own.
        EXPECT_TRUE(waitUntil([&] { return Capture.peek().find("---- end of lock stack ----") != std::string::npos; }));
        strOut = Capture.text();
        RTLockValidatorSetQuiet(true);
    }
    EXPECT_NE(strOut.find("Thread terminating owning locks!  [thrd=leaver]\nLock: "), std::string::npos) << strOut;
    EXPECT_NE(strOut.find(" left-behind own=leaver r=1 "), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("lock stack for "), std::string::npos) << strOut;
}

// The environment switches, read when the validator sets itself up: in a fresh process.

struct EnvCase
{
    // The suffixes set for the fresh process; the three flags below are the switches it must then
    // report.
    const char *pszVars;        ///< blank-separated suffixes of ZRT_LOCK_VALIDATOR_
    bool fEnabled;
    bool fQuiet;
    bool fMayPanic;
};

void setSwitchVariables(const char *pszVars)
{
    // Every known suffix is listed so that those a case does not name are removed, both from the
    // case before and from the caller's environment.
    static const char *const s_apszAll[] = { "ENABLED", "DISABLED", "MAY_PANIC", "MAY_NOT_PANIC",
                                             "NOT_QUIET", "QUIET", "STRICT_ORDER", "SOFT_ORDER" };
    // Blanks around the list and around each name make whole words match. Otherwise QUIET would
    // also be found inside NOT_QUIET and both would be set.
    std::string const strVars = std::string(" ") + pszVars + " ";
    for (const char *pszName : s_apszAll)
    {
        std::string const strVar = std::string("ZRT_LOCK_VALIDATOR_") + pszName;
        if (strVars.find(std::string(" ") + pszName + " ") != std::string::npos)
            setenv(strVar.c_str(), "", 1);
        else
            unsetenv(strVar.c_str());
    }
}

/**
 * Sets the validator up by making the first record, and exits with the switches as bits. The
 * first record comes before the set-up; the second shows what the switch does to records.
 */
[[noreturn]] void exitWithSwitches()
{
    RTLOCKVALEXCLREC First, Rec;
    RTLockValidatorRecExclInit(&First, NIL_RTLOCKVALCLASS, RTLOCKVAL_SUBCLASS_NONE, nullptr, true, nullptr);
    RTLockValidatorRecExclInit(&Rec, NIL_RTLOCKVALCLASS, RTLOCKVAL_SUBCLASS_NONE, nullptr, true, nullptr);
    // The bits are 1 for enabled, 2 for quiet, 4 for may panic and 8 for an enabled second record.
    // With no variable set the status is 1 + 2 + 8 = 11, and with DISABLED it is 2. _Exit ends the
    // process without running exit handlers.
    std::_Exit((RTLockValidatorIsEnabled() ? 1 : 0) | (RTLockValidatorIsQuiet() ? 2 : 0)
               | (RTLockValidatorMayPanic() ? 4 : 0) | (Rec.fEnabled ? 8 : 0));
}

TEST(LockValEnvTest, SwitchPrecedence)
{
    // In this style each death test starts the program anew, so the validator reads the variables
    // afresh. A plain fork could inherit switches that were already set up in the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Where a pair of opposite variables is set, the table expects DISABLED, QUIET and
    // MAY_NOT_PANIC to win.
    static const EnvCase s_aCases[] = {
        { "", true, true, false },
        { "DISABLED", false, true, false },
        { "ENABLED DISABLED", false, true, false },
        { "NOT_QUIET", true, false, false },
        { "NOT_QUIET QUIET", true, true, false },
        { "MAY_PANIC", true, true, true },
        { "MAY_PANIC MAY_NOT_PANIC", true, true, false },
    };
    for (EnvCase const &Case : s_aCases)
    {
        // The child inherits the environment, so the variables must be in place before it is
        // started.
        setSwitchVariables(Case.pszVars);
        int const iExpected = (Case.fEnabled ? 1 : 0) | (Case.fQuiet ? 2 : 0) | (Case.fMayPanic ? 4 : 0)
                            | (Case.fEnabled ? 8 : 0);
        EXPECT_EXIT(exitWithSwitches(), ::testing::ExitedWithCode(iExpected), "") << Case.pszVars;
    }
    // Leaves no switch behind for whatever runs later in this process.
    setSwitchVariables("");

    // The setters answer with the old value.
    bool const fQuiet = RTLockValidatorSetQuiet(false);
    // The old value is false because the line before has just set it. The same call puts the
    // original setting back.
    EXPECT_FALSE(RTLockValidatorSetQuiet(fQuiet));
    bool const fMayPanic = RTLockValidatorSetMayPanic(true);
    EXPECT_TRUE(RTLockValidatorMayPanic());
    EXPECT_TRUE(RTLockValidatorSetMayPanic(fMayPanic));
}

/** A learned order taken the other way round; exits with 0 for success, 1 for the refusal. */
[[noreturn]] void exitWithReverseOrder()
{
    Class A(true, "soft-A"), B(false, "soft-B");
    Excl LockA(A.h, "a"), LockB(B.h, "b");
    // The first round, B then A, teaches A that B comes before it. Both locks are released so that
    // the second round starts from an empty stack.
    take(LockB);
    take(LockA);
    RTLockValidatorRecExclReleaseOwner(&LockA.Rec, true);
    RTLockValidatorRecExclReleaseOwner(&LockB.Rec, true);
    take(LockA);
    int const rc = take(LockB);
    // Any other status exits with 2, so an unexpected error cannot pass for either result. Lock A
    // is still held here, and _Exit skips the destructors of the locals.
    std::_Exit(rc == VINF_SUCCESS ? 0 : rc == VERR_SEM_LV_WRONG_ORDER ? 1 : 2);
}

TEST(LockValEnvTest, SoftOrderComplainsAndSucceeds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // SOFT_ORDER wins over STRICT_ORDER when both are set, and without either the refusal is the
    // default.
    static const struct
    {
        const char *pszVars;
        int iExit;
    } s_aCases[] = {
        { "NOT_QUIET SOFT_ORDER", 0 },
        { "NOT_QUIET STRICT_ORDER SOFT_ORDER", 0 },
        { "NOT_QUIET STRICT_ORDER", 1 },
        { "NOT_QUIET", 1 },
    };
    for (auto const &Case : s_aCases)
    {
        setSwitchVariables(Case.pszVars);
        // The complaint is expected in all cases, since a soft order changes only the status
        // returned. NOT_QUIET is in every row because the text is matched on standard error.
        EXPECT_EXIT(exitWithReverseOrder(), ::testing::ExitedWithCode(Case.iExit), "Wrong locking order!")
            << Case.pszVars;
    }
    setSwitchVariables("");
}

// Many threads on one shared record: owner table growth and lookups from every side.

TEST(LockValThreads, SharedOwnersFromEightThreads)
{
    RTLOCKVALSHAREDREC Rec;
    RTLockValidatorRecSharedInit(&Rec, NIL_RTLOCKVALCLASS, RTLOCKVAL_SUBCLASS_NONE, &Rec, false, true, "busy");
    std::vector<std::unique_ptr<TestThread>> apThreads;
    for (unsigned i = 0; i < 8; i++)
        apThreads.push_back(std::make_unique<TestThread>([&Rec] {
            // Each round takes the lock twice and gives it back twice, once through each release
            // call. The thread then leaves the owner table and enters it again in the next round,
            // so entries come and go while others search.
            for (unsigned iRound = 0; iRound < 2000; iRound++)
            {
                RTLockValidatorRecSharedAddOwner(&Rec, NIL_RTTHREAD, nullptr);
                RTLockValidatorRecSharedAddOwner(&Rec, NIL_RTTHREAD, nullptr);
                if (!RTLockValidatorRecSharedIsOwner(&Rec, NIL_RTTHREAD))
                    return VERR_INTERNAL_ERROR;
                RTLockValidatorRecSharedRemoveOwner(&Rec, NIL_RTTHREAD);
                if (RT_FAILURE(RTLockValidatorRecSharedCheckAndRelease(&Rec, NIL_RTTHREAD)))
                    return VERR_INTERNAL_ERROR_2;
                // The answer is not used; the call is there to run against the other threads'
                // changes.
                RTLockValidatorQueryBlocking(RTThreadSelf());
            }
            return VINF_SUCCESS;
        }, "owner"));
    // The counts below are read without a lock, so all threads must have ended first.
    for (auto &pThread : apThreads)
        EXPECT_EQ(pThread->join(), VINF_SUCCESS);
    EXPECT_EQ(Rec.cEntries, 0u);
    // Nested takes share one entry, so eight threads never need more than eight slots. More would
    // mean that free slots were not used again.
    EXPECT_LE(Rec.cAllocated, 8u);
    RTLockValidatorRecSharedDelete(&Rec);
}

} // namespace
