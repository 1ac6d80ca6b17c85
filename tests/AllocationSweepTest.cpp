// Every public operation, run once to count its allocations and then once for
// each of them with that one failing: the result is S_OK or the failure given
// for that allocation, nothing stays allocated, every reference the test can
// count is back and the module's lock count is where it was.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/ComRef.h"
#include "base/TestSeams.h"
#include "base/UniqueHandle.h"
#include "com/BrevonAPOPropPage.h"
#include "com/Guids.h"
#include "dll/Registration.h"
#include "module/ModuleRecords.h"
#include "module/ObjectMapEntry.h"
#include "page/BrevonDspPropPage.h"
#include "page/PageContext.h"
#include "registrar/ApplyScript.h"
#include "registrar/RegObject.h"
#include "support/AllocationSweep.h"
#include "support/LoadedDll.h"
#include "support/RecordingPropertyStore.h"
#include "support/RegistrySnapshot.h"
#include "support/ScratchRegistry.h"
#include "support/TestPaths.h"

namespace {

// An outer object that aggregates the page and counts its own references.
class Outer : public IUnknown {
 public:
  STDMETHOD(QueryInterface)(REFIID id, void** out) override {
    // The outer object answers for IUnknown alone and does not pass requests on to the page, so
    // the test can reach the aggregated page only through the pointer its creation returned.
    if (!IsEqualIID(id, IID_IUnknown)) return E_NOINTERFACE;
    *out = this;
    AddRef();
    return S_OK;
  }
  // Plain arithmetic without a delete: the object lives on the test's stack, so a Release that
  // reaches zero destroys nothing and a wrong balance stays readable in count.
  STDMETHOD_(ULONG, AddRef)() override { return ++count; }
  STDMETHOD_(ULONG, Release)() override { return --count; }
  // The one reference is the test's own. An aggregated page that has gone completely must leave
  // the count at exactly 1.
  ULONG count = 1;
};

// Filled by TakePage only when the page is accepted. A test sets it to null before AddPages, so
// null afterwards means that the host owns no page and has none to destroy.
HPROPSHEETPAGE g_takenPage = nullptr;
BOOL g_acceptPage = TRUE;
BOOL CALLBACK TakePage(HPROPSHEETPAGE page, LPARAM) {
  TestCodeScope test;
  if (g_acceptPage) g_takenPage = page;
  return g_acceptPage;
}

// The sheet's page is an allocation of its own, made through the test seams.
HPROPSHEETPAGE WINAPI CreateCountedSheetPage(LPCPROPSHEETPAGEW page) {
  // Outside a sweep there is no active one and the page is simply created. Within a sweep, a true
  // from CountPoint means that this point is the one to fail, and the null returned is what
  // CreatePropertySheetPageW itself returns on failure.
  AllocationSweep* sweep = AllocationSweep::Active();
  if (sweep && sweep->CountPoint(AllocationPoint::SheetPage)) return nullptr;
  return CreatePropertySheetPageW(page);
}

// The built DLL is loaded anew for each test. The AddPages and registration tests give its handle
// to ModuleRecords; the tests of creation, the class factory and IDispatch use the handle of the
// running image instead.
class AllocationSweepTest : public ::testing::Test {
 protected:
  // COM is initialized once for the suite, as a single-threaded apartment on the test thread. The
  // type library calls and the object creation below run in that apartment.
  static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  static void TearDownTestSuite() { CoUninitialize(); }
  void SetUp() override {
    dll.reset(LoadLibraryW(BuiltDllPath().c_str()));
    ASSERT_NE(dll.get(), nullptr);
  }
  // The seams are global. Clearing them here also covers a test that stopped at an ASSERT before
  // its own reset, so that its hooks do not reach the next test.
  void TearDown() override {
    g_testSeams.createPropertySheetPage = nullptr;
    g_testSeams = {};
  }

  // As a member it outlives the test body, and with it the ModuleRecords built there on this
  // handle. Unloading the DLL earlier would leave those records with a dead module handle.
  CUniqueModule dll;
};

// ---------------------------------------------------------------- objects

struct CreationCase {
  const char* name;
  // True goes through DllGetClassObject and the factory; false calls CreatePageInstance directly.
  // Both ways must cost the same single allocation.
  bool viaFactory;
  bool aggregated;
};

// Each pass of the sweep builds its own ModuleRecords and gives everything back before it ends, so
// the passes do not depend on each other. With one allocation point there are two passes: one that
// fails nothing and one that fails the object's block.
TEST_F(AllocationSweepTest, CreatingAndReleasingObjects) {
  const CreationCase cases[] = {
      {"CreatePageInstance standalone", false, false},
      {"CreatePageInstance aggregated", false, true},
      {"IClassFactory::CreateInstance standalone", true, false},
      {"IClassFactory::CreateInstance aggregated", true, true},
  };
  for (const CreationCase& c : cases) {
    const int points = SweepAllocations(c.name, [&](AllocationSweep& sweep) {
      ModuleRecords records(CurrentImageHandle(), g_objectMapStart, g_objectMapEnd);
      ComRef<IClassFactory> factory;
      // The factory is made before sweep.Run, so its own allocation does not count towards the one
      // point expected at the end.
      if (c.viaFactory) {
        ASSERT_EQ(DllGetClassObject(CLSID_BrevonAPOPropPage, IID_IClassFactory, factory.put_void()),
                  S_OK);
      }
      // Read after the factory exists, so that whatever the factory holds is part of the baseline
      // and the later difference of 1 belongs to the page alone.
      const LONG locks = g_pModule->GetModuleLockCount();
      Outer outer;
      // COM allows an aggregated creation to ask for IUnknown only, which is why all four cases
      // create with IID_IUnknown and fetch the shell interface afterwards.
      IUnknown* const outerUnknown = c.aggregated ? &outer : nullptr;
      ComRef<IUnknown> object;
      const HRESULT hr = sweep.Run([&] {
        HRESULT result =
            c.viaFactory ? factory->CreateInstance(outerUnknown, IID_IUnknown, object.put_void())
                         : CreatePageInstance(outerUnknown, IID_IUnknown, object.put_void());
        // The second interface is fetched inside the counted call: as the total must stay 1,
        // QueryInterface may not allocate. The view goes out of scope before the lambda returns,
        // so its reference is not among those checked later.
        if (SUCCEEDED(result)) {
          ComRef<IShellPropSheetExt> view;
          result = object->QueryInterface(IID_IShellPropSheetExt, view.put_void());
        }
        return result;
      });
      // True in a pass whose chosen allocation was reached and failed. Such a pass must leave a
      // null pointer and an unchanged lock count, while the clean pass holds one more lock.
      if (sweep.ReachedFailure()) {
        EXPECT_EQ(hr, E_OUTOFMEMORY);
        EXPECT_FALSE(object);
        EXPECT_EQ(g_pModule->GetModuleLockCount(), locks);
      } else {
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(g_pModule->GetModuleLockCount(), locks + 1);
      }
      // The release runs under the sweep too, so an allocation made while destroying the object
      // would raise the number of points. After a failed creation the pointer is null and this
      // does nothing.
      sweep.Run([&] { object.reset(); });
      EXPECT_EQ(outer.count, 1u);
      EXPECT_EQ(g_pModule->GetModuleLockCount(), locks);
      factory.reset();
      EXPECT_EQ(g_pModule->GetModuleLockCount(), 0);
    });
    EXPECT_EQ(points, 1) << c.name << ": the object is one block";
  }
}

// The factory itself is the one allocation. After it fails, the module must be unloadable at once
// and a second request must succeed, so both passes arrive at the checks below with a factory in
// hand.
TEST_F(AllocationSweepTest, DllGetClassObject) {
  const int points = SweepAllocations("DllGetClassObject", [&](AllocationSweep& sweep) {
    ModuleRecords records(CurrentImageHandle(), g_objectMapStart, g_objectMapEnd);
    ComRef<IClassFactory> factory;
    const HRESULT hr = sweep.Run([&] {
      return DllGetClassObject(CLSID_BrevonAPOPropPage, IID_IClassFactory, factory.put_void());
    });
    if (sweep.ReachedFailure()) {
      EXPECT_EQ(hr, E_OUTOFMEMORY);
      EXPECT_FALSE(factory);
      EXPECT_EQ(DllCanUnloadNow(), S_OK);
      // Nothing was cached: the next call makes the factory.
      EXPECT_EQ(DllGetClassObject(CLSID_BrevonAPOPropPage, IID_IClassFactory, factory.put_void()),
                S_OK);
    } else {
      EXPECT_EQ(hr, S_OK);
    }
    ASSERT_TRUE(factory);
    // A held factory keeps the module loaded, and releasing it makes the module unloadable again.
    // This holds equally for the factory made by the retry after a failure.
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    factory.reset();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
  });
  EXPECT_EQ(points, 1);
}

// ---------------------------------------------------------------- AddPages

struct AddPagesCase {
  const char* name;
  BOOL accept;
  bool withStore;
  // It is compared in any pass that failed no allocation, so the two accepting cases carry S_OK
  // here and only the refusing one carries E_FAIL.
  HRESULT refused;  // the result when the host refuses the page
};

// Two allocation points give three passes for a case: none failing, the context failing, the
// sheet's page failing. The refusing host has the same two points, because the page must exist
// before the host can be asked to take it.
TEST_F(AllocationSweepTest, AddPagesWithoutShowingThePage) {
  const AddPagesCase cases[] = {
      {"AddPages accepted", TRUE, true, S_OK},
      {"AddPages without store", TRUE, false, S_OK},
      {"AddPages refused by the host", FALSE, true, E_FAIL},
  };
  for (const AddPagesCase& c : cases) {
    const int points = SweepAllocations(c.name, [&](AllocationSweep& sweep) {
      ModuleRecords records(dll.get(), g_objectMapStart, g_objectMapEnd);
      g_testSeams.createPropertySheetPage = CreateCountedSheetPage;
      SweepStore store;
      ComRef<IShellPropSheetExt> extension;
      // The extension object is created outside sweep.Run; inside it, its block would be a third
      // point.
      ASSERT_EQ(CreatePageInstance(nullptr, IID_IShellPropSheetExt, extension.put_void()), S_OK);
      g_takenPage = nullptr;
      g_acceptPage = c.accept;
      // The parameters travel as the address of this local in an LPARAM, so it has to stay in
      // scope for the AddPages call. The case without a store passes a null pointer in the last
      // field.
      AudioFXExtensionParams params = {7, nullptr, c.withStore ? &store : nullptr};
      const HRESULT hr = sweep.Run(
          [&] { return extension->AddPages(TakePage, reinterpret_cast<LPARAM>(&params)); });
      if (sweep.ReachedFailure()) {
        EXPECT_EQ(hr, E_OUTOFMEMORY);
      } else {
        EXPECT_EQ(hr, c.refused);
      }
      if (hr == S_OK) {
        ASSERT_NE(g_takenPage, nullptr);
        // While the page lives, its context holds exactly one reference to the store. Without a
        // store the count stays at 0, since AddPages was given nothing to hold.
        EXPECT_EQ(store.ExtraReferences(), c.withStore ? 1 : 0);
        // The host drops the page without showing it: its release frees the context.
        sweep.Run([&] { DestroyPropertySheetPage(g_takenPage); });
        EXPECT_EQ(ReferenceCount(extension.get()), 2u) << "AddPages keeps one reference for good";
        // Gives back the reference that AddPages kept. Without this, extension.reset() would bring
        // the count from 2 to 1 only, the object would stay alive and the final lock count would
        // be 1 instead of 0.
        extension->Release();
      } else {
        // A failed or refused AddPages must keep nothing: no page with the host, and no reference
        // besides the one in extension.
        EXPECT_EQ(g_takenPage, nullptr);
        EXPECT_EQ(ReferenceCount(extension.get()), 1u);
      }
      EXPECT_EQ(store.ExtraReferences(), 0);
      EXPECT_EQ(g_pModule->GetModuleLockCount(), 1);
      extension.reset();
      EXPECT_EQ(g_pModule->GetModuleLockCount(), 0);
      g_testSeams.createPropertySheetPage = nullptr;
    });
    EXPECT_EQ(points, 2) << c.name << ": the context and the sheet's page";
  }
}

// ---------------------------------------------------------------- registration

constexpr char kAppIdPrefix[] = "AppID";

// Searching backwards from position 0 can match only at the start of the text, so this is a prefix
// test that does not scan the rest of a long line.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Only text that ends in a newline becomes a line: "A\nB\n" gives A and B, but "A\nB" gives only
// A. Equal lines fall together, and the order of the tree is lost, which suits the membership
// tests made with the result.
std::set<std::string> Lines(const std::string& tree) {
  std::set<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = tree.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.insert(tree.substr(start, end - start));
  }
  return lines;
}

// Which step a registry line belongs to.
enum class Step { AppId, Class, TypeLib };
// The numeric order of Step is the order in which registration performs the steps, and
// ExpectOnlyWholeStepsLeft uses the values 0, 1 and 2 as array indices. Changing the order of the
// enumerators would change what that check demands.
Step StepOf(const std::string& line) {
  if (StartsWith(line, kAppIdPrefix)) return Step::AppId;
  // The platform writes "Typelib".
  if (_strnicmp(line.c_str(), "TypeLib", 7) == 0 || StartsWith(line, "Interface"))
    return Step::TypeLib;
  // Whatever is neither AppID nor type library counts as the class script. That includes a TypeLib
  // key further down a CLSID path, because only the start of the line decides.
  return Step::Class;
}

// A failed registration leaves the steps before the failing one whole, and of
// the failing script no more than its undo keeps (its NoRemove keys).
void ExpectOnlyWholeStepsLeft(const std::string& left, const std::string& full) {
  const std::set<std::string> leftLines = Lines(left);
  const std::set<std::string> fullLines = Lines(full);
  // A step counts as whole until one of its lines from the full tree is found missing, and as
  // begun once a line of it other than a bare root is left.
  bool whole[3] = {true, true, true};
  bool begun[3] = {false, false, false};
  for (const std::string& line : fullLines) {
    const int step = static_cast<int>(StepOf(line));
    if (!leftLines.count(line)) whole[step] = false;
  }
  for (const std::string& line : leftLines) {
    EXPECT_TRUE(fullLines.count(line)) << "not written by a registration: " << line;
    // A NoRemove root of a script that was undone may stay, empty.
    if (line == "AppID" || line == "CLSID") continue;
    // The bare roots were skipped above, so an empty AppID or CLSID key left by an undo does not
    // make its step look begun.
    begun[static_cast<int>(StepOf(line))] = true;
  }
  // A later step may have left something only if the steps before it are complete. For example,
  // one type library line left while an AppID line is missing gives begun[2] true and whole[0]
  // false, and the check fails.
  for (int step = 1; step < 3; ++step) {
    if (!begun[step]) continue;
    for (int before = 0; before < step; ++before) {
      EXPECT_TRUE(whole[before]) << "step " << step << " began before step " << before
                                 << " was whole:\n"
                                 << left;
    }
  }
  // The two script steps are all or nothing. The type library step has no such check, because the
  // platform writes it and may stop halfway without an undo.
  EXPECT_TRUE(!begun[0] || whole[0]) << "half an AppID script:\n" << left;
  EXPECT_TRUE(!begun[1] || whole[1]) << "half a class script:\n" << left;
}

// The one BSTR the DLL's code allocates itself, as a call whose allocation may fail.
BSTR WINAPI MarkedSysAllocString(const OLECHAR* text) {
  // The scope object lives until the return value has been computed, so the allocation inside
  // SysAllocString falls within it. Under MarkedCallsOnly that is what makes this call eligible
  // for failure.
  PlatformCallScope madeForTheCaller;
  return SysAllocString(text);
}

// A clean run first records the registry after registering and after unregistering. The two sweeps
// then judge their passes against these trees; clearedTree need not be empty, since NoRemove keys
// survive.
TEST_F(AllocationSweepTest, RegisterAndUnregisterServer) {
  g_testSeams.sysAllocString = MarkedSysAllocString;
  std::string fullTree, clearedTree;
  {
    ScratchRegistryRoot root;
    ModuleRecords records(dll.get(), g_objectMapStart, g_objectMapEnd);
    ASSERT_EQ(RegisterModule(), S_OK);
    fullTree = DescribeRegistryTree(root.key());
    ASSERT_EQ(UnregisterModule(), S_OK);
    clearedTree = DescribeRegistryTree(root.key());
  }
  const int registerPoints = SweepAllocations("DllRegisterServer", [&](AllocationSweep& sweep) {
    // The platform's type-library registration does not survive every failed
    // allocation of its own.
    sweep.SetPlatformFailures(AllocationSweep::PlatformFailures::MarkedCallsOnly);
    ScratchRegistryRoot root;
    ModuleRecords records(dll.get(), g_objectMapStart, g_objectMapEnd);
    // Registration must hand the thread back with the locale it came with. The comparison follows
    // the call directly and so covers the failing passes as well.
    const LCID locale = GetThreadLocale();
    const HRESULT hr = sweep.Run([] { return RegisterModule(); });
    EXPECT_EQ(GetThreadLocale(), locale);
    const std::string tree = DescribeRegistryTree(root.key());
    if (hr == S_OK) {
      // A platform allocation that failed may only have cost the help directory.
      if (!sweep.ReachedFailure() || sweep.FailedInOwnCode()) {
        EXPECT_EQ(tree, fullTree);
      }
    } else {
      // A failure is acceptable only in a pass where an allocation was made to fail.
      EXPECT_TRUE(sweep.ReachedFailure()) << std::hex << hr;
      // The exact code is demanded only when the DLL's own allocation failed. A failure inside a
      // platform call may come back as whatever code the platform chooses.
      if (sweep.FailedInOwnCode()) {
        EXPECT_EQ(hr, E_OUTOFMEMORY) << sweep.Describe();
      }
      ExpectOnlyWholeStepsLeft(tree, fullTree);
    }
    // Whatever a failed run left, a later registration and unregistration get through.
    EXPECT_EQ(RegisterModule(), S_OK);
    EXPECT_EQ(DescribeRegistryTree(root.key()), fullTree);
    EXPECT_EQ(UnregisterModule(), S_OK);
    // Ending at the same cleared tree as the clean run shows that the leftovers of a failed pass
    // were taken over by the second registration and removed with it.
    EXPECT_EQ(DescribeRegistryTree(root.key()), clearedTree);
    EXPECT_EQ(g_pModule->GetModuleLockCount(), 0);
  });
  const int unregisterPoints = SweepAllocations("DllUnregisterServer", [&](AllocationSweep& sweep) {
    sweep.SetPlatformFailures(AllocationSweep::PlatformFailures::MarkedCallsOnly);
    ScratchRegistryRoot root;
    ModuleRecords records(dll.get(), g_objectMapStart, g_objectMapEnd);
    // Registering happens outside sweep.Run, so the points of this sweep belong to unregistering
    // alone.
    ASSERT_EQ(RegisterModule(), S_OK);
    const HRESULT hr = sweep.Run([] { return UnregisterModule(); });
    if (hr == S_OK) {
      EXPECT_EQ(DescribeRegistryTree(root.key()), clearedTree);
    } else {
      EXPECT_TRUE(sweep.ReachedFailure()) << std::hex << hr;
      if (sweep.FailedInOwnCode()) {
        EXPECT_EQ(hr, E_OUTOFMEMORY) << sweep.Describe();
      }
    }
    if (FAILED(hr)) {
      // The AppID entries go last, only after everything else went.
      const std::set<std::string> left = Lines(DescribeRegistryTree(root.key()));
      // Either the AppID lines are complete or nothing but AppID lines and a bare CLSID root is
      // left. An AppID line missing while a class line remains makes both flags false and fails
      // the pass.
      bool appIdWhole = true;
      for (const std::string& line : Lines(fullTree)) {
        if (StepOf(line) == Step::AppId && !left.count(line)) appIdWhole = false;
      }
      bool othersGone = true;
      for (const std::string& line : left) {
        if (StepOf(line) != Step::AppId && line != "CLSID") othersGone = false;
      }
      EXPECT_TRUE(appIdWhole || othersGone) << sweep.Describe();
    }
    EXPECT_EQ(RegisterModule(), S_OK);
    EXPECT_EQ(UnregisterModule(), S_OK);
    EXPECT_EQ(DescribeRegistryTree(root.key()), clearedTree);
  });
  // A lower bound instead of an exact number, since the platform's share of the points may vary.
  // It keeps the sweeps from passing because they reached hardly any allocation.
  EXPECT_GT(registerPoints, 10);
  EXPECT_GT(unregisterPoints, 10);
}

// ---------------------------------------------------------------- IDispatch

// Spies around the registered library and the interface's type information:
// they count their own references, and mark GetDocumentation, whose BSTRs the
// platform makes for the holder, as a call whose allocations may fail.
class SpyTypeInfo : public ITypeInfo {
 public:
  // The real type information is borrowed without an AddRef, so the test's own reference must
  // outlast the spy. In return the spy leaves the real object's count unchanged, which
  // DispatchMembers compares.
  explicit SpyTypeInfo(ITypeInfo* real) : m_real(real) {}
  STDMETHOD(QueryInterface)(REFIID id, void** out) override {
    // Requests for other interfaces, ITypeInfo2 among them, are refused instead of being
    // forwarded. A pointer to the real object would let the holder take references and call
    // GetDocumentation without the spy noticing.
    if (!IsEqualIID(id, IID_IUnknown) && !IsEqualIID(id, IID_ITypeInfo)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<ITypeInfo*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++references; }
  STDMETHOD_(ULONG, Release)() override { return --references; }
  STDMETHOD(GetTypeAttr)(TYPEATTR** a) override { return m_real->GetTypeAttr(a); }
  STDMETHOD(GetTypeComp)(ITypeComp** c) override { return m_real->GetTypeComp(c); }
  STDMETHOD(GetFuncDesc)(UINT i, FUNCDESC** f) override { return m_real->GetFuncDesc(i, f); }
  STDMETHOD(GetVarDesc)(UINT i, VARDESC** v) override { return m_real->GetVarDesc(i, v); }
  STDMETHOD(GetNames)(MEMBERID m, BSTR* n, UINT c, UINT* g) override {
    return m_real->GetNames(m, n, c, g);
  }
  STDMETHOD(GetRefTypeOfImplType)(UINT i, HREFTYPE* r) override {
    return m_real->GetRefTypeOfImplType(i, r);
  }
  STDMETHOD(GetImplTypeFlags)(UINT i, INT* f) override { return m_real->GetImplTypeFlags(i, f); }
  STDMETHOD(GetIDsOfNames)(LPOLESTR* n, UINT c, MEMBERID* m) override {
    return m_real->GetIDsOfNames(n, c, m);
  }
  STDMETHOD(Invoke)
  (PVOID o, MEMBERID m, WORD f, DISPPARAMS* p, VARIANT* r, EXCEPINFO* e, UINT* a) override {
    return m_real->Invoke(o, m, f, p, r, e, a);
  }
  STDMETHOD(GetDocumentation)(MEMBERID m, BSTR* n, BSTR* d, DWORD* c, BSTR* f) override {
    // Stays in scope while the real call runs, so the strings made in there can be failed although
    // DispatchMembers limits platform failures to marked calls.
    PlatformCallScope madeForTheCaller;
    return m_real->GetDocumentation(m, n, d, c, f);
  }
  STDMETHOD(GetDllEntry)(MEMBERID m, INVOKEKIND k, BSTR* d, BSTR* n, WORD* o) override {
    return m_real->GetDllEntry(m, k, d, n, o);
  }
  STDMETHOD(GetRefTypeInfo)(HREFTYPE h, ITypeInfo** t) override {
    return m_real->GetRefTypeInfo(h, t);
  }
  STDMETHOD(AddressOfMember)(MEMBERID m, INVOKEKIND k, PVOID* p) override {
    return m_real->AddressOfMember(m, k, p);
  }
  STDMETHOD(CreateInstance)(IUnknown* o, REFIID i, PVOID* p) override {
    return m_real->CreateInstance(o, i, p);
  }
  STDMETHOD(GetMops)(MEMBERID m, BSTR* b) override { return m_real->GetMops(m, b); }
  // Hands out the real library, not SpyTypeLib. A reference leaked this way would show in
  // ReferenceCount(library.get()), not in the spy's own counter.
  STDMETHOD(GetContainingTypeLib)(ITypeLib** l, UINT* i) override {
    return m_real->GetContainingTypeLib(l, i);
  }
  STDMETHOD_(void, ReleaseTypeAttr)(TYPEATTR* a) override { m_real->ReleaseTypeAttr(a); }
  STDMETHOD_(void, ReleaseFuncDesc)(FUNCDESC* f) override { m_real->ReleaseFuncDesc(f); }
  STDMETHOD_(void, ReleaseVarDesc)(VARDESC* v) override { m_real->ReleaseVarDesc(v); }

  ULONG references = 1;

 private:
  ITypeInfo* m_real;
};

class SpyTypeLib : public ITypeLib {
 public:
  // Both pointers are borrowed, so the real library and the type information spy have to be
  // declared before this object and outlive it.
  SpyTypeLib(ITypeLib* real, SpyTypeInfo* typeInfo) : m_real(real), m_typeInfo(typeInfo) {}
  STDMETHOD(QueryInterface)(REFIID id, void** out) override {
    if (!IsEqualIID(id, IID_IUnknown) && !IsEqualIID(id, IID_ITypeLib)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<ITypeLib*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++references; }
  STDMETHOD_(ULONG, Release)() override { return --references; }
  STDMETHOD_(UINT, GetTypeInfoCount)() override { return m_real->GetTypeInfoCount(); }
  STDMETHOD(GetTypeInfo)(UINT i, ITypeInfo** t) override { return m_real->GetTypeInfo(i, t); }
  STDMETHOD(GetTypeInfoType)(UINT i, TYPEKIND* k) override { return m_real->GetTypeInfoType(i, k); }
  STDMETHOD(GetTypeInfoOfGuid)(REFGUID id, ITypeInfo** out) override {
    // Only the page's own interface is answered with the spy; other ids get real type information.
    // The spy is given out with an added reference, which the caller must release as with any COM
    // out parameter.
    if (!IsEqualGUID(id, IID_IBrevonAPOPropPage)) return m_real->GetTypeInfoOfGuid(id, out);
    m_typeInfo->AddRef();
    *out = m_typeInfo;
    return S_OK;
  }
  STDMETHOD(GetLibAttr)(TLIBATTR** a) override { return m_real->GetLibAttr(a); }
  STDMETHOD(GetTypeComp)(ITypeComp** c) override { return m_real->GetTypeComp(c); }
  STDMETHOD(GetDocumentation)(INT i, BSTR* n, BSTR* d, DWORD* c, BSTR* f) override {
    return m_real->GetDocumentation(i, n, d, c, f);
  }
  STDMETHOD(IsName)(LPOLESTR n, ULONG h, BOOL* f) override { return m_real->IsName(n, h, f); }
  STDMETHOD(FindName)(LPOLESTR n, ULONG h, ITypeInfo** t, MEMBERID* m, USHORT* c) override {
    return m_real->FindName(n, h, t, m, c);
  }
  STDMETHOD_(void, ReleaseTLibAttr)(TLIBATTR* a) override { m_real->ReleaseTLibAttr(a); }

  ULONG references = 1;

 private:
  ITypeLib* m_real;
  SpyTypeInfo* m_typeInfo;
};

std::atomic<int> g_libraryLoads{0};
SpyTypeLib* g_spyLibrary = nullptr;
// The registered library, through the load seam: the real load, then the spy.
HRESULT WINAPI LoadSpyLibrary(REFGUID library, WORD major, WORD minor, LCID locale,
                              ITypeLib** out) {
  // Counted before the load is tried, so a load that fails counts as well and the limit of one
  // load per pass covers failing passes too.
  ++g_libraryLoads;
  // The real library is loaded so that the load takes its normal course and can fail, but its
  // reference is dropped on return. The caller gets the spy, with a reference added for it.
  ComRef<ITypeLib> real;
  const HRESULT hr = LoadRegTypeLib(library, major, minor, locale, real.put());
  *out = nullptr;
  if (FAILED(hr)) return hr;
  g_spyLibrary->AddRef();
  *out = g_spyLibrary;
  return hr;
}

// The holder is a static member of the page class, so what it caches outlives a page object. That
// is why the test looks at it after the page and the module records are gone.
CComTypeInfoHolder& Holder() { return CBrevonDspPropPage::s_typeInfoHolder; }

struct DispatchCase {
  const char* name;
  // Makes one IDispatch call and returns its result. The first three callers turn a success with a
  // wrong or empty answer into E_UNEXPECTED, which a pass that failed in the DLL's own code does
  // not accept unless the clean pass gave the same.
  HRESULT (*call)(IDispatch* page);
};

HRESULT CallGetTypeInfoCount(IDispatch* page) {
  UINT count = 0;
  const HRESULT hr = page->GetTypeInfoCount(&count);
  return SUCCEEDED(hr) && count != 1 ? E_UNEXPECTED : hr;
}
HRESULT CallGetTypeInfo(IDispatch* page) {
  ComRef<ITypeInfo> typeInfo;
  const HRESULT hr = page->GetTypeInfo(0, 0, typeInfo.put());
  return SUCCEEDED(hr) && !typeInfo ? E_UNEXPECTED : hr;
}
HRESULT CallGetIDsOfNames(IDispatch* page) {
  // The name is a member of IDispatch itself, so it can be looked up without relying on what the
  // page's interface adds. The cast is needed because GetIDsOfNames takes non-const strings.
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"GetTypeInfoCount")};
  DISPID id = DISPID_UNKNOWN;
  const HRESULT hr = page->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  return SUCCEEDED(hr) && id == DISPID_UNKNOWN ? E_UNEXPECTED : hr;
}
HRESULT CallInvoke(IDispatch* page) {
  DISPPARAMS none = {};
  VARIANT result;
  VariantInit(&result);
  // No member has this id, so the expected answer is DISP_E_MEMBERNOTFOUND. The call still has to
  // load the type information to find that out, which is the part being swept.
  const HRESULT hr =
      page->Invoke(0x4242, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr);
  VariantClear(&result);
  return hr;
}

TEST_F(AllocationSweepTest, DispatchMembers) {
  ScratchRegistryRoot root;
  ComRef<ITypeLib> library;
  // REGKIND_NONE loads the library without registering it. The explicit RegisterTypeLib that
  // follows comes after the scratch root was set up, so the entry is made there.
  ASSERT_EQ(LoadTypeLibEx(BuiltDllPath().c_str(), REGKIND_NONE, library.put()), S_OK);
  std::wstring path = BuiltDllPath();
  ASSERT_EQ(RegisterTypeLib(library.get(), path.data(), nullptr), S_OK);
  ComRef<ITypeInfo> typeInfo;
  ASSERT_EQ(library->GetTypeInfoOfGuid(IID_IBrevonAPOPropPage, typeInfo.put()), S_OK);
  SpyTypeInfo spyTypeInfo(typeInfo.get());
  SpyTypeLib spyLibrary(library.get(), &spyTypeInfo);
  // The seam reads this pointer whenever it is called, so it must be set before the seam is
  // installed and cleared before the spy on this stack goes away.
  g_spyLibrary = &spyLibrary;
  g_testSeams.loadRegTypeLib = LoadSpyLibrary;
  {
    // The platform loads what the library refers to on first use and keeps
    // it with the library: that is not the page's to count.
    ModuleRecords records(CurrentImageHandle(), g_objectMapStart, g_objectMapEnd);
    ComRef<IDispatch> page;
    ASSERT_EQ(CreatePageInstance(nullptr, IID_IDispatch, page.put_void()), S_OK);
    ASSERT_EQ(CallGetIDsOfNames(page.get()), S_OK);
    ASSERT_EQ(CallInvoke(page.get()), DISP_E_MEMBERNOTFOUND);
  }

  const DispatchCase cases[] = {
      {"IDispatch::GetTypeInfoCount", CallGetTypeInfoCount},
      {"IDispatch::GetTypeInfo", CallGetTypeInfo},
      {"IDispatch::GetIDsOfNames", CallGetIDsOfNames},
      {"IDispatch::Invoke", CallInvoke},
  };
  for (const DispatchCase& c : cases) {
    // Set by the pass that fails nothing and compared in the later ones, so it must live outside
    // the lambda. For Invoke it holds DISP_E_MEMBERNOTFOUND, which counts as that call's normal
    // result.
    HRESULT cleanResult = S_OK;
    SweepAllocations(c.name, [&](AllocationSweep& sweep) {
      // The platform's type information does not survive every failed
      // allocation of its own; the BSTRs it makes for the holder are failed.
      sweep.SetPlatformFailures(AllocationSweep::PlatformFailures::MarkedCallsOnly);
      // Both counts are taken before the page exists and after the warm-up above, so whatever the
      // platform keeps for good is already part of the baseline.
      const ULONG libraryReferences = ReferenceCount(library.get());
      const ULONG typeInfoReferences = ReferenceCount(typeInfo.get());
      g_libraryLoads = 0;
      {
        // The inner block ends the life of the records before the holder is examined: their
        // clean-up releases the cached type information. Checked inside the block, the holder
        // could still rightly be filled.
        ModuleRecords records(CurrentImageHandle(), g_objectMapStart, g_objectMapEnd);
        ComRef<IDispatch> page;
        ASSERT_EQ(CreatePageInstance(nullptr, IID_IDispatch, page.put_void()), S_OK);
        const HRESULT hr = sweep.Run([&] { return c.call(page.get()); });
        if (!sweep.ReachedFailure()) {
          cleanResult = hr;
        } else if (sweep.FailedInOwnCode()) {
          // No name cache: the type information alone answers. No clean-up
          // entry: the type information is not kept, and the load fails.
          EXPECT_TRUE(hr == cleanResult || hr == E_OUTOFMEMORY)
              << std::hex << hr << " " << sweep.Describe();
        }
        page.reset();
        EXPECT_EQ(g_pModule->GetModuleLockCount(), 0);
        // One call may load the library once at most; zero is also accepted, for a call that
        // answers without it or fails before the load.
        EXPECT_LE(g_libraryLoads, 1);
      }
      // The type information is kept only with its release registered: the
      // module's clean-up took whatever the load kept.
      EXPECT_EQ(Holder().m_typeInfo, nullptr) << sweep.Describe();
      EXPECT_EQ(Holder().m_nameCache, nullptr);
      EXPECT_EQ(ReferenceCount(library.get()), libraryReferences);
      EXPECT_EQ(ReferenceCount(typeInfo.get()), typeInfoReferences);
      EXPECT_EQ(spyLibrary.references, 1u);
      EXPECT_EQ(spyTypeInfo.references, 1u);
    });
  }
  // The seam is removed first and then the pointer it uses, so that no load can reach a null spy.
  g_testSeams.loadRegTypeLib = nullptr;
  g_spyLibrary = nullptr;
  typeInfo.reset();
  UnRegisterTypeLib(LIBID_BrevonUILib, 1, 0, 0, SYS_WIN64);
}

// ---------------------------------------------------------------- ApplyScript

struct ScriptCase {
  const char* name;
  // Kept apart so that the clean run can apply the blocks one by one and record the tree between
  // them. The swept runs get them joined into a single script.
  std::vector<std::wstring> rootBlocks;  // applied as one script
  int floor;                             // the fewest points each way of the sweep reaches
  std::vector<std::string> seed = {};    // the tree before
};

// Each block gets a line break of its own: two blocks A and B become "A\r\nB\r\n".
std::wstring Join(const std::vector<std::wstring>& blocks) {
  std::wstring script;
  for (const std::wstring& block : blocks) script += block + L"\r\n";
  return script;
}

// Nested(2) gives "HKCR { N1 { N2 { } } } ". The closing loop starts at 0 and so writes one brace
// more than depth, for the root block. Nested(40) thus opens 41 levels, well past the 16 for which
// CWalkLevels reserves room at first.
std::wstring Nested(int depth) {
  std::wstring script = L"HKCR { ";
  for (int i = 1; i <= depth; ++i) script += L"N" + std::to_wstring(i) + L" { ";
  for (int i = 0; i <= depth; ++i) script += L"} ";
  return script;
}

// A tree F\L1\...\Ldepth with a value on each level and a side key.
std::vector<std::string> DeepTree(int depth) {
  // DeepTree(2) gives F with its default value, F\Side, F\L1 with v=1 and F\L1\L2 with v=2. The
  // differing value on each level makes a level that was lost or restored wrongly visible in the
  // compared trees.
  std::vector<std::string> lines = {"F|@=S:old", "F\\Side|b=B:0102"};
  std::string path = "F";
  for (int level = 1; level <= depth; ++level) {
    path += "\\L" + std::to_string(level);
    lines.push_back(path + "|v=D:" + std::to_string(level));
  }
  return lines;
}

// A new registrar is filled on each call, so the allocations of the replacement table are swept
// together with those of the script. A failure there returns before the script is touched.
HRESULT ApplyWithReplacements(const std::wstring& script, BOOL registering) {
  CRegObject registrar;
  HRESULT hr = registrar.AppendReplacement(L"APPID", L"{A7D2EC8B-B70F-434C-A0CE-0DF324805F7D}");
  if (FAILED(hr)) return hr;
  // Static, so it is built on the first call, which is a clean run outside any sweep. A local
  // string would add an allocation of the test's own to the swept ones.
  static const std::wstring longValue(1500, L'x');
  hr = registrar.AppendReplacement(L"Long", longValue.c_str());
  if (FAILED(hr)) return hr;
  return ApplyScript(registrar, script.c_str(), registering);
}

// Every result is success with the tree of a clean run, or a failure with the
// registry as the undo leaves it: as after the root blocks before the failed
// one. A pass that failed nothing succeeds.
TEST_F(AllocationSweepTest, ApplyScript) {
  // The 600 digits make 300 bytes and exceed the 256 of the inline byte buffer. The list below has
  // 150 + 2 + 150 = 302 units and asks for 304 with its two closing NULs, which is also too much
  // for its inline buffer. Both therefore allocate on the heap.
  const std::wstring bytes600(600, L'a');
  const std::wstring list300 = std::wstring(150, L'm') + L"\\0" + std::wstring(150, L'n');
  const ScriptCase cases[] = {
      {"every kind of value",
       {L"HKCR { Values = s 'default' { val S = s '%APPID%' val D = d 42 val B = b 0102AB "
        L"val M = m 'one\\0two' NoRemove Kept { } ForceRemove Fresh { Child } } }"},
       9},
      {"heap buffers and a growing expansion",
       {L"HKCR { Big { val B = b " + bytes600 + L" val M = m '" + list300 +
        L"' val L1 = s '%Long%' val L2 = s '%Long%' val L3 = s '%Long%' } }"},
       10},
      {"blocks deeper than a chunk of levels", {Nested(40)}, 12},
      {"a new block 20 levels deep", {Nested(20)}, 10},
      {"two root blocks and Delete",
       {L"HKCR { First { Old } }", L"HKCR { First { Delete Old } Second = s '%%x' }"},
       11},
      {"ForceRemove of an existing tree 20 levels deep",
       {L"HKCR { ForceRemove F = s new { New { val v = s x } } }"},
       9,
       DeepTree(20)},
      {"Delete of an existing tree 20 levels deep, then a new key",
       {L"HKCR { Other }", L"HKCR { Delete F Other { val w = d 1 } }"},
       11,
       DeepTree(20)},
  };
  for (const ScriptCase& c : cases) {
    // The trees that registering the first k root blocks leaves; a failed
    // registration leaves one of them.
    std::vector<std::string> prefixTrees;
    std::string fullTree, clearedTree;
    {
      ScratchRegistryRoot root;
      SeedRegistryTree(root.key(), c.seed);
      for (size_t k = 0; k < c.rootBlocks.size(); ++k) {
        // Recorded before block k is applied, so entry 0 is the seeded tree alone and the complete
        // tree is not in the list. With two blocks the entries are the seed and the tree after the
        // first block, the two states a failed registration may leave.
        prefixTrees.push_back(DescribeRegistryTree(root.key()));
        ASSERT_EQ(ApplyWithReplacements(c.rootBlocks[k], TRUE), S_OK) << c.name;
      }
      fullTree = DescribeRegistryTree(root.key());
      // Unregistering is done with the joined script, as in the sweeps, so clearedTree is what a
      // complete register and unregister leaves of the seed.
      ASSERT_EQ(ApplyWithReplacements(Join(c.rootBlocks), FALSE), S_OK) << c.name;
      clearedTree = DescribeRegistryTree(root.key());
    }
    const std::wstring script = Join(c.rootBlocks);
    SweepAllocationsBothWays(
        std::string("ApplyScript register, ") + c.name, c.floor, [&](AllocationSweep& sweep) {
          ScratchRegistryRoot root;
          SeedRegistryTree(root.key(), c.seed);
          const HRESULT hr = sweep.Run([&] { return ApplyWithReplacements(script, TRUE); });
          const std::string tree = DescribeRegistryTree(root.key());
          if (hr == S_OK) {
            EXPECT_EQ(tree, fullTree) << sweep.Describe();
          } else {
            EXPECT_TRUE(sweep.ReachedFailure()) << std::hex << hr;
            // E_FAIL: the B text's buffer (the engine's word for it).
            EXPECT_TRUE(hr == E_OUTOFMEMORY || hr == E_FAIL)
                << std::hex << hr << " " << sweep.Describe();
            // The whole tree must equal one of the recorded states. A block that was only partly
            // undone, or an old tree only partly restored, matches none of them.
            EXPECT_TRUE(std::find(prefixTrees.begin(), prefixTrees.end(), tree) !=
                        prefixTrees.end())
                << sweep.Describe() << "\nleft behind:\n"
                << tree;
          }
          // Unregistering removes what is left, but for NoRemove keys.
          EXPECT_EQ(ApplyWithReplacements(script, FALSE), S_OK);
          for (const std::string& line : Lines(DescribeRegistryTree(root.key()))) {
            // Lines of the seed are allowed besides those of clearedTree: a registration that
            // failed before replacing or deleting the old tree leaves it in place, and
            // unregistering need not remove it.
            EXPECT_TRUE(Lines(clearedTree).count(line) || Lines(prefixTrees[0]).count(line))
                << line;
          }
        });
    SweepAllocationsBothWays(
        std::string("ApplyScript unregister, ") + c.name, c.floor, [&](AllocationSweep& sweep) {
          ScratchRegistryRoot root;
          SeedRegistryTree(root.key(), c.seed);
          // Registering runs clean and outside sweep.Run, so each pass starts from the complete
          // tree and counts only what unregistering allocates.
          ASSERT_EQ(ApplyWithReplacements(script, TRUE), S_OK);
          const HRESULT hr = sweep.Run([&] { return ApplyWithReplacements(script, FALSE); });
          if (hr != S_OK) {
            EXPECT_TRUE(sweep.ReachedFailure());
            // E_FAIL is not accepted here, unlike when registering: it stems from the buffer for a
            // B text, and unregistering passes over value texts without converting them.
            EXPECT_EQ(hr, E_OUTOFMEMORY) << sweep.Describe();
          }
          // A second unregistering must finish what a failed one left. After a successful one it
          // finds the keys already gone and must still return S_OK, so both cases end at the same
          // cleared tree.
          EXPECT_EQ(ApplyWithReplacements(script, FALSE), S_OK);
          EXPECT_EQ(DescribeRegistryTree(root.key()), clearedTree);
        });
  }
}

}  // namespace
