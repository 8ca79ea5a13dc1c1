// EventDesc: builds one event object of a concrete type (32 to 71) with its attribute values,
// to be fired on a source:
//
//     EventDesc evDesc;
//     evDesc.init(pSource, QuilEventType_OnMachineStateChanged, bstrMachineId, MachineState_Running);
//     BOOL fDelivered = FALSE;
//     evDesc.fire(0, &fDelivered);
//
// The values follow the event's attribute order, base attributes first (MachineId, then
// SnapshotId). Each value is checked against the event's attribute table: a value of the
// wrong kind or count makes init fail with E_INVALIDARG and create nothing.
#pragma once

#include <glue/com-ptr.h>

#include <com/safearray.h>
#include <QuilAPI.h>

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <type_traits>

namespace com {
class Bstr;
}

/** One attribute value as the caller gave it. */
class EventArg
{
public:
    enum Kind : uint8_t
    {
        Null,      ///< a null pointer: fits a string, an interface or an array
        String,
        Int32,
        Int64,
        Interface,
        Array,
    };

    EventArg(std::nullptr_t) noexcept {}
    EventArg(const OLECHAR *pwsz) noexcept : m_enmKind(pwsz ? String : Null) { m_u.pwsz = pwsz; }
    EventArg(const com::Bstr &rStr) noexcept;
    template <class I>
        requires std::derived_from<I, IUnknown>
    EventArg(I *pIface) noexcept : m_enmKind(pIface ? Interface : Null)
    {
        m_u.pUnk = pIface;
    }
    EventArg(SAFEARRAY *psa) noexcept : m_enmKind(psa ? Array : Null) { m_u.psa = psa; }
    template <class T>
        requires(std::is_integral_v<T> || std::is_enum_v<T>)
    EventArg(T value) noexcept : m_enmKind(sizeof(T) > 4 ? Int64 : Int32)
    {
        m_u.i64 = sizeof(T) > 4 ? static_cast<int64_t>(value) : static_cast<int64_t>(static_cast<int32_t>(value));
    }

    Kind kind() const noexcept { return m_enmKind; }
    CBSTR string() const noexcept { return m_enmKind == String ? m_u.pwsz : nullptr; }
    /** The low 32 bits of the value. */
    int32_t int32() const noexcept { return static_cast<int32_t>(m_u.i64); }
    int64_t int64() const noexcept { return m_u.i64; }
    IUnknown *iface() const noexcept { return m_enmKind == Interface ? m_u.pUnk : nullptr; }
    SAFEARRAY *array() const noexcept { return m_enmKind == Array ? m_u.psa : nullptr; }

private:
    Kind m_enmKind = Null;
    union
    {
        const OLECHAR *pwsz;
        int64_t i64;
        IUnknown *pUnk;
        SAFEARRAY *psa;
    } m_u{};
};

class EventDesc
{
public:
    EventDesc() = default;
    ~EventDesc();
    EventDesc(const EventDesc &) = delete;
    EventDesc &operator=(const EventDesc &) = delete;

    /**
     * Stores the source (also for a type without a class), then creates the event of aType
     * with the values. S_OK also for a type outside 32 to 71 (nothing is created then);
     * E_INVALIDARG for values that do not fit the type; a creation failure is returned and
     * the previous event kept.
     */
    template <class... Args>
    HRESULT init(IEventSource *aSource, QuilEventType aType, const Args &...aArgs)
    {
        EventArg const aValues[] = {EventArg(aArgs)..., EventArg(nullptr)};
        return initV(aSource, aType, std::span<const EventArg>(aValues, sizeof...(Args)));
    }
    HRESULT initV(IEventSource *aSource, QuilEventType aType, std::span<const EventArg> aValues);

    /**
     * Refills a held mouse event (type 65) for another firing: its generation goes up by one
     * and the six values replace the old ones. S_OK without effect for another type; E_FAIL
     * when no mouse event is held; E_INVALIDARG for values that do not fit.
     */
    template <class... Args>
    HRESULT reinit(QuilEventType aType, const Args &...aArgs)
    {
        EventArg const aValues[] = {EventArg(aArgs)..., EventArg(nullptr)};
        return reinitV(aType, std::span<const EventArg>(aValues, sizeof...(Args)));
    }
    HRESULT reinitV(QuilEventType aType, std::span<const EventArg> aValues);

    /**
     * FireEvent on the source with the event; *pfDelivered false and S_OK when either is
     * missing.
     */
    HRESULT fire(LONG aTimeout, BOOL *pfDelivered = nullptr);

    IEvent *event() const noexcept { return mEvent; }
    IEventSource *source() const noexcept { return mEventSource; }

private:
    // Released source first, then the event.
    ComPtr<IEvent> mEvent;
    ComPtr<IEventSource> mEventSource;
};

/** The kinds of value each attribute of an event takes, in init order. */
enum class EventAttrKind : uint8_t
{
    String,
    Int32,
    Int64,
    Interface,
    ByteArray,
    Int32Array,
};

/** The attribute table of one concrete event type; null for a type without a class. */
struct EventTypeInfo
{
    QuilEventType type;
    const char *pszClass;
    const IID *piid;
    std::span<const EventAttrKind> attrs;
};
const EventTypeInfo *eventTypeInfo(QuilEventType aType) noexcept;
