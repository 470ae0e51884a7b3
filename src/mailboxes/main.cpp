/* SPDX-License-Identifier: ISC */

/*
 * mailfolders-mailboxes: the folders of Maildir stores as the commands
 * that make them the mailbox list of mutt or neomutt.  The run in order:
 * the client's token, the folders of each store, the client's last list,
 * what changed since, told whole; and the signals that end it.
 * mailfolders-mailboxes(1) says why.
 */

#include <unistd.h>

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "extern.h"

static const char usageline[] = "usage: mailfolders-mailboxes dir ...";
static const char tokenvar[] = "MAILFOLDERS_TOKEN";
static const char allvar[] = "MAILFOLDERS_ALL";
/* What the configuration sets MAILFOLDERS_ALL to for the client's start. */
static const char startvalue[] = "start";
static const char byhand[] = "no list kept: run by hand, or by an old mailboxes.rc";
/* A client whose list was removed, pruned or damaged may hold folders
 * gone since, which no run can name; a new start holds none. */
static const char lostlist[] = "list lost: restart the client to take out folders gone";

static volatile sig_atomic_t caught;

/* The client's last list, the list now and a store's words: held until
 * the run ends. */
static struct list last;
static struct list now;
static struct buf words;

static void
onsignal(int sig)
{
	caught = sig;
}

/* INT, TERM and HUP end the run where it can still end whole.  A call
 * they interrupt returns (no SA_RESTART), so that nothing that blocks
 * keeps the run from ending. */
static void
catchsignals(void)
{
	struct sigaction sa;

	memset(&sa, 0, sizeof sa);
	sa.sa_handler = onsignal;
	sigemptyset(&sa.sa_mask);
	sigaction(SIGINT, &sa, NULL);
	sigaction(SIGTERM, &sa, NULL);
	sigaction(SIGHUP, &sa, NULL);
	/* A client gone is told by the failed write, not by a signal. */
	(void)signal(SIGPIPE, SIG_IGN);
	/* Ignored, as a parent may leave it, the tool's end would leave no
	 * status to wait for. */
	(void)signal(SIGCHLD, SIG_DFL);
}

void
stopifcaught(void)
{
	char number[sizeof "-2147483648"];

	if (caught == 0)
		return;
	(void)snprintf(number, sizeof number, "%d", (int)caught);
	failpath("interrupted by signal ", number, "", 0);
}

static void
newtoken(char token[TOKENLEN + 1])
{
	static const char hex[] = "0123456789abcdef";
	unsigned char bytes[TOKENBYTES];

	if (getentropy(bytes, sizeof bytes) == -1)
		failpath("cannot make a token", "", "", errno);
	for (size_t i = 0; i < TOKENBYTES; i++) {
		token[2 * i] = hex[bytes[i] >> 4];
		token[2 * i + 1] = hex[bytes[i] & 0x0f];
	}
	token[TOKENLEN] = '\0';
}

/*
 * The run's mode.  No token at all: a run by hand, or by a configuration
 * that hands none over.  The start: no token of the client's yet, and
 * MAILFOLDERS_ALL "start", or unset by a configuration that sets none.
 * Anything else is a refresh of a running client: the configuration
 * sourced again hands the start's MAILFOLDERS_ALL over with the client's
 * live token, and a client whose first run did not run hands none over.
 */
static enum run
runmode(const char *given, const char *allvalue)
{
	if (given == NULL)
		return BYHAND;
	if (!istoken(given) && (allvalue == NULL || strcmp(allvalue, startvalue) == 0))
		return START;
	return allvalue != NULL && allvalue[0] != '\0' ? REFRESHALL : REFRESH;
}

/* A new token for the client, which it is told to keep: the one it had,
 * if any, names a list that is no longer what it holds. */
static void
changetoken(char token[TOKENLEN + 1])
{
	newtoken(token);
	settoken(token);
}

int
main(int argc, char *argv[])
{
	char token[TOKENLEN + 1] = "";
	const char *given = getenv(tokenvar);

	run = runmode(given, getenv(allvar));
	catchsignals();
	addcommand(rancommand);
	/* A running client with no token has had no list: its first run
	 * did not run, or died. */
	bool hadlist = run != BYHAND && istoken(given);
	if (hadlist)
		(void)snprintf(token, sizeof token, "%s", given);
	else if (run != BYHAND)
		changetoken(token);
	if (argc < 2)
		fail(usageline);
	findtool(argv[0]);
	checkstores();
	if (run == BYHAND)
		notice(byhand, "", "", 0);
	bool keeping = run != BYHAND && openlists(token);
	if (keeping)
		prune(token);

	startlist(&now);
	for (int i = 1; i < argc; i++) {
		const char *store = liststore(argv[i], &words);
		if (words.len == 0)
			notice("no folder in ", store, "", 0);
		if (!addstore(&now, store, &words))
			failpath("", "mailfolders", " wrote what is no word of a folder", 0);
	}
	if (!endlist(&now))
		failpath("", "mailfolders", " wrote what is no word of a folder", 0);
	/* Without its last list, the client is named every folder, and none
	 * is taken out. */
	bool lost = keeping && hadlist && !readlist(&last);
	keeping = keeping && keeplist(&last, &now);
	if (!keeping && hadlist)
		changetoken(token);
	else if (lost)
		notice(lostlist, "", "", 0);
	stopifcaught();
	addchanges(&last, &now);
	tellclient();
	if (keeping)
		putlistinplace();
	else if (hadlist)
		droplist();
	return 0;
}
