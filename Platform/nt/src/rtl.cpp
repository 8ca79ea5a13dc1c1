// Counted strings and bit maps.
#include "kernel.h"

#include <nt/rtl.h>

#include <cstring>

namespace ntsim::detail {

std::u16string ToU16(const UNICODE_STRING *p)
{
    // A null pointer or a null Buffer gives an empty string, so callers can pass an unset name
    // without checking first.
    if (!p || !p->Buffer)
        return {};
    // Length counts bytes and leaves out any terminator, so a Length of 6 gives three characters.
    // No terminating zero is looked for.
    return std::u16string(p->Buffer, p->Length / sizeof(WCHAR));
}

std::string ToUtf8(const char16_t *pwsz, size_t cwc)
{
    std::string s;
    for (size_t i = 0; i < cwc; i++)
    {
        uint32_t c = pwsz[i];
        // A high surrogate followed by a low one becomes a single code point, and the ++i consumes
        // the second half. 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The i + 1 < cwc
        // test comes before the look ahead, so nothing past the end is read.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < cwc && pwsz[i + 1] >= 0xDC00 && pwsz[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (pwsz[++i] - 0xDC00);
        // The lead byte tells how many bytes follow, and each of those carries six bits. 0x20AC
        // takes the three-byte branch and gives E2 82 AC.
        if (c < 0x80)
            s += char(c);
        else if (c < 0x800)
            s += char(0xC0 | (c >> 6)), s += char(0x80 | (c & 0x3F));
        else if (c < 0x10000)
            s += char(0xE0 | (c >> 12)), s += char(0x80 | ((c >> 6) & 0x3F)), s += char(0x80 | (c & 0x3F));
        else
            s += char(0xF0 | (c >> 18)), s += char(0x80 | ((c >> 12) & 0x3F)), s += char(0x80 | ((c >> 6) & 0x3F)),
                s += char(0x80 | (c & 0x3F));
    }
    return s;
}

std::string ToUtf8(const std::u16string &s) { return ToUtf8(s.data(), s.size()); }

namespace {
// Only a to z are folded; any other character passes through and must match exactly in a caseless
// compare.
WCHAR Upcase(WCHAR c) { return c >= u'a' && c <= u'z' ? WCHAR(c - 32) : c; }
} // namespace

std::u16string Upcased(std::u16string s)
{
    for (char16_t &c : s)
        c = Upcase(c);
    return s;
}

} // namespace ntsim::detail

using ntsim::detail::ToU16;
using ntsim::detail::Upcased;

namespace {

// Shared tail of the copy, append and integer routines. It is all or nothing: the size is checked
// before any write, so a failure leaves d as it was.
NTSTATUS Append(PUNICODE_STRING d, const WCHAR *pwc, size_t cwc)
{
    size_t cb = cwc * sizeof(WCHAR);
    // The sum is done in size_t, so it can't wrap at 16 bits before it is compared.
    if (d->Length + cb > d->MaximumLength)
        return STATUS_BUFFER_TOO_SMALL;
    memcpy(reinterpret_cast<char *>(d->Buffer) + d->Length, pwc, cb);
    d->Length = static_cast<USHORT>(d->Length + cb);
    // The terminator is a courtesy, written only if it fits and never counted in Length. With a
    // MaximumLength of 8, "abc" gets one, while "abcd" fills the buffer and has none.
    if (d->Length + sizeof(WCHAR) <= d->MaximumLength)
        d->Buffer[d->Length / sizeof(WCHAR)] = 0;
    return STATUS_SUCCESS;
}

// Gives a reference, so callers can change the word in place. Bit 37 lives in word 1, and callers
// pick bit 37 % 32 = 5 themselves. The index isn't checked here.
ULONG &Word(PRTL_BITMAP p, ULONG i) { return p->Buffer[i / 32]; }

} // namespace

extern "C" {

void RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString) noexcept
{
    size_t cwc = 0;
    while (SourceString && SourceString[cwc])
        cwc++;
    // Nothing is copied: the result points at the caller's text, which must outlive it and must
    // not be handed to RtlFreeUnicodeString.
    DestinationString->Buffer = const_cast<PWSTR>(SourceString);
    DestinationString->Length = static_cast<USHORT>(cwc * sizeof(WCHAR));
    // MaximumLength includes the terminator, so "abc" gives Length 6 and MaximumLength 8. A null
    // source gives zero for both.
    DestinationString->MaximumLength = SourceString ? static_cast<USHORT>((cwc + 1) * sizeof(WCHAR)) : 0;
}

void RtlInitAnsiString(PANSI_STRING DestinationString, PCSTR SourceString) noexcept
{
    size_t cch = SourceString ? strlen(SourceString) : 0;
    DestinationString->Buffer = const_cast<PCHAR>(SourceString);
    DestinationString->Length = static_cast<USHORT>(cch);
    DestinationString->MaximumLength = SourceString ? static_cast<USHORT>(cch + 1) : 0;
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive) noexcept
{
    // Strings of different length can't be equal under this one-to-one folding, so the two copies
    // below are skipped.
    if (String1->Length != String2->Length)
        return FALSE;
    std::u16string s1 = ToU16(String1), s2 = ToU16(String2);
    return CaseInSensitive ? Upcased(s1) == Upcased(s2) : s1 == s2;
}

void RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString) noexcept
{
    // Resetting Length first makes Append write at the start of the buffer, and leaves an empty
    // string when the source is null.
    DestinationString->Length = 0;
    if (!SourceString)
        return;
    // A long source is cut, not refused: 10 bytes into a MaximumLength of 6 copies three
    // characters. The clamped size always fits, so Append's status can be ignored.
    size_t cwc = std::min<size_t>(SourceString->Length, DestinationString->MaximumLength) / sizeof(WCHAR);
    Append(DestinationString, SourceString->Buffer, cwc);
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source) noexcept
{
    size_t cwc = 0;
    while (Source && Source[cwc])
        cwc++;
    return Append(Destination, Source, cwc);
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source) noexcept
{
    return Append(Destination, Source->Buffer, Source->Length / sizeof(WCHAR));
}

NTSTATUS RtlIntegerToUnicodeString(ULONG Value, ULONG Base, PUNICODE_STRING String) noexcept
{
    if (Base == 0)
        Base = 10;
    if (Base != 2 && Base != 8 && Base != 10 && Base != 16)
        return STATUS_INVALID_PARAMETER;
    // The longest result is 32 binary digits.
    WCHAR awc[33];
    size_t i = sizeof(awc) / sizeof(WCHAR);
    // Digits come out lowest first, so the array is filled from its end. 255 in base 16 leaves i
    // at 31 and a length of 2. Testing Value after the body makes zero print as "0".
    do
    {
        awc[--i] = u"0123456789ABCDEF"[Value % Base];
        Value /= Base;
    } while (Value);
    // The number replaces the old text. If it doesn't fit, String is left with Length 0.
    String->Length = 0;
    return Append(String, awc + i, sizeof(awc) / sizeof(WCHAR) - i);
}

NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING Destination, PCUNICODE_STRING Source,
                                      BOOLEAN AllocateDestinationString) noexcept
{
    size_t cch = Source->Length / sizeof(WCHAR);
    if (AllocateDestinationString)
    {
        // The extra byte is for the terminator. The tag is the one RtlFreeAnsiString passes, so
        // change them together; the caller releases the buffer through that routine.
        Destination->Buffer = static_cast<PCHAR>(ExAllocatePoolWithTag(PagedPool, cch + 1, 0x67727453));
        if (!Destination->Buffer)
            return STATUS_NO_MEMORY;
        Destination->MaximumLength = static_cast<USHORT>(cch + 1);
    }
    else if (cch >= Destination->MaximumLength)
        return STATUS_BUFFER_OVERFLOW;
    // One unit gives one byte, so cch holds for both sides. Anything outside ASCII turns into '?',
    // and a surrogate pair into two.
    for (size_t i = 0; i < cch; i++)
        Destination->Buffer[i] = Source->Buffer[i] < 0x80 ? char(Source->Buffer[i]) : '?';
    // Always in bounds: the allocation has cch + 1 bytes, and a caller's buffer with cch >=
    // MaximumLength was refused above.
    Destination->Buffer[cch] = 0;
    Destination->Length = static_cast<USHORT>(cch);
    return STATUS_SUCCESS;
}

NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING Destination, const ANSI_STRING *Source,
                                      BOOLEAN AllocateDestinationString) noexcept
{
    size_t cwc = Source->Length;
    if (AllocateDestinationString)
    {
        Destination->Buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, (cwc + 1) * 2, 0x67727453));
        if (!Destination->Buffer)
            return STATUS_NO_MEMORY;
        Destination->MaximumLength = static_cast<USHORT>((cwc + 1) * 2);
    }
    else if ((cwc + 1) * 2 > Destination->MaximumLength)
        return STATUS_BUFFER_OVERFLOW;
    // The cast to UCHAR stops sign extension where char is signed: byte 0xE9 becomes 0x00E9, not
    // 0xFFE9.
    for (size_t i = 0; i < cwc; i++)
        Destination->Buffer[i] = static_cast<UCHAR>(Source->Buffer[i]);
    Destination->Buffer[cwc] = 0;
    Destination->Length = static_cast<USHORT>(cwc * 2);
    return STATUS_SUCCESS;
}

// Meant for buffers that RtlAnsiStringToUnicodeString allocated. Clearing the fields afterwards
// makes a second call on the same string harmless.
void RtlFreeUnicodeString(PUNICODE_STRING UnicodeString) noexcept
{
    if (UnicodeString->Buffer)
        ExFreePoolWithTag(UnicodeString->Buffer, 0x67727453);
    UnicodeString->Buffer = nullptr;
    UnicodeString->Length = UnicodeString->MaximumLength = 0;
}

void RtlFreeAnsiString(PANSI_STRING AnsiString) noexcept
{
    if (AnsiString->Buffer)
        ExFreePoolWithTag(AnsiString->Buffer, 0x67727453);
    AnsiString->Buffer = nullptr;
    AnsiString->Length = AnsiString->MaximumLength = 0;
}

// Only attaches the buffer, whose bits keep their present values; clear or set them all before
// relying on them. The buffer must be whole 32-bit words and stay alive as long as the header.
void RtlInitializeBitMap(PRTL_BITMAP BitMapHeader, PULONG BitMapBuffer, ULONG SizeOfBitMap) noexcept
{
    BitMapHeader->Buffer = BitMapBuffer;
    BitMapHeader->SizeOfBitMap = SizeOfBitMap;
}

void RtlClearAllBits(PRTL_BITMAP BitMapHeader) noexcept
{
    // Rounds up to whole words: 40 bits take two words, so 8 bytes are written.
    memset(BitMapHeader->Buffer, 0, (BitMapHeader->SizeOfBitMap + 31) / 32 * 4);
}

void RtlSetAllBits(PRTL_BITMAP BitMapHeader) noexcept
{
    // Bits past SizeOfBitMap in the last word are set as well. RtlTestBit reports those as clear,
    // so they don't reach the count in RtlNumberOfSetBits.
    memset(BitMapHeader->Buffer, 0xFF, (BitMapHeader->SizeOfBitMap + 31) / 32 * 4);
}

void RtlSetBits(PRTL_BITMAP BitMapHeader, ULONG StartingIndex, ULONG NumberToSet) noexcept
{
    // The range isn't checked, so it must lie inside the map. RtlFindClearBitsAndSet has that
    // settled by RtlAreBitsClear beforehand.
    for (ULONG i = StartingIndex; i < StartingIndex + NumberToSet; i++)
        Word(BitMapHeader, i) |= 1u << (i % 32);
}

void RtlClearBits(PRTL_BITMAP BitMapHeader, ULONG StartingIndex, ULONG NumberToClear) noexcept
{
    for (ULONG i = StartingIndex; i < StartingIndex + NumberToClear; i++)
        Word(BitMapHeader, i) &= ~(1u << (i % 32));
}

BOOLEAN RtlTestBit(PRTL_BITMAP BitMapHeader, ULONG BitNumber) noexcept
{
    // The range test comes first and short-circuits, so a bit number past the end gives FALSE
    // without touching the buffer.
    return BitNumber < BitMapHeader->SizeOfBitMap && (Word(BitMapHeader, BitNumber) >> (BitNumber % 32)) & 1;
}

BOOLEAN RtlAreBitsClear(PRTL_BITMAP BitMapHeader, ULONG StartingIndex, ULONG Length) noexcept
{
    // The second test catches wraparound: 0xFFFFFFF0 + 0x20 is 0x10, which would pass the first
    // test alone.
    if (StartingIndex + Length > BitMapHeader->SizeOfBitMap || StartingIndex + Length < StartingIndex)
        return FALSE;
    for (ULONG i = StartingIndex; i < StartingIndex + Length; i++)
        if (RtlTestBit(BitMapHeader, i))
            return FALSE;
    return TRUE;
}

ULONG RtlFindClearBitsAndSet(PRTL_BITMAP BitMapHeader, ULONG NumberToFind, ULONG HintIndex) noexcept
{
    ULONG c = BitMapHeader->SizeOfBitMap;
    // 0xFFFFFFFF means failure here and at the end, so callers must compare with it before using
    // the index.
    if (!NumberToFind || NumberToFind > c)
        return 0xFFFFFFFF;
    if (HintIndex >= c)
        HintIndex = 0;
    // From the hint to the end, then from the start.
    for (int pass = 0; pass < 2; pass++)
        for (ULONG i = pass ? 0 : HintIndex; i + NumberToFind <= c; i++)
            if (RtlAreBitsClear(BitMapHeader, i, NumberToFind))
            {
                // A run never wraps round the end. With 8 bits, hint 6 and 3 wanted, the first
                // pass tries nothing and the second starts at 0. That pass covers the whole map,
                // so runs straddling the hint are found too.
                RtlSetBits(BitMapHeader, i, NumberToFind);
                return i;
            }
    return 0xFFFFFFFF;
}

ULONG RtlNumberOfSetBits(PRTL_BITMAP BitMapHeader) noexcept
{
    ULONG n = 0;
    for (ULONG i = 0; i < BitMapHeader->SizeOfBitMap; i++)
        n += RtlTestBit(BitMapHeader, i);
    return n;
}

} // extern "C"
