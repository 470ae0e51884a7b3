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
 *
 * Like mailfolders, it needs the C library alone: the lists it compares
 * are the only memory it allocates.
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

static const char progname[] = "mailfolders-mailboxes";
static const char usageline[] = "usage: mailfolders-mailboxes dir";
static const char toolname[] = "mailfolders";
static const char clientvar[] = "MAILFOLDERS_CLIENT";
static const char notprivate[] = " is not a directory of this user's alone";
static const char controlbyte[] = "the store's path holds a control byte";
/* Set by the key: every folder is named again, not only the new ones. */
static const char allvar[] = "MAILFOLDERS_ALL";
/* The account whose stores the client lists: the file of its lines. */
static const char accountvar[] = "MAILFOLDERS_ACCOUNT";
static const char accountfile[] = "account";
static const char pendingaccount[] = "account.new";

/* The longest reason the message line is given: an 80-column terminal's. */
enum { MESSAGEWIDTH = 79, MINPATHROOM = 12 };

/* Room for a message: the tool's longest, a path of 4096 bytes each
 * written as four, and more. */
enum { MESSAGESIZE = 4 * 4096 + 1024 };

/* A client's token: random bytes, written as hex digits. */
enum { TOKENBYTES = 16, TOKENLEN = 2 * TOKENBYTES };

/* An ended client's lists go after this long unused, where its end cannot
 * be told from here (another host or PID namespace). */
static const time_t UNUSEDLIMIT = (time_t)7 * 24 * 60 * 60;

/* Room for a list file's name, "store." and a number, and ".new". */
enum { FILENAMESIZE = 64 };

/* Room for a line of /proc, and for a directory's name in the messages. */
enum { LINESIZE = 512, SHOWNSIZE = PATH_MAX + 64 };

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

/* Text that grows: the commands, the tool's output, a list. */
struct buf {
	char *data;
	size_t len;
	size_t cap;
};

/* A word of the tool's output, or a line of a list, in its buffer. */
struct word {
	const char *text;
	size_t len;
};

struct words {
	struct word *v;
	size_t n;
};

/* How a run that fails is told to the client. */
enum told { ATSTART, ONREFRESH };

static volatile sig_atomic_t caught;
static enum told told = ATSTART;
static struct buf commands;

/* The client's directory, and the new list written there, if any, until
 * it is put in place. */
static int clientdir = -1;
static char pendinglist[FILENAMESIZE];
static char listname[FILENAMESIZE];

/* On a change of account: the number of lists the client had, which go
 * once it is told, and whether the new account is written. */
static int leftlists;
static bool accountwritten;
static bool countagain;

/* ---- Text. ---- */

static void
bufaddn(struct buf *b, const char *s, size_t n)
{
	if (b->len + n + 1 > b->cap) {
		size_t cap = b->cap == 0 ? (size_t)READSIZE : b->cap;
		while (b->len + n + 1 > cap)
			cap *= 2;
		char *grown = static_cast<char *>(realloc(b->data, cap));
		if (grown == NULL)
			err(1, "realloc");
		b->data = grown;
		b->cap = cap;
	}
	if (n > 0)
		memcpy(b->data + b->len, s, n);
	b->len += n;
	b->data[b->len] = '\0';
}

static void
bufadd(struct buf *b, const char *s)
{
	bufaddn(b, s, strlen(s));
}

/* s, quoted for the client's parser inside double quotes. */
static void
bufaddquoted(struct buf *b, const char *s, size_t n)
{
	size_t run = 0;

	for (size_t i = 0; i < n; i++) {
		if (s[i] != '\\' && s[i] != '"' && s[i] != '$' && s[i] != '`')
			continue;
		bufaddn(b, s + run, i - run);
		bufaddn(b, "\\", 1);
		run = i;
	}
	bufaddn(b, s + run, n - run);
}

static bool
hascontrolbyte(const char *s)
{
	for (; *s != '\0'; s++)
		if ((unsigned char)*s < FIRSTPRINTABLE || *s == DELBYTE)
			return true;
	return false;
}

/* ---- What the client is told. ---- */

static bool
iscontinuation(unsigned char c)
{
	return c >= FIRSTCONTINUATION && c < FIRSTLEAD;
}

/*
 * message, fitted to the message line, in shown: an over-long path in it,
 * between its first "(" and its last "): ", loses its middle; the reason
 * after it stays whole.  A UTF-8 character is never cut.
 */
static void
shorten(char shown[MESSAGESIZE], const char *message)
{
	size_t len = strlen(message);
	const char *open = strchr(message, '(');
	const char *shut = NULL;

	for (const char *p = message; (p = strstr(p, "): ")) != NULL; p++)
		shut = p;
	(void)snprintf(shown, MESSAGESIZE, "%s", message);
	if (len <= MESSAGEWIDTH || open == NULL || shut == NULL || shut <= open)
		return;
	size_t head = (size_t)(open - message) + 1;
	size_t path = (size_t)(shut - open) - 1;
	size_t tail = len - head - path;
	long room = (long)MESSAGEWIDTH - (long)head - (long)tail - 3;
	if (room < MINPATHROOM)
		room = MINPATHROOM;
	if ((long)path <= room)
		return;
	size_t front = (size_t)room / 3;
	size_t back = path - ((size_t)room - front);
	const char *p = open + 1;
	while (front > 0 && iscontinuation((unsigned char)p[front]))
		front--;
	while (back < path && iscontinuation((unsigned char)p[back]))
		back++;
	(void)snprintf(shown, MESSAGESIZE, "%.*s%.*s...%s", (int)head, message, (int)front, p,
	    p + back);
}

/* Writes all of data to standard output, or gives false. */
static bool
writeall(const char *data, size_t len)
{
	size_t done = 0;

	while (done < len) {
		ssize_t n = write(STDOUT_FILENO, data + done, len - done);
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

/* Removes the new list, and the new account, that were not put in place. */
static void
discardpending(void)
{
	if (pendinglist[0] != '\0')
		(void)unlinkat(clientdir, pendinglist, 0);
	pendinglist[0] = '\0';
	if (accountwritten)
		(void)unlinkat(clientdir, pendingaccount, 0);
	accountwritten = false;
}

/*
 * Writes the commands with the signals held off.  A client that does not
 * take them all keeps its last list, and so does its file.
 */
static void
tellclient(void)
{
	holdsignals();
	if (!writeall(commands.data, commands.len)) {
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
fail(const char *why)
{
	discardpending();
	if (told == ONREFRESH) {
		static char shown[MESSAGESIZE];
		shorten(shown, why);
		bufadd(&commands, "echo \"");
		bufaddquoted(&commands, shown, strlen(shown));
		bufadd(&commands, "\"\n");
	} else {
		(void)fprintf(stderr, "%s\n", why);
		bufadd(&commands, "mailfolders-failed\n");
	}
	tellclient();
	exit(caught != 0 ? SIGNALBASE + caught : 0);
}

/*
 * Fails for a reason of this program's own: its name, a colon, what
 * happened around the path it concerns (either may be ""), and, with
 * witherrno, a colon and errno's text.
 */
[[noreturn]] static void
failover(const char *before, const char *path, const char *after, bool witherrno)
{
	static char reason[MESSAGESIZE];
	const char *why = witherrno ? strerror(errno) : NULL;

	(void)snprintf(reason, sizeof reason, "%s: %s%s%s%s%s", progname, before, path, after,
	    why != NULL ? ": " : "", why != NULL ? why : "");
	fail(reason);
}

[[noreturn]] static void
failsaying(const char *what)
{
	failover(what, "", "", false);
}

[[noreturn]] static void
failerrno(const char *what)
{
	failover(what, "", "", true);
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
	if (caught != 0) {
		char number[FILENAMESIZE];
		(void)snprintf(number, sizeof number, "%d", (int)caught);
		failover("interrupted by signal ", number, "", false);
	}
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

static void
newtoken(char token[TOKENLEN + 1])
{
	static const char hex[] = "0123456789abcdef";
	unsigned char bytes[TOKENBYTES];

	if (getentropy(bytes, sizeof bytes) == -1)
		failerrno("getentropy");
	for (size_t i = 0; i < TOKENBYTES; i++) {
		token[2 * i] = hex[bytes[i] >> NIBBLE];
		token[2 * i + 1] = hex[bytes[i] & LOWNIBBLE];
	}
	token[TOKENLEN] = '\0';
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
 * to it.  Its name goes in shown.
 */
static int
openstates(char shown[SHOWNSIZE])
{
	const char *runtime = getenv("XDG_RUNTIME_DIR");
	const char *tmp = getenv("TMPDIR");
	char name[FILENAMESIZE];
	int base;
	int fd;

	if (runtime != NULL && runtime[0] == '/' &&
	    (base = open(runtime, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) != -1) {
		if (isprivate(base)) {
			(void)snprintf(shown, SHOWNSIZE, "%s/mailfolders", runtime);
			fd = privatedirat(base, "mailfolders");
			close(base);
			return fd;
		}
		close(base);
	}
	if (tmp == NULL || tmp[0] != '/')
		tmp = "/tmp";
	(void)snprintf(name, sizeof name, "mailfolders-%lu", (unsigned long)geteuid());
	(void)snprintf(shown, SHOWNSIZE, "%s/%s", tmp, name);
	if ((base = open(tmp, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) == -1)
		return -1;
	fd = privatedirat(base, name);
	close(base);
	return fd;
}

/* ---- Which clients are still running. ---- */

/* The contents of a small file in text, "" if it cannot be read. */
static void
readsmall(int at, const char *path, char text[LINESIZE])
{
	ssize_t n = -1;
	int fd = openat(at, path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);

	if (fd != -1) {
		n = read(fd, text, LINESIZE - 1);
		close(fd);
	}
	text[n > 0 ? n : 0] = '\0';
}

/*
 * Where this process's PIDs mean something, in scope: the boot and the
 * PID namespace, on one line; "" where that cannot be told.
 */
static void
pidscope(char scope[LINESIZE])
{
	char boot[LINESIZE];
	char ns[LINESIZE];
	ssize_t n = readlink("/proc/self/ns/pid", ns, sizeof ns - 1);

	readsmall(AT_FDCWD, "/proc/sys/kernel/random/boot_id", boot);
	boot[strcspn(boot, "\n")] = '\0';
	if (n <= 0 || boot[0] == '\0' ||
	    snprintf(scope, LINESIZE, "%s %.*s", boot, (int)n, ns) >= LINESIZE)
		scope[0] = '\0';
}

/*
 * The command name, parent and start time of process pid, from /proc;
 * false if there is none.
 */
static bool
procstat(long pid, char name[LINESIZE], long *parent, char start[LINESIZE])
{
	char path[LINESIZE];
	char line[LINESIZE];
	const char *open;
	const char *at;
	const char *p;
	long field;

	(void)snprintf(path, sizeof path, "/proc/%ld/stat", pid);
	readsmall(AT_FDCWD, path, line);
	open = strchr(line, '(');
	at = strrchr(line, ')');
	if (open == NULL || at == NULL || at < open || at[1] != ' ')
		return false;
	(void)snprintf(name, LINESIZE, "%.*s", (int)(at - open - 1), open + 1);
	/* After the name: state, ppid, ... starttime is the 22nd field. */
	p = at + 2;
	for (field = 3; field < STARTFIELD && *p != '\0'; field++) {
		if (field == PPIDFIELD)
			*parent = strtol(p, NULL, DECIMAL);
		p = strchr(p, ' ');
		if (p == NULL)
			return false;
		p++;
	}
	(void)snprintf(start, LINESIZE, "%.*s", (int)strcspn(p, " "), p);
	return start[0] != '\0';
}

static bool
isshell(const char *name)
{
	static const char *const shells[] = {"sh", "dash", "bash", "busybox", "zsh", "mksh",
		"ksh", "ksh93"};

	size_t i = 0;

	while (i < sizeof shells / sizeof shells[0] && strcmp(name, shells[i]) != 0)
		i++;
	return i < sizeof shells / sizeof shells[0];
}

/*
 * Whose lists these are, into owners: this run's parent, with its start
 * time, and, where that is the shell the client ran its line with, the
 * shell's parent too.  The lists stay while any of them runs.
 */
static void
ownersnow(struct buf *owners)
{
	char scope[LINESIZE];
	char name[LINESIZE];
	char start[LINESIZE];
	char line[LINESIZE];
	long pid = getppid();
	long parent = 0;

	pidscope(scope);
	if (scope[0] == '\0')
		return;
	bufadd(owners, scope);
	bufadd(owners, "\n");
	while (pid > 0 && procstat(pid, name, &parent, start)) {
		if (snprintf(line, sizeof line, "%ld %s\n", pid, start) >= (int)sizeof line)
			break;
		bufadd(owners, line);
		if (!isshell(name))
			break;
		pid = parent;
	}
}

/* What can be told from here of a client's processes. */
enum liveness { UNKNOWN, RUNS, ENDED };

/*
 * Whether the client whose owners file says owners runs: where it ran in
 * this boot and PID namespace, it runs while a process it names does.
 */
static enum liveness
liveness(const char *owners, const char *scope)
{
	char name[LINESIZE];
	char now[LINESIZE];
	size_t scopelen = strlen(scope);
	const char *line;
	long parent;

	if (scopelen == 0 || strncmp(owners, scope, scopelen) != 0 || owners[scopelen] != '\n')
		return UNKNOWN;
	line = owners + scopelen + 1;
	if (*line == '\0')
		return UNKNOWN;
	for (; *line != '\0'; line = strchr(line, '\n') + 1) {
		char *rest;
		long pid = strtol(line, &rest, DECIMAL);
		size_t startlen;

		if (rest == line || *rest != ' ' || strchr(line, '\n') == NULL)
			return UNKNOWN;
		startlen = strcspn(rest + 1, "\n");
		if (procstat(pid, name, &parent, now) && strlen(now) == startlen &&
		    strncmp(now, rest + 1, startlen) == 0)
			return RUNS;
	}
	return ENDED;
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
 * Whether the client directory dp in states may go: its client has
 * ended, or, where that cannot be told, it is unused for UNUSEDLIMIT.
 */
static bool
hasgone(int states, const struct dirent *dp, const char *scope, time_t now)
{
	const char *name = dp->d_name;
	char path[LINESIZE];
	char owners[LINESIZE];
	struct stat sb;

	if (fstatat(states, name, &sb, AT_SYMLINK_NOFOLLOW) == -1 || !S_ISDIR(sb.st_mode))
		return false;
	(void)snprintf(path, sizeof path, "%s/owners", name);
	readsmall(states, path, owners);
	switch (liveness(owners, scope)) {
	case RUNS:
		return false;
	case ENDED:
		return true;
	default:
		return now - sb.st_mtime > UNUSEDLIMIT;
	}
}

/*
 * Removes the lists of the clients that have ended: at once where that
 * can be told, else once unused for UNUSEDLIMIT.  A removal changes the
 * listing, so the ended are found first, then removed.
 */
static void
prune(int states, const char *self)
{
	char scope[LINESIZE];
	struct buf ended = {NULL, 0, 0};
	int fd = dup(states);
	DIR *dirp;
	struct dirent *dp;
	time_t now = time(NULL);

	if (fd == -1 || (dirp = fdopendir(fd)) == NULL) {
		if (fd != -1)
			close(fd);
		return;
	}
	pidscope(scope);
	rewinddir(dirp);
	while ((dp = readdir(dirp)) != NULL) {
		if (istoken(dp->d_name) && strcmp(dp->d_name, self) != 0 &&
		    hasgone(states, dp, scope, now))
			bufaddn(&ended, dp->d_name, TOKENLEN + 1);
	}
	closedir(dirp);
	for (size_t at = 0; at < ended.len; at += TOKENLEN + 1)
		removeclient(states, ended.data + at);
	free(ended.data);
}

/* ---- Running mailfolders. ---- */

static bool
isexecutable(const char *path)
{
	struct stat sb;

	return stat(path, &sb) == 0 && S_ISREG(sb.st_mode) && access(path, X_OK) == 0;
}

/* name as the shell finds it on the PATH, in found; false if it does not. */
static bool
onpath(const char *name, char found[PATH_MAX])
{
	const char *path = getenv("PATH");
	const char *dir = path != NULL ? path : "/usr/bin:/bin";

	for (;;) {
		size_t len = strcspn(dir, ":");
		int n = len == 0 ? snprintf(found, PATH_MAX, "./%s", name) :
		    snprintf(found, PATH_MAX, "%.*s/%s", (int)len, dir, name);
		if (n > 0 && n < PATH_MAX && isexecutable(found))
			return true;
		if (dir[len] == '\0')
			return false;
		dir += len + 1;
	}
}

/* The mailfolders installed beside this program, else the PATH's, in
 * tool; false if there is none. */
static bool
findtool(const char *self, char tool[PATH_MAX])
{
	char me[PATH_MAX];
	const char *slash;

	if (strchr(self, '/') != NULL)
		(void)snprintf(me, sizeof me, "%s", self);
	else if (!onpath(self, me))
		me[0] = '\0';
	if ((slash = strrchr(me, '/')) != NULL) {
		int n = snprintf(tool, PATH_MAX, "%.*s/%s", (int)(slash - me), me, toolname);
		if (n > 0 && n < PATH_MAX && isexecutable(tool))
			return true;
	}
	return onpath(toolname, tool);
}

/* Reads the two pipes to their ends, into out and errors. */
static void
drain(int outfd, int errfd, struct buf *out, struct buf *errors)
{
	struct pollfd fds[2] = {{outfd, POLLIN, 0}, {errfd, POLLIN, 0}};
	struct buf *into[2] = {out, errors};
	static char chunk[READSIZE];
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
			ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
			if (n == -1 && errno == EINTR)
				continue;
			if (n <= 0) {
				close(fds[i].fd);
				fds[i].fd = -1;
				open--;
			} else {
				bufaddn(into[i], chunk, (size_t)n);
			}
		}
	}
}

/* Runs tool on store; gives its status, its words and its messages. */
static int
runtool(const char *tool, const char *store, struct buf *words, struct buf *errors)
{
	int outpipe[2];
	int errpipe[2];
	int status;
	pid_t pid;

	words->len = 0;
	errors->len = 0;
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
		execl(tool, toolname, store, (char *)NULL);
		(void)fprintf(stderr, "%s: %s: %s\n", progname, tool, strerror(errno));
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
 * The store's folders, from the tool, into out.  A sync tool renames its
 * state files while it runs, and an entry that goes between the listing
 * and its status read fails the walk: a failed run is tried once more
 * before it counts.
 */
static void
listfolders(const char *tool, const char *store, struct buf *out)
{
	struct buf errors = {NULL, 0, 0};

	int status = runtool(tool, store, out, &errors);

	if (status != 0) {
		stopifcaught();
		status = runtool(tool, store, out, &errors);
	}
	if (status == 0) {
		free(errors.data);
		return;
	}
	stopifcaught();
	if (errors.len == 0)
		failover("", toolname, " failed", false);
	errors.data[strcspn(errors.data, "\n")] = '\0';
	fail(errors.data);
}

/* ---- Lists of words. ---- */

static void
addword(struct words *w, const char *text, size_t len)
{
	if ((w->n & (w->n - 1)) == 0) {
		size_t cap = w->n == 0 ? 1 : 2 * w->n;
		struct word *grown = static_cast<struct word *>(realloc(w->v, cap * sizeof *w->v));
		if (grown == NULL)
			err(1, "realloc");
		w->v = grown;
	}
	w->v[w->n].text = text;
	w->v[w->n].len = len;
	w->n++;
}

/*
 * The words of mailfolders' output.  A word ends at a space that no
 * backslash escapes; each begins with "+".
 */
static void
splitwords(const struct buf *out, struct words *w)
{
	size_t start = 0;

	for (size_t i = 0; i < out->len; i++) {
		if (out->data[i] == '\\') {
			i++;
		} else if (out->data[i] == ' ') {
			addword(w, out->data + start, i - start);
			start = i + 1;
		}
	}
}

/* The lines of data, each without its line end. */
static void
splitlines(const char *data, size_t len, struct words *w)
{
	const char *end = data + len;
	const char *nl;

	while (data < end &&
	    (nl = static_cast<const char *>(memchr(data, '\n', (size_t)(end - data)))) != NULL) {
		addword(w, data, (size_t)(nl - data));
		data = nl + 1;
	}
}

static int
comparewords(const struct word *x, const struct word *y)
{
	int c = memcmp(x->text, y->text, x->len < y->len ? x->len : y->len);

	if (c != 0)
		return c;
	if (x->len == y->len)
		return 0;
	return x->len < y->len ? -1 : 1;
}

/* For qsort and bsearch. */
static int
wordcmp(const void *a, const void *b)
{
	return comparewords(static_cast<const struct word *>(a), static_cast<const struct word *>(b));
}

/* A sorted copy of w, to look words up in. */
static struct words
sortedcopy(const struct words *w)
{
	struct words s = {NULL, w->n};

	if (w->n == 0)
		return s;
	s.v = static_cast<struct word *>(malloc(w->n * sizeof *w->v));
	if (s.v == NULL)
		err(1, "malloc");
	memcpy(s.v, w->v, w->n * sizeof *w->v);
	qsort(s.v, s.n, sizeof *s.v, wordcmp);
	return s;
}

static bool
contains(const struct words *sorted, const struct word *w)
{
	return sorted->n > 0 && bsearch(w, sorted->v, sorted->n, sizeof *w, wordcmp) != NULL;
}

/* ---- The client's last list of a store. ---- */

/* The whole file fd, into data, or false. */
static bool
readfile(int fd, struct buf *data)
{
	static char chunk[READSIZE];
	ssize_t n;

	while ((n = read(fd, chunk, sizeof chunk)) != 0) {
		if (n == -1 && errno == EINTR)
			continue;
		if (n == -1)
			return false;
		bufaddn(data, chunk, (size_t)n);
	}
	return true;
}

/*
 * Finds the list file of store in the client's directory: each file
 * "store.N" begins with its store's path on a line, and they are numbered
 * from 0 with no gap.  Its name goes in listname, the words in it in old;
 * a store with none yet gets the first free name.
 */
static void
findlist(const char *store, struct buf *old)
{
	size_t storelen = strlen(store);

	for (int n = 0;; n++) {
		(void)snprintf(listname, sizeof listname, "store.%d", n);
		int fd = openat(clientdir, listname, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
		if (fd == -1)
			return;
		old->len = 0;
		bool ok = readfile(fd, old);
		close(fd);
		if (ok && old->len > storelen && memcmp(old->data, store, storelen) == 0 &&
		    old->data[storelen] == '\n')
			return;
		old->len = 0;
	}
}

/* Writes text to a new file name in dir, flushed to the disk. */
static bool
writefile(int dir, const char *name, const struct buf *text)
{
	const char *data = text->data;
	size_t len = text->len;
	int fd = openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
	    PRIVATEFILE);
	size_t done = 0;

	if (fd == -1)
		return false;
	while (done < len) {
		ssize_t n = write(fd, data + done, len - done);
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
addcommand(struct buf *made, const char *command, const struct buf *qstore,
    const struct word *w)
{
	bufadd(made, command);
	bufadd(made, " \"");
	if (w->len == 1) {
		bufadd(made, qstore->len == 0 ? "/" : qstore->data);
		bufadd(made, "\" \n");
		return;
	}
	bufaddn(made, qstore->data, qstore->len);
	bufadd(made, "/\"");
	bufaddn(made, w->text + 1, w->len - 1);
	bufadd(made, " \n");
}

/*
 * The commands that make the client's list the store's, into made: the
 * folders gone from old, then those new since (every folder, with all),
 * each in its list's order.
 */
static void
changes(struct buf *made, const struct buf *qstore, const struct words *old,
    const struct words *now, bool all)
{
	struct words inold = sortedcopy(old);
	struct words innow = sortedcopy(now);

	for (size_t i = 0; i < old->n; i++)
		if (!contains(&innow, &old->v[i]))
			addcommand(made, "unmailboxes", qstore, &old->v[i]);
	for (size_t i = 0; i < now->n; i++)
		if (all || !contains(&inold, &now->v[i]))
			addcommand(made, "mailboxes", qstore, &now->v[i]);
	free(inold.v);
	free(innow.v);
}

/* Whether the client asks for every folder again. */
static bool
wantsall(void)
{
	const char *all = getenv(allvar);

	return all != NULL && all[0] != '\0';
}

/* ---- The run. ---- */

/* The store's path as the commands name the folders by it, into qstore:
 * quoted, with no "/" at its end, so that "/" and a name follow. */
static void
quotedparent(const char *store, size_t len, struct buf *qstore)
{
	while (len > 0 && store[len - 1] == '/')
		len--;
	bufaddn(qstore, "", 0);
	bufaddquoted(qstore, store, len);
}

/*
 * Adds to made "unmailboxes" for each folder of every list of the client's
 * but store's, and notes in countagain whether there was any: the client
 * is then told to count the messages of the folders it lists now, which it
 * would leave uncounted until its next pass.  Gives the number of lists.
 */
static int
takeoutlists(const char *store, struct buf *made)
{
	size_t storelen = strlen(store);
	bool tookout = false;
	int n;

	for (n = 0;; n++) {
		char name[FILENAMESIZE];
		struct buf list = {NULL, 0, 0};
		struct buf qstore = {NULL, 0, 0};
		struct words words = {NULL, 0};
		(void)snprintf(name, sizeof name, "store.%d", n);
		int fd = openat(clientdir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
		if (fd == -1)
			break;
		bool ok = readfile(fd, &list);
		close(fd);
		const char *nl = ok && list.len > 0 ?
		    static_cast<const char *>(memchr(list.data, '\n', list.len)) : NULL;
		size_t pathlen = nl != NULL ? (size_t)(nl - list.data) : 0;
		if (nl != NULL && !(pathlen == storelen && memcmp(list.data, store, storelen) == 0)) {
			quotedparent(list.data, pathlen, &qstore);
			splitlines(nl + 1, list.len - pathlen - 1, &words);
			for (size_t i = 0; i < words.n; i++)
				addcommand(made, "unmailboxes", &qstore, &words.v[i]);
			tookout = true;
		}
		free(words.v);
		free(qstore.data);
		free(list.data);
	}
	countagain = tookout;
	return n;
}

/*
 * A client that now lists another account than before has the folders of
 * that account's stores taken out, "unmailboxes" for each folder of each
 * list but store's, into made: so a folder of an account left never comes
 * back on the key or when idle.  The account is the file of mailfolders
 * lines the client sources, which the example configuration hands over in
 * MAILFOLDERS_ACCOUNT; without it, every store is of one account.  The new
 * account is written beside its file now; the lists go, and it takes its
 * place, once the client is told (leaveaccount).
 */
static void
switchaccount(const char *store, struct buf *made)
{
	const char *account = getenv(accountvar);
	struct buf now = {NULL, 0, 0};
	struct buf was = {NULL, 0, 0};
	int fd = openat(clientdir, accountfile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);

	bufadd(&now, account != NULL ? account : "");
	bufaddn(&was, "", 0);
	if (fd == -1 && errno != ENOENT)
		failover("cannot keep the list of ", store, "", true);
	if (fd != -1) {
		bool ok = readfile(fd, &was);
		close(fd);
		if (!ok)
			failover("cannot keep the list of ", store, "", true);
	}
	if (was.len != now.len || memcmp(was.data, now.data, now.len) != 0) {
		/* Written in part, it goes too. */
		accountwritten = true;
		if (!writefile(clientdir, pendingaccount, &now))
			failover("cannot keep the list of ", store, "", true);
		leftlists = takeoutlists(store, made);
	}
	free(now.data);
	free(was.data);
}

/*
 * Finds the client's last list of store, writes the new list, flushed to
 * the disk, beside it (a list that cannot be kept changes nothing), and
 * adds to made the commands for what changed since.  A list the same as
 * the last is not written again: a refresh that finds nothing changed
 * writes nothing.
 */
static void
preparelist(const char *store, const struct words *now, const struct buf *qstore,
    struct buf *made)
{
	struct buf old = {NULL, 0, 0};
	struct buf data = {NULL, 0, 0};
	struct words oldwords = {NULL, 0};
	size_t storelen = strlen(store);

	findlist(store, &old);
	/* After a change of account, this list is the first and only one. */
	if (leftlists > 0)
		(void)snprintf(listname, sizeof listname, "store.0");
	bufadd(&data, store);
	bufadd(&data, "\n");
	for (size_t i = 0; i < now->n; i++) {
		bufaddn(&data, now->v[i].text, now->v[i].len);
		bufadd(&data, "\n");
	}
	if (leftlists > 0 || old.len != data.len || memcmp(old.data, data.data, data.len) != 0) {
		if (snprintf(pendinglist, sizeof pendinglist, "%s.new", listname) >=
		    (int)sizeof pendinglist)
			errx(1, "%s: too many lists", listname);
		if (!writefile(clientdir, pendinglist, &data))
			failover("cannot keep the list of ", store, "", true);
	}
	if (old.len > storelen)
		splitlines(old.data + storelen + 1, old.len - storelen - 1, &oldwords);
	changes(made, qstore, &oldwords, now, wantsall());
	free(oldwords.v);
	free(data.data);
	/* The words of old point into it; made holds copies. */
	free(old.data);
}

/* Once the client has it all, the new list takes the last one's place. */
static void
putlistinplace(void)
{
	if (pendinglist[0] == '\0')
		return;
	if (renameat(clientdir, pendinglist, clientdir, listname) == -1) {
		int saved = errno;
		discardpending();
		errno = saved;
		err(1, "rename %s", listname);
	}
	pendinglist[0] = '\0';
}

/*
 * Once the client is told of a change of account, the new account takes
 * the old one's place, then the lists of the one left go, highest number
 * first, so that those left are numbered with no gap at every moment: the
 * new list then takes the first one's place.  A run stopped on the way
 * leaves at most a list of a store the client does not list, which the
 * next change of account takes out, and a store of the new account with
 * no list, which its next run names whole.
 */
static void
leaveaccount(void)
{
	if (accountwritten && renameat(clientdir, pendingaccount, clientdir, accountfile) == -1) {
		int saved = errno;
		discardpending();
		errno = saved;
		err(1, "rename %s", accountfile);
	}
	accountwritten = false;
	for (int n = leftlists - 1; n > 0; n--) {
		char name[FILENAMESIZE];
		(void)snprintf(name, sizeof name, "store.%d", n);
		if (unlinkat(clientdir, name, 0) == -1 && errno != ENOENT) {
			int saved = errno;
			discardpending();
			errno = saved;
			err(1, "unlink %s", name);
		}
	}
}

/*
 * This client's directory in states, made for a new client (whose token
 * is set in the client first) and for a client whose lists are gone.
 */
static int
openclient(int states, const char *token, const char *shown)
{
	int fd = opendirat(states, token);

	if (fd != -1 && !isprivate(fd)) {
		char mine[SHOWNSIZE + TOKENLEN + 1];
		close(fd);
		(void)snprintf(mine, sizeof mine, "%s/%s", shown, token);
		failover("", mine, notprivate, false);
	}
	if (fd == -1) {
		struct buf owners = {NULL, 0, 0};
		if ((fd = privatedirat(states, token)) == -1)
			failover("cannot make a directory in ", shown, "", true);
		if (told == ATSTART)
			ownersnow(&owners);
		if (owners.len > 0 && !writefile(fd, "owners", &owners))
			failover("cannot write in ", shown, "", true);
		free(owners.data);
	}
	/* In use: a client's lists go only once unused for a while. */
	(void)futimens(fd, NULL);
	return fd;
}

/*
 * The client's token, into token: the one it hands over, or, at its first
 * run, a new one, which the client is told to keep first.  Without the
 * variable at all (a configuration that does not hand it over, or a run
 * by hand) there is none, and no list is kept.
 */
static void
clienttoken(const char *given, char token[TOKENLEN + 1])
{
	token[0] = '\0';
	if (given == NULL)
		return;
	if (istoken(given)) {
		(void)snprintf(token, TOKENLEN + 1, "%s", given);
		told = ONREFRESH;
		return;
	}
	newtoken(token);
	bufadd(&commands, "set my_mailfolders = \"");
	bufadd(&commands, token);
	bufadd(&commands, "\"\nsetenv ");
	bufadd(&commands, clientvar);
	bufadd(&commands, " \"");
	bufadd(&commands, token);
	bufadd(&commands, "\"\n");
}

/* Opens the directory of the lists and this client's in it. */
static void
openlists(const char *token)
{
	char shown[SHOWNSIZE];
	int states = openstates(shown);

	if (states == -1)
		failover("", shown, notprivate, false);
	clientdir = openclient(states, token, shown);
	prune(states, token);
	close(states);
}

/* The store's canonical path, by which the client names its folders; the
 * path as given where it has none, and the tool says why. */
static const char *
canonical(const char *store)
{
	static char resolved[PATH_MAX];

	if (realpath(store, resolved) == NULL)
		return store;
	/* A link on the way may bring control bytes of its own. */
	if (hascontrolbyte(resolved))
		failsaying(controlbyte);
	return resolved;
}

int
main(int argc, char *argv[])
{
	const char *given = getenv(clientvar);
	char token[TOKENLEN + 1];
	char tool[PATH_MAX];
	struct buf out = {NULL, 0, 0};
	struct buf qstore = {NULL, 0, 0};
	struct buf made = {NULL, 0, 0};
	struct words now = {NULL, 0};

	catchsignals();
	bufadd(&commands, "setenv MAILFOLDERS_RAN \"yes\"\n");
	clienttoken(given, token);
	if (argc != 2)
		fail(usageline);
	if (hascontrolbyte(argv[1]))
		failsaying(controlbyte);
	if (!findtool(argv[0], tool))
		failover("", toolname, ": not found", false);
	const char *store = canonical(argv[1]);
	if (token[0] != '\0')
		openlists(token);
	stopifcaught();

	listfolders(tool, store, &out);
	splitwords(&out, &now);
	if (now.n == 0)
		failover("no folder in ", store, "", false);
	/* Made whole here, but told only if nothing fails before. */
	quotedparent(store, strlen(store), &qstore);
	if (clientdir != -1) {
		switchaccount(store, &made);
		preparelist(store, &now, &qstore, &made);
	} else {
		changes(&made, &qstore, &now, &now, true);
	}
	/* The client counts the messages of the folders it lists after a
	 * change of account now, not at its next pass minutes later. */
	if (countagain)
		bufadd(&made, "push \"<check-stats>\"\n");
	stopifcaught();
	bufaddn(&commands, made.data, made.len);
	if (given == NULL) {
		bufadd(&commands, "echo \"");
		bufadd(&commands, progname);
		bufadd(&commands, ": no list kept: ");
		bufadd(&commands, clientvar);
		bufadd(&commands, " is unset\"\n");
	}
	tellclient();
	leaveaccount();
	putlistinplace();
	free(now.v);
	free(out.data);
	free(qstore.data);
	free(made.data);
	return 0;
}
