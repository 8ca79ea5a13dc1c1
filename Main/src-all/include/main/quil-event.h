// QuilEvent and QuilVetoEvent: the state every API event shares (its type, its source,
// whether its firer waits and whether it was processed) and the vetoes of the events that
// listeners may object to. The generated event classes hold one of these and pass the
// IEvent and IVetoEvent members on to it.
#pragma once

#include <main/quillstone-base.h>

#include <com/dispatch-impl.h>
#include <QuilAPI.h>

#include <memory>

class QuilEvent : public QuillstoneBase, public com::DispatchImpl<IEvent>
{
public:
    QUIL_API_OBJECT(QuilEvent, IEvent)

    HRESULT FinalConstruct() noexcept;
    void FinalRelease() noexcept;

    /** Once, by the code that creates the event. E_INVALIDARG for a null source. */
    HRESULT init(IEventSource *aSource, QuilEventType aType, BOOL aWaitable);
    /** Safe to call twice; the object stays usable and reads as processed afterwards. */
    void uninit() override;

    // IEvent
    HRESULT get_Type(QuilEventType *aType) override;
    HRESULT get_Source(IEventSource **aSource) override;
    HRESULT get_Waitable(BOOL *aWaitable) override;
    HRESULT SetProcessed() override;
    HRESULT WaitProcessed(LONG aTimeout, BOOL *aResult) override;

protected:
    QuilEvent();
    ~QuilEvent() override;

private:
    struct Data;
    std::unique_ptr<Data> m;
};

class QuilVetoEvent : public QuilEvent, public com::DispatchImpl<IVetoEvent>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override
    {
        return com::interfaceSupportsErrorInfo(interfaceMap(), riid);
    }
    const IID &getClassIID() const override { return comIIDOf<IVetoEvent>(); }
    const char *getComponentName() const override { return "QuilVetoEvent"; }

    HRESULT FinalConstruct() noexcept;
    void FinalRelease() noexcept;

    /** Veto events are always waitable. */
    HRESULT init(IEventSource *aSource, QuilEventType aType);
    void uninit() override;

    // IEvent, through either interface
    HRESULT get_Type(QuilEventType *aType) override { return QuilEvent::get_Type(aType); }
    HRESULT get_Source(IEventSource **aSource) override { return QuilEvent::get_Source(aSource); }
    HRESULT get_Waitable(BOOL *aWaitable) override { return QuilEvent::get_Waitable(aWaitable); }
    HRESULT SetProcessed() override { return QuilEvent::SetProcessed(); }
    HRESULT WaitProcessed(LONG aTimeout, BOOL *aResult) override { return QuilEvent::WaitProcessed(aTimeout, aResult); }

    // IVetoEvent
    HRESULT AddVeto(BSTR aReason) override;
    HRESULT IsVetoed(BOOL *aResult) override;
    HRESULT GetVetos(SAFEARRAY **aResult) override;

protected:
    QuilVetoEvent();
    ~QuilVetoEvent() override;

private:
    struct VetoData;
    std::unique_ptr<VetoData> mVeto;
};
