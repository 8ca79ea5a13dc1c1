// The machine's snapshot getters and FindSnapshot. The machine keeps no snapshot tree yet, so
// the lookups give their "no snapshots" answers: E_FAIL by UUID, 0x80BB0001 by name.
#include "machine-data.h"

#include "api-getter.h"

#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/guid.h>
#include <glue/result-codes.h>

namespace {

constexpr const char kNoSnapshots[] = "This machine does not have any snapshots";

} // namespace

HRESULT Machine::get_CurrentSnapshot(ISnapshot **aCurrentSnapshot)
{
    return answerGetter<AutoCaller>(this, aCurrentSnapshot, "aCurrentSnapshot", [&]() -> HRESULT {
        *aCurrentSnapshot = nullptr; // no current snapshot without snapshots
        return S_OK;
    });
}

HRESULT Machine::get_SnapshotCount(ULONG *aSnapshotCount)
{
    return answerGetter<AutoCaller>(this, aSnapshotCount, "aSnapshotCount", [&]() -> HRESULT {
        *aSnapshotCount = 0;
        return S_OK;
    });
}

HRESULT Machine::get_CurrentStateModified(BOOL *aCurrentStateModified)
{
    // The current state of a machine without snapshots is never reported modified.
    return answerGetter<AutoCaller>(this, aCurrentStateModified, "aCurrentStateModified", [&]() -> HRESULT {
        *aCurrentStateModified = FALSE;
        return S_OK;
    });
}

HRESULT Machine::FindSnapshot(BSTR aNameOrId, ISnapshot **aSnapshot)
{
    return answerGetter<AutoCaller>(this, aSnapshot, "aSnapshot", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        *aSnapshot = nullptr;
        com::Utf8Str const strNameOrId(aNameOrId);
        // An empty text asks for the root snapshot, a non-null UUID by id: both fail with
        // E_FAIL without snapshots; anything else is a name (0x80BB0001).
        bool const fById = strNameOrId.isEmpty() || com::Guid(strNameOrId.c_str()).isNotEmpty();
        return setError(fById ? E_FAIL : QUIL_E_OBJECT_NOT_FOUND, "%s", kNoSnapshots);
    });
}
