// The scoped VM users of the console: an operation that uses the monitor's VM handles holds
// one, so that power-down waits for it before the VM is destroyed.
#pragma once

#include <com/hresult.h>

class Console;
struct UVM;
struct VM;

/** One VM user for the scope (or until release). */
class AutoVMUser
{
public:
    AutoVMUser(Console *pConsole, bool fQuiet = false);
    ~AutoVMUser() { release(); }
    AutoVMUser(const AutoVMUser &) = delete;
    AutoVMUser &operator=(const AutoVMUser &) = delete;

    HRESULT rc() const noexcept { return m_hrc; }
    bool isOk() const noexcept { return SUCCEEDED(m_hrc); }
    /** Gives the user back now; the destructor then does nothing. */
    void release();

private:
    Console *m_pConsole;
    HRESULT m_hrc;
};

/**
 * A VM user plus the VM handles: the shared handle and a retained user-mode handle, both null
 * unless everything succeeded. The reporting form sets error information on the console, the
 * quiet form gives the bare E_ACCESSDENIED. After an early release it reports E_FAIL.
 */
class SafeVMPointer
{
public:
    SafeVMPointer(Console *pConsole, bool fQuiet = false);
    ~SafeVMPointer() { release(); }
    SafeVMPointer(const SafeVMPointer &) = delete;
    SafeVMPointer &operator=(const SafeVMPointer &) = delete;

    HRESULT rc() const noexcept { return m_hrc; }
    bool isOk() const noexcept { return SUCCEEDED(m_hrc); }
    VM *vm() const noexcept { return m_pVM; }
    UVM *uvm() const noexcept { return m_pUVM; }
    /** Releases the handles and the user now, each at most once. */
    void release();

private:
    Console *m_pConsole;
    HRESULT m_hrc;
    bool m_fUserAdded = false;
    VM *m_pVM = nullptr;
    UVM *m_pUVM = nullptr;
};

/** A quiet SafeVMPointer: probes whether the VM is there without touching error information. */
class SafeVMPointerQuiet : public SafeVMPointer
{
public:
    explicit SafeVMPointerQuiet(Console *pConsole) : SafeVMPointer(pConsole, true) {}
};
