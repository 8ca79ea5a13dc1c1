// ISupportErrorInfo: tells a caller whether a failed call through one of the object's
// interfaces leaves an error object on the thread.
#pragma once

#include <com/unknown.h>

struct ISupportErrorInfo : IUnknown
{
    /** S_OK when calls through the interface set error objects, S_FALSE otherwise. */
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;
};

inline constexpr IID IID_ISupportErrorInfo = {0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
template <>
struct ComIIDOf<ISupportErrorInfo>
{
    static constexpr const IID &iid = IID_ISupportErrorInfo;
};
