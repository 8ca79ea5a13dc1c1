// Remote USB against the stand-in server and its test client playing the client's machine:
// negotiation, device lists reaching the console, the proxy's table (requests, queue and reap),
// and hostile reap replies fed to the glue's USB callback.
#include "qrdp-fixture.h"

#include "qrdp/qrdp-internal.h"

#include <qrdp-usb-script.h>

#include <glue/safearray.h>

#include <vmm/vmm-testhooks.h>

#include <rt/err.h>
#include <rt/time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Going through UTF-8 gives a std::string, which gtest compares with the plain literals of the
// tests and prints when they differ.
std::string text(const com::Bstr &bstr)
{
    return com::Utf8Str(bstr).c_str();
}

} // namespace

// A test calls start(), adds clients with usbClient() and then plays both ends from one thread: it
// calls the proxy's table or wakes the backend's poll, and takes the resulting request from the
// client. Client ids come from the position in m_clients, so clients are only added during a test
// and all go together in TearDown.
class QrdpUsbTest : public QrdpTest
{
protected:
    void SetUp() override
    {
        // The settings are changed after the base has set up its record and before start() uses
        // it. Without authentication, usbClient() can log on with an empty password.
        QrdpTest::SetUp();
        m_record.settings.enmAuthType = AuthType_Null;
    }
    void TearDown() override
    {
        // Each UUID stands for one successful table() call, and its pointer is given back before
        // the clients go and the glue stops. A test that releases one itself must also take it out
        // of m_uuids, or it would be released twice.
        for (RTUUIDVALUE const &uuid : m_uuids)
            glue()->USBBackendReleasePointer(&uuid);
        m_clients.clear();
        if (m_pConsole)
            glue()->Stop();
        QrdpTest::TearDown();
    }

    void start()
    {
        startRunning();
        // usbClient() narrows the port to 16 bits, so 0xFFFFFFFF would turn into port 65535 and
        // the failure would only show as a connect that does not work.
        ASSERT_NE(0xFFFFFFFFu, glue()->boundPort());
    }

    /** A client of the server that logged on and took the USB channel (ids count from 1). */
    qrdp::TestClient &usbClient()
    {
        // The clients are held by pointer, so a reference returned here stays good when a later
        // call makes the vector grow. Tests keep several such references side by side.
        m_clients.push_back(std::make_unique<qrdp::TestClient>());
        qrdp::TestClient &c = *m_clients.back();
        EXPECT_TRUE(c.connect(uint16_t(glue()->boundPort())));
        EXPECT_EQ(VINF_SUCCESS, c.logon("user", "", ""));
        EXPECT_EQ(VINF_SUCCESS, c.intercept(QRDE_CLIENT_INTERCEPT_USB));
        return c;
    }
    uint32_t clientId(const qrdp::TestClient &c) const
    {
        // The client is found by its address. The result matches the server's id because every
        // client of the test connects through usbClient(), in the order of the vector: the first
        // is 1, the third 3.
        for (size_t i = 0; i < m_clients.size(); ++i)
            if (m_clients[i].get() == &c)
                return uint32_t(i + 1);
        return 0;
    }

    /** Answers the backend's negotiate request; true when it then asks for the device list. */
    bool negotiate(qrdp::TestClient &c, uint8_t fFlags, uint32_t uVersion, bool fShort = false)
    {
        qrdp::Message m;
        // The wake makes the remote USB thread poll now, and the poll sends the negotiate request
        // (code 12) that is awaited next. Its payload is the code byte and the version as four
        // bytes, lowest first.
        glue()->wakeRemoteUSBThreadForTests();
        EXPECT_TRUE(c.waitForUsb(12, m));
        EXPECT_EQ((std::vector<uint8_t>{12, 3, 0, 0, 0}), m.payload) << "version 3 offered";
        std::vector<uint8_t> reply = qrdp::usbNegotiate(fFlags, uVersion);
        // Three bytes end inside the version field, although the flags say that there is one.
        if (fShort)
            reply.resize(3);
        // Eight polls of up to 250 ms give a refused reply about two seconds to show that no list
        // request comes. When one comes it is taken here, so the client then owes the backend a
        // device list, which serve() sends.
        EXPECT_TRUE(c.usbReply(12, reply));
        // The list request follows at the next poll once the reply was taken.
        for (int i = 0; i < 8; ++i)
        {
            glue()->wakeRemoteUSBThreadForTests();
            if (c.waitForUsb(11, m, 250ms))
                return true;
        }
        return false;
    }

    /** The proxy's table for a client, as the console's attach takes it (a UUID of its own). */
    RemoteUSBBackendInterface *table(uint32_t idClient)
    {
        RTUUIDVALUE uuid;
        RTUuidCreate(&uuid);
        auto *pIf = static_cast<RemoteUSBBackendInterface *>(glue()->USBBackendRequestPointer(idClient, &uuid));
        // Only a pointer that was really handed out is noted, so that TearDown does not release a
        // UUID for which the glue gave nothing.
        if (pIf)
            m_uuids.push_back(uuid);
        return pIf;
    }
    static RemoteUSBBackend *backend(RemoteUSBBackendInterface *pIf)
    {
        // The table's instance pointer is the backend object itself, which lets a test read its
        // poll state and protocol.
        return static_cast<RemoteUSBBackend *>(pIf->pInstance);
    }

    /** Opens a device through the table; the client sees the open request. */
    REMOTEUSBDEVICE *open(qrdp::TestClient &c, RemoteUSBBackendInterface *pIf, uint32_t idDevice)
    {
        // Both numbers are padded to eight digits, which puts the & at index 19: device 5 at
        // client 1 gives REMOTEUSB0x00000005&0x00000001, 30 characters.
        std::string const strAddress = com::Utf8StrFmt("REMOTEUSB0x%08X&0x%08X", idDevice, clientId(c)).c_str();
        REMOTEUSBDEVICE *pDevice = nullptr;
        // The size counts the terminator, since an address that does not end within its size is
        // refused. The call succeeds before the client has answered anything; taking the open
        // request below leaves no old one for a later wait.
        EXPECT_EQ(VINF_SUCCESS, pIf->pfnOpen(pIf->pInstance, strAddress.c_str(), strAddress.size() + 1, &pDevice));
        qrdp::Message m;
        EXPECT_TRUE(c.waitForUsb(0, m));
        return pDevice;
    }
    /** Queues a URB; the request as the client received it. */
    qrdp::UsbQueuedUrb queue(qrdp::TestClient &c, RemoteUSBBackendInterface *pIf, REMOTEUSBDEVICE *pDevice,
                             uint8_t u8Type, uint8_t u8Dir, std::vector<uint8_t> &buffer, void *pvContext,
                             REMOTEUSBQURB **ppQURB = nullptr)
    {
        REMOTEUSBQURB *pQURB = nullptr;
        // The backend keeps the buffer's address and copies reaped input into it later, so the
        // caller's vector must neither go away nor be resized while the URB is outstanding.
        // pvContext is what the reap gives back to name the URB, and the handle in the parsed
        // request is what a reap reply must carry.
        EXPECT_EQ(VINF_SUCCESS, pIf->pfnQueueURB(pDevice, u8Type, 0x81, u8Dir, uint32_t(buffer.size()),
                                                 buffer.data(), pvContext, &pQURB));
        qrdp::Message m;
        qrdp::UsbQueuedUrb urb;
        EXPECT_TRUE(c.waitForUsb(7, m));
        EXPECT_TRUE(qrdp::usbParseQueueUrb(m.payload, urb));
        if (ppQURB)
            *ppQURB = pQURB;
        return urb;
    }
    /** The console's remote devices. */
    std::vector<ComPtr<IHostUSBDevice>> listed()
    {
        com::SafeIfaceArray<IHostUSBDevice> devices;
        EXPECT_EQ(S_OK, m_pConsole->get_RemoteUSBDevices(devices.outParam()));
        // Each entry is moved into a ComPtr, so the devices stay usable after the array is gone.
        std::vector<ComPtr<IHostUSBDevice>> out;
        for (size_t i = 0; i < devices.size(); ++i)
            out.emplace_back(devices[i]);
        return out;
    }
    /** Answers the pending list request and waits until the console lists that many devices. */
    std::vector<ComPtr<IHostUSBDevice>> serve(qrdp::TestClient &c, const std::vector<uint8_t> &list, size_t cExpected)
    {
        qrdp::Message m;
        // A list request must be pending: negotiate() took the first one and each call here ends
        // by taking the next, so calls can follow one another.
        EXPECT_TRUE(c.usbReply(11, list));
        // At most 200 rounds of 50 ms, about ten seconds. Only the number of devices is compared,
        // and the loop ends at once if it already fits. A caller therefore expects another number
        // than the one listed before, as in 2, 1, 0 and 1 again, to know that its list was taken.
        for (int i = 0; i < 200 && listed().size() != cExpected; ++i)
        {
            glue()->wakeRemoteUSBThreadForTests();
            std::this_thread::sleep_for(50ms);
        }
        // The backend asks again after handing the list over.
        glue()->wakeRemoteUSBThreadForTests();
        EXPECT_TRUE(c.waitForUsb(11, m));
        return listed();
    }
    /** A reply handed to the glue's USB callback as the module does, in a buffer of its exact size. */
    int callback(RemoteUSBBackendInterface *pIf, uint32_t idClient, uint8_t u8Code, const std::vector<uint8_t> &ab)
    {
        // Calling the callback directly gives the test its return code, which a reply sent over
        // the connection would not show, and the reply has been worked through when the call
        // returns.
        auto const [pCallbacks, pvContext] = callbacks();
        std::unique_ptr<uint8_t[]> const pb(new uint8_t[ab.size() + 1]);
        std::memcpy(pb.get(), ab.data(), ab.size());
        // An empty reply is passed as a null pointer with size 0.
        return pCallbacks->USB(pvContext, pIf->pInstance, idClient, u8Code, ab.empty() ? nullptr : pb.get(),
                               uint32_t(ab.size()));
    }

    // In the order of connecting; the index plus one is the client's id.
    std::vector<std::unique_ptr<qrdp::TestClient>> m_clients;
    std::vector<RTUUIDVALUE> m_uuids;
};

TEST_F(QrdpUsbTest, NegotiationTable)
{
    start();
    // One negotiate reply and what the backend makes of it. For a refused reply uProtocol and
    // fReapRequests are not looked at.
    struct Case
    {
        const char *pszName;
        uint8_t fFlags;
        uint32_t uVersion;
        bool fShort;
        bool fAccepted;
        uint32_t uProtocol;
        bool fReapRequests;
    };
    // Bit 0x01 of the flags asks for reap requests and bit 0x02 says that a version follows.
    // Without 0x02 the protocol is 1 whatever the other bit says; with it, versions 2 and 3 are
    // taken as they are, while 0, 4 and an incomplete field are refused.
    Case const cases[] = {
        {"version 4 refused", 0x02, 4, false, false, 0, false},
        {"version field cut short", 0x02, 3, true, false, 0, false},
        {"version 0 refused", 0x02, 0, false, false, 0, false},
        {"no version: protocol 1", 0x00, 0, false, true, 1, false},
        {"reap requests only: protocol 1", 0x01, 0, false, true, 1, true},
        {"version 2", 0x02, 2, false, true, 2, false},
        {"version 3 with reap requests", 0x03, 3, false, true, 3, true},
    };
    for (Case const &c : cases)
    {
        SCOPED_TRACE(c.pszName);
        // Each case needs a client of its own, as the negotiation belongs to the connection and a
        // refused one is left unfinished.
        qrdp::TestClient &client = usbClient();
        EXPECT_EQ(c.fAccepted, negotiate(client, c.fFlags, c.uVersion, c.fShort));
        RemoteUSBBackendInterface *pIf = table(clientId(client));
        ASSERT_NE(nullptr, pIf);
        if (!c.fAccepted)
        {
            // A refused reply does not end the backend: it stays in the state in which it waits
            // for a negotiate reply, and its table can still be had.
            EXPECT_EQ(1, backend(pIf)->pollState()) << "waits on";
            continue;
        }
        EXPECT_EQ(c.uProtocol, backend(pIf)->protocol());

        // Reap requests go out before and while a reap waits, and only when asked for.
        REMOTEUSBDEVICE *pDevice = open(client, pIf, 5);
        std::vector<uint8_t> buffer(8);
        queue(client, pIf, pDevice, 2, REMOTEUSB_DIR_IN, buffer, nullptr);
        // The three results start with values that are not 0, so the checks below show that a reap
        // without a completed URB clears each of them.
        void *pvURB = &buffer;
        uint32_t cb = 1, uErr = 1;
        // The client never answers the queued URB, so this waits its 100 ms and still succeeds:
        // running out of time is no error.
        EXPECT_EQ(VINF_SUCCESS, pIf->pfnReapURB(pDevice, 100, &pvURB, &cb, &uErr));
        EXPECT_EQ(nullptr, pvURB);
        EXPECT_EQ(0u, cb);
        EXPECT_EQ(0u, uErr);
        if (c.fReapRequests)
        {
            qrdp::Message m;
            EXPECT_TRUE(client.waitForUsb(8, m));
            // The request is the bare code byte. It names no device, because one reap reply can
            // hold records for several URBs.
            EXPECT_EQ(std::vector<uint8_t>{8}, m.payload);
            EXPECT_TRUE(client.waitForUsb(8, m)) << "again while waiting";
        }
        else
        {
            // This leaves a request that should not have been sent the time to arrive before they
            // are counted.
            std::this_thread::sleep_for(100ms);
            EXPECT_EQ(0u, client.takeUsb(8));
        }
        // The URB is still outstanding and points to buffer, so the device is closed before buffer
        // goes out of scope.
        pIf->pfnClose(pDevice);
    }
}

TEST_F(QrdpUsbTest, RequestsAndUrbsThroughTheClient)
{
    start();
    qrdp::TestClient &client = usbClient();
    ASSERT_TRUE(negotiate(client, 0x03, 3));
    RemoteUSBBackendInterface *pIf = table(1);
    ASSERT_NE(nullptr, pIf);
    REMOTEUSBDEVICE *pDevice = open(client, pIf, 0x12);
    ASSERT_NE(nullptr, pDevice);

    // The simple requests and their records.
    struct Simple
    {
        // fn makes one call on the device, and record is the whole payload the client must receive
        // for it; its first byte is also the code that is waited for.
        std::function<int()> fn;
        std::vector<uint8_t> record;
    };
    // Each record is the code, the device id as four bytes with the lowest first, and the
    // arguments as single bytes. Choosing setting 5 of interface 4 on device 0x12 gives 6, 0x12,
    // 0, 0, 0, 4, 5.
    Simple const simple[] = {
        {[&] { return pIf->pfnReset(pDevice); }, {2, 0x12, 0, 0, 0}},
        {[&] { return pIf->pfnSetConfig(pDevice, 1); }, {3, 0x12, 0, 0, 0, 1}},
        {[&] { return pIf->pfnClaimInterface(pDevice, 2); }, {4, 0x12, 0, 0, 0, 2}},
        {[&] { return pIf->pfnReleaseInterface(pDevice, 3); }, {5, 0x12, 0, 0, 0, 3}},
        {[&] { return pIf->pfnInterfaceSetting(pDevice, 4, 5); }, {6, 0x12, 0, 0, 0, 4, 5}},
        {[&] { return pIf->pfnClearHaltedEP(pDevice, 0x81); }, {9, 0x12, 0, 0, 0, 0x81}},
    };
    for (Simple const &s : simple)
    {
        EXPECT_EQ(VINF_SUCCESS, s.fn());
        qrdp::Message m;
        ASSERT_TRUE(client.waitForUsb(s.record[0], m));
        EXPECT_EQ(s.record, m.payload);
    }

    // An output URB carries its data; an input control URB its 8-byte setup packet.
    std::vector<uint8_t> out = {'h', 'e', 'l', 'l', 'o'};
    qrdp::UsbQueuedUrb urb = queue(client, pIf, pDevice, 2, REMOTEUSB_DIR_OUT, out, nullptr);
    EXPECT_EQ(0x12u, urb.idDevice);
    EXPECT_EQ(2, urb.u8Type);
    EXPECT_EQ(REMOTEUSB_DIR_OUT, urb.u8Dir);
    EXPECT_EQ(out, urb.data);
    uint32_t const uOutHandle = urb.uHandle;
    // Handle 0 names no URB; a reap record that carries it is refused, as ReapRepliesTable shows.
    EXPECT_NE(0u, uOutHandle);
    // The first eight bytes are the setup packet of a standard request for the device descriptor
    // with a length of 18, and the bytes behind it are room for the answer. Only the setup packet
    // goes to the client.
    std::vector<uint8_t> control = {0x80, 6, 0, 1, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    REMOTEUSBQURB *pControl = nullptr;
    urb = queue(client, pIf, pDevice, 4, REMOTEUSB_DIR_IN, control, &control, &pControl);
    EXPECT_EQ((std::vector<uint8_t>(control.begin(), control.begin() + 8)), urb.data);
    uint32_t const uControlHandle = urb.uHandle;
    std::vector<uint8_t> in(64);
    // A bulk input has nothing to send, so its request carries no data and the 64 bytes stay on
    // this side.
    urb = queue(client, pIf, pDevice, 2, REMOTEUSB_DIR_IN, in, &in);
    EXPECT_TRUE(urb.data.empty());
    uint32_t const uInHandle = urb.uHandle;

    // One reap reply completes the input and the output URB; the control URB is cancelled.
    std::vector<uint8_t> data(40);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(0xA0 + i);
    // The first record lacks the last flag, so the parser goes on to the second. That one
    // completes the output URB by its claimed length alone: 5 bytes written, none carried.
    std::vector<uint8_t> reply = qrdp::usbReapRecord(0x12, 0, 0, uInHandle, data);
    std::vector<uint8_t> const last = qrdp::usbReapRecord(0x12, qrdp::kUsbReapLast, 0, uOutHandle, {}, 5);
    reply.insert(reply.end(), last.begin(), last.end());
    ASSERT_TRUE(client.usbReply(8, reply));
    // The control URB gets no record in the reply. Its handle goes out in the cancel request as
    // four bytes, lowest first, after the device id.
    pIf->pfnCancelURB(pDevice, pControl);
    qrdp::Message m;
    ASSERT_TRUE(client.waitForUsb(10, m));
    EXPECT_EQ((std::vector<uint8_t>{10, 0x12, 0, 0, 0, uint8_t(uControlHandle), uint8_t(uControlHandle >> 8),
                                    uint8_t(uControlHandle >> 16), uint8_t(uControlHandle >> 24)}),
              m.payload);
    std::vector<std::pair<void *, uint32_t>> reaped;
    uint64_t const u64Start = RTTimeMilliTS();
    // One call gives back at most one URB, and a call may come back empty before the reply has
    // arrived, so reaping goes on until both are there or 30 seconds have passed.
    while (reaped.size() < 2 && RTTimeMilliTS() - u64Start < 30000)
    {
        void *pvURB = nullptr;
        uint32_t cb = 0, uErr = 9;
        ASSERT_EQ(VINF_SUCCESS, pIf->pfnReapURB(pDevice, 1000, &pvURB, &cb, &uErr));
        // The output URB was queued with a null context, so only its count of 5 tells its
        // completion from a reap that found nothing.
        if (pvURB || cb)
        {
            EXPECT_EQ(0u, uErr);
            reaped.emplace_back(pvURB, cb);
        }
    }
    ASSERT_EQ(2u, reaped.size()) << "the cancelled URB is never reaped";
    // The order in which the two come back is not part of the check. Sorting puts the null context
    // first, as in the expected list.
    std::sort(reaped.begin(), reaped.end());
    EXPECT_EQ((std::vector<std::pair<void *, uint32_t>>{{nullptr, 5u}, {&in, 40u}}), reaped);
    EXPECT_EQ(data, std::vector<uint8_t>(in.begin(), in.begin() + 40));

    pIf->pfnClose(pDevice);
    ASSERT_TRUE(client.waitForUsb(1, m));
    EXPECT_EQ((std::vector<uint8_t>{1, 0x12, 0, 0, 0}), m.payload);
}

TEST_F(QrdpUsbTest, ReapRepliesTable)
{
    start();
    // Three clients on protocols 1, 2 and 3.
    RemoteUSBBackendInterface *apIf[4] = {};
    qrdp::TestClient *apClient[4] = {};
    // Protocol 1 is what a reply without a version gives; the other two name theirs.
    std::pair<uint8_t, uint32_t> const negotiated[] = {{0x00, 0}, {0x02, 2}, {0x02, 3}};
    for (uint32_t uProtocol = 1; uProtocol <= 3; ++uProtocol)
    {
        apClient[uProtocol] = &usbClient();
        ASSERT_TRUE(negotiate(*apClient[uProtocol], negotiated[uProtocol - 1].first,
                              negotiated[uProtocol - 1].second));
        apIf[uProtocol] = table(clientId(*apClient[uProtocol]));
        ASSERT_NE(nullptr, apIf[uProtocol]);
        ASSERT_EQ(uProtocol, backend(apIf[uProtocol])->protocol());
    }

    // One record of a reap reply. The defaults describe an honest one, and a case overrides just
    // the field that is to be wrong.
    struct Record
    {
        uint8_t fFlags;
        uint8_t u8Error;
        uint32_t cbData;
        // With -1 the record claims as many bytes as it carries; any other number is claimed
        // instead, as 4000 over 10 real bytes.
        int64_t cbClaimed = -1;
        int iHandle = 0;         ///< 0: the URB's handle; -1: handle 0
        uint32_t idDevice = 0;   ///< 0: the device's id
    };
    // A reply of one or more records for a single 64-byte URB, the code the callback must return,
    // and what the next reap must give.
    struct Case
    {
        const char *pszName;
        uint32_t uProtocol;
        uint8_t u8Dir;
        std::vector<Record> records;
        int rc;
        // This does not follow from rc: records ahead of a broken one still count. A complete
        // record followed by five stray bytes completes the URB, although the callback fails.
        bool fCompleted;
        uint32_t cbExpected;
        uint32_t uStatus;
        size_t cbTrailing = 0; ///< bytes after the records
    };
    uint8_t const In = REMOTEUSB_DIR_IN, Out = REMOTEUSB_DIR_OUT;
    uint8_t const Last = qrdp::kUsbReapLast, Frag = qrdp::kUsbReapFragment;
    // Fragments add up, 30 and 20 to 50. Where one would pass the 64 bytes it is dropped as a
    // whole and the URB ends with status 2: 40 and 40 leave 40, a single 65 leaves 0. The client's
    // error 3 is kept under protocol 1, while 8 becomes status 5 under protocol 2 and 9 becomes 4
    // under protocol 3. Under protocol 1 both turn into the general status 2, as does 7 under
    // protocol 3.
    std::vector<Case> const cases = {
        {"whole input", 3, In, {{Last, 0, 64}}, VINF_SUCCESS, true, 64, 0},
        {"fragments 30 and 20", 3, In, {{Frag, 0, 30}, {Last, 0, 20}}, VINF_SUCCESS, true, 50, 0},
        {"fragments 40 and 40 overrun 64", 3, In, {{Frag, 0, 40}, {Last, 0, 40}}, VINF_SUCCESS, true, 40, 2},
        {"one record past the length", 3, In, {{Last, 0, 65}}, VINF_SUCCESS, true, 0, 2},
        {"a fragment under protocol 2", 2, In, {{Frag | Last, 0, 8}}, VERR_INVALID_PARAMETER, false, 0, 0},
        {"a fragment under protocol 1", 1, In, {{Frag | Last, 0, 8}}, VERR_INVALID_PARAMETER, false, 0, 0},
        {"unknown flags", 3, In, {{0x04 | Last, 0, 8}}, VERR_INVALID_PARAMETER, false, 0, 0},
        {"data beyond the reply", 3, In, {{Last, 0, 10, 4000}}, VERR_INVALID_PARAMETER, false, 0, 0},
        {"handle 0", 3, In, {{Last, 0, 0, -1, -1}}, VERR_INVALID_PARAMETER, false, 0, 0},
        {"unknown device", 3, In, {{Last, 0, 0, -1, 0, 0x7777}}, VERR_INVALID_PARAMETER, false, 0, 0},
        {"a next record cut short", 3, Out, {{0, 0, 0}}, VERR_INVALID_PARAMETER, true, 0, 0, 5},
        {"an output URB has no data in the reply", 3, Out, {{Last, 0, 64}}, VINF_SUCCESS, true, 64, 0},
        {"an output URB reported past its length", 3, Out, {{Last, 0, 65}}, VINF_SUCCESS, true, 0, 2},
        {"an input URB that failed counts nothing", 3, In, {{Last, 1, 16}}, VINF_SUCCESS, true, 0, 1},
        {"error 3 kept", 1, Out, {{Last, 3, 0}}, VINF_SUCCESS, true, 0, 3},
        {"error 8 under protocol 2", 2, Out, {{Last, 8, 0}}, VINF_SUCCESS, true, 0, 5},
        {"error 9 under protocol 3", 3, Out, {{Last, 9, 0}}, VINF_SUCCESS, true, 0, 4},
        {"error 8 under protocol 1", 1, Out, {{Last, 8, 0}}, VINF_SUCCESS, true, 0, 2},
        {"error 9 under protocol 1", 1, Out, {{Last, 9, 0}}, VINF_SUCCESS, true, 0, 2},
        {"other errors general", 3, Out, {{Last, 7, 0}}, VINF_SUCCESS, true, 0, 2},
    };
    uint32_t idDevice = 0x100;
    for (Case const &c : cases)
    {
        SCOPED_TRACE(c.pszName);
        RemoteUSBBackendInterface *pIf = apIf[c.uProtocol];
        qrdp::TestClient &client = *apClient[c.uProtocol];
        // A new device id for each case, from 0x101 on, keeps a URB that an earlier case left
        // outstanding out of this one.
        REMOTEUSBDEVICE *pDevice = open(client, pIf, ++idDevice);
        // The filling differs from the data below, which counts up from 0, so a byte that was
        // reported but not copied shows.
        std::vector<uint8_t> buffer(64, 0xEE);
        qrdp::UsbQueuedUrb const urb = queue(client, pIf, pDevice, 2, c.u8Dir, buffer, &buffer);
        std::vector<uint8_t> reply, expected;
        for (Record const &r : c.records)
        {
            std::vector<uint8_t> data;
            // The values go on from the size of the reply so far, so a second fragment differs
            // from the first, and one copied to the wrong place is noticed.
            for (uint32_t i = 0; i < r.cbData; ++i)
                data.push_back(uint8_t(reply.size() + i));
            // Data of a record with an error is left out, as a failed input counts no bytes.
            if (c.u8Dir == In && r.u8Error == 0)
                expected.insert(expected.end(), data.begin(), data.end());
            if (c.u8Dir == Out)
                data.clear(); // only input URBs carry data in a reap reply
            // An output record carries no data but claims r.cbData, which is how 65 can be
            // reported for a URB of 64 bytes.
            std::vector<uint8_t> const record = qrdp::usbReapRecord(
                r.idDevice ? r.idDevice : idDevice, r.fFlags, r.u8Error, r.iHandle < 0 ? 0 : urb.uHandle, data,
                c.u8Dir == Out ? int64_t(r.cbData) : r.cbClaimed);
            reply.insert(reply.end(), record.begin(), record.end());
        }
        // Trailing zeros matter only behind a record without the last flag: the parser then
        // expects another record and finds 5 bytes.
        reply.resize(reply.size() + c.cbTrailing, 0);
        EXPECT_EQ(c.rc, callback(pIf, clientId(client), 8, reply));

        void *pvURB = nullptr;
        uint32_t cb = 0, uErr = 99;
        // A wait of 0 is enough, because the callback has already completed the URB on this
        // thread. Where nothing was completed, the reap still succeeds and gives null, 0 and
        // status 0.
        EXPECT_EQ(VINF_SUCCESS, pIf->pfnReapURB(pDevice, 0, &pvURB, &cb, &uErr));
        EXPECT_EQ(c.fCompleted ? &buffer : nullptr, pvURB);
        EXPECT_EQ(c.cbExpected, cb);
        EXPECT_EQ(c.uStatus, uErr);
        // Only the bytes that count are compared. In the overrun case expected holds 80 bytes, of
        // which the first 40 are looked at.
        if (c.u8Dir == In && c.fCompleted && c.cbExpected)
        {
            EXPECT_EQ(std::vector<uint8_t>(expected.begin(), expected.begin() + c.cbExpected),
                      std::vector<uint8_t>(buffer.begin(), buffer.begin() + c.cbExpected));
        }
        pIf->pfnClose(pDevice);
    }
}

TEST_F(QrdpUsbTest, FailedDeviceAndReapWithoutWait)
{
    start();
    qrdp::TestClient &client = usbClient();
    ASSERT_TRUE(negotiate(client, 0x02, 3));
    RemoteUSBBackendInterface *pIf = table(1);
    ASSERT_NE(nullptr, pIf);
    REMOTEUSBDEVICE *pDevice = open(client, pIf, 0x21);

    // Wait 0 with a URB outstanding: at once, no URB.
    std::vector<uint8_t> buffer(16);
    queue(client, pIf, pDevice, 2, REMOTEUSB_DIR_IN, buffer, &buffer);
    void *pvURB = &buffer;
    uint32_t cb = 1, uErr = 1;
    uint64_t const u64Start = RTTimeMilliTS();
    EXPECT_EQ(VINF_SUCCESS, pIf->pfnReapURB(pDevice, 0, &pvURB, &cb, &uErr));
    // The limit is generous so that a slow machine does not fail the test; it only tells an
    // immediate return from one that waits for the client.
    EXPECT_LT(RTTimeMilliTS() - u64Start, 5000u);
    EXPECT_EQ(nullptr, pvURB);
    EXPECT_EQ(0u, cb);
    EXPECT_EQ(0u, uErr);

    // Bad arguments of a queue.
    REMOTEUSBQURB *pQURB = nullptr;
    // The first call has a direction that is neither in nor out, the second a transfer type of 5.
    // Both are refused before a URB is made.
    EXPECT_EQ(VERR_INVALID_PARAMETER, pIf->pfnQueueURB(pDevice, 2, 1, 3, 4, buffer.data(), nullptr, &pQURB));
    EXPECT_EQ(VERR_INVALID_PARAMETER, pIf->pfnQueueURB(pDevice, 5, 1, REMOTEUSB_DIR_IN, 4, buffer.data(), nullptr,
                                                       &pQURB));

    // A status reply of the client other than 0 (a short one and one for another device count not).
    ASSERT_TRUE(client.usbReply(2, {1, 0x21, 0, 0}));
    ASSERT_TRUE(client.usbReply(2, qrdp::usbStatus(1, 0x22)));
    ASSERT_TRUE(client.usbReply(2, qrdp::usbStatus(0, 0x21)));
    // This is the one that fails the device: the id fits and the status is not 0. No interface was
    // claimed in this test, so the status counts without a matching request.
    ASSERT_TRUE(client.usbReply(4, qrdp::usbStatus(1, 0x21)));
    int rc = VINF_SUCCESS;
    // The replies are handled on another thread, so the reset is repeated until it reports the
    // failure, for up to 3000 rounds of 10 ms or about 30 seconds.
    for (int i = 0; i < 3000 && rc == VINF_SUCCESS; ++i)
    {
        rc = pIf->pfnReset(pDevice);
        if (rc == VINF_SUCCESS)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(VERR_VUSB_DEVICE_NOT_ATTACHED, rc);
    // The failure stays with the device: other requests, a new URB and a reap all return it from
    // now on, the reap even with the first URB still outstanding.
    EXPECT_EQ(VERR_VUSB_DEVICE_NOT_ATTACHED, pIf->pfnSetConfig(pDevice, 1));
    EXPECT_EQ(VERR_VUSB_DEVICE_NOT_ATTACHED,
              pIf->pfnQueueURB(pDevice, 2, 1, REMOTEUSB_DIR_IN, 4, buffer.data(), nullptr, &pQURB));
    EXPECT_EQ(VERR_VUSB_DEVICE_NOT_ATTACHED, pIf->pfnReapURB(pDevice, 1000, &pvURB, &cb, &uErr));
    pIf->pfnClose(pDevice);
}

TEST_F(QrdpUsbTest, AddressesAndDeviceSlots)
{
    start();
    qrdp::TestClient &first = usbClient();
    // This client is not used itself; it takes id 2, so that the next one is 3.
    usbClient();
    qrdp::TestClient &third = usbClient();
    // No negotiation took place here: the table can be had and a device opened as soon as the
    // client has the USB channel.
    RemoteUSBBackendInterface *pIf = table(3);
    ASSERT_NE(nullptr, pIf);

    // Device 0x12 at client 3: the open goes to client 3 with that id.
    REMOTEUSBDEVICE *pDevice = nullptr;
    std::string const strAddress = com::Utf8StrFmt("REMOTEUSB0x%08X&0x%08X", 0x12, 3).c_str();
    ASSERT_EQ(VINF_SUCCESS, pIf->pfnOpen(pIf->pInstance, strAddress.c_str(), strAddress.size() + 1, &pDevice));
    qrdp::Message m;
    ASSERT_TRUE(third.waitForUsb(0, m));
    EXPECT_EQ((std::vector<uint8_t>{0, 0x12, 0, 0, 0}), m.payload);
    EXPECT_EQ(0u, first.takeUsb(0));
    pIf->pfnClose(pDevice);

    struct Bad
    {
        // A cbAddress of 0 stands for the text with its terminator; any other value is passed as
        // it is.
        const char *pszName;
        std::string strAddress;
        size_t cbAddress;
    };
    // Each address breaks one rule of the form used above. The third has a 2 at index 19 where the
    // & belongs, and the last is the good address with a size of 30, one short of its terminator.
    Bad const bad[] = {
        {"another prefix", "LOCALUSB0x00000012&0x00000003", 0},
        {"too short", "REMOTEUSB0x12&0x3", 0},
        {"no & at 19", "REMOTEUSB0x000000012x0x00000003", 0},
        {"not terminated within its size", strAddress, strAddress.size()},
    };
    for (Bad const &b : bad)
    {
        SCOPED_TRACE(b.pszName);
        // A pointer that is not null shows that a refused open clears the result.
        pDevice = reinterpret_cast<REMOTEUSBDEVICE *>(&m);
        EXPECT_EQ(VERR_INVALID_PARAMETER,
                  pIf->pfnOpen(pIf->pInstance, b.strAddress.c_str(),
                               b.cbAddress ? b.cbAddress : b.strAddress.size() + 1, &pDevice));
        EXPECT_EQ(nullptr, pDevice);
    }

    // Sixteen devices attached through one client's backend; the 17th is refused until one goes.
    for (int i = 1; i < 16; ++i)
        ASSERT_NE(nullptr, table(3)) << i;
    RTUUIDVALUE uuid;
    RTUuidCreate(&uuid);
    EXPECT_EQ(nullptr, glue()->USBBackendRequestPointer(3, &uuid));
    // The newest one is given back and its UUID taken out, so that TearDown does not release it
    // again. The freed slot then yields the same table as before, since all devices of a client
    // share one backend.
    glue()->USBBackendReleasePointer(&m_uuids.back());
    m_uuids.pop_back();
    EXPECT_EQ(pIf, table(3));
    EXPECT_NE(nullptr, table(1)) << "another client's backend has slots of its own";
}

TEST_F(QrdpUsbTest, DeviceListsReachTheConsole)
{
    start();
    qrdp::TestClient &client = usbClient();
    ASSERT_TRUE(negotiate(client, 0x02, 3));
    qrdp::UsbDevice one;
    // An id above 16 bits shows that the address carries all 32 of them.
    one.id = 0x10001;
    one.bcdUSB = 0x0200;
    one.idVendor = 0x1234;
    one.idProduct = 0x5678;
    one.bcdRev = 0x0102;
    one.manufacturer = "Maker";
    one.product = "Stick";
    one.serial = "SN1";
    one.port = 3;
    qrdp::UsbDevice two = one;
    two.id = 2;
    two.bcdUSB = 0x0110;
    two.product = "Mouse";
    two.serial.clear();
    two.port = 1;
    std::vector<ComPtr<IHostUSBDevice>> devices = serve(client, qrdp::usbDeviceList({one, two}), 2);
    ASSERT_EQ(2u, devices.size());
    struct Expected
    {
        const char *pszAddress, *pszProduct, *pszSerial;
        USHORT uVersion, uPort;
    };
    // The version is the major part of bcdUSB: 0x0200 gives 2 and 0x0110 gives 1. The second
    // device has no serial number, which must come out as an empty text.
    Expected const expected[] = {{"REMOTEUSB0x00010001&0x00000001", "Stick", "SN1", 2, 3},
                                 {"REMOTEUSB0x00000002&0x00000001", "Mouse", "", 1, 1}};
    for (size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        com::Bstr bstrAddress, bstrProduct, bstrSerial, bstrManufacturer;
        USHORT uVendor = 0, uProduct = 0, uRevision = 0, uVersion = 0, uPortVersion = 0, uPort = 0;
        BOOL fRemote = FALSE;
        USBDeviceState enmState = USBDeviceState_NotSupported;
        ASSERT_EQ(S_OK, devices[i]->get_Address(bstrAddress.asOutParam()));
        devices[i]->get_Product(bstrProduct.asOutParam());
        devices[i]->get_SerialNumber(bstrSerial.asOutParam());
        devices[i]->get_Manufacturer(bstrManufacturer.asOutParam());
        devices[i]->get_VendorId(&uVendor);
        devices[i]->get_ProductId(&uProduct);
        devices[i]->get_Revision(&uRevision);
        devices[i]->get_Version(&uVersion);
        devices[i]->get_PortVersion(&uPortVersion);
        devices[i]->get_Port(&uPort);
        devices[i]->get_Remote(&fRemote);
        devices[i]->get_State(&enmState);
        EXPECT_EQ(expected[i].pszAddress, text(bstrAddress));
        EXPECT_EQ(expected[i].pszProduct, text(bstrProduct));
        EXPECT_EQ(expected[i].pszSerial, text(bstrSerial));
        EXPECT_EQ("Maker", text(bstrManufacturer));
        EXPECT_EQ(0x1234, uVendor);
        EXPECT_EQ(0x5678, uProduct);
        EXPECT_EQ(0x0102, uRevision);
        EXPECT_EQ(expected[i].uVersion, uVersion);
        EXPECT_EQ(expected[i].uVersion, uPortVersion);
        EXPECT_EQ(expected[i].uPort, uPort);
        EXPECT_TRUE(fRemote);
        // No filter takes the devices in this test, so they stay available.
        EXPECT_EQ(USBDeviceState_Available, enmState);
    }

    // A list whose second entry's text points past its end, then one cut inside its first entry.
    std::vector<uint8_t> bad = qrdp::usbDeviceList({two, one});
    // An entry begins with the offset to the next one as two bytes, lowest first, so the first
    // entry's offset is where the second starts.
    size_t const offSecond = bad[0] | bad[1] << 8;
    // The byte at 19 of an entry is the low byte of a text's offset from the entry's start. The
    // distance to the end of the list plus 4 makes it point four bytes past that end. Only this
    // entry is skipped; the one before it stays.
    bad[offSecond + 19] = uint8_t(bad.size() - offSecond + 4);
    devices = serve(client, bad, 1);
    ASSERT_EQ(1u, devices.size());
    EXPECT_NE(std::string::npos, releaseLog().find("Console: skipped a remote device entry of client 1 at offset "));
    com::Bstr bstrProduct;
    devices[0]->get_Product(bstrProduct.asOutParam());
    EXPECT_EQ("Mouse", text(bstrProduct));
    std::vector<uint8_t> cut = qrdp::usbDeviceList({one});
    // Twenty bytes do not hold even the first entry, so nothing of the list is taken and the
    // device listed before goes.
    cut.resize(20);
    EXPECT_EQ(0u, serve(client, cut, 0).size());

    // The client offers one again and leaves: its devices go.
    ASSERT_EQ(1u, serve(client, qrdp::usbDeviceList({one}), 1).size());
    // After the close no list can come any more, so the wait is on the console alone, with a wake
    // in each round to let the backend notice that the client left.
    client.close();
    for (int i = 0; i < 200 && !listed().empty(); ++i)
    {
        glue()->wakeRemoteUSBThreadForTests();
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(listed().empty());
}

TEST_F(QrdpUsbTest, ACapturedDeviceRunsTheGuestsTransfers)
{
    m_record.settings.fOhci = TRUE;
    // Every device is reported as matched by a filter with no interface masked, which makes the
    // console capture it without being asked. This has to be in place before start().
    m_record.fnRunUSBDeviceFilters = [](IUSBDevice *, ULONG *pfMasked) {
        *pfMasked = 0;
        return TRUE;
    };
    start();
    qrdp::TestClient &client = usbClient();
    ASSERT_TRUE(negotiate(client, 0x02, 3));
    qrdp::UsbDevice pen;
    pen.id = 0x31;
    pen.idVendor = 0x0781;
    pen.product = "Pen";
    std::vector<ComPtr<IHostUSBDevice>> devices = serve(client, qrdp::usbDeviceList({pen}), 1);
    ASSERT_EQ(1u, devices.size());

    // The filters matched: the proxy was plugged in and opened the device at the client.
    qrdp::Message m;
    ASSERT_TRUE(client.waitForUsb(0, m));
    EXPECT_EQ((std::vector<uint8_t>{0, 0x31, 0, 0, 0}), m.payload);
    USBDeviceState enmState = USBDeviceState_NotSupported;
    devices[0]->get_State(&enmState);
    EXPECT_EQ(USBDeviceState_Captured, enmState);
    EXPECT_EQ(1u, VMMTestUsbProxyCount(vm()));
    com::Bstr bstrId;
    ASSERT_EQ(S_OK, devices[0]->get_Id(bstrId.asOutParam()));
    // The device's id is also the UUID under which the proxy is known to the machine, so the
    // transfers below use it.
    RTUUIDVALUE const uuid = com::Guid(bstrId).raw();

    // The guest's control and bulk-in transfers, answered by the client.
    struct Transfer
    {
        const char *pszName;
        uint8_t u8Type;
        std::vector<uint8_t> buffer;
        std::vector<uint8_t> sent;   ///< what the client receives with the request
        std::vector<uint8_t> answer; ///< what it gives back
    };
    // Counting up here and down in the bulk data keeps the two answers apart.
    std::vector<uint8_t> descriptor(18);
    for (size_t i = 0; i < descriptor.size(); ++i)
        descriptor[i] = uint8_t(0x40 + i);
    std::vector<uint8_t> bulk(64);
    for (size_t i = 0; i < bulk.size(); ++i)
        bulk[i] = uint8_t(255 - i);
    std::vector<uint8_t> setup = {0x80, 6, 0, 1, 0, 0, 18, 0};
    std::vector<uint8_t> control = setup;
    // The buffer holds the 8 bytes of setup and room for the 18 bytes the request asks for.
    control.resize(8 + 18);
    std::vector<Transfer> transfers = {{"control", 4, control, setup, descriptor},
                                       {"bulk in", 2, std::vector<uint8_t>(64), {}, bulk}};
    for (Transfer &t : transfers)
    {
        SCOPED_TRACE(t.pszName);
        uint32_t cbDone = 0, uStatus = 99;
        int rc = VERR_INTERNAL_ERROR;
        // The transfer blocks until its URB is completed, so it runs on a thread of its own while
        // this one plays the client and answers.
        std::thread guest([&] {
            rc = VMMTestUsbRemoteTransfer(vm(), &uuid, t.u8Type, 0x81, REMOTEUSB_DIR_IN, t.buffer.data(),
                                          uint32_t(t.buffer.size()), &cbDone, &uStatus);
        });
        qrdp::UsbQueuedUrb urb;
        ASSERT_TRUE(client.waitForUsb(7, m));
        ASSERT_TRUE(qrdp::usbParseQueueUrb(m.payload, urb));
        EXPECT_EQ(t.sent, urb.data);
        EXPECT_EQ(t.u8Type, urb.u8Type);
        EXPECT_TRUE(client.usbReply(8, qrdp::usbReapRecord(0x31, qrdp::kUsbReapLast, 0, urb.uHandle, t.answer)));
        // The guest thread writes rc, cbDone, uStatus and the buffer, so they are read only after
        // the join.
        guest.join();
        EXPECT_EQ(VINF_SUCCESS, rc);
        EXPECT_EQ(0u, uStatus);
        EXPECT_EQ(t.answer.size(), cbDone);
        // The answer starts at the front of the buffer for both kinds. For the control transfer
        // its 18 bytes replace the setup packet, and cbDone is 18, not 26.
        EXPECT_EQ(t.answer, std::vector<uint8_t>(t.buffer.begin(), t.buffer.begin() + cbDone));
    }

    // The client no longer lists the device: it is detached, and closed at the client.
    EXPECT_TRUE(serve(client, qrdp::usbDeviceList({}), 0).empty());
    ASSERT_TRUE(client.waitForUsb(1, m));
    EXPECT_EQ((std::vector<uint8_t>{1, 0x31, 0, 0, 0}), m.payload);
    EXPECT_EQ(0u, VMMTestUsbProxyCount(vm()));
}
