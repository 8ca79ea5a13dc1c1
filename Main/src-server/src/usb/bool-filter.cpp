// The yes/no criterion's parse and match.
#include <server/usb/bool-filter.h>

#include <rt/utf16.h>

BoolFilter::BoolFilter(CBSTR aText)
{
    *this = aText;
}

BoolFilter &BoolFilter::operator=(CBSTR aText)
{
    // The copy first: a failed allocation leaves the object as it was.
    com::Bstr strCopy;
    if (aText && *aText)
        strCopy = aText;
    parse(aText);
    mText = std::move(strCopy);
    return *this;
}

void BoolFilter::parse(CBSTR aText) noexcept
{
    mfNull = false;
    mfValid = true;
    mcchErrorPos = 0;
    if (!aText || !*aText)
    {
        mfAny = true;
        mfValue = false;
        return;
    }
    mfAny = false;
    auto const fnIs = [aText](const char16_t *pwszWord) { return RTUtf16Cmp(aText, pwszWord) == 0; };
    if (fnIs(u"true") || fnIs(u"yes") || fnIs(u"1"))
        mfValue = true;
    else if (fnIs(u"false") || fnIs(u"no") || fnIs(u"0"))
        mfValue = false;
    else
        mfValid = false; // the value keeps its previous bit
}

bool BoolFilter::isMatch(bool aValue) const noexcept
{
    if (mfNull || !mfValid)
        return false;
    return mfAny || mfValue == aValue;
}
