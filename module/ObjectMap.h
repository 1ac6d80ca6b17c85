#pragma once
// The object map: one entry per class that the DLL serves.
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
struct ClassObjectCache {
  void* encodedClassObject;
};

struct ObjectMapEntry {
  const CLSID* classId;
  RegistryFunction registryFunction;
  ClassObjectCreator classObjectCreator;  // null: never offered by DllGetClassObject
  InstanceCreator instanceCreator;
  ClassObjectCache* cache;
  DescriptionFunction descriptionFunction;
  CategoryMapFunction categoryMapFunction;
  NotifyModuleStateFunction notifyModuleState;
};

// Reads an entry's cached class object (null when empty). No reference is added.
inline IUnknown* ReadCachedClassObject(const ClassObjectCache& cache) noexcept {
  return cache.encodedClassObject ? static_cast<IUnknown*>(DecodePointer(cache.encodedClassObject))
                                  : nullptr;
}

// Stores a class object in an entry's cache; null empties it.
inline void WriteCachedClassObject(ClassObjectCache& cache, IUnknown* classObject) noexcept {
  cache.encodedClassObject = classObject ? EncodePointer(classObject) : nullptr;
}

// The DLL's own object map: a contiguous run of slots, null slots allowed.
extern ObjectMapEntry* const g_objectMapStart[];
extern ObjectMapEntry* const* const g_objectMapEnd;
