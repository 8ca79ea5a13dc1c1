// The worker of a media enumeration: checks the list's media one by one (each check blocks on
// the server) and posts each checked descriptor to the global object as event 1105.
#pragma once

#include <globals/QuilMediaList.h>
#include <globals/QuilMedium.h>

#include <QEvent>

#include <thread>
#include <utility>
#include <vector>

/** One checked medium, or with fLast the end of the run. */
class QuilMediaEnumEvent : public QEvent
{
public:
    static constexpr QEvent::Type kType = QEvent::Type(1105);
    QuilMediaEnumEvent(QuilMedium medium, bool fLast) : QEvent(kType), m_medium(std::move(medium)), m_fLast(fLast) {}

    const QuilMedium &medium() const { return m_medium; }
    bool isLast() const { return m_fLast; }

private:
    QuilMedium m_medium;
    bool m_fLast;
};

/**
 * The thread is a plain system thread, joined by the destructor: its end is then visible to
 * every checker of the program's threads, which Qt's own thread joining is not.
 */
class MediaEnumThread
{
public:
    /** One medium of the list to check: its API object and kind (null for the no-medium item). */
    struct Entry
    {
        Entry(const CMedium &aMedium, QuilDefs::MediumType aType) : medium(aMedium), enmType(aType) {}
        CMedium medium;
        QuilDefs::MediumType enmType;
    };

    /**
     * Takes the media to check in list order, and the items of the list this run replaces:
     * the thread destroys those (their COM references go with them) before its first check,
     * so that the GUI thread does not wait for it. The thread's COM work starts with start().
     * Each check builds the medium's descriptor afresh, as the list's unchecked item would
     * read after the check, so the list's texts are not copied over to the thread.
     */
    MediaEnumThread(std::vector<Entry> media, QuilMediaList retired, const CQuillstone &root);
    /** Waits for the thread's end. */
    ~MediaEnumThread();
    MediaEnumThread(const MediaEnumThread &) = delete;
    MediaEnumThread &operator=(const MediaEnumThread &) = delete;

    void start();

private:
    void run();

    std::vector<Entry> m_media;
    QuilMediaList m_retired;
    CQuillstone m_root; ///< held for the run, so the server's root outlives every check
    std::thread m_thread;
};
