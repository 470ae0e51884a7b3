// SPDX-License-Identifier: ISC
// mailfolders-mailboxes without a mail client: a stand-in for the client,
// a process of the test's own that stays alive between runs as a client
// does, runs the program's line as the clients do (through "sh -c", the
// shell's argv[0] "sh"), with the environment the client would hand it,
// and reads the commands it writes with the tests' own parser of the
// clients' command lines, applying its "setenv" and its "set" of a my_
// variable as a client would.  Each test runs with dash, bash, busybox,
// zsh, mksh and ksh93 as that shell, whichever are installed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "harness.h"
#include "standin.h"

namespace mftest {
namespace {

// Whether shown is message as the message line shows it: whole where it
// fits 79 bytes, else with one part of its middle left out for "...".
bool fitted(const std::string &shown, const std::string &message)
{
	if (message.size() <= 79)
		return shown == message;
	if (shown.size() > 79)
		return false;
	size_t dots = shown.find("...");
	size_t back = shown.size() - dots - 3;
	return dots != std::string::npos && message.compare(0, dots, shown, 0, dots) == 0 &&
	    message.compare(message.size() - back, back, shown, dots + 3, back) == 0;
}

// What is wrong with told, or "" if all it tells is to show message on the
// message line: its text in the client's variable, then the keys that echo
// it.
std::string showsonly(const Told &told, const std::string &message)
{
	const std::vector<std::string> keys = {"push", Told::echokeys};
	if (told.commands.size() != 2 || told.commands[1] != keys)
		return "not the message alone";
	if (!fitted(told.message(), message))
		return "another message than: " + message;
	return "";
}

// The commands that stop a client at its start below a reason.
const std::vector<std::string> stopped = {"mailfolders-failed"};

// The shell's code of examples/mailboxes.rc, which its line "source 'eval
// "$MAILFOLDERS_RUN" |'" runs from the environment, or "".
std::string examplerun()
{
	const std::string set = "setenv MAILFOLDERS_RUN '";
	const std::string rc = slurp(fs::path(MAILFOLDERS_EXAMPLES) / "mailboxes.rc");
	if (rc.find("\nsource 'eval \"$MAILFOLDERS_RUN\" |'\n") == std::string::npos)
		return "";
	std::istringstream lines(rc);
	for (std::string l; std::getline(lines, l);)
		if (l.compare(0, set.size(), set) == 0 && l.find("mailfolders-mailboxes $") != std::string::npos)
			return l.substr(set.size(), l.size() - set.size() - 1);
	return "";
}

// What a client stopped at its start shows on its terminal: the reason,
// then what to do.
std::string atstart(const std::string &reason)
{
	return reason + "\nmailfolders-mailboxes: mend this and start the client again to list the "
	    "folders\n";
}

// What is wrong with told, or "" if it is a start that names folders but
// keeps no list, for reason, and says so on the message line.
std::string keepsnothing(const Told &told, const std::string &reason)
{
	if (!told.raw.err.empty() || !told.has("mailboxes"))
		return "not a start that names the folders";
	if (!fitted(told.message(), "mailfolders-mailboxes: no list kept: " + reason))
		return "another message than: no list kept: " + reason;
	return "";
}

std::vector<std::string> sorted(std::vector<std::string> v)
{
	std::sort(v.begin(), v.end());
	return v;
}

// The names in dir, sorted.
std::vector<std::string> filesin(const fs::path &dir)
{
	std::vector<std::string> names;
	for (const auto &f : fs::directory_iterator(dir))
		names.push_back(f.path().filename().string());
	return sorted(names);
}

// Whether name is a client's token, as a list is named.
bool istokenname(const std::string &name)
{
	return name.size() == 32 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The mode of path, without following a link.
mode_t modeof(const fs::path &path)
{
	struct stat st {};
	return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// The first run names every folder by its full path, folders whose names
// the client's parser acts on included, changes neither "folder" nor
// anything but the client's token, which stays short, and keeps the list
// in a file of the user's alone, in a directory of the user's alone in the
// home's state directory.
TEST_P(Mailboxes, FirstRunNamesEveryFolderAndSetsOnlyAShortToken)
{
	const std::vector<std::string> names = {"inbox", "Sent Items", "x`touch PWNED`", "$HOME",
		"a;set quit=yes", "#hash", "it's \"q\"", "back\\slash", "trailing\\", "[Gmail]/All Mail",
		"Entw\xc3\xbcrfe", "tab\there", "new\nline"};
	for (const auto &n : names)
		build(store(), {dir(n + "/cur")});
	StandIn client = standin();
	auto env = loginenv();
	Told told = tell(client, env);
	EXPECT_EQ(told.raw.status, 0);
	EXPECT_EQ(told.raw.err, "");
	EXPECT_EQ(sorted(told.named("mailboxes")), sorted(boxes(names))) << told.list();
	EXPECT_EQ(told.count("mailboxes"), names.size()) << "one folder to a line:\n" << told.list();
	ASSERT_EQ(told.commands.size(), names.size() + 1) << told.list();
	EXPECT_EQ(told.commands[0], (std::vector<std::string>{"set", "my_mailfolders", "=",
		env["my_mailfolders"]})) << told.list();
	EXPECT_EQ(env["my_mailfolders"].size(), 32u);
	EXPECT_EQ(env["my_mailfolders"].find_first_not_of("0123456789abcdef"), std::string::npos);
	EXPECT_FALSE(fs::exists(t.path() / "PWNED"));

	for (const fs::path &d : {t.path() / ".local", t.path() / ".local" / "state", states()})
		EXPECT_EQ(modeof(d), S_IFDIR | 0700u) << d;
	EXPECT_EQ(filesin(states()), std::vector<std::string>{env["my_mailfolders"]});
	EXPECT_EQ(modeof(listof(env)), S_IFREG | 0600u);
	EXPECT_EQ(slurp(listof(env)).rfind("mailfolders-mailboxes list 2\n" + store().string() + "/",
	    0), 0u) << slurp(listof(env));
}

// Each first run draws a token of its own from all of its 128 bits: no two
// clients share a list, and every hex digit comes up in the high and in
// the low half of a byte (a digit missing from 24 draws of 16 is about one
// chance in a billion).  The runs list an empty store and have no
// directory to keep a list in, so that nothing is written to the disk.
TEST_P(Mailboxes, EveryFirstRunDrawsATokenOfItsOwn)
{
	fs::create_directories(store());
	StandIn client = standin();
	std::set<std::string> tokens;
	std::set<char> high, low;
	for (int i = 0; i < 24; i++) {
		auto env = loginenv();
		env["XDG_STATE_HOME"] = (t.path() / "none").string();
		Told told = tell(client, env);
		ASSERT_EQ(told.raw.status, 0) << told.raw.err;
		const std::string token = env["my_mailfolders"];
		ASSERT_EQ(token.size(), 32u) << told.list();
		tokens.insert(token);
		for (size_t j = 0; j < token.size(); j++)
			(j % 2 == 0 ? high : low).insert(token[j]);
	}
	EXPECT_EQ(tokens.size(), 24u);
	EXPECT_EQ(high.size(), 16u);
	EXPECT_EQ(low.size(), 16u);
	EXPECT_FALSE(fs::exists(states()));
}

// On a refresh the folders gone since the last list are removed, wherever
// they stood in it, only the new ones are named, and the client's token is
// not set again.  The list is long: its words pass 8 KB, far over what a
// client keeps of a variable.  A refresh that finds nothing changed has
// nothing to tell, and writes no list.
TEST_P(Mailboxes, RefreshRemovesTheFoldersGoneAtTheStartMiddleAndEndOfALongList)
{
	std::vector<std::string> names;
	for (int i = 0; i < 300; i++)
		names.push_back("lists/archive-" + std::to_string(2000 + i));
	for (const auto &n : names)
		build(store(), {dir(n + "/cur")});
	StandIn client = standin();
	auto env = loginenv();
	Told first = tell(client, env);
	ASSERT_EQ(first.raw.status, 0) << first.raw.err;
	const std::vector<std::string> listed = first.named("mailboxes");
	ASSERT_EQ(listed.size(), names.size());
	size_t bytes = 0;
	for (const auto &b : listed)
		bytes += b.size();
	ASSERT_GT(bytes, 8192u);

	// The first, a middle and the last folder in the order listed.
	const std::vector<std::string> gone = {listed.front(), listed[150], listed.back()};
	for (size_t i = 0; i < gone.size(); i++)
		fs::rename(gone[i], t.path() / ("removed" + std::to_string(i)));
	build(store(), {dir("lists/fresh/cur")});
	Told again = tell(client, env);
	EXPECT_EQ(again.raw.status, 0);
	EXPECT_EQ(again.raw.err, "");
	EXPECT_EQ(again.named("unmailboxes"), gone) << again.list();
	EXPECT_EQ(again.named("mailboxes"), boxes({"lists/fresh"})) << again.list();
	// And nothing more: an "echo", which makes both clients wait a second.
	EXPECT_EQ(again.commands.size(), 5u) << again.list();
	EXPECT_TRUE(again.counts()) << "the new folder is not counted at once:\n" << again.list();

	struct stat before {}, after {};
	ASSERT_EQ(stat(listof(env).c_str(), &before), 0);
	Told third = tell(client, env);
	EXPECT_TRUE(third.commands.empty()) << third.list();
	ASSERT_EQ(stat(listof(env).c_str(), &after), 0);
	EXPECT_EQ(before.st_ino, after.st_ino) << "the list was written again";
}

// A folder renamed to a name of its length is a change however the names
// sort, and the list kept after it is the new one: a refresh takes the old
// name out and names the new one.
TEST_P(Mailboxes, ARefreshTellsAFolderRenamedToANameOfItsLength)
{
	build(store(), {dir("b/cur")});
	StandIn client = standin();
	auto env = loginenv();
	ASSERT_EQ(tell(client, env).named("mailboxes"), boxes({"b"}));
	for (const auto &[from, to] : std::vector<std::pair<std::string, std::string>>{
		 {"b", "a"}, {"a", "c"}, {"c", "b"}}) {
		SCOPED_TRACE(from + " to " + to);
		fs::rename(store() / from, store() / to);
		Told told = tell(client, env);
		EXPECT_EQ(told.named("unmailboxes"), boxes({from})) << told.list();
		EXPECT_EQ(told.named("mailboxes"), boxes({to})) << told.list();
	}
}

// The key asks for every folder again (MAILFOLDERS_ALL, as the example's
// F5 sets it), which undoes a user's own "unmailboxes": the folders gone
// are removed, and every folder of the store is named.
TEST_P(Mailboxes, TheKeyNamesEveryFolderAgain)
{
	build(store(), {dir("inbox/cur"), dir("old/cur"), dir("lists/dev/cur")});
	StandIn client = standin();
	auto env = loginenv();
	ASSERT_EQ(tell(client, env).named("mailboxes").size(), 3u);
	fs::rename(store() / "old", t.path() / "removed");
	env["MAILFOLDERS_ALL"] = "yes";
	Told key = tell(client, env);
	EXPECT_EQ(key.named("unmailboxes"), boxes({"old"})) << key.list();
	EXPECT_EQ(sorted(key.named("mailboxes")), sorted(boxes({"inbox", "lists/dev"}))) << key.list();
	EXPECT_FALSE(key.counts()) << key.list();
	env["MAILFOLDERS_ALL"] = "";
	Told idle = tell(client, env);
	EXPECT_TRUE(idle.commands.empty()) << idle.list();
}

// When the tool fails at the client's start, twice, the reason goes to the
// terminal and an unknown command stops the client below it, and the
// client gets no token; once the client runs, with a token or none, a
// failure shows the reason on its message line and leaves its list alone,
// and where the run names every folder (the key, a change of account) the
// unknown command follows, so that the hook that ran it stops; and once the
// tool succeeds again, the folders gone meanwhile are removed.
TEST_P(Mailboxes, FailureStopsTheStartAndShowsTheReasonOnARefresh)
{
	const std::string message = "mailfolders: stat(/x/y): No such file or directory";
	failingtool(message);
	build(store(), {dir("inbox/cur"), dir("old/cur")});
	StandIn client = standin();
	auto env = loginenv();

	failtimes(2);
	env["MAILFOLDERS_ALL"] = "start";
	Told start = tell(client, env);
	env["MAILFOLDERS_ALL"] = "";
	EXPECT_EQ(start.raw.status, 0);
	EXPECT_EQ(start.raw.err, atstart(message));
	EXPECT_FALSE(start.has("mailboxes")) << start.list();
	EXPECT_EQ(start.commands, std::vector<std::vector<std::string>>{stopped}) << start.list();

	// The client runs, with no token: a failure is told on its message
	// line, and where the run names every folder the source fails.
	for (const char *all : {"", "yes"}) {
		SCOPED_TRACE(std::string("MAILFOLDERS_ALL=") + all);
		failtimes(2);
		env["MAILFOLDERS_ALL"] = all;
		Told tokenless = tell(client, env);
		env["MAILFOLDERS_ALL"] = "";
		EXPECT_EQ(tokenless.raw.err, "");
		if (all[0] != '\0') {
			ASSERT_FALSE(tokenless.commands.empty());
			EXPECT_EQ(tokenless.commands.back(), stopped) << tokenless.list();
			tokenless.commands.pop_back();
		}
		EXPECT_EQ(showsonly(tokenless, message), "") << tokenless.list();
		EXPECT_EQ(env.count("my_mailfolders"), 0u);
	}

	// The client went on with no list, and holds none of the folders:
	// the next run names them all, and nothing else.
	Told first = tell(client, env);
	EXPECT_EQ(sorted(first.named("mailboxes")), sorted(boxes({"inbox", "old"}))) << first.list();
	EXPECT_FALSE(first.has("unmailboxes")) << first.list();
	EXPECT_EQ(first.message(), "") << first.list();
	EXPECT_EQ(env["my_mailfolders"].size(), 32u) << first.list();

	failtimes(2);
	fs::rename(store() / "old", t.path() / "removed");
	Told failed = tell(client, env);
	EXPECT_EQ(failed.raw.status, 0);
	EXPECT_EQ(failed.raw.err, "");
	EXPECT_EQ(showsonly(failed, message), "") << failed.list();

	failtimes(2);
	env["MAILFOLDERS_ALL"] = "yes";
	Told asked = tell(client, env);
	env["MAILFOLDERS_ALL"] = "";
	EXPECT_EQ(asked.raw.status, 0);
	EXPECT_EQ(asked.raw.err, "");
	ASSERT_FALSE(asked.commands.empty());
	EXPECT_EQ(asked.commands.back(), stopped) << asked.list();
	asked.commands.pop_back();
	EXPECT_EQ(showsonly(asked, message), "") << asked.list();

	Told after = tell(client, env);
	EXPECT_EQ(after.named("unmailboxes"), boxes({"old"})) << after.list();
	EXPECT_FALSE(after.has("mailboxes")) << after.list();
}

// A run of the tool that fails once is tried again, unseen: at start and
// on a refresh alike.
TEST_P(Mailboxes, TriesAFailedRunOnceMore)
{
	failingtool("mailfolders: stat(vanished): No such file or directory");
	build(store(), {dir("inbox/cur")});
	StandIn client = standin();
	auto env = loginenv();
	for (int run = 0; run < 2; run++) {
		failtimes(1);
		build(store(), {dir("new" + std::to_string(run) + "/cur")});
		Told told = tell(client, env);
		EXPECT_EQ(told.raw.err, "");
		EXPECT_EQ(sorted(told.named("mailboxes")),
		    run == 0 ? boxes({"inbox", "new0"}) : boxes({"new1"})) << told.list();
		EXPECT_EQ(told.message(), "") << told.list();
		EXPECT_EQ(slurp(t.path() / "fail"), "0\n") << "the stand-in did not fail";
	}
}

struct Mistake {
	const char *label;
	std::vector<std::string> args;
	std::string reason;
	// The stand-in's script in place of mailfolders, if any.
	const char *tool = nullptr;
};

// The mistakes of a setup: no store named, a store that is not there (as
// "~" and a user's name is not: only "~" alone is the home, and the rest is
// a path relative to the working directory), no mailfolders to run, no
// home for the lists, a mailfolders that says nothing as it fails (killed,
// as by the kernel out of memory; ended with the status a shell or a spawn
// gives a program it cannot run).  At start each stops the client below the
// reason, but no home for the lists, which keeps none and lists every
// folder; in a running client its message line shows it.
TEST_P(Mailboxes, MistakesOfTheSetupAreShown)
{
	build(store(), {dir("inbox/cur")});
	const fs::path missing = t.path() / "Mial";
	const std::vector<Mistake> mistakes = {
		{"no store", {}, "usage: mailfolders-mailboxes dir ..."},
		{"a store not there", {store().string(), missing.string()},
		    "mailfolders: opendir(" + missing.string() + "): " + reason(ENOENT)},
		{"another user's ~", {"~nobody/Mail"},
		    "mailfolders: opendir(" + (fs::current_path() / "~nobody/Mail").string() + "): " +
			reason(ENOENT)},
		{"no mailfolders", {store().string()}, "mailfolders-mailboxes: mailfolders: not found"},
		{"a relative home", {store().string()}, "mailfolders-mailboxes: HOME is not an absolute path"},
		{"no home", {store().string()}, "mailfolders-mailboxes: HOME is not an absolute path"},
		{"mailfolders killed", {store().string()}, "mailfolders-mailboxes: mailfolders failed",
		    "kill -KILL $$"},
		{"mailfolders failed silently", {store().string()},
		    "mailfolders-mailboxes: mailfolders failed", "exit 1"},
		{"mailfolders not run", {store().string()},
		    "mailfolders-mailboxes: mailfolders: not found", "exit 127"},
	};
	for (const auto &m : mistakes) {
		SCOPED_TRACE(m.label);
		auto env = loginenv();
		if (std::string(m.label) == "no mailfolders") {
			fs::remove(bin() / "mailfolders");
			env["PATH"] = nothing().string();
		}
		if (std::string(m.label) == "a relative home")
			env["HOME"] = "home";
		if (std::string(m.label) == "no home")
			env.erase("HOME");
		if (m.tool != nullptr) {
			fs::remove(bin() / "mailfolders");
			std::ofstream(bin() / "mailfolders") << "#!/bin/sh\n" << m.tool << "\n";
			fs::permissions(bin() / "mailfolders", fs::perms(0755));
		}
		StandIn client = standin();
		Told start = tell(client, env, m.args);
		EXPECT_EQ(start.raw.status, 0);
		const std::string nohome = "mailfolders-mailboxes: HOME is not an absolute path";
		if (m.reason == nohome) {
			EXPECT_EQ(keepsnothing(start, "HOME is not an absolute path"), "") << start.list();
		} else {
			EXPECT_EQ(start.raw.err, atstart(m.reason));
			ASSERT_FALSE(start.commands.empty());
			EXPECT_EQ(start.commands.back(), stopped) << start.list();
			EXPECT_FALSE(start.has("mailboxes"));
		}

		// A refresh, with the token the start gave or none.
		env["MAILFOLDERS_ALL"] = "";
		Told later = tell(client, env, m.args);
		EXPECT_EQ(later.raw.err, "");
		if (m.reason == nohome) {
			EXPECT_EQ(keepsnothing(later, "HOME is not an absolute path"), "") << later.list();
		} else {
			EXPECT_EQ(later.commands.size(), 2u) << later.list();
			EXPECT_TRUE(fitted(later.message(), m.reason)) << later.list();
		}
		if (!fs::is_symlink(bin() / "mailfolders")) {
			fs::remove(bin() / "mailfolders");
			fs::create_symlink(binary(), bin() / "mailfolders");
		}
	}
}

// A store whose path holds what the client's parser acts on, control bytes
// included: every folder is named under its true path, and nothing in the
// path runs or expands.  So is a store that is a folder itself.
TEST_P(Mailboxes, NamesTheFoldersOfAStoreWhosePathTheParserActsOn)
{
	const fs::path hostile = t.path() / "My Mail \"q\" 'q' $HOME `touch PWNED` back\\slash #;\t\n";
	build(hostile, {dir("cur"), dir("inbox/cur"), dir("a b/cur")});
	StandIn client = standin();
	auto env = loginenv();
	Told told = tell(client, env, {hostile.string()});
	EXPECT_EQ(told.raw.err, "");
	EXPECT_EQ(sorted(told.named("mailboxes")),
	    sorted({hostile.string(), hostile.string() + "/inbox", hostile.string() + "/a b"}))
	    << told.list();
	fs::rename(hostile / "a b", t.path() / "removed");
	Told again = tell(client, env, {hostile.string()});
	EXPECT_EQ(again.named("unmailboxes"), std::vector<std::string>{hostile.string() + "/a b"})
	    << again.list();
	EXPECT_FALSE(fs::exists(t.path() / "PWNED"));
}

// A store is named as the user wrote it, made absolute and folded as
// text: a trailing "/", a doubled one, ".", "..", "~" for the home
// directory, a path relative to the working directory.  Every form finds
// the same list, and names the folders alike.  A link is never resolved:
// the client shows the folders under the path the user knows; and a
// folder gone below a link is taken out by the path the link leads to as
// well, which mutt holds.
TEST_P(Mailboxes, EveryFormOfTheStoresPathIsOneStore)
{
	// A folder of a DEL and a control byte, which the list holds escaped.
	const std::string odd = "del\x7f\x01";
	build(store(), {dir("inbox/cur"), dir("old/cur"), dir(odd + "/cur")});
	// A folder beside the store, which a form folded to the store's parent
	// would list too.
	build(t.path(), {dir("beside/cur")});
	fs::create_directory_symlink(store(), t.path() / "link");
	StandIn client = standin();
	auto env = loginenv();
	ASSERT_EQ(sorted(tell(client, env).named("mailboxes")), sorted(boxes({"inbox", "old", odd})));
	const std::vector<std::string> forms = {store().string() + "/", t.str() + "//Mail",
		t.str() + "/bin/../Mail", t.str() + "/./Mail/.", "~/Mail", "~//Mail/",
		"/.." + store().string()};
	for (const auto &form : forms) {
		SCOPED_TRACE(form);
		Told same = tell(client, env, {form});
		EXPECT_EQ(same.raw.err, "");
		EXPECT_TRUE(same.commands.empty()) << same.list();
	}
	// A relative path is the working directory's, whatever its first
	// byte, as a shell gives it, "~" and a byte before "/" among them:
	// never the home directory's, which here holds no store (the lists
	// stay where they were).  "~" alone is the home directory.
	const std::vector<std::string> instore = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"",
		store().string()};
	auto away = env;
	away["HOME"] = bin().string();
	away["XDG_STATE_HOME"] = (t.path() / ".local" / "state").string();
	for (const std::string form : {".", "./", "../Mail", "../bin/../Mail/", "~-x/.."}) {
		SCOPED_TRACE(form);
		Told same = tell(client, away, {form}, instore);
		EXPECT_EQ(same.raw.err, "");
		EXPECT_TRUE(same.commands.empty()) << same.list();
	}
	auto home = away;
	home["HOME"] = store().string();
	Told tilde = tell(client, home, {"~"});
	EXPECT_EQ(tilde.raw.err, "");
	EXPECT_TRUE(tilde.commands.empty()) << tilde.list();
	const fs::path link = t.path() / "link";
	Told linked = tell(client, env, {link.string() + "/"});
	EXPECT_EQ(sorted(linked.named("mailboxes")), sorted(boxesin(link, {"inbox", "old", odd})))
	    << linked.list();
	fs::rename(store() / "old", t.path() / "removed");
	fs::rename(store() / odd, t.path() / "removed odd");
	Told gone = tell(client, env, {link.string()});
	EXPECT_EQ(sorted(gone.named("unmailboxes")), sorted(std::vector<std::string>{
	    (link / "old").string(), (store() / "old").string(), (link / odd).string(),
	    (store() / odd).string()})) << gone.list();
	EXPECT_FALSE(gone.has("mailboxes")) << gone.list();
}

// A store whose path cannot be made absolute, relative under a working
// directory longer than the system's paths, "~" under a HOME that is none,
// or longer than a path may be (its reason kept after the longest path a
// message shows), fails the run with the reason, at start and on a
// refresh: left relative, it would name the folders by paths no
// client finds.
TEST_P(Mailboxes, AStoreThatCannotBeMadeAbsoluteFailsTheRun)
{
	const std::string perl = onpath("perl");
	if (perl.empty())
		GTEST_SKIP() << "perl is not installed: nothing here works in a directory that long";
	// 25 levels of 200 bytes, made and entered one at a time, with a store
	// at the bottom.
	const std::string level(200, 'd');
	const std::vector<std::string> deep = {perl, "-e",
		"chdir shift or die; my $d = shift; for (1..25) { mkdir $d; chdir $d or die } "
		"mkdir 'Mail'; mkdir 'Mail/inbox'; mkdir 'Mail/inbox/cur'; exec @ARGV or die",
		t.str(), level};
	struct Case {
		const char *label;
		std::vector<std::string> via;
		std::string home;
		std::string store;
		std::string reason;
	};
	std::string controls;
	for (int i = 0; i < 4095; i++)
		controls += "\\001";
	const std::vector<Case> cases = {
		{"a working directory too long", deep, t.str(), "Mail",
		    "mailfolders-mailboxes: the working directory of Mail: " + reason(ENAMETOOLONG)},
		{"a relative HOME", {}, "home", "~/Mail",
		    "mailfolders-mailboxes: HOME is not an absolute path"},
		{"HOME \".\"", {}, ".", "~/Mail", "mailfolders-mailboxes: HOME is not an absolute path"},
		{"a path longer than the system's", {}, t.str(), "/" + std::string(4096, 'p'),
		    "mailfolders-mailboxes: /" + std::string(4096, 'p') + ": " + reason(ENAMETOOLONG)},
		// Each control byte shown as four, the path at the longest a
		// message shows: the reason after it stays.
		{"a path of control bytes longer than the system's", {}, t.str(),
		    "/" + std::string(4096, '\x01'), "mailfolders-mailboxes: /" + controls +
		    "...: " + reason(ENAMETOOLONG)},
	};
	build(store(), {dir("inbox/cur")});
	fs::create_directories(t.path() / "state");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		StandIn client = standin();
		auto env = loginenv();
		env["HOME"] = c.home;
		env["XDG_STATE_HOME"] = (t.path() / "state").string();
		Told start = tell(client, env, {c.store}, c.via);
		EXPECT_EQ(start.raw.err, atstart(c.reason));
		ASSERT_FALSE(start.commands.empty());
		EXPECT_EQ(start.commands.back(), stopped) << start.list();
		// The client runs on, as the configuration leaves it after its
		// start.
		env["MAILFOLDERS_ALL"] = "";
		Told refresh = tell(client, env, {c.store}, c.via);
		EXPECT_EQ(showsonly(refresh, c.reason), "") << refresh.list();
	}
	// Half the chain moved up, so that each half is short enough for the
	// fixture to remove.
	fs::path half = t.path();
	for (int i = 0; i < 12; i++)
		half /= level;
	fs::rename(half, t.path() / "half");
}

// Two stores listed together whose folders have the same names, and whose
// paths a weak sum would give one key: a folder gone from one is removed
// from that one alone.
TEST_P(Mailboxes, StoresOfFoldersOfTheSameNamesStayApart)
{
	const std::vector<fs::path> pair = {t.path() / "Mail-Ab", t.path() / "Mail-BC"};
	for (const auto &p : pair)
		build(p, {dir("inbox/cur"), dir("old/cur")});
	const std::vector<std::string> both = {pair[0].string(), pair[1].string()};
	StandIn client = standin();
	auto env = loginenv();
	ASSERT_EQ(tell(client, env, both).named("mailboxes").size(), 4u);
	fs::rename(pair[0] / "old", t.path() / "removed");
	Told told = tell(client, env, both);
	EXPECT_EQ(told.named("unmailboxes"), std::vector<std::string>{(pair[0] / "old").string()})
	    << told.list();
	EXPECT_FALSE(told.has("mailboxes")) << told.list();
}

// What a client holds once it has applied the "mailboxes" and
// "unmailboxes" it was told: neomutt holds each mailbox by the path it is
// named by; mutt by the path that one resolves to when it is named (the
// path itself where it does not resolve), and takes one out the same way.
struct Held {
	bool resolves;
	std::set<std::string> boxes;

	static std::string resolved(const std::string &path)
	{
		std::error_code error;
		fs::path real = fs::canonical(path, error);
		return error ? path : real.string();
	}
	void apply(const Told &told)
	{
		for (const auto &c : told.commands) {
			if (c.empty() || (c[0] != "mailboxes" && c[0] != "unmailboxes"))
				continue;
			for (size_t i = 1; i < c.size(); i++) {
				const std::string box = resolves ? resolved(c[i]) : c[i];
				if (c[0] == "mailboxes")
					boxes.insert(box);
				else if (c[i] == "*")
					boxes.clear();
				else
					boxes.erase(box);
			}
		}
	}
	// What it should hold of the folders live: each by its path, or by
	// the path that resolves to.
	std::set<std::string> of(const std::vector<std::string> &live) const
	{
		std::set<std::string> want;
		for (const auto &l : live)
			want.insert(resolves ? resolved(l) : l);
		return want;
	}
};

// A store behind a link that is pointed elsewhere, at a store that holds a
// folder of the same name, and then removed, the store left out of the
// stores: after each run of the key each client holds exactly the folders
// live then.  mutt holds each folder by the path the link led to when it
// was added, so the folders of the old target go by those paths, and the
// folder of the same name is another folder.
TEST_P(Mailboxes, AStoreBehindALinkPointedElsewhereOrRemovedLeavesNoDeadFolder)
{
	build(t.path() / "Real" / "Old", {dir("a/cur"), dir("b/cur")});
	build(t.path() / "Real" / "Other", {dir("a/cur"), dir("c/cur")});
	build(store(), {dir("inbox/cur")});
	const fs::path link = t.path() / "MailLink";
	fs::create_directory_symlink("Real/Old", link);
	StandIn client = standin();
	auto env = loginenv();
	Held mutt{true, {}}, neomutt{false, {}};
	auto key = [&](const std::vector<std::string> &stores, const std::vector<std::string> &live) {
		Told told = tell(client, env, stores);
		EXPECT_EQ(told.raw.err, "");
		EXPECT_EQ(told.message(), "") << told.list();
		mutt.apply(told);
		neomutt.apply(told);
		EXPECT_EQ(mutt.boxes, mutt.of(live)) << told.list();
		EXPECT_EQ(neomutt.boxes, neomutt.of(live)) << told.list();
		env["MAILFOLDERS_ALL"] = "yes";
	};
	const std::vector<std::string> both = {link.string(), store().string()};
	const std::string inbox = (store() / "inbox").string();
	key(both, {(link / "a").string(), (link / "b").string(), inbox});
	fs::remove(link);
	fs::create_directory_symlink("Real/Other", link);
	// Resolved now, as mutt resolves them when it is told.
	const std::vector<std::string> other = {(link / "a").string(), (link / "c").string(), inbox};
	key(both, other);
	key(both, other);
	fs::remove(link);
	key({store().string()}, {inbox});
}

// One store named by two paths, one a link to the other, in either order:
// its folders are listed once, under the path named first, in both
// clients; a refresh finds nothing changed, and a folder removed goes.
TEST_P(Mailboxes, AStoreNamedByTwoPathsIsListedOnceUnderTheFirst)
{
	build(store(), {dir("inbox/cur"), dir("lists/dev/cur"), dir("old/cur")});
	const fs::path link = t.path() / "Mail2";
	fs::create_directory_symlink("Mail", link);
	for (const auto &[first, second] : {std::pair(store(), link), std::pair(link, store())}) {
		SCOPED_TRACE(first);
		const std::vector<std::string> stores = {first.string(), second.string()};
		StandIn client = standin();
		auto env = loginenv();
		Held mutt{true, {}}, neomutt{false, {}};
		Told told = tell(client, env, stores);
		EXPECT_EQ(sorted(told.named("mailboxes")),
		    sorted(boxesin(first, {"inbox", "lists/dev", "old"}))) << told.list();
		Told again = tell(client, env, stores);
		EXPECT_TRUE(again.commands.empty()) << again.list();
		fs::rename(store() / "old", t.path() / "removed");
		Told gone = tell(client, env, stores);
		for (Held *held : {&mutt, &neomutt}) {
			held->apply(told);
			held->apply(gone);
			EXPECT_EQ(held->boxes, held->of(boxesin(first, {"inbox", "lists/dev"})))
			    << told.list() << gone.list();
		}
		fs::rename(t.path() / "removed", store() / "old");
	}
}

// The example's line, run by the shell as the client runs it, with the
// stores as the example hands them over (MAILFOLDERS_STORES, which the
// user's my_mailfolders_stores sets): their paths with a ":" between, "~"
// for the home, a space and what the shell would expand taken as they are.
// The program is found in ~/.local/bin though the PATH lacks it.
TEST_P(Mailboxes, TakesTheStoresAsTheExampleLineHandsThemOver)
{
	const std::string command = examplerun();
	ASSERT_FALSE(command.empty()) << "examples/mailboxes.rc has no line that runs the program";
	build(t.path() / "My Mail", {dir("inbox/cur")});
	build(t.path() / "[a]", {dir("x/cur")});
	build(t.path() / "a", {dir("y/cur")});
	const fs::path local = t.path() / ".local" / "bin";
	fs::create_directories(local);
	fs::create_symlink(mailboxesbinary(), local / "mailfolders-mailboxes");
	fs::create_symlink(binary(), local / "mailfolders");
	StandIn client = standin();
	auto env = loginenv();
	env["PATH"] = "/usr/bin:/bin";
	env["MAILFOLDERS_TOKEN"] = "";
	env["MAILFOLDERS_STORES"] = "~/My Mail:~/[a]";
	Told told = Mailboxes::told(client.runline(command, env), env);
	EXPECT_EQ(told.raw.err, "");
	EXPECT_EQ(told.named("mailboxes"), (std::vector<std::string>{(t.path() / "My Mail/inbox").string(),
		(t.path() / "[a]/x").string()})) << told.list();
}

// The stores, as MAILFOLDERS_STORES hands them over, at the longest the
// clients hand over whole for sure, 1003 bytes, are listed to the last;
// one byte more, and the value may be one the client cut (it cuts at 1004,
// which would drop the last store or make "~" one): the run fails, and
// says the limit and what to do, at start and on a refresh alike.
TEST_P(Mailboxes, StoresTheClientMayHaveCutFailTheRun)
{
	const std::string command = examplerun();
	ASSERT_FALSE(command.empty()) << "examples/mailboxes.rc has no line that runs the program";
	build(store(), {dir("inbox/cur")});
	// Stores of long names, each with a folder, then ~/Mail, to length.
	const auto stores = [&](size_t length) {
		std::string value;
		const std::string last = "~/Mail";
		for (char c = 'a'; value.size() + last.size() < length; c++) {
			std::string name(std::min<size_t>(100, length - last.size() - value.size() - 3), c);
			build(t.path(), {dir(name + "/inbox/cur")});
			value += "~/" + name + ":";
		}
		return value + last;
	};
	const std::string message =
	    "mailfolders-mailboxes: stores over 1003 bytes: fewer or shorter paths or a link";
	StandIn client = standin();
	auto env = loginenv();
	env["MAILFOLDERS_TOKEN"] = "";
	env["MAILFOLDERS_ALL"] = "start";
	env["MAILFOLDERS_STORES"] = stores(1003);
	ASSERT_EQ(env["MAILFOLDERS_STORES"].size(), 1003u);
	Told whole = Mailboxes::told(client.runline(command, env), env);
	EXPECT_EQ(whole.raw.err, "");
	const std::vector<std::string> listed = whole.named("mailboxes");
	EXPECT_EQ(listed.size(), 11u) << whole.list();
	ASSERT_FALSE(listed.empty());
	EXPECT_EQ(listed.back(), (store() / "inbox").string()) << whole.list();

	for (const size_t length : {1004, 1100}) {
		SCOPED_TRACE(length);
		auto first = loginenv();
		first["MAILFOLDERS_TOKEN"] = "";
		first["MAILFOLDERS_ALL"] = "start";
		first["MAILFOLDERS_STORES"] = stores(length);
		Told start = Mailboxes::told(client.runline(command, first), first);
		EXPECT_EQ(start.raw.err, atstart(message));
		ASSERT_FALSE(start.commands.empty());
		EXPECT_EQ(start.commands.back(), stopped) << start.list();
		env["MAILFOLDERS_TOKEN"] = env["my_mailfolders"];
		env["MAILFOLDERS_ALL"] = "";
		env["MAILFOLDERS_STORES"] = stores(length);
		Told refresh = Mailboxes::told(client.runline(command, env), env);
		EXPECT_EQ(showsonly(refresh, message), "") << refresh.list();
	}
}

// The message line is one row: an over-long path in the tool's message
// loses its middle, never its reason, and never half a UTF-8 character.
TEST_P(Mailboxes, ARefreshShortensThePathOfAMessageAndKeepsTheReason)
{
	build(store(), {dir("inbox/cur")});
	StandIn client = standin();
	auto env = loginenv();
	ASSERT_EQ(tell(client, env).raw.status, 0);
	std::string deep = "\xc3\xbc";
	for (int i = 0; i < 300; i++)
		deep += "/\xc3\xbc\xc3\xbc\xc3\xbc";
	build(store(), {dir(deep + "/cur")});
	Result direct = mailfolders(store().string());
	ASSERT_EQ(direct.status, 1);
	const std::string tail = "): " + reason(ENAMETOOLONG);
	ASSERT_NE(direct.err.find(tail + "\n"), std::string::npos) << direct.err;

	Told told = tell(client, env);
	ASSERT_EQ(told.commands.size(), 2u) << told.list();
	const std::string shown = told.message();
	EXPECT_LE(shown.size(), 79u) << shown;
	const std::string head = "mailfolders: stat(" + t.str().substr(0, 8);
	EXPECT_EQ(shown.compare(0, head.size(), head), 0) << shown;
	ASSERT_GE(shown.size(), tail.size());
	EXPECT_EQ(shown.substr(shown.size() - tail.size()), tail) << shown;
	EXPECT_NE(shown.find("..."), std::string::npos) << shown;
	// Valid UTF-8: every continuation byte follows a lead or another one.
	for (size_t i = 0; i < shown.size(); i++) {
		auto b = static_cast<unsigned char>(shown[i]);
		if (b >= 0x80 && b < 0xc0) {
			ASSERT_GT(i, 0u);
			auto prev = static_cast<unsigned char>(shown[i - 1]);
			EXPECT_TRUE(prev >= 0x80) << "a character cut at " << i << ": " << shown;
		}
		if (b >= 0xc0) {
			ASSERT_LT(i + 1, shown.size());
			auto next = static_cast<unsigned char>(shown[i + 1]);
			EXPECT_TRUE(next >= 0x80 && next < 0xc0) << "a character cut at " << i << ": " << shown;
		}
	}
}

// The shortening at its edges: a message of 79 bytes is left whole; one
// byte more and the path loses just enough of its middle for 79 (ASCII
// bytes, 3 of them the "..."); a cut that would fall inside a UTF-8
// character moves to its edge, and the message is shorter for it.  A
// message that names no path loses its middle as a path would, and one
// that starts with a byte above ASCII is shown as any other.  The
// program's own messages are cut the same way, at the path they name, and
// a control byte in it is written as the words write it.
TEST_P(Mailboxes, ShortensAMessageAtItsEdgesExactly)
{
	const std::string head = "mailfolders: stat(", tail = "): Permission denied";
	const size_t room = 79 - head.size() - tail.size();
	struct Case {
		const char *label;
		std::string message;
		std::string shown;  // "" where the message stays whole
	};
	const std::string ascii(room + 1, 'a');
	std::string cut = ascii.substr(0, (room - 3) / 3) + "..." +
	    ascii.substr(ascii.size() - (room - 3 - (room - 3) / 3));
	// Another reason, which leaves the path a room that 3 divides.
	const std::string notail = "): No such file or directory";
	const size_t noroom = 79 - head.size() - notail.size();
	const std::string noascii(noroom + 1, 'a');
	std::string nocut = noascii.substr(0, (noroom - 3) / 3) + "..." +
	    noascii.substr(noascii.size() - (noroom - 3 - (noroom - 3) / 3));
	// "e" and then two-byte letters: the front's cut falls mid-letter,
	// and with one more "e" at the end, the back's too.
	std::string utf8 = "e";
	while (utf8.size() < room + 4)
		utf8 += "\xc3\xbc";
	// A reason so long that the words around the path fill the line.
	const std::string longtail = "): " + std::string(70, 'r');
	// Messages with no path, which lose their middle all the same: the
	// line is 79 bytes, 3 of them the "...", a third of the rest before.
	const std::string parenthesis = "mailfolders: stat): x (" + std::string(80, 'y');
	const std::string huge = "mailfolders: " + std::string(17000, 'z') + ": " + reason(EIO);
	const auto middleout = [](const std::string &m) {
		return m.substr(0, 76 / 3) + "..." + m.substr(m.size() - (76 - 76 / 3));
	};
	const std::vector<Case> cases = {
		{"at the width", head + std::string(room, 'a') + tail, ""},
		{"one byte over", head + ascii + tail, head + cut + tail},
		{"one byte over, another reason", head + noascii + notail, head + nocut + notail},
		{"within a character", head + utf8 + tail, "?"},
		{"within a character at the back", head + utf8 + "e" + tail, "?"},
		{"no room for the path", head + "abc" + longtail, head + "..." + longtail},
		{"a parenthesis after the reason", parenthesis, middleout(parenthesis)},
		{"no path, 17 KB", huge, middleout(huge)},
		{"no path, at the width", "mailfolders: " + std::string(66, 'z'), ""},
		{"a letter beyond ASCII first", "\xc3\xa9" + std::string(77, 'z'), ""},
	};
	build(store(), {dir("inbox/cur")});
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		failingtool(c.message);
		StandIn client = standin();
		auto env = loginenv();
		ASSERT_EQ(tell(client, env).raw.status, 0);
		failtimes(2);
		Told told = tell(client, env);
		ASSERT_EQ(told.commands.size(), 2u) << told.list();
		const std::string shown = told.message();
		if (c.shown.empty()) {
			EXPECT_EQ(shown, c.message);
		} else if (c.shown != "?") {
			EXPECT_EQ(shown, c.shown);
			EXPECT_EQ(shown.size(), std::max<size_t>(79, c.shown.size()));
		} else {
			EXPECT_LT(shown.size(), 79u) << shown;
			EXPECT_EQ(shown.compare(0, head.size() + 1, head + "e"), 0) << shown;
			size_t dots = shown.find("...");
			ASSERT_NE(dots, std::string::npos) << shown;
			// Whole letters on both sides of the cut.
			EXPECT_EQ((dots - head.size() - 1) % 2, 0u) << shown;
			EXPECT_EQ(static_cast<unsigned char>(shown[dots + 3]) & 0xc0u, 0xc0u) << shown;
		}
	}

	StandIn client = standin();
	auto env = loginenv();
	ASSERT_EQ(tell(client, env).raw.status, 0);
	const std::string state = "/nonexistent/" + std::string(100, 's') + "\npush q\n";
	env["XDG_STATE_HOME"] = state;
	Told told = tell(client, env);
	EXPECT_EQ(told.named("mailboxes"), boxes({"inbox"})) << told.list();
	const std::string before = "mailfolders-mailboxes: no list kept: ";
	const std::string after = ": " + reason(ENOENT);
	const std::string path = "/nonexistent/" + std::string(100, 's') + "\\012push q\\012";
	const size_t pathroom = 79 - before.size() - after.size() - 3;
	EXPECT_EQ(told.message(), before + path.substr(0, pathroom / 3) + "..." +
	    path.substr(path.size() - (pathroom - pathroom / 3)) + after) << told.list();
}

// The message line is as wide as the client's terminal: on one of 10,000
// columns, the widest tmux makes, a message of 9,000 bytes that the
// client's double quotes act on is set whole, each byte behind its
// backslash.
TEST_P(Mailboxes, ShowsAMessageWholeOnATerminalTenThousandColumnsWide)
{
	const int pty = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
	ASSERT_NE(pty, -1) << std::strerror(errno);
	std::shared_ptr<void> closepty(nullptr, [pty](void *) { close(pty); });
	ASSERT_EQ(grantpt(pty), 0);
	ASSERT_EQ(unlockpt(pty), 0);
	struct winsize ws {};
	ws.ws_row = 24;
	ws.ws_col = 10000;
	ASSERT_EQ(ioctl(pty, TIOCSWINSZ, &ws), 0) << std::strerror(errno);
	// The terminal, as the client hands it on: the program's standard input.
	const std::vector<std::string> onterminal = {onpath("sh"), "-c",
		std::string("exec \"$@\" <") + ptsname(pty), "sh"};
	const std::string message =
	    "mailfolders: stat(" + std::string(9000, '$') + "): Permission denied";
	build(store(), {dir("inbox/cur")});
	failingtool(message);
	StandIn client = standin();
	auto env = loginenv();
	ASSERT_EQ(tell(client, env, {store().string()}, onterminal).raw.status, 0);
	failtimes(2);
	Told told = tell(client, env, {store().string()}, onterminal);
	EXPECT_EQ(told.raw.status, 0);
	ASSERT_EQ(told.commands.size(), 2u) << told.list().substr(0, 200);
	EXPECT_EQ(told.message(), message);
}

// Two clients at once, each with two stores: each client keeps a list of
// its own, so a folder gone is removed from each client that listed it,
// once.
TEST_P(Mailboxes, TwoClientsKeepTheirOwnLists)
{
	const fs::path work = t.path() / "Work";
	build(store(), {dir("inbox/cur"), dir("old/cur")});
	build(work, {dir("proj/cur"), dir("old/cur")});
	const std::vector<std::string> both = {store().string(), work.string()};
	StandIn a = standin(), b = standin(Start::Direct);
	auto enva = loginenv(), envb = loginenv();
	ASSERT_EQ(tell(a, enva, both).named("mailboxes").size(), 4u);
	ASSERT_EQ(tell(b, envb, both).named("mailboxes").size(), 4u);
	EXPECT_NE(enva["my_mailfolders"], envb["my_mailfolders"]);

	fs::rename(store() / "old", t.path() / "removed");
	Told first = tell(a, enva, both);
	EXPECT_EQ(first.named("unmailboxes"), boxes({"old"})) << first.list();
	Told other = tell(b, envb, both);
	EXPECT_EQ(other.named("unmailboxes"), boxes({"old"})) << "the other client:\n" << other.list();
	EXPECT_TRUE(tell(a, enva, both).commands.empty());
}

// A change of account is another account's stores named: the folders of
// the stores left are taken out, those of the stores come to are named,
// and the client is told to count their messages, once; a store of both
// accounts keeps its folders, wherever it stands in either, and they are
// neither taken out nor named again.  Within an account, and on the key,
// nothing of another comes back.
TEST_P(Mailboxes, AChangeOfStoresTakesTheFoldersOfTheStoresLeftOut)
{
	const fs::path archive = t.path() / "Archive";
	const fs::path work = t.path() / "Work";
	build(store(), {dir("inbox/cur"), dir("lists/cur")});
	build(archive, {dir("2025/cur")});
	build(work, {dir("INBOX/cur"), dir("proj/cur")});
	const std::vector<std::string> personal = {store().string(), archive.string()};
	StandIn client = standin();
	auto env = loginenv();
	Told start = tell(client, env, personal);
	ASSERT_EQ(start.named("mailboxes").size(), 3u) << start.list();
	EXPECT_FALSE(start.counts()) << "at its start the client counts by itself:\n" << start.list();

	Told toward = tell(client, env, {work.string()});
	EXPECT_EQ(sorted(toward.named("unmailboxes")), sorted({(store() / "inbox").string(),
		(store() / "lists").string(), (archive / "2025").string()})) << toward.list();
	EXPECT_EQ(sorted(toward.named("mailboxes")), boxesin(work, {"INBOX", "proj"})) << toward.list();
	EXPECT_EQ(toward.commands.back(), (std::vector<std::string>{"push", "<check-stats>"}))
	    << toward.list();
	EXPECT_EQ(toward.count("push"), 1u) << toward.list();

	EXPECT_TRUE(tell(client, env, {work.string()}).commands.empty());
	env["MAILFOLDERS_ALL"] = "yes";
	Told key = tell(client, env, {work.string()});
	env["MAILFOLDERS_ALL"] = "";
	EXPECT_FALSE(key.has("unmailboxes")) << key.list();
	EXPECT_FALSE(key.counts()) << key.list();
	EXPECT_EQ(sorted(key.named("mailboxes")), boxesin(work, {"INBOX", "proj"})) << key.list();

	// To an account of the work store and ~/Mail, in that order: ~/Mail's
	// folders come, the work store's stay.
	Told shared = tell(client, env, {work.string(), store().string()});
	EXPECT_FALSE(shared.has("unmailboxes")) << shared.list();
	EXPECT_EQ(sorted(shared.named("mailboxes")), boxes({"inbox", "lists"})) << shared.list();
	EXPECT_TRUE(shared.counts()) << shared.list();
	// Back to ~/Mail, which stands second there, with the archive: the
	// work store goes, ~/Mail's folders stay as they are.
	Told back = tell(client, env, {archive.string(), store().string()});
	EXPECT_EQ(sorted(back.named("unmailboxes")), boxesin(work, {"INBOX", "proj"})) << back.list();
	EXPECT_EQ(back.named("mailboxes"), boxesin(archive, {"2025"})) << back.list();
	// The same stores in another order: nothing to tell.
	EXPECT_TRUE(tell(client, env, personal).commands.empty());
	// ~/Mail alone: the archive goes, and there is nothing new to count.
	Told alone = tell(client, env, {store().string()});
	EXPECT_EQ(alone.named("unmailboxes"), boxesin(archive, {"2025"})) << alone.list();
	EXPECT_FALSE(alone.has("mailboxes")) << alone.list();
	EXPECT_FALSE(alone.counts()) << alone.list();
}

// A client started from within another inherits its environment, but not
// its my_ variables: it starts as a client of its own, stopping on a
// failure at start, and the other's list is left as it was.
TEST_P(Mailboxes, AClientStartedFromAnotherKeepsItsOwnList)
{
	failingtool("mailfolders: opendir(/x): Permission denied");
	build(store(), {dir("inbox/cur"), dir("old/cur")});
	StandIn outer = standin();
	auto outerenv = loginenv();
	ASSERT_EQ(tell(outer, outerenv).named("mailboxes").size(), 2u);

	StandIn inner = standin(Start::Direct);
	auto innerenv = outerenv;
	innerenv.erase("my_mailfolders");
	failtimes(2);
	Told start = tell(inner, innerenv);
	ASSERT_FALSE(start.commands.empty());
	EXPECT_EQ(start.commands.back(), stopped) << start.list();
	EXPECT_EQ(innerenv.count("my_mailfolders"), 0u);
	fs::rename(store() / "old", t.path() / "removed");
	EXPECT_EQ(tell(inner, innerenv).named("mailboxes"), boxes({"inbox"}));
	EXPECT_NE(innerenv["my_mailfolders"], outerenv["my_mailfolders"]);
	EXPECT_EQ(innerenv["my_mailfolders"].size(), 32u);

	Told outerlater = tell(outer, outerenv);
	EXPECT_EQ(outerlater.named("unmailboxes"), boxes({"old"})) << outerlater.list();
}

// What a client hands over that is no token (of another length, of other
// digits, or a path out of the directory of the lists) is taken for a
// client's first run: it gets a token of its own, and nothing is named
// after what it handed over.
TEST_P(Mailboxes, TakesWhatIsNoTokenForAFirstRun)
{
	build(store(), {dir("inbox/cur")});
	const std::string out = "out-of-the-directory-x";
	for (const std::string &given : std::vector<std::string>{"0123456789abcdef0123456789abcde",
		 "0123456789abcdef0123456789abcdef0", "0123456789ABCDEF0123456789ABCDEF",
		 "0123456789abcdef0123456789abcde`", "0123456789abcdef/0123456789abcde",
		 "../../../" + out + "y"}) {
		SCOPED_TRACE(given);
		fs::remove_all(t.path() / ".local");
		StandIn client = standin();
		auto env = loginenv();
		env["my_mailfolders"] = given;
		Told told = tell(client, env);
		ASSERT_FALSE(told.commands.empty());
		EXPECT_EQ(told.commands.front(), (std::vector<std::string>{"set", "my_mailfolders", "=",
			env["my_mailfolders"]})) << told.list();
		EXPECT_NE(env["my_mailfolders"], given);
		EXPECT_EQ(filesin(states()), std::vector<std::string>{env["my_mailfolders"]});
		EXPECT_FALSE(fs::exists(t.path() / (out + "y"))) << "a list out of the directory";
	}
}

// Sets the time a file was last changed to hours ago.
// How long a list may go unused before a run removes it, in hours.
const int sixweeks = 42 * 24;

void age(const fs::path &file, int hours)
{
	fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(hours));
}

// The lists are kept in $XDG_STATE_HOME where it is an absolute path, and
// in ~/.local/state where it is not.  A list goes once unused for six weeks,
// whatever process its client is, and so does a new one a killed run left;
// a list in use stays, one whose client refreshes and finds nothing
// changed too, and so does the client's own however long it went unused.
// Nothing else in the directory is touched.  A run by hand keeps nothing.
TEST_P(Mailboxes, KeepsTheListsInTheStateDirectoryUntilUnusedForSixWeeks)
{
	build(store(), {dir("inbox/cur"), dir("old/cur")});
	const fs::path state = t.path() / "state";
	fs::create_directories(state);
	StandIn elsewhere = standin();
	auto xdg = loginenv();
	xdg["XDG_STATE_HOME"] = state.string();
	ASSERT_EQ(tell(elsewhere, xdg).raw.status, 0);
	EXPECT_EQ(filesin(state / "mailfolders"), std::vector<std::string>{xdg["my_mailfolders"]});
	EXPECT_FALSE(fs::exists(states()));
	StandIn relative = standin();
	auto env = loginenv();
	env["XDG_STATE_HOME"] = "state";
	ASSERT_EQ(tell(relative, env).raw.status, 0);
	ASSERT_EQ(filesin(states()), std::vector<std::string>{env["my_mailfolders"]});

	// Other clients' lists, and a killed run's new list.
	struct Other {
		const char *label, *name;
		int hoursunused;
		bool kept;
	};
	const std::vector<Other> others = {
		{"in use yesterday", "00000000000000000000000000000001", 24, true},
		{"a client idle a month", "00000000000000000000000000000008", 24 * 31, true},
		{"an hour short of six weeks unused", "00000000000000000000000000000002", sixweeks - 1,
		    true},
		{"an hour past six weeks unused", "00000000000000000000000000000003", sixweeks + 1,
		    false},
		{"a killed run's new list", "00000000000000000000000000000004.123.new", sixweeks + 1,
		    false},
		{"a new list 3.0 left", "00000000000000000000000000000005.new", sixweeks + 1, false},
		{"a list's name and a number", "00000000000000000000000000000006.123", sixweeks + 1,
		    true},
		{"a new list's name but its number", "00000000000000000000000000000007.12x.new",
		    sixweeks + 1, true},
		{"the last of the names, six weeks unused", "ffffffffffffffffffffffffffffffff",
		    sixweeks + 1, false},
		{"another file", "notes.txt", 2 * sixweeks, true},
		{"another file of a list's length", "notes-of-mine-that-stay-here-too", 2 * sixweeks, true},
	};
	for (const auto &o : others) {
		std::ofstream(states() / o.name) << "mailfolders-mailboxes list 1\n/x/inbox\nend\n";
		age(states() / o.name, o.hoursunused);
	}
	// A list unused for an hour over six weeks until its client's refresh
	// now, which found nothing changed, and this client's, unused for two
	// hours over.
	StandIn refreshed = standin();
	auto refenv = loginenv();
	ASSERT_EQ(tell(refreshed, refenv).raw.status, 0);
	age(listof(refenv), sixweeks + 1);
	ASSERT_TRUE(tell(refreshed, refenv).commands.empty());
	age(listof(env), sixweeks + 2);

	fs::rename(store() / "old", t.path() / "removed");
	Told again = tell(relative, env);
	EXPECT_EQ(again.named("unmailboxes"), boxes({"old"})) << again.list();
	for (const auto &o : others)
		EXPECT_EQ(fs::exists(states() / o.name), o.kept) << o.label;
	EXPECT_TRUE(fs::exists(listof(refenv))) << "a list in use went";

	// By hand: every folder, and no file for it.
	const std::vector<std::string> before = filesin(states());
	StandIn shell = standin();
	auto byhand = loginenv();
	Result r = shell.runline(script().string() + " " + store().string(), byhand);
	EXPECT_EQ(r.status, 0);
	EXPECT_NE(r.out.find("\nmailboxes " + store().string() + "/inbox \n"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("no list kept"), std::string::npos) << r.out;
	EXPECT_EQ(filesin(states()), before);
}

// A client in a PID namespace of its own (a container sharing the home)
// and a client here keep their lists alike: neither's runs take the
// other's for gone.
TEST_P(Mailboxes, AClientInAnotherPidNamespaceKeepsItsList)
{
	const std::vector<std::string> contain = {onpath("unshare"), "--pid", "--fork", "--mount-proc"};
	Invocation probe{{"unshare", "--pid", "--fork", "--mount-proc", "true"}};
	probe.program = contain[0];
	if (contain[0].empty() || run(probe).status != 0)
		GTEST_SKIP() << "no PID namespace can be made here (unshare, as root, from util-linux)";
	build(store(), {dir("inbox/cur"), dir("old/cur")});
	StandIn here = standin();
	auto env = loginenv();
	ASSERT_EQ(tell(here, env).raw.status, 0);
	StandIn contained = standin();
	auto inner = loginenv();
	Told told = tell(contained, inner, {store().string()}, contain);
	ASSERT_EQ(told.raw.err, "");
	ASSERT_EQ(told.named("mailboxes").size(), 2u) << told.list();
	ASSERT_EQ(tell(here, env).raw.status, 0);
	fs::rename(store() / "old", t.path() / "removed");
	Told refresh = tell(contained, inner, {store().string()}, contain);
	EXPECT_EQ(refresh.named("unmailboxes"), boxes({"old"})) << refresh.list();
	EXPECT_EQ(tell(here, env).named("unmailboxes"), boxes({"old"}));
}

// Through a wrapper script, timeout(1) or a link of another name, the
// client is the same client: its token, not its processes, tells it.
TEST_P(Mailboxes, AWrapperOrALinkOfAnotherNameIsTheSameClient)
{
	build(store(), {dir("inbox/cur"), dir("old/cur")});
	wrapper();
	fs::create_symlink(mailboxesbinary(), bin() / "mfm");
	struct Way {
		const char *label;
		std::string line;
		std::vector<std::string> via;
	};
	const std::vector<Way> ways = {{"a wrapper script", (bin() / "wrapper").string(), {}},
		{"a link", (bin() / "mfm").string(), {}},
		{"timeout", "", {onpath("timeout"), "30"}}};
	for (const auto &way : ways) {
		SCOPED_TRACE(way.label);
		fs::remove_all(store() / "old");
		build(store(), {dir("old/cur")});
		StandIn client = standin();
		auto env = loginenv();
		line = way.line;
		ASSERT_EQ(tell(client, env, {store().string()}, way.via).raw.status, 0);
		fs::remove_all(store() / "old");
		StandIn other = standin();
		auto otherenv = loginenv();
		ASSERT_EQ(tell(other, otherenv).raw.status, 0);
		Told again = tell(client, env, {store().string()}, way.via);
		EXPECT_EQ(again.named("unmailboxes"), boxes({"old"})) << again.list();
		EXPECT_FALSE(again.has("set")) << again.list();
	}
}

// The directory of the lists must be the user's and closed to others: one
// another user made, one open to others, or a link, is neither used nor
// followed, and the client is told why (at start, listing every folder
// with nothing kept, and on a refresh too); a list file that is a link is neither read nor
// written through, and the client is told why.
TEST_P(Mailboxes, TrustsNoDirectoryOrFileOfAnotherUser)
{
	build(store(), {dir("inbox/cur"), dir("old/cur")});
	const fs::path elsewhere = t.path() / "elsewhere";
	fs::create_directories(elsewhere);
	fs::permissions(elsewhere, fs::perms::owner_all);
	struct Made {
		const char *label;
		std::string reason;
	};
	const std::vector<Made> made = {
		{"by another user", states().string() + " belongs to another user"},
		{"open to others", states().string() + " is open to other users"},
		{"as a link", states().string() + ": " + reason(ENOTDIR)},
	};
	for (const auto &m : made) {
		SCOPED_TRACE(m.label);
		if (m.reason.find("another user") != std::string::npos && getuid() != 0)
			continue;  // only root can make a directory another user's
		fs::remove_all(states());
		fs::create_directories(states().parent_path());
		if (m.reason.find(reason(ENOTDIR)) != std::string::npos) {
			fs::create_directory_symlink(elsewhere, states());
		} else {
			fs::create_directory(states());
			fs::permissions(states(), m.reason.find("open to") != std::string::npos ?
			    fs::perms(0750) : fs::perms(0700));
		}
		if (m.reason.find("another user") != std::string::npos) {
			ASSERT_EQ(chown(states().c_str(), nobody, nobody), 0);
		}
		StandIn client = standin();
		auto env = loginenv();
		Told told = tell(client, env);
		EXPECT_EQ(keepsnothing(told, m.reason), "") << told.list();
		// A refresh lists every folder too, and gives the client a new
		// token, whose list no run could have written.
		const std::string token = env["my_mailfolders"];
		Told later = tell(client, env);
		EXPECT_EQ(keepsnothing(later, m.reason), "") << later.list();
		EXPECT_NE(env["my_mailfolders"], token);
		EXPECT_TRUE(fs::is_empty(elsewhere)) << "written through the link";
	}

	fs::remove_all(states());
	StandIn client = standin();
	auto env = loginenv();
	ASSERT_EQ(tell(client, env).named("mailboxes").size(), 2u);
	const fs::path list = listof(env);
	const fs::path target = t.path() / "target";
	const std::string planted = "mailfolders-mailboxes list 1\n" + store().string() + "/inbox\n" +
	    store().string() + "/planted\nend\n";
	std::ofstream(target) << planted;
	fs::remove(list);
	fs::create_symlink(target, list);
	Told told = tell(client, env);
	EXPECT_EQ(showsonly(told, "mailfolders-mailboxes: " + list.string() +
	    " is not a plain file of the user's"), "") << told.list();
	EXPECT_EQ(slurp(target), planted) << "wrote through a link";
}

// Whatever the directories above it, the directory of the lists locks the
// user out no more than it lets another user in: made below a setgid
// directory, or one whose default access list lets another user in, it is
// used, and that user reads nothing of it.  An access list that lets
// another user into the directory itself shows in its mode, and the
// directory is refused: every folder is named, and nothing kept.
TEST_P(Mailboxes, AnOddParentLocksNoOneOutAndLetsNoOneIn)
{
	const std::string setfacl = onpath("setfacl");
	std::string skipped;
	build(store(), {dir("inbox/cur")});
	struct Parent {
		const char *label;
		std::string acl;  // setfacl's -m entry on ~/.local/state, if any
		fs::perms mode;
	};
	for (const Parent &p : {Parent{"setgid", "", fs::perms(02775)},
		 Parent{"a default access list", "d:u:65534:rwx", fs::perms(0755)}}) {
		SCOPED_TRACE(p.label);
		fs::remove_all(t.path() / ".local");
		fs::create_directories(states().parent_path());
		fs::permissions(states().parent_path(), p.mode);
		if (!p.acl.empty()) {
			Invocation acl{{"setfacl", "-m", p.acl, states().parent_path().string()}};
			acl.program = setfacl;
			if (setfacl.empty() || run(acl).status != 0) {
				skipped = "no access list can be set here (apt-get install acl)";
				continue;
			}
		}
		StandIn client = standin();
		auto env = loginenv();
		Told told = tell(client, env);
		EXPECT_EQ(told.raw.err, "");
		EXPECT_EQ(told.named("mailboxes"), boxes({"inbox"})) << told.list();
		ASSERT_TRUE(fs::exists(listof(env)));
		Invocation peek{{"cat", listof(env).string()}};
		peek.program = onpath("cat");
		peek.user = nobody;
		Result r = run(peek);
		EXPECT_NE(r.status, 0) << "another user read the list:\n" << r.out;
		EXPECT_EQ(r.out, "");
	}
	if (!skipped.empty())
		GTEST_SKIP() << skipped;

	fs::remove_all(t.path() / ".local");
	fs::create_directories(states());
	fs::permissions(states(), fs::perms::owner_all);
	Invocation acl{{"setfacl", "-m", "u:65534:rwx", states().string()}};
	acl.program = setfacl;
	ASSERT_EQ(run(acl).status, 0);
	StandIn client = standin();
	auto env = loginenv();
	Told told = tell(client, env);
	EXPECT_EQ(keepsnothing(told, states().string() + " is open to other users"), "") << told.list();
	EXPECT_EQ(filesin(states()), std::vector<std::string>{}) << "a list kept where others can read it";
}

// Each way the directory of the lists cannot be made or used says its own
// cause, at start and on a refresh alike, which names every folder and
// gives the client a new token, whose list no run has written: missing,
// not writable, read-only, a full disk.  The faults a healthy file system cannot make on demand (as
// root) are injected at the system call.
TEST_P(Mailboxes, EveryFailureOfTheDirectorySaysItsCause)
{
	if (std::string why = whynofaults(); !why.empty())
		GTEST_SKIP() << why;
	build(store(), {dir("inbox/cur")});
	const fs::path state = t.path() / ".local" / "state";
	struct Cause {
		const char *label;
		std::string xdg;     // XDG_STATE_HOME, if it is set
		bool link;           // the directory of the lists a link
		std::string inject;  // strace's -e inject=..., if any
		std::string reason;
		mode_t mode = 0;     // the directory's mode, if not as made
		uid_t owner = 0;     // another user who owns it, if not 0
	};
	const fs::path file = t.path() / "file";
	std::ofstream(file).close();
	const std::vector<Cause> causes = {
		{"missing", (t.path() / "gone").string(), false, "",
		    (t.path() / "gone").string() + ": " + reason(ENOENT)},
		{"not a directory", file.string(), false, "", file.string() + ": " + reason(ENOTDIR)},
		{"a link", "", true, "", states().string() + ": " + reason(ENOTDIR)},
		{"not writable", "", false, "mkdirat:error=EACCES:when=3",
		    states().string() + ": " + reason(EACCES)},
		{"read-only", "", false, "mkdirat:error=EROFS",
		    (t.path() / ".local").string() + ": " + reason(EROFS)},
		{"full", "", false, "mkdirat:error=ENOSPC:when=3", states().string() + ": " + reason(ENOSPC)},
		{"another user's", "", false, "", states().string() + " belongs to another user", 0700,
		    nobody},
		{"open to others", "", false, "", states().string() + " is open to other users", 0770},
	};
	for (const auto &c : causes) {
		SCOPED_TRACE(c.label);
		if (c.owner != 0 && getuid() != 0)
			continue;  // only root can make a directory another user's
		for (bool refresh : {false, true}) {
			fs::remove_all(t.path() / ".local");
			StandIn client = standin();
			auto env = loginenv();
			if (refresh) {
				ASSERT_EQ(tell(client, env).raw.status, 0);
			}
			fs::remove_all(t.path() / ".local");
			if (c.inject != "mkdirat:error=EROFS")
				fs::create_directories(state);
			if (c.link)
				fs::create_directory_symlink(t.path(), states());
			if (c.mode != 0) {
				fs::create_directory(states());
				ASSERT_EQ(chmod(states().c_str(), c.mode), 0);
				if (c.owner != 0) {
					ASSERT_EQ(chown(states().c_str(), c.owner, c.owner), 0);
				}
			}
			if (!c.xdg.empty())
				env["XDG_STATE_HOME"] = c.xdg;
			const std::string token = env["my_mailfolders"];
			Told told = c.inject.empty() ? tell(client, env)
			    : tellfaulty(client, env, {store().string()}, c.inject);
			EXPECT_EQ(keepsnothing(told, c.reason), "") << told.list();
			EXPECT_NE(env["my_mailfolders"], token) << told.list();
			env.erase("XDG_STATE_HOME");
		}
	}
}

// A client whose token cannot be made, on a system that gives no random
// bytes, is told why at its start, and nothing is kept.
TEST_P(Mailboxes, AClientWhoseTokenCannotBeMadeIsToldWhy)
{
	if (std::string why = whynofaults(); !why.empty())
		GTEST_SKIP() << why;
	build(store(), {dir("inbox/cur")});
	StandIn client = standin();
	auto env = loginenv();
	Told told = tellfaulty(client, env, {store().string()}, "getrandom:error=ENOSYS");
	EXPECT_EQ(told.raw.err, atstart("mailfolders-mailboxes: cannot make a token: " + reason(ENOSYS)));
	EXPECT_EQ(told.commands, std::vector<std::vector<std::string>>{stopped}) << told.list();
	EXPECT_FALSE(fs::exists(t.path() / ".local"));
}

// Memory that runs out is told as any failure: at the client's start, on
// the terminal as the client stops; later on its message line, the list as
// it was.  Each run fails a call for memory through the fault library,
// the first at start, a later one on a refresh, with no shell between: the
// shell's own calls would fail first.
TEST_P(Mailboxes, MemoryRunOutIsToldAsAnyFailure)
{
	if (GetParam().label != "Dash")
		GTEST_SKIP() << "no shell runs the program here: dash's run holds it";
	if (!preloadable())
		GTEST_SKIP() << "the program under test was built elsewhere with no fault library "
				"beside it: nothing can be preloaded into it";
	build(store(), {dir("inbox/cur")});
	StandIn client = standin(Start::Direct);
	const std::string message = "mailfolders-mailboxes: out of memory";
	const char *asan = std::getenv("ASAN_OPTIONS");
	// A run of the client whose variables env holds, its after'th call
	// for memory failed.
	const auto starved = [&](std::map<std::string, std::string> env, const std::string &after) {
		env["LD_PRELOAD"] = MAILFOLDERS_FAULTINJECT;
		env["FAULT_CALL"] = "realloc";
		env["FAULT_AFTER"] = after;
		// The sanitizers' runtime, where there is one, comes after it.
		env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") +
		    ":verify_asan_link_order=0";
		return tell(client, env);
	};
	auto env = loginenv();
	Told start = starved(env, "0");
	EXPECT_EQ(start.raw.err, atstart(message));
	ASSERT_FALSE(start.commands.empty());
	EXPECT_EQ(start.commands.back(), stopped) << start.list();
	EXPECT_FALSE(fs::exists(t.path() / ".local"));

	ASSERT_EQ(tell(client, env).named("mailboxes"), boxes({"inbox"}));
	const std::string list = slurp(listof(env));
	build(store(), {dir("fresh/cur")});
	Told refresh = starved(env, "1");
	EXPECT_EQ(showsonly(refresh, message), "") << refresh.list();
	EXPECT_EQ(slurp(listof(env)), list);
}

// The ELF machine a program is built for.
std::string machineof(const fs::path &program)
{
	std::ifstream in(program, std::ios::binary);
	std::string header(20, '\0');
	in.read(header.data(), static_cast<std::streamsize>(header.size()));
	return header.substr(18, 2);
}

// The mailfolders installed beside the program is the one it runs, with no
// mailfolders on the PATH: the full-path form of the client's line works.
TEST_P(Mailboxes, RunsTheMailfoldersBesideIt)
{
	build(store(), {dir("inbox/cur")});
	StandIn client = standin();
	auto env = loginenv();
	env["PATH"] = nothing().string();
	Told told = tell(client, env);
	EXPECT_EQ(told.raw.err, "");
	EXPECT_EQ(told.named("mailboxes"), boxes({"inbox"})) << told.list();
}

// A mailfolders beside the program that cannot be run (no mode to run it,
// no program at all, or a script whose interpreter is missing) gives its
// path and the reason, at start and on a refresh, though the PATH has one
// that runs: only one absent beside the program gives way to the PATH's,
// and the PATH's that cannot be run gives its reason too.
TEST_P(Mailboxes, AMailfoldersThatCannotRunSaysWhy)
{
	if (machineof(mailboxesbinary()) != machineof("/bin/sh"))
		GTEST_SKIP() << "the program is of another machine: under the emulator a program "
				"that cannot be run is told by the status 127 alone, not by its reason";
	struct Case {
		const char *label;
		const char *beside;  // bin/mailfolders, run with no mode to run it, or none
		bool runs;           // whether the one beside may be run
		bool onpathruns;     // whether the PATH's may be run
		std::string reason;  // "" where the PATH's runs
	};
	const std::string beside = "mailfolders-mailboxes: " + (bin() / "mailfolders").string() + ": ";
	const std::vector<Case> cases = {
		{"no mode to run it", "#!/bin/sh\n", false, true, beside + reason(EACCES)},
		{"no program", "text of no program\n", true, true, beside + reason(ENOEXEC)},
		{"no interpreter", "#!/nonexistent/sh\n", true, true, beside + reason(ENOENT)},
		{"absent", nullptr, true, true, ""},
		{"absent, the PATH's no mode to run it", nullptr, true, false,
		    "mailfolders-mailboxes: mailfolders: " + reason(EACCES)},
	};
	build(store(), {dir("inbox/cur")});
	const fs::path onpathdir = t.path() / "onpath";
	fs::create_directories(onpathdir);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		fs::remove(bin() / "mailfolders");
		if (c.beside != nullptr) {
			std::ofstream(bin() / "mailfolders") << c.beside;
			fs::permissions(bin() / "mailfolders", fs::perms(c.runs ? 0755 : 0644));
		}
		fs::remove(onpathdir / "mailfolders");
		if (c.onpathruns)
			fs::create_symlink(binary(), onpathdir / "mailfolders");
		else
			std::ofstream(onpathdir / "mailfolders") << "#!/bin/sh\n";
		StandIn client = standin();
		auto env = loginenv();
		env["PATH"] = onpathdir.string();
		Told start = tell(client, env);
		// The client runs on, as the configuration leaves it after its
		// start.
		env["MAILFOLDERS_ALL"] = "";
		Told refresh = tell(client, env);
		if (c.reason.empty()) {
			EXPECT_EQ(start.raw.err, "");
			EXPECT_EQ(start.named("mailboxes"), boxes({"inbox"})) << start.list();
			continue;
		}
		EXPECT_EQ(start.raw.err, atstart(c.reason));
		ASSERT_FALSE(start.commands.empty());
		EXPECT_EQ(start.commands.back(), stopped) << start.list();
		EXPECT_EQ(showsonly(refresh, c.reason), "") << refresh.list();
	}
}

// A mailfolders that writes what is no word of a folder (another program
// of that name, or an old one that did not escape its names, or one cut
// short) gives the client its reason, not its words.
TEST_P(Mailboxes, RefusesWhatIsNoWordOfAFolder)
{
	build(store(), {dir("inbox/cur")});
	// A word whose space is missing, and the escapes mailfolders never
	// writes: of a digit past 7 or before 0, of a plain byte, past a byte,
	// of NUL, of a byte the parser takes as it is, cut short.
	for (const char *words : {"+inbox +a;set\\ quit ", "+inbox x ", "+inbox *x ", "+inbox +keep",
		 "+a\\01/ ", "+a\\008 ", "+a\\101 ", "+a\\401 ", "+a\\000 ", "+a\\/ ", "+a\\01 "}) {
		SCOPED_TRACE(words);
		fs::remove(bin() / "mailfolders");
		std::ofstream(bin() / "mailfolders") << "#!/bin/sh\nprintf '%s' '" << words << "'\n";
		fs::permissions(bin() / "mailfolders", fs::perms(0755));
		StandIn client = standin();
		auto env = loginenv();
		Told told = tell(client, env);
		EXPECT_EQ(told.raw.err, atstart("mailfolders-mailboxes: mailfolders wrote what is no word of a folder"));
		EXPECT_FALSE(told.has("mailboxes")) << told.list();
	}
}

// The words of mailfolders are read whole however they come down the pipe,
// a byte at a time included.
TEST_P(Mailboxes, ReadsTheWordsHoweverTheyCome)
{
	build(store(), {dir("inbox/cur")});
	fs::remove(bin() / "mailfolders");
	std::ofstream(bin() / "mailfolders") << "#!/bin/sh\nprintf +; sleep 0.2; printf 'inbox +l'; "
						 "sleep 0.2; printf 'ists '\n";
	fs::permissions(bin() / "mailfolders", fs::perms(0755));
	StandIn client = standin();
	auto env = loginenv();
	Told told = tell(client, env);
	EXPECT_EQ(told.named("mailboxes"), boxes({"inbox", "lists"})) << told.list();
}

// Words that fill the room that holds them to the byte, at the lengths
// where it grows, are read whole (a memory checker sees a byte written past
// the room).
TEST_P(Mailboxes, ReadsWordsThatFillTheirRoomToTheByte)
{
	const fs::path words = t.path() / "words";
	fs::remove(bin() / "mailfolders");
	std::ofstream(bin() / "mailfolders") << "#!/bin/sh\nexec cat '" << words.string() << "'\n";
	fs::permissions(bin() / "mailfolders", fs::perms(0755));
	for (size_t total : {65536u, 131072u}) {
		SCOPED_TRACE(total);
		std::vector<std::string> names;
		std::string text;
		// Words of 100 bytes, and a last one of what is left.
		while (text.size() < total) {
			size_t left = total - text.size();
			std::string name = "f" + std::to_string(names.size());
			name.resize(left > 200 ? 98 : left - 2, 'x');
			names.push_back(name);
			text += "+" + name + " ";
		}
		std::ofstream(words, std::ios::binary | std::ios::trunc) << text;
		StandIn client = standin();
		auto env = loginenv();
		Told told = tell(client, env);
		EXPECT_EQ(told.raw.status, 0) << told.raw.err;
		EXPECT_EQ(told.named("mailboxes"), boxes(names));
	}
}

// The tool's messages and words are read as they come, together, each to
// its end: a tool that writes more to its standard error than a pipe holds
// before its first word does not stall the run, and one pipe closed early
// loses nothing of the other, the words or the reason.
TEST_P(Mailboxes, ReadsTheToolsMessagesAndWordsTogether)
{
	struct Case {
		const char *label;
		std::string script;
		std::string failure;
	};
	const std::string run = std::string("exec '") + binary() + "' \"$@\"";
	const std::string message = "mailfolders: opendir(/x): " + reason(EACCES);
	const std::vector<Case> cases = {
		{"a message more than a pipe holds", "head -c 300000 /dev/zero | tr '\\0' x >&2; " + run, ""},
		{"its standard error closed first", "exec 2>&-; sleep 0.2; " + run, ""},
		{"its standard output closed first",
		    "exec >&-; sleep 0.2; echo '" + message + "' >&2; exit 1", message},
	};
	build(store(), {dir("inbox/cur")});
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		fs::remove(bin() / "mailfolders");
		std::ofstream(bin() / "mailfolders") << "#!/bin/sh\n" << c.script << "\n";
		fs::permissions(bin() / "mailfolders", fs::perms(0755));
		StandIn client = standin();
		auto env = loginenv();
		Told told = tell(client, env);
		EXPECT_EQ(told.raw.status, 0);
		if (c.failure.empty()) {
			EXPECT_EQ(told.named("mailboxes"), boxes({"inbox"})) << told.list();
		} else {
			EXPECT_EQ(told.raw.err, atstart(c.failure));
			EXPECT_FALSE(told.has("mailboxes")) << told.list();
		}
	}
}

// The configuration sourced again (MAILFOLDERS_ALL=start, as the example's
// muttrc sets it, with the client's live token) is a refresh that names
// every folder: a folder removed before it is taken out, and the client
// keeps its token.  A token copied into a configuration is taken alike, and
// the sidebar fills.  A failure is told on the message line, and makes the
// source fail, as on the key.
TEST_P(Mailboxes, TheConfigurationSourcedAgainTakesOutTheFoldersGone)
{
	build(store(), {dir("inbox/cur"), dir("old/cur")});
	StandIn client = standin();
	auto env = loginenv();
	ASSERT_EQ(tell(client, env).named("mailboxes").size(), 2u);
	fs::rename(store() / "old", t.path() / "removed");
	env["MAILFOLDERS_ALL"] = "start";
	Told again = tell(client, env);
	EXPECT_EQ(again.named("unmailboxes"), boxes({"old"})) << again.list();
	EXPECT_EQ(again.named("mailboxes"), boxes({"inbox"})) << again.list();
	EXPECT_FALSE(again.has("set")) << "a new token for a client that has one:\n" << again.list();
	EXPECT_FALSE(again.counts()) << again.list();
	Told same = tell(client, env);
	EXPECT_EQ(same.named("mailboxes"), boxes({"inbox"})) << same.list();
	EXPECT_FALSE(same.has("unmailboxes")) << same.list();

	const fs::path missing = t.path() / "Mial";
	Told failed = tell(client, env, {missing.string()});
	EXPECT_EQ(failed.raw.err, "");
	ASSERT_FALSE(failed.commands.empty());
	EXPECT_EQ(failed.commands.back(), stopped) << failed.list();
	failed.commands.pop_back();
	EXPECT_EQ(showsonly(failed, "mailfolders: opendir(" + missing.string() + "): " +
	    reason(ENOENT)), "") << failed.list();
	env["MAILFOLDERS_ALL"] = "";
	EXPECT_TRUE(tell(client, env).commands.empty());
}

// Runs of one client that overlap (a refresh when idle and a key at once)
// each write a new list of their own: none fails, and the list left is
// whole.
TEST_P(Mailboxes, OverlappingRunsOfOneClientLeaveAWholeList)
{
	build(store(), {dir("inbox/cur")});
	for (int i = 0; i < 50; i++)
		build(store(), {dir("folder" + std::to_string(i) + "/cur")});
	StandIn first = standin();
	auto env = loginenv();
	ASSERT_EQ(tell(first, env).raw.status, 0);
	build(store(), {dir("fresh/cur")});
	std::vector<std::unique_ptr<StandIn>> clients;
	for (int i = 0; i < 4; i++)
		clients.push_back(std::make_unique<StandIn>(shell));
	std::vector<Told> told(clients.size());
	std::vector<std::thread> runs;
	for (size_t i = 0; i < clients.size(); i++)
		runs.emplace_back([&, i] {
			auto mine = env;
			told[i] = Mailboxes::told(clients[i]->run({script().string(), store().string()}, [&] {
				auto e = mine;
				e["MAILFOLDERS_TOKEN"] = e["my_mailfolders"];
				return e;
			}()), mine);
		});
	for (auto &r : runs)
		r.join();
	for (const auto &t : told) {
		EXPECT_EQ(t.raw.status, 0) << t.list();
		EXPECT_EQ(t.raw.err, "") << t.list();
		EXPECT_EQ(t.message(), "") << t.list();
	}
	EXPECT_EQ(filesin(states()), std::vector<std::string>{env["my_mailfolders"]});
	const std::string list = slurp(listof(env));
	EXPECT_NE(list.find((store() / "fresh").string() + std::string(2, '\0')), std::string::npos)
	    << list;
	EXPECT_EQ(list.substr(list.size() - 4), "end\n");
}

// A list that cannot be read is the run's failure, with its cause: taken
// for none, the folders gone since would stay in the client.
TEST_P(Mailboxes, AListThatCannotBeReadFailsTheRun)
{
	if (std::string why = whynofaults(); !why.empty())
		GTEST_SKIP() << why;
	build(store(), {dir("inbox/cur"), dir("old/cur")});
	StandIn client = standin();
	auto env = loginenv();
	ASSERT_EQ(tell(client, env).raw.status, 0);
	const std::string list = slurp(listof(env));
	fs::rename(store() / "old", t.path() / "removed");
	Told told = tellfaulty(client, env, {store().string()}, "read:error=EIO", listof(env).string());
	EXPECT_EQ(showsonly(told, "mailfolders-mailboxes: " + listof(env).string() + ": " +
	    reason(EIO)), "") << told.list();
	EXPECT_EQ(slurp(listof(env)), list);
	EXPECT_EQ(tell(client, env).named("unmailboxes"), boxes({"old"}));
}

// The message is set in the client's variable between double quotes, in
// which the clients expand "$" and run a backquote: both go behind a
// backslash, as do a double quote and a backslash.
TEST_P(Mailboxes, AMessageIsSetAsWritten)
{
	const fs::path odd = t.path() / "a$HOME`b`\"c\\d";
	fs::create_directories(odd);
	StandIn client = standin();
	auto env = loginenv();
	Told told = tell(client, env, {odd.string()});
	// The path's end, which a message cut to fit keeps.
	const std::string escaped = "/a\\$HOME\\`b\\`\\\"c\\\\d\"\n";
	EXPECT_NE(told.raw.out.find("set my_mailfolders_message = \"mailfolders-mailboxes: no folder in "),
	    std::string::npos) << told.list();
	EXPECT_NE(told.raw.out.find(escaped), std::string::npos) << told.list();
	EXPECT_TRUE(fitted(told.message(), "mailfolders-mailboxes: no folder in " + odd.string()))
	    << told.list();
}

// A signal while the tool runs (HUP, INT or TERM) gives the client its
// reason alone, leaves its list as it was and no file behind; a folder
// gone meanwhile goes at the next run.
TEST_P(Mailboxes, ASignalGivesTheReasonAloneAndLeavesNoFile)
{
	build(store(), {dir("inbox/cur"), dir("old/cur")});
	StandIn client = standin();
	auto env = loginenv();
	ASSERT_EQ(tell(client, env).raw.status, 0);
	const std::string list = slurp(listof(env));
	fs::rename(store() / "old", t.path() / "removed");
	const fs::path pidfile = t.path() / "pid";
	const fs::path toolpid = t.path() / "toolpid";
	// A tool that blocks the run far longer than a user waits: the
	// signal ends the run at once all the same.
	fs::remove(bin() / "mailfolders");
	std::ofstream(bin() / "mailfolders") << "#!/bin/sh\necho $$ >'" << toolpid.string()
					    << "'\necho $PPID >'" << pidfile.string()
					    << "'\nexec sleep 30\n";
	fs::permissions(bin() / "mailfolders", fs::perms(0755));
	for (int sig : {SIGHUP, SIGINT, SIGTERM}) {
		SCOPED_TRACE(strsignal(sig));
		fs::remove(pidfile);
		// The stand-in writes its parent's PID, the program's, before
		// it runs the tool; under load that may take long.
		std::thread killer([&] {
			auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
			while (slurp(pidfile).find('\n') == std::string::npos &&
			    std::chrono::steady_clock::now() < deadline)
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
			kill(std::atoi(slurp(pidfile).c_str()), sig);
		});
		auto begun = std::chrono::steady_clock::now();
		Told told = tell(client, env);
		auto waited = std::chrono::steady_clock::now() - begun;
		killer.join();
		kill(std::atoi(slurp(toolpid).c_str()), SIGKILL);
		EXPECT_LT(waited, std::chrono::seconds(20)) << "the run waited for the tool";
		EXPECT_EQ(told.raw.status, 0) << told.list();
		EXPECT_EQ(showsonly(told, "mailfolders-mailboxes: interrupted by signal " +
		    std::to_string(sig)), "") << told.list();
		EXPECT_EQ(filesin(states()), std::vector<std::string>{env["my_mailfolders"]});
		EXPECT_EQ(slurp(listof(env)), list);
	}
	fs::remove(bin() / "mailfolders");
	fs::create_symlink(binary(), bin() / "mailfolders");
	EXPECT_EQ(tell(client, env).named("unmailboxes"), boxes({"old"}));
}

// Started with SIGCHLD ignored, as some wrappers leave it (an ignored
// signal stays ignored across exec), the program still waits for the
// tool's status: the client's first run and a refresh go as ever.
TEST_P(Mailboxes, RunsWithSIGCHLDIgnoredByItsParent)
{
	const std::string perl = onpath("perl");
	if (perl.empty())
		GTEST_SKIP() << "perl is not installed: nothing here starts a program with SIGCHLD ignored";
	const std::vector<std::string> ignoring = {perl, "-e",
		"$SIG{CHLD} = 'IGNORE'; exec @ARGV or die \"$ARGV[0]: $!\""};
	build(store(), {dir("inbox/cur"), dir("old/cur")});
	StandIn client = standin();
	auto env = loginenv();
	Told first = tell(client, env, {store().string()}, ignoring);
	EXPECT_EQ(first.raw.err, "");
	EXPECT_EQ(sorted(first.named("mailboxes")), boxes({"inbox", "old"})) << first.list();
	fs::rename(store() / "old", t.path() / "removed");
	Told again = tell(client, env, {store().string()}, ignoring);
	EXPECT_EQ(again.named("unmailboxes"), boxes({"old"})) << again.list();
	EXPECT_EQ(again.message(), "") << again.list();
}

struct Fault {
	const char *label;
	std::string inject;   // strace's -e inject=...
	bool changed;         // the store changed since the last run
	std::string reason;   // why no list is kept; "" where the run fails
	int status;
};

// What is wrong with told, or "" if it names every folder of names, takes
// none out, and says that the client's list was lost.
std::string namesanew(const Told &told, const std::vector<std::string> &names)
{
	if (told.has("unmailboxes") || sorted(told.named("mailboxes")) != sorted(names))
		return "not every folder named, and none taken out";
	if (told.message() != "mailfolders-mailboxes: list lost: restart the client to take out "
	    "folders gone")
		return "not the message of a list lost";
	return "";
}

// A failed write of the new list, of the commands, of the rename that puts the list in place, or of the mark that
// a list the same as the last is in use: the client gets every command or
// none, never a cut line, and no list stays that is not what it holds.
// Where the list cannot be kept, the client is told the changes, why, and
// a new token, and its last list goes; where the commands or the rename
// fail, the run fails and the last list goes.  The next run names every
// folder and says the list was lost.  Each fault is injected at the system
// call, with the lists below a directory whose name holds what printf
// would read.
TEST_P(Mailboxes, AFailedWriteNeverLeavesTheClientAndItsListApart)
{
	if (std::string why = whynofaults(); !why.empty())
		GTEST_SKIP() << why;
	// The lists below a directory whose name printf would read as its own.
	const fs::path state = t.path() / "100%s%n";
	const fs::path lists = state / "mailfolders";
	fs::create_directories(state);
	const std::string keep = lists.string() + ": ";
	const std::vector<Fault> faults = {
		{"the list's write, ENOSPC", "write:error=ENOSPC:when=1", true, keep + reason(ENOSPC), 0},
		{"the list's write, EIO", "write:error=EIO:when=1", true, keep + reason(EIO), 0},
		{"the commands' write, EIO", "write:error=EIO:when=2", true, "", 1},
		// renameat2 alone where the system has no renameat (arm64).
		{"the list's rename, EIO", "/^renameat2?$:error=EIO", true, "", 1},
		{"the mark of use, EROFS", "utimensat:error=EROFS", false, keep + reason(EROFS), 0},
	};
	const std::vector<std::vector<std::string>> changed = {
		{"unmailboxes", (store() / "old").string()}, {"mailboxes", (store() / "fresh").string()},
		{"push", "<check-stats>"}};
	for (const auto &f : faults) {
		SCOPED_TRACE(f.label);
		fs::remove_all(lists);
		fs::remove_all(store());
		build(store(), {dir("inbox/cur"), dir("old/cur")});
		StandIn client = standin();
		auto env = loginenv();
		env["XDG_STATE_HOME"] = state.string();
		ASSERT_EQ(tell(client, env).named("mailboxes").size(), 2u);
		if (f.changed) {
			fs::rename(store() / "old", t.path() / "removed");
			build(store(), {dir("fresh/cur")});
			fs::remove_all(t.path() / "removed");
		}

		const std::string token = env["my_mailfolders"];
		Told faulty = tellfaulty(client, env, {store().string()}, f.inject);
		EXPECT_EQ(faulty.raw.status, f.status) << faulty.list();
		// A client that took no command, or whose list could not be
		// put in place, is gone or told: nothing goes below its screen,
		// and the status says it.
		if (!f.reason.empty()) {
			EXPECT_TRUE(fitted(faulty.message(), "mailfolders-mailboxes: no list kept: " +
			    f.reason)) << faulty.list();
			EXPECT_NE(env["my_mailfolders"], token) << faulty.list();
			if (f.changed) {
				EXPECT_EQ(faulty.named("unmailboxes"), boxes({"old"})) << faulty.list();
				EXPECT_EQ(faulty.named("mailboxes"), boxes({"fresh"})) << faulty.list();
			}
		} else if (f.inject.rfind("write", 0) == 0) {
			EXPECT_TRUE(faulty.commands.empty() && faulty.raw.out.empty()) << faulty.list();
		} else {
			EXPECT_EQ(faulty.commands, changed) << faulty.list();
		}
		EXPECT_EQ(faulty.raw.err, "");
		EXPECT_TRUE(filesin(lists).empty()) << "a list left that the client does not hold";

		Told after = tell(client, env);
		EXPECT_EQ(namesanew(after, boxes({"inbox", f.changed ? "fresh" : "old"})), "")
		    << after.list();
		EXPECT_EQ(filesin(lists), std::vector<std::string>{env["my_mailfolders"]});
	}

	// In the place of the list, what is not a plain file of the user's:
	// the client is told, at once, whatever it is (a FIFO blocks no
	// run), and nothing there is replaced.
	struct Planted {
		const char *label;
		std::function<void(const fs::path &)> plant;
	};
	const std::vector<Planted> planted = {
		{"a directory", [](const fs::path &p) { fs::create_directory(p); }},
		{"a FIFO", [](const fs::path &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
		{"another user's file", [](const fs::path &p) {
			 std::ofstream(p) << "mailfolders-mailboxes list 1\nend\n";
			 ASSERT_EQ(chown(p.c_str(), nobody, nobody), 0);
		 }},
	};
	for (const auto &p : planted) {
		SCOPED_TRACE(p.label);
		if (std::string(p.label) == "another user's file" && getuid() != 0)
			continue;  // only root can give a file to another user
		fs::remove_all(lists);
		StandIn client = standin();
		auto env = loginenv();
		env["XDG_STATE_HOME"] = state.string();
		ASSERT_EQ(tell(client, env).raw.status, 0);
		const fs::path mine = lists / env["my_mailfolders"];
		fs::remove(mine);
		p.plant(mine);
		const auto kind = fs::symlink_status(mine).type();
		Told told = tell(client, env);
		EXPECT_EQ(showsonly(told, "mailfolders-mailboxes: " + mine.string() +
		    " is not a plain file of the user's"), "") << told.list();
		EXPECT_EQ(fs::symlink_status(mine).type(), kind);
		EXPECT_EQ(filesin(lists), std::vector<std::string>{env["my_mailfolders"]});
	}
}

// A run of the tool that cannot start, for want of a pipe or a process,
// gives the reason with the tool's path, and the list stays; the PATH's
// tool too, whatever the reason (EPERM, not only EACCES, is no "not
// found").
TEST_P(Mailboxes, AToolThatCannotStartSaysWhy)
{
	if (std::string why = whynofaults(); !why.empty())
		GTEST_SKIP() << why;
	if (machineof(mailboxesbinary()) != machineof("/bin/sh"))
		GTEST_SKIP() << "the program is of another machine: strace would fail the emulator's "
				"own pipes and threads, not the program's";
	build(store(), {dir("inbox/cur")});
	const std::string tool = "mailfolders-mailboxes: " + (bin() / "mailfolders").string() + ": ";
	const std::vector<Fault> faults = {
		{"the pipe of the words", "pipe2:error=EMFILE:when=1", true, tool + reason(EMFILE), 0},
		{"the pipe of the messages", "pipe2:error=EMFILE:when=2", true, tool + reason(EMFILE), 0},
		// clone where the C library has no clone3, or makes a process
		// with the one it has.
		{"the process", "clone,clone3:error=EAGAIN", true, tool + reason(EAGAIN), 0},
	};
	StandIn client = standin();
	auto env = loginenv();
	ASSERT_EQ(tell(client, env).named("mailboxes"), boxes({"inbox"}));
	const std::string list = slurp(listof(env));
	build(store(), {dir("fresh/cur")});
	for (const auto &f : faults) {
		SCOPED_TRACE(f.label);
		Told faulty = tellfaulty(client, env, {store().string()}, f.inject);
		EXPECT_EQ(faulty.raw.status, f.status) << faulty.list();
		EXPECT_EQ(showsonly(faulty, f.reason), "") << faulty.list();
		EXPECT_EQ(slurp(listof(env)), list) << "the list changed";
	}
	// Run by its name alone, it runs the PATH's mailfolders: a process
	// that cannot be made is told by its reason, not as a tool not found.
	line = "mailfolders-mailboxes";
	Told byname = tellfaulty(client, env, {store().string()}, "clone,clone3:error=EPERM");
	EXPECT_EQ(showsonly(byname, "mailfolders-mailboxes: mailfolders: " + reason(EPERM)), "")
	    << byname.list();
}

// A client that goes away without reading (it was killed mid-refresh)
// leaves no list behind, new or last: the run sees its write fail, not a
// signal that would end it there.
TEST_P(Mailboxes, AClientGoneLeavesNoList)
{
	build(store(), {dir("inbox/cur")});
	StandIn client = standin();
	auto env = loginenv();
	ASSERT_EQ(tell(client, env).raw.status, 0);
	build(store(), {dir("fresh/cur")});
	// The reader of its output has exited before the program starts.
	auto gone = env;
	gone["MAILFOLDERS_TOKEN"] = env["my_mailfolders"];
	client.run({"/bin/sh", "-c", "{ sleep 0.5; exec \"$@\"; } | true", "sh", script().string(),
	    store().string()}, gone);
	EXPECT_TRUE(filesin(states()).empty());
}

// A run killed before its new list takes the last one's place leaves it
// under a name of its own run, TOKEN.PID.new, which any client's run
// removes once it is six weeks old.
TEST_P(Mailboxes, ANewListAKilledRunLeftGoesAfterSixWeeks)
{
	if (std::string why = whynofaults(); !why.empty())
		GTEST_SKIP() << why;
	build(store(), {dir("inbox/cur")});
	StandIn client = standin();
	auto env = loginenv();
	ASSERT_EQ(tell(client, env).raw.status, 0);
	build(store(), {dir("fresh/cur")});
	// renameat2 alone where the system has no renameat (arm64).
	tellfaulty(client, env, {store().string()}, "/^renameat2?$:signal=KILL");
	const std::vector<std::string> left = filesin(states());
	ASSERT_EQ(left.size(), 2u);
	const std::string token = env["my_mailfolders"];
	const std::string pending = left[0] == token ? left[1] : left[0];
	EXPECT_EQ(pending.compare(0, token.size() + 1, token + "."), 0) << pending;
	EXPECT_GT(pending.size(), token.size() + 5) << pending;
	EXPECT_EQ(pending.find_first_not_of("0123456789", token.size() + 1), pending.size() - 4)
	    << pending;
	EXPECT_EQ(pending.substr(pending.size() - 4), ".new") << pending;

	age(states() / pending, sixweeks + 1);
	StandIn other = standin();
	auto otherenv = loginenv();
	ASSERT_EQ(tell(other, otherenv).raw.status, 0);
	EXPECT_FALSE(fs::exists(states() / pending)) << pending;
	EXPECT_TRUE(fs::exists(states() / token));
}

// A change of stores whose list cannot be written goes through, and says
// that no list is kept; one whose commands the client does not take
// fails.  Either way no list is left that the client does not hold, and
// the next run names every folder of the stores now named.
TEST_P(Mailboxes, AChangeOfStoresLeavesNoListTheClientDoesNotHold)
{
	if (std::string why = whynofaults(); !why.empty())
		GTEST_SKIP() << why;
	const fs::path work = t.path() / "Work";
	build(store(), {dir("inbox/cur")});
	build(work, {dir("proj/cur")});
	const std::string keep = states().string() + ": ";
	const std::vector<Fault> faults = {
		{"the list's write, ENOSPC", "write:error=ENOSPC:when=1", true, keep + reason(ENOSPC), 0},
		{"the commands' write, EIO", "write:error=EIO:when=2", true, "", 1},
	};
	for (const auto &f : faults) {
		SCOPED_TRACE(f.label);
		StandIn client = standin();
		auto env = loginenv();
		ASSERT_EQ(tell(client, env).named("mailboxes"), boxes({"inbox"}));

		const fs::path last = listof(env);
		env["MAILFOLDERS_ALL"] = "yes";
		Told faulty = tellfaulty(client, env, {work.string()}, f.inject);
		EXPECT_EQ(faulty.raw.status, f.status) << faulty.list();
		if (!f.reason.empty()) {
			EXPECT_EQ(faulty.named("unmailboxes"), boxes({"inbox"})) << faulty.list();
			EXPECT_EQ(faulty.named("mailboxes"), boxesin(work, {"proj"})) << faulty.list();
			EXPECT_FALSE(faulty.has("mailfolders-failed")) << faulty.list();
			EXPECT_TRUE(fitted(faulty.message(), "mailfolders-mailboxes: no list kept: " +
			    f.reason)) << faulty.list();
		} else {
			EXPECT_TRUE(faulty.raw.out.empty()) << faulty.list();
		}
		EXPECT_FALSE(fs::exists(last)) << "a list left that the client does not hold";
		EXPECT_FALSE(fs::exists(listof(env))) << "a list left that the client does not hold";

		Told after = tell(client, env, {work.string()});
		env["MAILFOLDERS_ALL"] = "";
		EXPECT_EQ(namesanew(after, boxesin(work, {"proj"})), "") << after.list();
	}
}

// A list removed, or that is not one whole (a path empty or relative, a
// file cut short, bytes of any kind, 3.1's list, a first line that sorts
// before or after this version's), is lost: the run sends none of its
// folders, takes nothing out of the client (its own mailboxes stay), names
// every folder again, says the list was lost, and a whole list takes its
// place.
TEST_P(Mailboxes, AListThatDoesNotParseCountsAsNone)
{
	build(store(), {dir("inbox/cur"), dir("old/cur")});
	const std::string s = store().string();
	const std::string head = "mailfolders-mailboxes list 2\n";
	// A folder's record: its path, and the path it resolved to where that
	// differs, each ended by a NUL.
	const auto record = [](const std::string &path, const std::string &resolved = "") {
		return path + std::string(1, '\0') + resolved + std::string(1, '\0');
	};
	// The folders stand in the list in the order the directory lists them.
	const std::string inboxfirst = head + record(s + "/inbox") + record(s + "/old") + "end\n";
	const std::string oldfirst = head + record(s + "/old") + record(s + "/inbox") + "end\n";
	const std::string one = head + record(s + "/old") + "end\n";
	struct Bad {
		const char *label;
		std::string text;
	};
	const std::vector<Bad> bad = {
		{"removed", "(removed)"},
		{"empty", ""},
		{"an empty path", head + record("") + record(s + "/old") + "end\n"},
		{"cut before its end", head + record(s + "/old")},
		{"cut within a path", head + s + "/ol"},
		{"cut between a folder's paths", head + s + "/old" + std::string(1, '\0')},
		{"cut within its end", head + record(s + "/old") + "end"},
		{"other bytes", std::string("\0\xff\x01mailfolders\n", 15)},
		{"3.1's list", "mailfolders-mailboxes list 1\n" + s + "/old\nend\n"},
		{"3.1's first line", "mailfolders-mailboxes list 1\n" + record(s + "/old") + "end\n"},
		{"a later first line", "mailfolders-mailboxes list 3\n" + record(s + "/old") + "end\n"},
		{"a first line run on", "mailfolders-mailboxes list 2 " + record(s + "/old") + "end\n"},
		{"lines of paths", head + s + "/old\n" + s + "/inbox\nend\n"},
		{"a relative path", head + record("old") + "end\n"},
		{"a relative resolved path", head + record(s + "/old", "old") + "end\n"},
		// One byte, and one that sorts before "/".
		{"the resolved path \".\"", head + record(s + "/old", ".") + "end\n"},
		{"a resolved path that is the path", head + record(s + "/old", s + "/old") + "end\n"},
		{"a folder of one path", head + s + "/old" + std::string(1, '\0') + "end\n"},
		{"more after its end", one + record(s + "/old")},
		{"a line after its end", one + "\n"},
	};
	for (const auto &b : bad) {
		SCOPED_TRACE(b.label);
		fs::remove_all(store());
		build(store(), {dir("inbox/cur"), dir("old/cur")});
		StandIn client = standin();
		auto env = loginenv();
		ASSERT_EQ(tell(client, env).raw.status, 0);
		const std::string first = slurp(listof(env));
		ASSERT_TRUE(first == inboxfirst || first == oldfirst) << first;
		if (b.text == "(removed)")
			fs::remove(listof(env));
		else
			std::ofstream(listof(env), std::ios::binary | std::ios::trunc) << b.text;
		fs::rename(store() / "old", t.path() / "removed");
		fs::remove_all(t.path() / "removed");
		Told told = tell(client, env);
		EXPECT_EQ(told.raw.status, 0) << told.list();
		EXPECT_EQ(told.raw.err, "");
		EXPECT_EQ(namesanew(told, {s + "/inbox"}), "") << told.list();
		EXPECT_TRUE(told.counts()) << told.list();
		EXPECT_EQ(slurp(listof(env)), head + record(s + "/inbox") + "end\n");
	}
}

// The root directory, where it is a store that holds "cur", is the mailbox
// "/": a list that holds it is whole, and the next run that does not list
// it takes it out and leaves the rest as they are.
TEST_P(Mailboxes, AListThatHoldsTheRootIsReadBack)
{
	build(store(), {dir("inbox/cur")});
	const std::string s = store().string();
	StandIn client = standin();
	auto env = loginenv();
	ASSERT_EQ(tell(client, env).raw.status, 0);
	const std::string nul(1, '\0');
	std::ofstream(listof(env), std::ios::binary | std::ios::trunc)
	    << "mailfolders-mailboxes list 2\n/" + nul + nul + s + "/inbox" + nul + nul + "end\n";
	Told told = tell(client, env);
	EXPECT_EQ(told.raw.status, 0) << told.list();
	EXPECT_EQ(told.commands, (std::vector<std::vector<std::string>>{{"unmailboxes", "/"}}))
	    << told.list();
}

// The root directory named as a store (a container whose root is the
// Maildir): the root is the folder "/", and the others are named one slash
// below it.  A script stands in for mailfolders, which would walk the
// whole system.
TEST_P(Mailboxes, TheRootAsAStoreNamesItsFoldersOneSlashBelow)
{
	fs::remove(bin() / "mailfolders");
	std::ofstream(bin() / "mailfolders") << "#!/bin/sh\n[ \"$1\" = / ] && printf '%s' '+ +inbox '\n";
	fs::permissions(bin() / "mailfolders", fs::perms(0755));
	StandIn client = standin();
	auto env = loginenv();
	Told told = tell(client, env, {"/"});
	EXPECT_EQ(told.raw.err, "");
	EXPECT_EQ(told.named("mailboxes"), (std::vector<std::string>{"/", "/inbox"})) << told.list();
}

// A store directly in the root directory, a name of one byte: its folders
// are named below it, and once it is gone whole, nothing of its path left
// but the root, they are taken out by the paths the list holds alone.
TEST_P(Mailboxes, AStoreInTheRootDirectory)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "only root makes a directory in /";
	// One run of this test at a time, the other shells' included: a name
	// freed when the store goes must not be taken by another run, whose
	// store this one would then remove.
	const int root = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	ASSERT_NE(root, -1) << reason(errno);
	std::shared_ptr<void> unlocked(nullptr, [root](void *) { close(root); });
	ASSERT_EQ(flock(root, LOCK_EX), 0) << reason(errno);
	fs::path top;
	int error = EEXIST;
	for (char c = 'a'; c <= 'z' && top.empty() && error == EEXIST; c++) {
		if (mkdir(("/" + std::string(1, c)).c_str(), 0700) == 0)
			top = "/" + std::string(1, c);
		error = errno;
	}
	if (top.empty())
		GTEST_SKIP() << "no directory of a one-letter name can be made in /: " << reason(error);
	std::shared_ptr<void> removed(nullptr, [&top](void *) { fs::remove_all(top); });
	build(top, {dir("inbox/cur"), dir("lists/dev/cur")});
	build(store(), {dir("inbox/cur")});
	StandIn client = standin();
	auto env = loginenv();
	Told first = tell(client, env, {top.string()});
	EXPECT_EQ(sorted(first.named("mailboxes")), sorted(boxesin(top, {"inbox", "lists/dev"})))
	    << first.list();
	fs::remove_all(top);
	Told gone = tell(client, env);
	EXPECT_EQ(gone.raw.status, 0) << gone.raw.err;
	EXPECT_EQ(sorted(gone.named("unmailboxes")), sorted(boxesin(top, {"inbox", "lists/dev"})))
	    << gone.list();
	EXPECT_EQ(gone.named("mailboxes"), boxes({"inbox"})) << gone.list();
}

// A store that holds no folder yet (a new account before its first sync)
// lets the client start: the other stores' folders are listed and the
// reason is shown, not stopped at; it is shown at every run while the
// store is empty, and no more once a folder is listed (the next key
// clears the line: an "echo" to clear it would make the client wait).
TEST_P(Mailboxes, AStoreWithNoFolderLetsTheClientStartAndTheMessageGoes)
{
	const fs::path fresh = t.path() / "New";
	build(store(), {dir("inbox/cur")});
	fs::create_directories(fresh);
	const std::vector<std::string> both = {store().string(), fresh.string()};
	const std::string message = "mailfolders-mailboxes: no folder in " + fresh.string();
	StandIn client = standin();
	auto env = loginenv();
	Told start = tell(client, env, both);
	EXPECT_EQ(start.raw.err, "");
	EXPECT_EQ(start.named("mailboxes"), boxes({"inbox"})) << start.list();
	EXPECT_TRUE(fitted(start.message(), message)) << start.list();
	EXPECT_EQ(start.commands.back().front(), "push") << start.list();

	Told again = tell(client, env, both);
	EXPECT_EQ(showsonly(again, message), "") << again.list();

	// Two stores without a folder: the message names the first, in the
	// order they are named.
	const fs::path other = t.path() / "Other";
	fs::create_directories(other);
	Told two = tell(client, env, {store().string(), fresh.string(), other.string()});
	EXPECT_EQ(showsonly(two, message), "") << two.list();

	// A store's long path is cut in its middle, so that the message fits.
	const fs::path empty = t.path() / std::string(100, 'x');
	fs::create_directories(empty);
	Told cut = tell(client, env, {store().string(), empty.string()});
	const std::string before = "mailfolders-mailboxes: no folder in ";
	const std::string path = empty.string();
	const size_t room = 79 - before.size() - 3;
	EXPECT_EQ(cut.message(), before + path.substr(0, room / 3) + "..." +
	    path.substr(path.size() - (room - room / 3))) << cut.list();

	build(fresh, {dir("INBOX/cur")});
	Told listed = tell(client, env, both);
	EXPECT_EQ(listed.commands, (std::vector<std::vector<std::string>>{
		{"mailboxes", (fresh / "INBOX").string()}, {"push", "<check-stats>"}}))
	    << listed.list();
	EXPECT_TRUE(tell(client, env, both).commands.empty());
}

// A configuration of an earlier version, 2.7.0 (which hands nothing
// over), 2.8.0 or 2.9.0 (which hand over a token of their own), with this
// program: every folder is named at every run, so none is lost, none is
// ever taken out, no list is kept, and every run says which files to copy,
// so that a folder removed stays no silent while.
TEST_P(Mailboxes, AConfigurationOfAnEarlierVersionLosesNoFolder)
{
	build(store(), {dir("inbox/cur"), dir("old/cur")});
	const std::string message =
	    "mailfolders-mailboxes: no list kept: run by hand, or by an old mailboxes.rc";
	const std::map<std::string, std::map<std::string, std::string>> versions = {
		{"2.7.0", {}},
		{"2.8.0", {{"MAILFOLDERS_CLIENT", "0123456789abcdef0123456789abcdef"}}},
		{"2.9.0", {{"MAILFOLDERS_CLIENT", "0123456789abcdef0123456789abcdef"},
			      {"MAILFOLDERS_ACCOUNT", "~/.config/mailfolders/mailfolders.rc"}}},
	};
	for (const auto &[version, handed] : versions) {
		SCOPED_TRACE(version);
		fs::remove_all(store() / "old");
		build(store(), {dir("old/cur")});
		StandIn client = standin();
		auto env = loginenv();
		env.insert(handed.begin(), handed.end());
		for (int run = 0; run < 2; run++) {
			Told told = Mailboxes::told(client.run({script().string(), store().string()}, env), env);
			EXPECT_EQ(told.raw.err, "");
			EXPECT_EQ(sorted(told.named("mailboxes")),
			    run == 0 ? sorted(boxes({"inbox", "old"})) : boxes({"inbox"})) << told.list();
			EXPECT_FALSE(told.has("unmailboxes")) << told.list();
			EXPECT_FALSE(told.has("set") && told.message().empty()) << told.list();
			EXPECT_EQ(told.message(), message) << told.list();
			fs::remove_all(store() / "old");
		}
		EXPECT_FALSE(fs::exists(t.path() / ".local")) << "a list was kept";
	}
}

// A signal while the commands are written waits until all are: a client
// that reads them slowly still gets every one, and the list is put in
// place.
TEST_P(Mailboxes, ASignalWhileTheCommandsAreWrittenWaitsForTheirEnd)
{
	if (GetParam().label != "Dash")
		GTEST_SKIP() << "the signals do not hang on the shell: dash's run holds them";
	std::vector<Node> tree;
	for (int i = 0; i < 2000; i++)
		tree.push_back(dir("lists/a-list-of-a-long-enough-name-" + std::to_string(i) + "/cur"));
	build(store(), tree);
	for (int sig : {SIGHUP, SIGINT, SIGTERM}) {
		SCOPED_TRACE(strsignal(sig));
		fs::remove_all(t.path() / ".local");
		int out[2];
		ASSERT_EQ(pipe(out), 0);
		pid_t pid = fork();
		ASSERT_NE(pid, -1);
		if (pid == 0) {
			dup2(out[1], 1);
			close(out[0]);
			close(out[1]);
			setenv("HOME", t.str().c_str(), 1);
			unsetenv("XDG_STATE_HOME");
			setenv("MAILFOLDERS_TOKEN", "", 1);
			execl(script().c_str(), script().c_str(), store().c_str(), (char *)nullptr);
			_exit(127);
		}
		close(out[1]);
		// Over 100 KB of commands fill the pipe: the program waits in
		// its write when the signal comes.
		std::string got(4096, '\0');
		ssize_t n = read(out[0], got.data(), got.size());
		ASSERT_GT(n, 0);
		got.resize(static_cast<size_t>(n));
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		kill(pid, sig);
		char buf[65536];
		while ((n = read(out[0], buf, sizeof buf)) > 0)
			got.append(buf, static_cast<size_t>(n));
		close(out[0]);
		int status;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
		std::istringstream lines(got);
		size_t boxes = 0;
		for (std::string line; std::getline(lines, line);)
			boxes += line.rfind("mailboxes ", 0) == 0 ? 1 : 0;
		EXPECT_EQ(boxes, 2000u);
		EXPECT_EQ(got.back(), '\n');
		const std::vector<std::string> kept = filesin(states());
		ASSERT_EQ(kept.size(), 1u) << "the list was not put in place";
		EXPECT_TRUE(istokenname(kept[0])) << kept[0];
	}
}

// A store of 10,000 folders: the list is whole, one removed goes, and
// what the client keeps in its variables stays short.
TEST_P(Mailboxes, AtSizeTenThousandFolders)
{
	if (GetParam().label != "Dash")
		GTEST_SKIP() << "the size does not hang on the shell: dash's run holds it";
	std::vector<Node> tree;
	for (int i = 0; i < 10000; i++)
		tree.push_back(dir("lists/list-" + std::to_string(i) + "/cur"));
	build(store(), tree);
	StandIn client = standin();
	auto env = loginenv();
	Told first = tell(client, env);
	ASSERT_EQ(first.raw.err, "");
	const std::vector<std::string> listed = first.named("mailboxes");
	ASSERT_EQ(listed.size(), 10000u);
	EXPECT_EQ(env["my_mailfolders"].size(), 32u);
	fs::rename(listed[5000], t.path() / "removed");
	Told again = tell(client, env);
	EXPECT_EQ(again.named("unmailboxes"), std::vector<std::string>{listed[5000]});
	EXPECT_FALSE(again.has("mailboxes"));
}

INSTANTIATE_TEST_SUITE_P(Shells, Mailboxes, ::testing::ValuesIn(shells), ByLabel());

// The example's mailboxes.rc tells the client when the program did not
// run or died without a word, in any shell a system's sh may be: at its
// start an unknown command that names the cause stops it below the shell's
// own message; later its message line names the cause, and the shell's
// message stays off the client's screen.  A run that ended, told or not,
// adds nothing.
TEST(MailboxesLine, TellsTheClientWhenTheProgramDidNotRunOrDied)
{
	const std::string command = examplerun();
	ASSERT_FALSE(command.empty()) << "examples/mailboxes.rc has no line that runs the program";
	TempDir t;
	const fs::path bin = t.path() / "bin";
	fs::create_directories(bin);
	struct Case {
		const char *label, *script, *told;
	};
	const std::vector<Case> cases = {
		{"told", "echo 'set x = 1'", "set x = 1\n"},
		{"gone", "exit 1", ""},
		{"killed", "kill -KILL $$", "mailfolders-mailboxes-killed-by-SIGKILL\n"},
		{"crashed", "kill -SEGV $$", "mailfolders-mailboxes-killed-by-SIGSEGV\n"},
		{"not found", nullptr, "mailfolders-mailboxes-not-found\n"},
	};
	// Each run as the system's sh, by that name, as the clients run it.
	for (const std::string sh : {"dash", "bash", "busybox", "zsh", "mksh", "ksh93"}) {
		const std::string shell = onpath(sh);
		if (shell.empty())
			continue;
		for (const auto &c : cases) {
			fs::remove(bin / "mailfolders-mailboxes");
			if (c.script != nullptr) {
				std::ofstream(bin / "mailfolders-mailboxes") << "#!/bin/sh\n" << c.script << "\n";
				fs::permissions(bin / "mailfolders-mailboxes", fs::perms(0755));
			}
			for (const std::string all : {"start", ""}) {
				SCOPED_TRACE(sh + ", " + c.label + ", MAILFOLDERS_ALL=" + all);
				Invocation inv{{"sh", "-c", command}};
				inv.program = shell;
				inv.env = {{"PATH", bin.string() + ":/usr/bin:/bin"}, {"HOME", t.str()},
					{"MAILFOLDERS_ALL", all}, {"MAILFOLDERS_STORES", "/a:/b"}};
				Result r = run(inv);
				EXPECT_EQ(r.status, 0);
				const bool start = all == "start";
				const std::string told = c.told;
				const bool cause = told.rfind("mailfolders-mailboxes-", 0) == 0;
				EXPECT_EQ(r.out, (cause && !start ? "echo " : "") + told);
				if (!start) {
					EXPECT_EQ(r.err, "");
				} else if (std::string(c.label) == "not found") {
					EXPECT_NE(r.err.find("not found"), std::string::npos) << r.err;
				}
			}
		}
	}
}

}  // namespace
}  // namespace mftest
