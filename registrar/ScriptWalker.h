#pragma once
// The register and unregister walk of a script's key blocks.
#include <windows.h>

#include "registrar/RegistryKey.h"
#include "registrar/ScriptParser.h"

// The deepest block nesting the walk follows, level 1 being a root block: the
// registry holds no deeper keys. Registering a deeper block fails with
// DISP_E_EXCEPTION, and so does ApplyScript's unregistering, which reads the
// script first; WalkKeyBlock's unregistering reads it through and changes
// nothing.
constexpr int kMaxBlockLevel = 512;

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
// with DISP_E_EXCEPTION, unregistering reads it through. E_OUTOFMEMORY when
// the state of a nested level cannot be stored. Registering here makes no
// undo; ApplyScript checks a root block first and undoes it exactly.
HRESULT WalkKeyBlock(CScriptParser& parser, TokenBuffer& token, HKEY parent, bool registering,
                     bool recovery) noexcept;

// Reads a type letter and a value text and writes the value name (null: the
// default value) into key. On success the token after the value text is in
// token. DISP_E_EXCEPTION for an unknown letter, E_FAIL for an odd or
// unallocatable B text, the conversion's HRESULT for a D text, the HRESULT of
// a failing write.
HRESULT WriteValue(CScriptParser& parser, CRegistryKey& key, LPCWSTR name,
                   TokenBuffer& token) noexcept;
