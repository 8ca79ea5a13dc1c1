// Arrays crossing the wrappers: what the API receives, and what comes back.
#include "api-test.h"

#include "QuilAPI.h"
#include "QuilGuiWrappers.h"

using namespace fakeapi;

namespace {

template <class W, class T>
W wrap(Object<T> *p)
{
    W w(static_cast<typename W::Iface *>(p));
    p->Release();
    return w;
}

} // namespace

TEST_F(ApiTest, QueryMetricsDataPassesArraysInAndFillsAllEight)
{
    auto *pCollector = make<PerformanceCollector>();
    CPerformanceCollector collector = wrap<CPerformanceCollector>(pCollector);
    auto *pMachine = make<Machine>();
    CUnknown machine(static_cast<IUnknown *>(static_cast<IMachine *>(pMachine)));
    pMachine->Release();
    QVector<CUnknown> const objects{machine, machine};
    long const cMachineRefs = refCount(machine.rawPtr());

    // A reused element of an out vector: code 0, its record kept.
    CUnknown reused(collector);
    auto *pFailing = make<Machine>();
    pFailing->script = {E_FAIL, {{E_FAIL, u"", u"Machine", u"kept"}}};
    CMachine failing = wrap<CMachine>(pFailing);
    failing.GetName();
    reused = CUnknown(failing);
    QVector<CUnknown> returnObjects{reused};

    QVector<QString> returnNames, units;
    QVector<ULONG> scales, sequenceNumbers, indices, lengths;
    QVector<LONG> const data = collector.QueryMetricsData({}, objects, returnNames, returnObjects, units,
                                                          scales, sequenceNumbers, indices, lengths);
    ASSERT_TRUE(collector.succeeded());

    // An empty vector is an array of no elements, never none.
    EXPECT_FALSE(pCollector->names.fNull);
    EXPECT_EQ(pCollector->names.vt, VT_BSTR);
    EXPECT_EQ(pCollector->names.cElements, 0u);
    // IUnknown elements go as VT_DISPATCH with IUnknown's id; one pointer twice is two references.
    EXPECT_EQ(pCollector->objects.vt, VT_DISPATCH);
    EXPECT_TRUE(pCollector->objects.iid == IID_IUnknown);
    ASSERT_EQ(pCollector->objects.objects.size(), 2u);
    EXPECT_EQ(pCollector->objects.objectRefs[0], cMachineRefs + 2);

    EXPECT_EQ(returnNames, (QVector<QString>{"CPU/Load", "RAM/Usage"}));
    ASSERT_EQ(returnObjects.size(), 2);
    EXPECT_EQ(returnObjects[0].rawPtr(), static_cast<IUnknown *>(static_cast<IPerformanceCollector *>(pCollector)));
    EXPECT_EQ(returnObjects[0].lastResult(), S_OK);
    EXPECT_EQ(returnObjects[0].errorInfo().text(), "kept");
    EXPECT_FALSE(returnObjects[1].hasInterface());
    EXPECT_EQ(units, (QVector<QString>{"%", "kB"}));
    EXPECT_EQ(scales, (QVector<ULONG>{1000, 1}));
    EXPECT_EQ(sequenceNumbers, (QVector<ULONG>{7, 8}));
    EXPECT_EQ(indices, (QVector<ULONG>{0, 2}));
    EXPECT_EQ(lengths, (QVector<ULONG>{2, 1}));
    EXPECT_EQ(data, (QVector<LONG>{-5, 6, 1024}));

    // Strings going in: null and empty stay apart.
    collector.QueryMetricsData({QString(), QString(""), "CPU"}, {}, returnNames, returnObjects, units, scales,
                               sequenceNumbers, indices, lengths);
    EXPECT_EQ(pCollector->names.nullStrings, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(pCollector->names.strings[2], u"CPU");
}

TEST_F(ApiTest, ByteArraysGoAsSignedBytes)
{
    auto *pDebugger = make<MachineDebugger>();
    CMachineDebugger debugger = wrap<CMachineDebugger>(pDebugger);
    debugger.WritePhysicalMemory(0x1000, 3, {1, 2, 255});
    EXPECT_EQ(pDebugger->vtSeen, VT_I1);
    EXPECT_EQ(pDebugger->bytesSeen, (std::vector<BYTE>{1, 2, 255}));
}

TEST_F(ApiTest, AFailedCallThatStoresNoArrayEmptiesTheCallersVectors)
{
    CMedium medium = wrap<CMedium>(make<Medium>());
    QVector<QString> names{"left", "over"};
    QVector<QString> values = medium.GetProperties("", names);
    EXPECT_EQ(medium.lastResult(), E_FAIL);
    EXPECT_TRUE(names.isEmpty());
    EXPECT_TRUE(values.isEmpty());
}

TEST_F(ApiTest, MachinesComeBackEachInAWrapperOfItsOwn)
{
    auto *pRoot = make<Quillstone>();
    Machine *pFirst = pRoot->addMachine(u"a");
    pRoot->addMachine(u"b");
    CQuillstone root = wrap<CQuillstone>(pRoot);
    long const cRefs = refCount(static_cast<IMachine *>(pFirst));
    QVector<CMachine> machines = root.GetMachines();
    ASSERT_EQ(machines.size(), 2);
    EXPECT_EQ(machines[1].GetName(), "b");
    EXPECT_EQ(refCount(static_cast<IMachine *>(pFirst)), cRefs + 1);
    machines.clear();
    EXPECT_EQ(refCount(static_cast<IMachine *>(pFirst)), cRefs) << "the wrappers held the only new references";
}

TEST(ArrayConversions, NumbersAreCopiedIntoAVectorOfTheirOwn)
{
    com::SafeArray<BYTE> bytes(3);
    bytes[0] = 1;
    bytes[1] = 0;
    bytes[2] = 255;
    const QVector<BYTE> other{7, 7, 7, 7};
    QVector<BYTE> vec = other;
    COMBase::FromSafeArray(bytes, vec);
    EXPECT_EQ(vec, (QVector<BYTE>{1, 0, 255}));
    EXPECT_EQ(other, (QVector<BYTE>{7, 7, 7, 7}));

    com::SafeArray<LONG> longs(2);
    longs[0] = -1;
    longs[1] = 5;
    QVector<LONG64> wide{1, 2, 3};
    COMBase::FromSafeArray(longs, wide);
    EXPECT_EQ(wide, (QVector<LONG64>{-1, 5}));

    COMBase::FromSafeArray(com::SafeArray<BYTE>(), vec);
    EXPECT_TRUE(vec.isEmpty());
}

TEST(ArrayConversions, UuidsTravelAsPairsOf64BitElements)
{
    com::SafeArray<ULONG64> arr(5);
    for (size_t i = 0; i < 5; ++i)
        arr[i] = 0x0101010101010101ull * (i + 1);
    QVector<QUuid> uuids;
    COMBase::FromSafeArray(arr, uuids);
    ASSERT_EQ(uuids.size(), 2);

    com::SafeArray<ULONG64> back;
    ASSERT_TRUE(COMBase::ToSafeArray(uuids, back));
    ASSERT_EQ(back.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(back[i], arr[i]);

    QVector<QString> strings;
    com::SafeArray<BSTR> empty;
    ASSERT_TRUE(COMBase::ToSafeArray(strings, empty));
    EXPECT_FALSE(empty.isNull());
    EXPECT_EQ(empty.size(), 0u);
}
