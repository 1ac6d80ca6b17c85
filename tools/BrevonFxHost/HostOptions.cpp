/*
 * Turns the command line into HostOptions in two stages. ParseHostOptions first reads the
 * arguments from left to right and checks each value by itself, then judges which options may
 * stand together. The flags hasEndpoint, hasTimeout and hasPageOption carry over to the second
 * stage what was really typed, such as a named endpoint as opposed to the default one. The first
 * fault ends the parse with false and a message in error, and options may then be partly filled.
 */
#include "HostOptions.h"

#include <cwchar>

#include "RegistryPropertyStore.h"
#include "tools/common/TimeoutSeconds.h"

const wchar_t kDefaultEndpoint[] = L"Brevon Demo Speakers";

namespace {
constexpr int kMaxPresses = 1000;

// Reads a decimal count from 0 to kMaxPresses; signs, spaces and empty text are refused, leading
// zeros are not. value changes only on success.
bool ReadCount(const wchar_t* text, int& value) {
  if (!text || !*text) return false;
  int number = 0;
  for (const wchar_t* c = text; *c; ++c) {
    if (*c < L'0' || *c > L'9') return false;
    number = number * 10 + (*c - L'0');
    // Checked after each digit, not at the end: number is at most 1000 before the next
    // multiplication, so a long row of digits cannot overflow int. "1001" passes 100 and fails at
    // its last digit.
    if (number > kMaxPresses) return false;
  }
  value = number;
  return true;
}
}  // namespace

// Checks the form alone: braces around 32 hex digits in groups of 8, 4, 4, 4 and 12. Whether such
// a class is registered is not asked.
bool IsClassIdText(const std::wstring& text) {
  if (text.size() != 38 || text.front() != L'{' || text.back() != L'}') return false;
  for (size_t i = 1; i < 37; ++i) {
    const wchar_t c = text[i];
    // With the opening brace at 0, the first group fills 1 to 8, so the hyphens fall at 9, 14, 19
    // and 24, and the last group fills 25 to 36.
    const bool isHyphenPlace = i == 9 || i == 14 || i == 19 || i == 24;
    const bool isHex =
        (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
    if (isHyphenPlace ? c != L'-' : !isHex) return false;
  }
  return true;
}

// The text repeats values that the code keeps elsewhere, such as kDefaultEndpoint and kMaxPresses,
// so a change there needs one here too.
const char* HostUsage() {
  return "usage: BrevonFxHost [ENDPOINT] [--press N] [--snapshot FILE.png] [--close] [--dll PATH]\n"
         "       BrevonFxHost [ENDPOINT] [--set 0|1] [--set-page-class CLSID] [--get]\n"
         "       BrevonFxHost [ENDPOINT] [--set 0|1] [--set-page-class CLSID] --show [PAGE "
         "OPTIONS]\n"
         "       BrevonFxHost ENDPOINT --remove\n"
         "       BrevonFxHost --list\n"
         "       BrevonFxHost --doctor [ENDPOINT] [--timeout SECONDS]\n"
         "\n"
         "Shows the effects page of an audio endpoint in a property sheet, as the Sound\n"
         "control panel does: the class named by the endpoint's PKEY_FX_UserInterfaceClsid\n"
         "({D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},3). Each endpoint's effect property store\n"
         "persists in "
         "HKEY_CURRENT_USER\\Software\\Brevon\\BrevonFxHost\\Endpoints\\ENDPOINT\\FX\\0.\n"
         "\n"
         "  ENDPOINT          endpoint name (default \"Brevon Demo Speakers\"; no backslash)\n"
         "  --press N         press the page's button N times (0 to 1000)\n"
         "  --snapshot FILE   write a PNG picture of the sheet, after the presses\n"
         "  --close           close the sheet after the other steps (else wait for the user)\n"
         "  --dll PATH        load the page class from this DLL file, without registration\n"
         "                    (the endpoint's class, else BrevonUI's own)\n"
         "  --get             print the stored surround setting (1, 0, other number, or unset)\n"
         "                    of an endpoint that exists; creates nothing\n"
         "  --set 0|1         store the surround setting off or on\n"
         "  --set-page-class CLSID  name the endpoint's effects page class, as a driver's INF "
         "does\n"
         "  --show            after --set or --set-page-class, show the page too, in the same run\n"
         "  --list            print the endpoints that have a store, one a line\n"
         "  --remove          remove the endpoint and its store\n"
         "  --doctor          walk the chain from the endpoint (default: every render endpoint\n"
         "                    of the machine and of the host) to its page, one line a link;\n"
         "                    the DLL is asked for its class object in a child process\n"
         "  --timeout SECONDS with --doctor: how long that may take (default 30); a DLL\n"
         "                    that faults or takes longer fails its link\n"
         "  --help            print this text\n";
}

bool ParseHostOptions(int count, const wchar_t* const* arguments, HostOptions& options,
                      std::wstring& error) {
  // Clears what an earlier parse may have left, since the loop sets only the options that it
  // meets.
  options = HostOptions{};
  bool hasEndpoint = false;
  bool hasTimeout = false;
  bool hasPageOption = false;
  for (int i = 0; i < count; ++i) {
    const std::wstring argument = arguments[i];
    // Null at the last argument. A branch that uses value must also advance i, or the value would
    // be read again as an option or an endpoint name.
    const wchar_t* value = i + 1 < count ? arguments[i + 1] : nullptr;
    // Asks only whether another argument follows, not what it looks like: in "--snapshot --close"
    // the file name is "--close".
    auto needValue = [&](const wchar_t* what) {
      if (value) return true;
      error = argument + L" needs " + what;
      return false;
    };
    if (argument == L"--help" || argument == L"-h" || argument == L"/?") {
      // The loop goes on, so a bad argument after --help still fails the parse.
      options.help = true;
    } else if (argument == L"--press") {
      if (!needValue(L"a count")) return false;
      if (!ReadCount(value, options.presses)) {
        error = L"--press needs a count from 0 to 1000, not \"" + std::wstring(value) + L"\"";
        return false;
      }
      hasPageOption = true;
      ++i;
    } else if (argument == L"--snapshot") {
      if (!needValue(L"a file name")) return false;
      options.snapshotPath = value;
      hasPageOption = true;
      ++i;
    } else if (argument == L"--close") {
      options.close = true;
      hasPageOption = true;
    } else if (argument == L"--dll") {
      if (!needValue(L"a DLL path")) return false;
      options.dllPath = value;
      hasPageOption = true;
      ++i;
    } else if (argument == L"--get") {
      options.get = true;
    } else if (argument == L"--set-page-class") {
      if (!needValue(L"a class id")) return false;
      if (!IsClassIdText(value)) {
        error =
            L"--set-page-class needs a class id such as {56AF6412-BE76-4FFC-A97E-DB94A5637E87}, "
            L"not \"" +
            std::wstring(value) + L"\"";
        return false;
      }
      options.pageClass = value;
      ++i;
    } else if (argument == L"--show") {
      options.show = true;
    } else if (argument == L"--list") {
      options.list = true;
    } else if (argument == L"--doctor") {
      options.doctor = true;
    } else if (argument == L"--timeout") {
      if (!needValue(L"whole seconds")) return false;
      if (!ParseTimeoutSeconds(value, options.timeoutSeconds)) {
        error = L"--timeout needs whole seconds from 1 to " +
                std::to_wstring(kLongestTimeoutSeconds) + L", not \"" + std::wstring(value) + L"\"";
        return false;
      }
      hasTimeout = true;
      ++i;
    } else if (argument == L"--remove") {
      options.remove = true;
    } else if (argument == L"--set") {
      if (!needValue(L"0 or 1")) return false;
      if (std::wcscmp(value, L"0") != 0 && std::wcscmp(value, L"1") != 0) {
        error = L"--set needs 0 or 1, not \"" + std::wstring(value) + L"\"";
        return false;
      }
      // value is known to be "0" or "1" here, so the difference of the characters is the number
      // itself.
      options.set = value[0] - L'0';
      // Repeating an option that takes a value is no error; the last value stays.
      ++i;
    } else if (!argument.empty() && argument[0] == L'-') {
      // An empty argument does not count as an option; it falls through and is taken as the
      // endpoint name.
      error = L"unknown option " + argument;
      return false;
    } else if (hasEndpoint) {
      error = L"more than one endpoint name: " + argument;
      return false;
    } else {
      options.endpoint = argument;
      hasEndpoint = true;
    }
  }
  // Help comes before the checks of combinations, so it is accepted beside options that otherwise
  // exclude each other.
  if (options.help) return true;
  // Stands before the --list check so that "--list --show" gets this message and not the one that
  // --list goes alone.
  if (options.show && (options.get || options.list || options.remove)) {
    error = L"--show goes with --set and --set-page-class, not with --get, --list or --remove";
    return false;
  }
  if (options.list) {
    // count is the number of raw arguments, so one test rules out every companion, an endpoint
    // name included.
    if (count != 1) {
      error = L"--list goes alone";
      return false;
    }
    return true;
  }
  // Must precede the --doctor check, which looks at the timeout only when --doctor was given.
  if (hasTimeout && !options.doctor) {
    error = L"--timeout goes with --doctor";
    return false;
  }
  // Adds up the arguments that are allowed and compares: "--doctor NAME --timeout 5" is 2 + 2 = 4.
  // Any other option, or a second --timeout, makes count larger and fails.
  if (options.doctor && count != (hasEndpoint ? 2 : 1) + (hasTimeout ? 2 : 0)) {
    error = L"--doctor goes alone or with an endpoint (and --timeout SECONDS)";
    return false;
  }
  // The name and --remove itself are the two arguments. Requiring a typed name keeps a bare
  // --remove from falling back to the default endpoint and deleting it.
  if (options.remove && (!hasEndpoint || count != 2)) {
    error = L"--remove needs an endpoint name and goes with nothing else";
    return false;
  }
  // --doctor is left out because its missing name means every endpoint; the default would narrow
  // the walk to one.
  if (!hasEndpoint && !options.doctor) options.endpoint = kDefaultEndpoint;
  // Returns ahead of the name check, as there is no typed name to judge.
  if (options.doctor && !hasEndpoint) return true;
  if (!IsValidEndpointName(options.endpoint)) {
    error = L"bad endpoint name \"" + options.endpoint +
            L"\" (empty, over 200 characters, or with a backslash)";
    return false;
  }
  // Only runs that may show a page can fail here: --remove, and --doctor with a name, also come
  // this far, but their counts above have already ruled out page options.
  if (!options.ShowsPage() && hasPageOption) {
    error =
        L"--get, --set and --set-page-class show nothing: they do not go with --press, --snapshot, "
        L"--close or --dll";
    return false;
  }
  return true;
}
