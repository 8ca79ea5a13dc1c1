// Objects: reference counts, handles per process, and callback objects.
#include "kernel.h"

#include <nt/ob.h>
#include <nt/rtl.h>

#include <list>
#include <map>

namespace ntsim::detail {

ObjType g_TypeEvent{"Event"}, g_TypeSemaphore{"Semaphore"}, g_TypeThread{"Thread"}, g_TypeFile{"File"},
    g_TypeProcess{"Process"}, g_TypeCallback{"Callback"}, g_TypeKey{"Key"}, g_TypeDevice{"Device"};

namespace {

// The book entry of a registered object, found by its address in g_Objects. The entry exists only
// while cRefs is above zero, and both change under g_ObjLock.
struct Obj
{
    ObjType *pType;
    long cRefs;
    // May be empty: the last dereference then only removes the entry and frees nothing.
    std::function<void(void *)> deleter;
};

// One entry of the handle table. It accounts for one reference on pv, taken by HandleCreate and
// given back by HandleClose.
struct Handle
{
    void *pv;
    _KPROCESS *pOwner;                     // null: a kernel handle
};

// Kernel handles have the top bit set, as on the platform.
constexpr uintptr_t kKernelHandleBit = uintptr_t(1) << (sizeof(uintptr_t) * 8 - 1);

// Guards both tables and the handle counter. It is not recursive, and ObfReferenceObject and
// ObfDereferenceObject take it themselves, so neither may be called with it held.
std::mutex g_ObjLock;
std::map<void *, Obj> g_Objects;
std::map<uintptr_t, Handle> g_Handles;
// One counter serves kernel and process handles alike and steps by 4: 0x104, 0x108, 0x10C. A
// number is not given out again after its handle is closed.
uintptr_t g_uNextHandle = 0x104;

} // namespace

void ObjInsert(void *pv, ObjType *pType, std::function<void(void *)> deleter)
{
    std::lock_guard<std::mutex> lock(g_ObjLock);
    g_Objects[pv] = Obj{pType, 1, std::move(deleter)};
}

// Later references and dereferences of the address find no entry and do nothing.
void ObjForget(void *pv)
{
    std::lock_guard<std::mutex> lock(g_ObjLock);
    g_Objects.erase(pv);
}

ObjType *ObjTypeOf(void *pv)
{
    std::lock_guard<std::mutex> lock(g_ObjLock);
    auto it = g_Objects.find(pv);
    return it == g_Objects.end() ? nullptr : it->second.pType;
}

HANDLE HandleCreate(void *pvObject, _KPROCESS *pOwner)
{
    // Before the lock, because this call takes g_ObjLock itself.
    ObfReferenceObject(pvObject);
    std::lock_guard<std::mutex> lock(g_ObjLock);
    uintptr_t u = g_uNextHandle;
    g_uNextHandle += 4;
    // With 64-bit pointers a kernel handle made from 0x104 becomes 0x8000000000000104; a process
    // handle stays 0x104.
    if (!pOwner)
        u |= kKernelHandleBit;
    g_Handles[u] = Handle{pvObject, pOwner};
    return reinterpret_cast<HANDLE>(u);
}

void *HandleLookup(HANDLE h, _KPROCESS *pOwner)
{
    void *pv;
    {
        std::lock_guard<std::mutex> lock(g_ObjLock);
        auto it = g_Handles.find(reinterpret_cast<uintptr_t>(h));
        // A kernel handle (null owner in the table) is found whatever pOwner is. A process's
        // handle is found only for that process, so a null pOwner finds kernel handles alone.
        if (it == g_Handles.end() || (it->second.pOwner && it->second.pOwner != pOwner))
            return nullptr;
        pv = it->second.pv;
    }
    ObfReferenceObject(pv);
    return pv;
}

NTSTATUS HandleClose(HANDLE h, _KPROCESS *pOwner)
{
    void *pv;
    {
        std::lock_guard<std::mutex> lock(g_ObjLock);
        auto it = g_Handles.find(reinterpret_cast<uintptr_t>(h));
        if (it == g_Handles.end() || (it->second.pOwner && it->second.pOwner != pOwner))
            return STATUS_INVALID_HANDLE;
        pv = it->second.pv;
        g_Handles.erase(it);
    }
    // Outside the lock: this may be the last reference, and the deleter then runs in this call.
    ObfDereferenceObject(pv);
    return STATUS_SUCCESS;
}

std::vector<HANDLE> HandlesOf(_KPROCESS *pOwner)
{
    std::vector<HANDLE> v;
    std::lock_guard<std::mutex> lock(g_ObjLock);
    // A null pOwner lists the kernel handles. The map's order gives ascending handle values.
    for (auto &[u, h] : g_Handles)
        if (h.pOwner == pOwner)
            v.push_back(reinterpret_cast<HANDLE>(u));
    return v;
}

// Declared ahead because its body deletes callback objects, which needs the full type defined
// further down.
void CallbacksReset();

void ObjReset()
{
    // Objects outlive a stop (a test thread keeps its thread record); handles and named
    // callback objects do not.
    {
        std::lock_guard<std::mutex> lock(g_ObjLock);
        // No deleter runs here; the references the handles held stay counted.
        g_Handles.clear();
    }
    CallbacksReset();
}

} // namespace ntsim::detail

using namespace ntsim::detail;

/** A callback object and its registrations. */
struct _CALLBACK_OBJECT
{
    std::mutex lock;
    // Fixed by the call that creates the object; when false, a second registration is refused
    // while one exists.
    bool fMultiple = true;
    struct Reg
    {
        PCALLBACK_FUNCTION pfn;
        PVOID pvCtx;
    };
    // A list, because each registration record keeps a pointer to its element, which must stay
    // valid while others come and go.
    std::list<Reg> regs;
};

namespace {
// Taken before g_ObjLock where both are held (ExCreateCallback registers the new object under it).
std::mutex g_CallbackLock;
std::map<std::u16string, _CALLBACK_OBJECT *> g_Callbacks;
} // namespace

namespace ntsim {

namespace detail {
void CallbacksReset()
{
    std::map<std::u16string, _CALLBACK_OBJECT *> callbacks;
    {
        std::lock_guard<std::mutex> lock(g_CallbackLock);
        callbacks.swap(g_Callbacks);
    }
    for (auto &[name, p] : callbacks)
    {
        {
            std::lock_guard<std::mutex> lock(g_ObjLock);
            // The entry is erased whatever its count, since callers of ExCreateCallback may still
            // hold references. Their pointers are dead once the object is deleted below.
            g_Objects.erase(p);
        }
        delete p;
    }
}
} // namespace detail

void NotifyCallback(const char16_t *pwszName, PVOID pvArg1, PVOID pvArg2)
{
    _CALLBACK_OBJECT *p;
    {
        std::lock_guard<std::mutex> lock(g_CallbackLock);
        auto it = g_Callbacks.find(pwszName);
        if (it == g_Callbacks.end())
            return;
        p = it->second;
    }
    // Called after g_CallbackLock is released, so a callback routine may itself call
    // ExCreateCallback.
    ExNotifyCallback(p, pvArg1, pvArg2);
}

} // namespace ntsim

// These exported types are the addresses of the ObjType records; ObReferenceObjectByHandle casts
// them back and compares by address.
POBJECT_TYPE ExEventObjectType = reinterpret_cast<POBJECT_TYPE>(&g_TypeEvent);
POBJECT_TYPE ExSemaphoreObjectType = reinterpret_cast<POBJECT_TYPE>(&g_TypeSemaphore);
POBJECT_TYPE PsThreadType = reinterpret_cast<POBJECT_TYPE>(&g_TypeThread);
POBJECT_TYPE IoFileObjectType = reinterpret_cast<POBJECT_TYPE>(&g_TypeFile);

extern "C" {

NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK, POBJECT_TYPE ObjectType, KPROCESSOR_MODE AccessMode,
                                   PVOID *Object, PVOID) noexcept
{
    // A kernel handle handed in from user mode names nothing there.
    if (AccessMode == UserMode && (reinterpret_cast<uintptr_t>(Handle) & kKernelHandleBit))
        return STATUS_INVALID_HANDLE;
    // User mode searches as the current process. Kernel mode searches the kernel handles first,
    // then retries with the current process's own.
    _KPROCESS *pOwner = AccessMode == UserMode ? CurThread()->pProcess : nullptr;
    void *pv = HandleLookup(Handle, pOwner);
    if (!pv && AccessMode == KernelMode)
        pv = HandleLookup(Handle, CurThread()->pProcess);
    if (!pv)
        return STATUS_INVALID_HANDLE;
    // A null ObjectType accepts an object of whatever type. On a mismatch the reference
    // HandleLookup added must be given back.
    if (ObjectType && reinterpret_cast<ObjType *>(ObjectType) != ObjTypeOf(pv))
    {
        ObfDereferenceObject(pv);
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    *Object = pv;
    return STATUS_SUCCESS;
}

void ObfReferenceObject(PVOID Object) noexcept
{
    std::lock_guard<std::mutex> lock(g_ObjLock);
    auto it = g_Objects.find(Object);
    if (it != g_Objects.end())
        it->second.cRefs++;
}

void ObfDereferenceObject(PVOID Object) noexcept
{
    std::function<void(void *)> deleter;
    {
        std::lock_guard<std::mutex> lock(g_ObjLock);
        auto it = g_Objects.find(Object);
        if (it == g_Objects.end())
            return;
        if (--it->second.cRefs > 0)
            return;
        // The deleter is moved out and run after the lock is left, so that it may use the object
        // calls itself. With two references the first call returns above at count 1; the second
        // reaches this point.
        deleter = std::move(it->second.deleter);
        g_Objects.erase(it);
    }
    if (deleter)
        deleter(Object);
}

NTSTATUS ZwClose(HANDLE Handle) noexcept
{
    // A process's handle fails this first try with STATUS_INVALID_HANDLE and is closed by the
    // second.
    NTSTATUS rc = HandleClose(Handle, nullptr);
    return rc == STATUS_SUCCESS ? rc : HandleClose(Handle, CurThread()->pProcess);
}

NTSTATUS ExCreateCallback(PCALLBACK_OBJECT *CallbackObject, POBJECT_ATTRIBUTES ObjectAttributes, BOOLEAN Create,
                          BOOLEAN AllowMultipleCallbacks) noexcept
{
    if (!ObjectAttributes || !ObjectAttributes->ObjectName)
        return STATUS_INVALID_PARAMETER;
    std::u16string name = ToU16(ObjectAttributes->ObjectName);
    // Held from the search to the insertion, so two threads creating the same name get one object.
    std::lock_guard<std::mutex> lock(g_CallbackLock);
    auto it = g_Callbacks.find(name);
    if (it == g_Callbacks.end())
    {
        if (!Create)
            return STATUS_OBJECT_NAME_NOT_FOUND;
        auto *p = new _CALLBACK_OBJECT();
        p->fMultiple = AllowMultipleCallbacks;
        it = g_Callbacks.emplace(name, p).first;
        ObjInsert(p, &g_TypeCallback, nullptr);   // named objects stay for the process's life
    }
    // The caller's own reference, on top of the one from ObjInsert: a new object leaves here with
    // a count of 2, and a caller's dereference brings it back to 1.
    ObfReferenceObject(it->second);
    *CallbackObject = it->second;
    return STATUS_SUCCESS;
}

PVOID ExRegisterCallback(PCALLBACK_OBJECT CallbackObject, PCALLBACK_FUNCTION CallbackFunction,
                         PVOID CallbackContext) noexcept
{
    std::lock_guard<std::mutex> lock(CallbackObject->lock);
    if (!CallbackObject->fMultiple && !CallbackObject->regs.empty())
        return nullptr;
    CallbackObject->regs.push_back({CallbackFunction, CallbackContext});
    // The returned record pairs the object with its list element; ExUnregisterCallback frees it,
    // so it can be used only once.
    auto *pReg = new std::pair<PCALLBACK_OBJECT, _CALLBACK_OBJECT::Reg *>(CallbackObject, &CallbackObject->regs.back());
    return pReg;
}

void ExUnregisterCallback(PVOID CbRegistration) noexcept
{
    auto *pReg = static_cast<std::pair<PCALLBACK_OBJECT, _CALLBACK_OBJECT::Reg *> *>(CbRegistration);
    {
        std::lock_guard<std::mutex> lock(pReg->first->lock);
        // Matched by address, not content: the same routine and context may be registered twice,
        // and only this registration must go.
        pReg->first->regs.remove_if([&](const _CALLBACK_OBJECT::Reg &r) { return &r == pReg->second; });
    }
    delete pReg;
}

void ExNotifyCallback(PVOID CallbackObject, PVOID Argument1, PVOID Argument2) noexcept
{
    auto *p = static_cast<_CALLBACK_OBJECT *>(CallbackObject);
    std::vector<_CALLBACK_OBJECT::Reg> regs;
    {
        std::lock_guard<std::mutex> lock(p->lock);
        // Routines run from a copy with the lock released, so they may register or unregister on
        // this object. One registered meanwhile is first called at the next notification.
        regs.assign(p->regs.begin(), p->regs.end());
    }
    for (auto &r : regs)
        r.pfn(r.pvCtx, Argument1, Argument2);
}

} // extern "C"
