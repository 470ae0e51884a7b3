// SPDX-License-Identifier: ISC
// The stand-in for a mail client that the tests of mailfolders-mailboxes
// run it in (mailboxes_test.cpp says how it works), and their fixture:
// shared by the tests that tell the client one thing at a time and the
// sequences of what happens to a user (sequences_test.cpp).
#ifndef MAILFOLDERS_TEST_STANDIN_H
#define MAILFOLDERS_TEST_STANDIN_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness.h"

namespace mftest {

// A shell the client's line may run in, as /bin/sh: the program that is
// run, always with argv[0] "sh".
struct Shell {
	std::string label;
	std::string program;
};

inline void PrintTo(const Shell &s, std::ostream *os) { *os << s.label; }

const Shell shells[] = {
	{"Dash", "dash"},
	{"Bash", "bash"},
	{"Busybox", "busybox"},
	{"Zsh", "zsh"},
	{"Mksh", "mksh"},
	{"Ksh93", "ksh93"},
};

// Writes data to fd whole, or throws.
inline void writeall(int fd, const std::string &data)
{
	for (size_t done = 0; done < data.size();) {
		ssize_t n = write(fd, data.data() + done, data.size() - done);
		if (n <= 0)
			throw std::runtime_error("write to the stand-in client failed");
		done += static_cast<size_t>(n);
	}
}

// Reads exactly n bytes from fd, or throws.
inline std::string readexactly(int fd, size_t n)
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
inline void sendstrings(int fd, const std::vector<std::string> &strings)
{
	std::string data = std::to_string(strings.size()) + "\n";
	for (const auto &s : strings)
		data += std::to_string(s.size()) + "\n" + s;
	writeall(fd, data);
}

inline size_t readnumber(int fd)
{
	std::string digits;
	for (char c = readexactly(fd, 1)[0]; c != '\n'; c = readexactly(fd, 1)[0])
		digits += c;
	return std::stoul(digits);
}

inline std::vector<std::string> readstrings(int fd)
{
	std::vector<std::string> strings(readnumber(fd));
	for (auto &s : strings)
		s = readexactly(fd, readnumber(fd));
	return strings;
}

// argv as one command line for sh -c, each argument single-quoted.
inline std::string shellline(const std::vector<std::string> &argv)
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
	// The message the client shows once it is done: the one set in its
	// variable and echoed by the keys pushed after it, or "".
	std::string message() const
	{
		for (size_t i = 0; i + 1 < commands.size(); i++)
			if (commands[i].size() == 4 && commands[i][0] == "set" &&
			    commands[i][1] == "my_mailfolders_message" &&
			    commands[i + 1].size() == 2 && commands[i + 1][0] == "push" &&
			    commands[i + 1][1].find(echokeys) != std::string::npos)
				return commands[i][3];
		return "";
	}
	// Whether the client is told to count the messages of its folders.
	bool counts() const
	{
		return std::any_of(commands.begin(), commands.end(), [](const auto &c) {
			return c.size() == 2 && c[0] == "push" && c[1].find("<check-stats>") != std::string::npos;
		});
	}
	// What the script wrote, for a failure's message.
	std::string list() const { return raw.out + (raw.err.empty() ? "" : "stderr: " + raw.err); }

	static constexpr const char *echokeys = "<enter-command>echo \"$my_mailfolders_message\"<enter>";
};

// A fixture of its own: a temporary directory, which is the client's home,
// with the program under test and the tool (or a stand-in for it) side by
// side in bin/, and a store.
class Mailboxes : public ::testing::TestWithParam<Shell> {
protected:
	void SetUp() override
	{
		shell = onpath(GetParam().program);
		if (shell.empty())
			GTEST_SKIP() << GetParam().program << " is not installed (apt-get install "
				     << (GetParam().program == "ksh93" ? "ksh" : GetParam().program) << ")";
		fs::create_directories(bin());
		fs::create_directories(nothing());
		fs::create_symlink(mailboxesbinary(), script());
		fs::create_symlink(binary(), bin() / "mailfolders");
	}

	fs::path bin() const { return t.path() / "bin"; }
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
	// The directory of the lists, in the home's state directory.
	fs::path states() const { return t.path() / ".local" / "state" / "mailfolders"; }
	// The list of the client whose variables env holds.
	fs::path listof(std::map<std::string, std::string> &env) const
	{
		return states() / env["my_mailfolders"];
	}

	// A stand-in for mailfolders in bin/, in place of the tool: it fails
	// while the file "fail" holds a number above 0, which each failure
	// counts down, and runs the tool otherwise.  Its last failure gives
	// the message given; one before it, a sync tool's race.
	void failingtool(const std::string &message)
	{
		fs::remove(bin() / "mailfolders");
		std::ofstream standin(bin() / "mailfolders");
		standin << "#!/bin/sh\n"
			"n=$(cat '" << (t.path() / "fail").string() << "' 2>/dev/null)\n"
			"if [ \"${n:-0}\" -gt 0 ]; then\n"
			"\techo $((n - 1)) >'" << (t.path() / "fail").string() << "'\n"
			"\tif [ \"$n\" -gt 1 ]; then\n"
			"\t\techo 'mailfolders: lstat(a race): No such file or directory' >&2\n"
			"\telse\n"
			"\t\tprintf '%s\\n' '" << message << "' >&2\n"
			"\tfi\n"
			"\texit 1\n"
			"fi\n"
			"exec '" << binary() << "' \"$@\"\n";
		standin.close();
		fs::permissions(bin() / "mailfolders", fs::perms(0755));
	}
	void failtimes(int n) { std::ofstream(t.path() / "fail") << n << "\n"; }

	// Why faults cannot be injected at the system call here, or "".
	std::string whynofaults() const
	{
		if (GetParam().label != "Dash")
			return "a fault at a system call does not hang on the shell: dash's run holds it";
		return whynostrace();
	}

	// The environment a client started from a login shell hands the
	// program: no list of its own yet.
	std::map<std::string, std::string> loginenv() const
	{
		const char *path = std::getenv("PATH");
		std::map<std::string, std::string> env = {
			{"PATH", bin().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
			{"HOME", t.str()}};
		// A tool built for another architecture runs under qemu-user,
		// which finds the target's loader and libraries through these.
		for (const char *name : {"QEMU_LD_PREFIX", "LD_LIBRARY_PATH"}) {
			if (const char *value = std::getenv(name))
				env[name] = value;
		}
		return env;
	}

	// Runs the program with args as client c, as the example's
	// mailboxes.rc does: it hands the client's my_mailfolders over in the
	// environment (empty where unset, as mutt gives it).  The client's
	// variables, env, take the "setenv" and the "set" of its commands, as
	// a client's do.  via: a program the line runs the program through,
	// and its arguments before the program's path.
	Told tell(const StandIn &c, std::map<std::string, std::string> &env,
	    const std::vector<std::string> &args, const std::vector<std::string> &via = {}) const
	{
		std::vector<std::string> argv = via;
		argv.push_back(line.empty() ? script().string() : line);
		argv.insert(argv.end(), args.begin(), args.end());
		env["MAILFOLDERS_TOKEN"] = env.count("my_mailfolders") ? env["my_mailfolders"] : "";
		return told(c.run(argv, env), env);
	}
	Told tell(const StandIn &c, std::map<std::string, std::string> &env) const
	{
		return tell(c, env, {store().string()});
	}
	// The commands of raw, applied to env as a client applies them.
	static Told told(const Result &raw, std::map<std::string, std::string> &env)
	{
		Told told;
		told.raw = raw;
		// Every command ends its line, the last too: a reader of lines
		// takes a line cut short for a command written in part.
		if (!raw.out.empty() && raw.out.back() != '\n')
			ADD_FAILURE() << "the last command does not end its line:\n" << raw.out;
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
	// Runs the program on dirs as tell does, under strace, which fails
	// the system call inject names (strace's -e inject=...); only on path,
	// if one is given.
	Told tellfaulty(const StandIn &c, std::map<std::string, std::string> &env,
	    const std::vector<std::string> &dirs, const std::string &inject,
	    const std::string &path = "") const
	{
		// LeakSanitizer, in the sanitizers' build, cannot run under ptrace.
		const char *asan = std::getenv("ASAN_OPTIONS");
		env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
		std::vector<std::string> strace = {onpath("strace"), "-o", "/dev/null"};
		if (!path.empty())
			strace.insert(strace.end(), {"-P", path});
		strace.insert(strace.end(), {"-e", "inject=" + inject});
		Told told = tell(c, env, dirs, strace);
		env.erase("ASAN_OPTIONS");
		return told;
	}

	// The mailbox of each folder named, by its full path.
	std::vector<std::string> boxes(const std::vector<std::string> &names) const
	{
		return boxesin(store(), names);
	}
	static std::vector<std::string> boxesin(const fs::path &dir, const std::vector<std::string> &names)
	{
		std::vector<std::string> all;
		for (const auto &n : names)
			all.push_back((dir / n).string());
		return all;
	}

	TempDir t;
	std::string shell;  // the shell's path
	std::string line;   // what the client's line runs, if not script()
};

}  // namespace mftest

#endif
