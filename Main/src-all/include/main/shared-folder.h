// SharedFolder: one folder of the host shared with a guest, in a machine's settings or in
// the global set of the root object.
#pragma once

#include <main/quillstone-base.h>

#include <com/dispatch-impl.h>
#include <QuilAPI.h>

#include <concepts>
#include <memory>

class Machine;
class Quillstone;
class Console;

class SharedFolder : public QuillstoneBase, public com::DispatchImpl<ISharedFolder>
{
public:
    QUIL_API_OBJECT(SharedFolder, ISharedFolder)

    /** For a machine's folder. E_FAIL when the object is not NotReady. */
    template <class TMachine>
        requires std::same_as<TMachine, Machine>
    HRESULT init(TMachine *aMachine, const com::Utf8Str &aName, const com::Utf8Str &aHostPath, bool aWritable,
                 bool aAutoMount, bool aFailOnError)
    {
        return initWithOwner(aMachine, aMachine, nullptr, aName, aHostPath, aWritable, aAutoMount, aFailOnError);
    }
    /** For a global folder of the root object. */
    template <class TRoot>
        requires std::same_as<TRoot, Quillstone>
    HRESULT init(TRoot *aQuillstone, const com::Utf8Str &aName, const com::Utf8Str &aHostPath, bool aWritable,
                 bool aAutoMount, bool aFailOnError)
    {
        return initWithOwner(aQuillstone, nullptr, aQuillstone, aName, aHostPath, aWritable, aAutoMount, aFailOnError);
    }
    /** For a transient folder of a console (the VM process's own). */
    template <class TConsole>
        requires std::same_as<TConsole, Console>
    HRESULT init(TConsole *aConsole, const com::Utf8Str &aName, const com::Utf8Str &aHostPath, bool aWritable,
                 bool aAutoMount, bool aFailOnError)
    {
        HRESULT const hrc = initWithOwner(aConsole, nullptr, nullptr, aName, aHostPath, aWritable, aAutoMount,
                                          aFailOnError);
        if (SUCCEEDED(hrc))
            m_pConsole = aConsole;
        return hrc;
    }
    /** A copy of another machine's folder. E_INVALIDARG (and an assertion error) for null aThat. */
    template <class TMachine>
        requires std::same_as<TMachine, Machine>
    HRESULT initCopy(TMachine *aMachine, SharedFolder *aThat)
    {
        if (!aThat)
        {
            reportAssertion("aThat", __FILE__, __LINE__, "SharedFolder::initCopy");
            return E_INVALIDARG;
        }
        return init(aMachine, aThat->getName(), aThat->getHostPath(), aThat->isWritable(), aThat->isAutoMounted(),
                    false);
    }
    /**
     * Checks and stores the folder's data: E_INVALIDARG for a missing parent, name or path,
     * and with aFailOnError for a path that is not absolute.
     */
    HRESULT protectedInit(QuillstoneBase *aParent, const com::Utf8Str &aName, const com::Utf8Str &aHostPath,
                          bool aWritable, bool aAutoMount, bool aFailOnError);
    void uninit() override;

    // Without locking: the name and host path never change after init.
    const com::Utf8Str &getName() const noexcept;
    const com::Utf8Str &getHostPath() const noexcept;
    bool isWritable() const noexcept;
    bool isAutoMounted() const noexcept;

    // ISharedFolder
    HRESULT get_Name(BSTR *aName) override;
    HRESULT get_HostPath(BSTR *aHostPath) override;
    /** Whether the host path can be resolved; otherwise the reason goes to LastAccessError. */
    HRESULT get_Accessible(BOOL *aAccessible) override;
    HRESULT get_Writable(BOOL *aWritable) override;
    HRESULT get_AutoMount(BOOL *aAutoMount) override;
    HRESULT get_LastAccessError(BSTR *aLastAccessError) override;

protected:
    SharedFolder();
    ~SharedFolder() override;

private:
    HRESULT initWithOwner(QuillstoneBase *aParent, Machine *aMachine, Quillstone *aQuillstone,
                          const com::Utf8Str &aName, const com::Utf8Str &aHostPath, bool aWritable, bool aAutoMount,
                          bool aFailOnError);

    struct Data;
    QuillstoneBase *m_pParent = nullptr;
    Machine *m_pMachine = nullptr;
    Quillstone *m_pQuillstone = nullptr;
    Console *m_pConsole = nullptr; ///< a console's transient folder; always null in the server
    std::unique_ptr<Data> m;
};
