// SPDX-License-Identifier: ISC
// mailfolders-mailboxes without a mail client: a stand-in for the client,
// a process of the test's own that stays alive between runs as a client
// does, runs the script with the environment the client would hand it and
// reads the commands it writes with the tests' own parser of the clients'
// command lines, applying its "setenv" as a client would.  Each test runs
// under dash, bash --posix and busybox sh, whichever are installed.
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

// How a shell runs the script: its argv before the script's path.
struct Shell {
	std::string label;
	std::vector<std::string> argv;
};

void PrintTo(const Shell &s, std::ostream *os) { *os << s.label; }

const Shell shells[] = {
	{"Dash", {"dash"}},
	{"BashPosix", {"bash", "--posix"}},
	{"Busybox", {"busybox", "sh"}},
};

// The utilities the script's header says it needs besides the shell's
// built-ins, read from the line "# Utilities: a b c, ...".
std::vector<std::string> utilities()
{
	std::istringstream script(slurp(fs::path(MAILFOLDERS_SCRIPTS) / "mailfolders-mailboxes"));
	for (std::string line; std::getline(script, line);) {
		if (line.compare(0, 13, "# Utilities: ") != 0)
			continue;
		std::istringstream words(line.substr(13, line.find(',') - 13));
		std::vector<std::string> names;
		for (std::string w; words >> w;)
			names.push_back(w);
		return names;
	}
	return {};
}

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

// How a client starts the script: through "sh -c LINE", as mutt and
// neomutt do (dash, Debian's sh, stays the script's parent), or by itself.
enum class Start { Shell, Direct };

// A stand-in for a mail client: a child process of the test that runs the
// script each time it is asked to, with the environment it is given and no
// other, and stays alive between runs as a client does.
class StandIn {
public:
	explicit StandIn(Start start = Start::Shell) : start_(start)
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
		std::vector<std::string> vars;
		for (const auto &[k, v] : env)
			vars.push_back(k + "=" + v);
		sendstrings(ask_, start_ == Start::Shell
			? std::vector<std::string>{"/bin/sh", "-c", shellline(argv)} : argv);
		sendstrings(ask_, vars);
		std::vector<std::string> got = readstrings(answer_);
		Result r;
		r.out = got.at(0);
		r.err = got.at(1);
		r.status = std::stoi(got.at(2));
		return r;
	}

private:
	[[noreturn]] static void serve(int ask, int answer)
	{
		try {
			for (;;) {
				std::vector<std::string> argv = readstrings(ask);
				std::vector<std::string> vars = readstrings(ask);
				clearenv();
				for (const auto &v : vars)
					putenv(strdup(v.c_str()));
				Invocation inv{argv};
				inv.program = argv.at(0);
				Result r = mftest::run(inv);
				sendstrings(answer, {r.out, r.err, std::to_string(r.status)});
			}
		} catch (...) {
			_exit(0);
		}
	}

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

// A fixture of its own: a temporary directory with the script under test
// and the tool (or a stand-in for it) side by side in bin/, a store, and
// the directories the script may keep its lists in.
class Mailboxes : public ::testing::TestWithParam<Shell> {
protected:
	void SetUp() override
	{
		if (onpath(GetParam().argv[0]).empty())
			GTEST_SKIP() << GetParam().argv[0] << " is not installed (apt-get install "
				     << GetParam().argv[0] << ")";
		fs::create_directories(bin());
		fs::create_directories(tmp());
		fs::copy_file(fs::path(MAILFOLDERS_SCRIPTS) / "mailfolders-mailboxes", script());
		fs::create_symlink(binary(), bin() / "mailfolders");
	}

	fs::path bin() const { return t.path() / "bin"; }
	fs::path tmp() const { return t.path() / "tmp"; }
	fs::path script() const { return bin() / "mailfolders-mailboxes"; }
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

	// A directory that holds the utilities the script names, and
	// nothing else: each a link to from(name).
	std::string utilitydir(const std::function<std::string(const std::string &)> &from) const
	{
		const fs::path only = t.path() / "utilities";
		fs::remove_all(only);
		fs::create_directories(only);
		for (const auto &u : utilities())
			fs::create_symlink(from(u), only / u);
		return only.string();
	}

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

	// Runs the script with args as client c, whose environment env takes
	// the "setenv" of its commands, as a client's does.
	Told tell(const StandIn &c, std::map<std::string, std::string> &env,
	    const std::vector<std::string> &args) const
	{
		std::vector<std::string> argv = GetParam().argv;
		argv[0] = onpath(argv[0]);
		argv.push_back(script().string());
		argv.insert(argv.end(), args.begin(), args.end());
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
		}
		// The first command tells the line after the script's that it
		// ran, and that line unsets it again.
		const std::vector<std::string> ran = {"setenv", "MAILFOLDERS_RAN", "yes"};
		if (told.commands.empty() || told.commands[0] != ran)
			ADD_FAILURE() << "the first command does not say the script ran:\n" << told.list();
		else
			told.commands.erase(told.commands.begin());
		env.erase("MAILFOLDERS_RAN");
		return told;
	}
	Told tell(const StandIn &c, std::map<std::string, std::string> &env) const
	{
		return tell(c, env, {store().string()});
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
};

std::vector<std::string> sorted(std::vector<std::string> v)
{
	std::sort(v.begin(), v.end());
	return v;
}

// The first run names every folder by its full path, folders whose names
// the client's parser acts on included, changes neither "folder" nor
// anything but the client's key, which stays short, and keeps the list in
// a file of the user's alone.
TEST_P(Mailboxes, FirstRunNamesEveryFolderAndSetsOnlyAShortKey)
{
	const std::vector<std::string> names = {"inbox", "Sent Items", "x`touch PWNED`", "$HOME",
		"a;set quit=yes", "#hash", "it's \"q\"", "back\\slash", "trailing\\", "[Gmail]/All Mail",
		"Entw\xc3\xbcrfe", "tab\there"};
	for (const auto &n : names)
		build(store(), {dir(n + "/cur")});
	StandIn client;
	auto env = loginenv();
	Told told = tell(client, env);
	EXPECT_EQ(told.raw.status, 0);
	EXPECT_EQ(told.raw.err, "");
	EXPECT_EQ(sorted(told.named("mailboxes")), sorted(boxes(names))) << told.list();
	EXPECT_EQ(told.count("mailboxes"), names.size()) << "one folder to a line:\n" << told.list();
	EXPECT_FALSE(told.has("unmailboxes")) << told.list();
	ASSERT_EQ(told.count("setenv"), 1u) << told.list();
	EXPECT_EQ(told.commands[0][0], "setenv") << "not the first:\n" << told.list();
	for (const auto &c : told.commands)
		EXPECT_TRUE(c[0] == "mailboxes" || c[0] == "setenv") << told.list();
	ASSERT_EQ(env.count("MAILFOLDERS_CLIENT"), 1u) << told.list();
	EXPECT_LT(env["MAILFOLDERS_CLIENT"].size(), 40u);
	EXPECT_EQ(env["MAILFOLDERS_CLIENT"].rfind(std::to_string(client.pid()) + ".", 0), 0u)
	    << env["MAILFOLDERS_CLIENT"];
	EXPECT_FALSE(fs::exists(t.path() / "PWNED"));

	struct stat st {};
	ASSERT_EQ(lstat(states().c_str(), &st), 0) << states();
	EXPECT_TRUE(S_ISDIR(st.st_mode));
	EXPECT_EQ(st.st_mode & 07777, 0700u);
	EXPECT_EQ(st.st_uid, getuid());
	fs::path mine = states() / env["MAILFOLDERS_CLIENT"];
	ASSERT_TRUE(fs::is_directory(mine));
	EXPECT_EQ(fs::status(mine).permissions() & fs::perms::all, fs::perms::owner_all);
	size_t files = 0;
	for (const auto &f : fs::directory_iterator(mine)) {
		files++;
		EXPECT_EQ(f.path().filename().string().rfind("store.", 0), 0u)
		    << "a file left behind: " << f.path();
	}
	EXPECT_EQ(files, 1u);
}

// On a refresh the folders gone since the last list are removed, wherever
// they stood in it, every folder of the store is named again, and the
// client's key is not set again.  The list is long: its words pass 8 KB,
// far over what a client keeps of a variable.
TEST_P(Mailboxes, RefreshRemovesTheFoldersGoneAtTheStartMiddleAndEndOfALongList)
{
	std::vector<std::string> names;
	for (int i = 0; i < 300; i++)
		names.push_back("lists/archive-" + std::to_string(2000 + i));
	for (const auto &n : names)
		build(store(), {dir(n + "/cur")});
	StandIn client;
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
	Told again = tell(client, env);
	EXPECT_EQ(again.raw.status, 0);
	EXPECT_EQ(again.raw.err, "");
	EXPECT_EQ(again.named("unmailboxes"), gone) << again.list();
	std::vector<std::string> left = listed;
	for (const auto &g : gone)
		left.erase(std::find(left.begin(), left.end(), g));
	EXPECT_EQ(sorted(again.named("mailboxes")), sorted(left));
	EXPECT_FALSE(again.has("setenv")) << again.list();

	// Nothing gone since: nothing removed.
	Told third = tell(client, env);
	EXPECT_FALSE(third.has("unmailboxes")) << third.list();
	EXPECT_EQ(third.named("mailboxes").size(), left.size());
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
	StandIn client;
	auto env = loginenv();

	failtimes(2);
	Told start = tell(client, env);
	EXPECT_EQ(start.raw.status, 0);
	EXPECT_EQ(start.raw.err, message + "\n");
	EXPECT_FALSE(start.has("mailboxes")) << start.list();
	ASSERT_FALSE(start.commands.empty());
	EXPECT_EQ(start.commands.back(), std::vector<std::string>{"mailfolders-failed"}) << start.list();
	EXPECT_EQ(start.count("setenv"), 1u) << start.list();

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
	EXPECT_EQ(after.named("mailboxes"), boxes({"inbox"}));
}

// A run of the tool that fails once is tried again, unseen: at start and
// on a refresh alike.
TEST_P(Mailboxes, TriesAFailedRunOnceMore)
{
	failingtool("mailfolders: stat(vanished): No such file or directory");
	build(store(), {dir("inbox/cur")});
	StandIn client;
	auto env = loginenv();
	for (int run = 0; run < 2; run++) {
		failtimes(1);
		Told told = tell(client, env);
		EXPECT_EQ(told.raw.err, "");
		EXPECT_EQ(told.named("mailboxes"), boxes({"inbox"})) << told.list();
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
// (two arguments), no mailfolders to run.  At start each stops the client
// below the reason; in a running client its message line shows it.
TEST_P(Mailboxes, MistakesOfTheSetupAreShown)
{
	build(store(), {dir("inbox/cur")});
	const std::vector<Mistake> mistakes = {
		{"no store", {}, "usage: mailfolders-mailboxes dir"},
		{"an unquoted space", {(t.path() / "My").string(), "Mail"},
		    "usage: mailfolders-mailboxes dir"},
		{"no mailfolders", {store().string()}, "mailfolders-mailboxes: mailfolders: not found"},
	};
	for (const auto &m : mistakes) {
		SCOPED_TRACE(m.label);
		auto env = loginenv();
		if (m.reason.find("not found") != std::string::npos) {
			fs::remove(bin() / "mailfolders");
			env["PATH"] = utilitydir(onpath);
		}
		StandIn client;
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
	StandIn client;
	auto env = loginenv();
	Told told = tell(client, env, {hostile.string()});
	EXPECT_EQ(told.raw.err, "");
	EXPECT_EQ(sorted(told.named("mailboxes")),
	    sorted({hostile.string() + "/inbox", hostile.string() + "/a b"})) << told.list();
	fs::rename(hostile / "a b", t.path() / "removed");
	Told again = tell(client, env, {hostile.string()});
	EXPECT_EQ(again.named("unmailboxes"), std::vector<std::string>{hostile.string() + "/a b"})
	    << again.list();
	// The store given with a trailing "/" names the same mailboxes.
	Told slash = tell(client, env, {hostile.string() + "/"});
	EXPECT_EQ(slash.named("mailboxes"), std::vector<std::string>{hostile.string() + "/inbox"})
	    << slash.list();
	EXPECT_FALSE(fs::exists(t.path() / "PWNED"));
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
	StandIn client(Start::Direct);
	std::vector<std::string> argv = GetParam().argv;
	argv[0] = onpath(argv[0]);
	argv.insert(argv.end(), {"-c", line});
	Result r = client.run(argv, loginenv());
	EXPECT_EQ(r.err, "");
	EXPECT_NE(r.out.find("\nmailboxes \"" + t.str() + "/My Mail/\"inbox \n"), std::string::npos)
	    << r.out;
}

// The message line is one row: an over-long path in the tool's message
// loses its middle, never its reason, and never half a UTF-8 character.
TEST_P(Mailboxes, ARefreshShortensThePathOfAMessageAndKeepsTheReason)
{
	build(store(), {dir("inbox/cur")});
	StandIn client;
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

// Two clients at once, each with two stores: each client keeps a list of
// its own for each store, so a folder gone is removed from each client
// that listed it, once, and from no other store's list.
TEST_P(Mailboxes, TwoClientsAndTwoStoresKeepTheirOwnLists)
{
	const fs::path work = t.path() / "Work";
	build(store(), {dir("inbox/cur"), dir("old/cur")});
	build(work, {dir("proj/cur"), dir("old/cur")});
	StandIn a, b(Start::Direct);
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

// A client started from within another inherits its environment, and with
// it the other's key: it still starts as a client of its own, stopping on
// a failure at start, and the other's list is left as it was.
TEST_P(Mailboxes, AClientStartedFromAnotherKeepsItsOwnList)
{
	failingtool("mailfolders: opendir(/x): Permission denied");
	build(store(), {dir("inbox/cur"), dir("old/cur")});
	StandIn outer;
	auto outerenv = loginenv();
	ASSERT_EQ(tell(outer, outerenv).named("mailboxes").size(), 2u);

	StandIn inner(Start::Direct);
	auto innerenv = outerenv;
	failtimes(2);
	Told start = tell(inner, innerenv);
	ASSERT_FALSE(start.commands.empty());
	EXPECT_EQ(start.commands.back(), std::vector<std::string>{"mailfolders-failed"}) << start.list();
	EXPECT_NE(innerenv["MAILFOLDERS_CLIENT"], outerenv["MAILFOLDERS_CLIENT"]);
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
		StandIn gone;
		auto env = loginenv();
		env["XDG_RUNTIME_DIR"] = runtime.string();
		ASSERT_EQ(tell(gone, env).raw.status, 0);
		ended = env["MAILFOLDERS_CLIENT"];
		ASSERT_TRUE(fs::is_directory(runtime / "mailfolders" / ended));
	}
	EXPECT_FALSE(fs::exists(states())) << "a list outside $XDG_RUNTIME_DIR";
	StandIn client;
	auto env = loginenv();
	env["XDG_RUNTIME_DIR"] = runtime.string();
	ASSERT_EQ(tell(client, env).raw.status, 0);
	EXPECT_FALSE(fs::exists(runtime / "mailfolders" / ended)) << "the ended client's lists stay";
	EXPECT_TRUE(fs::is_directory(runtime / "mailfolders" / env["MAILFOLDERS_CLIENT"]));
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
		StandIn client;
		auto env = loginenv();
		Told told = tell(client, env);
		EXPECT_EQ(told.raw.err, "mailfolders-mailboxes: " + states().string() +
		    " is not a directory of this user's alone\n");
		EXPECT_EQ(told.commands, (std::vector<std::vector<std::string>>{{"mailfolders-failed"}}))
		    << told.list();
		EXPECT_TRUE(fs::is_empty(elsewhere)) << "written through the link";
	}

	fs::remove_all(states());
	StandIn client;
	auto env = loginenv();
	ASSERT_EQ(tell(client, env).named("mailboxes").size(), 2u);
	fs::path mine = states() / env["MAILFOLDERS_CLIENT"];
	std::vector<fs::path> lists;
	for (const auto &f : fs::directory_iterator(mine))
		lists.push_back(f.path());
	ASSERT_EQ(lists.size(), 1u);
	const fs::path target = t.path() / "target";
	std::ofstream(target) << "+inbox\n+old\n+planted\n";
	fs::remove(lists[0]);
	fs::create_symlink(target, lists[0]);
	Told told = tell(client, env);
	EXPECT_FALSE(told.has("unmailboxes")) << "read a list through a link:\n" << told.list();
	EXPECT_EQ(slurp(target), "+inbox\n+old\n+planted\n") << "wrote through a link";
	EXPECT_FALSE(fs::is_symlink(lists[0]));
}

// The mailfolders installed beside the script is the one it runs, with no
// mailfolders on the PATH: the full-path form of the client's line works.
TEST_P(Mailboxes, RunsTheMailfoldersBesideIt)
{
	build(store(), {dir("inbox/cur")});
	StandIn client;
	auto env = loginenv();
	env["PATH"] = utilitydir(onpath);
	Told told = tell(client, env);
	EXPECT_EQ(told.raw.err, "");
	EXPECT_EQ(told.named("mailboxes"), boxes({"inbox"})) << told.list();
}

// The script needs no utility but those its header names, as busybox
// gives them: a PATH that holds nothing else (and the tool) is enough.
TEST_P(Mailboxes, NeedsNoUtilityButThoseItNames)
{
	const std::string busybox = onpath("busybox");
	if (busybox.empty())
		GTEST_SKIP() << "busybox is not installed (apt-get install busybox)";
	ASSERT_FALSE(utilities().empty()) << "the script names no utilities";
	for (const auto &u : utilities()) {
		Invocation has{{"busybox", u, "--help"}};
		has.program = busybox;
		Result r = run(has);
		ASSERT_EQ(r.err.find("applet not found"), std::string::npos) << "busybox has no " << u;
	}
	build(store(), {dir("inbox/cur"), dir("old/cur")});
	StandIn client;
	auto env = loginenv();
	env["PATH"] = bin().string() + ":" + utilitydir([&](const std::string &) { return busybox; });
	Told first = tell(client, env);
	EXPECT_EQ(first.raw.err, "");
	EXPECT_EQ(sorted(first.named("mailboxes")), sorted(boxes({"inbox", "old"}))) << first.list();
	fs::rename(store() / "old", t.path() / "removed");
	Told again = tell(client, env);
	EXPECT_EQ(again.raw.err, "");
	EXPECT_EQ(again.named("unmailboxes"), boxes({"old"})) << again.list();
}

// Killed while the tool runs (HUP, INT or TERM), the script leaves no
// file of its own behind.
TEST_P(Mailboxes, LeavesNoFileWhenKilled)
{
	build(store(), {dir("inbox/cur")});
	StandIn client;
	auto env = loginenv();
	ASSERT_EQ(tell(client, env).raw.status, 0);
	const fs::path mine = states() / env["MAILFOLDERS_CLIENT"];
	const fs::path pidfile = t.path() / "pid";
	fs::remove(bin() / "mailfolders");
	std::ofstream(bin() / "mailfolders") << "#!/bin/sh\necho $PPID >'" << pidfile.string()
					    << "'\nsleep 0.3\nexec '" << binary() << "' \"$@\"\n";
	fs::permissions(bin() / "mailfolders", fs::perms(0755));
	for (int sig : {SIGHUP, SIGINT, SIGTERM}) {
		SCOPED_TRACE(strsignal(sig));
		fs::remove(pidfile);
		std::thread killer([&] {
			for (int i = 0; i < 100 && slurp(pidfile).empty(); i++)
				std::this_thread::sleep_for(std::chrono::milliseconds(20));
			kill(std::atoi(slurp(pidfile).c_str()), sig);
		});
		Told told = tell(client, env);
		killer.join();
		EXPECT_NE(told.raw.status, 0) << told.list();
		std::vector<std::string> left;
		for (const auto &f : fs::directory_iterator(mine))
			left.push_back(f.path().filename().string());
		EXPECT_EQ(left.size(), 1u) << "left behind: " << ::testing::PrintToString(left);
	}
}

// A store of 10,000 folders: the list is whole, one removed goes, and
// what the client keeps in its environment stays short.
TEST_P(Mailboxes, AtSizeTenThousandFolders)
{
	std::vector<Node> tree;
	for (int i = 0; i < 10000; i++)
		tree.push_back(dir("lists/list-" + std::to_string(i) + "/cur"));
	build(store(), tree);
	StandIn client;
	auto env = loginenv();
	Told first = tell(client, env);
	ASSERT_EQ(first.raw.err, "");
	const std::vector<std::string> listed = first.named("mailboxes");
	ASSERT_EQ(listed.size(), 10000u);
	EXPECT_LT(env["MAILFOLDERS_CLIENT"].size(), 40u);
	fs::rename(listed[5000], t.path() / "removed");
	Told again = tell(client, env);
	EXPECT_EQ(again.named("unmailboxes"), std::vector<std::string>{listed[5000]});
	EXPECT_EQ(again.named("mailboxes").size(), 9999u);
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
	for (const Case &c : {Case{"yes", "1.x", "unsetenv MAILFOLDERS_RAN\n"},
		 Case{"", "", "mailfolders-mailboxes-not-found\n"},
		 Case{"", "1.x", "echo mailfolders-mailboxes-not-found\n"}}) {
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
