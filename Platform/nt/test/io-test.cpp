// The I/O manager end to end: the echo driver image, user processes and a kernel client.
#include "echo-ioctl.h"
#include "nt-fixture.h"

#include <nt/ob.h>
#include <nt/rtl.h>

#include <cstring>
#include <regex>

namespace {

// Loads the echo driver before each test and expects to unload it afterwards. An open file keeps
// the driver busy, so a test's handles must be gone by the time TearDown runs.
class NtIo : public NtKernel
{
protected:
    void SetUp() override
    {
        // The base comes up first and goes down last, so the driver is loaded and unloaded inside
        // its lifetime.
        NtKernel::SetUp();
        NTSTATUS rc;
        m_pDriver = ntsim::LoadDriver(NT_ECHO_DRIVER, u"\\Driver\\Echo", &rc);
        ASSERT_EQ(rc, STATUS_SUCCESS);
    }
    void TearDown() override
    {
        // Null when loading failed or when the test has unloaded the driver itself and cleared the
        // pointer.
        if (m_pDriver)
        {
            EXPECT_EQ(ntsim::UnloadDriver(m_pDriver), STATUS_SUCCESS);
        }
        NtKernel::TearDown();
    }
    /** The FsContext values the driver printed for creates and closes, in order. */
    static std::vector<std::string> Contexts(const std::string &text, const char *pszWhat)
    {
        std::vector<std::string> v;
        // Group 1 is the address alone: "Echo: create 0x7f10 pid 5 mode 1" gives "0x7f10". The
        // iterator points into text, which must therefore stay alive during the loop.
        std::regex re(std::string("Echo: ") + pszWhat + " (0x[0-9a-f]+)");
        for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it)
            v.push_back((*it)[1]);
        return v;
    }
    PDRIVER_OBJECT m_pDriver = nullptr;
};

// Follows one file from open to close through two processes. The text printed at the open is kept
// in created, so that the address in the close message can be compared with it at the end.
TEST_F(NtIo, UserProcessRoundTripsAndCloses)
{
    auto proc = ntsim::CreateProcess();
    HANDLE h;
    ASSERT_EQ(proc->Open(u"\\\\.\\Echo", &h), STATUS_SUCCESS);
    std::string created = ntsim::TakeDbgPrint();
    // Mode 1 is UserMode: the request must carry the opener's mode and run under the opener's
    // process id.
    EXPECT_NE(created.find("pid " + std::to_string(reinterpret_cast<size_t>(proc->Pid())) + " mode 1"),
              std::string::npos)
        << created;

    // Buffered: input copied in, output copied back up to the length the driver reports.
    uint8_t abIn[4] = {1, 2, 3, 4}, abOut[8] = {};
    ULONG cb = 0;
    EXPECT_EQ(proc->DeviceIoControl(h, ECHO_IOCTL_BUFFERED, abIn, 4, abOut, 8, &cb), STATUS_SUCCESS);
    // The driver reports the shorter length, 4, so the last four bytes of abOut keep their zeros.
    EXPECT_EQ(cb, 4u);
    EXPECT_EQ(memcmp(abOut, "\x02\x03\x04\x05\x00\x00\x00\x00", 8), 0);

    // Neither: the driver probes and copies the caller's buffers itself.
    uint8_t abOut2[4] = {};
    EXPECT_EQ(proc->DeviceIoControl(h, ECHO_IOCTL_NEITHER, abIn, 4, abOut2, 4, &cb), STATUS_SUCCESS);
    // This path adds 2 where the buffered one adds 1, so the result also shows which path ran: 1
    // becomes 3, not 2.
    EXPECT_EQ(memcmp(abOut2, "\x03\x04\x05\x06", 4), 0);
    // An output buffer the process cannot write: the driver's probe fails, not the host.
    void *pvRo = proc->AllocUser(4096, true);
    EXPECT_EQ(proc->DeviceIoControl(h, ECHO_IOCTL_NEITHER, abIn, 4, pvRo, 4, &cb), STATUS_ACCESS_VIOLATION);

    // Another process cannot use the handle; a duplicated one works there.
    auto other = ntsim::CreateProcess(true);
    EXPECT_EQ(other->DeviceIoControl(h, ECHO_IOCTL_BUFFERED, abIn, 4, abOut, 8, &cb), STATUS_INVALID_HANDLE);
    // The duplicate is a second handle to the same file object, not a second open, so the driver
    // sees no further create.
    HANDLE h2 = proc->DuplicateTo(h, *other);
    EXPECT_EQ(other->DeviceIoControl(h2, ECHO_IOCTL_BUFFERED, abIn, 4, abOut, 8, &cb), STATUS_SUCCESS);

    // The close reaches the driver once the last handle goes, with the FsContext of the create.
    EXPECT_EQ(proc->Close(h), STATUS_SUCCESS);
    // The duplicate h2 still holds the file, so the driver must not have seen a close yet.
    EXPECT_TRUE(Contexts(ntsim::TakeDbgPrint(), "close").empty());
    other->End();
    std::vector<std::string> closed = Contexts(ntsim::TakeDbgPrint(), "close");
    // An assertion and not an expectation, because closed[0] is read next.
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0], Contexts(created, "create").at(0));
}

// The two opens use the link and the device name, and both must reach the same driver.
TEST_F(NtIo, ProcessEndClosesItsHandles)
{
    auto proc = ntsim::CreateProcess();
    HANDLE h1, h2;
    ASSERT_EQ(proc->Open(u"\\DosDevices\\Echo", &h1), STATUS_SUCCESS);
    ASSERT_EQ(proc->Open(u"\\Device\\Echo", &h2), STATUS_SUCCESS);
    std::vector<std::string> created = Contexts(ntsim::TakeDbgPrint(), "create");
    proc->End();
    std::vector<std::string> closed = Contexts(ntsim::TakeDbgPrint(), "close");
    // Sorted because the order in which an ending process closes its handles is not part of what
    // is tested.
    std::sort(created.begin(), created.end());
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(closed, created);
    HANDLE h3;
    EXPECT_EQ(proc->Open(u"\\Device\\Nothing", &h3), STATUS_OBJECT_NAME_NOT_FOUND);
}

// The rule is applied at each open: the member passes while the group is set and is refused once
// it is dropped, though the process itself has not changed.
TEST_F(NtIo, AccessRuleAdmitsAdministratorsAndTheGroup)
{
    ASSERT_EQ(NtSimSetDeviceAccess(m_pDriver->DeviceObject, u"echoers"), STATUS_SUCCESS);
    auto stranger = ntsim::CreateProcess(), member = ntsim::CreateProcess(), admin = ntsim::CreateProcess();
    stranger->JoinGroup(u"others");
    member->JoinGroup(u"echoers");
    admin->SetAdministrator(true);
    HANDLE h;
    EXPECT_EQ(stranger->Open(u"\\\\.\\Echo", &h), STATUS_ACCESS_DENIED);
    EXPECT_TRUE(Contexts(ntsim::TakeDbgPrint(), "create").empty());   // refused before the driver
    EXPECT_EQ(member->Open(u"\\\\.\\Echo", &h), STATUS_SUCCESS);
    EXPECT_EQ(admin->Open(u"\\Device\\Echo", &h), STATUS_SUCCESS);

    // Kernel-mode opens are not checked; without a group only administrators pass.
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\Echo");
    PFILE_OBJECT pFile;
    PDEVICE_OBJECT pDev;
    ASSERT_EQ(IoGetDeviceObjectPointer(&name, FILE_ALL_ACCESS, &pFile, &pDev), STATUS_SUCCESS);
    // Dropping the only reference closes the file, so the kernel client leaves nothing open.
    ObDereferenceObject(pFile);
    // A null group removes the group from the rule, not the rule itself.
    ASSERT_EQ(NtSimSetDeviceAccess(m_pDriver->DeviceObject, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(member->Open(u"\\\\.\\Echo", &h), STATUS_ACCESS_DENIED);
    EXPECT_EQ(admin->Open(u"\\\\.\\Echo", &h), STATUS_SUCCESS);
}

TEST_F(NtIo, OpenFileHoldsTheDriver)
{
    auto proc = ntsim::CreateProcess();
    HANDLE h;
    ASSERT_EQ(proc->Open(u"\\\\.\\Echo", &h), STATUS_SUCCESS);
    // The refusal must leave the driver fully working, which the echo of 7 as 8 shows. m_pDriver
    // stays set, so TearDown unloads the driver after the close below.
    EXPECT_EQ(ntsim::UnloadDriver(m_pDriver), STATUS_DEVICE_BUSY);
    // Nothing ran: the device still answers through the handle.
    uint8_t abIn[1] = {7}, abOut[1] = {};
    ULONG cb = 0;
    EXPECT_EQ(proc->DeviceIoControl(h, ECHO_IOCTL_BUFFERED, abIn, 1, abOut, 1, &cb), STATUS_SUCCESS);
    EXPECT_EQ(abOut[0], 8);
    EXPECT_EQ(proc->Close(h), STATUS_SUCCESS);
}

// Separates the two things that keep a device: its name, which goes at IoDeleteDevice, and its
// memory, which stays until the last reference is dropped.
TEST_F(NtIo, DeletedDeviceLivesWhileReferenced)
{
    NTSTATUS rc;
    PDRIVER_OBJECT pDrv = ntsim::CreateDriver(u"\\Driver\\Held", [](PDRIVER_OBJECT p, PUNICODE_STRING) -> NTSTATUS {
        PDRIVER_DISPATCH const pfnOk = [](PDEVICE_OBJECT, PIRP pIrp) -> NTSTATUS {
            pIrp->IoStatus.Status = STATUS_SUCCESS;
            IoCompleteRequest(pIrp, IO_NO_INCREMENT);
            return STATUS_SUCCESS;
        };
        // Opening the device and dropping the file send these three requests, so each needs a
        // handler that completes it.
        p->MajorFunction[IRP_MJ_CREATE] = p->MajorFunction[IRP_MJ_CLEANUP] = p->MajorFunction[IRP_MJ_CLOSE] = pfnOk;
        p->DriverUnload = [](PDRIVER_OBJECT) {};
        return STATUS_SUCCESS;
    }, &rc);
    ASSERT_NE(pDrv, nullptr);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\Held");
    PDEVICE_OBJECT pDev, pTop;
    ASSERT_EQ(IoCreateDevice(pDrv, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &pDev), STATUS_SUCCESS);
    PFILE_OBJECT pFile;
    ASSERT_EQ(IoGetDeviceObjectPointer(&name, FILE_ALL_ACCESS, &pFile, &pTop), STATUS_SUCCESS);
    // A reference of the test's own, besides what the open file holds, so that pDev can still be
    // read after the file is gone.
    ObReferenceObject(pDev);
    IoDeleteDevice(pDev);
    PFILE_OBJECT pAgain;
    // The name is free at once, although pFile still refers to the device.
    EXPECT_EQ(IoGetDeviceObjectPointer(&name, FILE_ALL_ACCESS, &pAgain, &pTop), STATUS_OBJECT_NAME_NOT_FOUND);
    ObDereferenceObject(pFile);            // its close still reaches the deleted device
    EXPECT_EQ(pDev->Type, IO_TYPE_DEVICE); // the reference taken keeps the memory
    ObDereferenceObject(pDev);
    EXPECT_EQ(ntsim::UnloadDriver(pDrv), STATUS_SUCCESS);
}

// Does what a client driver does: gets the device by name, builds a request, sends it, and waits
// only if it is pending.
TEST_F(NtIo, KernelClientSendsInternalRequest)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\Echo");
    PFILE_OBJECT pFile;
    PDEVICE_OBJECT pDev;
    ASSERT_EQ(IoGetDeviceObjectPointer(&name, FILE_ALL_ACCESS, &pFile, &pDev), STATUS_SUCCESS);
    EXPECT_EQ(pFile->Type, IO_TYPE_FILE);

    ULONG uIn = 21, uOut = 0;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    // TRUE selects the internal major function, which leads to InternalControl and not to Control.
    // The event, iosb and both values are on this stack, so the request must be finished before
    // the test returns.
    PIRP pIrp = IoBuildDeviceIoControlRequest(ECHO_IOCTL_INTERNAL, pDev, &uIn, sizeof(uIn), &uOut, sizeof(uOut),
                                              TRUE, &done, &iosb);
    ASSERT_NE(pIrp, nullptr);
    // The builder takes no file object, so the sender puts it in the stack location the driver
    // will see.
    IoGetNextIrpStackLocation(pIrp)->FileObject = pFile;
    NTSTATUS rc = IoCallDriver(pDev, pIrp);
    if (rc == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
    EXPECT_EQ(iosb.Information, sizeof(ULONG));
    EXPECT_EQ(uOut, 42u);
    EXPECT_EQ(KeReadStateEvent(&done), 1);

    std::string text = ntsim::TakeDbgPrint();
    // Mode 0 is KernelMode: the open came from the kernel client and not from a process.
    EXPECT_NE(text.find("mode 0"), std::string::npos);
    ObDereferenceObject(pFile);
    EXPECT_EQ(Contexts(ntsim::TakeDbgPrint(), "close"), Contexts(text, "create"));
}

// Provokes five faults and reads the failures they leave. Completing twice and wrong lengths are
// noticed while requests run; the pool block and the timer are left for the unload to find.
TEST_F(NtIo, ChecksFireOnDriverFaults)
{
    auto proc = ntsim::CreateProcess();
    HANDLE h;
    ASSERT_EQ(proc->Open(u"\\??\\Echo", &h), STATUS_SUCCESS);
    ULONG cb;
    EXPECT_EQ(proc->DeviceIoControl(h, ECHO_IOCTL_COMPLETE_TWICE, nullptr, 0, nullptr, 0, &cb), STATUS_SUCCESS);
    EXPECT_EQ(proc->DeviceIoControl(h, ECHO_IOCTL_LEAK, nullptr, 0, nullptr, 0, &cb), STATUS_SUCCESS);
    EXPECT_EQ(proc->DeviceIoControl(h, ECHO_IOCTL_ARM_TIMER, nullptr, 0, nullptr, 0, &cb), STATUS_SUCCESS);
    // Reporting more bytes than the output buffer holds is a fault even with a success status;
    // reporting what fits is not.
    uint8_t ab[8] = {};
    // Eight bytes reported for eight bytes of room must add no failure; the next call reports
    // eight for four and must add one.
    EXPECT_EQ(proc->DeviceIoControl(h, ECHO_IOCTL_REPORT_INPUT, ab, 8, ab, 8, &cb), STATUS_SUCCESS);
    EXPECT_EQ(proc->DeviceIoControl(h, ECHO_IOCTL_REPORT_INPUT, ab, 8, ab, 4, &cb), STATUS_SUCCESS);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\Echo");
    PFILE_OBJECT pFile = nullptr;
    PDEVICE_OBJECT pDev = nullptr;
    ASSERT_EQ(IoGetDeviceObjectPointer(&name, FILE_ALL_ACCESS, &pFile, &pDev), STATUS_SUCCESS);
    uint8_t abIn[6] = {};
    IO_STATUS_BLOCK iosb{};
    // FALSE makes this an ordinary device control, so Control gets it. It reports 6 bytes with no
    // output buffer at all.
    PIRP pIrp = IoBuildDeviceIoControlRequest(ECHO_IOCTL_REPORT_INPUT, pDev, abIn, 6, nullptr, 0, FALSE, nullptr, &iosb);
    ASSERT_NE(pIrp, nullptr);
    EXPECT_EQ(IoCallDriver(pDev, pIrp), STATUS_SUCCESS);
    ObDereferenceObject(pFile);
    // Ends the process first, because its open handle would make the unload return busy.
    proc->End();
    EXPECT_EQ(ntsim::UnloadDriver(m_pDriver), STATUS_SUCCESS);
    // Keeps TearDown from unloading the driver a second time.
    m_pDriver = nullptr;
    std::vector<std::string> failures = ntsim::TakeFailures();
    std::string all;
    for (const std::string &s : failures)
        all += s + "\n";
    EXPECT_NE(all.find("IRP completed twice"), std::string::npos) << all;
    EXPECT_NE(all.find("pool tag 'Leak': 1 blocks, 100 bytes"), std::string::npos) << all;
    EXPECT_NE(all.find("timer still set"), std::string::npos) << all;
    EXPECT_NE(all.find("information 8, above its output length 4"), std::string::npos) << all;
    EXPECT_NE(all.find("information 6, above its output length 0"), std::string::npos) << all;
    // The exact count also proves that the report that fitted was not counted as a fault.
    EXPECT_EQ(failures.size(), 5u) << all;
}

} // namespace
