/*
 * Runs the INF review over a list of files and prints the result as text, and builds the help from
 * the same rule table that the review uses, so a rule added there shows up here too. A file that
 * fails does not stop the ones after it; it only turns the exit status to unclean.
 */
#include "InfCheck.h"

#include "InfRules.h"

namespace {

// Wraps text at 80 columns, each line after the first indented.
std::wstring Wrapped(const std::wstring& text, const std::wstring& indent) {
  // The line starts as the bare indent, so a size above the indent's means that it already holds a
  // word.
  std::wstring out, line = indent;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(L' ', start);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring word = text.substr(start, end - start);
    // A line of 70 characters still takes a word of 9 (70 + 1 + 9 = 80), but one of 10 starts a
    // new line. A word too long for any line is not split; it gets a line to itself.
    if (line.size() > indent.size() && line.size() + 1 + word.size() > 80) {
      out += line + L"\n";
      line = indent;
    }
    line += (line.size() > indent.size() ? L" " : L"") + word;
    start = end + 1;
  }
  return out + line + L"\n";
}

}  // namespace

int RunCheckInf(const std::vector<std::wstring>& files, CRegscriptOutput& output) {
  int status = 0;
  for (const std::wstring& file : files) {
    std::vector<InfFinding> findings;
    std::wstring failure;
    // False means that the file could not be read at all. An INF that setupapi rejects still
    // returns true and carries that as a finding.
    if (!ReviewInf(file, findings, failure)) {
      output.WriteOut(file + L": " + failure + L"\n");
      status = kExitUnclean;
      continue;
    }
    size_t warnings = 0;
    std::wstring text;
    for (const InfFinding& finding : findings) {
      text += file + L":" + std::to_wstring(finding.line) + L": " + finding.rule + L": " +
              (finding.isWarning ? L"warning: " : L"") + finding.message + L"\n";
      if (finding.isWarning) ++warnings;
    }
    // Equal counts mean that no finding is a failure, which includes having no findings. Two
    // warnings alone print "every rule holds (2 warnings)" and leave the status as it was.
    if (warnings == findings.size()) {
      text += file + L": every rule holds" +
              (warnings ? L" (" + std::to_wstring(warnings) +
                              (warnings == 1 ? L" warning)" : L" warnings)")
                        : L"") +
              L"\n";
    } else {
      status = kExitUnclean;
    }
    output.WriteOut(text);
  }
  return status;
}

std::wstring InfCheckUsage() {
  std::wstring usage =
      L"usage: regscript check-inf FILE.inf...\n"
      L"\n"
      L"Reads each INF with the platform's own INF functions (setupapi), as Windows\n"
      L"reads it, and checks it and the package folder that holds it against the\n"
      L"rules for a universal extension driver package. It changes nothing. One\n"
      L"line per finding:\n"
      L"  FILE:LINE: RULE: message\n"
      L"  FILE:LINE: RULE: warning: message    (a rule that holds only as an\n"
      L"                                       exception today: said, not failed)\n"
      L"and \"FILE: every rule holds\" when no rule fails.\n"
      L"\n"
      L"The rules, and the documentation each comes from:\n";
  for (const InfRule& rule : InfRules()) {
    usage += L"  " + std::wstring(rule.name) + L"\n";
    usage += Wrapped(rule.asks, L"      ");
    usage += Wrapped(L"(" + std::wstring(rule.documentation) + L")", L"      ");
  }
  usage +=
      L"\n"
      L"InfVerif on a Windows machine is the authority on what an INF may hold: run\n"
      L"it too, once with /w and once with /h.\n"
      L"\n"
      L"Exit status: 0 when every rule holds in every file (warnings allowed), 1 when\n"
      L"one fails or a file cannot be read, 2 for a bad command line.\n";
  return usage;
}
