/*
 * Defines the hook table, zeroed so that calls go to the platform by default.
 */
#include "module/PlatformHooks.h"

PlatformHooks g_platformHooks = {};
