// Shell sort of pointer arrays, and the order test.
#include <rt/sort.h>

void RTSortApvShell(void **papvArray, size_t cElements, RTSORTCMP pfnCmp, void *pvUser) noexcept
{
    if (cElements < 2)
        return;
    for (size_t cGap = (cElements + 1) / 2; cGap > 0; cGap = cGap == 1 ? 0 : cGap / 2)
    {
        for (size_t i = cGap; i < cElements; i++)
        {
            void *pvMoving = papvArray[i];
            size_t j = i;
            while (j >= cGap && pfnCmp(papvArray[j - cGap], pvMoving, pvUser) > 0)
            {
                papvArray[j] = papvArray[j - cGap];
                j -= cGap;
            }
            papvArray[j] = pvMoving;
        }
    }
}

bool RTSortApvIsSorted(void *const *papvArray, size_t cElements, RTSORTCMP pfnCmp, void *pvUser) noexcept
{
    for (size_t i = 1; i < cElements; i++)
        if (pfnCmp(papvArray[i - 1], papvArray[i], pvUser) > 0)
            return false;
    return true;
}
