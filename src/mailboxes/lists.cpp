/* SPDX-License-Identifier: ISC */

/*
 * The clients' lists and their directory.  Each client's last list is a
 * file named by its token in the directory of the lists, which is opened
 * once, checked on its descriptor, and every file in it used relative to
 * it.
 */

#include <sys/stat.h>
#include <sys/types.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "../common/escape.h"
#include "extern.h"

/* The directory of the lists, below $XDG_STATE_HOME, or below the home
 * directory where that is not set. */
static const char listsname[] = "mailfolders";
static const char homelists[] = ".local/state/mailfolders";

/* The new list while it is written, beside the last: TOKEN.PID.new, each
 * run's own, so that two runs of one client never write one file. */
static const char pendingsuffix[] = ".new";

/* A list unused this long goes, and so does a new one a run killed on its
 * way left: six weeks, so that a client left idle for a month keeps its
 * list, and the directory holds no more than a list for each client run
 * in that time. */
static const time_t UNUSEDLIMIT = (time_t)42 * 24 * 60 * 60;


enum { NAMESIZE = TOKENLEN + sizeof ".-2147483648" + sizeof pendingsuffix };
enum { DIRPATHSIZE = PATH_MAX + sizeof homelists, LISTPATHSIZE = DIRPATHSIZE + NAMESIZE };

static int listsdir = -1;
static char dirpath[DIRPATHSIZE];
static char listpath[LISTPATHSIZE];
static char listname[NAMESIZE];
static char pendingname[NAMESIZE];
static bool pending;

static const char hexdigits[] = "0123456789abcdef";

bool
istoken(const char *s)
{
	return strlen(s) == TOKENLEN && strspn(s, hexdigits) == TOKENLEN;
}

/* A list's name, or that of a new one: TOKEN, TOKEN.PID.new, or 3.0's
 * TOKEN.new. */
static bool
islistname(const char *name)
{
	if (strspn(name, hexdigits) < TOKENLEN)
		return false;
	const char *rest = name + TOKENLEN;
	if (*rest == '\0')
		return true;
	if (rest[0] == '.' && rest[1] >= '0' && rest[1] <= '9')
		rest += 1 + strspn(rest + 1, "0123456789");
	return strcmp(rest, pendingsuffix) == 0;
}

/*
 * Removes the lists not used for UNUSEDLIMIT, and the new ones of runs
 * killed on their way, but the client's own list, however long unused.
 * What cannot be removed stays for another run to try.
 */
void
prune(const char *token)
{
	DIR *dirp = fdopendir(dup(listsdir));
	time_t now = time(NULL);
	struct dirent *dp;
	struct stat sb;

	if (dirp == NULL)
		return;
	while ((dp = readdir(dirp)) != NULL) {
		if (!islistname(dp->d_name) || strcmp(dp->d_name, token) == 0)
			continue;
		if (fstatat(listsdir, dp->d_name, &sb, AT_SYMLINK_NOFOLLOW) == 0 &&
		    now - sb.st_mtime > UNUSEDLIMIT)
			(void)unlinkat(listsdir, dp->d_name, 0);
	}
	closedir(dirp);
}

/* Why no list can be kept: the message of a run that goes on, and names
 * every folder the client may not hold. */
static bool
unusable(const char *path, const char *after, int error)
{
	notice("no list kept: ", path, after, error);
	return false;
}

/*
 * Opens the directory of the lists, making it and its parents below the
 * base directory where they are missing.  The last is opened without
 * following a link, and used only where it is the user's and closed to
 * others.  false where it cannot be used (unusable).
 */
bool
openlists(const char *token)
{
	const char *base = getenv("XDG_STATE_HOME");
	const char *below = listsname;
	char name[sizeof homelists];
	struct stat sb;
	int fd;

	if (base == NULL || base[0] != '/') {
		base = getenv("HOME");
		below = homelists;
		if (base == NULL || base[0] != '/')
			return unusable("HOME is not an absolute path", "", 0);
	}
	(void)snprintf(dirpath, sizeof dirpath, "%s", base);
	if ((fd = open(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) == -1)
		return unusable(dirpath, "", errno);
	while (*below != '\0') {
		size_t len = strcspn(below, "/");
		bool last = below[len] == '\0';
		(void)snprintf(name, sizeof name, "%.*s", (int)len, below);
		(void)snprintf(dirpath + strlen(dirpath), sizeof dirpath - strlen(dirpath), "/%s", name);
		int made = mkdirat(fd, name, S_IRWXU) == -1 && errno != EEXIST ? errno : 0;
		int next = openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (last ? O_NOFOLLOW : 0));
		int error = made != 0 ? made : errno;
		close(fd);
		if (next == -1)
			return unusable(dirpath, "", error);
		fd = next;
		below += last ? len : len + 1;
	}
	bool owned = fstat(fd, &sb) == 0 && sb.st_uid == geteuid();
	if (!owned || (sb.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
		close(fd);
		return unusable(dirpath, owned ? " is open to other users" : " belongs to another user", 0);
	}
	listsdir = fd;
	(void)snprintf(listname, sizeof listname, "%s", token);
	(void)snprintf(listpath, sizeof listpath, "%s/%s", dirpath, token);
	(void)snprintf(pendingname, sizeof pendingname, "%s.%ld%s", token, (long)getpid(),
	    pendingsuffix);
	return true;
}


static void
forgetlist(struct list *l)
{
	free(l->text.data);
	free(l->boxes.v);
	memset(l, 0, sizeof *l);
}

/*
 * The client's last list, into last; false where it is gone or damaged.
 * A list that is not a plain file of the user's, or
 * cannot be read, fails the run: its folders gone would stay in the
 * client.  A list cut short, or of other bytes, is never trusted.  Opened
 * without blocking, a FIFO cannot hold the run.
 */
bool
readlist(struct list *last)
{
	struct stat sb;
	int fd;

	if (fstatat(listsdir, listname, &sb, AT_SYMLINK_NOFOLLOW) == -1) {
		if (errno != ENOENT)
			failpath("", listpath, "", errno);
		return false;
	}
	if (!S_ISREG(sb.st_mode) || sb.st_uid != geteuid())
		failpath("", listpath, " is not a plain file of the user's", 0);
	fd = openat(listsdir, listname, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (fd == -1 || !readall(fd, &last->text))
		failpath("", listpath, "", errno);
	close(fd);
	if (!parselist(last)) {
		forgetlist(last);
		return false;
	}
	return true;
}


/* Writes text to a new file name in dir.  It is not flushed to the disk:
 * only a live client reads its list, and a crash that loses the file ends
 * the client too. */
static bool
writefile(int dir, const char *name, const struct buf *text)
{
	int fd = openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
	    S_IRUSR | S_IWUSR);

	if (fd == -1)
		return false;
	if (!writeall(fd, text->data, text->len)) {
		int saved = errno;
		close(fd);
		errno = saved;
		return false;
	}
	return close(fd) == 0;
}

/*
 * Keeps now as the client's list: written beside the last one, whose place it takes only once the client has been told
 * (putlistinplace).  A list the same as the last stays, marked used, so
 * that a refresh that finds nothing changed writes nothing, and no run
 * prunes the list while its client lives.  false where the list cannot
 * be kept (unusable).
 */
bool
keeplist(const struct list *last, const struct list *now)
{
	if (samelist(last, now)) {
		if (utimensat(listsdir, listname, NULL, AT_SYMLINK_NOFOLLOW) == -1)
			return unusable(dirpath, "", errno);
		return true;
	}
	/* Set before the write, so that a file written only in part is
	 * removed too. */
	pending = true;
	if (!writefile(listsdir, pendingname, &now->text)) {
		int error = errno;
		discardlist();
		return unusable(dirpath, "", error);
	}
	return true;
}

/* Removes the new list that was not put in place. */
void
discardlist(void)
{
	if (pending)
		(void)unlinkat(listsdir, pendingname, 0);
	pending = false;
}

/* Removes the client's last list, once it no longer holds what the client
 * does; what cannot be removed is pruned in time, named by no client. */
void
droplist(void)
{
	if (listsdir != -1)
		(void)unlinkat(listsdir, listname, 0);
}

/*
 * Ends a run whose client may hold what no list says: it did not take every
 * command, or the new list could not take the last one's place after it
 * did.  Both lists go, and the next run says the list is lost.  The status
 * is 1, and no message: none would be seen below the client's screen.
 */
[[noreturn]] void
failunseen(void)
{
	discardlist();
	droplist();
	exit(1);
}

void
putlistinplace(void)
{
	if (pending && renameat(listsdir, pendingname, listsdir, listname) == -1)
		failunseen();
	pending = false;
}
