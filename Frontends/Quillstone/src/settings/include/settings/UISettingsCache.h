// The caches of settings pages: a record as loaded and as edited (UISettingsCache), and a record
// with keyed child caches (UISettingsCachePool), which nest. They answer whether the data was
// removed, created or updated, comparing each copy with the record type's default value.
#pragma once

#include <QMap>
#include <QString>

#include <iterator>

template <class T>
class UISettingsCache
{
public:
    UISettingsCache() = default;
    UISettingsCache(const UISettingsCache &) = default;
    UISettingsCache &operator=(const UISettingsCache &) = default;
    virtual ~UISettingsCache() = default;

    const T &initialData() const { return m_initial; }
    const T &currentData() const { return m_current; }
    void setInitialData(const T &initial) { m_initial = initial; }
    void setCurrentData(const T &current) { m_current = current; }
    void clear()
    {
        m_initial = T();
        m_current = T();
    }

    virtual bool isRemoved() const { return m_initial != T() && m_current == T(); }
    virtual bool isCreated() const { return m_initial == T() && m_current != T(); }
    virtual bool isUpdated() const { return m_initial != T() && m_current != T() && m_current != m_initial; }
    /** Through the virtual tests, so a pool's children count. */
    virtual bool isChanged() const { return isRemoved() || isCreated() || isUpdated(); }

private:
    T m_initial = T();
    T m_current = T();
};

/** P: the pool's own record; C: the child cache (a UISettingsCache or another pool). */
template <class P, class C>
class UISettingsCachePool : public UISettingsCache<P>
{
public:
    int childCount() const { return static_cast<int>(m_children.size()); }

    /**
     * The key of the child at that place in key order; past the end, the index itself as eight
     * digits, so that children appended at index childCount() keep their order.
     */
    QString childKey(int iIndex) const
    {
        if (iIndex >= 0 && iIndex < childCount())
            return std::next(m_children.cbegin(), iIndex).key();
        return QString("%1").arg(iIndex, 8, 10, QLatin1Char('0'));
    }

    /** The child at that place, made with default values when missing. */
    C &child(int iIndex) { return m_children[childKey(iIndex)]; }
    C child(int iIndex) const { return child(childKey(iIndex)); }
    C child(const QString &strKey) const { return m_children.value(strKey); }
    /** The child with that key, made with default values when missing. */
    C &child(const QString &strKey) { return m_children[strKey]; }

    /** Own record updated; or, when it was neither removed nor created, any child changed. */
    bool isUpdated() const override
    {
        if (UISettingsCache<P>::isUpdated())
            return true;
        if (this->isRemoved() || this->isCreated())
            return false;
        for (auto it = m_children.cbegin(); it != m_children.cend(); ++it)
            if (it.value().isChanged())
                return true;
        return false;
    }

    void clear()
    {
        UISettingsCache<P>::clear();
        m_children.clear();
    }

private:
    QMap<QString, C> m_children;
};
