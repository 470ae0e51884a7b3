// SPDX-License-Identifier: ISC
// What happens to a user, played in seeded sequences against a model of what
// the client holds: folders made and removed, the key (F5), a refresh when
// idle, the configuration sourced again, a run by hand from the client's
// "!" shell, another client starting and refreshing, every list left unused
// for a month, the store's link pointed elsewhere or removed and put back,
// the disk of the lists full and freed, a SIGTERM during a run, the client
// started anew.
//
// The clients are the stand-in of mailboxes_test.cpp, in dash alone: they
// run examples/mailboxes.rc line by line as the clients do (its "setenv",
// "unsetenv" and "set" on the client's variables, its "source" line through
// "sh -c" with the environment the client exports), and take the commands
// into a model of the client's mailboxes.  How mutt 2.2.12 and neomutt
// 20220429 take them, as tried in both (tmux, their sidebar):
//
//   mutt keeps each mailbox with the path given and the path realpath(3)
//   gives for it when it is added, or the path itself where that fails (it
//   does not exist).  "mailboxes P" is ignored where a mailbox held has the
//   resolved path of P; so "mailboxes ~/Mail/a" after "mailboxes
//   ~/Real/A/a", for a link ~/Mail to Real/A, adds nothing, and after the
//   link is pointed to Real/B, adds a second ~/Mail/a.  "unmailboxes P"
//   resolves P the same way, now, and takes out the mailbox held with that
//   resolved path: never by the path given, so a folder gone below a link
//   pointed elsewhere or removed stays, unless it is taken out by the path
//   the link led to when it was added.  A path that does not exist is added
//   as it is.
//
//   neomutt keeps each mailbox by the path given alone: "mailboxes P" is
//   ignored where P is held, "unmailboxes P" takes out the mailbox of that
//   path whatever the links say now, and another path to the same
//   directory is another mailbox.  "mailboxes P" for a path that does not
//   exist is refused ("Unknown Mailbox").
//
//   Both take out every mailbox, the user's own too, on "unmailboxes *".
//
// After each run of either client's line:
//   - never "unmailboxes *";
//   - a run that tells only a failure (names nothing, takes nothing out)
//     has a cause here: the disk full, the store's link gone, the signal;
//   - where the message says that no list is kept, or that the list was
//     lost, the client holds at least the stores' folders and the user's
//     own mailboxes, and those it holds beyond them, of which the program
//     has no record, may stay until the client starts anew; where it says
//     no list is kept, the client's list is not there, to be trusted later;
//   - otherwise the client holds each folder of its stores and each of the
//     user's own mailboxes once, and nothing else but such folders.
// A run by hand, with the environment the client hands its children,
// changes nothing in the directory of the lists, not even the time a list
// was last used.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "harness.h"
#include "standin.h"

namespace mftest {
namespace {

enum class Kind { Mutt, Neomutt };

const char *nameof(Kind kind) { return kind == Kind::Mutt ? "mutt" : "neomutt"; }

// A mailbox a client holds: the path it was given and, in mutt, the path
// that resolved to when it was added.
struct Box {
	std::string path;
	std::string resolved;
};

// The path realpath(3) gives for path now, or path itself where it fails.
std::string resolvednow(const std::string &path)
{
	char buf[PATH_MAX];
	return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

// A client of the model: its process, its variables (those it exports
// and its my_ variables), the mailboxes it holds and the folders it may
// hold after they went, the program having said that it lost their record.
struct Client {
	Kind kind;
	std::unique_ptr<StandIn> process;
	std::map<std::string, std::string> env;
	std::vector<Box> boxes;
	std::set<std::string> excused;
	bool running = false;
};

// "mailboxes path" in the client; what the client reports, or "".
std::string addbox(Client &c, const std::string &path)
{
	if (c.kind == Kind::Mutt) {
		const std::string resolved = resolvednow(path);
		for (const auto &b : c.boxes)
			if (b.resolved == resolved)
				return "";
		c.boxes.push_back({path, resolved});
		return "";
	}
	for (const auto &b : c.boxes)
		if (b.path == path)
			return "";
	struct stat st {};
	if (path.find("://") == std::string::npos && stat(path.c_str(), &st) != 0)
		return "Unknown Mailbox: " + path;
	c.boxes.push_back({path, path});
	return "";
}

// "unmailboxes path" in the client.
void dropbox(Client &c, const std::string &path)
{
	if (path == "*") {
		c.boxes.clear();
		return;
	}
	const std::string key = c.kind == Kind::Mutt ? resolvednow(path) : path;
	c.boxes.erase(std::remove_if(c.boxes.begin(), c.boxes.end(), [&](const Box &b) {
		return (c.kind == Kind::Mutt ? b.resolved : b.path) == key;
	}), c.boxes.end());
}

// The client's "mailboxes" and "unmailboxes" commands of told, in order;
// what the client reports, or "".
std::string takecommands(Client &c, const Told &told)
{
	std::string reported;
	for (const auto &cmd : told.commands) {
		for (size_t i = 1; !cmd.empty() && i < cmd.size(); i++) {
			if (cmd[0] == "mailboxes")
				reported += addbox(c, cmd[i]);
			if (cmd[0] == "unmailboxes")
				dropbox(c, cmd[i]);
		}
	}
	return reported;
}

// Whether a message says that the run keeps no list, or that the client's
// list was lost or is gone, so that folders gone meanwhile may stay in the
// client: "no list kept: ...", "... was no whole list: ...", or any message
// that says "lost" or "gone".
bool sayslistlost(const std::string &message)
{
	for (const char *words : {"no list", "no whole list", "lost", "gone"})
		if (message.find(words) != std::string::npos)
			return true;
	return false;
}

// The folders the stores start with, and those that come and go.
const std::vector<std::string> startA = {"inbox", "lists/dev", "Sent Items"};
const std::vector<std::string> startB = {"inbox", "archive/2025"};
const std::vector<std::string> startWork = {"INBOX", "proj"};
const std::vector<std::string> names = {"inbox", "lists/dev", "lists/ops", "Sent Items",
	"archive/2025", "drafts", "INBOX", "proj"};

// A month unused: a client left idle in a terminal multiplexer.
constexpr int monthhours = 30 * 24;

class Sequences : public Mailboxes {
protected:
	void TearDown() override
	{
		clients.clear();
		if (mounted)
			umount2(mountpoint().c_str(), MNT_DETACH);
	}

	fs::path mountpoint() const { return t.path() / ".local" / "state"; }
	fs::path real(const std::string &which) const { return t.path() / "Real" / which; }
	fs::path work() const { return t.path() / "Work"; }
	fs::path filler() const { return mountpoint() / "filler"; }
	std::vector<std::string> own() const
	{
		return {(t.path() / "own.mbox").string(), "imaps://mail.example.org/INBOX"};
	}

	// The state directory on a small file system of its own, which the
	// disk events fill; why it cannot be, or "".  It is mounted in a mount
	// namespace of the test's own, which takes it away with the test's
	// last process, however the test ends.
	std::string mountstates()
	{
		fs::create_directories(mountpoint());
		if (unshare(CLONE_NEWNS) != 0 ||
		    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
		    mount("tmpfs", mountpoint().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
			"size=256k,mode=0700") != 0)
			return "no tmpfs can be mounted here for a full disk (" +
			    std::string(std::strerror(errno)) + ")";
		mounted = true;
		return "";
	}

	// Everything as at the start of a sequence: the stores, the link, the
	// lists, and two clients, not started.
	void reset(Kind mainkind)
	{
		fs::remove_all(t.path() / "Real");
		fs::remove_all(work());
		fs::remove(store());
		fs::remove_all(states());
		fs::remove(filler());
		fs::create_directories(mountpoint());
		full = false;
		folders.clear();
		for (const auto &[which, start] : {std::pair{std::string("A"), startA},
			 std::pair{std::string("B"), startB}, std::pair{std::string("Work"), startWork}}) {
			for (const auto &n : start)
				build(placeof(which), {dir(n + "/cur")});
			folders[which] = {start.begin(), start.end()};
		}
		linked = "A";
		fs::create_directory_symlink(real("A"), store());
		std::ofstream(own()[0]).close();
		clients.clear();
		for (Kind kind : {mainkind, mainkind == Kind::Mutt ? Kind::Neomutt : Kind::Mutt}) {
			clients.emplace_back();
			clients.back().kind = kind;
			clients.back().process = std::make_unique<StandIn>(shell);
		}
	}

	fs::path placeof(const std::string &which) const
	{
		return which == "Work" ? work() : real(which);
	}

	// The folders of the stores as the program names them.
	std::vector<std::string> live() const
	{
		std::vector<std::string> paths;
		if (!linked.empty())
			for (const auto &n : folders.at(linked))
				paths.push_back((store() / n).string());
		for (const auto &n : folders.at("Work"))
			paths.push_back((work() / n).string());
		return paths;
	}

	// The lines of examples/mailboxes.rc, run as the client runs them;
	// the commands the source line gave.
	Told sourcerc(Client &c)
	{
		std::istringstream rc(slurp(fs::path(MAILFOLDERS_EXAMPLES) / "mailboxes.rc"));
		Told got;
		for (std::string line; std::getline(rc, line);) {
			std::istringstream words(line);
			std::string command, name;
			words >> command >> name;
			if (command.empty() || command[0] == '#')
				continue;
			const size_t quote = line.find_first_of("'\"");
			if (command == "setenv" && line[quote] == '\'') {
				// Single quotes: the value as it stands.
				c.env[name] = line.substr(quote + 1, line.rfind('\'') - quote - 1);
			} else if (command == "setenv") {
				c.env[name] = expanded(c, line.substr(quote + 1,
				    line.rfind('"') - quote - 1));
			} else if (command == "set" && name.compare(0, 3, "my_") == 0) {
				// A variable of the client's own, which no run reads.
				c.env[name] = line.substr(line.find('=') + 2);
			} else if (command == "unsetenv") {
				c.env.erase(name);
			} else if (command == "source" && line.size() > 11 &&
			    line.compare(line.size() - 2, 2, "|'") == 0) {
				got = told(c.process->runline(line.substr(8, line.size() - 10), c.env), c.env);
				reported = takecommands(c, got);
			} else {
				ADD_FAILURE() << "a line of mailboxes.rc the clients' model does not know: "
					      << line;
			}
		}
		return got;
	}

	// value as the client reads it between double quotes: each $name
	// replaced by the client's variable, or nothing where it has none.
	static std::string expanded(const Client &c, const std::string &value)
	{
		std::string out;
		for (size_t i = 0; i < value.size(); i++) {
			if (value[i] != '$') {
				out += value[i];
				continue;
			}
			size_t end = i + 1;
			while (end < value.size() && (isalnum(static_cast<unsigned char>(value[end])) ||
			    value[end] == '_'))
				end++;
			auto found = c.env.find(value.substr(i + 1, end - i - 1));
			out += found != c.env.end() ? found->second : "";
			i = end - 1;
		}
		return out;
	}

	// The user's configuration, at the client's start and sourced again:
	// the user's own mailboxes, the stores, and the example's muttrc, which
	// sources mailboxes.rc as at a start.
	Told configure(Client &c)
	{
		for (const auto &b : own())
			addbox(c, b);
		c.env["my_mailfolders_stores"] = "~/Mail:~/Work";
		c.env["MAILFOLDERS_ALL"] = "start";
		return sourcerc(c);
	}

	void start(Client &c)
	{
		c.env = loginenv();
		c.boxes.clear();
		c.excused.clear();
		c.running = true;
		check(c, configure(c));
	}
	void refresh(Client &c, const std::string &all)
	{
		c.env["MAILFOLDERS_ALL"] = all;
		check(c, sourcerc(c));
	}

	// The checks of what client c holds after a run that told it told; a
	// fault found is noted.
	void check(Client &c, const Told &told)
	{
		const std::string message = told.message();
		const bool changed = told.has("mailboxes") || told.has("unmailboxes");
		const std::vector<std::string> out = told.named("unmailboxes");
		if (std::find(out.begin(), out.end(), "*") != out.end())
			return fail(c, std::string(nameof(c.kind)) + " told \"unmailboxes *\", message \"" +
			    message + "\"");
		if (!reported.empty())
			return fail(c, std::string(nameof(c.kind)) + " reports " + reported);
		const bool failed = !changed && (told.has("mailfolders-failed") ||
		    (!message.empty() && message.find(": no folder in ") == std::string::npos &&
			!sayslistlost(message)));
		if (failed) {
			if (!full && !linked.empty() && !signalling)
				fail(c, "a run failed with no cause: " + told.list());
			return;
		}
		std::map<std::string, int> held;
		for (const auto &b : c.boxes)
			held[b.path]++;
		std::vector<std::string> expected = live();
		for (const auto &b : own())
			expected.push_back(b);
		std::ostringstream wrong;
		const std::string token = c.env["my_mailfolders"];
		if (message.find("no list kept") != std::string::npos && !token.empty() &&
		    fs::exists(fs::symlink_status(states() / token)))
			wrong << "is told that no list is kept, yet its list is there; ";
		for (const auto &e : expected) {
			if (held[e] == 0)
				wrong << "lacks " << e << "; ";
			else if (held[e] > 1 && !sayslistlost(message))
				wrong << "holds " << e << " " << held[e] << " times; ";
			held.erase(e);
		}
		for (const auto &[path, times] : held) {
			if (times == 0)
				continue;
			if (sayslistlost(message))
				c.excused.insert(path);
			else if (c.excused.count(path) == 0)
				wrong << "holds " << path << ", no folder of its stores; ";
		}
		if (!wrong.str().empty())
			fail(c, std::string(nameof(c.kind)) + " " + wrong.str() + "message \"" + message + "\"");
	}

	// A fault of client c (of the user's client, for a run by hand).
	void fail(const Client &c, const std::string &what)
	{
		pending.push_back({static_cast<size_t>(&c - clients.data()), what});
	}

	// The faults of the last event noted, and the clients they were
	// found in started anew, from which their model is right again.
	void settle()
	{
		for (int round = 0; round < 3 && !pending.empty(); round++) {
			std::set<size_t> faulty;
			for (const auto &[index, what] : std::exchange(pending, {})) {
				note("   FAULT: " + what);
				faults++;
				faulty.insert(index);
			}
			for (size_t index : faulty) {
				if (round == 2)
					break;  // the start itself at fault: say so, and go on
				note("   (" + std::string(nameof(clients[index].kind)) + " started anew)");
				start(clients[index]);
			}
		}
	}

	// The events, each drawn with its weight.
	void makefolder()
	{
		std::vector<std::string> places = {"Work"};
		if (!linked.empty())
			places.push_back(linked);
		const std::string which = places[rng() % places.size()];
		const std::string name = names[rng() % names.size()];
		build(placeof(which), {dir(name + "/cur")});
		folders[which].insert(name);
		note("make " + which + "/" + name);
	}
	void removefolder()
	{
		std::vector<std::pair<std::string, std::string>> all;
		for (const auto &which : {linked, std::string("Work")})
			if (!which.empty())
				for (const auto &n : folders[which])
					all.push_back({which, n});
		if (all.empty())
			return note("remove (nothing to remove)");
		const auto &[which, name] = all[rng() % all.size()];
		fs::remove_all(placeof(which) / name);
		note("remove " + which + "/" + name);
		folders[which].erase(name);
	}
	void key()
	{
		note("F5");
		refresh(clients[0], "yes");
	}
	void idle()
	{
		note("idle refresh");
		refresh(clients[0], "");
	}
	void resource()
	{
		note(":source the configuration");
		check(clients[0], configure(clients[0]));
	}
	void byhand()
	{
		note("a run by hand from the ! shell");
		const Files before = snapshot();
		clients[0].process->runline("mailfolders-mailboxes ~/Mail ~/Work", clients[0].env);
		if (std::string changed = changes(before, snapshot()); !changed.empty())
			fail(clients[0], "a run by hand, MAILFOLDERS_TOKEN=" +
			    (clients[0].env.count("MAILFOLDERS_TOKEN") != 0 ?
				"\"" + clients[0].env["MAILFOLDERS_TOKEN"] + "\"" : std::string("(unset)")) +
			    ", changed the lists:" + changed);
	}
	void other()
	{
		Client &c = clients[1];
		if (!c.running) {
			note("another client (" + std::string(nameof(c.kind)) + ") starts");
			return start(c);
		}
		const bool all = rng() % 2 == 0;
		note(std::string("another client's ") + (all ? "F5" : "idle refresh"));
		refresh(c, all ? "yes" : "");
	}
	void idlemonth()
	{
		note("every list unused a month");
		if (fs::is_directory(states()))
			for (const auto &f : fs::directory_iterator(states()))
				fs::last_write_time(f.path(),
				    fs::file_time_type::clock::now() - std::chrono::hours(monthhours));
	}
	void repoint()
	{
		const std::string to = linked == "A" ? "B" : "A";
		fs::remove(store());
		fs::create_directory_symlink(real(to), store());
		linked = to;
		note("the link ~/Mail pointed to Real/" + to);
	}
	void droplink()
	{
		if (linked.empty()) {
			linked = lastlinked;
			fs::create_directory_symlink(real(linked), store());
			return note("the link ~/Mail put back, to Real/" + linked);
		}
		lastlinked = linked;
		linked.clear();
		fs::remove(store());
		note("the link ~/Mail removed");
	}
	void disk()
	{
		if (!mounted)
			return note("the disk full (left out)");
		full = !full;
		note(full ? "the disk full" : "the disk freed");
		if (!full) {
			fs::remove(filler());
			return;
		}
		int fd = open(filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
		const std::string block(4096, 'x');
		while (fd != -1 && write(fd, block.data(), block.size()) > 0)
			;
		if (fd != -1)
			close(fd);
	}
	void sigterm()
	{
		note("SIGTERM during an idle refresh");
		const fs::path pidfile = t.path() / "pid", toolpid = t.path() / "toolpid";
		fs::remove(pidfile);
		fs::remove(toolpid);
		fs::remove(bin() / "mailfolders");
		std::ofstream(bin() / "mailfolders") << "#!/bin/sh\necho $$ >'" << toolpid.string()
						    << "'\necho $PPID >'" << pidfile.string()
						    << "'\nexec sleep 30\n";
		fs::permissions(bin() / "mailfolders", fs::perms(0755));
		std::atomic<bool> done{false};
		std::thread killer([&] {
			while (!done && slurp(pidfile).find('\n') == std::string::npos)
				std::this_thread::sleep_for(std::chrono::milliseconds(2));
			if (pid_t pid = std::atoi(slurp(pidfile).c_str()); !done && pid > 0)
				kill(pid, SIGTERM);
		});
		signalling = true;
		refresh(clients[0], "");
		signalling = false;
		done = true;
		killer.join();
		if (pid_t pid = std::atoi(slurp(toolpid).c_str()); pid > 0)
			kill(pid, SIGKILL);
		fs::remove(bin() / "mailfolders");
		fs::create_symlink(binary(), bin() / "mailfolders");
	}
	void restart()
	{
		note("the client started anew");
		start(clients[0]);
	}

	// The files of the directory of the lists, each with what it holds and
	// when it was last changed.
	using Files = std::map<std::string, std::pair<std::string, fs::file_time_type>>;
	Files snapshot() const
	{
		Files files;
		if (fs::is_directory(states()))
			for (const auto &f : fs::directory_iterator(states()))
				files[f.path().filename().string()] = {slurp(f.path()),
					fs::last_write_time(f.path())};
		return files;
	}
	// What became of the files before in after, or "" if nothing.
	static std::string changes(const Files &before, const Files &after)
	{
		std::string changed;
		for (const auto &[name, file] : after)
			if (before.count(name) == 0)
				changed += " made " + name + ";";
			else if (before.at(name).first != file.first)
				changed += " rewrote " + name + ";";
			else if (before.at(name).second != file.second)
				changed += " marked " + name + " used;";
		for (const auto &[name, file] : before)
			if (after.count(name) == 0)
				changed += " removed " + name + ";";
		return changed;
	}

	// An event, numbered by its step, or a line on the last one.
	void note(const std::string &event)
	{
		history.push_back(event[0] == ' ' ? event : std::to_string(step) + ". " + event);
	}


	// One sequence: the user's client starts, then length events; the
	// events and the faults found, where there is one, or "".
	std::string play(unsigned seed, int length)
	{
		using Play = void (Sequences::*)();
		struct Event {
			int weight;
			Play play;
		};
		const std::vector<Event> events = {
			{4, &Sequences::makefolder},
			{4, &Sequences::removefolder},
			{2, &Sequences::key},
			{2, &Sequences::idle},
			{2, &Sequences::resource},
			{1, &Sequences::byhand},
			{2, &Sequences::other},
			{1, &Sequences::idlemonth},
			{1, &Sequences::repoint},
			{1, &Sequences::droplink},
			{1, &Sequences::disk},
			{1, &Sequences::sigterm},
			{1, &Sequences::restart},
		};
		int total = 0;
		for (const auto &e : events)
			total += e.weight;
		rng.seed(seed);
		const Kind kind = seed % 2 == 0 ? Kind::Mutt : Kind::Neomutt;
		reset(kind);
		history.clear();
		faults = 0;
		step = 0;
		note(std::string(nameof(kind)) + " starts, the user's client");
		start(clients[0]);
		settle();
		for (step = 1; step <= length; step++) {
			int draw = static_cast<int>(rng() % static_cast<unsigned>(total));
			for (const auto &e : events) {
				if ((draw -= e.weight) < 0) {
					(this->*e.play)();
					break;
				}
			}
			settle();
		}
		if (faults == 0)
			return "";
		std::string told = "seed " + std::to_string(seed) + " (MAILFOLDERS_SEQUENCE=" +
		    std::to_string(seed) + " replays it), " + std::to_string(faults) +
		    (faults == 1 ? " fault:\n" : " faults:\n");
		for (const auto &h : history)
			told += "  " + h + "\n";
		return told;
	}

	std::vector<Client> clients;
	std::map<std::string, std::set<std::string>> folders;
	std::string linked, lastlinked = "A";  // the link's target, "" while it is gone
	std::mt19937 rng;
	std::vector<std::string> history;
	int step = 0;
	std::vector<std::pair<size_t, std::string>> pending;  // faults, by client
	int faults = 0;
	std::string reported;  // what the client reported of the last commands
	bool mounted = false;
	bool full = false;
	bool signalling = false;
};

// Each seed plays one sequence, the user's client mutt for an even seed
// and neomutt for an odd one, the other client the other.  A client found
// at fault is started anew, and the sequence goes on; its failure names
// the seed that replays it, and shows each fault below the event it came
// after.
TEST_P(Sequences, TheClientHoldsTheStoresFoldersAndTheUsersOwnAfterEveryRun)
{
	const std::string whynomount = mountstates();
	std::vector<unsigned> seeds = {1, 2, 3, 4, 5, 12};
	if (const char *replay = std::getenv("MAILFOLDERS_SEQUENCE"))
		seeds = {static_cast<unsigned>(std::strtoul(replay, nullptr, 10))};
	for (unsigned seed : seeds) {
		const std::string fault = play(seed, 40);
		if (!fault.empty())
			ADD_FAILURE() << fault;
	}
	if (!whynomount.empty())
		GTEST_SKIP() << whynomount << ": the sequences ran without a full disk";
}

INSTANTIATE_TEST_SUITE_P(Dash, Sequences, ::testing::Values(shells[0]), ByLabel());

}  // namespace
}  // namespace mftest
