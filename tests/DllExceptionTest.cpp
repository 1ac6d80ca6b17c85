// BrevonUI.dll itself throwing and catching the registry script engine's
// buffer exception, through its exports, as it ships: the test programs'
// own copy of the engine (the allocation sweeps) is compiled and linked
// otherwise, so only the built DLL shows that its link keeps what a throw
// needs (the unwind tables of every frame, the run time's catch and its
// per-thread records). The C run time's malloc, as the DLL imports it, is made
// to refuse the one block that the engine asks for to convert the class's
// registry script (over 511 bytes: the heap part of its text buffer), which
// the buffer raises as the exception and the engine catches.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "support/ImportReplacement.h"
#include "support/LoadedDll.h"
#include "support/ScratchRegistry.h"

namespace {

constexpr int kClassScript = 102;  // the class's script, BrevonAPOPropPage.rgs

using MallocFunction = void*(__cdecl*)(size_t);
MallocFunction g_malloc = nullptr;
// Plain globals: the hook runs on whichever thread the DLL allocates on.
std::atomic<size_t> g_refusedBytes{0};
std::atomic<int> g_refusals{0};

void* __cdecl RefuseScriptText(size_t bytes) {
  if (bytes == g_refusedBytes) {
    ++g_refusals;
    return nullptr;
  }
  return g_malloc(bytes);
}

// The bytes of the heap block that converts the script: a UTF-16 unit for
// each byte, and the terminating one.
size_t ScriptTextBytes(HMODULE dll) {
  HRSRC resource = FindResourceW(dll, MAKEINTRESOURCEW(kClassScript), L"REGISTRY");
  return resource ? (SizeofResource(dll, resource) + 1) * sizeof(wchar_t) : 0;
}

enum class Operation { Register, Unregister };
enum class Caller { LoadingThread, ThreadStartedAfterTheLoad };

struct ThrowCase {
  const char* name;
  Operation operation;
  Caller caller;
};

class DllException : public ::testing::TestWithParam<ThrowCase> {
 protected:
  static LoadedDll dll;
  ScratchRegistryRoot classesRoot;
};
LoadedDll DllException::dll;

HRESULT CallAs(const LoadedDll& dll, const ThrowCase& row) {
  auto operation = [&] {
    return row.operation == Operation::Register ? dll.RegisterServer() : dll.UnregisterServer();
  };
  if (row.caller == Caller::LoadingThread) return operation();
  HRESULT result = E_UNEXPECTED;
  std::thread([&] { result = operation(); }).join();
  return result;
}

TEST_P(DllException, ARefusedScriptBufferIsThrownAndCaughtInsideTheDll) {
  const ThrowCase& row = GetParam();
  ASSERT_TRUE(dll.module());
  const size_t bytes = ScriptTextBytes(dll.module());
  ASSERT_GT(bytes, 1024u) << "the script converts without a heap block: nothing would throw";
  ASSERT_EQ(dll.RegisterServer(), S_OK);
  {
    const CImportReplacement refusing(dll.module(), "msvcrt.dll", "malloc",
                                      reinterpret_cast<void*>(RefuseScriptText));
    ASSERT_TRUE(refusing.IsReplaced()) << "BrevonUI.dll imports no malloc from msvcrt.dll";
    g_malloc = reinterpret_cast<MallocFunction>(refusing.Original());
    g_refusedBytes = bytes;
    g_refusals = 0;
    // Twice: the run time's records of the first throw must be back in order.
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE(testing::Message() << "round " << round);
      EXPECT_EQ(CallAs(dll, row), E_OUTOFMEMORY);
      EXPECT_EQ(g_refusals, round);
    }
    g_refusedBytes = 0;
  }
  // The DLL goes on as before.
  EXPECT_EQ(dll.RegisterServer(), S_OK);
  EXPECT_EQ(dll.UnregisterServer(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(
    EachCall, DllException,
    ::testing::Values(
        ThrowCase{"RegisterOnTheLoadingThread", Operation::Register, Caller::LoadingThread},
        ThrowCase{"UnregisterOnTheLoadingThread", Operation::Unregister, Caller::LoadingThread},
        ThrowCase{"RegisterOnALaterThread", Operation::Register, Caller::ThreadStartedAfterTheLoad},
        ThrowCase{"UnregisterOnALaterThread", Operation::Unregister,
                  Caller::ThreadStartedAfterTheLoad}),
    [](const testing::TestParamInfo<ThrowCase>& info) { return std::string(info.param.name); });

}  // namespace
