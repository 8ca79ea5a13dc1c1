// QuillstoneErrorInfo: the error object that a failed API call leaves on the calling thread:
// result code, interface id and component of the failed call, a text and the error that was
// current before it. It is immutable after init and may be read from any thread.
//
// The interface derives from IErrorInfo, not IDispatch, so the object answers no IDispatch:
// no client calls through it and no type information exists.
#pragma once

#include <glue/com-ptr.h>
#include <glue/guid.h>
#include <glue/utf8str.h>

#include <com/object.h>
#include <QuilAPI.h>

class QuillstoneErrorInfo : public com::ComObjectRoot, public IQuillstoneErrorInfo
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr com::InterfaceEntry s_aMap[] = {
            com::interfaceEntry<QuillstoneErrorInfo, IErrorInfo, IQuillstoneErrorInfo>(),
            com::interfaceEntry<QuillstoneErrorInfo, IQuillstoneErrorInfo>(),
        };
        return s_aMap;
    }

    /** Stores the five fields; the next error is held. S_OK. */
    HRESULT init(HRESULT aResultCode, const com::Guid &aIID, const char *aComponent, const com::Utf8Str &aText,
                 IQuillstoneErrorInfo *aNext = nullptr);
    /** Takes a foreign error object's id, source and description, with the result code. E_FAIL for null. */
    HRESULT initFromErrorInfo(IErrorInfo *aInfo, HRESULT aResultCode = S_OK);

    // IErrorInfo
    HRESULT GetGUID(GUID *aGuid) override;
    HRESULT GetSource(BSTR *aSource) override;
    HRESULT GetDescription(BSTR *aDescription) override;
    HRESULT GetHelpFile(BSTR *aHelpFile) override;
    HRESULT GetHelpContext(DWORD *aHelpContext) override;

    // IQuillstoneErrorInfo
    HRESULT get_ResultCode(LONG *aResultCode) override;
    HRESULT get_InterfaceID(BSTR *aInterfaceID) override;
    HRESULT get_Component(BSTR *aComponent) override;
    HRESULT get_Text(BSTR *aText) override;
    HRESULT get_Next(IQuillstoneErrorInfo **aNext) override;

protected:
    QuillstoneErrorInfo() = default;
    ~QuillstoneErrorInfo() = default;

private:
    HRESULT m_resultCode = S_OK;
    com::Utf8Str m_strText;
    com::Guid m_IID;
    com::Utf8Str m_strComponent;
    ComPtr<IQuillstoneErrorInfo> m_pNext;
};
