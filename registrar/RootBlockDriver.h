#pragma once
// The driver of a script's root blocks: each read and checked before it is
// registered, and undone exactly when its registration fails.
#include <windows.h>

#include "registrar/BlockWalk.h"
#include "registrar/ScriptParser.h"

// Reads the root blocks from the parser's cursor to the end of the text and
// applies each in mode: Register checks and registers each block in turn,
// CheckGrammar only reads, Unregister deletes as it reads.
HRESULT WalkRootBlocks(CScriptParser& parser, TokenBuffer& token, WalkMode mode) noexcept;
