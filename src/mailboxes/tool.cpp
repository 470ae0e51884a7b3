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
static char tool[PATH_MAX];

/* name in the first directory of the PATH that has it, in found; false if
 * none has. */
static bool
onpath(const char *name, char found[PATH_MAX])
{
	const char *dir = getenv("PATH");

	while (dir != NULL) {
		size_t len = strcspn(dir, ":");
		(void)snprintf(found, PATH_MAX, "%.*s/%s", (int)len, dir, name);
		if (access(found, X_OK) == 0)
			return true;
		dir = dir[len] == '\0' ? NULL : dir + len + 1;
	}
	return false;
}

/* The mailfolders beside this program where self, the name it was run by,
 * is a path, else the PATH's, which the shell found this program on. */
void
findtool(const char *self)
{
	const char *slash = strrchr(self, '/');

	if (slash != NULL) {
		(void)snprintf(tool, sizeof tool, "%.*s/%s", (int)(slash - self), self, toolname);
		if (access(tool, X_OK) == 0)
			return;
	}
	if (!onpath(toolname, tool))
		failpath("", toolname, ": not found", 0);
}

/*
 * Runs the tool on store, its words into words and its messages into
 * errors; gives whether it walked the whole store.  The tool writes at most
 * one line of messages, which the pipe holds while its words are read.
 */
static bool
runtool(const char *store, struct buf *words, struct buf *errors)
{
	char *const argv[] = {const_cast<char *>(toolname), const_cast<char *>(store), NULL};
	posix_spawn_file_actions_t actions;
	int outpipe[2];
	int errpipe[2];
	int status = 0;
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
	return waitpid(pid, &status, 0) != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
	bool whole = runtool(store, words, &errors);

	if (!whole) {
		stopifcaught();
		whole = runtool(store, words, &errors);
	}
	if (!whole) {
		stopifcaught();
		if (errors.len == 0)
			failpath("", toolname, " failed", 0);
		errors.data[strcspn(errors.data, "\n")] = '\0';
		fail(errors.data);
	}
	free(errors.data);
	return store;
}
