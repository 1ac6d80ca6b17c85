/*
 * Runs a temporary block walker over one block, with the registering flag turned into the walker's
 * mode.
 */
#include "tools/scriptmodel/KeyBlockWalk.h"

#include "registrar/BlockWalk.h"

HRESULT WalkKeyBlock(CScriptParser& parser, TokenBuffer& token, HKEY parent, bool registering,
                     bool recovery) noexcept {
  const WalkMode mode = registering ? WalkMode::Register : WalkMode::Unregister;
  return CBlockWalk(parser, token, mode, nullptr, nullptr).Walk(parent, recovery);
}
