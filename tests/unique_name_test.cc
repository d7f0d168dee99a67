/*
 * Checks how a unique file name is spelled from a name, a form and a number, and how creation
 * under such names is retried. The spelling tests compare whole results, while the retry tests
 * script the outcome of each try and look at the names offered and the final result.
 */
#include "unique_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error_codes.h"

namespace firstline {
namespace {

// A name made for a file, as users find it.
struct NameCase {
  const char* name;
  NameForm form;
  std::uint32_t number;
  std::string made;
};

// The first two forms write six base-36 digits, lowest first: 35 gives z00000 and 36 gives 010000.
// 0xFFFFFFFF needs seven digits, so its highest, 1, is dropped, leaving 3z141z. Backups use eight
// hex digits, which hold all 32 bits.
TEST(UniqueNameTest, KeepsEachFormAsUsersKnowIt) {
  const NameCase cases[] = {
      {"t.pl", NameForm::kNewContent, 0, ".t.pl.000000"},
      {"t.pl", NameForm::kNewContent, 35, ".t.pl.z00000"},
      {"t.pl", NameForm::kNewContent, 36, ".t.pl.010000"},
      {"t.pl", NameForm::kOldContent, 0xFFFFFFFF, "t.pl.old-3z141z"},
      {"t.pl", NameForm::kBackup, 0xDEADBEEF, "t.pl~deadbeef"},
      {"t.pl~0000002a", NameForm::kBackup, 1, "t.pl~0000002a~00000001"},
      {"\xE3\x82\xBD", NameForm::kOldContent, 1, "\xE3\x82\xBD.old-100000"},
  };
  for (const NameCase& test_case : cases) {
    EXPECT_EQ(UniqueName(test_case.name, test_case.form, test_case.number), test_case.made);
  }
}

TEST(UniqueNameTest, KeepsAtMostTheStemLimitOfTheNameWithoutCuttingACharacter) {
  const std::string fits(kStemLimit, 'a');
  EXPECT_EQ(UniqueName(fits, NameForm::kBackup, 0), fits + "~00000000");
  EXPECT_EQ(UniqueName(fits + "b", NameForm::kOldContent, 0), fits + ".old-000000");
  // é (C3 A9) would take bytes 200 and 201: it goes whole.
  const std::string before(kStemLimit - 1, 'a');
  EXPECT_EQ(UniqueName(before + "\xC3\xA9", NameForm::kNewContent, 0), "." + before + ".000000");
}

// Runs CreateUnderUniqueName with `answers`, one a try (the last repeated), and tells the names
// it was handed and what it returned.
struct Tries {
  std::vector<std::string> names;
  int result;
};

Tries TryNames(const std::vector<int>& answers) {
  Tries tries;
  // Incremented before use, so the first name carries 1.
  std::uint32_t next = 0;
  tries.result = CreateUnderUniqueName(
      "t.pl", NameForm::kBackup, [&next] { return ++next; },
      [&tries, &answers](std::string name) {
        tries.names.push_back(std::move(name));
        // The name is already counted here, so try 1 reads index 0; `answers` must not be empty,
        // or the index would wrap.
        return answers[std::min(tries.names.size(), answers.size()) - 1];
      });
  return tries;
}

TEST(CreateUnderUniqueNameTest, TriesFreshNamesWhileTheyExist) {
  Tries tries = TryNames({kFileExists, kFileExists, kSuccess});
  EXPECT_EQ(tries.result, kSuccess);
  EXPECT_EQ(tries.names,
            (std::vector<std::string>{"t.pl~00000001", "t.pl~00000002", "t.pl~00000003"}));
}

TEST(CreateUnderUniqueNameTest, GivesUpAfterTheAttemptsOrAnotherFailure) {
  Tries exist = TryNames({kFileExists});
  EXPECT_EQ(exist.result, kFileExists);
  ASSERT_EQ(exist.names.size(), static_cast<std::size_t>(kNameAttempts));
  // The number is hexadecimal: 10 is the sixteenth try.
  EXPECT_EQ(exist.names.back(), "t.pl~00000010");
  Tries refused = TryNames({kFileExists, kAccessDenied});
  EXPECT_EQ(refused.result, kAccessDenied);
  // A third try would get kAccessDenied again, so only the count shows that the first such failure
  // ended the loop.
  EXPECT_EQ(refused.names.size(), 2u);
}

}  // namespace
}  // namespace firstline
