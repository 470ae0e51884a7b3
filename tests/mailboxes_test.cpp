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
#include <set>
#include <sstream>
#include <thread>

#include "harness.h"

namespace mftest {
namespace {

// A shell the client's line may run in, as /bin/sh: the program that is
// run, always with argv[0] "sh".
struct Shell {
	std::string label;
	std::string program;
};

void PrintTo(const Shell &s, std::ostream *os) { *os << s.label; }

const Shell shells[] = {
	{"Dash", "dash"},
	{"Bash", "bash"},
	{"Busybox", "busybox"},
	{"Zsh", "zsh"},
	{"Mksh", "mksh"},
	{"Ksh93", "ksh93"},
};

// Writes data to fd whole, or throws.
void writeall(int fd, const std::string &data)
{
	for (size_t done = 0; done < data.size();) {
		ssize_t n = write(fd, data.data() + done, data.size() - done);
		if (n <= 0)
			throw std::runtime_error("write to the stand-in client failed");
		done += static_cast<size_t>(n);
	}
}

// Reads exactly n bytes from fd, or throws.
std::string readexactly(int fd, size_t n)
{
	std::string data(n, '\0');
	for (size_t done = 0; done < n;) {
		ssize_t r = read(fd, &data[done], n - done);
		if (r <= 0)
			throw std::runtime_error("read from the stand-in client failed");
		done += static_cast<size_t>(r);
	}
	return data;
}

// Strings over a pipe: a count, then each string's length and bytes.
void sendstrings(int fd, const std::vector<std::string> &strings)
{
	std::string data = std::to_string(strings.size()) + "\n";
	for (const auto &s : strings)
		data += std::to_string(s.size()) + "\n" + s;
	writeall(fd, data);
}

size_t readnumber(int fd)
{
	std::string digits;
	for (char c = readexactly(fd, 1)[0]; c != '\n'; c = readexactly(fd, 1)[0])
		digits += c;
	return std::stoul(digits);
}

std::vector<std::string> readstrings(int fd)
{
	std::vector<std::string> strings(readnumber(fd));
	for (auto &s : strings)
		s = readexactly(fd, readnumber(fd));
	return strings;
}

// argv as one command line for sh -c, each argument single-quoted.
std::string shellline(const std::vector<std::string> &argv)
{
	std::string line;
	for (const auto &a : argv) {
		line += line.empty() ? "'" : " '";
		for (char c : a)
			line += c == '\'' ? std::string("'\\''") : std::string(1, c);
		line += "'";
	}
	return line;
}

// How a client starts the program: through "sh -c LINE", as mutt and
// neomutt do, or by itself.
enum class Start { Shell, Direct };

// A stand-in for a mail client: a child process of the test that runs the
// program each time it is asked to, with the environment it is given and
// no other (its my_ variables, which a client never exports, left out),
// and stays alive between runs as a client does.
class StandIn {
public:
	explicit StandIn(std::string shell, Start start = Start::Shell)
	    : shell_(std::move(shell)), start_(start)
	{
		int ask[2], answer[2];
		if (pipe2(ask, O_CLOEXEC) == -1 || pipe2(answer, O_CLOEXEC) == -1)
			throw std::runtime_error("pipe2");
		pid_ = fork();
		if (pid_ == -1)
			throw std::runtime_error("fork");
		if (pid_ == 0) {
			// Another stand-in's pipes, inherited, would keep its
			// own from ever seeing the end of the test's requests.
			for (int fd = 3; fd < 1024; fd++)
				if (fd != ask[0] && fd != answer[1])
					close(fd);
			serve(ask[0], answer[1]);
		}
		close(ask[0]);
		close(answer[1]);
		ask_ = ask[1];
		answer_ = answer[0];
	}
	~StandIn()
	{
		close(ask_);
		close(answer_);
		int status;
		waitpid(pid_, &status, 0);
	}
	StandIn(const StandIn &) = delete;
	StandIn &operator=(const StandIn &) = delete;

	pid_t pid() const { return pid_; }

	// Runs argv with exactly the variables env.
	Result run(const std::vector<std::string> &argv,
	    const std::map<std::string, std::string> &env) const
	{
		return start(argv, "", env);
	}
	// Runs the client's line through the shell.
	Result runline(const std::string &line, const std::map<std::string, std::string> &env) const
	{
		return start({}, line, env);
	}

private:
	Result start(const std::vector<std::string> &argv, const std::string &line,
	    const std::map<std::string, std::string> &env) const
	{
		std::vector<std::string> vars;
		for (const auto &[k, v] : env)
			if (k.compare(0, 3, "my_") != 0)
				vars.push_back(k + "=" + v);
		// What to execute, then its argv.
		std::vector<std::string> exec;
		if (!argv.empty())
			exec = {argv[0]};
		exec.insert(exec.end(), argv.begin(), argv.end());
		if (start_ == Start::Shell || !line.empty())
			exec = {shell_, "sh", "-c", line.empty() ? shellline(argv) : line};
		sendstrings(ask_, exec);
		sendstrings(ask_, vars);
		std::vector<std::string> got = readstrings(answer_);
		Result r;
		r.out = got.at(0);
		r.err = got.at(1);
		r.status = std::stoi(got.at(2));
		return r;
	}

	[[noreturn]] static void serve(int ask, int answer)
	{
		try {
			for (;;) {
				std::vector<std::string> argv = readstrings(ask);
				std::vector<std::string> vars = readstrings(ask);
				clearenv();
				for (const auto &v : vars)
					putenv(strdup(v.c_str()));
				Invocation inv{{argv.begin() + 1, argv.end()}};
				inv.program = argv.at(0);
				Result r = mftest::run(inv);
				sendstrings(answer, {r.out, r.err, std::to_string(r.status)});
			}
		} catch (...) {
			_exit(0);
		}
	}

	std::string shell_;
	Start start_;
	pid_t pid_ = -1;
	int ask_ = -1;
	int answer_ = -1;
};

// What a client is told by one run: its commands, parsed, line by line.
struct Told {
	Result raw;
	std::vector<std::vector<std::string>> commands;

	// The mailboxes named by every command called name, in order.
	std::vector<std::string> named(const std::string &name) const
	{
		std::vector<std::string> boxes;
		for (const auto &c : commands)
			if (!c.empty() && c[0] == name)
				boxes.insert(boxes.end(), c.begin() + 1, c.end());
		return boxes;
	}
	bool has(const std::string &name) const { return count(name) > 0; }
	size_t count(const std::string &name) const
	{
		return static_cast<size_t>(std::count_if(commands.begin(), commands.end(),
		    [&](const auto &c) { return !c.empty() && c[0] == name; }));
	}
	// What the script wrote, for a failure's message.
	std::string list() const { return raw.out + (raw.err.empty() ? "" : "stderr: " + raw.err); }
};

// A fixture of its own: a temporary directory with the program under test
// and the tool (or a stand-in for it) side by side in bin/, a store, and
// the directories the program may keep its lists in.
class Mailboxes : public ::testing::TestWithParam<Shell> {
protected:
	void SetUp() override
	{
		shell = onpath(GetParam().program);
		if (shell.empty())
			GTEST_SKIP() << GetParam().program << " is not installed (apt-get install "
				     << (GetParam().program == "ksh93" ? "ksh" : GetParam().program) << ")";
		fs::create_directories(bin());
		fs::create_directories(tmp());
		fs::create_directories(nothing());
		fs::create_symlink(mailboxesbinary(), script());
		fs::create_symlink(binary(), bin() / "mailfolders");
	}

	fs::path bin() const { return t.path() / "bin"; }
	fs::path tmp() const { return t.path() / "tmp"; }
	// An empty directory, for a PATH that finds nothing.
	fs::path nothing() const { return t.path() / "nothing"; }
	fs::path script() const { return bin() / "mailfolders-mailboxes"; }
	StandIn standin(Start start = Start::Shell) const { return StandIn(shell, start); }
	// A script in bin/ that runs the program and stays its parent.
	fs::path wrapper() const
	{
		std::ofstream(bin() / "wrapper") << "#!/bin/sh\n'" << script().string()
						 << "' \"$@\"\nexit $?\n";
		fs::permissions(bin() / "wrapper", fs::perms(0755));
		return bin() / "wrapper";
	}
	fs::path store() const { return t.path() / "Mail"; }
	// The directory the lists are kept in, without XDG_RUNTIME_DIR.
	fs::path states() const { return tmp() / ("mailfolders-" + std::to_string(getuid())); }

	// A stand-in for mailfolders in bin/, in place of the tool: it fails
	// with the message given while the file "fail" holds a number above
	// 0, which each failure counts down, and runs the tool otherwise.
	void failingtool(const std::string &message)
	{
		fs::remove(bin() / "mailfolders");
		std::ofstream standin(bin() / "mailfolders");
		standin << "#!/bin/sh\n"
			"n=$(cat '" << (t.path() / "fail").string() << "' 2>/dev/null)\n"
			"if [ \"${n:-0}\" -gt 0 ]; then\n"
			"\techo $((n - 1)) >'" << (t.path() / "fail").string() << "'\n"
			"\tprintf '%s\\n' '" << message << "' >&2\n"
			"\texit 1\n"
			"fi\n"
			"exec '" << binary() << "' \"$@\"\n";
		standin.close();
		fs::permissions(bin() / "mailfolders", fs::perms(0755));
	}
	void failtimes(int n) { std::ofstream(t.path() / "fail") << n << "\n"; }

	// The environment a client started from a login shell hands the
	// script: no list of its own yet.
	std::map<std::string, std::string> loginenv() const
	{
		const char *path = std::getenv("PATH");
		std::map<std::string, std::string> env = {
			{"PATH", bin().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
			{"HOME", t.str()}, {"TMPDIR", tmp().string()}};
		// A tool built for another architecture runs under qemu-user,
		// which finds the target's loader and libraries through these.
		for (const char *name : {"QEMU_LD_PREFIX", "LD_LIBRARY_PATH"}) {
			if (const char *value = std::getenv(name))
				env[name] = value;
		}
		return env;
	}

	// Runs the program with args as client c, as the example's
	// mailfolders.rc does: its first lines hand the client's my_mailfolders
	// and my_mailfolders_rc over in the environment (empty where unset, as
	// mutt gives them).  The
	// client's variables, env, take the "setenv" and the "set" of its
	// commands, as a client's do.
	// via: a program the line runs the program through, and its
	// arguments before the program's path.
	Told tell(const StandIn &c, std::map<std::string, std::string> &env,
	    const std::vector<std::string> &args, const std::vector<std::string> &via = {}) const
	{
		std::vector<std::string> argv = via;
		argv.push_back(line.empty() ? script().string() : line);
		argv.insert(argv.end(), args.begin(), args.end());
		env["MAILFOLDERS_CLIENT"] = env.count("my_mailfolders") ? env["my_mailfolders"] : "";
		env["MAILFOLDERS_ACCOUNT"] = env.count("my_mailfolders_rc") ? env["my_mailfolders_rc"] : "";
		Told told;
		told.raw = c.run(argv, env);
		std::istringstream lines(told.raw.out);
		for (std::string line; std::getline(lines, line);) {
			// The clients join a line that ends in a backslash to
			// the next, dropping the backslash.
			for (std::string next; !line.empty() && line.back() == '\\' &&
			     std::getline(lines, next);)
				line = line.substr(0, line.size() - 1) + next;
			told.commands.push_back(arguments(line));
			const auto &cmd = told.commands.back();
			if (cmd.size() == 3 && cmd[0] == "setenv")
				env[cmd[1]] = cmd[2];
			if (cmd.size() == 4 && cmd[0] == "set" && cmd[2] == "=")
				env[cmd[1]] = cmd[3];
		}
		// The first command tells the line after the program's that it
		// ran, and that line unsets it again; only a run that could
		// write nothing writes no command.
		const std::vector<std::string> ran = {"setenv", "MAILFOLDERS_RAN", "yes"};
		const bool wrotenothing = told.commands.empty() && told.raw.status != 0;
		if (!wrotenothing && (told.commands.empty() || told.commands[0] != ran))
			ADD_FAILURE() << "the first command does not say the program ran:\n" << told.list();
		else if (!wrotenothing)
			told.commands.erase(told.commands.begin());
		env.erase("MAILFOLDERS_RAN");
		return told;
	}
	Told tell(const StandIn &c, std::map<std::string, std::string> &env) const
	{
		return tell(c, env, {store().string()});
	}
	// Runs the program on dir as tell does, under strace, which fails
	// the system call inject names (strace's -e inject=...).
	Told tellfaulty(const StandIn &c, std::map<std::string, std::string> &env,
	    const fs::path &dir, const std::string &inject) const
	{
		// LeakSanitizer, in the sanitizers' build, cannot run under ptrace.
		const char *asan = std::getenv("ASAN_OPTIONS");
		env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
		Told told = tell(c, env, {dir.string()},
		    {onpath("strace"), "-o", "/dev/null", "-e", "inject=" + inject});
		env.erase("ASAN_OPTIONS");
		return told;
	}

	// The mailbox of each folder named, by its full path.
	std::vector<std::string> boxes(const std::vector<std::string> &names) const
	{
		std::vector<std::string> all;
		for (const auto &n : names)
			all.push_back(store().string() + "/" + n);
		return all;
	}

	TempDir t;
	std::string shell;  // the shell's path
	std::string line;   // what the client's line runs, if not script()
};

std::vector<std::string> sorted(std::vector<std::string> v)
{
	std::sort(v.begin(), v.end());
	return v;
}

// The files in a client's directory but the record of who runs it.
std::vector<std::string> lists(const fs::path &client)
{
	std::vector<std::string> names;
	for (const auto &f : fs::directory_iterator(client))
		if (f.path().filename() != "owners")
			names.push_back(f.path().filename().string());
	return sorted(names);
}

// The first run names every folder by its full path, folders whose names
// the client's parser acts on included, changes neither "folder" nor
// anything but the client's token, which stays short, and keeps the list
// in a file of the user's alone.
TEST_P(Mailboxes, FirstRunNamesEveryFolderAndSetsOnlyAShortToken)
{
	const std::vector<std::string> names = {"inbox", "Sent Items", "x`touch PWNED`", "$HOME",
		"a;set quit=yes", "#hash", "it's \"q\"", "back\\slash", "trailing\\", "[Gmail]/All Mail",
		"Entw\xc3\xbcrfe", "tab\there"};
	for (const auto &n : names)
		build(store(), {dir(n + "/cur")});
	StandIn client = standin();
	auto env = loginenv();
	Told told = tell(client, env);
	EXPECT_EQ(told.raw.status, 0);
	EXPECT_EQ(told.raw.err, "");
	EXPECT_EQ(sorted(told.named("mailboxes")), sorted(boxes(names))) << told.list();
	EXPECT_EQ(told.count("mailboxes"), names.size()) << "one folder to a line:\n" << told.list();
	EXPECT_FALSE(told.has("unmailboxes")) << told.list();
	ASSERT_EQ(told.count("setenv"), 1u) << told.list();
	ASSERT_EQ(told.count("set"), 1u) << told.list();
	EXPECT_EQ(told.commands[0][0], "set") << "not the first:\n" << told.list();
	EXPECT_EQ(told.commands[1][0], "setenv") << "not the second:\n" << told.list();
	for (const auto &c : told.commands)
		EXPECT_TRUE(c[0] == "mailboxes" || c[0] == "setenv" || c[0] == "set") << told.list();
	ASSERT_EQ(env.count("my_mailfolders"), 1u) << told.list();
	EXPECT_EQ(env["my_mailfolders"].size(), 32u);
	EXPECT_EQ(env["my_mailfolders"].find_first_not_of("0123456789abcdef"), std::string::npos);
	EXPECT_EQ(env["MAILFOLDERS_CLIENT"], env["my_mailfolders"]) << told.list();
	EXPECT_FALSE(fs::exists(t.path() / "PWNED"));

	struct stat st {};
	ASSERT_EQ(lstat(states().c_str(), &st), 0) << states();
	EXPECT_TRUE(S_ISDIR(st.st_mode));
	EXPECT_EQ(st.st_mode & 07777, 0700u);
	EXPECT_EQ(st.st_uid, getuid());
	fs::path mine = states() / env["MAILFOLDERS_CLIENT"];
	ASSERT_TRUE(fs::is_directory(mine));
	EXPECT_EQ(fs::status(mine).permissions() & fs::perms::all, fs::perms::owner_all);
	EXPECT_EQ(lists(mine), std::vector<std::string>{"store.0"});
	EXPECT_EQ(slurp(mine / "store.0").rfind(store().string() + "\n", 0), 0u)
	    << "the list does not begin with its store's path";
}

// On a refresh the folders gone since the last list are removed, wherever
// they stood in it, only the new ones are named, and the client's token is
// not set again.  The list is long: its words pass 8 KB, far over what a
// client keeps of a variable.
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
	EXPECT_FALSE(again.has("setenv")) << again.list();
	EXPECT_FALSE(again.has("set")) << again.list();

	// Nothing changed since: nothing to check, and nothing written.
	const fs::path list = states() / env["my_mailfolders"] / "store.0";
	struct stat before {}, after {};
	ASSERT_EQ(stat(list.c_str(), &before), 0);
	Told third = tell(client, env);
	EXPECT_TRUE(third.commands.empty()) << third.list();
	ASSERT_EQ(stat(list.c_str(), &after), 0);
	EXPECT_EQ(before.st_ino, after.st_ino) << "the list was written again";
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
	env["MAILFOLDERS_ALL"] = "";
	Told idle = tell(client, env);
	EXPECT_TRUE(idle.commands.empty()) << idle.list();
}

// When the tool fails at the client's start, twice, the reason goes to the
// terminal and an unknown command stops the client below it; once the
// client runs, a failure shows the reason on its message line and leaves
// its list alone; and once the tool succeeds again, the folders gone
// meanwhile are removed.
TEST_P(Mailboxes, FailureStopsTheStartAndShowsTheReasonOnARefresh)
{
	const std::string message = "mailfolders: stat(/x/y): No such file or directory";
	failingtool(message);
	build(store(), {dir("inbox/cur"), dir("old/cur")});
	StandIn client = standin();
	auto env = loginenv();

	failtimes(2);
	Told start = tell(client, env);
	EXPECT_EQ(start.raw.status, 0);
	EXPECT_EQ(start.raw.err, message + "\n");
	EXPECT_FALSE(start.has("mailboxes")) << start.list();
	ASSERT_FALSE(start.commands.empty());
	EXPECT_EQ(start.commands.back(), std::vector<std::string>{"mailfolders-failed"}) << start.list();
	EXPECT_EQ(start.count("set"), 1u) << start.list();

	// The client went on with no list: the next run is a refresh.
	Told first = tell(client, env);
	EXPECT_EQ(sorted(first.named("mailboxes")), sorted(boxes({"inbox", "old"}))) << first.list();
	EXPECT_FALSE(first.has("unmailboxes"));

	failtimes(2);
	fs::rename(store() / "old", t.path() / "removed");
	Told failed = tell(client, env);
	EXPECT_EQ(failed.raw.status, 0);
	EXPECT_EQ(failed.raw.err, "");
	ASSERT_EQ(failed.commands.size(), 1u) << failed.list();
	EXPECT_EQ(failed.commands[0], (std::vector<std::string>{"echo", message}));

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
		EXPECT_FALSE(told.has("echo")) << told.list();
		EXPECT_EQ(slurp(t.path() / "fail"), "0\n") << "the stand-in did not fail";
	}
}

struct Mistake {
	const char *label;
	std::vector<std::string> args;
	std::string reason;
};

// The mistakes of a setup: no store named, a path with spaces not quoted
// (two arguments), no mailfolders to run, a store with no folder (a wrong
// path, most likely).  At start each stops the client below the reason; in
// a running client its message line shows it.
TEST_P(Mailboxes, MistakesOfTheSetupAreShown)
{
	build(store(), {dir("inbox/cur")});
	build(t.path() / "new\nline", {dir("inbox/cur")});
	fs::create_directory_symlink(t.path() / "new\nline", t.path() / "link");
	const std::vector<Mistake> mistakes = {
		{"no store", {}, "usage: mailfolders-mailboxes dir"},
		{"an unquoted space", {(t.path() / "My").string(), "Mail"},
		    "usage: mailfolders-mailboxes dir"},
		{"no folder", {nothing().string()},
		    "mailfolders-mailboxes: no folder in " + nothing().string()},
		{"a link to a path with a control byte", {(t.path() / "link").string()},
		    "mailfolders-mailboxes: the store's path holds a control byte"},
		{"no mailfolders", {store().string()}, "mailfolders-mailboxes: mailfolders: not found"},
	};
	for (const auto &m : mistakes) {
		SCOPED_TRACE(m.label);
		auto env = loginenv();
		if (m.reason.find("not found") != std::string::npos) {
			fs::remove(bin() / "mailfolders");
			env["PATH"] = nothing().string();
		}
		StandIn client = standin();
		Told start = tell(client, env, m.args);
		EXPECT_EQ(start.raw.status, 0);
		EXPECT_EQ(start.raw.err, m.reason + "\n");
		ASSERT_FALSE(start.commands.empty());
		EXPECT_EQ(start.commands.back(), std::vector<std::string>{"mailfolders-failed"})
		    << start.list();
		EXPECT_FALSE(start.has("mailboxes"));

		Told later = tell(client, env, m.args);
		EXPECT_EQ(later.raw.err, "");
		EXPECT_EQ(later.commands, (std::vector<std::vector<std::string>>{{"echo", m.reason}}))
		    << later.list();
	}
}

// A store whose path holds what the client's parser acts on: every folder
// is named under its true path, and nothing in the path runs or expands.
TEST_P(Mailboxes, NamesTheFoldersOfAStoreWhosePathTheParserActsOn)
{
	const fs::path hostile = t.path() / "My Mail \"q\" 'q' $HOME `touch PWNED` back\\slash #;";
	build(hostile, {dir("inbox/cur"), dir("a b/cur")});
	StandIn client = standin();
	auto env = loginenv();
	Told told = tell(client, env, {hostile.string()});
	EXPECT_EQ(told.raw.err, "");
	EXPECT_EQ(sorted(told.named("mailboxes")),
	    sorted({hostile.string() + "/inbox", hostile.string() + "/a b"})) << told.list();
	fs::rename(hostile / "a b", t.path() / "removed");
	Told again = tell(client, env, {hostile.string()});
	EXPECT_EQ(again.named("unmailboxes"), std::vector<std::string>{hostile.string() + "/a b"})
	    << again.list();
	EXPECT_FALSE(fs::exists(t.path() / "PWNED"));
}

// A store is its canonical path, whatever form names it: a trailing "/",
// a doubled one, "..", a link to it, a path relative to the client's
// directory.  Every form finds the same list, and names the folders alike.
TEST_P(Mailboxes, EveryFormOfTheStoresPathIsOneStore)
{
	build(store(), {dir("inbox/cur"), dir("old/cur")});
	fs::create_directory_symlink(store(), t.path() / "link");
	StandIn client = standin();
	auto env = loginenv();
	ASSERT_EQ(sorted(tell(client, env).named("mailboxes")), sorted(boxes({"inbox", "old"})));
	const std::vector<std::string> forms = {store().string() + "/", t.str() + "//Mail",
		t.str() + "/bin/../Mail", (t.path() / "link").string()};
	for (const auto &form : forms) {
		SCOPED_TRACE(form);
		Told same = tell(client, env, {form});
		EXPECT_EQ(same.raw.err, "");
		EXPECT_TRUE(same.commands.empty()) << same.list();
	}
	fs::rename(store() / "old", t.path() / "removed");
	Told gone = tell(client, env, {(t.path() / "link").string() + "/"});
	EXPECT_EQ(gone.named("unmailboxes"), boxes({"old"})) << gone.list();
}

// Two stores whose paths a weak sum would give one key keep their own
// lists: each is found by its path itself.
TEST_P(Mailboxes, StoresAWeakKeyWouldMergeKeepTheirOwnLists)
{
	const std::vector<fs::path> pair = {t.path() / "Mail-Ab", t.path() / "Mail-BC"};
	for (const auto &p : pair)
		build(p, {dir("inbox/cur"), dir("old/cur")});
	StandIn client = standin();
	auto env = loginenv();
	for (const auto &p : pair)
		ASSERT_EQ(tell(client, env, {p.string()}).named("mailboxes").size(), 2u);
	fs::rename(pair[0] / "old", t.path() / "removed");
	Told first = tell(client, env, {pair[0].string()});
	EXPECT_EQ(first.named("unmailboxes"), std::vector<std::string>{(pair[0] / "old").string()});
	Told second = tell(client, env, {pair[1].string()});
	EXPECT_TRUE(second.commands.empty()) << second.list();
}

// The README's line for a store whose path holds a space: the path in
// double quotes after "~/", as the shell reads it.
TEST_P(Mailboxes, TakesAPathWithASpaceQuotedAsTheReadmeShows)
{
	const std::string readme = slurp(fs::path(MAILFOLDERS_EXAMPLES).parent_path() / "README.md");
	const std::string line = "mailfolders-mailboxes ~/\"My Mail\"";
	ASSERT_NE(readme.find("`source '" + line + " |'`"), std::string::npos)
	    << "README.md shows no line for a path with a space";
	build(t.path() / "My Mail", {dir("inbox/cur")});
	StandIn client = standin();
	auto env = loginenv();
	env["MAILFOLDERS_CLIENT"] = "";
	Result r = client.runline(line, env);
	EXPECT_EQ(r.err, "");
	EXPECT_NE(r.out.find("\nmailboxes \"" + t.str() + "/My Mail/\"inbox \n"), std::string::npos)
	    << r.out;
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
	ASSERT_EQ(told.commands.size(), 1u) << told.list();
	ASSERT_EQ(told.commands[0].size(), 2u) << told.list();
	EXPECT_EQ(told.commands[0][0], "echo");
	const std::string &shown = told.commands[0][1];
	EXPECT_LE(shown.size(), 79u) << shown;
	const std::string head = "mailfolders: stat(" + t.str().substr(0, 8);
	EXPECT_EQ(shown.compare(0, head.size(), head), 0) << shown;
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
// character moves to its edge, and the message is shorter for it.
TEST_P(Mailboxes, ShortensAMessageAtItsEdgesExactly)
{
	const std::string head = "mailfolders: stat(", tail = "): Permission denied";
	const size_t room = 79 - head.size() - tail.size();
	struct Case {
		const char *label;
		std::string path;
		std::string shown;  // "" where the message stays whole
	};
	const std::string ascii(room + 1, 'a');
	std::string cut = ascii.substr(0, (room - 3) / 3) + "..." +
	    ascii.substr(ascii.size() - (room - 3 - (room - 3) / 3));
	// "e" and then two-byte letters: the front's cut falls mid-letter.
	std::string utf8 = "e";
	while (utf8.size() < room + 4)
		utf8 += "\xc3\xbc";
	const std::vector<Case> cases = {
		{"at the width", std::string(room, 'a'), ""},
		{"one byte over", ascii, head + cut + tail},
		{"within a character", utf8, "?"},
	};
	build(store(), {dir("inbox/cur")});
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		const std::string message = head + c.path + tail;
		failingtool(message);
		StandIn client = standin();
		auto env = loginenv();
		ASSERT_EQ(tell(client, env).raw.status, 0);
		failtimes(2);
		Told told = tell(client, env);
		ASSERT_EQ(told.commands.size(), 1u) << told.list();
		ASSERT_EQ(told.commands[0].size(), 2u) << told.list();
		const std::string &shown = told.commands[0][1];
		if (c.shown.empty()) {
			EXPECT_EQ(shown, message);
		} else if (c.shown != "?") {
			EXPECT_EQ(shown, c.shown);
			EXPECT_EQ(shown.size(), 79u);
		} else {
			EXPECT_LT(shown.size(), 79u) << shown;
			EXPECT_EQ(shown.compare(0, head.size() + 1, head + "e"), 0) << shown;
			size_t dots = shown.find("...");
			ASSERT_NE(dots, std::string::npos) << shown;
			// Whole letters on both sides of the cut.
			EXPECT_EQ((dots - head.size() - 1) % 2, 0u) << shown;
			EXPECT_NE(static_cast<unsigned char>(shown[dots + 3]), 0xbcu) << shown;
		}
	}
}

// Two clients at once, each with two stores: each client keeps a list of
// its own for each store, so a folder gone is removed from each client
// that listed it, once, and from no other store's list.
TEST_P(Mailboxes, TwoClientsAndTwoStoresKeepTheirOwnLists)
{
	const fs::path work = t.path() / "Work";
	build(store(), {dir("inbox/cur"), dir("old/cur")});
	build(work, {dir("proj/cur"), dir("old/cur")});
	StandIn a = standin(), b = standin(Start::Direct);
	auto enva = loginenv(), envb = loginenv();
	for (auto *c : {&a, &b}) {
		auto &env = c == &a ? enva : envb;
		ASSERT_EQ(tell(*c, env, {store().string()}).named("mailboxes").size(), 2u);
		ASSERT_EQ(tell(*c, env, {work.string()}).named("mailboxes").size(), 2u);
	}
	EXPECT_NE(enva["MAILFOLDERS_CLIENT"], envb["MAILFOLDERS_CLIENT"]);

	fs::rename(store() / "old", t.path() / "removed");
	Told mail = tell(a, enva, {store().string()});
	EXPECT_EQ(mail.named("unmailboxes"), boxes({"old"})) << mail.list();
	Told workstore = tell(a, enva, {work.string()});
	EXPECT_FALSE(workstore.has("unmailboxes")) << workstore.list();
	Told other = tell(b, envb, {store().string()});
	EXPECT_EQ(other.named("unmailboxes"), boxes({"old"})) << "the other client:\n" << other.list();
	EXPECT_FALSE(tell(a, enva, {store().string()}).has("unmailboxes"));
}

// The mailboxes of each folder named, by its full path in store.
std::vector<std::string> boxesin(const fs::path &store, const std::vector<std::string> &names)
{
	std::vector<std::string> all;
	for (const auto &n : names)
		all.push_back((store / n).string());
	return all;
}

// A client that changes account (my_mailfolders_rc, the file of the
// account's lines, as the example's accounts.rc sets it) has the folders
// of every store of the account it left taken out, and is told to count
// the messages of its new folders, once; each store of the account it is
// in is named whole, its own list kept.  A store of both accounts stays.
// Within an account, and on the key, nothing of another account comes
// back.
TEST_P(Mailboxes, AChangeOfAccountTakesTheFoldersOfTheAccountLeftOut)
{
	const fs::path archive = t.path() / "Archive";
	const fs::path work = t.path() / "Work";
	build(store(), {dir("inbox/cur"), dir("lists/cur")});
	build(archive, {dir("2025/cur")});
	build(work, {dir("INBOX/cur"), dir("proj/cur")});
	const std::vector<std::string> personal = {"inbox", "lists"};
	const std::vector<std::string> workfolders = {"INBOX", "proj"};
	const std::vector<std::string> count = {"push", "<check-stats>"};
	StandIn client = standin();
	auto env = loginenv();
	env["my_mailfolders_rc"] = "~/.config/mailfolders/mailfolders.rc";
	ASSERT_EQ(tell(client, env, {store().string()}).named("mailboxes").size(), 2u);
	Told first = tell(client, env, {archive.string()});
	EXPECT_EQ(first.named("mailboxes"), boxesin(archive, {"2025"})) << first.list();
	EXPECT_FALSE(first.has("push")) << first.list();
	const fs::path mine = states() / env["my_mailfolders"];

	env["my_mailfolders_rc"] = "~/.config/mailfolders/work.rc";
	Told toward = tell(client, env, {work.string()});
	EXPECT_EQ(sorted(toward.named("unmailboxes")),
	    sorted({(store() / "inbox").string(), (store() / "lists").string(), (archive / "2025").string()}))
	    << toward.list();
	EXPECT_EQ(sorted(toward.named("mailboxes")), sorted(boxesin(work, workfolders))) << toward.list();
	ASSERT_FALSE(toward.commands.empty());
	EXPECT_EQ(toward.commands.back(), count) << toward.list();
	EXPECT_EQ(toward.count("push"), 1u) << toward.list();
	EXPECT_EQ(lists(mine), (std::vector<std::string>{"account", "store.0"}));
	EXPECT_EQ(slurp(mine / "store.0").rfind(work.string() + "\n", 0), 0u);
	EXPECT_EQ(slurp(mine / "account"), "~/.config/mailfolders/work.rc");

	Told idle = tell(client, env, {work.string()});
	EXPECT_TRUE(idle.commands.empty()) << idle.list();
	env["MAILFOLDERS_ALL"] = "yes";
	Told key = tell(client, env, {work.string()});
	env["MAILFOLDERS_ALL"] = "";
	EXPECT_FALSE(key.has("unmailboxes")) << key.list();
	EXPECT_FALSE(key.has("push")) << key.list();
	EXPECT_EQ(sorted(key.named("mailboxes")), sorted(boxesin(work, workfolders))) << key.list();

	env["my_mailfolders_rc"] = "~/.config/mailfolders/mailfolders.rc";
	Told back = tell(client, env, {store().string()});
	EXPECT_EQ(sorted(back.named("unmailboxes")), sorted(boxesin(work, workfolders))) << back.list();
	EXPECT_EQ(sorted(back.named("mailboxes")), sorted(boxes(personal))) << back.list();
	EXPECT_EQ(back.count("push"), 1u) << back.list();
	Told second = tell(client, env, {archive.string()});
	EXPECT_FALSE(second.has("unmailboxes")) << second.list();
	EXPECT_EQ(second.named("mailboxes"), boxesin(archive, {"2025"})) << second.list();
	EXPECT_FALSE(second.has("push")) << second.list();
	EXPECT_EQ(lists(mine), (std::vector<std::string>{"account", "store.0", "store.1"}));

	// An account of ~/Mail alone: ~/Mail's folders stay, and nothing of
	// it is named again.
	env["my_mailfolders_rc"] = "~/.config/mailfolders/mail-only.rc";
	Told shared = tell(client, env, {store().string()});
	EXPECT_EQ(shared.named("unmailboxes"), boxesin(archive, {"2025"})) << shared.list();
	EXPECT_FALSE(shared.has("mailboxes")) << shared.list();
	EXPECT_EQ(lists(mine), (std::vector<std::string>{"account", "store.0"}));
	EXPECT_EQ(slurp(mine / "store.0").rfind(store().string() + "\n", 0), 0u);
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
	EXPECT_EQ(start.commands.back(), std::vector<std::string>{"mailfolders-failed"}) << start.list();
	EXPECT_NE(innerenv["MAILFOLDERS_CLIENT"], outerenv["MAILFOLDERS_CLIENT"]);
	EXPECT_NE(innerenv["my_mailfolders"], "");
	fs::rename(store() / "old", t.path() / "removed");
	EXPECT_EQ(tell(inner, innerenv).named("mailboxes"), boxes({"inbox"}));

	Told outerlater = tell(outer, outerenv);
	EXPECT_EQ(outerlater.named("unmailboxes"), boxes({"old"})) << outerlater.list();
}

// The directory of the lists is the user's own, in $XDG_RUNTIME_DIR where
// there is one; a client's lists go with the client: the next run of any
// client removes those of a client no longer running.
TEST_P(Mailboxes, KeepsTheListsInTheRuntimeDirectoryAndRemovesThoseOfEndedClients)
{
	build(store(), {dir("inbox/cur")});
	const fs::path runtime = t.path() / "run";
	fs::create_directories(runtime);
	fs::permissions(runtime, fs::perms::owner_all);
	std::string ended;
	{
		StandIn gone = standin();
		auto env = loginenv();
		env["XDG_RUNTIME_DIR"] = runtime.string();
		ASSERT_EQ(tell(gone, env).raw.status, 0);
		ended = env["MAILFOLDERS_CLIENT"];
		ASSERT_TRUE(fs::is_directory(runtime / "mailfolders" / ended));
	}
	EXPECT_FALSE(fs::exists(states())) << "a list outside $XDG_RUNTIME_DIR";
	StandIn client = standin();
	auto env = loginenv();
	env["XDG_RUNTIME_DIR"] = runtime.string();
	ASSERT_EQ(tell(client, env).raw.status, 0);
	EXPECT_FALSE(fs::exists(runtime / "mailfolders" / ended)) << "the ended client's lists stay";
	EXPECT_TRUE(fs::is_directory(runtime / "mailfolders" / env["MAILFOLDERS_CLIENT"]));
}

// A client whose end cannot be told from here, on another host (a shared
// TMPDIR) or with no record of its processes, keeps its lists while it is
// used, whatever the process IDs it names are here, and loses them only
// once unused for seven days; one here keeps them while it runs, however
// long unused, and loses them once it has ended; and a run by hand, with
// no MAILFOLDERS_CLIENT at all, keeps nothing.
TEST_P(Mailboxes, KeepsTheListsOfAClientWhoseEndCannotBeTold)
{
	build(store(), {dir("inbox/cur"), dir("old/cur")});
	StandIn here = standin();
	auto env = loginenv();
	ASSERT_EQ(tell(here, env).raw.status, 0);

	// Other clients, each with a list: elsewhere, or here, where a child
	// of this test's stands for one that runs (not the test itself, whose
	// own /proc/self/stat qemu-user makes up).
	std::string boot = slurp("/proc/sys/kernel/random/boot_id");
	boot.erase(boot.find('\n'));
	const std::string scope = boot + " " + fs::read_symlink("/proc/self/ns/pid").string();
	pid_t child = fork();
	ASSERT_NE(child, -1);
	if (child == 0) {
		pause();
		_exit(0);
	}
	const std::string childstat = slurp("/proc/" + std::to_string(child) + "/stat");
	std::istringstream stat(childstat.substr(childstat.rfind(')') + 2));
	std::string start;
	for (int field = 3; field <= 22; field++)
		stat >> start;
	const std::string running = scope + "\n" + std::to_string(child) + " " + start + "\n";
	struct Elsewhere {
		const char *label, *token;
		std::string owners;
		int daysunused;
		bool kept;
	};
	const std::vector<Elsewhere> others = {
		{"another host, in use", "00000000000000000000000000000001",
		    "another-boot pid:[1]\n1 1\n", 0, true},
		{"another host, a week unused", "00000000000000000000000000000002",
		    "another-boot pid:[1]\n1 1\n", 8, false},
		{"no record of its processes, in use", "00000000000000000000000000000003", "", 0, true},
		{"running here, a week unused", "00000000000000000000000000000004", running, 8, true},
		{"ended here, in use a moment ago", "00000000000000000000000000000005",
		    scope + "\n" + std::to_string(child) + " 1\n", 0, false},
	};
	for (const auto &o : others) {
		fs::path dir = states() / o.token;
		fs::create_directory(dir);
		fs::permissions(dir, fs::perms::owner_all);
		if (!o.owners.empty())
			std::ofstream(dir / "owners") << o.owners;
		std::ofstream(dir / "store.0") << store().string() << "\n+inbox\n";
		const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * o.daysunused);
		fs::last_write_time(dir, when);
	}
	Told again = tell(here, env);
	kill(child, SIGKILL);
	waitpid(child, nullptr, 0);
	EXPECT_TRUE(again.commands.empty()) << again.list();
	for (const auto &o : others)
		EXPECT_EQ(fs::exists(states() / o.token), o.kept) << o.label;

	// By hand: every folder, and no directory for it.
	size_t before = std::distance(fs::directory_iterator(states()), fs::directory_iterator());
	StandIn shell = standin();
	auto byhand = loginenv();
	byhand.erase("MAILFOLDERS_CLIENT");
	Result r = shell.runline(script().string() + " " + store().string(), byhand);
	EXPECT_EQ(r.status, 0);
	EXPECT_NE(r.out.find("no list kept: MAILFOLDERS_CLIENT is unset"), std::string::npos) << r.out;
	EXPECT_EQ(std::distance(fs::directory_iterator(states()), fs::directory_iterator()),
	    static_cast<std::ptrdiff_t>(before));
}

// A client in a PID namespace of its own (a container sharing the
// directory of the lists) sees none of the other's processes, nor the
// other its: neither takes the other for ended, and each keeps its list.
TEST_P(Mailboxes, AClientInAnotherPidNamespaceKeepsItsLists)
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
	// In there the program's parent, PID 1, is a script that stays: here
	// PID 1 is another process, started at another time.
	line = wrapper().string();
	StandIn contained = standin();
	auto inner = loginenv();
	Told told = tell(contained, inner, {store().string()}, contain);
	ASSERT_EQ(told.raw.err, "");
	ASSERT_EQ(told.named("mailboxes").size(), 2u) << told.list();
	ASSERT_EQ(tell(here, env).raw.status, 0);
	EXPECT_TRUE(fs::is_directory(states() / inner["my_mailfolders"]))
	    << "a client in another PID namespace lost its lists";
	fs::rename(store() / "old", t.path() / "removed");
	Told refresh = tell(contained, inner, {store().string()}, contain);
	EXPECT_EQ(refresh.named("unmailboxes"), boxes({"old"})) << refresh.list();
	line.clear();
	EXPECT_EQ(tell(here, env).named("unmailboxes"), boxes({"old"}));
}

// Through a wrapper script, or a link of another name, the client is the
// same client: its token, not its processes, tells it.
TEST_P(Mailboxes, AWrapperOrALinkOfAnotherNameIsTheSameClient)
{
	build(store(), {dir("inbox/cur"), dir("old/cur")});
	wrapper();
	fs::create_symlink(mailboxesbinary(), bin() / "mfm");
	for (const char *name : {"wrapper", "mfm"}) {
		SCOPED_TRACE(name);
		fs::remove_all(store() / "old");
		build(store(), {dir("old/cur")});
		StandIn client = standin();
		auto env = loginenv();
		line = (bin() / name).string();
		ASSERT_EQ(tell(client, env).raw.status, 0);
		fs::remove_all(store() / "old");
		Told again = tell(client, env);
		EXPECT_EQ(again.named("unmailboxes"), boxes({"old"})) << again.list();
		EXPECT_FALSE(again.has("set")) << again.list();
	}
}

// In a directory others may write to, the lists' directory must be the
// user's own: one another user made (as root can make one here), one open
// to others, or a link, is neither used nor followed, and the client is
// told; a list file that is a link is neither read nor written through.
TEST_P(Mailboxes, TrustsNoDirectoryOrFileOfAnotherUser)
{
	build(store(), {dir("inbox/cur"), dir("old/cur")});
	const fs::path elsewhere = t.path() / "elsewhere";
	fs::create_directories(elsewhere);
	fs::permissions(elsewhere, fs::perms::owner_all);

	for (std::string made : {"by another user", "open to others", "as a link"}) {
		SCOPED_TRACE(made);
		fs::remove_all(states());
		if (made == "as a link") {
			fs::create_directory_symlink(elsewhere, states());
		} else {
			fs::create_directory(states());
			fs::permissions(states(), made == "open to others" ? fs::perms(0755) : fs::perms(0700));
		}
		if (made == "by another user" && getuid() != 0)
			continue;  // only root can make a directory another user's
		if (made == "by another user") {
			ASSERT_EQ(chown(states().c_str(), nobody, nobody), 0);
		}
		StandIn client = standin();
		auto env = loginenv();
		Told told = tell(client, env);
		EXPECT_EQ(told.raw.err, "mailfolders-mailboxes: " + states().string() +
		    " is not a directory of this user's alone\n");
		ASSERT_FALSE(told.commands.empty());
		EXPECT_EQ(told.commands.back(), std::vector<std::string>{"mailfolders-failed"})
		    << told.list();
		EXPECT_FALSE(told.has("mailboxes")) << told.list();
		EXPECT_TRUE(fs::is_empty(elsewhere)) << "written through the link";
	}

	fs::remove_all(states());
	StandIn client = standin();
	auto env = loginenv();
	ASSERT_EQ(tell(client, env).named("mailboxes").size(), 2u);
	fs::path mine = states() / env["MAILFOLDERS_CLIENT"];
	ASSERT_EQ(lists(mine), std::vector<std::string>{"store.0"});
	const fs::path list = mine / "store.0";
	const fs::path target = t.path() / "target";
	const std::string planted = store().string() + "\n+inbox\n+old\n+planted\n";
	std::ofstream(target) << planted;
	fs::remove(list);
	fs::create_symlink(target, list);
	Told told = tell(client, env);
	EXPECT_FALSE(told.has("unmailboxes")) << "read a list through a link:\n" << told.list();
	EXPECT_EQ(slurp(target), planted) << "wrote through a link";
	EXPECT_FALSE(fs::is_symlink(list));
}

// A directory of the lists whose mode is 700 but whose access list lets
// another user in (ls shows "drwx------+"), now or in what is made in it,
// is not the user's alone.
TEST_P(Mailboxes, RefusesADirectoryWithAnAccessList)
{
	const std::string setfacl = onpath("setfacl");
	if (setfacl.empty())
		GTEST_SKIP() << "setfacl is not installed (apt-get install acl)";
	build(store(), {dir("inbox/cur")});
	for (const char *entry : {"u:65534:---", "d:u:65534:rwx"}) {
		SCOPED_TRACE(entry);
		fs::remove_all(states());
		fs::create_directory(states());
		fs::permissions(states(), fs::perms::owner_all);
		Invocation acl{{"setfacl", "-m", entry, states().string()}};
		acl.program = setfacl;
		if (run(acl).status != 0)
			GTEST_SKIP() << "the file system under " << tmp() << " takes no access list";
		ASSERT_EQ(fs::status(states()).permissions(), fs::perms::owner_all);
		StandIn client = standin();
		auto env = loginenv();
		Told told = tell(client, env);
		EXPECT_EQ(told.raw.err, "mailfolders-mailboxes: " + states().string() +
		    " is not a directory of this user's alone\n");
		EXPECT_FALSE(told.has("mailboxes")) << told.list();
	}
}

// A runtime directory that is not the user's alone (a shared one given as
// XDG_RUNTIME_DIR, or one that is gone) is passed over for the directory
// in TMPDIR, and locks no one out.
TEST_P(Mailboxes, PassesOverARuntimeDirectoryNotTheUsersAlone)
{
	build(store(), {dir("inbox/cur")});
	const fs::path shared = t.path() / "shared";
	fs::create_directories(shared);
	fs::permissions(shared, fs::perms(01777));
	for (const fs::path &runtime : {shared, t.path() / "gone"}) {
		SCOPED_TRACE(runtime);
		fs::remove_all(states());
		StandIn client = standin();
		auto env = loginenv();
		env["XDG_RUNTIME_DIR"] = runtime.string();
		Told told = tell(client, env);
		EXPECT_EQ(told.raw.err, "");
		EXPECT_EQ(told.named("mailboxes"), boxes({"inbox"})) << told.list();
		EXPECT_TRUE(fs::is_directory(states() / env["my_mailfolders"]));
		EXPECT_FALSE(fs::exists(runtime / "mailfolders"));
	}
}

// The mailfolders installed beside the script is the one it runs, with no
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

// A signal while the tool runs (HUP, INT or TERM) gives the client its
// reason alone, leaves its list as it was and no file behind; a folder
// gone meanwhile goes at the next run.
TEST_P(Mailboxes, ASignalGivesTheReasonAloneAndLeavesNoFile)
{
	build(store(), {dir("inbox/cur"), dir("old/cur")});
	StandIn client = standin();
	auto env = loginenv();
	ASSERT_EQ(tell(client, env).raw.status, 0);
	const fs::path mine = states() / env["MAILFOLDERS_CLIENT"];
	const std::string list = slurp(mine / "store.0");
	fs::rename(store() / "old", t.path() / "removed");
	const fs::path pidfile = t.path() / "pid";
	fs::remove(bin() / "mailfolders");
	std::ofstream(bin() / "mailfolders") << "#!/bin/sh\necho $PPID >'" << pidfile.string()
					    << "'\nsleep 0.3\nexec '" << binary() << "' \"$@\"\n";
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
		Told told = tell(client, env);
		killer.join();
		EXPECT_EQ(told.raw.status, 128 + sig) << told.list();
		EXPECT_EQ(told.commands, (std::vector<std::vector<std::string>>{
			{"echo", "mailfolders-mailboxes: interrupted by signal " + std::to_string(sig)}}))
		    << told.list();
		EXPECT_EQ(lists(mine), std::vector<std::string>{"store.0"});
		EXPECT_EQ(slurp(mine / "store.0"), list);
	}
	fs::remove(bin() / "mailfolders");
	fs::create_symlink(binary(), bin() / "mailfolders");
	EXPECT_EQ(tell(client, env).named("unmailboxes"), boxes({"old"}));
}

struct Fault {
	const char *label;
	std::string inject;   // strace's -e inject=...
	std::string reason;   // on the message line; "" if the commands went
	int status;
};

// A failed write of the new list, of its flush to the disk, of the
// commands, or of the rename that puts the list in place: the client gets
// either every command or the reason alone, never a cut line, and the
// list stays the last one the client had whole, so the next run gives the
// same changes again.  Each fault is injected at the system call.
TEST_P(Mailboxes, AFailedWriteNeverLeavesTheClientAndItsListApart)
{
	if (GetParam().label != "Dash")
		GTEST_SKIP() << "a fault at a system call does not hang on the shell: dash's run holds it";
	std::string why = whynostrace();
	if (!why.empty())
		GTEST_SKIP() << why;
	const std::string keep = "mailfolders-mailboxes: cannot keep the list of " + store().string() + ": ";
	const std::vector<Fault> faults = {
		{"the list's write, ENOSPC", "write:error=ENOSPC:when=1", keep + reason(ENOSPC), 0},
		{"the list's write, EIO", "write:error=EIO:when=1", keep + reason(EIO), 0},
		{"the list's flush, EIO", "fsync:error=EIO:when=1", keep + reason(EIO), 0},
		{"the commands' write, EIO", "write:error=EIO:when=2", "", 1},
		// renameat2 alone where the system has no renameat (arm64).
		{"the list's rename, EIO", "/^renameat2?$:error=EIO", "", 1},
	};
	const std::vector<std::vector<std::string>> changed = {
		{"unmailboxes", (store() / "old").string()}, {"mailboxes", (store() / "fresh").string()}};
	for (const auto &f : faults) {
		SCOPED_TRACE(f.label);
		fs::remove_all(store());
		build(store(), {dir("inbox/cur"), dir("old/cur")});
		StandIn client = standin();
		auto env = loginenv();
		ASSERT_EQ(tell(client, env).named("mailboxes").size(), 2u);
		const fs::path mine = states() / env["my_mailfolders"];
		const std::string list = slurp(mine / "store.0");
		fs::rename(store() / "old", t.path() / "removed");
		build(store(), {dir("fresh/cur")});
		fs::remove_all(t.path() / "removed");

		Told faulty = tellfaulty(client, env, store(), f.inject);
		EXPECT_EQ(faulty.raw.status, f.status) << faulty.list();
		if (!f.reason.empty())
			EXPECT_EQ(faulty.commands, (std::vector<std::vector<std::string>>{{"echo", f.reason}}))
			    << faulty.list();
		else if (f.status == 1 && f.inject.rfind("write", 0) == 0)
			EXPECT_TRUE(faulty.commands.empty() && faulty.raw.out.empty()) << faulty.list();
		else
			EXPECT_EQ(faulty.commands, changed) << faulty.list();
		EXPECT_EQ(lists(mine), std::vector<std::string>{"store.0"});
		EXPECT_EQ(slurp(mine / "store.0"), list) << "the list changed";

		Told after = tell(client, env);
		EXPECT_EQ(after.commands, changed) << after.list();
	}
}

// A change of account whose record cannot be written (the first write of
// the run), or whose commands the client does not take: the client keeps
// the account it was in, and so do its lists and its record, and the next
// run makes the change whole.
TEST_P(Mailboxes, AFailedChangeOfAccountChangesNothing)
{
	if (GetParam().label != "Dash")
		GTEST_SKIP() << "a fault at a system call does not hang on the shell: dash's run holds it";
	std::string why = whynostrace();
	if (!why.empty())
		GTEST_SKIP() << why;
	const fs::path work = t.path() / "Work";
	build(store(), {dir("inbox/cur")});
	build(work, {dir("proj/cur")});
	const std::string keep = "mailfolders-mailboxes: cannot keep the list of " + work.string() + ": ";
	const std::vector<Fault> faults = {
		{"the record's write, ENOSPC", "write:error=ENOSPC:when=1", keep + reason(ENOSPC), 0},
		{"the commands' write, EIO", "write:error=EIO:when=3", "", 1},
	};
	for (const auto &f : faults) {
		SCOPED_TRACE(f.label);
		StandIn client = standin();
		auto env = loginenv();
		env["my_mailfolders_rc"] = "personal";
		ASSERT_EQ(tell(client, env).named("mailboxes"), boxes({"inbox"}));
		const fs::path mine = states() / env["my_mailfolders"];
		const std::string list = slurp(mine / "store.0");
		const std::string account = slurp(mine / "account");

		env["my_mailfolders_rc"] = "work";
		Told faulty = tellfaulty(client, env, work, f.inject);
		EXPECT_EQ(faulty.raw.status, f.status) << faulty.list();
		if (!f.reason.empty())
			EXPECT_EQ(faulty.commands, (std::vector<std::vector<std::string>>{{"echo", f.reason}}))
			    << faulty.list();
		else
			EXPECT_TRUE(faulty.raw.out.empty()) << faulty.list();
		EXPECT_EQ(lists(mine), (std::vector<std::string>{"account", "store.0"}));
		EXPECT_EQ(slurp(mine / "store.0"), list) << "the list changed";
		EXPECT_EQ(slurp(mine / "account"), account) << "the account changed";

		Told after = tell(client, env, {work.string()});
		EXPECT_EQ(after.named("unmailboxes"), boxes({"inbox"})) << after.list();
		EXPECT_EQ(after.named("mailboxes"), boxesin(work, {"proj"})) << after.list();
	}
}

// A signal while the commands are written is held off until all are: a
// client that reads them slowly still gets every one, and the list is put
// in place.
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
		fs::remove_all(states());
		int out[2];
		ASSERT_EQ(pipe(out), 0);
		pid_t pid = fork();
		ASSERT_NE(pid, -1);
		if (pid == 0) {
			dup2(out[1], 1);
			close(out[0]);
			close(out[1]);
			setenv("TMPDIR", tmp().c_str(), 1);
			unsetenv("XDG_RUNTIME_DIR");
			setenv("MAILFOLDERS_CLIENT", "", 1);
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
		Told told;
		std::istringstream lines(got);
		size_t boxes = 0;
		for (std::string line; std::getline(lines, line);)
			boxes += line.rfind("mailboxes ", 0) == 0 ? 1 : 0;
		EXPECT_EQ(boxes, 2000u);
		EXPECT_EQ(got.back(), '\n');
		size_t kept = 0;
		for (const auto &c : fs::directory_iterator(states()))
			kept += lists(c.path()) == std::vector<std::string>{"store.0"} ? 1 : 0;
		EXPECT_EQ(kept, 1u) << "the list was not put in place";
	}
}

// A store of 10,000 folders: the list is whole, one removed goes, and
// what the client keeps in its environment stays short.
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
	EXPECT_EQ(env["MAILFOLDERS_CLIENT"].size(), 32u);
	fs::rename(listed[5000], t.path() / "removed");
	Told again = tell(client, env);
	EXPECT_EQ(again.named("unmailboxes"), std::vector<std::string>{listed[5000]});
	EXPECT_FALSE(again.has("mailboxes"));
}

INSTANTIATE_TEST_SUITE_P(Shells, Mailboxes, ::testing::ValuesIn(shells), ByLabel());

// The last line of the example's mailfolders.rc tells the client when the
// script itself did not run: at start an unknown command stops it, later
// its message line says so; when it ran, the line unsets the variable by
// which it knows.
TEST(MailboxesLine, TellsTheClientWhenTheScriptDidNotRun)
{
	std::istringstream rc(slurp(fs::path(MAILFOLDERS_EXAMPLES) / "mailfolders.rc"));
	std::string command;
	for (std::string line; std::getline(rc, line);)
		if (line.compare(0, 8, "source '") == 0 && line.size() > 12 &&
		    line.compare(line.size() - 3, 3, " |'") == 0)
			command = line.substr(8, line.size() - 11);
	ASSERT_FALSE(command.empty()) << "examples/mailfolders.rc has no source line";
	struct Case {
		const char *ran, *client, *told;
	};
	const char *token = "0123456789abcdef0123456789abcdef";
	// neomutt hands an unset my_ variable over by its name.
	for (const Case &c : {Case{"yes", token, "unsetenv MAILFOLDERS_RAN\n"},
		 Case{"", "", "mailfolders-mailboxes-not-found\n"},
		 Case{"", "$my_mailfolders", "mailfolders-mailboxes-not-found\n"},
		 Case{"", token, "echo mailfolders-mailboxes-not-found\n"}}) {
		Invocation inv{{"sh", "-c", command}};
		inv.program = "/bin/sh";
		inv.env = {{"MAILFOLDERS_RAN", c.ran}, {"MAILFOLDERS_CLIENT", c.client}};
		Result r = run(inv);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.out, c.told) << "with MAILFOLDERS_RAN=" << c.ran
					 << " MAILFOLDERS_CLIENT=" << c.client;
	}
}

}  // namespace
}  // namespace mftest
