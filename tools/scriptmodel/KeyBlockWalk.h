#pragma once
// One block of a script walked on its own, below a key the caller gives, as
// the engine walks the blocks of a root block: for tests and the fuzzer,
// which compare the register and unregister walks with what they read.
#include <windows.h>

#include "registrar/ScriptParser.h"

// Walks one block whose opening brace has just been read: in register mode
// opens or creates its keys below parent and writes its values, in unregister
// mode deletes the values and the keys it names that have no subkeys left and
// are not marked NoRemove. In recovery (below a key that could not be opened
// for unregistering) only reads. On success the closing brace has been read.
// The first failure is returned at once, except that unregistering tolerates
// missing keys and values, and in a block that is only read (in recovery) a
// fault of the grammar is passed over where it stands, so that the walk stays
// in step with the block's braces; a token that cannot be read ends the walk.
// A block after a Delete or a value entry has no key: registering rejects it
// with DISP_E_EXCEPTION, unregistering reads it through, as it reads a block
// deeper than kMaxBlockLevel. E_OUTOFMEMORY when the state of a nested level
// cannot be stored. Registering here makes no undo.
HRESULT WalkKeyBlock(CScriptParser& parser, TokenBuffer& token, HKEY parent, bool registering,
                     bool recovery) noexcept;
