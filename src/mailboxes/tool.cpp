/* SPDX-License-Identifier: ISC */

/* Running mailfolders on a store: its words, or the reason it failed; and
 * the path the client names the store by. */

#include <sys/types.h>
#include <sys/wait.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "../common/escape.h"
#include "extern.h"

/* POSIX has no header declare it; the C libraries that do, declare it alike. */
extern char **environ;  // NOLINT(readability-redundant-declaration)

static const char toolname[] = "mailfolders";

/* The status a shell gives a command it cannot run, and a spawn that
 * cannot run the program (under an emulator, it cannot tell why). */
enum { NOTRUN = 127 };

/* The mailfolders beside this program where self, the name it was run by,
 * is a path and there is one; else the PATH's, which the shell found this
 * program on.  One beside that cannot be run is not passed over: the
 * reason is told. */
static char besideself[PATH_MAX];

void
findtool(const char *self)
{
	const char *slash = strrchr(self, '/');

	if (slash != NULL)
		(void)snprintf(besideself, sizeof besideself, "%.*s/%s", (int)(slash - self), self,
		    toolname);
	if (besideself[0] != '\0' && access(besideself, F_OK) == -1)
		besideself[0] = '\0';
}

/*
 * The example configuration hands the stores over in MAILFOLDERS_STORES,
 * for its shell to split into the arguments.  mutt and neomutt cut a
 * "setenv" at 1023 bytes with its name and "=", without a word: a value
 * of 1004 bytes may be one cut, which would drop the last stores or, cut
 * just after a "~", make the home directory a store.  It fails the run.
 */
enum { STORESMAX = 1003 };

void
checkstores(void)
{
	const char *stores = getenv("MAILFOLDERS_STORES");

	if (stores != NULL && strlen(stores) > STORESMAX)
		failpath("stores over 1003 bytes: fewer or shorter paths or a link", "", "", 0);
}

/* Starts the tool on store, its standard output and error into out and
 * err; its process, or -1 with errno set. */
static pid_t
spawntool(const char *store, int out, int err)
{
	char *const argv[] = {const_cast<char *>(toolname), const_cast<char *>(store), NULL};
	posix_spawn_file_actions_t actions;
	pid_t pid = -1;
	int error = posix_spawn_file_actions_init(&actions);

	if (error == 0)
		error = posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
	if (error == 0)
		error = posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
	if (error == 0)
		error = besideself[0] != '\0' ?
		    posix_spawn(&pid, besideself, &actions, NULL, argv, environ) :
		    posix_spawnp(&pid, toolname, &actions, NULL, argv, environ);
	posix_spawn_file_actions_destroy(&actions);
	errno = error;
	return error == 0 ? pid : -1;
}

/* How long a wait for the tool lasts before it looks again for a signal,
 * which may have come just before the wait began: a run ends within it. */
enum { SIGNALCHECK_MS = 1000 };

/* Reads both pipes as the tool writes them, so that neither fills while
 * the other is read, until both end. */
static void
readboth(int out, struct buf *words, int err, struct buf *errors)
{
	struct pollfd fds[] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
	struct buf *into[] = {words, errors};

	while (fds[0].fd != -1 || fds[1].fd != -1) {
		stopifcaught();
		int ready = poll(fds, 2, SIGNALCHECK_MS);
		if (ready == -1 && errno != EINTR)
			failpath("", toolname, "", errno);
		if (ready <= 0)
			continue;
		for (int i = 0; i < 2; i++) {
			if (fds[i].revents != 0 && readsome(fds[i].fd, into[i]) <= 0) {
				close(fds[i].fd);
				fds[i].fd = -1;
			}
		}
	}
}

/*
 * Runs the tool on store, its words into words and its messages into
 * errors; gives its exit status, or -1 where a signal ended it.
 */
static int
runtool(const char *store, struct buf *words, struct buf *errors)
{
	int outpipe[2];
	int errpipe[2];
	int status = 0;
	const char *tool = besideself[0] != '\0' ? besideself : toolname;

	words->len = 0;
	errors->len = 0;
	if (pipe2(outpipe, O_CLOEXEC) == -1)
		failpath("", tool, "", errno);
	if (pipe2(errpipe, O_CLOEXEC) == -1)
		failpath("", tool, "", errno);
	pid_t pid = spawntool(store, outpipe[1], errpipe[1]);
	int error = errno;
	close(outpipe[1]);
	close(errpipe[1]);
	if (pid == -1 && besideself[0] == '\0' && error == ENOENT)
		failpath("", toolname, ": not found", 0);
	if (pid == -1)
		failpath("", tool, "", error);
	readboth(outpipe[0], words, errpipe[0], errors);
	while (waitpid(pid, &status, 0) == -1) {
		stopifcaught();
		if (errno != EINTR)
			return -1;
	}
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/*
 * The store's path as the user wrote it, made absolute and folded as
 * text: "~" at its start for the home directory, the working directory
 * before a relative path, and "//", "." and ".." taken out.  Links stay:
 * the client shows the folders under the path the user knows.  A path
 * that cannot be made absolute fails the run: a relative one would name
 * folders by paths the client does not find.
 */
const char *
storepath(const char *given)
{
	static char path[PATH_MAX];
	char whole[PATH_MAX];
	char cwd[PATH_MAX];
	const char *home = getenv("HOME");
	int n;

	if (given[0] == '~' && (given[1] == '/' || given[1] == '\0')) {
		if (home == NULL || home[0] != '/')
			failpath("HOME is not an absolute path", "", "", 0);
		n = snprintf(whole, sizeof whole, "%s/%s", home, given + 1);
	} else if (given[0] != '/') {
		/* getcwd tells a directory longer than its room by ERANGE. */
		if (getcwd(cwd, sizeof cwd) == NULL)
			failpath("the working directory of ", given, "",
			    errno == ERANGE ? ENAMETOOLONG : errno);
		n = snprintf(whole, sizeof whole, "%s/%s", cwd, given);
	} else
		n = snprintf(whole, sizeof whole, "%s", given);
	if (n < 0 || (size_t)n >= sizeof whole)
		failpath("", given, "", ENAMETOOLONG);
	size_t len = 0;
	for (char *name = strtok(whole, "/"); name != NULL; name = strtok(NULL, "/")) {
		if (strcmp(name, ".") == 0)
			continue;
		if (strcmp(name, "..") == 0) {
			while (len > 0 && path[--len] != '/')
				;
			continue;
		}
		len += (size_t)snprintf(path + len, sizeof path - len, "/%s", name);
	}
	if (len == 0)
		path[len++] = '/';
	path[len] = '\0';
	return path;
}

/*
 * The words of the store that given names, into words; gives its path.
 * A sync tool renames its state files while it runs, and an entry that
 * goes between the listing and its status read fails the walk: a failed
 * run is tried once more before it counts.
 */
const char *
liststore(const char *given, struct buf *words)
{
	const char *store = storepath(given);
	struct buf errors = {NULL, 0, 0};
	int status = runtool(store, words, &errors);

	if (status != 0) {
		stopifcaught();
		status = runtool(store, words, &errors);
	}
	if (status != 0) {
		stopifcaught();
		if (errors.len > 0) {
			errors.data[strcspn(errors.data, "\n")] = '\0';
			fail(errors.data);
		}
		failpath("", toolname, status == NOTRUN ? ": not found" : " failed", 0);
	}
	free(errors.data);
	return store;
}
