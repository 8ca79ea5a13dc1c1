// The global object's media list: building it from the API in its fixed order, the worker
// thread that checks every medium, the GUI-thread side of its events, and the changes windows
// make between enumerations (add, update, remove) with their signals.
#include <globals/QuilGlobal.h>
#include <globals/gui-thread-handoff.h>
#include <globals/QuilMediaList.h>

#include "media-enum-thread.h"
#include "media-state.h"

#include <messages/QuilProblemReporter.h>

#include <QCollator>
#include <QCoreApplication>
#include <QLocale>

#include <algorithm>
#include <iterator>
#include <vector>

MediaEnumThread::MediaEnumThread(std::vector<Entry> media, QuilMediaList retired, const CQuillstone &root)
    : m_media(std::move(media)), m_retired(std::move(retired)), m_root(root)
{
}

MediaEnumThread::~MediaEnumThread()
{
    if (m_thread.joinable())
        m_thread.join();
}

void MediaEnumThread::start()
{
    m_thread = std::thread([this] { run(); });
}

void MediaEnumThread::run()
{
    if (FAILED(COMBase::initCom(false)))
        return;
    {
        m_retired.clear();
        const CQuillstone root = m_root;
        for (const Entry &entry : m_media)
        {
            if (QuilGlobal::isCleaningUp())
                break;
            QuilMedium medium(entry.medium, entry.enmType, QuilMedium::Unchecked());
            if (medium.isNull())
                medium.refresh();
            else
                medium.queryState(); // refreshes it
            quilgui::postEventToGuiThread(&QuilGlobal::instance(), new QuilMediaEnumEvent(std::move(medium), false));
        }
        if (!QuilGlobal::isCleaningUp())
            quilgui::postEventToGuiThread(&QuilGlobal::instance(), new QuilMediaEnumEvent(QuilMedium(), true));
        /* The API objects go before the thread's COM does. */
        m_media.clear();
    }
    COMBase::cleanupCom();
}

namespace {

/**
 * The order of media names: the locale-aware string comparison, through one collator for a
 * whole list instead of a look-up of the thread's collator per comparison. The C locale's
 * collation is the plain comparison of the texts, made here without the collator's calls.
 */
class MediumNameOrder
{
public:
    MediumNameOrder() : m_fPlain(m_collator.locale().language() == QLocale::C) {}

    int compare(QStringView a, QStringView b) const
    {
        return m_fPlain ? a.compare(b, m_collator.caseSensitivity()) : m_collator.compare(a, b);
    }

private:
    QCollator m_collator;
    bool m_fPlain;
};

/**
 * Appends the media of one API array as a group sorted by name (equal names keep the API's
 * order), each hard disk followed at once by its children, depth first. The group is built as
 * list nodes, sorted through a vector of their names and then spliced in, so no descriptor is
 * copied or moved.
 */
void appendMediaGroup(QuilMediaList &list, const QVector<CMedium> &media, QuilDefs::MediumType enmType,
                      QuilMedium *pParent, const MediumNameOrder &order)
{
    struct Sorted
    {
        QStringView name;
        QuilMediaList::iterator it;
    };
    QuilMediaList group;
    std::vector<Sorted> sorted;
    sorted.reserve(size_t(media.size()));
    for (const CMedium &medium : media)
    {
        const QuilMedium &added = group.emplace_back(medium, enmType, pParent);
        sorted.push_back({added.name(), std::prev(group.end())});
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const Sorted &a, const Sorted &b) { return order.compare(a.name, b.name) < 0; });
    for (const Sorted &item : sorted)
    {
        list.splice(list.end(), group, item.it);
        if (enmType == QuilDefs::MediumType_HardDisk)
        {
            QuilMedium &added = list.back();
            const QVector<CMedium> children = added.medium().GetChildren();
            if (!children.isEmpty())
                appendMediaGroup(list, children, enmType, &added, order);
        }
    }
}

bool mediumNameGreater(const MediumNameOrder &order, const QuilMedium &item, const QuilMedium &medium)
{
    return order.compare(item.name(), medium.name()) > 0;
}

} // namespace

QuilGlobalMedia &QuilGlobal::media()
{
    if (!m_pMedia)
        m_pMedia = std::make_unique<QuilGlobalMedia>();
    return *m_pMedia;
}

const QuilMediaList &QuilGlobal::currentMediaList()
{
    return media().list;
}

bool QuilGlobal::isMediaEnumerationStarted() const
{
    return m_pMedia && m_pMedia->pThread;
}

void QuilGlobal::startEnumeratingMedia()
{
    if (!m_fReady || isMediaEnumerationStarted() || isCleaningUp())
        return;

    QuilGlobalMedia &state = media();
    QuilMediaList &list = state.list;
    QuilMediaList retired;
    retired.swap(list);
    list.emplace_back();
    const CQuillstone root = m_quillstone;
    const MediumNameOrder order;
    appendMediaGroup(list, root.GetHardDisks(), QuilDefs::MediumType_HardDisk, nullptr, order);
    appendMediaGroup(list, root.GetHost().GetDVDDrives(), QuilDefs::MediumType_DVD, nullptr, order);
    appendMediaGroup(list, root.GetDVDImages(), QuilDefs::MediumType_DVD, nullptr, order);
    appendMediaGroup(list, root.GetHost().GetFloppyDrives(), QuilDefs::MediumType_Floppy, nullptr, order);
    appendMediaGroup(list, root.GetFloppyImages(), QuilDefs::MediumType_Floppy, nullptr, order);

    std::vector<MediaEnumThread::Entry> entries;
    entries.reserve(list.size());
    for (const QuilMedium &item : list)
        entries.emplace_back(item.medium(), item.type());
    state.pThread = new MediaEnumThread(std::move(entries), std::move(retired), root);
    state.position = list.begin();
    emit mediumEnumStarted();
    state.pThread->start();
}

void QuilGlobal::handleMediaEnumEvent(const QuilMediaEnumEvent &event)
{
    QuilGlobalMedia &state = media();
    if (event.isLast())
    {
        delete state.pThread; // waits for the thread's end
        state.pThread = nullptr;
        state.position = QuilMediaList::iterator();
        emit mediumEnumFinished(state.list);
        return;
    }

    const QuilMedium &checked = event.medium();

    /* The position follows the medium's id: items added or removed meanwhile move it. The
       event's medium is the item at the position unless that item went; then it is looked up
       again, and a medium no longer listed is dropped, its check unreported: a medium that went
       while it was checked (a snapshot merge ends its difference images) fails the check for
       that alone. */
    QuilMediaList &list = state.list;
    QuilMediaList::iterator it = state.position;
    if (it == list.end() || it->id() != checked.id())
        it = std::find_if(list.begin(), list.end(), [&](const QuilMedium &item) { return item.id() == checked.id(); });
    if (it == list.end())
        return;
    if (checked.state() == KMediumState_Inaccessible && checked.result().isFailed())
        msgCenter().cannotDetermineMediumAccessibility(checked);
    /* The item keeps its own parent link: the copy's may name an item removed meanwhile. */
    QuilMedium *const pParent = it->m_pParent;
    *it = checked;
    it->m_pParent = pParent;
    state.position = std::next(it);
    emit mediumEnumerated(*it);
}

void QuilGlobal::addMedium(const QuilMedium &medium)
{
    QuilMediaList &list = media().list;
    const MediumNameOrder order; // as the list was sorted
    auto it = list.begin();
    switch (medium.type())
    {
        case QuilDefs::MediumType_HardDisk:
        {
            if (!medium.parent())
            {
                for (; it != list.end(); ++it)
                {
                    if (it->isNull())
                        continue;
                    if (it->type() != QuilDefs::MediumType_HardDisk)
                        break;
                    if (!it->parent() && mediumNameGreater(order, *it, medium))
                        break;
                }
                break;
            }
            bool fParentMet = false;
            for (; it != list.end(); ++it)
            {
                if (it->isNull())
                    continue;
                if (it->type() != QuilDefs::MediumType_HardDisk)
                    break;
                if (!fParentMet)
                {
                    fParentMet = &*it == medium.parent();
                    continue;
                }
                if (it->parent() == medium.parent()->parent())
                    break;
                if (it->parent() == medium.parent() && mediumNameGreater(order, *it, medium))
                    break;
            }
            if (!fParentMet)
                return;
            break;
        }
        case QuilDefs::MediumType_DVD:
            for (; it != list.end(); ++it)
            {
                if (it->isNull() || it->type() == QuilDefs::MediumType_HardDisk)
                    continue;
                if (it->type() == QuilDefs::MediumType_Floppy ||
                    (it->type() == QuilDefs::MediumType_DVD && mediumNameGreater(order, *it, medium)))
                    break;
            }
            break;
        case QuilDefs::MediumType_Floppy:
            for (; it != list.end(); ++it)
            {
                if (it->isNull() || it->type() != QuilDefs::MediumType_Floppy)
                    continue;
                if (mediumNameGreater(order, *it, medium))
                    break;
            }
            break;
        default:
            break;
    }
    emit mediumAdded(*list.insert(it, medium));
}

void QuilGlobal::updateMedium(const QuilMedium &medium)
{
    QuilMediaList &list = media().list;
    auto const it = std::find_if(list.begin(), list.end(), [&](const QuilMedium &item) { return item.id() == medium.id(); });
    if (it == list.end())
        return;
    if (&*it != &medium)
        *it = medium;
    emit mediumUpdated(*it);
}

void QuilGlobal::removeMedium(QuilDefs::MediumType enmType, const QString &strId)
{
    QuilMediaList &list = media().list;
    auto const it = std::find_if(list.begin(), list.end(), [&](const QuilMedium &item) { return item.id() == strId; });
    if (it == list.end())
        return;
    QuilMedium *const pParent = it->parent();
    /* A running enumeration's position moves past the item before it goes. */
    if (media().pThread && media().position == it)
        ++media().position;
    list.erase(it);
    emit mediumRemoved(enmType, strId);
    if (pParent)
    {
        pParent->refresh();
        emit mediumUpdated(*pParent);
    }
}

QuilMedium QuilGlobal::findMedium(const QString &strId) const
{
    if (m_pMedia)
        for (const QuilMedium &item : m_pMedia->list)
            if (item.id() == strId)
                return item;
    return QuilMedium();
}

bool QuilGlobal::findMedium(const CMedium &medium, QuilMedium &found) const
{
    if (!m_pMedia)
        return false;
    const QString strId = medium.hasInterface() ? medium.GetId() : QString();
    for (const QuilMedium &item : m_pMedia->list)
    {
        const bool fMatch = medium.hasInterface() ? !item.isNull() && item.id() == strId : item.isNull();
        if (fMatch)
        {
            found = item;
            return true;
        }
    }
    return false;
}

QString QuilGlobal::details(const CMedium &medium, bool fPredictDiff)
{
    QuilMedium found;
    if (!findMedium(medium, found))
    {
        startEnumeratingMedia();
        if (!findMedium(medium, found))
            return QString();
    }
    return found.detailsHtml(true, fPredictDiff);
}

void QuilGlobal::stopMediaEnumeration()
{
    /* The thread stops before its next medium once the flag is set; its events die with it. */
    if (!m_pMedia)
        return;
    delete m_pMedia->pThread;
    m_pMedia->pThread = nullptr;
    m_pMedia->list.clear();
    m_pMedia->position = QuilMediaList::iterator();
    QCoreApplication::removePostedEvents(this, QuilMediaEnumEvent::kType);
}

bool QuilGlobal::event(QEvent *pEvent)
{
    if (pEvent->type() == QuilMediaEnumEvent::kType)
    {
        handleMediaEnumEvent(*static_cast<QuilMediaEnumEvent *>(pEvent));
        return true;
    }
    return QObject::event(pEvent);
}
