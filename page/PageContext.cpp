/*
 * Shares one heap copy of the host's parameters among counted holders, pairing the store's AddRef
 * at creation with one Release at the end.
 */
#include "page/PageContext.h"

#include <new>

PageContext* CreatePageContext(const AudioFXExtensionParams& params) noexcept {
  auto context = new (std::nothrow) PageContext{};
  if (!context) return nullptr;
  context->AddPageParam = params.AddPageParam;
  context->pwstrEndpointID = params.pwstrEndpointID;
  context->pFxProperties = params.pFxProperties;
  context->holders = 1;
  if (context->pFxProperties) context->pFxProperties->AddRef();
  return context;
}

PageContext* HoldPageContext(PageContext* context) noexcept {
  if (context) ++context->holders;
  return context;
}

void ReleasePageContext(PageContext* context) noexcept {
  // With page and dialog both holding, the first release takes holders from 2 to 1 and stops here.
  if (!context || --context->holders > 0) return;
  if (context->pFxProperties) {
    context->pFxProperties->Release();
    context->pFxProperties = nullptr;
  }
  delete context;
}
