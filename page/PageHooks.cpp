/*
 * Defines the shared hook table, zero-initialized so each hook starts null.
 */
#include "page/PageHooks.h"

PageHooks g_pageHooks = {};
