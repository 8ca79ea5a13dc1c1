// An environment variable a test sets for its own span and puts back as it found it, so that
// one test's folders never leak into the next one's.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

class ScopedEnv
{
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;
    ~ScopedEnv() { restore(); }

    /** Sets the variable, remembering the value from before the first set. */
    void set(const char *pszName, const std::string &strValue)
    {
        if (m_strName.empty())
        {
            m_strName = pszName;
            if (const char *psz = getenv(pszName))
                m_strOld = psz;
        }
        setenv(pszName, strValue.c_str(), 1);
    }
    /** Puts the old value back (or unsets the variable); nothing when it was never set. */
    void restore()
    {
        if (m_strName.empty())
            return;
        if (m_strOld)
            setenv(m_strName.c_str(), m_strOld->c_str(), 1);
        else
            unsetenv(m_strName.c_str());
        m_strName.clear();
        m_strOld.reset();
    }

private:
    std::string m_strName;
    std::optional<std::string> m_strOld;
};
