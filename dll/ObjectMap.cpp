#include "module/ObjectMapEntry.h"

#include "com/ClassFactory.h"
#include "page/BrevonDspPropPage.h"

namespace {
ClassObjectCache s_pageClassCache = {};

const wchar_t* DescribePageClass() { return nullptr; }
const CategoryMapEntry* GetPageClassCategories() { return nullptr; }
void NotifyPageClass(bool) {}

ObjectMapEntry s_pageClassEntry = {
    &CLSID_BrevonAPOPropPage, CBrevonDspPropPage::UpdateRegistry,
    CreateClassObject,        CreatePageInstance,
    &s_pageClassCache,        DescribePageClass,
    GetPageClassCategories,   NotifyPageClass,
};
}  // namespace

ObjectMapEntry* const g_objectMapStart[] = {&s_pageClassEntry};
// One past the last slot, where walks stop; the 1 must match the number of slots.
ObjectMapEntry* const* const g_objectMapEnd = g_objectMapStart + 1;
