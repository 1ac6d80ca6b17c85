// Many threads at once on the class-object exports and the class factory, and
// on the first load of the type information, for a bounded time.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/ComRef.h"
#include "base/TestSeams.h"
#include "com/ClassFactory.h"
#include "com/Guids.h"
#include "module/ModuleRecords.h"
#include "module/ObjectMapEntry.h"
#include "page/BrevonDspPropPage.h"
#include "support/LoadedDll.h"
#include "support/ScratchRegistry.h"
#include "support/TestPaths.h"

namespace {

// Starts 16 threads together on a shared object that is made on first use, and checks that it is
// made once: first the class factory behind DllGetClassObject, then the type information behind
// GetTypeInfo. In both tests the slow step is a counting function that sleeps 20 ms, so that other
// threads arrive while the first is still at work. The threads record failures in atomics and
// results in slots of their own, and the main thread judges them after joining. The first test
// loops until its deadline, while the second makes one pass per thread.
constexpr int kThreads = 16;
constexpr auto kSoakTime = std::chrono::milliseconds(1500);

std::atomic<int> g_factoriesCreated{0};
// The test's own creator: counts every factory made, and takes its time so
// that racing callers pile up behind the class-object lock.
HRESULT CreateCountedClassObject(InstanceCreator creator, REFIID id, void** out) {
  ++g_factoriesCreated;
  Sleep(20);
  return CreateClassObject(creator, id, out);
}

const CategoryMapEntry* NoCategories() { return nullptr; }
HRESULT NoRegistration(bool) { return S_OK; }

// Lets every thread start its work at the same moment.
class StartLine {
 public:
  // The number must equal the number of threads that call Arrive; with fewer arrivals they would
  // wait for ever.
  explicit StartLine(int threads) : m_waiting(threads) {}
  void Arrive() {
    // The count only goes down, so a StartLine serves for one start.
    --m_waiting;
    while (m_waiting.load() > 0) std::this_thread::yield();
  }

 private:
  std::atomic<int> m_waiting;
};

TEST(ConcurrencySoak, ClassObjectExportsAndTheFactoryFromManyThreads) {
  // Declared before the records, which refer to the cache and the map, so that both outlive them.
  ClassObjectCache cache = {};
  ObjectMapEntry entry = {&CLSID_BrevonAPOPropPage,
                          NoRegistration,
                          CreateCountedClassObject,
                          CreatePageInstance,
                          &cache,
                          nullptr,
                          NoCategories,
                          nullptr};
  ObjectMapEntry* map[] = {&entry};
  ModuleRecords records(CurrentImageHandle(), map, map + 1);
  const LONG locksAtStart = g_pModule->GetModuleLockCount();

  std::atomic<int> failures{0};
  std::atomic<long> calls{0};
  std::atomic<IClassFactory*> seenFactory{nullptr};
  StartLine start(kThreads);
  const auto deadline = std::chrono::steady_clock::now() + kSoakTime;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.Arrive();
      // Starting at the thread's own number spreads the operations: thread 5 begins with case 1
      // while thread 6 begins with case 2.
      unsigned step = static_cast<unsigned>(t);
      while (std::chrono::steady_clock::now() < deadline) {
        IClassFactory* factory = nullptr;
        if (DllGetClassObject(CLSID_BrevonAPOPropPage, IID_IClassFactory,
                              reinterpret_cast<void**>(&factory)) != S_OK ||
            !factory) {
          ++failures;
          continue;
        }
        IClassFactory* expected = nullptr;
        // The first thread to get here stores its pointer. For the others the exchange fails and
        // puts the stored pointer into expected, so a different factory counts as a failure.
        if (!seenFactory.compare_exchange_strong(expected, factory) && expected != factory)
          ++failures;
        // Eight rounds run each of the four operations twice on one factory reference.
        for (int round = 0; round < 8; ++round, ++step) {
          switch (step % 4) {
            case 0:
              // Other threads move the count at the same time, so only a lower bound can be
              // checked.
              if (factory->AddRef() < 2) ++failures;
              factory->Release();
              break;
            case 1:
              // Each lock is undone at once, so that the module count can be compared with its
              // starting value after the join.
              if (factory->LockServer(TRUE) != S_OK) ++failures;
              if (factory->LockServer(FALSE) != S_OK) ++failures;
              break;
            case 2: {
              const HRESULT canUnload = DllCanUnloadNow();
              if (canUnload != S_OK && canUnload != S_FALSE) ++failures;
              break;
            }
            default: {
              IClassFactory* again = nullptr;
              if (factory->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&again)) !=
                      S_OK ||
                  again != factory) {
                ++failures;
              }
              // A successful query added a reference, which is returned even if the pointer was
              // not the expected one.
              if (again) again->Release();
              break;
            }
          }
          ++calls;
        }
        factory->Release();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(failures, 0);
  // Asks for more than 1600 rounds in all, so that a run whose threads hardly worked does not
  // pass.
  EXPECT_GT(calls, kThreads * 100) << "the threads did run";
  EXPECT_EQ(g_factoriesCreated, 1) << "one factory, however many threads asked first";
  EXPECT_EQ(g_pModule->GetModuleLockCount(), locksAtStart);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  // The cache holds the pointer in encoded form, so it is read through the helper. The records are
  // still alive, which keeps the factory valid here.
  IUnknown* cached = ReadCachedClassObject(cache);
  ASSERT_EQ(cached, static_cast<IUnknown*>(seenFactory.load()));
  EXPECT_EQ(ReferenceCount(cached), 1u) << "only the cache's own reference is left";
}

std::atomic<int> g_libraryLoads{0};
HRESULT WINAPI LoadRegisteredLibrarySlowly(REFGUID library, WORD major, WORD minor, LCID locale,
                                           ITypeLib** out) {
  ++g_libraryLoads;
  Sleep(20);
  return LoadRegTypeLib(library, major, minor, locale, out);
}

TEST(ConcurrencySoak, RacingFirstGetTypeInfoLoadsTheRegisteredLibraryOnce) {
  // The inner scopes end every COM reference before the matching CoUninitialize.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    ScratchRegistryRoot root;
    ComRef<ITypeLib> library;
    // REGKIND_NONE loads the library without registering it; the registration is done explicitly
    // below.
    ASSERT_EQ(LoadTypeLibEx(BuiltDllPath().c_str(), REGKIND_NONE, library.put()), S_OK);
    // A copy, because RegisterTypeLib takes a pointer to non-const characters.
    std::wstring path = BuiltDllPath();
    ASSERT_EQ(RegisterTypeLib(library.get(), path.data(), nullptr), S_OK);
    g_testSeams.loadRegTypeLib = LoadRegisteredLibrarySlowly;
    {
      ModuleRecords records(CurrentImageHandle(), g_objectMapStart, g_objectMapEnd);
      std::vector<ComRef<IDispatch>> pages(kThreads);
      for (auto& page : pages) {
        // The pages are made before any thread starts, so the threads race only on the first use
        // of the type information.
        ASSERT_EQ(CreatePageInstance(nullptr, IID_IDispatch, page.put_void()), S_OK);
      }
      std::vector<ITypeInfo*> seen(kThreads, nullptr);
      std::atomic<int> failures{0};
      StartLine start(kThreads);
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          CoInitializeEx(nullptr, COINIT_MULTITHREADED);
          start.Arrive();
          if (pages[t]->GetTypeInfo(0, 0, &seen[t]) != S_OK || !seen[t]) ++failures;
          // Half of them go on to a name, answered from the cache the first load built.
          LPOLESTR names[] = {const_cast<LPOLESTR>(L"GetTypeInfoCount")};
          DISPID id = DISPID_UNKNOWN;
          // Only threads with an odd number ask, which is 8 of the 16.
          if (t % 2 && pages[t]->GetIDsOfNames(IID_NULL, names, 1, 0, &id) != S_OK) ++failures;
          CoUninitialize();
        });
      }
      for (std::thread& thread : threads) thread.join();
      EXPECT_EQ(failures, 0);
      EXPECT_EQ(g_libraryLoads, 1);
      for (ITypeInfo* typeInfo : seen) {
        EXPECT_EQ(typeInfo, seen[0]) << "every thread got the one type information";
        // Each thread received a reference of its own to the shared object.
        if (typeInfo) typeInfo->Release();
      }
      // The pages hold the module, so they have to go before its count can be zero.
      pages.clear();
      EXPECT_EQ(g_pModule->GetModuleLockCount(), 0);
    }
    // The holder is static and outlives the records, so their destruction has to leave it empty
    // for whatever uses it next.
    EXPECT_EQ(CBrevonDspPropPage::s_typeInfoHolder.m_typeInfo, nullptr);
    g_testSeams.loadRegTypeLib = nullptr;
    // Done while the scratch root still exists, since the registration was made under it.
    UnRegisterTypeLib(LIBID_BrevonUILib, 1, 0, 0, SYS_WIN64);
  }
  CoUninitialize();
}

}  // namespace
