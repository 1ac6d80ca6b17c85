/*
 * Defines the one hook table that the platform-call wrappers read afresh on each call.
 */
#include "base/PlatformHooks.h"

PlatformHooks g_platformHooks = {};
