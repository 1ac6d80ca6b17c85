#pragma once
// The rules regscript check-inf holds a driver package's INF to: those the
// platform's documentation gives for a universal extension package, one row
// each (its name, what it asks, where that is written, the function that
// checks it).
#include <string>
#include <vector>

#include "InfPackage.h"
#include "InfSource.h"

struct InfFinding {
  unsigned line = 0;
  std::wstring rule;
  std::wstring message;
  bool isWarning = false;  // a rule that is only an exception today: said, not failed
};

// What the rules read: the file's text, and the INF as setupapi reads it
// (null when setupapi cannot read it; the rules that need it do not run).
struct InfReview {
  const CInfSource& source;
  const CInfPackage* package;
  std::vector<InfFinding>& findings;
};

struct InfRule {
  const wchar_t* name;
  const wchar_t* asks;           // what holds when the rule does
  const wchar_t* documentation;  // where the platform's documentation says so
  bool needsSetupapi;
  void (*check)(InfReview& review, const InfRule& rule);
};

const std::vector<InfRule>& InfRules();

// Every rule's findings for the INF at path, in line order. False with the
// reason when the file cannot be read at all.
bool ReviewInf(const std::wstring& path, std::vector<InfFinding>& findings, std::wstring& failure);
