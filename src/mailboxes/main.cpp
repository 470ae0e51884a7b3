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
 * The client's token, in token: the one it hands over, or, at its first
 * run, a new one, which the client is told to keep.  false where the
 * variable is not set at all: a run by hand, or a configuration that
 * hands none over.  A run that hands a token over is a refresh, but at
 * the client's start.
 */
static bool
clienttoken(char token[TOKENLEN + 1], bool start)
{
	const char *given = getenv(tokenvar);

	if (given == NULL)
		return false;
	if (istoken(given)) {
		clientrunning = !start;
		(void)snprintf(token, TOKENLEN + 1, "%s", given);
		return true;
	}
	newtoken(token);
	settoken(token);
	return true;
}

int
main(int argc, char *argv[])
{
	char token[TOKENLEN + 1];
	const char *allvalue = getenv(allvar);
	bool start = allvalue != NULL && strcmp(allvalue, startvalue) == 0;

	namesall = allvalue != NULL && allvalue[0] != '\0';
	catchsignals();
	addcommand(rancommand);
	bool hastoken = clienttoken(token, start);
	if (argc < 2)
		fail(usageline);
	findtool(argv[0]);
	checkstores();
	if (!hastoken)
		notice(byhand, "", "", 0);
	bool keeping = hastoken && openlists(token);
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
	/* A running client whose list is gone (unused a week, or removed)
	 * may hold folders gone since: it starts again from none. */
	if (keeping && clientrunning && !readlist(&last))
		addcommand("unmailboxes *\n");
	if (keeping)
		keeplist(&last, &now);
	stopifcaught();
	addchanges(&last, &now);
	tellclient();
	putlistinplace();
	return 0;
}
