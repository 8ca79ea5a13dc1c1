// Descriptor reads: any descriptor into the caller's buffer, and the language id and string
// descriptors through a temporary buffer.
//
// Linux notes:
// - String descriptors are handed back as UTF-8 (the host's text here) rather than in an ANSI
//   code page: the UTF-16 text is converted by the runtime, cut at a whole character so that
//   it fits the caller's buffer with its NUL; text that does not convert (a lone surrogate)
//   gives STATUS_UNMAPPABLE_CHARACTER and an empty string.
#include <quilusb/QuilUsbReq.h>

#include "QuilUsbReqInternal.h"

#include <usb/descriptors.h>
#include <usb/urb.h>

#include <rt/utf16.h>

#include <nt/ex.h>

#include <cstring>

namespace {

/** The size of the buffer language id and string reads go through: the largest bLength. */
constexpr ULONG kcbQuilUsbReqStringBuf = 255;

/** RAII for a zeroed temporary buffer from the routines' pool. */
class QuilUsbReqTmpBuf
{
public:
    explicit QuilUsbReqTmpBuf(ULONG cb) noexcept
        : m_pb(static_cast<uint8_t *>(ExAllocatePoolWithTag(NonPagedPool, cb, QUILUSBREQ_TAG_URB)))
    {
        if (m_pb)
            memset(m_pb, 0, cb);
    }
    ~QuilUsbReqTmpBuf()
    {
        if (m_pb)
            ExFreePoolWithTag(m_pb, QUILUSBREQ_TAG_URB);
    }
    QuilUsbReqTmpBuf(const QuilUsbReqTmpBuf &) = delete;
    QuilUsbReqTmpBuf &operator=(const QuilUsbReqTmpBuf &) = delete;

    uint8_t *get() const noexcept { return m_pb; }

private:
    uint8_t *m_pb;
};

/** Reads a string descriptor (index 0: the language ids) and checks that it holds anything. */
NTSTATUS QuilUsbReqReadStringDesc(PDEVICE_OBJECT pDevObj, uint8_t *pb, UCHAR iIndex, USHORT idLang,
                                  ULONG cMsTimeout) noexcept
{
    NTSTATUS rc = QuilUsbReqGetDescriptor(pDevObj, pb, kcbQuilUsbReqStringBuf, USB_STRING_DESCRIPTOR_TYPE, iIndex,
                                          idLang, cMsTimeout);
    if (NT_SUCCESS(rc) && pb[0] < 4)
        rc = STATUS_INVALID_PARAMETER;
    return rc;
}

/** UTF-8 bytes of the code point starting at pwc (a well-formed string). */
size_t QuilUsbReqUtf8Len(PCRTUTF16 pwc, size_t *pcwc) noexcept
{
    *pcwc = 1;
    if (*pwc < 0x80)
        return 1;
    if (*pwc < 0x800)
        return 2;
    if (*pwc >= 0xD800 && *pwc < 0xDC00)
    {
        *pcwc = 2;
        return 4;
    }
    return 3;
}

/**
 * Converts up to cwc units (or their NUL) into cbText - 1 bytes at most, whole characters
 * only, and terminates the text. A runtime status.
 */
int QuilUsbReqUtf16ToText(PCRTUTF16 pwsz, size_t cwc, char *pszText, size_t cbText) noexcept
{
    size_t cchAll;
    int rc = RTUtf16CalcUtf8LenEx(pwsz, cwc, &cchAll);
    if (RT_FAILURE(rc))
        return rc;
    size_t cwcFit = 0, cchFit = 0;
    while (cwcFit < cwc && pwsz[cwcFit])
    {
        size_t cwcChar;
        size_t const cchChar = QuilUsbReqUtf8Len(&pwsz[cwcFit], &cwcChar);
        if (cchFit + cchChar > cbText - 1)
            break;
        cchFit += cchChar;
        cwcFit += cwcChar;
    }
    return RTUtf16ToUtf8Ex(pwsz, cwcFit, &pszText, cbText, nullptr);
}

} // namespace

NTSTATUS QuilUsbReqGetDescriptor(PDEVICE_OBJECT pDevObj, void *pvBuffer, ULONG cbBuffer, UCHAR bType, UCHAR iIndex,
                                 USHORT idLang, ULONG cMsTimeout) noexcept
{
    if (cbBuffer < 2)
        return STATUS_INVALID_PARAMETER;
    auto *pb = static_cast<uint8_t *>(pvBuffer);
    pb[0] = static_cast<uint8_t>(cbBuffer);
    pb[1] = bType;
    PURB pUrb = QuilUsbReqAllocUrbZ(URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST));
    if (!pUrb)
        return STATUS_INSUFFICIENT_RESOURCES;
    _URB_CONTROL_DESCRIPTOR_REQUEST &req = pUrb->UrbControlDescriptorRequest;
    req.TransferBufferLength = cbBuffer;
    req.TransferBuffer = pvBuffer;
    req.Index = iIndex;
    req.DescriptorType = bType;
    req.LanguageId = idLang;
    NTSTATUS const rc = QuilUsbReqSubmitUrb(pDevObj, pUrb, cMsTimeout);
    QuilUsbReqFreeUrb(pUrb);
    return rc;
}

NTSTATUS QuilUsbReqGetLangId(PDEVICE_OBJECT pDevObj, USHORT *pidLang, ULONG cMsTimeout) noexcept
{
    *pidLang = 0;
    QuilUsbReqTmpBuf buf(kcbQuilUsbReqStringBuf);
    if (!buf.get())
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS const rc = QuilUsbReqReadStringDesc(pDevObj, buf.get(), 0, 0, cMsTimeout);
    if (NT_SUCCESS(rc))
        *pidLang = static_cast<USHORT>(buf.get()[2] | buf.get()[3] << 8);
    return rc;
}

NTSTATUS QuilUsbReqGetString(PDEVICE_OBJECT pDevObj, char *pszText, ULONG cbText, UCHAR iIndex, USHORT idLang,
                             ULONG cMsTimeout) noexcept
{
    if (cbText == 0)
        return STATUS_INVALID_PARAMETER;    // not even room for the terminator
    memset(pszText, 0, cbText);
    QuilUsbReqTmpBuf buf(kcbQuilUsbReqStringBuf);
    if (!buf.get())
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS rc = QuilUsbReqReadStringDesc(pDevObj, buf.get(), iIndex, idLang, cMsTimeout);
    if (!NT_SUCCESS(rc))
        return rc;
    auto const *pwsz = reinterpret_cast<PCRTUTF16>(buf.get() + 2);
    if (RT_FAILURE(QuilUsbReqUtf16ToText(pwsz, (buf.get()[0] - 2) / 2, pszText, cbText)))
    {
        memset(pszText, 0, cbText);
        return STATUS_UNMAPPABLE_CHARACTER;
    }
    return STATUS_SUCCESS;
}
