/*
 * Defines the one hook table, zeroed so every hook starts null.
 */
#include "registrar/RegistrarHooks.h"

RegistrarHooks g_registrarHooks = {};
