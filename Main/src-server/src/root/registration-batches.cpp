// Quillstone: the registrations under way at the same time share one operation record and one
// save of the global settings file. A registration that writes a machine's first settings file
// names what it makes in a record before it makes it (so that a server that ends meanwhile
// leaves nothing behind for good); the registrations that arrive while one record is being
// written are named together in the next one, written once (one create, flush, rename and
// removal in the home folder's "Unfinished" for all of them). The batch is then saved whole:
// it is listed for a save of the global file once each of its registrations is listed or has
// failed, and its record goes when that save ends, before any of its calls returns.
#include <server/root/quillstone.h>

#include "quillstone-data.h"

#include <server/root/operation-record.h>

#include <glue/auto-lock.h>

#include <rt/log.h>

#include <new>

std::shared_ptr<OperationRecord> Quillstone::joinRegistrationBatch(const std::function<void(OperationRecord &)> &fnFill,
                                                                   std::shared_ptr<RegistrationBatch> &rpBatch)
{
    std::unique_lock queue(m->registrationSaveLock);
    if (!m->pFormingBatch)
        m->pFormingBatch = std::make_shared<RegistrationBatch>();
    rpBatch = m->pFormingBatch;
    RegistrationBatch &rBatch = *rpBatch;
    rBatch.fills.push_back(&fnFill);
    ++rBatch.cUnlisted; // the batch is saved once each of its registrations is listed or gone
    while (!rBatch.fRecordDone)
    {
        if (m->fRegistrationRecordWriting || m->pFormingBatch != rpBatch)
        {
            m->registrationSaveEnded.wait(queue);
            continue;
        }
        // This thread writes the record for the batch; the registrations that arrive meanwhile
        // form the next one. Their threads wait here, so what their fills name stays valid.
        m->fRegistrationRecordWriting = true;
        m->pFormingBatch.reset();
        std::vector<const std::function<void(OperationRecord &)> *> const fills = std::move(rBatch.fills);
        queue.unlock();
        std::shared_ptr<OperationRecord> pRecord;
        try
        {
            pRecord = std::make_shared<OperationRecord>(m->strHomeFolder, "registration");
            for (const std::function<void(OperationRecord &)> *pfnFill : fills)
                (*pfnFill)(*pRecord);
            pRecord->writeWhereItCan();
        }
        catch (const std::bad_alloc &)
        {
            RTLogRelPrintf("Quillstone: no memory for the record of %zu registrations: a server that ends during "
                           "them leaves their files behind\n",
                           fills.size());
        }
        queue.lock();
        rBatch.pRecord = std::move(pRecord);
        rBatch.fRecordDone = true;
        m->fRegistrationRecordWriting = false;
        m->registrationSaveEnded.notify_all();
    }
    return rBatch.pRecord;
}

namespace {

/** One registration of the batch is listed or gone (registrationSaveLock): whether that was the last. */
bool batchMemberDone(RegistrationBatch &rBatch)
{
    return rBatch.cUnlisted && --rBatch.cUnlisted == 0;
}

} // namespace

void Quillstone::queueRegistrationSaveLocked(Machine *pMachine, const std::shared_ptr<RegistrationSave> &pSave,
                                             const std::shared_ptr<RegistrationBatch> &pBatch)
{
    std::lock_guard queue(m->registrationSaveLock);
    if (pBatch)
    {
        pSave->pBatch = pBatch;
        pBatch->listed.emplace_back(pMachine, pSave);
        if (!batchMemberDone(*pBatch))
            return;
    }
    else
        m->pendingRegistrations.emplace_back(pMachine, pSave);
    queueBatchLocked(pBatch);
}

void Quillstone::leaveRegistrationBatch(const std::shared_ptr<RegistrationBatch> &pBatch)
{
    if (!pBatch)
        return;
    std::shared_ptr<OperationRecord> pRecord; // goes after the locks
    util::AutoWriteLock alock(this);
    std::lock_guard queue(m->registrationSaveLock);
    if (!batchMemberDone(*pBatch))
        return;
    if (pBatch->listed.empty())
        // None of the batch is registered: its record goes as that of a single failed
        // registration did.
        pRecord = std::move(pBatch->pRecord);
    else
        queueBatchLocked(pBatch);
}

void Quillstone::queueBatchLocked(const std::shared_ptr<RegistrationBatch> &pBatch)
{
    // Whole, so that one save holds every registration of the batch.
    if (pBatch)
    {
        for (auto &entry : pBatch->listed)
            m->pendingRegistrations.push_back(std::move(entry));
        pBatch->listed.clear();
    }
    for (auto &entry : m->pendingRegistrations)
        entry.second->fPending = true;
    m->registrationSaveEnded.notify_all();
}

void Quillstone::endRegistrationBatches(const std::vector<std::shared_ptr<RegistrationSave>> &saves, bool fSaved)
{
    for (const std::shared_ptr<RegistrationSave> &pSave : saves)
    {
        std::shared_ptr<RegistrationBatch> const &pBatch = pSave->pBatch;
        if (!pBatch || !pBatch->pRecord)
            continue;
        // A failed save took the files of its registrations away again; one that stayed keeps
        // the record for the next start.
        if (!fSaved)
            pBatch->pRecord->keepWhileFilesExist();
        pBatch->pRecord.reset();
    }
}
