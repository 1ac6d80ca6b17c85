/*
 * Runs a whole key block or a single value write through a temporary CBlockWalk that lasts for one
 * call.
 */
#include "registrar/ScriptWalker.h"

#include "registrar/BlockWalk.h"

HRESULT WalkKeyBlock(CScriptParser& parser, TokenBuffer& token, HKEY parent, bool registering,
                     bool recovery) noexcept {
  const WalkMode mode = registering ? WalkMode::Register : WalkMode::Unregister;
  return CBlockWalk(parser, token, mode, nullptr, nullptr).Walk(parent, recovery);
}

HRESULT WriteValue(CScriptParser& parser, CRegistryKey& key, LPCWSTR name,
                   TokenBuffer& token) noexcept {
  // Marked as new, the key gets no note of its old value; the final true makes the write reach the
  // registry.
  return CBlockWalk(parser, token, WalkMode::Register, nullptr, nullptr)
      .WriteValue({key, true, 0}, name, true);
}
