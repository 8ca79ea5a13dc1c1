// The frame of the console's child objects (guest, keyboard, mouse, display, debugger, remote
// display information): made by the console's creators, initialised with the console and
// uninitialised by the console's uninit before it releases them.
#pragma once

#include <main/quillstone-base.h>

class Console;

template <class Interface>
class ConsoleChild : public QuillstoneBase, public Interface
{
public:
    /** Ready with its console; E_INVALIDARG for none, E_FAIL when not NotReady. */
    HRESULT init(Console *aParent);
    void uninit() override;
    Console *parent() const noexcept { return mParent; }

protected:
    ConsoleChild() = default;
    ~ConsoleChild() override = default;

private:
    Console *mParent = nullptr; // not counted: the console owns its children
};
