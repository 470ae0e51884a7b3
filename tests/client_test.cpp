// SPDX-License-Identifier: ISC
// End to end, in the mail clients the words are made for: mutt and neomutt
// run in a tmux session of their own and read the words through the plain
// "mailboxes `mailfolders STORE`" line and through the example
// configuration in examples/ (muttrc, neomuttrc, mailboxes.rc), as a user
// installs it in ~/.config/mailfolders/ for the store ~/Mail.  Through
// either, their sidebar must list every folder of a store of hostile names
// exactly once, under its true name, while nothing hidden in a name is run.
// Through the example configuration, a store the tool fails on must stop
// the client before its screen starts, showing the tool's message and
// waiting for a key; F5 must replace the list with the store's folders as
// they are now, or keep the list whole and report an error when the tool
// fails; neomutt must do the same by itself when idle; and the README's
// lines for several stores and accounts must do what it says.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "harness.h"

namespace mftest {
namespace {

// Folder names as an IMAP server or a mail filter may make them
// (hostilenames()).  The folder at index i holds i + 1 new messages: the
// count the client shows in a sidebar row is worked out from the folder it
// opened, so it tells which folder the row is, and that the client found
// it under its true name, whatever glyphs the client draws for the name's
// bytes.
const std::vector<std::string> hostile = hostilenames();

// What separates the count from the name, and ends the name, in each
// sidebar row; no name above holds it.
const std::string mark = "@@";

// What the sidebar row of a folder begins with, after the count and the
// mark: the name and the mark behind it, or, for a name with a control
// byte, the name up to that byte.  Clients draw control bytes their own
// way: mutt 2.x and neomutt 20220429 as "?" (a tab as a blank), neomutt
// 2025 and later nothing of the row from there on.
std::string rowstart(const std::string &name)
{
	std::string s;
	for (char c : name) {
		auto b = static_cast<unsigned char>(c);
		if (b < 0x20 || b == 0x7f)
			return s;
		s += c;
	}
	return s + mark;
}

// The sidebar's rows on a screen: the count each row shows, to what
// follows it in each row that shows it.
std::map<std::string, std::vector<std::string>> sidebar(const std::string &screen)
{
	std::map<std::string, std::vector<std::string>> rows;
	size_t start = 0;
	while (start < screen.size()) {
		size_t end = std::min(screen.find('\n', start), screen.size());
		std::string line = screen.substr(start, end - start);
		start = end + 1;
		size_t at = line.find(mark);
		if (at != std::string::npos)
			rows[line.substr(0, at)].push_back(line.substr(at + mark.size()));
	}
	return rows;
}

// Folders, each by the number of messages it holds.
using Folders = std::map<int, std::string>;

// What is wrong with the sidebar's rows, or "" if every folder has exactly
// one row, with its own count and its name, and there is no other.
std::string unlisted(const std::map<std::string, std::vector<std::string>> &rows,
    const Folders &folders)
{
	std::ostringstream wrong;
	size_t found = 0;
	for (const auto &[messages, name] : folders) {
		std::string count = std::to_string(messages);
		auto row = rows.find(count);
		if (row == rows.end()) {
			wrong << "no row with the count " << count << " of \"" << name << "\"\n";
			continue;
		}
		found++;
		if (row->second.size() != 1)
			wrong << row->second.size() << " rows with the count " << count << "\n";
		else if (row->second[0].compare(0, rowstart(name).size(), rowstart(name)) != 0)
			wrong << "the row with the count " << count << " does not name \"" << name
			      << "\": " << row->second[0] << "\n";
	}
	if (rows.size() != found)
		wrong << rows.size() - found << " rows of mailboxes that are no folder of the store\n";
	return wrong.str();
}

// The nodes of a store of the given folders, each with its new messages.
std::vector<Node> storetree(const Folders &folders)
{
	std::vector<Node> tree;
	for (const auto &[messages, name] : folders) {
		tree.push_back(dir(name + "/cur"));
		tree.push_back(dir(name + "/tmp"));
		for (int m = 1; m <= messages; m++)
			tree.push_back(file(name + "/new/1765000000.M" + std::to_string(m) + "P1.test"));
	}
	return tree;
}

// A folder of messages that were all read: nothing in it is new mail.
std::vector<Node> readfolder(const std::string &name, int messages)
{
	std::vector<Node> tree = {dir(name + "/new"), dir(name + "/tmp")};
	for (int m = 1; m <= messages; m++)
		tree.push_back(file(name + "/cur/1765000000.M" + std::to_string(m) + "P1.test:2,S"));
	return tree;
}

// Waits, a few seconds at most, for process pid to be gone or a zombie.
void awaitexit(const std::string &pid)
{
	for (int i = 0; i < 100; i++) {
		std::ifstream stat("/proc/" + pid + "/stat");
		std::string line;
		if (!std::getline(stat, line))
			return;
		size_t paren = line.rfind(')');
		if (paren != std::string::npos && line.compare(paren, 3, ") Z") == 0)
			return;
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
}

// A tmux server of the test's own, on a socket in its temporary directory,
// killed with whatever runs in it when the object goes.
class Tmux {
public:
	// helper: whether mailfolders-mailboxes is on the PATH.
	Tmux(std::string program, const fs::path &dir, bool helper = true)
	    : program_(std::move(program)), dir_(dir)
	{
		// The programs under test, on the PATH as installed.
		fs::create_directories(dir_ / "tools");
		if (!fs::exists(dir_ / "tools" / "mailfolders"))
			fs::create_symlink(binary(), dir_ / "tools" / "mailfolders");
		if (helper && !fs::exists(dir_ / "tools" / "mailfolders-mailboxes"))
			fs::create_symlink(mailboxesbinary(), dir_ / "tools" / "mailfolders-mailboxes");
		// Keep the pane, and its last screen, if the client exits.
		std::ofstream(dir_ / "tmux.conf") << "set -g remain-on-exit on\n";
	}
	// The server and the client in it outlive kill-server for a moment;
	// wait for them, so that nothing holds the fixture's file system.
	~Tmux()
	{
		std::string pid = tmux({"display-message", "-p", "#{pid} #{pane_pid}"}).out;
		tmux({"kill-server"});
		std::istringstream pids(pid);
		for (std::string p; pids >> p;)
			awaitexit(p);
	}
	Tmux(const Tmux &) = delete;
	Tmux &operator=(const Tmux &) = delete;

	Result tmux(std::vector<std::string> args) const
	{
		std::vector<std::string> argv = {"tmux", "-L", "mailfolders", "-f",
			(dir_ / "tmux.conf").string()};
		argv.insert(argv.end(), args.begin(), args.end());
		Invocation inv{argv};
		inv.program = program_;
		// The example configuration runs "mailfolders-mailboxes" and
		// "mailfolders" from the PATH: the fixture's own bin (where a
		// test may put a stand-in), then the programs under test come
		// first there.  The lists of mailfolders-mailboxes go to the
		// fixture's home.
		const char *path = getenv("PATH");
		inv.env = {{"TMUX_TMPDIR", dir_.string()}, {"TMUX", ""},
			   {"HOME", (dir_ / "home").string()}, {"LC_ALL", "C.UTF-8"},
			   {"TERM", "xterm"}, {"XDG_STATE_HOME", ""},
			   {"PATH", (dir_ / "bin").string() + ":" + (dir_ / "tools").string() + ":" +
				(path != nullptr ? path : "/usr/bin:/bin")}};
		return run(inv);
	}

private:
	std::string program_;
	fs::path dir_;
};

// The fixture's home directory, and the store in it, ~/Mail, which the
// example configuration names.
fs::path homeof(const TempDir &t) { return t.path() / "home"; }
fs::path storeof(const TempDir &t) { return homeof(t) / "Mail"; }

// How a config file hands the words to the client.
enum class Line { Backtick, Example };

// The config file of a test: the mailboxes through the plain backtick line
// or through the example configuration (neomutt's, with its refresh when
// idle, for neomutt) of the stores given (my_mailfolders_stores, unset
// where ""), then a sidebar row for each mailbox that shows its message
// count and its name, then the test's own lines.
fs::path writemuttrc(const TempDir &t, const std::string &client, Line form,
    const std::string &extra = "", const std::string &folder = "",
    const std::string &stores = "~/Mail")
{
	fs::path config = homeof(t) / ".config" / "mailfolders";
	fs::create_directories(config);
	std::ofstream rc(t.path() / "muttrc");
	if (form == Line::Example) {
		for (const char *name : examplefiles)
			fs::copy_file(fs::path(MAILFOLDERS_EXAMPLES) / name, config / name);
		// The user's own "folder" and stores, as the README says to
		// set them.
		rc << "set folder=" << (folder.empty() ? storeof(t).string() : folder) << "\n";
		if (!stores.empty())
			rc << "set my_mailfolders_stores = " << stores << "\n";
		rc << "source " << (config / (client == "neomutt" ? "neomuttrc" : "muttrc")).string()
		   << "\n";
	} else {
		rc << "set folder=" << storeof(t).string() << "\n";
	}
	rc << "set spoolfile=+inbox\n"
		"set mbox_type=Maildir\n"
		"set sidebar_visible=yes\n"
		"set sidebar_width=70\n"
		"set sidebar_format=\"%S" << mark << "%B" << mark << "\"\n"
		"set mail_check_stats=yes\n"
		"set mail_check=0\n"
		"set mail_check_stats_interval=0\n";
	if (form == Line::Backtick)
		rc << "mailboxes `" << binary() << " " << storeof(t).string() << "`\n";
	rc << extra;
	return t.path() / "muttrc";
}

// Reads the screen until done says it is complete, or the client reports
// an error (when errors are not what the test waits for), or 30 seconds
// pass.  Gives the last screen, its wrapped lines joined, and what went
// wrong, if anything.
std::pair<std::string, std::string> awaitscreen(const Tmux &server, bool errorsexpected,
    const std::function<bool(const std::string &)> &done)
{
	std::string screen;
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
	for (;;) {
		Result shot = server.tmux({"capture-pane", "-p", "-J"});
		if (shot.status != 0)
			return {screen, "tmux capture-pane failed: " + shot.err};
		screen = shot.out;
		if (done(screen))
			return {screen, ""};
		if (!errorsexpected && (screen.find("Press any key") != std::string::npos ||
		    screen.find("Error in") != std::string::npos))
			return {screen, "reported an error"};
		if (std::chrono::steady_clock::now() > deadline)
			return {screen, "did not show what was awaited within 30 s"};
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
	}
}

// Starts client in a tmux session with the config file muttrc, in the
// fixture's directory: a name that ran "touch PWNED" would leave the file
// there.
Result startclient(const Tmux &server, const std::string &client, const TempDir &t,
    const fs::path &muttrc)
{
	return server.tmux({"new-session", "-d", "-x", "200", "-y", "60",
		"-c", t.str(), client, "-n", "-F", muttrc.string()});
}

// Awaits a sidebar that lists exactly the folders given, and fails the
// test, with the screen, if it does not come.
void expectlisted(const Tmux &server, const Folders &folders)
{
	auto [screen, failure] = awaitscreen(server, false,
	    [&](const std::string &s) { return unlisted(sidebar(s), folders).empty(); });
	EXPECT_EQ(failure, "") << screen;
	EXPECT_EQ(unlisted(sidebar(screen), folders), "") << screen;
}

struct ClientCase {
	std::string label;
	const char *client;
	Line form;
};

void PrintTo(const ClientCase &c, std::ostream *os) { *os << c.label; }

class Client : public ::testing::TestWithParam<ClientCase> {};

// Why a client test cannot run here (the client or tmux is missing), or ""
// if it can.
std::string whynoclient(const char *client)
{
	if (onpath(client).empty() || onpath("tmux").empty())
		return std::string(client) + " or tmux is not installed (apt-get install " +
		    client + " tmux)";
	return "";
}

TEST_P(Client, ListsEveryHostileFolderOnceAndRunsNothing)
{
	const ClientCase &c = GetParam();
	std::string why = whynoclient(c.client);
	if (!why.empty())
		GTEST_SKIP() << why;

	ASSERT_FALSE(hostile.empty()) << "no names in " << MAILFOLDERS_HOSTILE;
	TempDir t;
	Folders folders;
	for (size_t i = 0; i < hostile.size(); i++)
		folders[static_cast<int>(i) + 1] = hostile[i];
	build(storeof(t), storetree(folders));
	fs::path muttrc = writemuttrc(t, c.client, c.form);

	Tmux server(onpath("tmux"), t.path());
	Result started = startclient(server, onpath(c.client), t, muttrc);
	ASSERT_EQ(started.status, 0) << started.err;
	expectlisted(server, folders);
	EXPECT_FALSE(fs::exists(t.path() / "PWNED")) << "a name ran a command";
}

INSTANTIATE_TEST_SUITE_P(Clients, Client,
    ::testing::Values(ClientCase{"MuttBacktick", "mutt", Line::Backtick},
	ClientCase{"NeomuttBacktick", "neomutt", Line::Backtick},
	ClientCase{"MuttExample", "mutt", Line::Example},
	ClientCase{"NeomuttExample", "neomutt", Line::Example}),
    ByLabel());

class ClientOnFailure : public ::testing::TestWithParam<const char *> {};

// A store the tool fails on: a folder whose path passes 1023 bytes, beside
// a good one.  Through the example configuration the client must not start
// with the partial list: it stops before its screen, with the tool's own
// message and its own error naming the failure, and waits for a key.
TEST_P(ClientOnFailure, StopsWithTheToolsMessageBeforeItsScreen)
{
	std::string why = whynoclient(GetParam());
	if (!why.empty())
		GTEST_SKIP() << why;

	TempDir t;
	build(storeof(t), {dir("inbox/cur"), dir(chain("deep", 520) + "/cur")});
	Result direct = mailfolders(storeof(t).string());
	ASSERT_EQ(direct.status, 1) << direct.err;
	ASSERT_FALSE(direct.err.empty());
	const std::string message = direct.err.substr(0, direct.err.find('\n'));
	fs::path muttrc = writemuttrc(t, GetParam(), Line::Example);

	Tmux server(onpath("tmux"), t.path());
	Result started = startclient(server, onpath(GetParam()), t, muttrc);
	ASSERT_EQ(started.status, 0) << started.err;
	auto [screen, failure] = awaitscreen(server, true, [](const std::string &s) {
		return s.find("Press any key to continue") != std::string::npos;
	});
	EXPECT_EQ(failure, "") << GetParam() << "'s screen:\n" << screen;
	EXPECT_NE(screen.find(message + "\n"), std::string::npos)
	    << "the tool's message is not on the screen:\n" << message << "\n" << screen;
	EXPECT_NE(screen.find("mailfolders-failed: unknown command"), std::string::npos) << screen;
	EXPECT_TRUE(sidebar(screen).empty()) << "the client's screen started:\n" << screen;
}

// Stores the client cuts as it hands them over: both clients keep 1004
// bytes of the value, and here that ends just after the "~" of the last
// store, ~/Mail, which would make the whole home directory a store.  The
// client stops before its screen, below the reason and what to do.
TEST_P(ClientOnFailure, StopsOnStoresItMayHaveCut)
{
	std::string why = whynoclient(GetParam());
	if (!why.empty())
		GTEST_SKIP() << why;

	TempDir t;
	build(storeof(t), {dir("inbox/cur")});
	// Stores of long names, each with a folder, to 1002 bytes; then ":~".
	std::string stores;
	for (char c = 'a'; stores.size() < 1002; c++) {
		std::string name(std::min<size_t>(100, 1002 - stores.size() - 3), c);
		build(homeof(t), {dir(name + "/inbox/cur")});
		stores += (stores.empty() ? "~/" : ":~/") + name;
	}
	ASSERT_EQ(stores.size(), 1002u);
	fs::path muttrc = writemuttrc(t, GetParam(), Line::Example, "", "", stores + ":~/Mail");

	Tmux server(onpath("tmux"), t.path());
	Result started = startclient(server, onpath(GetParam()), t, muttrc);
	ASSERT_EQ(started.status, 0) << started.err;
	auto [screen, failure] = awaitscreen(server, true, [](const std::string &s) {
		return s.find("Press any key to continue") != std::string::npos;
	});
	EXPECT_EQ(failure, "") << GetParam() << "'s screen:\n" << screen;
	EXPECT_NE(screen.find("mailfolders-mailboxes: stores over 1003 bytes: fewer or shorter paths "
			      "or a link\n"), std::string::npos) << screen;
	EXPECT_NE(screen.find("mailfolders-failed: unknown command"), std::string::npos) << screen;
}

std::string awaitline(const Tmux &server, const std::string &text);
std::string synced(const Tmux &server, const std::string &text);

// A store missing at the start, as a newcomer meets it: before the key the
// screen begins with the tool's reason and, below it, what to do, and holds
// none of the shell's code that mailboxes.rc runs.  After the key the
// client asks to make the missing "folder", in the words of the README's
// step 3, and the answer given there makes nothing and lets it run.
TEST_P(ClientOnFailure, AMissingStoreReadsAloneAndTheReadmeAnswersTheQuestion)
{
	std::string why = whynoclient(GetParam());
	if (!why.empty())
		GTEST_SKIP() << why;
	const std::string readme = slurp(fs::path(MAILFOLDERS_EXAMPLES).parent_path() / "README.md");
	const std::string question = " does not exist. Create it? ([yes]/no):";
	ASSERT_NE(readme.find(question + "`: type `n`"), std::string::npos)
	    << "README.md does not name the question and its answer";
	const std::string rc = slurp(fs::path(MAILFOLDERS_EXAMPLES) / "mailboxes.rc");
	const std::string set = "\nsetenv MAILFOLDERS_RUN '";
	ASSERT_NE(rc.find(set), std::string::npos) << rc;
	const size_t from = rc.find(set) + set.size();
	std::vector<std::string> code;
	std::istringstream commands(rc.substr(from, rc.find('\n', from) - from));
	for (std::string c; std::getline(commands, c, ';');)
		if (c.size() > 6)
			code.push_back(c.substr(c.find_first_not_of(' ')));

	TempDir t;
	fs::path muttrc = writemuttrc(t, GetParam(), Line::Example);
	Tmux server(onpath("tmux"), t.path());
	ASSERT_EQ(startclient(server, onpath(GetParam()), t, muttrc).status, 0);
	auto [screen, failure] = awaitscreen(server, true, [](const std::string &s) {
		return s.find("Press any key to continue") != std::string::npos;
	});
	ASSERT_EQ(failure, "") << screen;
	const std::string top = "mailfolders: opendir(" + storeof(t).string() + "): " + reason(ENOENT) +
	    "\nmailfolders-mailboxes: mend this and start the client again to list the folders\n";
	EXPECT_EQ(screen.compare(0, top.size(), top), 0) << "not the reason, then what to do:\n" << screen;
	for (const auto &c : code)
		EXPECT_EQ(screen.find(c), std::string::npos) << "the screen shows the code " << c << ":\n"
							       << screen;

	ASSERT_EQ(server.tmux({"send-keys", "Enter"}).status, 0);
	EXPECT_EQ(awaitline(server, storeof(t).string() + question), "");
	ASSERT_EQ(server.tmux({"send-keys", "n"}).status, 0);
	EXPECT_EQ(synced(server, "running"), "");
	EXPECT_FALSE(fs::exists(storeof(t))) << "the answer made the store's directory";
}

INSTANTIATE_TEST_SUITE_P(Clients, ClientOnFailure, ::testing::Values("mutt", "neomutt"),
    [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

// A client running with the example configuration, on a store of the
// given folders, its sidebar awaited until it lists them.
struct Running {
	TempDir t;
	std::unique_ptr<Tmux> server;
	std::string screen;
	std::string failure;
};

void startwith(Running &r, const char *client, const Folders &folders, const std::string &extra = "")
{
	build(storeof(r.t), storetree(folders));
	fs::path muttrc = writemuttrc(r.t, client, Line::Example, extra);
	r.server = std::make_unique<Tmux>(onpath("tmux"), r.t.path());
	Result started = startclient(*r.server, onpath(client), r.t, muttrc);
	if (started.status != 0) {
		r.failure = "tmux new-session failed: " + started.err;
		return;
	}
	std::tie(r.screen, r.failure) = awaitscreen(*r.server, false,
	    [&](const std::string &s) { return unlisted(sidebar(s), folders).empty(); });
}

// Changes the store while the client runs: the folders named go, the
// folders given come.  A folder goes at once, by a rename out of the
// store: the client may be reading it, and removing it entry by entry
// could race with that.  The fixture removes it when the client is gone.
void change(const TempDir &t, const std::vector<std::string> &gone, const Folders &come)
{
	for (size_t i = 0; i < gone.size(); i++)
		fs::rename(storeof(t) / gone[i], t.path() / ("removed" + std::to_string(i)));
	build(storeof(t), storetree(come));
}

class Refresh : public ::testing::TestWithParam<const char *> {};

// F5 makes the list anew from the store as it is now: a folder made while
// the client runs appears, one removed goes, and no other mailbox stays.
TEST_P(Refresh, ReplacesTheListOnTheKey)
{
	std::string why = whynoclient(GetParam());
	if (!why.empty())
		GTEST_SKIP() << why;

	Running r;
	startwith(r, GetParam(), {{1, "inbox"}, {2, "old"}});
	ASSERT_EQ(r.failure, "") << r.screen;
	change(r.t, {"old"}, {{3, "Archive.2026"}});
	ASSERT_EQ(r.server->tmux({"send-keys", "F5"}).status, 0);
	expectlisted(*r.server, {{1, "inbox"}, {3, "Archive.2026"}});
}

// Whatever form names the store in my_mailfolders_stores, a doubled "/",
// "..", a path relative to where the client started, and with ~/Mail a
// link to the store on another disk: the folders are named by the path as
// written, so the sidebar reads them against "folder", and a folder
// removed goes on F5 (mutt holds it by the path the link leads to).
TEST_P(Refresh, RemovesAFolderWhateverFormNamesTheStore)
{
	std::string why = whynoclient(GetParam());
	if (!why.empty())
		GTEST_SKIP() << why;
	for (const char *form : {"~//Mail", "~/Mail/../Mail", "~/Mail", "home/Mail"}) {
		SCOPED_TRACE(form);
		Running r;
		fs::create_directories(homeof(r.t));
		build(homeof(r.t) / "Disk", storetree({{1, "inbox"}, {2, "old"}}));
		fs::create_directory_symlink("Disk", storeof(r.t));
		fs::path muttrc = writemuttrc(r.t, GetParam(), Line::Example, "", "", form);
		r.server = std::make_unique<Tmux>(onpath("tmux"), r.t.path());
		ASSERT_EQ(startclient(*r.server, onpath(GetParam()), r.t, muttrc).status, 0);
		expectlisted(*r.server, {{1, "inbox"}, {2, "old"}});
		change(r.t, {"old"}, {});
		ASSERT_EQ(r.server->tmux({"send-keys", "F5"}).status, 0);
		expectlisted(*r.server, {{1, "inbox"}});
	}
}

// The first line of the screen that ends in end, but for the blanks a
// client pads it with, without them; or "".
std::string endingin(const std::string &screen, const std::string &end)
{
	std::istringstream lines(screen);
	for (std::string line; std::getline(lines, line);) {
		line.erase(line.find_last_not_of(' ') + 1);
		if (line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0)
			return line;
	}
	return "";
}

// When the tool fails on the store as it is now, F5 leaves the list as it
// was, whole, with no part of the new one, and the client's message line
// shows the tool's own message, in which nothing runs or expands in the
// client: the failing path ends in a folder named with a backquoted
// command, "$", ";" and quotes.  The line is one row: the path loses its
// middle to fit 80 columns, but the reason and the path's end stay.
TEST_P(Refresh, KeepsTheWholeListAndShowsTheReasonWhenTheToolFails)
{
	std::string why = whynoclient(GetParam());
	if (!why.empty())
		GTEST_SKIP() << why;

	Running r;
	const Folders before = {{1, "inbox"}, {2, "lists/dev"}};
	startwith(r, GetParam(), before);
	ASSERT_EQ(r.failure, "") << r.screen;
	const std::string hostile = "x;set sidebar_width=5 \"'`touch PWNED`$HOME";
	// A new folder, and a chain of directories just short of the limit,
	// then the folder whose path passes it: made aside and renamed in, so
	// that neomutt's refresh when idle finds the store failing or as it
	// was, never with the new folder alone.
	const fs::path aside = r.t.path() / "aside";
	const std::string deep = "added/deep/" + chain("a", static_cast<int>(
	    (1023 - storeof(r.t).string().size() - 12) / 2) - 1);
	build(aside, storetree({{3, "added/a"}}));
	build(aside, {dir(deep + "/" + hostile + "/cur")});
	fs::rename(aside / "added", storeof(r.t) / "added");
	Result direct = mailfolders(storeof(r.t).string());
	ASSERT_EQ(direct.status, 1);
	const std::string end = "\"'`touch PWNED`$HOME): " + reason(ENAMETOOLONG);
	ASSERT_NE(direct.err.find(hostile + "): "), std::string::npos) << direct.err;
	ASSERT_EQ(r.server->tmux({"send-keys", "F5"}).status, 0);
	auto [screen, failure] = awaitscreen(*r.server, true, [&](const std::string &s) {
		return !endingin(s, end).empty();
	});
	EXPECT_EQ(failure, "") << "the message line does not end in:\n" << end << "\n" << screen;
	const std::string line = endingin(screen, end);
	EXPECT_EQ(line.compare(0, 18, "mailfolders: stat("), 0) << line;
	// Cut to the width of the client's terminal, 200 columns, less the
	// cursor's: wider than the 79 of a terminal not known.
	EXPECT_LE(line.size(), 199u) << line;
	EXPECT_GT(line.size(), 79u) << line;
	EXPECT_EQ(unlisted(sidebar(screen), before), "") << screen;
	EXPECT_FALSE(fs::exists(r.t.path() / "PWNED")) << "the message ran a command";
	// And it stays there to be read: nothing after it clears the line.
	std::this_thread::sleep_for(std::chrono::seconds(1));
	Result later = r.server->tmux({"capture-pane", "-p", "-J"});
	EXPECT_EQ(endingin(later.out, end), line) << "the message went:\n" << later.out;
}

// What is wrong with the rows of the folders given, or "": each must have
// its row, with its own count, whatever other rows there are.
std::string miscounted(const std::map<std::string, std::vector<std::string>> &rows,
    const Folders &folders)
{
	std::ostringstream wrong;
	for (const auto &[messages, name] : folders) {
		auto row = rows.find(std::to_string(messages));
		bool named = false;
		if (row != rows.end())
			for (const auto &rest : row->second)
				named = named || rest.compare(0, rowstart(name).size(), rowstart(name)) == 0;
		if (!named)
			wrong << "no row shows \"" << name << "\" with its count " << messages << "\n";
	}
	return wrong.str();
}

// Where a client started by startannouncing writes what it announces.
fs::path announcedof(const Running &r) { return r.t.path() / "announced"; }

// Starts client as startwith does, checking for mail every second and
// with a $new_mail_command that appends to announcedof(r), and gives what
// it announced of the mail that was new at start: neomutt does so once the
// user has done anything at all, so a command that changes nothing comes
// first, then time for the checks that follow it.
std::string startannouncing(Running &r, const char *client, const Folders &folders,
    const std::string &extra)
{
	startwith(r, client, folders, extra + "set mail_check=1\nset new_mail_command=\"echo %f >>" +
	    announcedof(r).string() + "\"\n");
	if (!r.failure.empty())
		return "";
	if (r.server->tmux({"send-keys", ":echo ready", "Enter"}).status != 0)
		r.failure = "tmux send-keys failed";
	std::this_thread::sleep_for(std::chrono::seconds(2));
	return slurp(announcedof(r));
}

// A mail client announces the new mail of a mailbox it did not list
// before, and runs $new_mail_command (a desktop notification); it forgets
// the counts of a mailbox it removes.  The refresh must not make the
// folders it listed already new to the client: over three refreshes on the
// key, each bringing a folder of read mail, nothing is announced that was
// not at the start, and the other folders' counts stay on the screen (the
// client counts them again only every minute here, as it would by
// default).
TEST_P(Refresh, AnnouncesNoMailTwiceAndKeepsTheCounts)
{
	std::string why = whynoclient(GetParam());
	if (!why.empty())
		GTEST_SKIP() << why;

	Running r;
	const Folders before = {{1, "inbox"}, {2, "lists/dev"}, {3, "Archive"}};
	const std::string atstart =
	    startannouncing(r, GetParam(), before, "set mail_check_stats_interval=60\n");
	ASSERT_EQ(r.failure, "") << r.screen;
	for (int round = 0; round < 3; round++) {
		const std::string name = "seen" + std::to_string(round);
		build(storeof(r.t), readfolder(name, 10));
		ASSERT_EQ(r.server->tmux({"send-keys", "F5"}).status, 0);
		auto [screen, failure] = awaitscreen(*r.server, false, [&](const std::string &s) {
			return s.find(mark + name + mark) != std::string::npos;
		});
		ASSERT_EQ(failure, "") << screen;
		EXPECT_EQ(miscounted(sidebar(screen), before), "") << "after F5 " << round + 1
		    << ":\n" << screen;
		std::this_thread::sleep_for(std::chrono::milliseconds(1500));
	}
	EXPECT_EQ(slurp(announcedof(r)), atstart) << "announced again after the key";
}

INSTANTIATE_TEST_SUITE_P(Clients, Refresh, ::testing::Values("mutt", "neomutt"),
    [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

// neomutt makes the list anew by itself whenever it has waited $timeout
// seconds for a key (the example's timeout-hook): a folder made meanwhile
// appears with no key pressed, and over the refreshes before it, the mail
// announced once is not announced again.  The example waits a minute; the
// test, to be quick, one second, for four refreshes and more.
TEST(Clients, NeomuttRefreshesWhenIdleAndAnnouncesNoMailTwice)
{
	std::string why = whynoclient("neomutt");
	if (!why.empty())
		GTEST_SKIP() << why;

	Running r;
	const std::string atstart =
	    startannouncing(r, "neomutt", {{1, "inbox"}, {2, "lists/dev"}}, "set timeout=1\n");
	ASSERT_EQ(r.failure, "") << r.screen;
	std::this_thread::sleep_for(std::chrono::seconds(4));
	change(r.t, {}, {{3, "Archive.2026"}});
	expectlisted(*r.server, {{1, "inbox"}, {2, "lists/dev"}, {3, "Archive.2026"}});
	// Archive.2026's mail is new: announcing it is right.  Nothing else.
	std::string now = slurp(announcedof(r));
	EXPECT_EQ(now.substr(0, atstart.size()), atstart);
	EXPECT_LE(now.size() - atstart.size(), std::string("=inbox\n").size())
	    << "announced again when idle:\n" << now;
}

// mutt has no refresh when idle: the example's folder-hook makes the list
// again at each change of folder, as neomutt's refresh when idle does.  A
// folder made meanwhile is listed once another folder is opened, with no
// key of the example's.  Each change runs the program once, without
// MAILFOLDERS_ALL, so that it sends only what changed (nothing at all where
// nothing did), announces no mail again and keeps the counts; the start
// runs it once.  A stand-in first on the PATH notes each run's
// MAILFOLDERS_ALL and how many commands it sent beside the first.
TEST(Clients, MuttMakesTheListAgainAtEachChangeOfFolder)
{
	std::string why = whynoclient("mutt");
	if (!why.empty())
		GTEST_SKIP() << why;

	Running r;
	const fs::path runs = r.t.path() / "runs";
	const fs::path sent = r.t.path() / "sent";
	fs::create_directories(r.t.path() / "bin");
	std::ofstream(r.t.path() / "bin" / "mailfolders-mailboxes")
	    << "#!/bin/sh\n'" << mailboxesbinary() << "' \"$@\" >'" << sent.string() << "'\n"
	    << "s=$?\necho \"$MAILFOLDERS_ALL:$(grep -vc '^setenv MAILFOLDERS_RAN ' '" << sent.string()
	    << "')\" >>'" << runs.string() << "'\ncat '" << sent.string() << "'\nexit $s\n";
	fs::permissions(r.t.path() / "bin" / "mailfolders-mailboxes", fs::perms(0755));
	const Folders before = {{1, "inbox"}, {2, "lists/dev"}, {3, "Archive"}};
	const std::string atstart =
	    startannouncing(r, "mutt", before, "set mail_check_stats_interval=60\n");
	ASSERT_EQ(r.failure, "") << r.screen;
	const std::string started = slurp(runs);
	EXPECT_TRUE(started.compare(0, 6, "start:") == 0 &&
	    std::count(started.begin(), started.end(), '\n') == 1) << "not one run at start:\n" << started;

	const fs::path aside = r.t.path() / "aside";
	build(aside, readfolder("seen", 10));
	fs::rename(aside / "seen", storeof(r.t) / "seen");
	std::ofstream(runs, std::ios::trunc).close();
	for (const char *key : {"c", "C-u", "=lists/dev", "Enter"})
		ASSERT_EQ(r.server->tmux({"send-keys", key}).status, 0);
	auto [screen, failure] = awaitscreen(*r.server, false, [&](const std::string &s) {
		return s.find(mark + "seen" + mark) != std::string::npos;
	});
	ASSERT_EQ(failure, "") << screen;
	ASSERT_EQ(synced(*r.server, "opened"), "");
	EXPECT_EQ(miscounted(sidebar(screen), before), "") << screen;
	const std::string onechange = slurp(runs);
	EXPECT_TRUE(onechange.size() > 2 && onechange.compare(0, 1, ":") == 0 &&
	    onechange != ":0\n" && std::count(onechange.begin(), onechange.end(), '\n') == 1)
	    << "not one run, without MAILFOLDERS_ALL, that names the new folder:\n" << onechange;

	std::ofstream(runs, std::ios::trunc).close();
	for (const char *key : {"c", "C-u", "=inbox", "Enter"})
		ASSERT_EQ(r.server->tmux({"send-keys", key}).status, 0);
	ASSERT_EQ(synced(*r.server, "back"), "");
	EXPECT_EQ(slurp(runs), ":0\n") << "not one run that sends nothing";
	std::this_thread::sleep_for(std::chrono::milliseconds(1500));
	EXPECT_EQ(slurp(announcedof(r)), atstart) << "announced again at a change of folder";

}

// A run of the tool that fails once, as when a sync tool renames a state
// file between the listing and its status read, is tried again before the
// failure counts: the client starts, and later refreshes on the key, as if
// nothing had failed.  The stand-in for mailfolders, beside the
// mailfolders-mailboxes first on the PATH, fails whenever the file "fail"
// exists, once, and removes it.
TEST_P(Refresh, TriesARunThatFailsOnceAgain)
{
	std::string why = whynoclient(GetParam());
	if (!why.empty())
		GTEST_SKIP() << why;

	Running r;
	const fs::path fail = r.t.path() / "fail";
	fs::create_directories(r.t.path() / "bin");
	{
		std::ofstream standin(r.t.path() / "bin" / "mailfolders");
		standin << "#!/bin/sh\n"
			"if [ -e '" << fail.string() << "' ]; then\n"
			"\trm '" << fail.string() << "'\n"
			"\techo 'mailfolders: stat(vanished): No such file or directory' >&2\n"
			"\texit 1\n"
			"fi\n"
			"exec '" << binary() << "' \"$@\"\n";
	}
	fs::permissions(r.t.path() / "bin" / "mailfolders", fs::perms(0755));
	fs::create_symlink(mailboxesbinary(), r.t.path() / "bin" / "mailfolders-mailboxes");
	std::ofstream(fail).close();
	startwith(r, GetParam(), {{1, "inbox"}});
	ASSERT_EQ(r.failure, "") << r.screen;
	ASSERT_FALSE(fs::exists(fail)) << "the stand-in never ran";

	std::ofstream(fail).close();
	change(r.t, {}, {{2, "Archive.2026"}});
	ASSERT_EQ(r.server->tmux({"send-keys", "F5"}).status, 0);
	expectlisted(*r.server, {{1, "inbox"}, {2, "Archive.2026"}});
	EXPECT_FALSE(fs::exists(fail));
	Result shot = r.server->tmux({"capture-pane", "-p"});
	EXPECT_EQ(shot.out.find("vanished"), std::string::npos) << shot.out;
}

// Awaits a line of the screen that begins with text, for 30 s at most;
// gives what went wrong, with the screen, or "".
std::string awaitline(const Tmux &server, const std::string &text)
{
	auto [screen, failure] = awaitscreen(server, true, [&](const std::string &s) {
		return s.compare(0, text.size(), text) == 0 ||
		    s.find("\n" + text) != std::string::npos;
	});
	return failure.empty() ? "" : failure + ": " + text + "\n" + screen;
}

// Has the client echo text on its message line and awaits it: the keys
// before it have been dealt with then.  Gives what went wrong, or "".
std::string synced(const Tmux &server, const std::string &text)
{
	if (server.tmux({"send-keys", ":echo " + text, "Enter"}).status != 0)
		return "tmux send-keys failed";
	return awaitline(server, text);
}

// A list whose words pass several KB, far over what either client keeps of
// a variable of its environment: the folder listed last and one from the
// middle, removed from the store, go from the list, in mutt on the key, in
// neomutt when it is idle.
TEST_P(Refresh, RemovesTheFoldersGoneFromAListOfSeveralKB)
{
	std::string why = whynoclient(GetParam());
	if (!why.empty())
		GTEST_SKIP() << why;

	const bool idle = GetParam() == std::string("neomutt");
	Folders folders;
	for (int i = 1; i <= 40; i++)
		folders[i] = "lists/" + std::string(150, 'x') + "-" + std::to_string(i);
	Running r;
	startwith(r, GetParam(), folders,
	    std::string("set sidebar_width=190\n") + (idle ? "set timeout=1\n" : ""));
	ASSERT_EQ(r.failure, "") << r.screen;
	// The store's own order, as the tool lists it.
	Result direct = mailfolders(storeof(r.t).string());
	ASSERT_EQ(direct.status, 0);
	ASSERT_GT(direct.out.size(), 6000u);
	std::vector<std::string> order;
	std::istringstream words(direct.out);
	for (std::string w; words >> w;)
		order.push_back(w.substr(1));
	ASSERT_EQ(order.size(), folders.size());
	const std::vector<std::string> gone = {order.back(), order[order.size() / 2]};
	Folders left = folders;
	for (auto it = left.begin(); it != left.end();)
		it = std::find(gone.begin(), gone.end(), it->second) != gone.end() ? left.erase(it)
										      : std::next(it);
	change(r.t, gone, {});
	if (!idle) {
		ASSERT_EQ(r.server->tmux({"send-keys", "F5"}).status, 0);
	}
	expectlisted(*r.server, left);
}

// Asks the client for its "folder" and awaits the answer, dir, which mutt
// writes with "~" for the home directory; "" if it comes.
std::string folderis(const Tmux &server, const fs::path &dir)
{
	if (server.tmux({"send-keys", ":set ?folder", "Enter"}).status != 0)
		return "tmux send-keys failed";
	const std::string home = dir.parent_path().string();
	const std::string full = "folder=\"" + dir.string() + "\"";
	const std::string tilde = "folder=\"~/" + dir.filename().string() + "\"";
	auto [screen, failure] = awaitscreen(server, true, [&](const std::string &s) {
		return s.find("\n" + full) != std::string::npos || s.find("\n" + tilde) != std::string::npos;
	});
	return failure.empty() ? "" : failure + ": " + full + "\n" + screen;
}

// The refreshes leave the user's own "folder" as it was set before the
// example configuration, and as it is set while the client runs.
TEST_P(Refresh, LeavesTheUsersFolderAlone)
{
	std::string why = whynoclient(GetParam());
	if (!why.empty())
		GTEST_SKIP() << why;

	TempDir t;
	build(storeof(t), storetree({{1, "inbox"}}));
	const fs::path mine = homeof(t) / "Other";
	fs::create_directories(mine);
	fs::path muttrc = writemuttrc(t, GetParam(), Line::Example, "", mine.string());
	Tmux server(onpath("tmux"), t.path());
	ASSERT_EQ(startclient(server, onpath(GetParam()), t, muttrc).status, 0);
	ASSERT_EQ(synced(server, "started"), "");
	ASSERT_EQ(server.tmux({"send-keys", "F5"}).status, 0);
	ASSERT_EQ(synced(server, "refreshed"), "");
	EXPECT_EQ(folderis(server, mine), "");

	const fs::path later = homeof(t) / "Later";
	ASSERT_EQ(server.tmux({"send-keys", ":set folder=" + later.string(), "Enter"}).status, 0);
	for (int i = 0; i < 2; i++)
		ASSERT_EQ(server.tmux({"send-keys", "F5"}).status, 0);
	ASSERT_EQ(synced(server, "again"), "");
	EXPECT_EQ(folderis(server, later), "");
}

// The configuration sourced again after an edit (":source ~/.muttrc", a
// habit) is a refresh: a folder removed before it goes from the sidebar,
// and the next F5 finds its list whole.
TEST_P(Refresh, TheConfigurationSourcedAgainTakesOutAFolderGone)
{
	std::string why = whynoclient(GetParam());
	if (!why.empty())
		GTEST_SKIP() << why;

	Running r;
	startwith(r, GetParam(), {{1, "inbox"}, {2, "old"}, {3, "later"}});
	ASSERT_EQ(r.failure, "") << r.screen;
	change(r.t, {"old"}, {});
	const std::string source = ":source " + (r.t.path() / "muttrc").string();
	ASSERT_EQ(r.server->tmux({"send-keys", source, "Enter"}).status, 0);
	expectlisted(*r.server, {{1, "inbox"}, {3, "later"}});
	fs::rename(storeof(r.t) / "later", r.t.path() / "later");
	ASSERT_EQ(r.server->tmux({"send-keys", "F5"}).status, 0);
	expectlisted(*r.server, {{1, "inbox"}});
}

// What the client runs (a shell escape, an editor) gets no token of the
// client's: a run by hand from the client's "!" shell keeps no list and
// says so, and the client's list stays as it was.
TEST_P(Refresh, AShellOfTheClientHasNoTokenAndRunsByHand)
{
	std::string why = whynoclient(GetParam());
	if (!why.empty())
		GTEST_SKIP() << why;

	Running r;
	// No "Press any key" after the shell: a key typed ahead of it
	// could be taken for it.
	startwith(r, GetParam(), {{1, "inbox"}, {2, "old"}}, "set wait_key=no\n");
	ASSERT_EQ(r.failure, "") << r.screen;
	const auto liststexts = [&r] {
		std::vector<std::string> texts;
		for (const auto &f : fs::directory_iterator(homeof(r.t) / ".local/state/mailfolders"))
			texts.push_back(slurp(f.path()));
		return texts;
	};
	const std::vector<std::string> before = liststexts();
	ASSERT_EQ(before.size(), 1u);
	const fs::path env = r.t.path() / "env";
	const fs::path byhand = r.t.path() / "byhand";
	change(r.t, {"old"}, {});
	ASSERT_EQ(r.server->tmux({"send-keys", "!env > " + env.string() +
	    "; mailfolders-mailboxes ~/Mail > " + byhand.string(), "Enter"}).status, 0);
	ASSERT_EQ(synced(*r.server, "back"), "");
	const std::string environment = slurp(env);
	EXPECT_NE(environment.find("\nHOME="), std::string::npos) << environment;
	EXPECT_EQ(environment.find("\nMAILFOLDERS_TOKEN="), std::string::npos) << environment;
	EXPECT_EQ(environment.find("\nMAILFOLDERS_STORES="), std::string::npos) << environment;
	EXPECT_NE(slurp(byhand).find("no list kept: run by hand"), std::string::npos) << slurp(byhand);
	EXPECT_EQ(liststexts(), before);
	ASSERT_EQ(r.server->tmux({"send-keys", "F5"}).status, 0);
	expectlisted(*r.server, {{1, "inbox"}});
}

// A client whose list was lost (pruned while it sat idle, or removed)
// keeps the user's own mailboxes at its next refresh, names every folder
// again, and says on its message line what to do.
TEST_P(Refresh, AListLostKeepsTheUsersOwnMailboxes)
{
	std::string why = whynoclient(GetParam());
	if (!why.empty())
		GTEST_SKIP() << why;

	TempDir t;
	const fs::path own = homeof(t) / "Own";
	build(own, storetree({{9, "."}}));
	build(storeof(t), storetree({{1, "inbox"}, {2, "old"}}));
	fs::path muttrc = writemuttrc(t, GetParam(), Line::Example, "mailboxes " + own.string() + "\n");
	Tmux server(onpath("tmux"), t.path());
	ASSERT_EQ(startclient(server, onpath(GetParam()), t, muttrc).status, 0);
	auto shows = [](const std::string &screen, const std::vector<std::string> &counts) {
		auto rows = sidebar(screen);
		return rows.size() == counts.size() && std::all_of(counts.begin(), counts.end(),
		    [&](const std::string &c) { return rows.count(c) == 1; });
	};
	auto [screen, failure] = awaitscreen(server, false,
	    [&](const std::string &s) { return shows(s, {"1", "2", "9"}); });
	ASSERT_EQ(failure, "") << screen;
	fs::remove_all(homeof(t) / ".local" / "state" / "mailfolders");
	ASSERT_EQ(server.tmux({"send-keys", "F5"}).status, 0);
	const std::string lost = "mailfolders-mailboxes: list lost: restart the client to take out "
	    "folders gone";
	std::tie(screen, failure) = awaitscreen(server, true, [&](const std::string &s) {
		return s.find(lost) != std::string::npos;
	});
	EXPECT_EQ(failure, "") << screen;
	std::this_thread::sleep_for(std::chrono::seconds(1));
	std::tie(screen, failure) = awaitscreen(server, false,
	    [&](const std::string &s) { return shows(s, {"1", "2", "9"}); });
	EXPECT_EQ(failure, "") << screen;
}

// A list that cannot be kept, its directory open to other users: the
// start's message, which says so, stays on the message line after the
// client's first announcement of the mail new at its start (neomutt makes
// it after the first key; mutt makes none), and while the cause lasts the
// next refresh shows it again.
TEST_P(Refresh, TheStartsMessageOutlivesTheFirstAnnouncementAndComesBack)
{
	std::string why = whynoclient(GetParam());
	if (!why.empty())
		GTEST_SKIP() << why;

	Running r;
	const fs::path lists = homeof(r.t) / ".local" / "state" / "mailfolders";
	fs::create_directories(lists);
	fs::permissions(lists, fs::perms::all);
	const std::string said = "mailfolders-mailboxes: no list kept: " + lists.string() +
	    " is open to other users";
	startwith(r, GetParam(), {{1, "inbox"}, {2, "lists/dev"}},
	    "set mail_check=1\nset new_mail_command=\"echo %f >>" + announcedof(r).string() + "\"\n");
	ASSERT_EQ(r.failure, "") << r.screen;
	ASSERT_EQ(awaitline(*r.server, said), "");
	// neomutt's announcement comes within a second or two.
	const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
	while (GetParam() == std::string("neomutt") && slurp(announcedof(r)).empty() &&
	    std::chrono::steady_clock::now() < until)
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
	if (GetParam() == std::string("neomutt")) {
		EXPECT_NE(slurp(announcedof(r)), "") << "neomutt announced nothing at its start";
	}
	std::this_thread::sleep_for(std::chrono::seconds(1));
	Result shot = r.server->tmux({"capture-pane", "-p", "-J"});
	EXPECT_EQ(endingin(shot.out, "open to other users"), said) << "the message went:\n" << shot.out;

	ASSERT_EQ(synced(*r.server, "another"), "");
	ASSERT_EQ(r.server->tmux({"send-keys", "F5"}).status, 0);
	EXPECT_EQ(awaitline(*r.server, said), "");
}

// A store of 10,000 folders: the client starts with them, makes the list
// again twice, and a program it starts afterwards (a shell escape) still
// runs: no list grows its environment.
TEST_P(Refresh, AtSizeTenThousandFoldersKeepTheClientWorking)
{
	std::string why = whynoclient(GetParam());
	if (!why.empty())
		GTEST_SKIP() << why;

	TempDir t;
	std::vector<Node> tree = storetree({{1, "inbox"}});
	for (int i = 0; i < 10000; i++)
		tree.push_back(dir("z/" + std::to_string(10000 + i) + "/cur"));
	build(storeof(t), tree);
	fs::path muttrc = writemuttrc(t, GetParam(), Line::Example,
	    "set mail_check_stats=no\nset mail_check=600\nset sidebar_sort_method=path\n"
	    "set wait_key=yes\n");
	Tmux server(onpath("tmux"), t.path());
	ASSERT_EQ(startclient(server, onpath(GetParam()), t, muttrc).status, 0);
	EXPECT_EQ(awaitline(server, "1@@inbox@@"), "");
	for (const char *round : {"first", "second"}) {
		ASSERT_EQ(server.tmux({"send-keys", "F5"}).status, 0);
		ASSERT_EQ(synced(server, std::string(round) + "-refresh"), "");
	}
	const fs::path ran = t.path() / "ran";
	ASSERT_EQ(server.tmux({"send-keys", "!", "echo ran >" + ran.string(), "Enter"}).status, 0);
	EXPECT_EQ(awaitline(server, "Press any key"), "");
	EXPECT_EQ(slurp(ran), "ran\n") << "the shell escape did not run";
	Result shot = server.tmux({"capture-pane", "-p"});
	EXPECT_EQ(shot.out.find("too long"), std::string::npos) << shot.out;
	EXPECT_EQ(shot.out.find("Error"), std::string::npos) << shot.out;
}

struct Mistake {
	std::string label;
	const char *client;
	bool scriptonpath;    // mailfolders-mailboxes on the client's PATH
	std::string stores;   // my_mailfolders_stores, as the user sets it
	std::string atstart;  // on the terminal, as the client stops
	std::string error;    // the client's own error, naming the command
	std::string later;    // what the message line begins with on a refresh
	std::string death;    // a script in the program's place that ends so, or ""
};

void PrintTo(const Mistake &m, std::ostream *os) { *os << m.label; }

class Setup : public ::testing::TestWithParam<Mistake> {};

// A mistake in the setup, or an accident: the program not on the PATH, a
// store's path mistyped, the program killed (as by the kernel out of
// memory).  At start the client stops before its screen, below the reason;
// on a refresh (the program gone or killed meanwhile, the stores set anew
// meanwhile) its message line shows it and the list stays.
TEST_P(Setup, ShowsTheMistakeAtStartAndOnARefresh)
{
	const Mistake &m = GetParam();
	std::string why = whynoclient(m.client);
	if (!why.empty())
		GTEST_SKIP() << why;

	const auto killer = [&](const fs::path &path) {
		std::ofstream(path) << "#!/bin/sh\n" << m.death << "\n";
		fs::permissions(path, fs::perms(0755));
	};
	{
		TempDir t;
		build(storeof(t), storetree({{1, "inbox"}}));
		if (!m.death.empty()) {
			fs::create_directories(t.path() / "tools");
			killer(t.path() / "tools" / "mailfolders-mailboxes");
		}
		fs::path muttrc = writemuttrc(t, m.client, Line::Example, "", "", m.stores);
		Tmux server(onpath("tmux"), t.path(), m.scriptonpath);
		ASSERT_EQ(startclient(server, onpath(m.client), t, muttrc).status, 0);
		auto [screen, failure] = awaitscreen(server, true, [](const std::string &s) {
			return s.find("Press any key to continue") != std::string::npos;
		});
		EXPECT_EQ(failure, "") << screen;
		EXPECT_NE(screen.find(m.atstart), std::string::npos) << m.atstart << "\n" << screen;
		EXPECT_NE(screen.find(m.error + ": unknown command"), std::string::npos) << screen;
	}

	TempDir t;
	build(storeof(t), storetree({{1, "inbox"}}));
	fs::create_directories(t.path() / "bin");
	fs::copy_file(mailboxesbinary(), t.path() / "bin" / "mailfolders-mailboxes");
	fs::path muttrc = writemuttrc(t, m.client, Line::Example);
	Tmux server(onpath("tmux"), t.path(), false);
	ASSERT_EQ(startclient(server, onpath(m.client), t, muttrc).status, 0);
	expectlisted(server, {{1, "inbox"}});
	if (!m.death.empty()) {
		fs::remove(t.path() / "bin" / "mailfolders-mailboxes");
		killer(t.path() / "bin" / "mailfolders-mailboxes");
	} else if (m.scriptonpath) {
		ASSERT_EQ(server.tmux({"send-keys", ":set my_mailfolders_stores = " + m.stores, "Enter"})
			      .status, 0);
	} else {
		fs::remove(t.path() / "bin" / "mailfolders-mailboxes");
	}
	ASSERT_EQ(server.tmux({"send-keys", "F5"}).status, 0);
	EXPECT_EQ(awaitline(server, m.later), "");
	auto [screen, failure] = awaitscreen(server, true, [](const std::string &) { return true; });
	EXPECT_EQ(unlisted(sidebar(screen), {{1, "inbox"}}), "") << screen;
}

INSTANTIATE_TEST_SUITE_P(Clients, Setup, ::testing::ValuesIn([] {
	std::vector<Mistake> cases;
	for (const char *client : {"mutt", "neomutt"}) {
		std::string name = client == std::string("mutt") ? "Mutt" : "Neomutt";
		cases.push_back({name + "ScriptNotFound", client, false, "~/Mail",
		    "mailfolders-mailboxes: not found", "mailfolders-mailboxes-not-found",
		    "mailfolders-mailboxes-not-found"});
		cases.push_back({name + "StoreMistyped", client, true, "~/Mial",
		    "/home/Mial): No such file or directory", "mailfolders-failed",
		    "mailfolders: opendir("});
		cases.push_back({name + "ScriptKilled", client, true, "~/Mail", "Killed",
		    "mailfolders-mailboxes-killed-by-SIGKILL", "mailfolders-mailboxes-killed-by-SIGKILL",
		    "kill -KILL $$"});
	}
	return cases;
}()), ByLabel());

// The README's text, and the lines of its code block that begins with the
// line first, without their indent; none if it has no such block.
std::string readme() { return slurp(fs::path(MAILFOLDERS_EXAMPLES).parent_path() / "README.md"); }

std::vector<std::string> readmeblock(const std::string &first)
{
	std::vector<std::string> lines;
	std::istringstream text(readme());
	for (std::string line; std::getline(text, line);) {
		if (lines.empty() && line != "    " + first)
			continue;
		if (line.compare(0, 4, "    ") != 0)
			break;
		lines.push_back(line.substr(4));
	}
	return lines;
}

// Every folder given has a row with its count that names it; "" if so.
std::string unnamed(const std::map<std::string, std::vector<std::string>> &rows,
    const Folders &folders)
{
	std::ostringstream wrong;
	for (const auto &[messages, name] : folders) {
		auto row = rows.find(std::to_string(messages));
		if (row == rows.end() || row->second.size() != 1 ||
		    row->second[0].find(name + mark) == std::string::npos)
			wrong << "no single row names \"" << name << "\" with its count " << messages << "\n";
	}
	if (rows.size() != folders.size())
		wrong << rows.size() << " rows for " << folders.size() << " folders\n";
	return wrong.str();
}

class Accounts : public ::testing::TestWithParam<const char *> {};

// Two stores in one list, as the README names them in
// my_mailfolders_stores, with "folder" set to the home that holds both, as
// it says: the client lists the folders of both, each by its path in the
// home, and F5 takes a folder gone from one store out and brings a new one
// of the other in.
TEST_P(Accounts, ListsTheFoldersOfEveryStore)
{
	std::string why = whynoclient(GetParam());
	if (!why.empty())
		GTEST_SKIP() << why;
	ASSERT_NE(readme().find("(`~/Mail:~/Lists`)"), std::string::npos)
	    << "README.md names no two stores in my_mailfolders_stores";
	ASSERT_NE(readme().find("`set folder = ~`"), std::string::npos)
	    << "README.md sets no folder for several stores";

	TempDir t;
	build(storeof(t), storetree({{1, "inbox"}}));
	build(homeof(t) / "Lists", storetree({{4, "dev"}, {5, "old"}}));
	fs::path muttrc = writemuttrc(t, GetParam(), Line::Example, "", "~", "~/Mail:~/Lists");
	Tmux server(onpath("tmux"), t.path());
	ASSERT_EQ(startclient(server, onpath(GetParam()), t, muttrc).status, 0);
	auto awaited = [&](const Folders &folders) {
		return awaitscreen(server, false, [&](const std::string &s) {
			return unnamed(sidebar(s), folders).empty();
		});
	};
	const Folders both = {{1, "Mail/inbox"}, {4, "Lists/dev"}, {5, "Lists/old"}};
	auto [screen, failure] = awaited(both);
	EXPECT_EQ(failure, "") << unnamed(sidebar(screen), both) << screen;

	fs::rename(homeof(t) / "Lists" / "old", t.path() / "removed");
	build(storeof(t), storetree({{2, "fresh"}}));
	ASSERT_EQ(server.tmux({"send-keys", "F5"}).status, 0);
	const Folders after = {{1, "Mail/inbox"}, {2, "Mail/fresh"}, {4, "Lists/dev"}};
	std::tie(screen, failure) = awaited(after);
	EXPECT_EQ(failure, "") << unnamed(sidebar(screen), after) << screen;
}

// A store behind a link, ~/MailLink, pointed elsewhere (from Real/Old to
// Real/Other, which holds a folder of the same name), then removed and
// left out of the stores: after each F5 the sidebar lists exactly the live
// folders, each once with its own count, and a second F5 keeps them so.
// mutt holds a folder by the path its link led to when it was added: the
// old target's folders go by those paths.
TEST_P(Accounts, ListTheLiveFoldersOfAStoreWhoseLinkPointsElsewhereOrGoes)
{
	std::string why = whynoclient(GetParam());
	if (!why.empty())
		GTEST_SKIP() << why;

	TempDir t;
	build(storeof(t), storetree({{5, "inbox"}}));
	build(homeof(t) / "Real" / "Old", storetree({{1, "a"}, {2, "b"}}));
	build(homeof(t) / "Real" / "Other", storetree({{3, "a"}, {4, "c"}}));
	const fs::path link = homeof(t) / "MailLink";
	fs::create_directory_symlink("Real/Old", link);
	fs::path muttrc = writemuttrc(t, GetParam(), Line::Example, "", "~", "~/Mail:~/MailLink");
	Tmux server(onpath("tmux"), t.path());
	ASSERT_EQ(startclient(server, onpath(GetParam()), t, muttrc).status, 0);
	auto expect = [&](const Folders &folders) {
		auto [screen, failure] = awaitscreen(server, false, [&](const std::string &s) {
			return unnamed(sidebar(s), folders).empty();
		});
		EXPECT_EQ(failure, "") << unnamed(sidebar(screen), folders) << screen;
	};
	expect({{1, "MailLink/a"}, {2, "MailLink/b"}, {5, "Mail/inbox"}});

	fs::remove(link);
	fs::create_directory_symlink("Real/Other", link);
	const Folders other = {{3, "MailLink/a"}, {4, "MailLink/c"}, {5, "Mail/inbox"}};
	for (const char *run : {"firstF5", "secondF5"}) {
		SCOPED_TRACE(run);
		ASSERT_EQ(server.tmux({"send-keys", "F5"}).status, 0);
		EXPECT_EQ(synced(server, run), "");
		expect(other);
	}

	fs::remove(link);
	ASSERT_EQ(server.tmux({"send-keys", ":set my_mailfolders_stores = ~/Mail", "Enter", "F5"})
	    .status, 0);
	EXPECT_EQ(synced(server, "removed"), "");
	expect({{5, "Mail/inbox"}});
}

// One store named by two paths, ~/Mail and ~/Mail2, a link to it: each
// folder is listed once, under ~/Mail, the path named first, at the start
// and after F5.
TEST_P(Accounts, ListAStoreNamedByTwoPathsOnce)
{
	std::string why = whynoclient(GetParam());
	if (!why.empty())
		GTEST_SKIP() << why;

	TempDir t;
	build(storeof(t), storetree({{1, "inbox"}, {2, "lists/dev"}}));
	fs::create_directory_symlink("Mail", homeof(t) / "Mail2");
	fs::path muttrc = writemuttrc(t, GetParam(), Line::Example, "", "~", "~/Mail:~/Mail2");
	Tmux server(onpath("tmux"), t.path());
	ASSERT_EQ(startclient(server, onpath(GetParam()), t, muttrc).status, 0);
	const Folders once = {{1, "Mail/inbox"}, {2, "Mail/lists/dev"}};
	for (const char *run : {"start", "F5"}) {
		SCOPED_TRACE(run);
		if (run == std::string("F5")) {
			ASSERT_EQ(server.tmux({"send-keys", "F5"}).status, 0);
		}
		EXPECT_EQ(synced(server, run), "");
		auto [screen, failure] = awaitscreen(server, false, [&](const std::string &s) {
			return unnamed(sidebar(s), once).empty();
		});
		EXPECT_EQ(failure, "") << unnamed(sidebar(screen), once) << screen;
	}
}

// The README's lines for three accounts, ~/Mail, ~/Work and ~/Club Mail,
// run by the client: fixture for the tests of switching.  A stand-in for
// mailfolders-mailboxes, first on the PATH, notes the stores of each run
// in the file runs before it runs the program.
struct ThreeAccounts {
	TempDir t;
	std::unique_ptr<Tmux> server;
	const Folders personal = {{1, "inbox"}, {2, "lists"}};
	const Folders work = {{3, "INBOX"}, {4, "proj"}};
	const Folders club = {{5, "INBOX"}, {6, "news"}};
	fs::path runs() const { return t.path() / "runs"; }
};

// Starts the client of accounts with the README's lines, in which each
// text of edits is put in place of another; "" if it started.
std::string startaccounts(ThreeAccounts &a, const char *client,
    const std::vector<std::pair<std::string, std::string>> &edits = {})
{
	const std::vector<std::string> lines =
	    readmeblock("set folder = ~/Mail spoolfile = +inbox my_mailfolders_stores = ~/Mail");
	if (lines.size() != 8)
		return "README.md shows no eight lines for three accounts";
	build(storeof(a.t), storetree(a.personal));
	build(homeof(a.t) / "Work", storetree(a.work));
	build(homeof(a.t) / "Club Mail", storetree(a.club));
	const bool neomutt = client == std::string("neomutt");
	std::string extra = "set mail_check_stats_interval=60\n";
	for (std::string line : lines) {
		if (neomutt && line == "source ~/.config/mailfolders/muttrc")
			line = "source ~/.config/mailfolders/neomuttrc";
		for (const auto &[from, to] : edits)
			if (line.find(from) != std::string::npos)
				line.replace(line.find(from), from.size(), to);
		extra += line + "\n";
	}
	if (neomutt)
		extra += "set timeout=1\n";
	fs::path muttrc = writemuttrc(a.t, client, Line::Example, extra, "~/Mail", "");
	// writemuttrc sources the example before the test's lines; here the
	// README's lines do.
	std::string text = slurp(muttrc);
	const std::string sourced = "source " + (homeof(a.t) / ".config" / "mailfolders" /
	    (neomutt ? "neomuttrc" : "muttrc")).string() + "\n";
	text.erase(text.find(sourced), sourced.size());
	std::ofstream(muttrc) << text;
	fs::create_directories(a.t.path() / "bin");
	std::ofstream(a.t.path() / "bin" / "mailfolders-mailboxes")
	    << "#!/bin/sh\necho \"$*\" >>'" << a.runs().string() << "'\nexec '"
	    << (a.t.path() / "tools" / "mailfolders-mailboxes").string() << "' \"$@\"\n";
	fs::permissions(a.t.path() / "bin" / "mailfolders-mailboxes", fs::perms(0755));
	a.server = std::make_unique<Tmux>(onpath("tmux"), a.t.path());
	Result started = startclient(*a.server, onpath(client), a.t, muttrc);
	if (started.status != 0)
		return "tmux new-session failed: " + started.err;
	return "";
}

// What is wrong with the runs noted since the mark, or "": runs of the
// account left, then of the account come to alone, not of a third.
std::string switched(const std::string &runs, const std::string &from, const std::string &to)
{
	std::istringstream lines(runs);
	bool arrived = false;
	for (std::string line; std::getline(lines, line);) {
		arrived = arrived || line == to;
		if (line != (arrived ? to : from))
			return "a run for " + line + " in the switch from " + from + " to " + to + ":\n" + runs;
	}
	return arrived ? "" : "no run for " + to + ":\n" + runs;
}

// Three accounts with the README's lines.  On each one's key, and on a
// folder of it opened at the "c" prompt (where a space is typed after
// Ctrl-V, as the README says), the sidebar lists the folders of the account
// the client is in, each with its count at once (the client counts only
// every minute here, as it would by default), and no other row: not after
// F5, nor, in neomutt, after its refreshes when idle.  Each change runs the
// program for that account alone.
TEST_P(Accounts, SwitchOnAKeyAndOnTheFolderOpened)
{
	std::string why = whynoclient(GetParam());
	if (!why.empty())
		GTEST_SKIP() << why;
	const bool idle = GetParam() == std::string("neomutt");
	ThreeAccounts a;
	ASSERT_EQ(startaccounts(a, GetParam()), "");
	expectlisted(*a.server, a.personal);

	struct Step {
		std::vector<std::string> keys;
		const Folders &folders;
		std::string stores;
	};
	const std::vector<Step> steps = {
		{{"F3"}, a.work, "~/Work"},
		{{"F4"}, a.club, "~/Club Mail"},
		{{"F2"}, a.personal, "~/Mail"},
		{{"c", "C-u", "~/Work/proj", "Enter"}, a.work, "~/Work"},
		{{"c", "C-u", "~/Club", "C-v", " Mail/news", "Enter"}, a.club, "~/Club Mail"},
		{{"c", "C-u", "~/Mail/lists", "Enter"}, a.personal, "~/Mail"},
	};
	std::string from = "~/Mail";
	for (const auto &step : steps) {
		SCOPED_TRACE(step.keys.front() + " " + step.stores);
		std::ofstream(a.runs(), std::ios::trunc).close();
		for (const auto &key : step.keys)
			ASSERT_EQ(a.server->tmux({"send-keys", key}).status, 0);
		expectlisted(*a.server, step.folders);
		std::this_thread::sleep_for(std::chrono::seconds(idle ? 3 : 1));
		ASSERT_EQ(a.server->tmux({"send-keys", "F5"}).status, 0);
		ASSERT_EQ(synced(*a.server, "held"), "");
		// Awaited, not a single shot: a client may be between the
		// clearing of its screen and the drawing of it again.
		expectlisted(*a.server, step.folders);
		EXPECT_EQ(switched(slurp(a.runs()), from, step.stores), "");
		from = step.stores;
	}
}

// Beside the README's account hooks, each of which makes the list of its
// account, mutt's change of folder runs the program once: the example's
// own run at a change of folder gives way to the account's.
TEST(Clients, MuttRunsTheProgramOnceAtEachChangeBesideTheAccountHooks)
{
	std::string why = whynoclient("mutt");
	if (!why.empty())
		GTEST_SKIP() << why;
	ThreeAccounts a;
	ASSERT_EQ(startaccounts(a, "mutt"), "");
	expectlisted(*a.server, a.personal);
	const std::vector<std::vector<std::string>> changes = {{"F3"},
		{"c", "C-u", "~/Work/proj", "Enter"}, {"F2"}, {"c", "C-u", "~/Mail/lists", "Enter"}};
	for (size_t i = 0; i < changes.size(); i++) {
		SCOPED_TRACE(changes[i].front() + " " + changes[i].back());
		std::ofstream(a.runs(), std::ios::trunc).close();
		for (const auto &key : changes[i])
			ASSERT_EQ(a.server->tmux({"send-keys", key}).status, 0);
		ASSERT_EQ(synced(*a.server, "changed" + std::to_string(i)), "");
		const std::string noted = slurp(a.runs());
		EXPECT_EQ(std::count(noted.begin(), noted.end(), '\n'), 1) << "runs:\n" << noted;
	}
}

// A switch that fails, here to an account whose store's path is mistyped in
// its hook, pressed as soon as the client has started: the client opens the
// folder and keeps the folders it listed, shown by their names against the
// "folder" they were shown against (the hook stops before it sets the other
// account's), and its message line shows the reason and keeps it, in neomutt
// over its refreshes when idle too, which tell it again without making it
// abort.  The next switch goes as any.
TEST_P(Accounts, AFailedSwitchShowsItsReason)
{
	std::string why = whynoclient(GetParam());
	if (!why.empty())
		GTEST_SKIP() << why;
	const bool idle = GetParam() == std::string("neomutt");
	ThreeAccounts a;
	ASSERT_EQ(startaccounts(a, GetParam(), {{"my_mailfolders_stores = \"~/Club Mail\"",
		"my_mailfolders_stores = \"~/Club Mial\""}}), "");
	expectlisted(*a.server, a.personal);
	ASSERT_EQ(a.server->tmux({"send-keys", "F4"}).status, 0);
	const std::string end = "): " + reason(ENOENT);
	auto [screen, failure] = awaitscreen(*a.server, true, [&](const std::string &s) {
		return s.find(" ~/Club Mail/INBOX [Msgs:5") != std::string::npos &&
		    !endingin(s, end).empty() && unlisted(sidebar(s), a.personal).empty();
	});
	EXPECT_EQ(failure, "") << "not the folders it listed, as they were, and the reason:\n"
			       << unlisted(sidebar(screen), a.personal) << screen;
	const std::string line = endingin(screen, end);
	EXPECT_EQ(line.compare(0, 21, "mailfolders: opendir("), 0) << line;
	// The message line, the screen's last, is blank for a moment while the
	// client draws its screen again, or the reason: nothing else.
	const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(idle ? 2 : 1);
	while (std::chrono::steady_clock::now() < until) {
		Result later = a.server->tmux({"capture-pane", "-p", "-J"});
		std::string shown = later.out.substr(0, later.out.size() - 1);
		shown = shown.substr(shown.rfind('\n') + 1);
		shown.erase(shown.find_last_not_of(' ') + 1);
		if (!shown.empty() && shown != line) {
			ADD_FAILURE() << "the message went:\n" << later.out;
			break;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
	}
	ASSERT_EQ(a.server->tmux({"send-keys", "F3"}).status, 0);
	expectlisted(*a.server, a.work);
}

// Back to the personal account, whose "lists" holds mail that was new at
// the start, twice, once with each setting of $mail_check_recent, after a
// switch to the work account: as the README says, mutt announces nothing
// (its $new_mail_command, which notes the folder it is in, never runs
// after the start), and neomutt announces again at each switch back,
// though no mail came.
TEST_P(Accounts, ASwitchBackAnnouncesTheMailAgainInNeomuttAlone)
{
	std::string why = whynoclient(GetParam());
	if (!why.empty())
		GTEST_SKIP() << why;
	const std::string said = "A switch back to an account is quiet in mutt, but not in neomutt";
	ASSERT_NE(readme().find(said), std::string::npos) << "README.md does not say: " << said;
	const bool neomutt = GetParam() == std::string("neomutt");
	ThreeAccounts a;
	ASSERT_EQ(startaccounts(a, GetParam()), "");
	expectlisted(*a.server, a.personal);
	const fs::path announced = a.t.path() / "announced";
	// No pause of a second at each change of folder, to be quick.
	ASSERT_EQ(a.server->tmux({"send-keys", ":set sleep_time=0 new_mail_command=\"echo %f >>" +
	    announced.string() + "\"", "Enter"}).status, 0);
	// neomutt announces the mail new at its start once a key was pressed.
	ASSERT_EQ(synced(*a.server, "ready"), "");
	std::this_thread::sleep_for(std::chrono::milliseconds(500));
	const std::string atstart = slurp(announced);
	// The announcements made in the personal account's inbox.
	const auto inpersonal = [&] {
		std::istringstream lines(slurp(announced));
		size_t n = 0;
		for (std::string line; std::getline(lines, line);)
			n += line == "=inbox" ? 1 : 0;
		return n;
	};
	for (const char *recent : {"yes", "no"}) {
		SCOPED_TRACE(std::string("mail_check_recent=") + recent);
		ASSERT_EQ(a.server->tmux({"send-keys", std::string(":set mail_check_recent=") + recent,
		    "Enter"}).status, 0);
		ASSERT_EQ(a.server->tmux({"send-keys", "F3"}).status, 0);
		expectlisted(*a.server, a.work);
		const size_t before = inpersonal();
		ASSERT_EQ(a.server->tmux({"send-keys", "F2"}).status, 0);
		expectlisted(*a.server, a.personal);
		ASSERT_EQ(synced(*a.server, std::string("back-") + recent), "");
		// The client checked for mail before it echoed; neomutt may
		// announce a moment later.
		const auto until = std::chrono::steady_clock::now() +
		    std::chrono::milliseconds(neomutt ? 5000 : 300);
		while (inpersonal() == before && std::chrono::steady_clock::now() < until)
			std::this_thread::sleep_for(std::chrono::milliseconds(100));
		if (neomutt)
			EXPECT_GT(inpersonal(), before) << "neomutt announced nothing again:\n"
							<< slurp(announced);
		else
			EXPECT_EQ(slurp(announced), atstart) << "mutt announced mail on a switch";
	}
}

// A store that two accounts share, ~/Lists in the personal and the work
// account, as the README says to name it: in both accounts' stores, with no
// hook of its own.  A folder of it opened at the "c" prompt keeps the
// account the client is in, from either account: the sidebar still reads
// that account's folders against its "folder", the shared ones by their
// paths, and every run since, F5's and neomutt's when idle, is of that
// account's stores.  A hook of the shared store's own in each account
// would switch to the account whose hook comes last.
TEST_P(Accounts, KeepTheAccountOnAFolderOfAStoreTheyShare)
{
	std::string why = whynoclient(GetParam());
	if (!why.empty())
		GTEST_SKIP() << why;
	for (const char *said : {"gets no `folder-hook`", "`~/Mail:~/Lists`", "`~/Work:~/Lists`"})
		ASSERT_NE(readme().find(said), std::string::npos) << "README.md does not say " << said;
	ThreeAccounts a;
	const fs::path lists = homeof(a.t) / "Lists";
	build(lists, storetree({{7, "lkml"}, {8, "dev"}}));
	ASSERT_EQ(startaccounts(a, GetParam(),
	    {{"my_mailfolders_stores = ~/Mail", "my_mailfolders_stores = ~/Mail:~/Lists"},
		{"my_mailfolders_stores = ~/Work", "my_mailfolders_stores = ~/Work:~/Lists"}}), "");
	const auto with = [&](Folders folders) {
		folders[7] = (lists / "lkml").string();
		folders[8] = (lists / "dev").string();
		return folders;
	};
	expectlisted(*a.server, with(a.personal));

	struct Step {
		std::vector<std::string> keys;
		std::string opened;
		Folders folders;
		std::string stores;
	};
	const std::vector<Step> steps = {
		{{"c", "C-u", "~/Lists/lkml", "Enter"}, "Lists/lkml [Msgs:7", with(a.personal),
		    "~/Mail ~/Lists"},
		{{"F3"}, ": =INBOX [Msgs:3", with(a.work), "~/Work ~/Lists"},
		{{"c", "C-u", "~/Lists/dev", "Enter"}, "Lists/dev [Msgs:8", with(a.work),
		    "~/Work ~/Lists"},
	};
	std::string from = "~/Mail ~/Lists";
	for (const auto &step : steps) {
		SCOPED_TRACE(step.keys.front() + " " + step.opened);
		std::ofstream(a.runs(), std::ios::trunc).close();
		for (const auto &key : step.keys)
			ASSERT_EQ(a.server->tmux({"send-keys", key}).status, 0);
		auto [screen, failure] = awaitscreen(*a.server, false,
		    [&](const std::string &s) { return s.find(step.opened) != std::string::npos; });
		ASSERT_EQ(failure, "") << screen;
		// neomutt's refresh when idle runs within a second or so of a
		// folder opened; give it the time to run, and a switch to show.
		std::this_thread::sleep_for(std::chrono::seconds(3));
		ASSERT_EQ(a.server->tmux({"send-keys", "F5"}).status, 0);
		ASSERT_EQ(synced(*a.server, "held"), "");
		expectlisted(*a.server, step.folders);
		EXPECT_EQ(switched(slurp(a.runs()), from, step.stores), "");
		from = step.stores;
	}
}

INSTANTIATE_TEST_SUITE_P(Clients, Accounts, ::testing::Values("mutt", "neomutt"),
    [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

// A store's path as the README writes it in "folder" and in
// my_mailfolders_stores: what the README shows of it, the text written,
// the store's own name in the home, and the link in the home by which the
// text names the store, if any.
struct WrittenPath {
	std::vector<std::string> shown;
	std::string written;
	std::string store;
	std::string link;
};

// The README's paths, one of each form: a space and a "'" in double
// quotes as they are; a "\", a '"', a "$" and a backtick escaped there, or
// the client would take the "$HOME" and run the "date" they hold; a ":",
// which separates the stores, behind a link.
const std::vector<WrittenPath> writtenpaths = {
	{{"`set folder = \"~/My Mail\"`", "`set my_mailfolders_stores = \"~/My Mail\"`"},
	    "\"~/My Mail\"", "My Mail", ""},
	{{R"(`"~/Bob's Mail"`)"}, R"("~/Bob's Mail")", "Bob's Mail", ""},
	{{R"(`"~/Back\\slash"`)"}, R"("~/Back\\slash")", R"(Back\slash)", ""},
	{{R"(`"~/Say \"hi\""`)"}, R"("~/Say \"hi\"")", R"(Say "hi")", ""},
	{{R"(`"~/Mail\$HOME"`)"}, R"("~/Mail\$HOME")", "Mail$HOME", ""},
	{{R"(``"~/Mail\`date\`"``)"}, R"("~/Mail\`date\`")", "Mail`date`", ""},
	{{"`ln -s 'Arch:2026' ~/Arch-2026`", "then `~/Arch-2026`"}, "~/Arch-2026", "Arch:2026",
	    "Arch-2026"},
};

// A client started on the store of one written path, in a fixture of its
// own.
struct StartedOn {
	TempDir t;
	std::unique_ptr<Tmux> server;
	std::string failure;
};

// Starts the client with "folder" and my_mailfolders_stores both the path
// as written, on a store of the folders given, with a "date" first on the
// PATH that leaves the file PWNED if it runs.
void starton(StartedOn &s, const char *client, const WrittenPath &path, const Folders &folders)
{
	build(homeof(s.t) / path.store, storetree(folders));
	if (!path.link.empty())
		fs::create_symlink(path.store, homeof(s.t) / path.link);
	fs::create_directories(s.t.path() / "bin");
	std::ofstream(s.t.path() / "bin" / "date")
	    << "#!/bin/sh\ntouch '" << (s.t.path() / "PWNED").string() << "'\n";
	fs::permissions(s.t.path() / "bin" / "date", fs::perms(0755));
	fs::path muttrc = writemuttrc(s.t, client, Line::Example, "", path.written, path.written);
	s.server = std::make_unique<Tmux>(onpath("tmux"), s.t.path());
	Result started = startclient(*s.server, onpath(client), s.t, muttrc);
	if (started.status != 0)
		s.failure = "tmux new-session failed: " + started.err;
}

// Every form of path the README writes, as it writes it in both "folder"
// and my_mailfolders_stores: the client starts in the inbox, "spoolfile"
// +inbox read against that "folder", lists the store's folders by their
// names there, and runs nothing the path holds.  The clients start at
// once, one for each form, and are awaited in turn.
TEST_P(Accounts, TakeEveryStorePathAsTheReadmeWritesIt)
{
	std::string why = whynoclient(GetParam());
	if (!why.empty())
		GTEST_SKIP() << why;
	for (const WrittenPath &path : writtenpaths)
		for (const std::string &shown : path.shown)
			ASSERT_NE(readme().find(shown), std::string::npos)
			    << "README.md does not show " << shown;

	const Folders folders = {{1, "inbox"}, {2, "Sent Items"}};
	// Its folders and the mailbox opened, on one screen: neomutt may clear
	// its screen and draw it again soon after it starts.
	const auto opened = [&](const std::string &s) {
		return unlisted(sidebar(s), folders).empty() &&
		    s.find(": =inbox [") != std::string::npos;
	};
	std::vector<std::unique_ptr<StartedOn>> clients;
	for (const WrittenPath &path : writtenpaths) {
		clients.push_back(std::make_unique<StartedOn>());
		starton(*clients.back(), GetParam(), path, folders);
	}
	for (size_t i = 0; i < writtenpaths.size(); i++) {
		SCOPED_TRACE(writtenpaths[i].written);
		const StartedOn &started = *clients[i];
		ASSERT_EQ(started.failure, "");
		auto [screen, failure] = awaitscreen(*started.server, false, opened);
		EXPECT_EQ(failure, "") << screen;
		EXPECT_FALSE(fs::exists(started.t.path() / "PWNED")) << "the path ran a command";
	}
}

class ClientOnAnEmptyStore : public ::testing::TestWithParam<const char *> {};

// A store that holds no folder yet, beside one that does: the client
// starts with the other's folders, without stopping, and its message line
// says which store is empty; once a folder comes to it (made aside and
// renamed in), on F5 in mutt and by itself when idle in neomutt, the folder
// is listed and the message goes.
TEST_P(ClientOnAnEmptyStore, StartsAndShowsTheReasonUntilAFolderComes)
{
	std::string why = whynoclient(GetParam());
	if (!why.empty())
		GTEST_SKIP() << why;
	const bool idle = GetParam() == std::string("neomutt");
	TempDir t;
	build(storeof(t), storetree({{1, "inbox"}}));
	const fs::path fresh = homeof(t) / "New";
	fs::create_directories(fresh);
	fs::path muttrc = writemuttrc(t, GetParam(), Line::Example, idle ? "set timeout=1\n" : "", "",
	    "~/Mail:~/New");
	Tmux server(onpath("tmux"), t.path());
	ASSERT_EQ(startclient(server, onpath(GetParam()), t, muttrc).status, 0);
	const std::string message = "mailfolders-mailboxes: no folder in ";
	auto [screen, failure] = awaitscreen(server, false, [&](const std::string &s) {
		return unlisted(sidebar(s), {{1, "inbox"}}).empty() &&
		    s.find("\n" + message) != std::string::npos;
	});
	EXPECT_EQ(failure, "") << screen;

	build(t.path() / "aside", storetree({{2, "INBOX"}}));
	fs::rename(t.path() / "aside" / "INBOX", fresh / "INBOX");
	if (!idle) {
		ASSERT_EQ(server.tmux({"send-keys", "F5"}).status, 0);
	}
	const Folders both = {{1, "inbox"}, {2, (fresh / "INBOX").string()}};
	std::tie(screen, failure) = awaitscreen(server, false, [&](const std::string &s) {
		return unlisted(sidebar(s), both).empty() && s.find(message) == std::string::npos;
	});
	EXPECT_EQ(failure, "") << screen;
}

INSTANTIATE_TEST_SUITE_P(Clients, ClientOnAnEmptyStore, ::testing::Values("mutt", "neomutt"),
    [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

struct Earlier {
	std::string label;
	const char *client;
	const char *version;
};

void PrintTo(const Earlier &e, std::ostream *os) { *os << e.label; }

class Upgrade : public ::testing::TestWithParam<Earlier> {};

// The example configuration of an earlier version (tests/earlier holds
// each), kept as it was with this version's programs installed: the
// client lists every folder, at start and on F5, and takes none out, and
// its message line says which files to copy, so that a folder removed
// stays no silent while.
TEST_P(Upgrade, AnEarlierConfigurationListsEveryFolderAndSaysWhatToCopy)
{
	const Earlier &e = GetParam();
	std::string why = whynoclient(e.client);
	if (!why.empty())
		GTEST_SKIP() << why;
	const bool neomutt = e.client == std::string("neomutt");
	TempDir t;
	const fs::path config = homeof(t) / ".config" / "mailfolders";
	fs::create_directories(config);
	for (const auto &f : fs::directory_iterator(fs::path(MAILFOLDERS_EARLIER) / e.version))
		fs::copy_file(f.path(), config / f.path().filename());
	build(storeof(t), storetree({{1, "inbox"}, {2, "old"}}));
	std::ofstream(t.path() / "muttrc") << "set folder=" << storeof(t).string() << "\n"
		"source " << (config / (neomutt ? "neomuttrc" : "muttrc")).string() << "\n"
		"set spoolfile=+inbox\nset mbox_type=Maildir\nset sidebar_visible=yes\n"
		"set sidebar_width=70\nset sidebar_format=\"%S" << mark << "%B" << mark << "\"\n"
		"set mail_check_stats=yes\nset mail_check=0\nset mail_check_stats_interval=0\n"
		<< (neomutt ? "set timeout=1\n" : "");
	Tmux server(onpath("tmux"), t.path());
	ASSERT_EQ(startclient(server, onpath(e.client), t, t.path() / "muttrc").status, 0);
	const std::string message =
	    "mailfolders-mailboxes: no list kept: run by hand, or by an old mailboxes.rc";
	auto [screen, failure] = awaitscreen(server, false, [&](const std::string &s) {
		return unlisted(sidebar(s), {{1, "inbox"}, {2, "old"}}).empty() &&
		    s.find("\n" + message) != std::string::npos;
	});
	EXPECT_EQ(failure, "") << screen;

	change(t, {"old"}, {{3, "fresh"}});
	ASSERT_EQ(server.tmux({"send-keys", "F5"}).status, 0);
	std::tie(screen, failure) = awaitscreen(server, false, [&](const std::string &s) {
		return miscounted(sidebar(s), {{1, "inbox"}, {3, "fresh"}}).empty() &&
		    s.find("\n" + message) != std::string::npos;
	});
	EXPECT_EQ(failure, "") << screen;
}

// The cases of an upgrade test: each earlier version given, in each client,
// labelled MuttFrom27, NeomuttFrom27, ...
std::vector<Earlier> earliercases(const std::vector<const char *> &versions)
{
	std::vector<Earlier> cases;
	for (const char *version : versions)
		for (const char *client : {"mutt", "neomutt"})
			cases.push_back({std::string(client == std::string("mutt") ? "Mutt" : "Neomutt") +
			    "From" + std::string(version).substr(0, 1) + std::string(version).substr(2, 1),
			    client, version});
	return cases;
}

INSTANTIATE_TEST_SUITE_P(Clients, Upgrade, ::testing::ValuesIn(earliercases({"2.7.0", "2.8.0",
    "2.9.0"})), ByLabel());

// The versions whose example files tests/earlier holds, in the order they
// came out.
const std::vector<std::string> earlierversions = {"2.7.0", "2.8.0", "2.9.0", "3.0.0"};

// The copy step of every earlier README, 2.7.0's to 3.0.0's, for an install
// from source into ~/.local: PREFIX/share/doc/mailfolders/examples/*.
const std::string earliercopy = "mkdir -p ~/.config/mailfolders\n"
    "cp ~/.local/share/doc/mailfolders/examples/* ~/.config/mailfolders/";

// text with to in place of every from.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
	for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
		text.replace(at, from.size(), to);
	return text;
}

// A user's edit of a file: to in place of every from.
void edit(const fs::path &file, const std::string &from, const std::string &to)
{
	const std::string text = slurp(file);
	std::ofstream(file, std::ios::trunc) << replaced(text, from, to);
}

// Every file in dir, by name, with what it holds.
std::map<std::string, std::string> filesin(const fs::path &dir)
{
	std::map<std::string, std::string> files;
	for (const auto &f : fs::directory_iterator(dir))
		files[f.path().filename().string()] = slurp(f.path());
	return files;
}

// Runs the shell commands given as the fixture's user, in the home, with
// TMPDIR and XDG_RUNTIME_DIR of the fixture's own; what went wrong, or "".
std::string asuser(const TempDir &t, const std::string &commands)
{
	Invocation inv{{"sh", "-c", "set -e\n" + commands}};
	inv.program = "/bin/sh";
	inv.cwd = homeof(t).string();
	inv.env = {{"HOME", homeof(t).string()}, {"TMPDIR", (t.path() / "tmp").string()},
		   {"XDG_RUNTIME_DIR", (t.path() / "run").string()}};
	Result done = run(inv);
	return done.status == 0 ? "" : "exit " + std::to_string(done.status) + " of\n" + commands +
	    "\n" + done.err;
}

// The lines of the first code block in text, at any indent, whose first
// line begins with first, without their indent; none if it has no such
// block.
std::vector<std::string> codeblock(const std::string &text, const std::string &first)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	size_t indent = 0;
	for (std::string line; std::getline(in, line);) {
		const size_t start = line.find_first_not_of(' ');
		if (lines.empty()) {
			if (start == std::string::npos || start < 4 ||
			    line.compare(start, first.size(), first) != 0)
				continue;
			indent = start;
		} else if (start != indent) {
			break;
		}
		lines.push_back(line.substr(indent));
	}
	return lines;
}

// NEWS.md's section of this version, 3.1.0.
std::string newsofthisversion()
{
	const std::string news = slurp(fs::path(MAILFOLDERS_EXAMPLES).parent_path() / "NEWS.md");
	const size_t start = news.find("\n## 3.1.0\n");
	if (start == std::string::npos)
		return "";
	return news.substr(start, news.find("\n## ", start + 1) - start);
}

// The first line of text that begins with start, or "".
std::string linestarting(const std::string &text, const std::string &start)
{
	std::istringstream lines(text);
	for (std::string line; std::getline(lines, line);)
		if (line.compare(0, start.size(), start) == 0)
			return line;
	return "";
}

// What an earlier README had its user do after its copy step: put the
// store in place of ~/Mail in mailfolders.rc and another key, F9, in place
// of F5 in muttrc (2.7.0 to 2.9.0; 3.0.0 put both in the user's own
// configuration), with 2.9.0's second account, work in ~/Office, in work.rc,
// a copy of mailfolders.rc, and in accounts.rc; in neomutt, a timeout of
// the user's own after the line that sources neomuttrc.  The user's stores,
// ~/Maildir and ~/Office, are not the examples' ~/Mail and ~/Work, so that
// a file they changed differs from the example.  Gives the lines of the
// client's configuration.
std::vector<std::string> earliersetup(const TempDir &t, const std::string &version, bool neomutt)
{
	const fs::path config = homeof(t) / ".config" / "mailfolders";
	const std::string sourced =
	    std::string("source ~/.config/mailfolders/") + (neomutt ? "neomuttrc" : "muttrc");
	std::vector<std::string> lines = {"set folder = ~/Maildir", "set spoolfile = +inbox"};
	if (version == "3.0.0") {
		// Come from 2.9.0, they removed the files of 2.9.0 that 3.0.0's
		// copy brought, as 3.0.0's NEWS said.
		fs::remove(config / "mailfolders.rc");
		fs::remove(config / "accounts.rc");
		lines.push_back("set my_mailfolders_stores = ~/Maildir");
		lines.push_back(sourced);
		lines.push_back("source ~/.config/mailfolders/sidebar.rc");
		lines.push_back(replaced(linestarting(slurp(config / "muttrc"), "macro index,pager <f5> "),
		    "<f5>", "<f9>"));
	} else {
		edit(config / "mailfolders.rc", "mailfolders-mailboxes ~/Mail |",
		    "mailfolders-mailboxes ~/Maildir |");
		edit(config / "muttrc", "<f5>", "<f9>");
		lines.push_back(sourced);
		if (version == "2.9.0") {
			fs::copy_file(config / "mailfolders.rc", config / "work.rc");
			edit(config / "work.rc", "~/Maildir", "~/Office");
			edit(config / "accounts.rc", "~/Mail", "~/Maildir");
			edit(config / "accounts.rc", "~/Work", "~/Office");
			lines.push_back("source ~/.config/mailfolders/accounts.rc");
		}
		lines.push_back("source ~/.config/mailfolders/sidebar.rc");
	}
	if (neomutt)
		lines.push_back("set timeout = 30");
	return lines;
}

// NEWS.md 3.1.0's third step for a configuration of 2.9.0, 2.8.0 or 2.7.0:
// the lines the earlier README gave go, and in place of the first of them
// come the README's lines for one account (step 2), or, with 2.9.0's
// accounts, its lines for several accounts with each of the user's and
// the sidebar.rc line, then the user's key, muttrc's macro line with F9
// in place of F5.  Gives the lines, or none if the README lacks any.
std::vector<std::string> upgradedconfiguration(const std::vector<std::string> &lines,
    const std::string &version, bool neomutt)
{
	const bool accounts = version == "2.9.0";
	std::vector<std::string> readmelines = accounts ?
	    readmeblock("set folder = ~/Mail spoolfile = +inbox my_mailfolders_stores = ~/Mail") :
	    codeblock(readme(), "set folder = ~/Mail");
	const std::vector<std::string> files = readmeblock("setenv MAILFOLDERS_ALL start");
	if (readmelines.size() != (accounts ? 8u : 5u) || files.size() < 3)
		return {};
	std::vector<std::string> block;
	for (const std::string &line : readmelines) {
		if (line.find("Club") != std::string::npos)
			continue;
		std::string mine = replaced(replaced(line, "~/Mail", "~/Maildir"), "~/Work", "~/Office");
		if (neomutt && mine == "source ~/.config/mailfolders/muttrc")
			mine = "source ~/.config/mailfolders/neomuttrc";
		block.push_back(mine);
	}
	if (accounts)
		block.push_back("source ~/.config/mailfolders/sidebar.rc");
	block.push_back(replaced(files[2], "<f5>", "<f9>"));
	const std::vector<std::string> gone = {"set folder ", "set spoolfile ",
		"source ~/.config/mailfolders/"};
	std::vector<std::string> now;
	bool placed = false;
	for (const std::string &line : lines) {
		bool given = std::any_of(gone.begin(), gone.end(),
		    [&](const std::string &g) { return line.compare(0, g.size(), g) == 0; });
		if (!given)
			now.push_back(line);
		else if (!placed)
			now.insert(now.end(), block.begin(), block.end());
		placed = placed || given;
	}
	return now;
}

class UpgradeByTheDocs : public ::testing::TestWithParam<Earlier> {};

// A user of an earlier version who installed each version up to it from
// source into ~/.local, as the READMEs said (none said to remove the one
// before), copied the example files with that README's "cp .../examples/*"
// and changed them as it said: the examples directory holds files of
// earlier installs, mailfolders.rc of 2.7.0 to 2.9.0 and 2.9.0's
// accounts.rc, of the names of the user's own.  Then this version's real
// install over the earlier one (by a user who skipped its removal, which
// the README asks first: the copy by name is what keeps their files then),
// the README's step 1 copy, read from the README itself, and NEWS.md
// 3.1.0's steps for that version: no file of the user's but the four
// example files is touched, byte for byte; and in the client their folders
// are listed, their key (F9, moved into their own configuration) makes
// every folder's list again, which neomutt's refresh when idle does not (a
// folder they took out with unmailboxes comes back, and a new one is
// listed), their timeout holds in neomutt, and with 2.9.0's accounts their
// key for work switches to its store.
TEST_P(UpgradeByTheDocs, OverwritesNothingOfTheUsersAndKeepsTheirSettings)
{
	const Earlier &e = GetParam();
	std::string why = whynoclient(e.client);
	if (!why.empty())
		GTEST_SKIP() << why;
	const bool neomutt = e.client == std::string("neomutt");
	TempDir t;
	const fs::path examples = homeof(t) / ".local/share/doc/mailfolders/examples";
	const fs::path config = homeof(t) / ".config" / "mailfolders";
	fs::create_directories(examples);
	for (const std::string &version : earlierversions) {
		for (const auto &f : fs::directory_iterator(fs::path(MAILFOLDERS_EARLIER) / version))
			fs::copy_file(f.path(), examples / f.path().filename(),
			    fs::copy_options::overwrite_existing);
		if (version == e.version)
			break;
	}
	ASSERT_EQ(asuser(t, earliercopy), "");
	std::vector<std::string> lines = earliersetup(t, e.version, neomutt);
	// New mail in the inbox alone, which the client opens: neomutt's "New
	// mail in" line of another folder would stay over every answer.
	const Folders personal = {{1, "inbox"}, {2, "lists"}};
	const Folders work = {{3, "INBOX"}, {4, "proj"}};
	build(homeof(t) / "Maildir", storetree({{1, "inbox"}}));
	build(homeof(t) / "Maildir", readfolder("lists", 2));
	build(homeof(t) / "Office", storetree(work));
	// The lists an earlier version left, which the fourth step removes.
	ASSERT_EQ(asuser(t, "mkdir -p \"$TMPDIR/mailfolders-$(id -u)/4242.Xa3fZ1\" "
	    "\"$XDG_RUNTIME_DIR/mailfolders/lists\""), "");

	const std::map<std::string, std::string> before = filesin(config);
	// The component of every file, so that the build's own
	// install_manifest.txt, by which a developer's install is removed,
	// stays as it is.
	Invocation install{{"cmake", "--install", MAILFOLDERS_BUILD, "--component", "Unspecified",
		"--prefix", (homeof(t) / ".local").string()}};
	install.program = MAILFOLDERS_CMAKE;
	Result installed = run(install);
	ASSERT_EQ(installed.status, 0) << installed.err;
	ASSERT_GT(filesin(examples).size(), std::size(examplefiles))
	    << "no file of an earlier install beside this version's: nothing for the copy to leave";
	for (const char *said : {"(`~/.local/share/doc/...`",
		 "From an install from source, the same from `PREFIX/share/doc/mailfolders/examples`"})
		ASSERT_NE(readme().find(said), std::string::npos) << "README.md does not say " << said;
	const std::vector<std::string> copy = codeblock(readme(), "mkdir -p ~/.config/mailfolders");
	ASSERT_EQ(copy.size(), 2u) << "README.md's step 1 has no two lines";
	ASSERT_NE(copy[1].find("/usr/share/doc/mailfolders/examples"), std::string::npos) << copy[1];
	ASSERT_EQ(asuser(t, copy[0] + "\n" + replaced(copy[1], "/usr/share/doc/mailfolders/examples",
	    "~/.local/share/doc/mailfolders/examples")), "");
	const std::map<std::string, std::string> after = filesin(config);
	const auto example = [](const std::string &name) {
		return std::find_if(std::begin(examplefiles), std::end(examplefiles),
		    [&](const char *f) { return name == f; }) != std::end(examplefiles);
	};
	for (const auto &[name, text] : after) {
		if (example(name))
			EXPECT_EQ(text, slurp(fs::path(MAILFOLDERS_EXAMPLES) / name))
			    << "this version's " << name << " not copied";
		else if (before.count(name) == 0)
			ADD_FAILURE() << "the copy brought " << name;
		else
			EXPECT_EQ(text, before.at(name)) << "the copy overwrote the user's " << name;
	}
	for (const auto &[name, text] : before)
		EXPECT_TRUE(after.count(name) == 1) << "the user's " << name << " went";

	if (e.version != std::string("3.0.0")) {
		lines = upgradedconfiguration(lines, e.version, neomutt);
		ASSERT_FALSE(lines.empty()) << "README.md lacks the lines NEWS.md's third step takes";
		const std::string news = newsofthisversion();
		const std::vector<std::string> remove = codeblock(news, "rm -f ~/.config/mailfolders/");
		const std::vector<std::string> lists =
		    codeblock(news, "rm -rf \"${TMPDIR:-/tmp}/mailfolders-");
		ASSERT_EQ(remove.size(), 1u) << "NEWS.md's fourth step removes no files";
		ASSERT_EQ(lists.size(), 2u) << "NEWS.md's fourth step removes no lists";
		ASSERT_NE(lists[1].find("\"$XDG_RUNTIME_DIR/mailfolders\""), std::string::npos) << lists[1];
		ASSERT_EQ(asuser(t, remove[0] + "\n" + lists[0] + "\n" + lists[1]), "");
		for (const auto &[name, text] : filesin(config))
			EXPECT_TRUE(example(name))
			    << remove[0] << " leaves " << name << ", which nothing reads";
		EXPECT_TRUE(listing(t.path() / "tmp").empty()) << lists[0];
		EXPECT_TRUE(listing(t.path() / "run").empty()) << lists[1];
	}
	const fs::path rc =
	    neomutt ? homeof(t) / ".config" / "neomutt" / "neomuttrc" : homeof(t) / ".muttrc";
	fs::create_directories(rc.parent_path());
	std::ofstream file(rc);
	for (const std::string &line : lines)
		file << line << "\n";
	// The test's view: a sidebar row of each folder's count and name.
	file << "set mbox_type=Maildir\nset sidebar_width=70\nset sidebar_format=\"%S" << mark << "%B"
	     << mark << "\"\nset mail_check=0\nset mail_check_stats_interval=0\n";
	file.close();

	Tmux server(onpath("tmux"), t.path());
	ASSERT_EQ(startclient(server, onpath(e.client), t, rc).status, 0);
	expectlisted(server, personal);
	if (neomutt) {
		ASSERT_EQ(server.tmux({"send-keys", ":set ?timeout", "Enter"}).status, 0);
		auto [screen, failure] = awaitscreen(server, false, [](const std::string &s) {
			return s.find("\ntimeout=30") != std::string::npos ||
			    s.find("\ntimeout=\"30\"") != std::string::npos;
		});
		EXPECT_EQ(failure, "") << "no timeout=30:\n" << screen;
	}
	ASSERT_EQ(server.tmux({"send-keys", ":unmailboxes =lists", "Enter"}).status, 0);
	expectlisted(server, {{1, "inbox"}});
	build(t.path() / "aside", readfolder("fresh", 5));
	fs::rename(t.path() / "aside" / "fresh", homeof(t) / "Maildir" / "fresh");
	ASSERT_EQ(server.tmux({"send-keys", "F9"}).status, 0);
	expectlisted(server, {{1, "inbox"}, {2, "lists"}, {5, "fresh"}});
	if (e.version == std::string("2.9.0")) {
		ASSERT_EQ(server.tmux({"send-keys", "F3"}).status, 0);
		expectlisted(server, work);
	}
}

INSTANTIATE_TEST_SUITE_P(Clients, UpgradeByTheDocs, ::testing::ValuesIn(earliercases({"2.7.0",
    "2.8.0", "2.9.0", "3.0.0"})), ByLabel());

// The names in the README's list of a client's sort order, in the first
// parentheses after intro: each in backquotes.
std::vector<std::string> readmeorder(const std::string &intro)
{
	const std::string readme = slurp(fs::path(MAILFOLDERS_EXAMPLES).parent_path() / "README.md");
	std::vector<std::string> names;
	size_t at = readme.find(intro);
	if (at == std::string::npos)
		return names;
	at = readme.find('(', at);
	const size_t end = readme.find(')', at);
	for (at = readme.find('`', at); at < end; at = readme.find('`', at)) {
		size_t close = readme.find('`', at + 1);
		names.push_back(readme.substr(at + 1, close - at - 1));
		at = close + 1;
	}
	return names;
}

// The sidebar of the example's sidebar.rc is sorted as the README says
// each client sorts it by path.
TEST_P(Accounts, SortTheSidebarAsTheReadmeSays)
{
	std::string why = whynoclient(GetParam());
	if (!why.empty())
		GTEST_SKIP() << why;
	const bool mutt = GetParam() == std::string("mutt");
	const std::vector<std::string> order = readmeorder(mutt ? "mutt without regard to case"
	    : "neomutt with your `spoolfile` first");
	ASSERT_EQ(order.size(), 4u) << "README.md gives no order of four folders for " << GetParam();

	TempDir t;
	Folders folders;
	for (size_t i = 0; i < order.size(); i++)
		folders[static_cast<int>(i) + 1] = order[order.size() - 1 - i];
	build(storeof(t), storetree(folders));
	fs::path muttrc = writemuttrc(t, GetParam(), Line::Example,
	    "source " + (homeof(t) / ".config" / "mailfolders" / "sidebar.rc").string() +
		"\nset sidebar_width=70\nset sidebar_format=\"%S" + mark + "%B" + mark + "\"\n");
	Tmux server(onpath("tmux"), t.path());
	ASSERT_EQ(startclient(server, onpath(GetParam()), t, muttrc).status, 0);
	auto [screen, failure] = awaitscreen(server, false,
	    [&](const std::string &s) { return unlisted(sidebar(s), folders).empty(); });
	ASSERT_EQ(failure, "") << screen;
	std::vector<std::string> shown;
	std::istringstream lines(screen);
	for (std::string l; std::getline(lines, l);) {
		size_t first = l.find(mark);
		if (first == std::string::npos)
			continue;
		size_t second = l.find(mark, first + mark.size());
		shown.push_back(l.substr(first + mark.size(), second - first - mark.size()));
	}
	EXPECT_EQ(shown, order) << screen;
}

// The value of key in /etc/os-release, unquoted, or "".
std::string osrelease(const std::string &key)
{
	std::ifstream in("/etc/os-release");
	for (std::string line; std::getline(in, line);) {
		if (line.compare(0, key.size() + 1, key + "=") != 0)
			continue;
		std::string value = line.substr(key.size() + 1);
		if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
			value = value.substr(1, value.size() - 2);
		return value;
	}
	return "";
}

// The cells of the README's "Where it is tested" row whose system names
// "(codename)", trimmed, or none.
std::vector<std::string> testedrow(const std::string &codename)
{
	std::istringstream readme(slurp(fs::path(MAILFOLDERS_EXAMPLES).parent_path() / "README.md"));
	for (std::string line; std::getline(readme, line);) {
		if (line.compare(0, 9, "| Debian ") != 0 ||
		    line.find("(" + codename + ")") == std::string::npos)
			continue;
		std::vector<std::string> cells;
		std::istringstream row(line.substr(1));
		for (std::string cell; std::getline(row, cell, '|');) {
			size_t first = cell.find_first_not_of(' ');
			size_t last = cell.find_last_not_of(' ');
			cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
		}
		return cells;
	}
	return {};
}

// The second word of the first line client -v writes: its version.
std::string clientversion(const char *client)
{
	Invocation inv{{client, "-v"}};
	inv.program = onpath(client);
	std::istringstream out(run(inv).out);
	std::string name, version;
	out >> name >> version;
	return version;
}

// The README's table of the systems the tool is tested on names, in this
// system's row, the compiler this suite was built with and the mutt and
// neomutt installed here.
TEST(Clients, ReadmeTableNamesThisSystemsVersions)
{
	// Debian's unstable calls itself "NEXT/sid" and has no version number.
	std::string pretty = osrelease("PRETTY_NAME");
	std::string codename = osrelease("VERSION_ID").empty() && pretty.size() > 4 &&
		pretty.compare(pretty.size() - 4, 4, "/sid") == 0
	    ? "sid" : osrelease("VERSION_CODENAME");
	std::vector<std::string> row = testedrow(codename);
	if (row.size() < 4)
		GTEST_SKIP() << "README.md's table has no row for this system, " << pretty;

	std::string id = MAILFOLDERS_CXX_ID, version = MAILFOLDERS_CXX_VERSION;
	std::string compiler = id == "GNU" ? "g++ " + version.substr(0, version.rfind('.'))
	    : id == "Clang" ? "clang " + version.substr(0, version.find('.')) : id + " " + version;
	std::istringstream named(row[1]);
	bool found = false;
	for (std::string each; std::getline(named, each, ',');)
		found = found || each.substr(each.find_first_not_of(' ')) == compiler;
	EXPECT_TRUE(found) << "the row of " << row[0] << " names the compilers \"" << row[1]
			   << "\"; this suite was built with " << compiler;

	for (const char *client : {"mutt", "neomutt"}) {
		std::string why = whynoclient(client);
		if (!why.empty())
			GTEST_SKIP() << why;
		EXPECT_EQ(row[client == std::string("mutt") ? 2 : 3], clientversion(client))
		    << "the row of " << row[0] << " names another " << client << " than this system's";
	}
}

}  // namespace
}  // namespace mftest
