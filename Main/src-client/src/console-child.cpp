// The frame of the console's child objects, instantiated for the six children.
#include <client/console-child.h>

#include <main/auto-init-scope.h>

#include <QuilAPINotImpl.h>

template <class Interface>
HRESULT ConsoleChild<Interface>::init(Console *aParent)
{
    if (!aParent)
        return E_INVALIDARG;
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    mParent = aParent;
    autoInitScope.markSucceeded();
    return S_OK;
}

template <class Interface>
void ConsoleChild<Interface>::uninit()
{
    AutoUninitScope autoUninitScope(this);
    if (autoUninitScope.isUninitDone())
        return;
    mParent = nullptr;
}

template class ConsoleChild<quilapifake::IGuestNotImpl>;
template class ConsoleChild<quilapifake::IKeyboardNotImpl>;
template class ConsoleChild<quilapifake::IMouseNotImpl>;
template class ConsoleChild<quilapifake::IDisplayNotImpl>;
template class ConsoleChild<quilapifake::IMachineDebuggerNotImpl>;
template class ConsoleChild<quilapifake::IQRDEServerInfoNotImpl>;
