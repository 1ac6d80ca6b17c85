/*
 * Checks an INF and the package folder around it against a table of rules. ReviewInf reads the
 * file in two ways: as source text, for line numbers, encoding and line lengths, and through
 * setupapi, for sections and fields. It then runs the checks of InfRules in turn on one shared
 * review, leaving out those that need setupapi when that open failed. The checks add findings
 * through Report, and LineOf and SectionLine lead from what setupapi read back to lines of the
 * source.
 */
#include "InfRules.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <set>
#include <utility>

#include "tools/common/ImageFile.h"
#include "tools/common/SystemMessage.h"

namespace {

// Counted in characters of the source line. The text of the line-length rule repeats the number,
// so the two have to change together.
constexpr size_t kLongestInfLine = 4096;
constexpr wchar_t kExtensionClassId[] = L"{e2f84ce7-8efa-411c-aa69-97454ca4cb57}";

// Directives a universal INF may not use.
const wchar_t* const kForbiddenDirectives[] = {
    L"BitReg",         L"DelFiles",        L"DelReg",       L"Ini2Reg",
    L"LogConfig",      L"ProfileItems",    L"RegisterDlls", L"RenFiles",
    L"UnregisterDlls", L"UpdateIniFields", L"UpdateInis",
};

bool IsSame(const std::wstring& one, const std::wstring& other) {
  return LowerInfName(one) == LowerInfName(other);
}

bool StartsWith(const std::wstring& text, const std::wstring& start) {
  // The size test comes first so that a text shorter than start is refused without comparing.
  return text.size() >= start.size() && IsSame(text.substr(0, start.size()), start);
}

std::wstring Quoted(const std::wstring& text) { return L"'" + text + L"'"; }

// "amd64\" for a subfolder, "the package's folder" for none.
std::wstring FolderText(const std::wstring& subfolder) {
  return subfolder.empty() ? L"the package's own folder" : subfolder + L"\\";
}

std::wstring DriverStorePathText(const std::wstring& relative) {
  return relative.empty() ? L"%13%" : L"%13%\\" + relative;
}

std::wstring FileName(const std::wstring& path) {
  const size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  return folder.empty() ? name : folder + L"\\" + name;
}

// Base 0 lets the prefix choose the radix: "0x00010000" is read as hexadecimal and "65536" as
// decimal, with the same result. An empty or unreadable field counts as 0, which for AddReg is a
// plain string.
unsigned long ParseFlags(const std::wstring& text) {
  if (text.empty()) return 0;
  return std::wcstoul(text.c_str(), nullptr, 0);
}

bool IsGuidText(const std::wstring& text) {
  static const wchar_t kShape[] = L"{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
  if (text.size() != wcslen(kShape)) return false;
  for (size_t at = 0; at < text.size(); ++at) {
    // An x in the shape stands for any hexadecimal digit of either case; the braces and hyphens
    // must match exactly. The size test above keeps both indexes in range.
    if (kShape[at] == L'x' ? !std::iswxdigit(text[at]) : text[at] != kShape[at]) return false;
  }
  return true;
}

void Report(InfReview& review, const InfRule& rule, unsigned line, const std::wstring& message,
            bool isWarning = false) {
  // Several machines often lead to the same line, for instance when amd64 and arm64 share an
  // AddReg section. A finding with the same line, rule and message is kept once. Messages that
  // name the machine differ, so those stay separate.
  for (const InfFinding& known : review.findings) {
    if (known.line == line && known.rule == rule.name && known.message == message) return;
  }
  review.findings.push_back({line, rule.name, message, isWarning});
}

// line.index is setupapi's count within the section, not a line of the file, so the source has to
// translate it.
unsigned LineOf(const InfReview& review, const InfLine& line) {
  return review.source.EntryLine(line.section, line.index);
}

unsigned SectionLine(const InfReview& review, const std::wstring& section) {
  const unsigned line = review.source.HeadingLine(section);
  return line ? line : 1;
}

// The sections that name other sections in a directive's fields
// (AddReg = A, B): each field that is not empty.
std::vector<std::wstring> DirectiveSections(const CInfPackage& package, const std::wstring& section,
                                            const wchar_t* directive) {
  std::vector<std::wstring> named;
  for (const InfLine& line : package.Lines(section)) {
    if (!IsSame(line.key, directive)) continue;
    for (const std::wstring& field : line.fields) {
      // Callers may rely on a name having at least one character: CheckLayout reads the first one
      // without testing.
      if (!field.empty()) named.push_back(field);
    }
  }
  return named;
}

// The sections a machine's install runs that may hold directives: the
// install section, its .HW and .Interfaces sections, and each interface's
// own install section.
std::vector<std::wstring> InstallRunSections(const CInfPackage& package,
                                             const std::wstring& install) {
  // The suffixes go onto the name as the machine takes it, so Fx.NTamd64 leads to Fx.NTamd64.HW
  // and Fx.NTamd64.Interfaces. A section that does not exist simply has no lines.
  std::vector<std::wstring> sections = {install, install + L".HW"};
  for (const InfLine& line : package.Lines(install + L".Interfaces")) {
    // An AddInterface line holds the interface class, a reference string and then the install
    // section, hence field 3. An interface without such a section adds nothing.
    if (IsSame(line.key, L"AddInterface") && !line.Field(3).empty())
      sections.push_back(line.Field(3));
  }
  return sections;
}

// A machine's AddReg sections, as its install reaches them.
std::vector<std::wstring> AddRegSections(const CInfPackage& package, const InfMachine& machine) {
  std::vector<std::wstring> sections;
  for (const std::wstring& install : machine.installSections) {
    for (const std::wstring& section : InstallRunSections(package, install)) {
      for (const std::wstring& named : DirectiveSections(package, section, L"AddReg"))
        sections.push_back(named);
    }
  }
  return sections;
}

std::wstring MachineText(const InfMachine& machine) {
  return machine.decoration.empty() ? std::wstring(L"the install")
                                    : L"the " + machine.decoration + L" install";
}

// ---- the rules ----

void CheckEncoding(InfReview& review, const InfRule& rule) {
  // The problem text doubles as the flag: it is empty when the encoding is one that the rule
  // accepts.
  if (review.source.encodingProblem().empty()) return;
  Report(review, rule, review.source.encodingLine(),
         review.source.encodingProblem() +
             L": setupapi reads such text in the machine's ANSI code page; write ASCII, or UTF-16 "
             L"LE with a "
             L"byte-order mark");
}

void CheckLineLength(InfReview& review, const InfRule& rule) {
  const std::vector<std::wstring>& lines = review.source.lines();
  for (size_t index = 0; index < lines.size(); ++index) {
    if (lines[index].size() <= kLongestInfLine) continue;
    // The index counts from 0 and findings count lines from 1.
    Report(review, rule, static_cast<unsigned>(index + 1),
           L"the line has " + std::to_wstring(lines[index].size()) +
               L" characters; an INF line may have at most " + std::to_wstring(kLongestInfLine));
  }
}

void CheckVersion(InfReview& review, const InfRule& rule) {
  const CInfPackage& package = *review.package;
  const unsigned heading = SectionLine(review, L"Version");
  bool hasCatalog = false;
  for (const InfLine& line : package.Lines(L"Version"))
    hasCatalog = hasCatalog || StartsWith(line.key, L"CatalogFile");
  if (!hasCatalog) {
    Report(review, rule, heading,
           L"[Version] has no CatalogFile: the package's signature is the catalog it names");
  }
  InfLine lockdown;
  if (!package.FindLine(L"Version", L"PnpLockdown", lockdown)) {
    Report(review, rule, heading,
           L"[Version] has no PnpLockdown = 1: the package's files would not be kept from "
           L"changes by other programs");
  } else if (lockdown.Field(1) != L"1") {
    Report(review, rule, LineOf(review, lockdown),
           L"PnpLockdown is " + Quoted(lockdown.Field(1)) + L", not 1");
  }
}

void CheckExtension(InfReview& review, const InfRule& rule) {
  const CInfPackage& package = *review.package;
  InfLine line;
  // The rule speaks only of extension INFs. Another class, or none, ends the check without a
  // finding.
  if (!package.FindLine(L"Version", L"Class", line) || !IsSame(line.Field(1), L"Extension")) return;
  // Taken now because the lookups below reuse line. Entries that are missing altogether have no
  // line of their own and are reported here, at the Class entry.
  const unsigned classLine = LineOf(review, line);
  if (!package.FindLine(L"Version", L"ClassGuid", line)) {
    Report(review, rule, classLine,
           L"Class = Extension without ClassGuid = " + std::wstring(kExtensionClassId));
  } else if (!IsSame(line.Field(1), kExtensionClassId)) {
    Report(review, rule, LineOf(review, line),
           L"ClassGuid is " + line.Field(1) + L"; the Extension class's is " + kExtensionClassId);
  }
  if (!package.FindLine(L"Version", L"ExtensionId", line)) {
    Report(review, rule, classLine, L"an extension INF needs an ExtensionId, a GUID of its own");
  } else if (!IsGuidText(line.Field(1))) {
    Report(review, rule, LineOf(review, line),
           L"ExtensionId " + Quoted(line.Field(1)) + L" is not a GUID {...}");
  }
}

void CheckDirectives(InfReview& review, const InfRule& rule) {
  const CInfPackage& package = *review.package;
  // The section names come from the source text, since the checks must also see sections that no
  // install reaches. Their lines are then read through setupapi.
  for (const std::wstring& section : review.source.sections()) {
    // Keys in a Strings section are free names chosen by the INF, so one called DelReg is no
    // directive. The prefix covers the language sections too, such as Strings.0409.
    if (StartsWith(section, L"Strings") || IsSame(section, L"Version")) continue;
    const std::wstring lower = LowerInfName(section);
    // 13 is the length of ".coinstallers". The size has to be greater, so that an install
    // section's name stands before the suffix.
    if (lower.size() > 13 && lower.compare(lower.size() - 13, 13, L".coinstallers") == 0) {
      Report(review, rule, SectionLine(review, section),
             L"[" + section + L"]: a universal INF may not install co-installers");
    }
    for (const InfLine& line : package.Lines(section)) {
      for (const wchar_t* directive : kForbiddenDirectives) {
        if (IsSame(line.key, directive)) {
          Report(
              review, rule, LineOf(review, line),
              std::wstring(directive) + L" in [" + section + L"]: a universal INF may not use it");
        }
      }
    }
  }
}

void CheckDestinationDirs(InfReview& review, const InfRule& rule) {
  for (const InfLine& line : review.package->Lines(L"DestinationDirs")) {
    // The field is compared as text. An entry with no folder number reads as empty and is reported
    // as well.
    if (line.Field(1) == L"13") continue;
    Report(review, rule, LineOf(review, line),
           line.key + L" = " + line.Field(1) +
               L": a universal package's files stay in the driver store, DIRID 13 (package "
               L"isolation)");
  }
}

// Each file a machine's CopyFiles copies, staged in the subfolder its
// DestinationDirs entry names: the driver store keeps the package's folders
// and copies nothing elsewhere.
void CheckLayout(InfReview& review, const InfRule& rule) {
  const CInfPackage& package = *review.package;
  for (const InfMachine& machine : package.Machines()) {
    for (const std::wstring& install : machine.installSections) {
      for (const std::wstring& named : DirectiveSections(package, install, L"CopyFiles")) {
        // CopyFiles takes either the name of a section or, after an @, a single file. The single
        // file has no section of its own, so its destination comes from DefaultDestDir.
        const bool isOneFile = named[0] == L'@';
        const std::wstring section = isOneFile ? std::wstring() : named;
        InfLine destination;
        // The section's own entry goes before the default. The second lookup runs only when the
        // first finds nothing, so destination holds whichever applied.
        if (!package.FindLine(L"DestinationDirs", section, destination) &&
            !package.FindLine(L"DestinationDirs", L"DefaultDestDir", destination)) {
          continue;  // no DIRID: setupapi's default folder, which dirid-13 cannot see either
        }
        // Another folder is already a finding of dirid-13. Comparing subfolders means something
        // only when both are counted from the package's own folder.
        if (destination.Field(1) != L"13") continue;
        const std::wstring target = NormalizeSubfolder(destination.Field(2));
        std::vector<std::pair<std::wstring, unsigned>> files;
        if (isOneFile) {
          files.push_back({named.substr(1), LineOf(review, destination)});
        } else {
          for (const InfLine& line : package.Lines(section)) {
            // A line gives the target name and then, when it differs, the source name.
            // SourceDisksFiles lists source names, so field 2 is preferred and field 1 serves when
            // it is empty.
            files.push_back(
                {line.Field(2).empty() ? line.Field(1) : line.Field(2), LineOf(review, line)});
          }
        }
        for (const auto& file : files) {
          InfSourceFile source;
          if (!package.FindSourceFile(file.first, machine.platform, source)) {
            Report(review, rule, file.second,
                   file.first + L", copied by " + MachineText(machine) +
                       L", is in no SourceDisksFiles section");
            continue;
          }
          // For example, a.dll staged in amd64 with the entry "13" compares "amd64" with "" and is
          // reported, because the file stays at %13%\amd64\a.dll. With "13,amd64" both sides are
          // equal.
          if (IsSame(source.subfolder, target)) continue;
          Report(review, rule, LineOf(review, destination),
                 L"[" + source.line.section + L"] (line " +
                     std::to_wstring(LineOf(review, source.line)) + L") stages " + file.first +
                     L" in " + FolderText(source.subfolder) + L", but " + destination.key + L" = " +
                     destination.Field(1) + (target.empty() ? L"" : L"," + destination.Field(2)) +
                     L" copies it to " + DriverStorePathText(target) + L" for " +
                     MachineText(machine) +
                     L": the driver store keeps the package's folders, so the file stays at " +
                     DriverStorePathText(JoinPath(source.subfolder, file.first)) +
                     L"; make the entry 13," +
                     (source.subfolder.empty() ? L"(none)" : source.subfolder));
        }
      }
    }
  }
}

// Does the package hold relative (a file or a folder of its staged files)
// for the platform? The driver store holds only what SourceDisksFiles names.
bool IsStaged(const CInfPackage& package, const std::wstring& relative,
              const std::wstring& platform, std::wstring& elsewhere) {
  InfSourceFile source;
  if (package.FindSourceFile(FileName(relative), platform, source)) {
    const std::wstring staged = JoinPath(source.subfolder, FileName(relative));
    if (IsSame(staged, relative)) return true;
    // The file is in the package but in another folder. This is kept for the message and does not
    // settle the answer, since the path may still be a folder.
    elsewhere = staged;
  }
  for (const InfLine& line :
       package.SourceFileLines({L"SourceDisksFiles", L"SourceDisksFiles." + platform})) {
    InfSourceFile other;
    // Each file is looked up again instead of using the line as read, so that a file named in both
    // sections counts where the decorated one puts it. The path must equal a file's whole
    // subfolder: with files in "bin\x64" only, "bin" does not match.
    if (package.FindSourceFile(line.key, platform, other) && IsSame(other.subfolder, relative))
      return true;
  }
  return false;
}

// What a staged file is: false with why when it cannot be what the machine loads.
bool IsFileForMachine(const std::wstring& path, const InfMachine& machine, std::wstring& why) {
  ImageKind kind;
  const HRESULT read = ReadImageKind(path, kind);
  // This error means that the file was read but is not an image. That is normal for data files, so
  // only names that end in .dll, .exe or .sys are refused.
  if (read == HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)) {
    const std::wstring lower = LowerInfName(path);
    const bool isProgramName =
        lower.size() > 4 && (lower.compare(lower.size() - 4, 4, L".dll") == 0 ||
                             lower.compare(lower.size() - 4, 4, L".exe") == 0 ||
                             lower.compare(lower.size() - 4, 4, L".sys") == 0);
    if (isProgramName) why = L"it is not a program file (no PE header)";
    return !isProgramName;
  }
  if (FAILED(read)) return true;  // missing or unreadable: source-file says so
  // An undecorated or unknown platform has machine 0, and there is nothing to compare with, so any
  // image passes.
  if (machine.imageMachine == 0 || kind.machine == machine.imageMachine) return true;
  why = L"it is an " + DescribeMachine(kind.machine) + L" image, and " + MachineText(machine) +
        L" loads " + DescribeMachine(machine.imageMachine) + L" ones";
  return false;
}

void CheckPackagePaths(InfReview& review, const InfRule& rule) {
  const CInfPackage& package = *review.package;
  // A %13% that reads as nothing would leave its paths looking like any other.
  if (package.driverStoreText().empty()) {
    Report(review, rule, 1,
           L"setupapi reads %13% as nothing here, so the %13% paths cannot be told: not checked");
    return;
  }
  for (const InfMachine& machine : package.Machines()) {
    for (const std::wstring& section : AddRegSections(package, machine)) {
      for (const InfLine& line : package.Lines(section)) {
        // The mask keeps the bits that choose the value's type and drops modifiers such as "do not
        // overwrite" (0x2). So 0x00020002 becomes 0x00020000, an expandable string, while
        // 0x00010001 is a DWORD and stays out. The three values below are plain, expandable and
        // multiple strings.
        const unsigned long type = ParseFlags(line.Field(4)) & 0xFFFF0001;
        const bool isString = type == 0 || type == 0x00020000 || type == 0x00010000;
        // An AddReg line has root, key, value name and flags before its data, which starts at
        // field 5. A multiple string has one field for each of its strings, so the loop goes on to
        // the last.
        for (size_t number = 5; isString && number <= line.fields.size(); ++number) {
          std::wstring relative;
          // A bare %13% names the package folder itself, with no file in it to look for.
          if (!package.ReadDriverStorePath(line.Field(number), relative) || relative.empty())
            continue;
          std::wstring elsewhere, why;
          if (!IsStaged(package, relative, machine.platform, elsewhere)) {
            Report(review, rule, LineOf(review, line),
                   DriverStorePathText(relative) + L" (" + MachineText(machine) +
                       L") names no file of the package: the driver store holds the files of "
                       L"SourceDisksFiles "
                       L"where the package stages them" +
                       (elsewhere.empty() ? L""
                                          : L", and it holds " + FileName(relative) + L" at " +
                                                DriverStorePathText(elsewhere)));
          } else if (!IsFileForMachine(package.folder() + L"\\" + relative, machine, why)) {
            Report(review, rule, LineOf(review, line), DriverStorePathText(relative) + L": " + why);
          }
        }
      }
    }
  }
}

void CheckAddRegRoots(InfReview& review, const InfRule& rule) {
  const CInfPackage& package = *review.package;
  std::set<std::wstring> seen;
  for (const InfMachine& machine : package.Machines()) {
    for (const std::wstring& section : AddRegSections(package, machine)) {
      // A section shared by several machines is counted once. The name is lowered first so that
      // two spellings of it are the same entry.
      if (!seen.insert(LowerInfName(section)).second) continue;
      unsigned firstClassesLine = 0, classesLines = 0;
      for (const InfLine& line : package.Lines(section)) {
        const std::wstring root = line.Field(1);
        const bool isClasses =
            IsSame(root, L"HKCR") ||
            (IsSame(root, L"HKLM") && StartsWith(line.Field(2), L"SOFTWARE\\Classes"));
        if (isClasses) {
          // Only the first line is kept: a COM registration can have hundreds of lines, and one
          // warning per section with their count says enough. Other roots are reported line by
          // line.
          if (classesLines++ == 0) firstClassesLine = LineOf(review, line);
        } else if (!IsSame(root, L"HKR")) {
          Report(review, rule, LineOf(review, line),
                 root +
                     L": a universal INF writes with AddReg to HKR, and to HKCR only to register "
                     L"COM objects");
        }
      }
      if (classesLines) {
        Report(review, rule, firstClassesLine,
               L"[" + section + L"] writes HKCR (" + std::to_wstring(classesLines) +
                   L" lines): allowed for registering COM objects, which InfVerif /h lists as an "
                   L"exception that a "
                   L"coming release ends (from Windows 11 24H2: AddComServer in a DDInstall.COM "
                   L"section)",
               true);
      }
    }
  }
}

void CheckSourceFiles(InfReview& review, const InfRule& rule) {
  const CInfPackage& package = *review.package;
  for (const std::wstring& section : review.source.sections()) {
    if (!StartsWith(section, L"SourceDisksFiles")) continue;
    const size_t dot = section.find(L'.');
    // The part after the dot is the platform: "SourceDisksFiles.amd64" gives "amd64" and the plain
    // section gives an empty one. FindSourceFile then looks in the section being read before any
    // other.
    const std::wstring platform =
        dot == std::wstring::npos ? std::wstring() : LowerInfName(section.substr(dot + 1));
    for (const InfLine& line : package.Lines(section)) {
      InfSourceFile source;
      if (!package.FindSourceFile(line.key, platform, source)) continue;
      const std::wstring relative = JoinPath(source.subfolder, line.key);
      const DWORD attributes = GetFileAttributesW((package.folder() + L"\\" + relative).c_str());
      // A folder with the file's name does not count as the file.
      if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        continue;
      Report(review, rule, LineOf(review, line),
             L"the package has no " + relative +
                 L" beside the INF: Inf2Cat and the driver store take the files "
                 L"SourceDisksFiles names from there");
    }
  }
}

}  // namespace

// The table is built on the first call and shared afterwards. Its order is the order in which the
// checks run and the help lists them. The flag before each function says whether it reads through
// setupapi; encoding and line-length use the source text alone, so they still run on an INF that
// setupapi rejects.
const std::vector<InfRule>& InfRules() {
  static const std::vector<InfRule> rules = {
      {L"encoding", L"the file is ASCII, or UTF-16 LE with a byte-order mark",
       L"the INF file syntax page (Unicode INF files)", false, CheckEncoding},
      {L"line-length", L"no line is longer than 4,096 characters", L"the INF file syntax page",
       false, CheckLineLength},
      {L"version", L"[Version] names a CatalogFile and has PnpLockdown = 1",
       L"the INF Version section page; InfVerif /w", true, CheckVersion},
      {L"extension",
       L"Class = Extension comes with ClassGuid = {e2f84ce7-8efa-411c-aa69-97454ca4cb57} and an "
       L"ExtensionId",
       L"the extension INF page (Using an extension INF file)", true, CheckExtension},
      {L"directive",
       L"no BitReg, DelFiles, DelReg, Ini2Reg, LogConfig, ProfileItems, RegisterDlls, RenFiles, "
       L"UnregisterDlls, "
       L"UpdateIniFields or UpdateInis directive, no co-installers",
       L"the universal-INF page (Using a universal INF file); InfVerif /w", true, CheckDirectives},
      {L"dirid-13", L"every DestinationDirs entry is DIRID 13, the driver store",
       L"driver package isolation; Running from the driver store", true, CheckDestinationDirs},
      {L"layout",
       L"each file a machine's install copies has the same subfolder in DestinationDirs as in its "
       L"SourceDisksFiles entry (the machine's decorated section when there is one)",
       L"Running from the driver store; InfVerif's error 1100 (\"The driver store maintains the "
       L"original driver "
       L"package directory structure\")",
       true, CheckLayout},
      {L"package-path",
       L"every %13% path in an AddReg line of a machine's install (its interfaces' sections too) "
       L"names a "
       L"file, or a folder of files, that SourceDisksFiles stages there, of that machine's PE type",
       L"Running from the driver store; the SourceDisksFiles section page (.amd64 and .arm64 "
       L"decorations)",
       true, CheckPackagePaths},
      {L"addreg-root",
       L"AddReg writes to HKR; HKCR (or HKLM\\SOFTWARE\\Classes) for COM objects is a warning, not "
       L"a failure",
       L"the universal-INF page; InfVerif /h (its current exceptions)", true, CheckAddRegRoots},
      {L"source-file", L"every file SourceDisksFiles names is in the package, where it says",
       L"the SourceDisksFiles section page; Inf2Cat", true, CheckSourceFiles},
  };
  return rules;
}

bool ReviewInf(const std::wstring& path, std::vector<InfFinding>& findings, std::wstring& failure) {
  findings.clear();
  CInfSource source;
  const HRESULT read = source.Read(path);
  // This is the one case that returns false. Without the text there are no line numbers to report
  // against.
  if (FAILED(read)) {
    failure = L"cannot read the file: " + DescribeHresult(read);
    return false;
  }
  CInfPackage package;
  unsigned errorLine = 0;
  const HRESULT opened = package.Open(path, errorLine);
  // The package pointer is null when the open failed, and the loop below relies on that. Both
  // source and package are locals that outlive the review.
  InfReview review = {source, SUCCEEDED(opened) ? &package : nullptr, findings};
  if (FAILED(opened)) {
    findings.push_back({errorLine ? errorLine : 1, L"syntax",
                        L"setupapi cannot read it as an INF: " + DescribeHresult(opened) +
                            L"; the rules that read its sections were not checked",
                        false});
  }
  for (const InfRule& rule : InfRules()) {
    if (rule.needsSetupapi && !review.package) continue;
    rule.check(review, rule);
  }
  // The rules add their findings one rule after another, so they are put in file order here. The
  // sort is stable: two findings on one line stay in the order of the rule table, and the output
  // is the same on every run.
  std::stable_sort(
      findings.begin(), findings.end(),
      [](const InfFinding& one, const InfFinding& other) { return one.line < other.line; });
  return true;
}
