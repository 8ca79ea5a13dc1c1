// The harness behind the platform graphics library's thunks (see thunk-backend.h).
//
// Linux notes:
// - The caller's synchronisation objects are eventfd descriptors. A buffer mapped with one is
//   mapped with an event of the simulated process instead; a watcher passes each signal of the
//   event on by adding 1 to the descriptor. A semaphore is driven the same way, so signals that
//   come before the watcher saw the last one count once.
#include <dxgk/thunk-backend.h>

#include <guestdev/display-thunk.h>

#include <QuilDev/HgBuf.h>

#include <nt/ke.h>
#include <nt/sim.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace dxgksim {

// Answers the graphics thunks by running their calls on a Harness inside one simulated process.
// Static callbacks get the Impl back through pv, translate the 32-bit handles given to callers
// into the harness's own HANDLEs, and enter the kernel context through inProcess. m_Lock guards
// the handle tables, the watched events and the submission time; it is released before a call
// enters the harness, so the watcher thread is not held up by it. escape registers events in
// m_Watched and watch passes their signals on until the buffer is freed.
class ThunkBackend::Impl
{
public:
    explicit Impl(Harness &harness) : m_Harness(harness), m_pProc(ntsim::CreateProcess())
    {
        // The fields are filled by position, so the functions must stay in the order
        // DisplayBackend declares them. The first one is the pointer that of() casts back.
        m_Record = DisplayBackend{this,          openAdapter,    closeAdapter, createDevice, destroyDevice,
                                  createContext, destroyContext, escape,       invalidate};
        // Started in the constructor's body, when all members watch reads are already initialised.
        m_Watcher = std::thread([this] { watch(); });
    }

    ~Impl()
    {
        {
            // Set under the lock, so the watcher cannot test the flag, miss the change and then
            // start its wait after the notification.
            std::lock_guard<std::mutex> lock(m_Lock);
            m_fStop = true;
        }
        m_Cond.notify_one();
        // The watcher must be gone before the events it resets are closed below.
        m_Watcher.join();
        // Contexts still open go before the devices they were created on. The statuses are
        // dropped, as nobody is left to receive them.
        for (auto &entry : m_Contexts)
        {
            HANDLE const hContext = entry.second.hContext;
            inProcess([&] { return m_Harness.DestroyContext(hContext); });
        }
        for (auto &entry : m_Devices)
        {
            HANDLE const hDevice = entry.second;
            inProcess([&] { return m_Harness.DestroyDevice(hDevice); });
        }
        // Only the process's event handles are closed here; the eventfd descriptors stay with the
        // caller.
        for (auto &[h, w] : m_Watched)
            m_pProc->Close(w.hEvent);
    }

    static Impl *of(void *pv) { return static_cast<Impl *>(pv); }

    /** Runs fn in the process's kernel context; its status. */
    template <typename Fn>
    NTSTATUS inProcess(Fn &&fn)
    {
        // CallKernel takes a plain function and one pointer, so the callable and its result travel
        // together in this record. It lives on this stack frame, so the callback has to finish
        // before CallKernel returns. If fn never runs, the status stays STATUS_UNSUCCESSFUL.
        struct Call
        {
            Fn *pFn;
            NTSTATUS rc;
        } c{&fn, STATUS_UNSUCCESSFUL};
        m_pProc->CallKernel([](void *pv) { static_cast<Call *>(pv)->rc = (*static_cast<Call *>(pv)->pFn)(); }, &c);
        return c.rc;
    }

    static QUILNTSTATUS openAdapter(void *pv, uint32_t *phAdapter, uint32_t *piSource)
    {
        Impl *p = of(pv);
        std::lock_guard<std::mutex> lock(p->m_Lock);
        *phAdapter = p->m_hNext++;
        *piSource = 0;
        // Adapters have no table entry; only the number of open ones is kept.
        p->m_cAdapters++;
        return STATUS_SUCCESS;
    }

    static QUILNTSTATUS closeAdapter(void *pv, uint32_t)
    {
        Impl *p = of(pv);
        std::lock_guard<std::mutex> lock(p->m_Lock);
        // The handle passed in is not looked at. After one open, a first close succeeds and a
        // second answers STATUS_INVALID_HANDLE.
        if (!p->m_cAdapters)
            return STATUS_INVALID_HANDLE;
        p->m_cAdapters--;
        return STATUS_SUCCESS;
    }

    static QUILNTSTATUS createDevice(void *pv, uint32_t, uint32_t *phDevice)
    {
        Impl *p = of(pv);
        HANDLE hDevice = nullptr;
        // The harness creates the device first, so a failure uses up no handle number and leaves
        // no table entry.
        NTSTATUS rc = p->inProcess([&] { return p->m_Harness.CreateDevice(&hDevice); });
        if (rc != STATUS_SUCCESS)
            return rc;
        std::lock_guard<std::mutex> lock(p->m_Lock);
        *phDevice = p->m_hNext++;
        p->m_Devices[*phDevice] = hDevice;
        return STATUS_SUCCESS;
    }

    static QUILNTSTATUS destroyDevice(void *pv, uint32_t h)
    {
        Impl *p = of(pv);
        HANDLE hDevice;
        {
            std::lock_guard<std::mutex> lock(p->m_Lock);
            auto it = p->m_Devices.find(h);
            if (it == p->m_Devices.end())
                return STATUS_INVALID_HANDLE;
            hDevice = it->second;
            // The entry goes before the harness is called, so a second destroy of the same handle
            // answers STATUS_INVALID_HANDLE whatever the first one returned.
            p->m_Devices.erase(it);
        }
        return p->inProcess([&] { return p->m_Harness.DestroyDevice(hDevice); });
    }

    static QUILNTSTATUS createContext(void *pv, const D3DKMT_CREATECONTEXT *pArgs, uint32_t *phContext)
    {
        Impl *p = of(pv);
        HANDLE hDevice;
        {
            std::lock_guard<std::mutex> lock(p->m_Lock);
            auto it = p->m_Devices.find(pArgs->hDevice);
            if (it == p->m_Devices.end())
                return STATUS_INVALID_HANDLE;
            // Copied out so that the lock can be dropped before the harness is entered.
            hDevice = it->second;
        }
        HANDLE hContext = nullptr;
        NTSTATUS rc = p->inProcess([&] {
            return p->m_Harness.CreateContext(hDevice, pArgs->NodeOrdinal, pArgs->Flags, pArgs->pPrivateDriverData,
                                              pArgs->PrivateDriverDataSize, &hContext);
        });
        if (rc != STATUS_SUCCESS)
            return rc;
        std::lock_guard<std::mutex> lock(p->m_Lock);
        *phContext = p->m_hNext++;
        p->m_Contexts[*phContext] = Context{hDevice, hContext};
        return STATUS_SUCCESS;
    }

    static QUILNTSTATUS destroyContext(void *pv, uint32_t h)
    {
        Impl *p = of(pv);
        HANDLE hContext;
        {
            std::lock_guard<std::mutex> lock(p->m_Lock);
            auto it = p->m_Contexts.find(h);
            if (it == p->m_Contexts.end())
                return STATUS_INVALID_HANDLE;
            hContext = it->second.hContext;
            // Removed first, as for devices, so the destructor will not destroy this context
            // again.
            p->m_Contexts.erase(it);
        }
        return p->inProcess([&] { return p->m_Harness.DestroyContext(hContext); });
    }

    static QUILNTSTATUS escape(void *pv, const D3DKMT_ESCAPE *pArgs)
    {
        Impl *p = of(pv);
        // A handle that is not in the tables is no error here: it reaches the harness as a null
        // HANDLE, which also covers escapes made without a device or context.
        HANDLE hDevice = nullptr, hContext = nullptr;
        {
            std::lock_guard<std::mutex> lock(p->m_Lock);
            auto itD = p->m_Devices.find(pArgs->hDevice);
            if (itD != p->m_Devices.end())
                hDevice = itD->second;
            auto itC = p->m_Contexts.find(pArgs->hContext);
            if (itC != p->m_Contexts.end())
                hContext = itC->second.hContext;
        }
        auto *pb = static_cast<uint8_t *>(pArgs->pPrivateDriverData);
        UINT const cb = pArgs->PrivateDriverDataSize;
        uint32_t uCode = 0;
        // The command code is the first four bytes of the private data. With a null or shorter
        // buffer uCode stays 0, and the buffer still goes to the harness.
        if (pb && cb >= sizeof(uCode))
            std::memcpy(&uCode, pb, sizeof(uCode));

        // A mapping with an eventfd gets an event of the process for the miniport to signal.
        if (uCode == QUILESC_HGBUF_ALLOC && cb == sizeof(QUILESC_HGBUF_ALLOC_DATA))
        {
            // The call works on a local copy, because the descriptor and type in it are replaced
            // for the driver and the caller must not see the replacement.
            QUILESC_HGBUF_ALLOC_DATA data;
            std::memcpy(&data, pb, sizeof(data));
            uint64_t const hCaller = data.desc.hSynch;
            uint32_t const enmCaller = data.desc.enmSynchType;
            PKEVENT pEvent = nullptr;
            HANDLE hEvent = nullptr;
            // With a zero hSynch or type NONE there is nothing to watch: pEvent stays null and the
            // registration below is skipped.
            if (hCaller && enmCaller != QUILUHGSMI_SYNCHOBJECT_TYPE_NONE)
            {
                hEvent = p->m_pProc->CreateEventHandle(&pEvent);
                data.desc.hSynch = uint64_t(uintptr_t(hEvent));
                data.desc.enmSynchType = QUILUHGSMI_SYNCHOBJECT_TYPE_EVENT;
            }
            NTSTATUS rc = p->inProcess([&] { return p->m_Harness.Escape(hDevice, hContext, &data, sizeof(data)); });
            // The caller's own values go back in before the copy out, so it sees only the results
            // the driver wrote, such as hAlloc.
            data.desc.hSynch = hCaller;
            data.desc.enmSynchType = enmCaller;
            std::memcpy(pb, &data, sizeof(data));
            if (pEvent)
            {
                std::lock_guard<std::mutex> lock(p->m_Lock);
                // The buffer handle exists only after success, so the event is registered now.
                // After a failure no table entry would own hEvent, so it is closed at once.
                if (rc == STATUS_SUCCESS)
                    p->m_Watched[data.desc.hAlloc] = Watched{pEvent, hEvent, int(hCaller)};
                else
                    p->m_pProc->Close(hEvent);
            }
            return rc;
        }
        NTSTATUS rc = p->inProcess([&] { return p->m_Harness.Escape(hDevice, hContext, pb, cb); });
        if (uCode == QUILESC_HGBUF_SUBMIT && rc == STATUS_SUCCESS)
        {
            {
                std::lock_guard<std::mutex> lock(p->m_Lock);
                // The new time moves the watcher from its 2 ms waits to close polling for the next
                // 100 ms; the notification ends a wait already in progress.
                p->m_tLastSubmit = std::chrono::steady_clock::now();
            }
            p->m_Cond.notify_one();
        }
        if (uCode == QUILESC_HGBUF_FREE && cb == sizeof(QUILESC_HGBUF_FREE_DATA) && rc == STATUS_SUCCESS)
        {
            // Read from the buffer after the call succeeded; a failed free leaves the event
            // watched.
            QUILESC_HGBUF_FREE_DATA data;
            std::memcpy(&data, pb, sizeof(data));
            std::lock_guard<std::mutex> lock(p->m_Lock);
            auto it = p->m_Watched.find(data.hAlloc);
            if (it != p->m_Watched.end())
            {
                // A last look before the event is closed: a signal set since the watcher's
                // previous round would otherwise be lost. The lock keeps the watcher away from the
                // entry meanwhile.
                passOn(it->second);
                p->m_pProc->Close(it->second.hEvent);
                p->m_Watched.erase(it);
            }
        }
        return rc;
    }

    static QUILNTSTATUS invalidate(void *pv, const D3DKMT_INVALIDATEACTIVEVIDPN *pArgs)
    {
        Impl *p = of(pv);
        return p->inProcess([&] {
            return p->m_Harness.InvalidateActiveVidPn(pArgs->pPrivateDriverData, pArgs->PrivateDriverDataSize);
        });
    }

    struct Context
    {
        HANDLE hDevice;
        HANDLE hContext;
    };
    // One mapped buffer's event: pEvent is the object to test, hEvent the process handle that must
    // be closed, fd the caller's descriptor, which is not owned.
    struct Watched
    {
        PKEVENT pEvent;
        HANDLE hEvent;
        int fd;
    };

    // Called with m_Lock held.
    static void passOn(const Watched &w)
    {
        // KeResetEvent returns the previous state and clears the event, so a signal set afterwards
        // is found in the next round. Three signals before one round add 1, not 3.
        if (KeResetEvent(w.pEvent))
        {
            // An eventfd takes an 8-byte integer and adds it to its counter.
            uint64_t const one = 1;
            if (write(w.fd, &one, sizeof(one)) != sizeof(one))
            {
                // A descriptor the caller closed: nobody waits for it.
            }
        }
    }

    /** Passes signals on: closely for a while after a submission, at a slow pace otherwise. */
    void watch()
    {
        // Held while m_Watched is walked; both branches below give it up, which lets escapes add
        // and remove entries.
        std::unique_lock<std::mutex> lock(m_Lock);
        while (!m_fStop)
        {
            for (auto &[h, w] : m_Watched)
                passOn(w);
            if (std::chrono::steady_clock::now() - m_tLastSubmit < std::chrono::milliseconds(100))
            {
                // yield does not release the mutex itself, so without this the loop would keep the
                // callbacks out during the whole 100 ms.
                lock.unlock();
                std::this_thread::yield();
                lock.lock();
            }
            else
                m_Cond.wait_for(lock, std::chrono::milliseconds(2));
        }
    }

    Harness &m_Harness;
    std::unique_ptr<ntsim::Process> m_pProc;
    DisplayBackend m_Record{};
    std::mutex m_Lock;
    // One counter serves adapters, devices and contexts, so the kinds do not share numbers: an
    // adapter may get 0x10000, its device 0x10001 and a context 0x10002.
    uint32_t m_hNext = 0x10000;
    unsigned m_cAdapters = 0;
    std::map<uint32_t, HANDLE> m_Devices;
    std::map<uint32_t, Context> m_Contexts;
    std::map<uint32_t, Watched> m_Watched;   ///< by buffer handle
    std::condition_variable m_Cond;
    std::chrono::steady_clock::time_point m_tLastSubmit{};
    std::atomic<bool> m_fStop{false};
    std::thread m_Watcher;
};

ThunkBackend::ThunkBackend(Harness &harness) : m_pImpl(std::make_unique<Impl>(harness)) {}

ThunkBackend::~ThunkBackend() = default;

// The record lives inside the Impl and points back to it, so it must not be used after the
// ThunkBackend is destroyed.
const DisplayBackend *ThunkBackend::Record() const
{
    return &m_pImpl->m_Record;
}

ntsim::Process &ThunkBackend::Process()
{
    return *m_pImpl->m_pProc;
}

} // namespace dxgksim
