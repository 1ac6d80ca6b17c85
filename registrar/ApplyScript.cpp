#include "registrar/ApplyScript.h"

#include "base/ResultMacros.h"
#include "registrar/RegObject.h"
#include "registrar/RootBlockDriver.h"
#include "registrar/ScriptBuffer.h"

HRESULT ApplyScript(CRegObject& registrar, LPCOLESTR text, BOOL registering) noexcept {
  CScriptBuffer expanded;  // frees the text in every case
  const HRESULT expansion = ExpandScriptInto(registrar.Replacements(), text, expanded);
  ScriptFaultRecord* record = registrar.FaultRecord();
  if (record) record->hasText = true;
  RETURN_IF_FAILED(expansion);
  CScriptParser parser(expanded.Text(), &registrar, record);
  if (parser.IsAtEnd()) return S_OK;
  TokenBuffer token;
  if (registering) return WalkRootBlocks(parser, token, WalkMode::Register);
  // Unregistering deletes as it reads, and a fault found on the way could
  // not be taken back: the whole script is read first, by the same rules.
  RETURN_IF_FAILED(WalkRootBlocks(parser, token, WalkMode::CheckGrammar));
  parser.SetCursor(expanded.Text());
  return WalkRootBlocks(parser, token, WalkMode::Unregister);
}
