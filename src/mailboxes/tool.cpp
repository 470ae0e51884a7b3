/* SPDX-License-Identifier: ISC */

/* Running mailfolders on a store: its words, or the reason it failed. */

#include <sys/types.h>
#include <sys/wait.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "extern.h"

/* POSIX has no header declare it; the C libraries that do, declare it alike. */
extern char **environ;  // NOLINT(readability-redundant-declaration)

static const char toolname[] = "mailfolders";

/* The exit status the shells give a process that a signal ended. */
enum { SIGNALBASE = 128 };

static char tool[PATH_MAX];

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
		if (n > 0 && n < PATH_MAX && access(found, X_OK) == 0)
			return true;
		if (dir[len] == '\0')
			return false;
		dir += len + 1;
	}
}

/* The mailfolders beside this program where self, the name it was run by,
 * is a path, else the PATH's, which the shell found this program on. */
void
findtool(const char *self)
{
	const char *slash = strrchr(self, '/');

	if (slash != NULL) {
		int n = snprintf(tool, sizeof tool, "%.*s/%s", (int)(slash - self), self, toolname);
		if (n > 0 && n < PATH_MAX && access(tool, X_OK) == 0)
			return;
	}
	if (!onpath(toolname, tool))
		failpath("", toolname, ": not found", 0);
}

/*
 * Runs the tool on store; gives its status, its words and its messages.
 * The tool writes at most one line of messages, which the pipe holds while
 * its words are read to their end.
 */
static int
runtool(const char *store, struct buf *words, struct buf *errors)
{
	char *const argv[] = {const_cast<char *>(toolname), const_cast<char *>(store), NULL};
	posix_spawn_file_actions_t actions;
	int outpipe[2];
	int errpipe[2];
	int status;
	int error;
	pid_t pid;

	words->len = 0;
	errors->len = 0;
	if (pipe2(outpipe, O_CLOEXEC) == -1 || pipe2(errpipe, O_CLOEXEC) == -1)
		failpath("", tool, "", errno);
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, outpipe[1], STDOUT_FILENO);
	posix_spawn_file_actions_adddup2(&actions, errpipe[1], STDERR_FILENO);
	error = posix_spawn(&pid, tool, &actions, NULL, argv, environ);
	posix_spawn_file_actions_destroy(&actions);
	close(outpipe[1]);
	close(errpipe[1]);
	if (error != 0)
		failpath("", tool, "", error);
	(void)readall(outpipe[0], words);
	(void)readall(errpipe[0], errors);
	close(outpipe[0]);
	close(errpipe[0]);
	if (waitpid(pid, &status, 0) == -1)
		failpath("", tool, "", errno);
	return WIFEXITED(status) ? WEXITSTATUS(status) : SIGNALBASE + WTERMSIG(status);
}

/*
 * The store's canonical path, by which the client names its folders; the
 * path as given where it has none, and the tool says why.  "~" at its
 * start stands for the home directory, as the example configuration
 * writes it.
 */
static const char *
canonical(const char *given)
{
	static char expanded[PATH_MAX];
	static char resolved[PATH_MAX];
	const char *home = getenv("HOME");

	if (home != NULL && given[0] == '~' && (given[1] == '/' || given[1] == '\0')) {
		(void)snprintf(expanded, sizeof expanded, "%s%s", home, given + 1);
		given = expanded;
	}
	return realpath(given, resolved) != NULL ? resolved : given;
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
	const char *store = canonical(given);
	struct buf errors = {NULL, 0, 0};
	int status = runtool(store, words, &errors);

	if (status != 0) {
		stopifcaught();
		status = runtool(store, words, &errors);
	}
	if (status != 0) {
		stopifcaught();
		if (errors.len == 0)
			failpath("", toolname, " failed", 0);
		errors.data[strcspn(errors.data, "\n")] = '\0';
		fail(errors.data);
	}
	free(errors.data);
	return store;
}
