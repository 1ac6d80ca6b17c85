// The DLL's one set of process-wide records. The run time constructs them
// before DllMain sees DLL_PROCESS_ATTACH and destroys them, in reverse order,
// after DllMain has seen DLL_PROCESS_DETACH (also after a refused attach).
#include "module/ModuleRecords.h"

namespace {
ModuleRecords s_records(CurrentImageHandle(), g_objectMapStart, g_objectMapEnd);
}  // namespace
