// What the overlay's tests share: the process-wide GL record, initialised once in a full
// off-screen context, and the release log of a test.
#pragma once

#include "osmesa-context.h"
#include "release-log-capture.h"

#include <overlay/QuilGLCaps.h>

#include <algorithm>
#include <string>

/** The context the process-wide record was initialised in, made current. */
OSMesaTestContext &sharedContext();

/** Whether the captured log holds exactly this line. */
inline bool hasLine(ReleaseLogCapture &log, const std::string &strLine)
{
    auto const lines = log.lines();
    return std::find(lines.begin(), lines.end(), strLine) != lines.end();
}

/** Sets a flag of the process-wide record for the length of a scope. */
class CapsFlag
{
public:
    CapsFlag(bool QuilGLCaps::*pField, bool fValue) : m_pField(pField), m_fSaved(QuilGLCaps::record().*pField)
    {
        QuilGLCaps::record().*m_pField = fValue;
    }
    ~CapsFlag() { QuilGLCaps::record().*m_pField = m_fSaved; }
    CapsFlag(const CapsFlag &) = delete;
    CapsFlag &operator=(const CapsFlag &) = delete;

private:
    bool QuilGLCaps::*m_pField;
    bool m_fSaved;
};
