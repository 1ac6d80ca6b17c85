#include "page/PageContext.h"

#include <new>

PageContext* CreatePageContext(const AudioFXExtensionParams& params) noexcept {
  auto context = new (std::nothrow) PageContext{};
  if (!context) return nullptr;
  context->AddPageParam = params.AddPageParam;
  context->pwstrEndpointID = params.pwstrEndpointID;
  context->pFxProperties = params.pFxProperties;
  if (context->pFxProperties) context->pFxProperties->AddRef();
  return context;
}

void FreePageContext(PageContext* context) noexcept {
  if (!context) return;
  if (context->pFxProperties) {
    context->pFxProperties->Release();
    context->pFxProperties = nullptr;
  }
  delete context;
}
