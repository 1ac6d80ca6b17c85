#pragma once
// The entry of the object map, one per class that the DLL serves, and the
// map the DLL defines (dll/ObjectMap.cpp).
#include <windows.h>
#include <unknwn.h>

// Creates an object of a class (standalone when outer is null, else aggregated).
using InstanceCreator = HRESULT (*)(IUnknown* outer, REFIID id, void** out);
// Creates a class object that hands out objects made by the given creator.
using ClassObjectCreator = HRESULT (*)(InstanceCreator creator, REFIID id, void** out);
using RegistryFunction = HRESULT (*)(bool registering);
using DescriptionFunction = const wchar_t* (*)();
struct CategoryMapEntry;
using CategoryMapFunction = const CategoryMapEntry* (*)();
using NotifyModuleStateFunction = void (*)(bool constructed);

// The class object of an entry, kept in EncodePointer form. Empty at load.
// Written once under the class-object lock and read without it: the store
// releases and the load acquires, so a reader that sees the pointer sees the
// finished object behind it.
struct ClassObjectCache {
  void* encodedClassObject;
};

struct ObjectMapEntry {
  const CLSID* classId;
  RegistryFunction registryFunction;
  ClassObjectCreator classObjectCreator;  // null: never offered by DllGetClassObject
  InstanceCreator instanceCreator;
  ClassObjectCache* cache;  // null: never offered by DllGetClassObject
  DescriptionFunction descriptionFunction;
  CategoryMapFunction categoryMapFunction;
  NotifyModuleStateFunction notifyModuleState;
};

// Reads an entry's cached class object (null when empty). No reference is added.
inline IUnknown* ReadCachedClassObject(const ClassObjectCache& cache) noexcept {
  // A compare-exchange that never changes the value: an acquiring load.
  void* encoded = InterlockedCompareExchangePointer(
      const_cast<void* volatile*>(&cache.encodedClassObject), nullptr, nullptr);
  return encoded ? static_cast<IUnknown*>(DecodePointer(encoded)) : nullptr;
}

// Stores a class object in an entry's cache; null empties it.
inline void WriteCachedClassObject(ClassObjectCache& cache, IUnknown* classObject) noexcept {
  InterlockedExchangePointer(&cache.encodedClassObject,
                             classObject ? EncodePointer(classObject) : nullptr);
}

// The DLL's own object map: a contiguous run of slots, null slots allowed.
extern ObjectMapEntry* const g_objectMapStart[];
extern ObjectMapEntry* const* const g_objectMapEnd;
