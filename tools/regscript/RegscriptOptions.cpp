#include "RegscriptOptions.h"

#include <cwchar>

#include "InfCheck.h"
#include "registrar/ReplacementScan.h"
#include "tools/common/TimeoutSeconds.h"

namespace {

struct CommandName {
  const wchar_t* name;
  RegscriptCommand command;
};

const CommandName kCommands[] = {
    {L"help", RegscriptCommand::Help},
    {L"check", RegscriptCommand::Check},
    {L"show", RegscriptCommand::Show},
    {L"register", RegscriptCommand::Register},
    {L"unregister", RegscriptCommand::Unregister},
    {L"capture", RegscriptCommand::Capture},
    {L"check-inf", RegscriptCommand::CheckInf},
};

const wchar_t* CommandText(RegscriptCommand command) {
  for (const CommandName& row : kCommands) {
    if (row.command == command) return row.name;
  }
  return L"help";
}

// The comparison is exact, so "Check" is not found. On false the output keeps the value it had,
// which lets the caller start from a default.
bool FindCommand(const std::wstring& name, RegscriptCommand& command) {
  for (const CommandName& row : kCommands) {
    if (name == row.name) {
      command = row.command;
      return true;
    }
  }
  return false;
}

bool IsHelpOption(const std::wstring& argument) {
  return argument == L"--help" || argument == L"-h" || argument == L"/?";
}

// NAME=VALUE; false with a message when NAME can never be referenced.
bool ParseReplacement(const std::wstring& text, std::pair<std::wstring, std::wstring>& pair,
                      std::wstring& error) {
  // The split is at the first '=', so the value may hold more of them: A=B=C gives the name A and
  // the value B=C. "A=" is accepted too and gives an empty value.
  const size_t equals = text.find(L'=');
  if (equals == std::wstring::npos) {
    error = L"--set takes NAME=VALUE, not '" + text + L"'";
    return false;
  }
  pair.first = text.substr(0, equals);
  pair.second = text.substr(equals + 1);
  if (pair.first.empty()) {
    error = L"--set takes NAME=VALUE with a name: '" + text + L"'";
    return false;
  }
  // A '%' ends the name where a script refers to it, so a name holding one could not be matched by
  // any reference.
  if (pair.first.find(L'%') != std::wstring::npos) {
    error = L"a replacement name cannot hold '%': '" + pair.first + L"'";
    return false;
  }
  // The comparison is >= because the constant is one more than the longest name allowed. The
  // script locator prints the same limit, kReplacementNameUnits - 1, when a reference in a script
  // is too long.
  if (pair.first.size() >= kReplacementNameUnits) {
    error = L"a replacement name holds at most " + std::to_wstring(kReplacementNameUnits - 1) +
            L" characters: '" + pair.first + L"'";
    return false;
  }
  return true;
}

// INF text naming a file in the package: a folder, a backslash, a file name,
// printable ASCII without a quote (it goes inside a quoted INF string as it
// stands) and with its percent signs in pairs (%13%, %%).
bool IsPackagePath(const std::wstring& text) {
  const size_t slash = text.find_last_of(L'\\');
  if (slash == 0 || slash == std::wstring::npos || slash + 1 == text.size()) return false;
  size_t percents = 0;
  for (wchar_t unit : text) {
    if (unit < 0x20 || unit > 0x7E || unit == L'"') return false;
    if (unit == L'%') ++percents;
  }
  return percents % 2 == 0;
}

// Returns false in every case, so that a caller can refuse in one return statement. For Show and
// "no script file given" the error becomes: no script file given; see 'regscript show --help'.
// Help has no word of its own in the hint and gives 'regscript --help'.
bool Refuse(RegscriptCommand command, const std::wstring& message, std::wstring& error) {
  const std::wstring help = command == RegscriptCommand::Help
                                ? std::wstring(L"regscript --help")
                                : L"regscript " + std::wstring(CommandText(command)) + L" --help";
  error = message + L"; see '" + help + L"'";
  return false;
}

}  // namespace

bool ParseRegscriptOptions(const std::vector<std::wstring>& arguments, RegscriptOptions& options,
                           std::wstring& error) {
  options = RegscriptOptions();
  if (arguments.empty()) {
    error = L"no command given; see 'regscript --help'";
    return false;
  }
  const std::wstring& first = arguments[0];
  if (IsHelpOption(first)) {
    return arguments.size() == 1 ||
           Refuse(RegscriptCommand::Help, L"--help takes nothing more", error);
  }
  RegscriptCommand command = RegscriptCommand::Help;
  if (!FindCommand(first, command)) {
    error = L"unknown command '" + first + L"'; see 'regscript --help'";
    return false;
  }
  if (command == RegscriptCommand::Help) {
    if (arguments.size() > 2 ||
        (arguments.size() == 2 && !FindCommand(arguments[1], options.helpTopic))) {
      return Refuse(RegscriptCommand::Help, L"help takes one command name at most", error);
    }
    return true;
  }
  bool isOptionsEnd = false;
  for (size_t index = 1; index < arguments.size(); ++index) {
    const std::wstring& argument = arguments[index];
    if (isOptionsEnd || argument.empty() || argument[0] != L'-' || argument == L"-") {
      if (argument.empty()) return Refuse(command, L"an empty file name", error);
      options.files.push_back(argument);
    } else if (argument == L"--") {
      isOptionsEnd = true;
    } else if (IsHelpOption(argument)) {
      options = RegscriptOptions();
      options.helpTopic = command;
      return true;
    } else if (argument == L"--set") {
      if (index + 1 == arguments.size()) return Refuse(command, L"--set needs NAME=VALUE", error);
      std::pair<std::wstring, std::wstring> pair;
      std::wstring problem;
      if (!ParseReplacement(arguments[++index], pair, problem)) {
        return Refuse(command, problem, error);
      }
      options.replacements.push_back(pair);
    } else if (argument == L"--unregister" && command == RegscriptCommand::Show) {
      options.isUnregister = true;
    } else if (argument == L"--format" && command == RegscriptCommand::Capture) {
      const CaptureFormatRow* format =
          index + 1 < arguments.size() ? FindCaptureFormat(arguments[++index]) : nullptr;
      if (!format) return Refuse(command, L"--format takes " + CaptureFormatNames(), error);
      options.format = format->format;
    } else if (argument == L"--package-path" && command == RegscriptCommand::Capture) {
      options.packagePath = index + 1 < arguments.size() ? arguments[++index] : std::wstring();
      if (!IsPackagePath(options.packagePath)) {
        return Refuse(
            command,
            L"--package-path takes the DLL's path as the INF names it, such as "
            L"%13%\\amd64\\BrevonUI.dll (printable ASCII, no quote, percent signs in pairs)",
            error);
      }
    } else if (argument == L"--delreg" && command == RegscriptCommand::Capture) {
      options.isDelReg = true;
    } else if ((argument == L"--output" || argument == L"--child") &&
               command == RegscriptCommand::Capture) {
      if (index + 1 == arguments.size() || arguments[index + 1].empty()) {
        return Refuse(command, argument + L" needs a file name", error);
      }
      (argument == L"--output" ? options.outputFile : options.childResultFile) = arguments[++index];
    } else if (argument == L"--timeout" && command == RegscriptCommand::Capture) {
      const std::wstring text = index + 1 < arguments.size() ? arguments[++index] : std::wstring();
      if (!ParseTimeoutSeconds(text, options.timeoutSeconds)) {
        return Refuse(
            command,
            L"--timeout takes whole seconds from 1 to " + std::to_wstring(kLongestTimeoutSeconds),
            error);
      }
    } else {
      return Refuse(command, L"unknown option '" + argument + L"' for " + CommandText(command),
                    error);
    }
  }
  if (options.files.empty()) {
    const wchar_t* missing = command == RegscriptCommand::Capture    ? L"no DLL given"
                             : command == RegscriptCommand::CheckInf ? L"no INF file given"
                                                                     : L"no script file given";
    return Refuse(command, missing, error);
  }
  if (command == RegscriptCommand::CheckInf && !options.replacements.empty()) {
    return Refuse(command, L"unknown option '--set' for check-inf", error);
  }
  if (command == RegscriptCommand::Capture && !options.replacements.empty()) {
    return Refuse(command, L"unknown option '--set' for capture", error);
  }
  const wchar_t* packagePathRefusal = CaptureFormatOf(options.format).packagePathRefusal;
  if (packagePathRefusal && !options.packagePath.empty())
    return Refuse(command, packagePathRefusal, error);
  if (command == RegscriptCommand::Capture && options.files.size() > 1) {
    return Refuse(command, L"capture takes one DLL", error);
  }
  if (command != RegscriptCommand::Check && command != RegscriptCommand::CheckInf &&
      options.files.size() > 1) {
    return Refuse(command, std::wstring(CommandText(command)) + L" takes one script file", error);
  }
  options.command = command;
  return true;
}

// The list is built on the first call and lives until the program ends, so the reference can be
// kept. The help text of check spells out the same names and values; change both together.
const std::vector<std::pair<std::wstring, std::wstring>>& CheckDefaultReplacements() {
  static const std::vector<std::pair<std::wstring, std::wstring>> defaults = {
      {L"MODULE", L"C:\\Program Files\\BrevonUI\\BrevonUI.dll"},
      {L"MODULE_RAW", L"C:\\Program Files\\BrevonUI\\BrevonUI.dll"},
      {L"APPID", L"{00000000-0000-0000-0000-000000000000}"},
  };
  return defaults;
}

std::wstring RegscriptUsage(RegscriptCommand command) {
  switch (command) {
    case RegscriptCommand::Check:
      return L"usage: regscript check [--set NAME=VALUE]... FILE...\n"
             L"\n"
             L"Reads each FILE as BrevonUI.dll reads a registry script resource (8-bit text in\n"
             L"the ANSI code page), registers it into a scratch registry that stands in for\n"
             L"every root key and is deleted afterwards (the machine's own keys are not\n"
             L"touched), and prints one line per file:\n"
             L"  FILE: OK\n"
             L"  FILE:LINE:COLUMN: message (0xHRESULT)\n"
             L"The message names what was expected and what was found where the engine\n"
             L"stopped; the HRESULT is the one BrevonUI.dll would return. Lines and columns\n"
             L"count from 1; a column counts characters, a tab as one.\n"
             L"\n"
             L"  --set NAME=VALUE  the value of the replacement %NAME%; may be repeated, the\n"
             L"                    first of a name counts. The value goes in as it stands: in\n"
             L"                    a quoted token, write each apostrophe twice.\n"
             L"\n"
             L"Without --set, check gives the names BrevonUI.dll supplies stand-in values, so\n"
             L"that its own scripts check clean:\n"
             L"  MODULE and MODULE_RAW = C:\\Program Files\\BrevonUI\\BrevonUI.dll\n"
             L"  APPID = {00000000-0000-0000-0000-000000000000}\n"
             L"\n"
             L"A NUL byte ends the text as the engine reads it: check reports where, and how\n"
             L"much of the file is ignored, and the file is not clean.\n"
             L"\n"
             L"Exit status: 0 when every file is clean, 1 when one is not, 2 for a bad command\n"
             L"line.\n";
    case RegscriptCommand::Show:
      return L"usage: regscript show [--unregister] [--set NAME=VALUE]... FILE\n"
             L"\n"
             L"Registers FILE into an empty scratch registry (never the machine's own keys)\n"
             L"and prints the keys and values it made, one root key after the other:\n"
             L"  HKCR\n"
             L"    Key = s 'default value'\n"
             L"      val Name = d 5\n"
             L"      Subkey\n"
             L"With --unregister, prints what unregistering it would delete from this\n"
             L"machine's registry (or Wine prefix) as it is, which is only read: the keys the\n"
             L"script names that the registry holds are copied, with their values and the\n"
             L"keys beside them, into a scratch registry, and unregistered there. Keys that\n"
             L"stay while their contents go are marked NoRemove. Unregistering deletes a key\n"
             L"that has no subkeys with all its values: a closing list names each key it\n"
             L"would delete with values the script does not name. A key that cannot be read\n"
             L"is named, and the exit status is 1.\n"
             L"\n"
             L"  --unregister      print what unregistering would delete here\n"
             L"  --set NAME=VALUE  the value of the replacement %NAME%, as for check; without\n"
             L"                    it, show gives check's stand-in values\n"
             L"\n"
             L"Exit status: 0 success, 1 when the script fails (its error is printed as check\n"
             L"prints it, with the engine's HRESULT) or a key cannot be read, 2 for a bad\n"
             L"command line.\n";
    case RegscriptCommand::Register:
    case RegscriptCommand::Unregister: {
      const std::wstring name = CommandText(command);
      return L"usage: regscript " + name +
             L" [--set NAME=VALUE]... FILE\n"
             L"\n"
             L"Applies FILE with BrevonUI's registry script engine to the registry of this\n"
             L"machine (or Wine prefix) and prints one line: FILE: " +
             name +
             L"ed, or its\n"
             L"error as check prints it. Both read the whole script first (register checks\n"
             L"it as check does, in a scratch registry with the --set values given): a script\n"
             L"that check refuses changes nothing.\n"
             L"\n"
             L"  --set NAME=VALUE  the value of the replacement %NAME%, as for check (" +
             name +
             L"\n"
             L"                    gives no stand-in values)\n"
             L"\n"
             L"Exit status: 0 success, 1 when the script fails (its error is printed with the\n"
             L"engine's HRESULT), 2 for a bad command line.\n";
    }
    case RegscriptCommand::Capture:
      return L"usage: regscript capture [--format inf|reg] [--delreg] [--package-path PATH]\n"
             L"                         [--output FILE] [--timeout SECONDS] DLL\n"
             L"\n"
             L"Loads DLL in a child process of its own and calls its DllRegisterServer with\n"
             L"every root key of that process redirected to an empty scratch key, then its\n"
             L"DllUnregisterServer there, and prints what registering wrote: the keys of the\n"
             L"classes root first (classes, ProgIDs and AppIDs, then TypeLib, then\n"
             L"Interface), then the other root keys. The scratch keys are deleted afterwards;\n"
             L"the machine's own keys are not written, apart from what the platform writes\n"
             L"past the redirection (below).\n"
             L"\n"
             L"  --format inf  (the default) the INF section [NAME.AddReg], one line per value\n"
             L"                (a line with flags 0x00000010 for a key without values); the\n"
             L"                DLL's path is written %13%\\FILE.dll and its folder %13%, the\n"
             L"                driver store folder of a driver package (a path that starts in\n"
             L"                the folder as %13%\\REST; the folder of C:\\FILE.dll is C:\\).\n"
             L"                Plain ASCII, or UTF-16 LE with a byte-order mark when anything\n"
             L"                is not ASCII\n"
             L"  --package-path PATH  the DLL's path as the driver package holds it, written\n"
             L"                in place of %13%\\FILE.dll, and its folder in place of %13%:\n"
             L"                the driver store keeps the package's folders, so a DLL staged\n"
             L"                in amd64\\ is %13%\\amd64\\BrevonUI.dll (INF text, as it stands)\n"
             L"  --delreg      also [NAME.DelReg], what DllUnregisterServer removes (a universal\n"
             L"                INF may not use DelReg, so only on request). A key goes whole\n"
             L"                only when the machine's registry holds nothing in it but what\n"
             L"                the DLL writes (a parent such as HKCU\\Software, which the DLL\n"
             L"                tidies away in the empty scratch, stays); a value goes as a value\n"
             L"  --format reg  a .reg file with the DLL's real path, as the registry editor\n"
             L"                writes one (UTF-16 LE with a byte-order mark, CR LF)\n"
             L"  --output FILE write the text to FILE rather than to standard output\n"
             L"  --timeout SECONDS  how long the DLL may take (default 60); then it is ended\n"
             L"\n"
             L"What capture refuses. It prints only what installs again byte for byte (for an\n"
             L"INF, as Wine's setupapi installs it; for a .reg file, as reg import does), and\n"
             L"otherwise exits 1 naming each key and value and why, printing nothing:\n"
             L"  - a line break in a key's path, a value's name or a string (it ends the line);\n"
             L"  - in an INF: anything in HKEY_CURRENT_CONFIG (no INF root names it); a\n"
             L"    Ctrl-Z (U+001A) in a key's path, a value's name or a string (setupapi stops\n"
             L"    reading the INF there); a REG_DWORD of 1 to 3 bytes and a REG_QWORD that is\n"
             L"    not 8 bytes (setupapi need not give them back as they are: Wine's reads a\n"
             L"    DWORD's one byte as a number); a field over 511 characters (setupapi keeps\n"
             L"    511) and a line over 4096; a REG_SZ or REG_EXPAND_SZ that is not one text\n"
             L"    ending in its NUL (zero or an odd number of bytes, no final NUL, a NUL\n"
             L"    inside); a type above 0x7FFF (an INF line carries the type in its flags'\n"
             L"    high word, and setupapi writes nothing when that sets the sign bit); with\n"
             L"    --delreg, a default value removed from a key that stays (a DelReg line\n"
             L"    with an empty value name deletes the whole key);\n"
             L"  - in both: a REG_MULTI_SZ whose data does not end with two NULs (the install\n"
             L"    adds them); in a .reg file, a string that does not end in its NUL.\n"
             L"A REG_MULTI_SZ with empty strings is written as its bytes (flags 0x00070001,\n"
             L"or hex(7)); a REG_SZ with a NUL inside as hex(1) in a .reg file.\n"
             L"\n"
             L"What the capture contains. The DLL runs in a process of its own whose root\n"
             L"keys lead into scratch keys from before the DLL loads until that process\n"
             L"ends: what its code writes with the registry functions, in DllMain as it\n"
             L"loads and unloads, from threads, from DLLs it loads, goes there and nowhere\n"
             L"else. Written as it loads, it is part of the text.\n"
             L"\n"
             L"What it refuses. The DLL's code and that of the DLLs it loads (not the\n"
             L"system's own) is guarded, through the import tables and GetProcAddress: a\n"
             L"call of RegOverridePredefKey (it would give a root the machine's own keys), of\n"
             L"a key in the 32-bit view (KEY_WOW64_32KEY, which leads past the scratch), of\n"
             L"ntdll's native registry functions (full key paths, past the scratch) or of a\n"
             L"function that starts a program is refused. A program the process starts all\n"
             L"the same (the C run time's system(), say) is ended as its job reports it; on\n"
             L"Windows the job's process limit refuses it first.\n"
             L"\n"
             L"What it detects. Each of these ends the capture with a message naming the\n"
             L"DLL and what it did, exit status 1, and nothing of the DLL's in the machine's\n"
             L"registry: a refusal above; a root found no longer leading into its scratch\n"
             L"after a call; keys still changing after DllRegisterServer returned (a thread\n"
             L"left writing: the roots then stay redirected until the process ends); keys\n"
             L"written as the DLL unloads; the DLL, or a DLL it loaded, still loaded after it\n"
             L"was freed (its code could write later: the roots stay redirected); a fault,\n"
             L"the process ended by the DLL (ExitProcess with any exit code, an exception or\n"
             L"a stack overflow), a call longer than the timeout. --output is replaced,\n"
             L"whole, only by a capture that succeeds. Ctrl+C, Ctrl+Break or the console\n"
             L"closing while the DLL runs ends its process; the capture puts back what it\n"
             L"watched and exits 1. Captures take turns. Scratch keys and temporary files of\n"
             L"a capture that was ended are removed by the next one.\n"
             L"\n"
             L"What it cannot see. Code that reaches the registry by means none of the above\n"
             L"covers (system calls made directly, without ntdll's functions; a service or\n"
             L"another process that the DLL asks to write for it, through COM, RPC or a\n"
             L"window message) writes to the machine's registry unseen.\n"
             L"A file that is no DLL for this machine (32-bit, ARM64, a program, truncated,\n"
             L"not a PE image) is named for what it is, and so is a DLL without\n"
             L"DllRegisterServer.\n"
             L"\n"
             L"The platform's type library registration may write past the redirection (Wine\n"
             L"writes the 32-bit view's Interface keys below HKCR\\Wow6432Node). capture\n"
             L"compares the keys it may write there, TypeLib\\{LIBID} and Interface\\{IID} of\n"
             L"the DLL's type libraries in both views (those it carries, and those it hands\n"
             L"the platform to register from files of their own), before and after: each\n"
             L"one written is named in a closing comment with its contents. A key the\n"
             L"capture made there is deleted again; a key that was there before is left, or\n"
             L"put back, as it was.\n"
             L"\n"
             L"Exit status: 0 success, 1 when the DLL cannot be loaded, its registration\n"
             L"fails or misbehaves, or what it writes is refused (each with its reason), 2 for\n"
             L"a bad command line.\n";
    case RegscriptCommand::CheckInf:
      return InfCheckUsage();
    case RegscriptCommand::Help:
      break;
  }
  return L"usage: regscript COMMAND [OPTIONS] FILE...\n"
         L"\n"
         L"Checks, shows and applies registry scripts (.rgs) with the registry script engine\n"
         L"of BrevonUI.dll.\n"
         L"\n"
         L"  check FILE...     report OK or the first error of each file, with its line and\n"
         L"                    column (in a scratch registry)\n"
         L"  show FILE         print the keys and values the script registers (in a\n"
         L"                    scratch registry), or with --unregister what unregistering\n"
         L"                    would delete from this machine's registry (tried on a copy)\n"
         L"  register FILE     register the script in this machine's registry\n"
         L"  unregister FILE   unregister the script from this machine's registry\n"
         L"  capture DLL       print what the DLL's DllRegisterServer writes, as INF\n"
         L"                    AddReg lines or a .reg file (in a scratch registry)\n"
         L"  check-inf FILE.inf  check a driver package's INF, and the folder that holds\n"
         L"                    it, against the rules for a universal extension package\n"
         L"  help [COMMAND]    this text, or the help of a command\n"
         L"\n"
         L"'regscript COMMAND --help' gives the options of a command.\n"
         L"\n"
         L"Exit status: 0 success, 1 when a script fails or is not clean (the error is\n"
         L"printed with the engine's HRESULT), 2 for a bad command line.\n";
}
