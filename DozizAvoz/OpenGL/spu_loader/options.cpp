// Unit options: applying the defaults and reading the choices of a CR_ENUM option.
#include "cr_error.h"
#include "cr_spu_options.h"
#include "cr_string.h"

extern "C" void crSPUSetDefaultParams(void *unit, const SPUOptions *options)
{
    for (const SPUOptions *opt = options; opt->name; opt++)
        opt->setter(unit, opt->defaultValue);
}

extern "C" int crSPUGetEnumIndex(const SPUOptions *options, const char *optName, const char *value)
{
    int const cchValue = crStrlen(value);
    const SPUOptions *opt = options;
    while (opt->name && crStrcmp(opt->name, optName) != 0)
        opt++;
    if (!opt->name)
        return -1;
    CRASSERT(opt->type == CR_ENUM);

    // Choices are quoted words separated by commas: 'fast','safe'. Text outside the quotes,
    // such as a blank after a comma, is ignored; the match is exact and case-sensitive.
    char **papszChoices = crStrSplit(opt->minValue, ",");
    int iFound = -1;
    for (int i = 0; papszChoices[i] && iFound < 0; i++)
    {
        const char *e = crStrchr(papszChoices[i], '\'');
        CRASSERT(e);
        if (crStrncmp(e + 1, value, cchValue) == 0 && e[cchValue + 1] == '\'')
            iFound = i;
    }
    crFreeStrings(papszChoices);
    return iFound;
}
