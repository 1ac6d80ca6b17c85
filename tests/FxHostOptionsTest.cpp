// The host's command line: every option, and the refusals that end in usage.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "HostOptions.h"

namespace {
// Passes the list as a count and a pointer, with no program name in front: {L"--get"} arrives as
// count 1 with the option at index 0, and {} arrives as count 0.
bool Parse(std::vector<const wchar_t*> arguments, HostOptions& options, std::wstring& error) {
  return ParseHostOptions(static_cast<int>(arguments.size()), arguments.data(), options, error);
}

// An empty command line is a valid one: it leads to the page, with no presses, no automatic close
// and no file paths.
TEST(FxHostOptions, DefaultsShowThePageOfTheDefaultEndpoint) {
  HostOptions options;
  std::wstring error;
  ASSERT_TRUE(Parse({}, options, error));
  EXPECT_EQ(options.endpoint, kDefaultEndpoint);
  EXPECT_TRUE(options.ShowsPage());
  EXPECT_EQ(options.presses, 0);
  EXPECT_FALSE(options.close);
  EXPECT_TRUE(options.snapshotPath.empty());
  EXPECT_TRUE(options.dllPath.empty());
}

TEST(FxHostOptions, ReadsEveryPageOption) {
  HostOptions options;
  std::wstring error;
  // Each option takes exactly the values it needs, so after --press has taken "3" the next word,
  // "Headphones", is the endpoint even though it stands between options.
  ASSERT_TRUE(Parse({L"--press", L"3", L"Headphones", L"--snapshot", L"C:\\p.png", L"--close",
                     L"--dll", L"Z:\\b\\BrevonUI.dll"},
                    options, error))
      << std::string(error.begin(), error.end());
  EXPECT_EQ(options.endpoint, L"Headphones");
  EXPECT_EQ(options.presses, 3);
  EXPECT_EQ(options.snapshotPath, L"C:\\p.png");
  EXPECT_TRUE(options.close);
  EXPECT_EQ(options.dllPath, L"Z:\\b\\BrevonUI.dll");
  EXPECT_TRUE(options.ShowsPage());
}

TEST(FxHostOptions, ReadsTheStoreCommands) {
  HostOptions options;
  std::wstring error;
  ASSERT_TRUE(Parse({L"--set", L"1", L"--get"}, options, error));
  EXPECT_EQ(options.set, 1);
  EXPECT_TRUE(options.get);
  EXPECT_FALSE(options.ShowsPage());
  ASSERT_TRUE(Parse({L"Speakers", L"--set", L"0"}, options, error));
  EXPECT_EQ(options.set, 0);
  EXPECT_EQ(options.endpoint, L"Speakers");
  ASSERT_TRUE(
      Parse({L"--set-page-class", L"{56AF6412-BE76-4FFC-A97E-DB94A5637E87}"}, options, error));
  EXPECT_EQ(options.pageClass, L"{56AF6412-BE76-4FFC-A97E-DB94A5637E87}");
  EXPECT_FALSE(options.ShowsPage());
  ASSERT_TRUE(Parse({L"--list"}, options, error));
  EXPECT_TRUE(options.list);
  EXPECT_FALSE(options.ShowsPage());
  ASSERT_TRUE(Parse({L"Speakers", L"--remove"}, options, error));
  EXPECT_TRUE(options.remove);
  EXPECT_EQ(options.endpoint, L"Speakers");
  ASSERT_TRUE(Parse({L"--doctor"}, options, error));
  EXPECT_TRUE(options.doctor);
  EXPECT_EQ(options.endpoint, L"") << "every endpoint";
  EXPECT_FALSE(options.ShowsPage());
  ASSERT_TRUE(Parse({L"--doctor", L"{0.0.0.00000000}.{8D1A5B7E-2F4C-4E6B-9A3D-7C0B1E2F3A4D}"},
                    options, error));
  EXPECT_EQ(options.endpoint, L"{0.0.0.00000000}.{8D1A5B7E-2F4C-4E6B-9A3D-7C0B1E2F3A4D}");
  EXPECT_EQ(options.timeoutSeconds, 30u);
  ASSERT_TRUE(Parse({L"--doctor", L"Speakers", L"--timeout", L"5"}, options, error))
      << std::string(error.begin(), error.end());
  EXPECT_EQ(options.timeoutSeconds, 5u);
  EXPECT_EQ(options.endpoint, L"Speakers");
  ASSERT_TRUE(Parse({L"--timeout", L"86400", L"--doctor"}, options, error))
      << std::string(error.begin(), error.end());
  EXPECT_EQ(options.timeoutSeconds, 86400u);
  ASSERT_TRUE(Parse({L"--help"}, options, error));
  EXPECT_TRUE(options.help);
}

TEST(FxHostOptions, ShowRunsTheStoreCommandsAndThenThePage) {
  HostOptions options;
  std::wstring error;
  ASSERT_TRUE(Parse({L"Speakers", L"--set-page-class", L"{56AF6412-BE76-4FFC-A97E-DB94A5637E87}",
                     L"--show", L"--snapshot", L"C:\\p.png", L"--close"},
                    options, error))
      << std::string(error.begin(), error.end());
  EXPECT_EQ(options.pageClass, L"{56AF6412-BE76-4FFC-A97E-DB94A5637E87}");
  EXPECT_TRUE(options.show);
  EXPECT_TRUE(options.ShowsPage());
  EXPECT_FALSE(options.OnlyReads());
  ASSERT_TRUE(Parse({L"--set", L"1", L"--show"}, options, error));
  EXPECT_TRUE(options.ShowsPage());
  ASSERT_TRUE(Parse({L"--show"}, options, error)) << "the page, as without it";
  EXPECT_TRUE(options.ShowsPage());
}

TEST(FxHostOptions, OnlyGetAloneIsARead) {
  HostOptions options;
  std::wstring error;
  ASSERT_TRUE(Parse({L"Typo", L"--get"}, options, error));
  EXPECT_TRUE(options.OnlyReads());
  ASSERT_TRUE(Parse({L"--set", L"0", L"--get"}, options, error));
  EXPECT_FALSE(options.OnlyReads());
  ASSERT_TRUE(Parse({L"--get", L"--set-page-class", L"{56AF6412-BE76-4FFC-A97E-DB94A5637E87}"},
                    options, error));
  EXPECT_FALSE(options.OnlyReads());
  ASSERT_TRUE(Parse({}, options, error));
  EXPECT_FALSE(options.OnlyReads());
}

TEST(FxHostOptions, ClassIdsAreTheRegistrysBracedText) {
  EXPECT_TRUE(IsClassIdText(L"{56AF6412-BE76-4FFC-A97E-DB94A5637E87}"));
  EXPECT_TRUE(IsClassIdText(L"{56af6412-be76-4ffc-a97e-db94a5637e87}"));
  for (const wchar_t* text :
       {L"", L"56AF6412-BE76-4FFC-A97E-DB94A5637E87", L"{56AF6412-BE76-4FFC-A97E-DB94A5637E8}",
        L"{56AF6412-BE76-4FFC-A97E-DB94A5637E87}x", L"{56AF6412+BE76-4FFC-A97E-DB94A5637E87}",
        L"{56AF6412-BE76-4FFC-A97E-DB94A5637EG7}", L"BrevonUI.BrevonAPOPropPage"}) {
    EXPECT_FALSE(IsClassIdText(text)) << std::string(text, text + wcslen(text));
  }
}

TEST(FxHostOptions, RefusesBadOptionsWithAMessage) {
  const std::vector<std::vector<const wchar_t*>> refused = {
      {L"--bogus"},
      {L"-x"},
      {L"--press"},
      {L"--press", L"many"},
      {L"--press", L"-1"},
      {L"--press", L"1001"},
      {L"--press", L""},
      {L"--set"},
      {L"--set", L"2"},
      {L"--set", L"on"},
      {L"--snapshot"},
      {L"--dll"},
      {L"Speakers", L"Headphones"},
      {L"Speakers\\Other"},
      {L""},
      {L"--get", L"--press", L"1"},
      {L"--set", L"1", L"--close"},
      {L"--get", L"--dll", L"x.dll"},
      {L"--set-page-class"},
      {L"--set-page-class", L"BrevonUI.BrevonAPOPropPage"},
      {L"--set-page-class", L"{56AF6412-BE76-4FFC-A97E-DB94A5637E87}", L"--close"},
      {L"--list", L"Speakers"},
      {L"--list", L"--get"},
      {L"--remove"},
      {L"Speakers", L"--remove", L"--get"},
      {L"--doctor", L"--get"},
      {L"--doctor", L"Speakers", L"--close"},
      {L"--doctor", L"Speakers\\Other"},
      {L"--doctor", L"--timeout"},
      {L"--doctor", L"--timeout", L"0"},
      {L"--doctor", L"--timeout", L"86401"},
      {L"--doctor", L"--timeout", L"2s"},
      {L"Speakers", L"--timeout", L"5"},
      {L"--get", L"--show"},
      {L"--list", L"--show"},
      {L"Speakers", L"--remove", L"--show"},
      {L"--set", L"1", L"--press", L"2"},
  };
  for (const auto& arguments : refused) {
    HostOptions options;
    std::wstring error;
    EXPECT_FALSE(Parse(arguments, options, error)) << arguments.size();
    EXPECT_FALSE(error.empty());
  }
  EXPECT_NE(std::string(HostUsage()).find("usage: BrevonFxHost"), std::string::npos);
}
}  // namespace
