// SPDX-License-Identifier: ISC
// The README shows the example configuration's lines as they stand in the
// files, so that what a user reads is what is installed and tested: each
// line of the files a user's own configuration goes with (mailboxes.rc, the
// run of mailfolders-mailboxes, is the manual page's).  It needs no mail
// client, so it runs wherever the suite does.
#include <gtest/gtest.h>

#include <fstream>

#include "harness.h"

namespace mftest {
namespace {

TEST(Readme, ShowsTheExampleLines)
{
	const std::string readme = slurp(fs::path(MAILFOLDERS_EXAMPLES).parent_path() / "README.md");
	ASSERT_FALSE(readme.empty()) << "no README.md beside " << MAILFOLDERS_EXAMPLES;
	for (const char *name : examplefiles) {
		if (std::string(name) == "mailboxes.rc")
			continue;
		std::ifstream example(fs::path(MAILFOLDERS_EXAMPLES) / name);
		ASSERT_TRUE(example) << "no examples/" << name;
		for (std::string line; std::getline(example, line);) {
			if (line.empty() || line[0] == '#')
				continue;
			EXPECT_NE(readme.find("\n    " + line + "\n"), std::string::npos)
			    << "README.md does not show the line of examples/" << name << ":\n" << line;
		}
	}
}

// The manual page of mailfolders-mailboxes shows each line of
// mailboxes.rc, the run of it that the example configuration makes.
TEST(Manual, ShowsTheLinesOfMailboxesRc)
{
	const fs::path top = fs::path(MAILFOLDERS_EXAMPLES).parent_path();
	const std::string page = slurp(top / "man" / "mailfolders-mailboxes.1");
	std::ifstream example(fs::path(MAILFOLDERS_EXAMPLES) / "mailboxes.rc");
	ASSERT_TRUE(example) << "no examples/mailboxes.rc";
	for (std::string line; std::getline(example, line);) {
		if (line.empty() || line[0] == '#')
			continue;
		EXPECT_NE(page.find("\n" + line + "\n"), std::string::npos)
		    << "the manual page does not show the line of examples/mailboxes.rc:\n" << line;
	}
}

// HACKING.md's list of the test files, where a new test goes, names every
// one the build compiles.
TEST(Hacking, NamesEveryTestFile)
{
	const fs::path top = fs::path(MAILFOLDERS_EXAMPLES).parent_path();
	const std::string hacking = slurp(top / "HACKING.md");
	const std::string cmake = slurp(top / "tests" / "CMakeLists.txt");
	ASSERT_FALSE(cmake.empty());
	size_t files = 0;
	for (size_t at = 0; (at = cmake.find("_test.cpp", at)) != std::string::npos; at++) {
		size_t start = cmake.find_last_of(" \n(", at) + 1;
		const std::string file = cmake.substr(start, at + 9 - start);
		files++;
		EXPECT_NE(hacking.find("`" + file + "`"), std::string::npos)
		    << "HACKING.md does not name " << file;
	}
	EXPECT_GT(files, 0u) << "tests/CMakeLists.txt names no test file";
}

}  // namespace
}  // namespace mftest
