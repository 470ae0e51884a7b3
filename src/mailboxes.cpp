/* SPDX-License-Identifier: ISC */

/*
 * mailfolders-mailboxes: the folders of a Maildir store as commands for the
 * mailbox list of mutt or neomutt, which read them from
 *
 *	setenv MAILFOLDERS_CLIENT "$my_mailfolders"
 *	source 'mailfolders-mailboxes ~/Mail |'
 *
 * at start, on a key and when idle.  A client that lists a folder already
 * announces no mail in it anew, so only what changed since the client's
 * last list is sent when idle: "unmailboxes" for a folder gone,
 * "mailboxes" for a new one; the key, which sets MAILFOLDERS_ALL, names
 * every folder again, which undoes a user's own "unmailboxes".  That list
 * is kept in a directory of this user's alone, one file per client and
 * store.
 *
 * The client is known by a token of its own, made at its first run and
 * kept in its variable my_mailfolders, which the clients never export: a
 * client started from another starts without one.  The first line above
 * hands it over in the environment.
 *
 * What the client gets is made whole before the first byte is written, and
 * written with INT, TERM and HUP held off; the last list is replaced only
 * once the client has it all.  A failure gives the client only its reason.
 */

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <dirent.h>
#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

static const char progname[] = "mailfolders-mailboxes";
static const char usageline[] = "usage: mailfolders-mailboxes dir";
static const char toolname[] = "mailfolders";
static const char clientvar[] = "MAILFOLDERS_CLIENT";
/* Set by the key: every folder is named again, not only the new ones. */
static const char allvar[] = "MAILFOLDERS_ALL";

/* The longest reason the message line is given: an 80-column terminal's. */
enum { MESSAGEWIDTH = 79, MINPATHROOM = 12 };

/* A client's token: random bytes, written as hex digits. */
enum { TOKENBYTES = 16, TOKENLEN = 2 * TOKENBYTES };

/* An ended client's lists go after this long unused, where its end cannot
 * be told from here (another host or PID namespace). */
static const time_t UNUSEDLIMIT = (time_t)7 * 24 * 60 * 60;

/* Room for a list file's name: "store." and a number. */
enum { FILENAMESIZE = 64 };

/* Room for a line of /proc. */
enum { LINESIZE = 512 };

/* How much is read at a time, from the tool and from a list. */
enum { READSIZE = 65536 };

/* The modes of the lists' directories and files: the user's alone. */
static const mode_t PRIVATEDIR = 0700;
static const mode_t PRIVATEFILE = 0600;
static const mode_t MODEBITS = 07777;

/* The fields of /proc/PID/stat read: the parent's ID, the start time. */
enum { STARTFIELD = 22, PPIDFIELD = 4, DECIMAL = 10 };

/* The exit status of a child that could not be run, and the base of that
 * of a process ended by a signal. */
enum { EXECFAILED = 127, SIGNALBASE = 128 };

/* UTF-8's continuation bytes, 10xxxxxx; ASCII's control bytes. */
enum { FIRSTCONTINUATION = 0x80, FIRSTLEAD = 0xc0, FIRSTPRINTABLE = 0x20, DELBYTE = 0x7f };
enum { NIBBLE = 4, LOWNIBBLE = 0xf };

/* How a run that fails is told to the client. */
enum Told { ATSTART, ONREFRESH };

static volatile sig_atomic_t caught;
static Told told = ATSTART;
static std::string commands;

/* The client's directory, and the new list written there, if any, until
 * it is put in place. */
static int clientdir = -1;
static std::string pendinglist;
static std::string listname;

/* ---- What the client is told. ---- */

/* s, quoted for the client's parser inside double quotes. */
static std::string
quoted(std::string_view s)
{
	std::string q;

	for (char c : s) {
		if (c == '\\' || c == '"' || c == '$' || c == '`')
			q += '\\';
		q += c;
	}
	return q;
}

static bool
iscontinuation(unsigned char c)
{
	return c >= FIRSTCONTINUATION && c < FIRSTLEAD;
}

/*
 * message, fitted to the message line: an over-long path in it, between
 * its first "(" and its last "): ", loses its middle; the reason after it
 * stays whole.  A UTF-8 character is never cut.
 */
static std::string
shortened(const std::string &message)
{
	size_t open = message.find('(');
	size_t shut = message.rfind("): ");

	if (message.size() <= MESSAGEWIDTH || open == std::string::npos ||
	    shut == std::string::npos || shut <= open)
		return message;
	std::string head = message.substr(0, open + 1);
	std::string path = message.substr(open + 1, shut - open - 1);
	std::string tail = message.substr(shut);
	long room = (long)MESSAGEWIDTH - (long)head.size() - (long)tail.size() - 3;
	if (room < MINPATHROOM)
		room = MINPATHROOM;
	if ((long)path.size() <= room)
		return message;
	size_t front = (size_t)room / 3;
	size_t back = path.size() - ((size_t)room - front);
	while (front > 0 && iscontinuation((unsigned char)path[front]))
		front--;
	while (back < path.size() && iscontinuation((unsigned char)path[back]))
		back++;
	return head + path.substr(0, front) + "..." + path.substr(back) + tail;
}

/* Writes all of data to standard output, or gives false. */
static bool
writeall(const std::string &data)
{
	size_t done = 0;

	while (done < data.size()) {
		ssize_t n = write(STDOUT_FILENO, data.data() + done, data.size() - done);
		if (n == -1 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		done += (size_t)n;
	}
	return true;
}

static void
holdsignals(void)
{
	sigset_t set;

	sigemptyset(&set);
	sigaddset(&set, SIGINT);
	sigaddset(&set, SIGTERM);
	sigaddset(&set, SIGHUP);
	sigprocmask(SIG_BLOCK, &set, NULL);
}

/* Removes the new list that was not put in place. */
static void
discardpending(void)
{
	if (!pendinglist.empty())
		(void)unlinkat(clientdir, pendinglist.c_str(), 0);
	pendinglist.clear();
}

/*
 * Writes the commands with the signals held off.  A client that does not
 * take them all keeps its last list, and so does its file.
 */
static void
tellclient(void)
{
	holdsignals();
	if (!writeall(commands)) {
		int saved = errno;
		discardpending();
		errno = saved;
		err(1, "stdout");
	}
}

/*
 * Tells the client that something failed and ends the run.  A client that
 * has run this before shows the reason on its message line and keeps its
 * list; at start, the reason goes to the terminal it starts on, and an
 * unknown command stops it there until a key is pressed.
 */
[[noreturn]] static void
fail(const std::string &reason)
{
	discardpending();
	if (told == ONREFRESH) {
		commands += "echo \"" + quoted(shortened(reason)) + "\"\n";
	} else {
		(void)fprintf(stderr, "%s\n", reason.c_str());
		commands += "mailfolders-failed\n";
	}
	tellclient();
	exit(caught != 0 ? SIGNALBASE + caught : 0);
}

[[noreturn]] static void
failerrno(const std::string &what)
{
	fail(std::string(progname) + ": " + what + ": " + strerror(errno));
}

static void
onsignal(int sig)
{
	caught = sig;
}

/* INT, TERM and HUP end the run where it can still end whole. */
static void
catchsignals(void)
{
	struct sigaction sa;

	memset(&sa, 0, sizeof sa);
	sa.sa_handler = onsignal;
	sa.sa_flags = SA_RESTART;
	sigemptyset(&sa.sa_mask);
	sigaction(SIGINT, &sa, NULL);
	sigaction(SIGTERM, &sa, NULL);
	sigaction(SIGHUP, &sa, NULL);
	/* A client gone is told by the failed write, not by a signal. */
	(void)signal(SIGPIPE, SIG_IGN);
}

static void
stopifcaught(void)
{
	if (caught != 0)
		fail(std::string(progname) + ": interrupted by signal " + std::to_string(caught));
}

/* ---- The client's token. ---- */

static bool
istoken(const char *s)
{
	size_t n;

	for (n = 0; s[n] != '\0'; n++)
		if (!((s[n] >= '0' && s[n] <= '9') || (s[n] >= 'a' && s[n] <= 'f')))
			return false;
	return n == TOKENLEN;
}

static std::string
newtoken(void)
{
	static const char hex[] = "0123456789abcdef";
	unsigned char bytes[TOKENBYTES];
	std::string token;

	if (getentropy(bytes, sizeof bytes) == -1)
		failerrno("getentropy");
	for (unsigned char b : bytes) {
		token += hex[b >> NIBBLE];
		token += hex[b & LOWNIBBLE];
	}
	return token;
}

/* ---- The directory of the lists. ---- */

/* Whether fd has an access control list beyond its mode bits. */
static bool
hasacl(int fd)
{
#ifdef __linux__
	return fgetxattr(fd, "system.posix_acl_access", NULL, 0) >= 0 ||
	    fgetxattr(fd, "system.posix_acl_default", NULL, 0) >= 0;
#else
	(void)fd;
	return false;
#endif
}

/* Whether fd is a directory of this user's alone: mode 700, no ACL. */
static bool
isprivate(int fd)
{
	struct stat sb;

	return fstat(fd, &sb) == 0 && S_ISDIR(sb.st_mode) && sb.st_uid == geteuid() &&
	    (sb.st_mode & MODEBITS) == PRIVATEDIR && !hasacl(fd);
}

static int
opendirat(int at, const char *name)
{
	return openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

/* The directory name in at, made if need be; -1 unless it is private. */
static int
privatedirat(int at, const char *name)
{
	int fd;

	if (mkdirat(at, name, PRIVATEDIR) == -1 && errno != EEXIST)
		return -1;
	if ((fd = opendirat(at, name)) == -1)
		return -1;
	if (!isprivate(fd)) {
		close(fd);
		errno = EPERM;
		return -1;
	}
	return fd;
}

/*
 * The directory of the lists: $XDG_RUNTIME_DIR/mailfolders where that
 * runtime directory is this user's alone, else mailfolders-UID in $TMPDIR
 * or /tmp.  Opened once, no link followed; everything after is relative
 * to it.
 */
static int
openstates(std::string &shown)
{
	const char *runtime = getenv("XDG_RUNTIME_DIR");
	const char *tmp = getenv("TMPDIR");
	int base;
	int fd;

	if (runtime != NULL && runtime[0] == '/' &&
	    (base = open(runtime, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) != -1) {
		if (isprivate(base)) {
			shown = std::string(runtime) + "/mailfolders";
			fd = privatedirat(base, "mailfolders");
			close(base);
			return fd;
		}
		close(base);
	}
	if (tmp == NULL || tmp[0] != '/')
		tmp = "/tmp";
	std::string name = "mailfolders-" + std::to_string(geteuid());
	shown = std::string(tmp) + "/" + name;
	if ((base = open(tmp, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) == -1)
		return -1;
	fd = privatedirat(base, name.c_str());
	close(base);
	return fd;
}

/* ---- Which clients are still running. ---- */

/* The lines of data, each without its line end. */
static std::vector<std::string_view>
splitlines(const std::string &data)
{
	std::vector<std::string_view> lines;
	size_t start = 0;
	size_t end;

	while ((end = data.find('\n', start)) != std::string::npos) {
		lines.emplace_back(data.data() + start, end - start);
		start = end + 1;
	}
	return lines;
}


/* The contents of a small file, or "" if it cannot be read. */
static std::string
readsmall(int at, const char *path)
{
	char buf[LINESIZE];
	ssize_t n;
	int fd = openat(at, path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);

	if (fd == -1)
		return "";
	n = read(fd, buf, sizeof buf - 1);
	close(fd);
	return n > 0 ? std::string(buf, (size_t)n) : "";
}

/* Where this process's PIDs mean something: the boot and PID namespace. */
static std::string
pidscope(void)
{
	char ns[LINESIZE];
	ssize_t n = readlink("/proc/self/ns/pid", ns, sizeof ns - 1);
	std::string boot = readsmall(AT_FDCWD, "/proc/sys/kernel/random/boot_id");

	if (n <= 0 || boot.empty())
		return "";
	boot.erase(boot.find_last_not_of('\n') + 1);
	return boot + " " + std::string(ns, (size_t)n);
}

/*
 * The command name, parent and start time of process pid, from /proc;
 * false if there is none.
 */
static bool
procstat(long pid, std::string *name, long *parent, std::string *start)
{
	std::string stat = readsmall(AT_FDCWD, ("/proc/" + std::to_string(pid) + "/stat").c_str());
	size_t open = stat.find(" (");
	size_t at = stat.rfind(") ");
	long field;

	if (open == std::string::npos || at == std::string::npos || at < open)
		return false;
	*name = stat.substr(open + 2, at - open - 2);
	/* After the name: state, ppid, ... starttime is the 20th. */
	const char *p = stat.c_str() + at + 2;
	for (field = 3; field < STARTFIELD && *p != '\0'; field++) {
		if (field == PPIDFIELD)
			*parent = strtol(p, NULL, DECIMAL);
		p = strchr(p, ' ');
		if (p == NULL)
			return false;
		p++;
	}
	*start = std::string(p, strcspn(p, " "));
	return !start->empty();
}

static bool
isshell(const std::string &name)
{
	static const char *const shells[] = {"sh", "dash", "bash", "busybox", "zsh", "mksh",
		"ksh", "ksh93"};

	return std::any_of(std::begin(shells), std::end(shells),
	    [&](const char *shell) { return name == shell; });
}

/*
 * Whose lists these are: this run's parent, with its start time, and,
 * where that is the shell the client ran its line with, the shell's
 * parent too.  The lists stay while any of them runs.
 */
static std::string
ownersnow(void)
{
	std::string scope = pidscope();
	std::string owners;
	std::string name;
	std::string start;
	long pid = getppid();
	long parent = 0;

	if (scope.empty())
		return "";
	owners = scope + "\n";
	while (pid > 0 && procstat(pid, &name, &parent, &start)) {
		owners += std::to_string(pid) + " " + start + "\n";
		if (!isshell(name))
			break;
		pid = parent;
	}
	return owners;
}

/*
 * Whether the client whose owners file says owners has ended, for sure:
 * it ran in this boot and PID namespace, and no process it names runs.
 */
static bool
hasended(const std::string &owners)
{
	static const std::string scope = pidscope();
	std::vector<std::string_view> lines = splitlines(owners);
	std::string name;
	std::string now;
	long parent;

	if (scope.empty() || lines.size() < 2 || lines[0] != scope)
		return false;
	for (size_t i = 1; i < lines.size(); i++) {
		std::string line(lines[i]);
		char *rest;
		long pid = strtol(line.c_str(), &rest, DECIMAL);
		if (rest == line.c_str() || *rest != ' ')
			return false;
		if (procstat(pid, &name, &parent, &now) && now == rest + 1)
			return false;
	}
	return true;
}

/* Removes the client directory name in states, and its files. */
static void
removeclient(int states, const char *name)
{
	int fd = opendirat(states, name);
	DIR *dirp;
	struct dirent *dp;

	if (fd == -1 || (dirp = fdopendir(fd)) == NULL) {
		if (fd != -1)
			close(fd);
		return;
	}
	while ((dp = readdir(dirp)) != NULL)
		if (strcmp(dp->d_name, ".") != 0 && strcmp(dp->d_name, "..") != 0)
			(void)unlinkat(dirfd(dirp), dp->d_name, 0);
	closedir(dirp);
	(void)unlinkat(states, name, AT_REMOVEDIR);
}

/*
 * Removes the lists of the clients that have ended: at once where that
 * can be told, else once unused for UNUSEDLIMIT.
 */
static void
prune(int states, const std::string &self)
{
	int fd = dup(states);
	DIR *dirp;
	struct dirent *dp;
	struct stat sb;
	std::vector<std::string> ended;
	time_t now = time(NULL);

	if (fd == -1 || (dirp = fdopendir(fd)) == NULL) {
		if (fd != -1)
			close(fd);
		return;
	}
	rewinddir(dirp);
	while ((dp = readdir(dirp)) != NULL) {
		if (!istoken(dp->d_name) || dp->d_name == self)
			continue;
		if (fstatat(states, dp->d_name, &sb, AT_SYMLINK_NOFOLLOW) == -1 ||
		    !S_ISDIR(sb.st_mode))
			continue;
		if (now - sb.st_mtime > UNUSEDLIMIT ||
		    hasended(readsmall(states, (std::string(dp->d_name) + "/owners").c_str())))
			ended.push_back(dp->d_name);
	}
	closedir(dirp);
	for (const auto &name : ended)
		removeclient(states, name.c_str());
}

/* ---- Running mailfolders. ---- */

static bool
isexecutable(const std::string &path)
{
	struct stat sb;

	return stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) &&
	    access(path.c_str(), X_OK) == 0;
}

/* name as the shell finds it on the PATH, or "" if it does not. */
static std::string
onpath(const char *name)
{
	const char *path = getenv("PATH");
	std::string dirs = path != NULL ? path : "/usr/bin:/bin";

	for (size_t at = 0; at <= dirs.size();) {
		size_t end = dirs.find(':', at);
		if (end == std::string::npos)
			end = dirs.size();
		std::string dir = dirs.substr(at, end - at);
		std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
		if (isexecutable(candidate))
			return candidate;
		at = end + 1;
	}
	return "";
}

/* The mailfolders installed beside this program, else the PATH's. */
static std::string
findtool(const char *self)
{
	std::string me = strchr(self, '/') != NULL ? self : onpath(self);
	size_t slash = me.rfind('/');

	if (slash != std::string::npos) {
		std::string beside = me.substr(0, slash + 1) + toolname;
		if (isexecutable(beside))
			return beside;
	}
	return onpath(toolname);
}

/* Reads the two pipes to their ends, into out and errors. */
static void
drain(int outfd, int errfd, std::string &out, std::string &errors)
{
	struct pollfd fds[2] = {{outfd, POLLIN, 0}, {errfd, POLLIN, 0}};
	std::string *into[2] = {&out, &errors};
	char buf[READSIZE];
	int open = 2;

	while (open > 0) {
		if (poll(fds, 2, -1) == -1) {
			if (errno == EINTR)
				continue;
			failerrno("poll");
		}
		for (int i = 0; i < 2; i++) {
			if (fds[i].fd == -1 || fds[i].revents == 0)
				continue;
			ssize_t n = read(fds[i].fd, buf, sizeof buf);
			if (n == -1 && errno == EINTR)
				continue;
			if (n <= 0) {
				close(fds[i].fd);
				fds[i].fd = -1;
				open--;
			} else {
				into[i]->append(buf, (size_t)n);
			}
		}
	}
}

/* Runs tool on store; gives its status, its words and its messages. */
static int
runtool(const std::string &tool, const std::string &store, std::string &words,
    std::string &errors)
{
	int outpipe[2];
	int errpipe[2];
	int status;
	pid_t pid;

	words.clear();
	errors.clear();
	if (pipe(outpipe) == -1 || pipe(errpipe) == -1)
		failerrno("pipe");
	if ((pid = fork()) == -1)
		failerrno("fork");
	if (pid == 0) {
		dup2(outpipe[1], STDOUT_FILENO);
		dup2(errpipe[1], STDERR_FILENO);
		close(outpipe[0]);
		close(outpipe[1]);
		close(errpipe[0]);
		close(errpipe[1]);
		execl(tool.c_str(), toolname, store.c_str(), (char *)NULL);
		(void)fprintf(stderr, "%s: %s: %s\n", progname, tool.c_str(), strerror(errno));
		_exit(EXECFAILED);
	}
	close(outpipe[1]);
	close(errpipe[1]);
	drain(outpipe[0], errpipe[0], words, errors);
	while (waitpid(pid, &status, 0) == -1)
		if (errno != EINTR)
			failerrno("waitpid");
	return WIFEXITED(status) ? WEXITSTATUS(status) : SIGNALBASE + WTERMSIG(status);
}

/*
 * The words of mailfolders' output.  A word ends at a space that no
 * backslash escapes; each begins with "+".
 */
static std::vector<std::string_view>
splitwords(const std::string &out)
{
	std::vector<std::string_view> words;
	size_t start = 0;

	for (size_t i = 0; i < out.size(); i++) {
		if (out[i] == '\\') {
			i++;
		} else if (out[i] == ' ') {
			words.emplace_back(out.data() + start, i - start);
			start = i + 1;
		}
	}
	return words;
}

/*
 * The store's folders, from the tool.  A sync tool renames its state files
 * while it runs, and an entry that goes between the listing and its status
 * read fails the walk: a failed run is tried once more before it counts.
 */
static void
listfolders(const std::string &tool, const std::string &store, std::string &out)
{
	std::string errors;

	if (runtool(tool, store, out, errors) == 0)
		return;
	stopifcaught();
	if (runtool(tool, store, out, errors) == 0)
		return;
	stopifcaught();
	std::string first = errors.substr(0, errors.find('\n'));
	fail(first.empty() ? std::string(progname) + ": " + toolname + " failed" : first);
}

/* ---- The client's last list of a store. ---- */

/* The whole file fd, or false. */
static bool
readfile(int fd, std::string &data)
{
	char buf[READSIZE];
	ssize_t n;

	while ((n = read(fd, buf, sizeof buf)) != 0) {
		if (n == -1 && errno == EINTR)
			continue;
		if (n == -1)
			return false;
		data.append(buf, (size_t)n);
	}
	return true;
}

/*
 * Finds the list file of store in the client's directory: each file
 * "store.N" begins with its store's path on a line.  Gives its name, and
 * the words in it; a store with none yet gets the first free name.
 */
static std::string
findlist(int client, const std::string &store, std::string &old)
{
	char name[FILENAMESIZE];

	for (int n = 0;; n++) {
		(void)snprintf(name, sizeof name, "store.%d", n);
		int fd = openat(client, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
		/* Free, or anything but a list, which the new one replaces. */
		if (fd == -1)
			return name;
		std::string data;
		bool ok = readfile(fd, data);
		close(fd);
		if (ok && data.compare(0, store.size() + 1, store + "\n") == 0) {
			old = data.substr(store.size() + 1);
			return name;
		}
	}
}

/* Writes data to a new file name in dir, flushed to the disk. */
static bool
writefile(int dir, const char *name, const std::string &data)
{
	int fd = openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
	    PRIVATEFILE);
	size_t done = 0;

	if (fd == -1)
		return false;
	while (done < data.size()) {
		ssize_t n = write(fd, data.data() + done, data.size() - done);
		if (n == -1 && errno == EINTR)
			continue;
		if (n <= 0) {
			if (n == 0)
				errno = EIO;
			close(fd);
			return false;
		}
		done += (size_t)n;
	}
	if (fsync(fd) == -1) {
		close(fd);
		return false;
	}
	return close(fd) == 0;
}

/* ---- The commands. ---- */

/*
 * The command for a word, naming the folder by the store's path: the
 * quoted store, "/", and the name as mailfolders escaped it.  The word of
 * the store itself ("+") is the store.  Each line ends in a space: the
 * clients join a line that ends in a backslash to the next, as a name
 * that ends in one ("trailing\\") would.
 */
static void
addcommand(std::string &changes, const char *command, const std::string &qstore,
    std::string_view word)
{
	std::string_view name = word.substr(1);

	changes += command;
	if (name.empty()) {
		changes += " \"" + (qstore.empty() ? std::string("/") : qstore) + "\" \n";
		return;
	}
	changes += " \"" + qstore + "/\"";
	changes += name;
	changes += " \n";
}

/*
 * The commands that make the client's list the store's: the folders gone
 * from old, then those new since (every folder, with all), each in its
 * list's order.
 */
static std::string
changes(const std::string &qstore, const std::vector<std::string_view> &old,
    const std::vector<std::string_view> &now, bool all)
{
	std::string made;
	std::unordered_set<std::string_view> inold;
	std::unordered_set<std::string_view> innow(now.begin(), now.end());

	if (!all)
		inold.insert(old.begin(), old.end());
	for (auto word : old)
		if (innow.count(word) == 0)
			addcommand(made, "unmailboxes", qstore, word);
	for (auto word : now)
		if (inold.count(word) == 0)
			addcommand(made, "mailboxes", qstore, word);
	return made;
}

/* Whether the client asks for every folder again. */
static bool
wantsall(void)
{
	const char *all = getenv(allvar);

	return all != NULL && all[0] != '\0';
}

static bool
hascontrolbyte(const char *s)
{
	for (; *s != '\0'; s++)
		if ((unsigned char)*s < FIRSTPRINTABLE || *s == DELBYTE)
			return true;
	return false;
}

/* The store's canonical path, by which the client names its folders. */
static std::string
canonical(const char *store)
{
	char resolved[PATH_MAX];

	if (realpath(store, resolved) == NULL)
		return store;
	return resolved;
}

/* ---- The run. ---- */

/* The store's path as the commands name the folders by it: quoted, with
 * no "/" at its end, so that "/" and a name follow. */
static std::string
quotedparent(const std::string &store)
{
	std::string parent = store;

	while (!parent.empty() && parent.back() == '/')
		parent.pop_back();
	return quoted(parent);
}

/*
 * Finds the client's last list of store, writes the new list, flushed to
 * the disk, beside it (a list that cannot be kept changes nothing), and
 * gives the commands for what changed since.
 */
static std::string
preparelist(const std::string &store, const std::vector<std::string_view> &now)
{
	std::string old;
	std::string data = store + "\n";

	listname = findlist(clientdir, store, old);
	for (auto word : now) {
		data += word;
		data += '\n';
	}
	pendinglist = listname + ".new";
	if (!writefile(clientdir, pendinglist.c_str(), data))
		failerrno("cannot keep the list of " + store);
	return changes(quotedparent(store), splitlines(old), now, wantsall());
}

/* Once the client has it all, the new list takes the last one's place. */
static void
putlistinplace(void)
{
	if (pendinglist.empty())
		return;
	if (renameat(clientdir, pendinglist.c_str(), clientdir, listname.c_str()) == -1) {
		int saved = errno;
		discardpending();
		errno = saved;
		err(1, "rename %s", listname.c_str());
	}
	pendinglist.clear();
}

/*
 * This client's directory in states, made for a new client (whose token
 * is set in the client first) and for a client whose lists are gone.
 */
static int
openclient(int states, const std::string &token, bool isnew, const std::string &shown)
{
	int fd = opendirat(states, token.c_str());

	if (fd != -1 && !isprivate(fd)) {
		close(fd);
		fail(std::string(progname) + ": " + shown + "/" + token +
		    " is not a directory of this user's alone");
	}
	if (fd == -1) {
		if ((fd = privatedirat(states, token.c_str())) == -1)
			failerrno("cannot make a directory in " + shown);
		std::string owners = ownersnow();
		if (isnew && !owners.empty() && !writefile(fd, "owners", owners))
			failerrno("cannot write in " + shown);
	}
	/* In use: a client's lists go only once unused for a while. */
	(void)futimens(fd, NULL);
	return fd;
}

/*
 * The client's token: the one it hands over, or, at its first run, a new
 * one, which the client is told to keep first.  Without the variable at
 * all (a configuration that does not hand it over, or a run by hand) no
 * list is kept.
 */
static std::string
clienttoken(const char *given)
{
	std::string token;

	if (given == NULL)
		return "";
	if (istoken(given)) {
		told = ONREFRESH;
		return given;
	}
	token = newtoken();
	commands += "set my_mailfolders = \"" + token + "\"\n";
	commands += std::string("setenv ") + clientvar + " \"" + token + "\"\n";
	return token;
}

/* Opens the directory of the lists and this client's in it. */
static void
openlists(const std::string &token)
{
	std::string shown;
	int states = openstates(shown);

	if (states == -1)
		fail(std::string(progname) + ": " + shown + " is not a directory of this user's alone");
	clientdir = openclient(states, token, told == ATSTART, shown);
	prune(states, token);
	close(states);
}

int
main(int argc, char *argv[])
{
	catchsignals();
	commands = "setenv MAILFOLDERS_RAN \"yes\"\n";
	const char *given = getenv(clientvar);
	std::string token = clienttoken(given);

	if (argc != 2)
		fail(usageline);
	if (hascontrolbyte(argv[1]))
		fail(std::string(progname) + ": the store's path holds a control byte");
	std::string tool = findtool(argv[0]);
	if (tool.empty())
		fail(std::string(progname) + ": " + toolname + ": not found");
	/* A link on the way may bring control bytes of its own. */
	std::string store = canonical(argv[1]);
	if (hascontrolbyte(store.c_str()))
		fail(std::string(progname) + ": the store's path holds a control byte");
	if (!token.empty())
		openlists(token);
	stopifcaught();

	std::string out;
	listfolders(tool, store, out);
	std::vector<std::string_view> now = splitwords(out);
	if (now.empty())
		fail(std::string(progname) + ": no folder in " + store);
	/* Made whole here, but told only if nothing fails before. */
	std::string made = clientdir != -1 ? preparelist(store, now) :
	    changes(quotedparent(store), {}, now, true);
	stopifcaught();
	commands += made;

	if (given == NULL) {
		commands += std::string("echo \"") + progname + ": no list kept: " + clientvar +
		    " is unset\"\n";
	}
	tellclient();
	putlistinplace();
	return 0;
}
