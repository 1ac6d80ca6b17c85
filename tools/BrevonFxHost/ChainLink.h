#pragma once
// One link of the chain that the Sound control panel walks from an endpoint's
// effect property store to its effects page, and how a check marks it.
#include <string>

// A warning is a link that does not keep the page from showing, such as a
// type library that only Automation clients use.
enum class LinkState { Holds, Broken, NotChecked, Warning };

// One link of the chain, as the doctor found it.
struct ChainLink {
  std::wstring name;  // e.g. "ThreadingModel"
  LinkState state = LinkState::NotChecked;
  std::wstring finding;  // what holds, or what is wrong
  std::wstring remedy;   // what to do, for a link that does not hold or warns
};

// How far a link's check got, which decides whether the links that depend on
// it are checked.
enum class Reach {
  None,      // they are not
  KeyFound,  // it is broken, but the key it read is there for a link that needs only that
  Passes,    // it holds or warns: they are
};

// Mark link with what its check found; each returns what that leaves the
// links that depend on it.
inline Reach Hold(ChainLink& link, const std::wstring& finding) {
  link.state = LinkState::Holds;
  link.finding = finding;
  return Reach::Passes;
}

inline Reach Warn(ChainLink& link, const std::wstring& finding, const std::wstring& remedy) {
  link.state = LinkState::Warning;
  link.finding = finding;
  link.remedy = remedy;
  return Reach::Passes;
}

inline Reach Break(ChainLink& link, const std::wstring& finding, const std::wstring& remedy) {
  link.state = LinkState::Broken;
  link.finding = finding;
  link.remedy = remedy;
  return Reach::None;
}
