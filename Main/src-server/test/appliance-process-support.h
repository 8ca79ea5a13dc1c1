// What the appliance tests through the server program share: shell commands and the outside
// tools (qemu-img, sha1sum), and the entries of virtual system descriptions as text.
#pragma once

#include "progress-outcome.h"
#include "server-fixture.h"

#include <glue/safearray.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace applianceprocess {

namespace fs = std::filesystem;

/** Runs a shell command line; its exit status and what it wrote to stdout. */
inline ProgramResult shell(const std::string &strCommand)
{
    return runProgram("/bin/sh", {"-c", strCommand}, {});
}

inline std::string shellQuoted(const fs::path &path)
{
    return "'" + path.string() + "'";
}

inline std::string sha1Of(const fs::path &path)
{
    return shell("sha1sum " + shellQuoted(path)).strStdout.substr(0, 40);
}

inline void writeText(const fs::path &path, const std::string &strText)
{
    std::ofstream(path, std::ios::binary) << strText;
}

/** Whether the image (any format qemu-img reads) holds exactly the bytes of the raw file. */
inline bool imageEquals(const fs::path &image, const fs::path &raw)
{
    fs::path const tmp = raw.string() + ".check";
    bool const fSame = shell("qemu-img convert -O raw " + shellQuoted(image) + " " + shellQuoted(tmp) + " && cmp -s " + shellQuoted(tmp)
                             + " " + shellQuoted(raw))
                           .rcExit
                       == 0;
    fs::remove(tmp);
    return fSame;
}

/** One description entry as "type|ref|ovf|value|extra". */
inline std::vector<std::string> entriesOf(IVirtualSystemDescription *pDesc)
{
    com::SafeArray<VirtualSystemDescriptionType> types;
    com::SafeArray<BSTR> refs, ovfs, values, extras;
    EXPECT_EQ(pDesc->GetDescription(types.outParam(), refs.outParam(), ovfs.outParam(), values.outParam(),
                                    extras.outParam()),
              S_OK);
    std::vector<std::string> lines;
    for (size_t i = 0; i < types.size(); i++)
        lines.push_back(std::to_string(int(types[i])) + "|" + str(com::Bstr(refs[i])) + "|" + str(com::Bstr(ovfs[i])) + "|"
                        + str(com::Bstr(values[i])) + "|" + str(com::Bstr(extras[i])));
    return lines;
}

/** Entries of one type only, as entriesOf writes them. */
inline std::vector<std::string> entriesOf(IVirtualSystemDescription *pDesc, VirtualSystemDescriptionType enmType)
{
    std::vector<std::string> lines;
    std::string const strPrefix = std::to_string(int(enmType)) + "|";
    for (const std::string &strLine : entriesOf(pDesc))
        if (strLine.rfind(strPrefix, 0) == 0)
            lines.push_back(strLine);
    return lines;
}

/** Changes final values: fnEdit(type, value, extra) returns false to disable the entry. */
template <class Fn>
void editEntries(IVirtualSystemDescription *pDesc, Fn &&fnEdit)
{
    com::SafeArray<VirtualSystemDescriptionType> types;
    com::SafeArray<BSTR> refs, ovfs, values, extras;
    ASSERT_EQ(pDesc->GetDescription(types.outParam(), refs.outParam(), ovfs.outParam(), values.outParam(),
                                    extras.outParam()),
              S_OK);
    std::vector<BOOL> enabled;
    std::vector<com::Bstr> newValues, newExtras;
    for (size_t i = 0; i < types.size(); i++)
    {
        std::string strValue = str(com::Bstr(values[i])), strExtra = str(com::Bstr(extras[i]));
        enabled.push_back(fnEdit(types[i], strValue, strExtra) ? TRUE : FALSE);
        newValues.emplace_back(strValue.c_str());
        newExtras.emplace_back(strExtra.c_str());
    }
    com::SafeArray<BOOL> aEnabled(enabled.size());
    std::copy(enabled.begin(), enabled.end(), aEnabled.raw());
    com::SafeArray<BSTR> aValues(newValues.size()), aExtras(newExtras.size());
    for (size_t i = 0; i < newValues.size(); i++)
    {
        newValues[i].cloneTo(&aValues[i]);
        newExtras[i].cloneTo(&aExtras[i]);
    }
    ASSERT_EQ(pDesc->SetFinalValues(aEnabled.array(), aValues.array(), aExtras.array()), S_OK) << lastErrorText();
}

} // namespace applianceprocess
