#pragma once
// The host's command line.
#include <windows.h>

#include <string>

struct HostOptions {
  std::wstring endpoint;         // the endpoint whose effects page is shown
  int presses = 0;               // --press N
  std::wstring snapshotPath;     // --snapshot FILE.png
  bool close = false;            // --close
  bool get = false;              // --get
  int set = -1;                  // --set 0|1; -1: not given
  std::wstring pageClass;        // --set-page-class CLSID
  std::wstring dllPath;          // --dll PATH
  bool list = false;             // --list
  bool remove = false;           // --remove
  bool show = false;             // --show: the page too, after --set or --set-page-class
  bool help = false;             // --help
  bool doctor = false;           // --doctor [ENDPOINT]; no endpoint: every one
  unsigned timeoutSeconds = 30;  // --timeout SECONDS, with --doctor: how long the DLL may take

  // Without --show, the store commands (and the doctor) work on the store alone and show nothing.
  bool ShowsPage() const {
    return show || (!get && set < 0 && pageClass.empty() && !list && !remove && !doctor);
  }
  // --get alone only reads: it creates no endpoint and no store.
  bool OnlyReads() const { return get && set < 0 && pageClass.empty(); }
};

extern const wchar_t kDefaultEndpoint[];

// Reads the arguments after the program name. False with a message for an
// unknown option, a missing or bad value, or options that do not go together.
bool ParseHostOptions(int count, const wchar_t* const* arguments, HostOptions& options,
                      std::wstring& error);

// True for a class id written as the registry writes it: 38 characters, braces included.
bool IsClassIdText(const std::wstring& text);

// The usage text, ending in a new line.
const char* HostUsage();
