// The registry key layer: handle ownership, value writers, deletion and the
// code conversion.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "base/ResultMacros.h"
#include "registrar/RegistryKey.h"
#include "support/RegistrySnapshot.h"
#include "support/ScratchRegistry.h"
#include "support/StackUse.h"

namespace {

// Exercises CRegistryKey, its borrowed variant and the conversion of Win32 codes. Many tests seed
// a scratch tree from text, act on it and compare the whole tree as text, so an unwanted change
// elsewhere shows too; K|v=S:x is a string value v in key K. Ownership is checked by asking the
// system about raw handle values, a query that succeeds only while the handle is open. The view
// bits belong to the handle and must stay, move or clear together with it.
bool IsValidKeyHandle(HKEY key) {
  return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

TEST(RegistryKey, NewAndClosedObjectsHoldNothing) {
  CRegistryKey key;
  EXPECT_EQ(key.Handle(), nullptr);
  EXPECT_EQ(key.ViewBits(), 0u);
  // Closing an empty object is a success, so a repeated Close does no harm.
  EXPECT_EQ(key.Close(), ERROR_SUCCESS);
  EXPECT_EQ(key.Close(), ERROR_SUCCESS);
}

TEST(RegistryKey, OpenWithNullNameGivesIndependentHandleToParent) {
  ScratchRegistryRoot scratch;
  CRegistryKey parent;
  ASSERT_EQ(parent.Create(HKEY_CLASSES_ROOT, L"Parent"), ERROR_SUCCESS);
  {
    CRegistryKey second;
    // A null name opens the parent key itself through a new handle, so closing it must leave the
    // parent's handle valid.
    ASSERT_EQ(second.Open(parent.Handle(), nullptr, KEY_READ | KEY_WRITE), ERROR_SUCCESS);
    EXPECT_NE(second.Handle(), parent.Handle());
    EXPECT_EQ(second.WriteString(L"v", L"through the second handle"), ERROR_SUCCESS);
    EXPECT_EQ(second.Close(), ERROR_SUCCESS);
  }
  EXPECT_TRUE(IsValidKeyHandle(parent.Handle()));
  EXPECT_EQ(parent.Close(), ERROR_SUCCESS);
  EXPECT_EQ(DescribeRegistryTree(scratch.key()), "Parent\nParent|v=S:through the second handle\n");
}

TEST(RegistryKey, OpenOverHeldHandleClosesItOnlyWhenTheNewOpenSucceeds) {
  ScratchRegistryRoot scratch;
  SeedRegistryTree(scratch.key(), {"A", "B"});
  CRegistryKey key;
  // The view bits are taken from the access mask; below a plain key they do not matter.
  ASSERT_EQ(key.Open(scratch.key(), L"A", KEY_READ | KEY_WOW64_64KEY), ERROR_SUCCESS);
  const HKEY first = key.Handle();
  EXPECT_EQ(key.ViewBits(), static_cast<DWORD>(KEY_WOW64_64KEY));

  // A failed Open changes neither the handle nor the view bits, so the object stays usable.
  EXPECT_EQ(key.Open(HKEY_CLASSES_ROOT, L"Missing", KEY_READ), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key.Handle(), first);
  EXPECT_EQ(key.ViewBits(), static_cast<DWORD>(KEY_WOW64_64KEY));
  EXPECT_TRUE(IsValidKeyHandle(first));

  ASSERT_EQ(key.Open(HKEY_CLASSES_ROOT, L"B", KEY_READ), ERROR_SUCCESS);
  // The new key is opened before the old one is closed, so the two handle values cannot coincide.
  EXPECT_NE(key.Handle(), first);
  EXPECT_EQ(key.ViewBits(), 0u);
  EXPECT_FALSE(IsValidKeyHandle(first));
}

// A handle value no key ever had: closing it fails.
const HKEY kNeverOpened = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x3FFFFFFC));

TEST(RegistryKey, OpenReportsTheNewOpenNotTheCloseOfTheHandleHeldBefore) {
  ScratchRegistryRoot scratch;
  SeedRegistryTree(scratch.key(), {"A"});
  // Confirms the premise: if this value could be closed, the test would prove nothing.
  ASSERT_NE(RegCloseKey(kNeverOpened), ERROR_SUCCESS);
  CBorrowedRegistryKey key(kNeverOpened);
  // Opening closes the held handle, which fails here; the result must still be that of the new
  // open.
  EXPECT_EQ(key->Open(scratch.key(), L"A", KEY_READ), ERROR_SUCCESS);
  EXPECT_TRUE(IsValidKeyHandle(key->Handle()));
  EXPECT_EQ(key->Close(), ERROR_SUCCESS);
}

TEST(RegistryKey, ReleaseHandsTheHandleToTheCaller) {
  ScratchRegistryRoot scratch;
  SeedRegistryTree(scratch.key(), {"A"});
  HKEY released = nullptr;
  {
    CRegistryKey key;
    ASSERT_EQ(key.Open(scratch.key(), L"A", KEY_READ | KEY_WOW64_64KEY), ERROR_SUCCESS);
    const HKEY held = key.Handle();
    // Release empties the object without closing; from here the test owns the handle and closes it
    // at the end.
    released = key.Release();
    EXPECT_EQ(released, held);
    EXPECT_EQ(key.Handle(), nullptr);
    EXPECT_EQ(key.ViewBits(), 0u);
  }
  EXPECT_TRUE(IsValidKeyHandle(released)) << "dropping the object leaves a released handle open";
  EXPECT_EQ(RegCloseKey(released), ERROR_SUCCESS);
}

TEST(RegistryKey, MovingHandsTheKeyOverAndAssigningClosesTheOldOne) {
  ScratchRegistryRoot scratch;
  SeedRegistryTree(scratch.key(), {"A", "B"});
  CRegistryKey first;
  ASSERT_EQ(first.Open(scratch.key(), L"A", KEY_READ | KEY_WOW64_64KEY), ERROR_SUCCESS);
  // The raw value is kept so that it can be checked after the objects have let go of it.
  const HKEY a = first.Handle();

  CRegistryKey moved(std::move(first));
  EXPECT_EQ(first.Handle(), nullptr);
  EXPECT_EQ(first.ViewBits(), 0u);
  EXPECT_EQ(moved.Handle(), a);
  EXPECT_EQ(moved.ViewBits(), static_cast<DWORD>(KEY_WOW64_64KEY));

  CRegistryKey other;
  ASSERT_EQ(other.Open(scratch.key(), L"B", KEY_READ), ERROR_SUCCESS);
  const HKEY b = other.Handle();
  // Three effects in one step: moved closes a and takes over b, and other is left empty.
  moved = std::move(other);
  EXPECT_EQ(moved.Handle(), b);
  EXPECT_EQ(other.Handle(), nullptr);
  EXPECT_FALSE(IsValidKeyHandle(a)) << "the key held before the assignment is closed";
  EXPECT_TRUE(IsValidKeyHandle(b));
}

TEST(RegistryKey, CreateOverHeldHandleClosesItAndClearsViewBits) {
  ScratchRegistryRoot scratch;
  SeedRegistryTree(scratch.key(), {"A"});
  CRegistryKey key;
  ASSERT_EQ(key.Open(scratch.key(), L"A", KEY_READ | KEY_WOW64_32KEY), ERROR_SUCCESS);
  const HKEY first = key.Handle();
  // Create takes no access mask, so the view bits left by the Open must be cleared.
  ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, L"New"), ERROR_SUCCESS);
  EXPECT_EQ(key.ViewBits(), 0u);
  EXPECT_FALSE(IsValidKeyHandle(first));
  EXPECT_EQ(key.WriteNumber(L"n", 7), ERROR_SUCCESS);  // created for writing
  EXPECT_EQ(DescribeRegistryTree(scratch.key()), "A\nNew\nNew|n=D:7\n");
}

TEST(RegistryKey, BorrowedKeyLeavesTheHandleOpen) {
  ScratchRegistryRoot scratch;
  CRegistryKey owner;
  ASSERT_EQ(owner.Create(HKEY_CLASSES_ROOT, L"Owner"), ERROR_SUCCESS);
  {
    CBorrowedRegistryKey borrowed(owner.Handle());
    EXPECT_EQ(borrowed->Handle(), owner.Handle());
    EXPECT_EQ(borrowed->ViewBits(), 0u);
    // A null name means the key's default value.
    EXPECT_EQ(borrowed->WriteString(nullptr, L"d"), ERROR_SUCCESS);
  }
  EXPECT_TRUE(IsValidKeyHandle(owner.Handle()));
}

TEST(RegistryKey, WritersStoreTypeAndExactSize) {
  ScratchRegistryRoot scratch;
  CRegistryKey key;
  ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, L"K"), ERROR_SUCCESS);
  const BYTE bytes[] = {0x0A, 0xFF, 0x00};
  EXPECT_EQ(key.WriteString(nullptr, L"default"), ERROR_SUCCESS);
  EXPECT_EQ(key.WriteString(L"empty", L""), ERROR_SUCCESS);
  EXPECT_EQ(key.WriteNumber(L"number", 0x12345678), ERROR_SUCCESS);
  EXPECT_EQ(key.WriteBytes(L"bytes", bytes, 3), ERROR_SUCCESS);
  EXPECT_EQ(key.WriteBytes(L"nobytes", bytes, 0), ERROR_SUCCESS);
  // Only the strings up to the first empty one are stored.
  EXPECT_EQ(key.WriteStringList(L"list", L"a\0\0b\0"), ERROR_SUCCESS);
  // The literal's own terminating null supplies the second null that ends the list.
  EXPECT_EQ(key.WriteStringList(L"two", L"ab\0c\0"), ERROR_SUCCESS);
  // Without a first string the stored list is a single null.
  EXPECT_EQ(key.WriteStringList(L"none", L""), ERROR_SUCCESS);
  // Values appear in name order, not in the order written. @ is the default value, and 0x12345678
  // is 305419896 in decimal.
  EXPECT_EQ(DescribeRegistryTree(scratch.key()),
            "K\n"
            "K|@=S:default\n"
            "K|bytes=B:0aff00\n"
            "K|empty=S:\n"
            "K|list=M:a\\0\\0\n"
            "K|nobytes=B:\n"
            "K|none=M:\\0\n"
            "K|number=D:305419896\n"
            "K|two=M:ab\\0c\\0\\0\n");

  struct SizeCase {
    const wchar_t* name;
    DWORD type;
    DWORD bytes;
  };
  // Sizes include terminating nulls at 2 bytes a unit. "default" takes 8 units, 16 bytes, and the
  // empty string 1 unit, 2 bytes. The list a, null, null takes 6 bytes, and ab, null, c, null,
  // null takes 12.
  const SizeCase sizes[] = {
      {nullptr, REG_SZ, 16},       {L"empty", REG_SZ, 2},      {L"number", REG_DWORD, 4},
      {L"nobytes", REG_BINARY, 0}, {L"list", REG_MULTI_SZ, 6}, {L"two", REG_MULTI_SZ, 12},
  };
  for (const SizeCase& size : sizes) {
    DWORD type = 0;
    DWORD stored = 0;
    // Without a data buffer the call gives just the type and the size.
    ASSERT_EQ(RegQueryValueExW(key.Handle(), size.name, nullptr, &type, nullptr, &stored),
              ERROR_SUCCESS);
    EXPECT_EQ(type, size.type) << (size.name ? Narrow(size.name) : "@");
    EXPECT_EQ(stored, size.bytes) << (size.name ? Narrow(size.name) : "@");
  }
}

TEST(RegistryKey, DeleteValueReportsAMissingValue) {
  ScratchRegistryRoot scratch;
  SeedRegistryTree(scratch.key(), {"K|v=S:x", "K|w=S:y"});
  CRegistryKey key;
  ASSERT_EQ(key.Open(HKEY_CLASSES_ROOT, L"K", KEY_READ | KEY_WRITE), ERROR_SUCCESS);
  EXPECT_EQ(key.DeleteValue(L"v"), ERROR_SUCCESS);
  EXPECT_EQ(key.DeleteValue(L"v"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DescribeRegistryTree(scratch.key()), "K\nK|w=S:y\n");
}

TEST(RegistryKey, DeleteChildDeletesOnlyAKeyWithoutSubkeys) {
  ScratchRegistryRoot scratch;
  SeedRegistryTree(scratch.key(), {"Leaf|v=S:x", "Parent\\Child"});
  CBorrowedRegistryKey root(HKEY_CLASSES_ROOT);
  // The exact code is left open; what matters is that the call fails and that Parent and Child
  // stay.
  EXPECT_NE(root->DeleteChild(L"Parent"), ERROR_SUCCESS);
  // A value in the key does not stop the deletion, unlike a subkey.
  EXPECT_EQ(root->DeleteChild(L"Leaf"), ERROR_SUCCESS);
  EXPECT_EQ(root->DeleteChild(L"Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DescribeRegistryTree(scratch.key()), "Parent\nParent\\Child\n");
}

TEST(RegistryKey, DeleteTreeRemovesDescendantsBeforeTheKey) {
  struct Case {
    const char* name;
    std::vector<std::string> seed;
    const wchar_t* child;
    LONG code;
    const char* left;
  };
  // The last case asks for x to delete X, as key names ignore case, and XY must stay, as a shared
  // beginning is no match. A missing child leaves the tree as it was.
  const Case cases[] = {
      {"missing child changes nothing", {"X\\A"}, L"Missing", ERROR_FILE_NOT_FOUND, "X\nX\\A\n"},
      {"leaf", {"X|v=S:1", "Y"}, L"X", ERROR_SUCCESS, "Y\n"},
      {"chain X\\A\\B", {"X\\A\\B|v=S:1", "Y"}, L"X", ERROR_SUCCESS, "Y\n"},
      {"several subkeys with values",
       {"X\\A|v=S:1", "X\\B\\C", "X\\D", "X|w=D:2", "XY"},
       L"x",
       ERROR_SUCCESS,
       "XY\n"},
  };
  for (const Case& c : cases) {
    ScratchRegistryRoot scratch;
    SeedRegistryTree(scratch.key(), c.seed);
    CBorrowedRegistryKey root(HKEY_CLASSES_ROOT);
    EXPECT_EQ(root->DeleteTree(c.child), c.code) << c.name;
    EXPECT_EQ(DescribeRegistryTree(scratch.key()), c.left) << c.name;
  }
}

// Found by the script fuzzer: Wine takes key names of 256 units, one more than
// Windows, and DeleteTree could not enumerate them, so ForceRemove left such a
// key's parent in place.
TEST(RegistryKey, DeleteTreeRemovesSubkeysWithTheLongestNames) {
  ScratchRegistryRoot scratch;
  std::wstring longest;
  // Tries 256 units first and falls back to 255 where the system refuses, so the name is the
  // longer of the two that can be created.
  for (size_t units : {size_t{256}, size_t{255}}) {
    const std::wstring name(units, L'k');
    HKEY key = nullptr;
    if (RegCreateKeyExW(scratch.key(), (L"X\\" + name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) == ERROR_SUCCESS) {
      RegCloseKey(key);
      longest = name;
      break;
    }
  }
  ASSERT_FALSE(longest.empty());
  // The long name gets a sibling with a subkey of its own, so the deletion must cope with both
  // below one parent.
  SeedRegistryTree(scratch.key(), {"X|v=S:1", "X\\Short\\Deeper", "Y"});
  CBorrowedRegistryKey root(HKEY_CLASSES_ROOT);
  EXPECT_EQ(root->DeleteTree(L"X"), ERROR_SUCCESS);
  EXPECT_EQ(DescribeRegistryTree(scratch.key()), "Y\n");
}

// A chain X\K1\...\Kdepth below the scratch root.
struct DeepDeletion {
  // Not ERROR_SUCCESS, so a deletion that did not finish cannot look successful.
  LONG code = -1;
};

void DeleteChain(void* context) {
  CBorrowedRegistryKey root(HKEY_CLASSES_ROOT);
  // MeasureStackUse passes one untyped pointer, so the result code goes back through it.
  static_cast<DeepDeletion*>(context)->code = root->DeleteTree(L"X");
}

// A caller's thread may be small and the registry as deep as Windows allows:
// the deletion must not grow with the depth on the machine stack. It uses as
// much at the deepest chain as at 50 levels.
TEST(RegistryKey, DeleteTreeRemovesAnyDepthOnASmallStack) {
  ScratchRegistryRoot scratch;
  SIZE_T bytesUsed[2] = {};
  const int depths[2] = {50, DeepestChainWindowsAllows(scratch.path())};
  for (int index : {0, 1}) {
    ASSERT_TRUE(CreateKeyChain(scratch.key(), depths[index]));
    // A sibling of X that must survive. The tree is compared after each round, so the second
    // starts without remains of the first chain.
    SeedRegistryTree(scratch.key(), {"Y"});
    DeepDeletion deletion;
    bytesUsed[index] = MeasureStackUse(DeleteChain, &deletion);
    // Zero means the call did not come back, which leaves no measurement to compare.
    ASSERT_NE(bytesUsed[index], 0u)
        << "the deletion of " << depths[index] << " levels did not return";
    EXPECT_EQ(deletion.code, ERROR_SUCCESS);
    EXPECT_EQ(DescribeRegistryTree(scratch.key()), "Y\n");
  }
  // A deletion that recursed would use more stack with every level and exceed the slack at the
  // deep chain.
  EXPECT_LE(bytesUsed[1], bytesUsed[0] + kStackUseSlackBytes)
      << depths[0] << " levels: " << bytesUsed[0] << " bytes of stack, " << depths[1]
      << " levels: " << bytesUsed[1];
}

TEST(RegistryKey, CreateTellsWhetherTheKeyIsNew) {
  ScratchRegistryRoot scratch;
  CRegistryKey key;
  // Starts as false, so true must come from Create; the second call then has to overwrite it with
  // false.
  bool isNew = false;
  ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, L"Made", &isNew), ERROR_SUCCESS);
  EXPECT_TRUE(isNew);
  ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, L"Made", &isNew), ERROR_SUCCESS);
  EXPECT_FALSE(isNew);
}

TEST(RegistryKey, HasChildrenCountsSubkeysOnly) {
  ScratchRegistryRoot scratch;
  SeedRegistryTree(scratch.key(), {"Parent\\Child", "ValuesOnly|v=S:x"});
  CRegistryKey key;
  ASSERT_EQ(key.Open(HKEY_CLASSES_ROOT, L"Parent", KEY_READ), ERROR_SUCCESS);
  EXPECT_TRUE(HasChildren(key.Handle()));
  ASSERT_EQ(key.Open(HKEY_CLASSES_ROOT, L"ValuesOnly", KEY_READ), ERROR_SUCCESS);
  EXPECT_FALSE(HasChildren(key.Handle()));
  EXPECT_FALSE(HasChildren(nullptr));  // a failing query counts as no subkeys
}

TEST(RegistryKey, Win32CodesBecomeHresults) {
  struct Case {
    LONG code;
    HRESULT result;
  };
  // Positive codes keep their low 16 bits under 0x80070000: 0x12345 loses its leading 1 and
  // becomes 0x80072345. Zero and the negative values, which can be HRESULTs already, pass
  // unchanged.
  const Case cases[] = {
      {ERROR_SUCCESS, S_OK},
      {ERROR_OUTOFMEMORY, static_cast<HRESULT>(0x8007000E)},
      {ERROR_FILE_NOT_FOUND, static_cast<HRESULT>(0x80070002)},
      {0x12345, static_cast<HRESULT>(0x80072345)},
      {static_cast<LONG>(0x80020009), DISP_E_EXCEPTION},
      {-1, static_cast<HRESULT>(-1)},
  };
  for (const Case& c : cases) EXPECT_EQ(HresultFromWin32(c.code), c.result) << c.code;

  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(HresultFromLastError(), E_ACCESSDENIED);
  // A last error of 0 converted like the codes above would be S_OK, so this function needs a
  // result of its own for it.
  SetLastError(0);
  EXPECT_EQ(HresultFromLastError(), E_FAIL) << "a failed call is never reported as success";
}

}  // namespace
