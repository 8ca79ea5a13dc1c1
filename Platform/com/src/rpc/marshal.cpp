// Packing values by their descriptors. Scalars travel in their own size (booleans and
// enumerations as 32 bits), strings and GUIDs as the wire encoding has them, arrays as a null
// flag, a count and the elements, interfaces as references the connection resolves.
#include "marshal.h"

#include <com/safearray.h>

#include <cstring>
#include <new>

namespace com::rpc {

namespace {

// Size of one value in memory, used for scalars on the wire as well. The default covers the
// pointer-held kinds, String and Interface, whose in-memory size says nothing about their length
// in a message. encodeArray compares this size with the array's own element size.
size_t scalarSize(Type enmType) noexcept
{
    switch (enmType)
    {
        case Type::Octet: return 1;
        case Type::Short:
        case Type::UShort: return 2;
        case Type::Bool:
        case Type::Long:
        case Type::ULong:
        case Type::Enum: return 4;
        case Type::Long64:
        case Type::ULong64: return 8;
        case Type::Guid: return sizeof(GUID);
        default: return sizeof(void *);
    }
}

// Picks the element type by width and ownership, not by sign: Long, ULong, Bool and Enum all
// become VT_I4, and both 64-bit types VT_UI8. String and Interface need their own types, because
// these make SafeArrayDestroy free or release the elements.
VARTYPE arrayVarType(Type enmType) noexcept
{
    switch (enmType)
    {
        case Type::Octet: return VT_I1;
        case Type::Long64:
        case Type::ULong64: return VT_UI8;
        case Type::String: return VT_BSTR;
        case Type::Interface: return VT_UNKNOWN;
        default: return VT_I4;
    }
}

/** The interface id of an interface parameter (from another parameter for iid_is ones). */
const IID &paramIid(const MethodDesc &method, unsigned iParam, void **papvArgs)
{
    // The index is stored plus one so that 0 can mean "no such parameter": a value of 3 names
    // parameter 2. Without it the descriptor's fixed id is used, and IID_IUnknown when there is
    // none.
    const ParamDesc &param = method.paParams[iParam];
    if (param.iIidParamPlus1)
    {
        void *pvIid = papvArgs[param.iIidParamPlus1 - 1];
        if (!pvIid)
            throw BadArgument();
        return *static_cast<const GUID *>(pvIid);
    }
    return param.piid ? *param.piid : IID_IUnknown;
}

// pvValue is the address of the value, so a string arrives here as a pointer to a BSTR and an
// interface as a pointer to an interface pointer.
void encodeValue(Writer &writer, Connection &conn, Type enmType, const void *pvValue)
{
    switch (enmType)
    {
        case Type::String:
            writer.putBstr(*static_cast<const BSTR *>(pvValue));
            break;
        case Type::Interface:
            conn.marshalInterface(writer, *static_cast<IUnknown *const *>(pvValue));
            break;
        // A raw address has no meaning in another process, so it is refused here as a bad argument
        // and in decodeValue as a protocol error.
        case Type::OctetPtr:
            throw BadArgument();
        default:
            writer.putBytes(pvValue, scalarSize(enmType));
            break;
    }
}

/** Reads one value into pvValue (uninitialised storage of the value's type). */
void decodeValue(Reader &reader, Connection &conn, Type enmType, const IID &iid, void *pvValue)
{
    switch (enmType)
    {
        case Type::String:
        {
            BSTR bstr = reader.getBstr();
            // Copied with memcpy because the target is raw bytes, a slot or an array element, in
            // which no BSTR object exists yet. The string now belongs to that storage, and
            // freeValue or the array's destruction frees it.
            std::memcpy(pvValue, &bstr, sizeof(bstr));
            break;
        }
        case Type::Interface:
        {
            void *pv = conn.unmarshalInterface(reader, iid);
            std::memcpy(pvValue, &pv, sizeof(pv));
            break;
        }
        case Type::OctetPtr:
            throw ProtocolError("a memory address was sent");
        default:
            reader.getBytes(pvValue, scalarSize(enmType));
            break;
    }
}

/** Frees or releases what a value owns. */
void freeValue(Type enmType, void *pvValue) noexcept
{
    // Zeroed storage is valid input: SysFreeString accepts null and a null interface is skipped.
    // Scalars own nothing, so they fall through both branches.
    if (enmType == Type::String)
    {
        BSTR bstr;
        std::memcpy(&bstr, pvValue, sizeof(bstr));
        SysFreeString(bstr);
    }
    else if (enmType == Type::Interface)
    {
        IUnknown *p;
        std::memcpy(&p, pvValue, sizeof(p));
        if (p)
            p->Release();
    }
}

// Three Long elements take 17 bytes: the flag 1, a four-byte count of 3 and 12 bytes of data. A
// null array is the single byte 0, which keeps it distinct from an empty one, sent as flag 1 and
// count 0.
void encodeArray(Writer &writer, Connection &conn, Type enmType, SAFEARRAY *psa)
{
    if (!psa)
    {
        writer.putU8(0);
        return;
    }
    size_t const cbElement = scalarSize(enmType);
    // Neither the number of dimensions nor the lower bound is sent. The receiver builds a
    // one-dimensional array starting at 0, so other shapes are refused, and so are elements of
    // another width than the descriptor promises.
    if (SafeArrayGetDim(psa) != 1 || SafeArrayGetElemsize(psa) != cbElement)
        throw BadArgument();
    ULONG const cElements = psa->rgsabound[0].cElements;
    writer.putU8(1);
    writer.putU32(cElements);
    void *pvData = nullptr;
    if (FAILED(SafeArrayAccessData(psa, &pvData)))
        throw BadArgument();
    try
    {
        auto const *pb = static_cast<const uint8_t *>(pvData);
        // Strings and interfaces are stored as pointers, so each needs its own encoding; scalar
        // elements lie side by side and go out in one copy.
        if (enmType == Type::String || enmType == Type::Interface)
            for (ULONG i = 0; i < cElements; ++i)
                encodeValue(writer, conn, enmType, pb + i * cbElement);
        else
            writer.putBytes(pb, cElements * cbElement);
    }
    catch (...)
    {
        // The array belongs to the caller. A lock left behind by an exception would make its later
        // SafeArrayDestroy or SafeArrayRedim fail.
        SafeArrayUnaccessData(psa);
        throw;
    }
    SafeArrayUnaccessData(psa);
}

SAFEARRAY *decodeArray(Reader &reader, Connection &conn, Type enmType, const IID &iid)
{
    if (!reader.getU8())
        return nullptr;
    uint32_t const cElements = reader.getU32();
    size_t const cbElement = scalarSize(enmType);
    // Strings and references take at least their one-byte flag on the wire, other elements
    // their size: a count the rest of the message cannot hold is a lie, refused before the
    // array it names is made.
    size_t const cbMinWire = enmType == Type::String || enmType == Type::Interface ? 1 : cbElement;
    // With 40 bytes left, a count of 100 Long elements fails, as 40 / 4 allows only 10. Dividing
    // what is left, rather than multiplying the count, cannot overflow.
    if (cElements > reader.left() / cbMinWire)
        throw ProtocolError("array longer than its message");
    // The interface id is stored with the array, where SafeArrayGetIID finds it; other element
    // types have none to pass.
    SAFEARRAY *psa = SafeArrayCreateVectorEx(arrayVarType(enmType), 0, cElements,
                                             enmType == Type::Interface ? const_cast<IID *>(&iid) : nullptr);
    if (!psa)
        throw std::bad_alloc();
    void *pvData = nullptr;
    SafeArrayAccessData(psa, &pvData);
    try
    {
        auto *pb = static_cast<uint8_t *>(pvData);
        if (enmType == Type::String || enmType == Type::Interface)
            for (uint32_t i = 0; i < cElements; ++i)
                decodeValue(reader, conn, enmType, iid, pb + i * cbElement);
        else
            reader.getBytes(pb, cElements * cbElement);
    }
    catch (...)
    {
        // Elements not yet read are still null, which the array's destruction skips.
        SafeArrayUnaccessData(psa);
        // Must follow the unlock, since SafeArrayDestroy refuses a locked array. It also frees the
        // elements decoded before the failure.
        SafeArrayDestroy(psa);
        throw;
    }
    SafeArrayUnaccessData(psa);
    return psa;
}

void encodeParam(Writer &writer, Connection &conn, const ParamDesc &param, const void *pvValue)
{
    if (param.fArray)
        encodeArray(writer, conn, param.enmType, *static_cast<SAFEARRAY *const *>(pvValue));
    else
        encodeValue(writer, conn, param.enmType, pvValue);
}

void decodeParam(Reader &reader, Connection &conn, const ParamDesc &param, const IID &iid, void *pvValue)
{
    if (param.fArray)
    {
        SAFEARRAY *psa = decodeArray(reader, conn, param.enmType, iid);
        std::memcpy(pvValue, &psa, sizeof(psa));
    }
    else
        decodeValue(reader, conn, param.enmType, iid, pvValue);
}

// Counterpart of decodeParam. A null array is skipped, so a zeroed slot that was never filled can
// be passed.
void freeParam(const ParamDesc &param, void *pvValue) noexcept
{
    if (param.fArray)
    {
        SAFEARRAY *psa;
        std::memcpy(&psa, pvValue, sizeof(psa));
        if (psa)
            SafeArrayDestroy(psa);
    }
    else
        freeValue(param.enmType, pvValue);
}

// An array parameter is held as one pointer, whatever its element type.
size_t paramSize(const ParamDesc &param) noexcept
{
    return param.fArray ? sizeof(SAFEARRAY *) : scalarSize(param.enmType);
}

} // namespace

uint32_t nullOutMask(const MethodDesc &method, void **papvArgs) noexcept
{
    uint32_t fMask = 0;
    // The limit of 32 keeps the shift within the mask's width. With null pointers for out
    // parameters 1 and 3 the mask is 2 + 8 = 10, and decodeIn then hands the method null in those
    // two places.
    for (unsigned i = 0; i < method.cParams && i < 32; ++i)
        if (method.paParams[i].enmDir == Dir::Out && !papvArgs[i])
            fMask |= 1u << i;
    return fMask;
}

void encodeInArgs(Writer &writer, Connection &conn, const MethodDesc &method, void **papvArgs)
{
    // Values carry no names or indexes on the wire, so this order must stay the one in which
    // StubArgs::decodeIn reads.
    for (unsigned i = 0; i < method.cParams; ++i)
        if (method.paParams[i].enmDir == Dir::In)
            encodeParam(writer, conn, method.paParams[i], papvArgs[i]);
}

void decodeOutArgs(Reader &reader, Connection &conn, const MethodDesc &method, void **papvArgs)
{
    for (unsigned i = 0; i < method.cParams; ++i)
    {
        const ParamDesc &param = method.paParams[i];
        // Skips the same parameters as encodeOut, which wrote nothing for them; reading one would
        // shift all later values.
        if (param.enmDir != Dir::Out || !papvArgs[i])
            continue;
        decodeParam(reader, conn, param, paramIid(method, i, papvArgs), papvArgs[i]);
    }
}

void clearOutArgs(const MethodDesc &method, void **papvArgs) noexcept
{
    for (unsigned i = 0; i < method.cParams; ++i)
        if (method.paParams[i].enmDir == Dir::Out && papvArgs[i])
            std::memset(papvArgs[i], 0, paramSize(method.paParams[i]));
}

// The pointers start as null, so destruction before decodeIn frees nothing. The slots are never
// resized afterwards, because m_apvArgs points into them.
StubArgs::StubArgs(const MethodDesc &method)
    : m_method(method), m_aSlots(method.cParams), m_apvArgs(method.cParams, nullptr)
{
}

StubArgs::~StubArgs()
{
    for (unsigned i = 0; i < m_method.cParams; ++i)
        if (m_apvArgs[i])
            freeParam(m_method.paParams[i], m_aSlots[i].ab);
}

void StubArgs::decodeIn(Reader &reader, Connection &conn, uint32_t fNullOuts)
{
    // Out slots first: an iid_is parameter may come after the interface it describes.
    for (unsigned i = 0; i < m_method.cParams; ++i)
    {
        const ParamDesc &param = m_method.paParams[i];
        // Zeroed so that an out value the method never sets is encoded and freed as null or 0.
        std::memset(m_aSlots[i].ab, 0, sizeof(m_aSlots[i].ab));
        if (param.enmDir == Dir::Out && !(i < 32 && (fNullOuts & (1u << i))))
            m_apvArgs[i] = m_aSlots[i].ab;
    }
    for (unsigned i = 0; i < m_method.cParams; ++i)
    {
        const ParamDesc &param = m_method.paParams[i];
        if (param.enmDir != Dir::In)
            continue;
        // An in interface whose id comes from an earlier guid parameter.
        const IID &iid = param.iIidParamPlus1 ? *reinterpret_cast<const GUID *>(m_aSlots[param.iIidParamPlus1 - 1].ab)
                                              : (param.piid ? *param.piid : IID_IUnknown);
        decodeParam(reader, conn, param, iid, m_aSlots[i].ab);
        // Set only after decoding succeeded. If decodeParam throws, the pointer stays null and the
        // destructor leaves that slot alone.
        m_apvArgs[i] = m_aSlots[i].ab;
    }
}

void StubArgs::encodeOut(Writer &writer, Connection &conn)
{
    for (unsigned i = 0; i < m_method.cParams; ++i)
    {
        const ParamDesc &param = m_method.paParams[i];
        if (param.enmDir != Dir::Out || !m_apvArgs[i])
            continue;
        // The slot keeps its value after writing, and the destructor frees it together with the in
        // values.
        encodeParam(writer, conn, param, m_aSlots[i].ab);
    }
}

} // namespace com::rpc
