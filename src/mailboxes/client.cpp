/* SPDX-License-Identifier: ISC */

/* What the client is told: the commands, made whole before the first byte
 * is written, and the one message a run may give. */

#include <err.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "../common/escape.h"
#include "extern.h"

static const char progname[] = "mailfolders-mailboxes";

/* The message line's width, an 80-column terminal's, and what stands for
 * the middle of a path cut to fit it. */
enum { MESSAGEWIDTH = 79 };
static const char cut[] = "...";

/* Room for a message: a path shown at its longest, and the words around. */
enum { MESSAGESIZE = SHOWNPATHSIZE + 1024 };

/* The exit status of a run that a signal ended: 128 and its number. */
enum { SIGNALBASE = 128 };

/* UTF-8's continuation bytes, 10xxxxxx. */
enum { FIRSTCONTINUATION = 0x80, FIRSTLEAD = 0xc0 };

enum told told = ATSTART;
static volatile sig_atomic_t caught;
static struct buf commands;
/* The message of the run, fitted to the message line, or "". */
static char message[MESSAGESIZE];
/* Whether the client has folders new to it, whose messages to count. */
static bool countagain;

void
addcommand(const char *text)
{
	bufadd(&commands, text);
}

static bool
iscontinuation(char c)
{
	return (unsigned char)c >= FIRSTCONTINUATION && (unsigned char)c < FIRSTLEAD;
}

/* text, which holds a path of pathlen bytes at path, in message: where it
 * is longer than the line, the path loses its middle, never within a UTF-8
 * character, and the words around it stay whole. */
static void
setmessage(const char *text, const char *path, size_t pathlen)
{
	size_t around = strlen(text) - pathlen + strlen(cut);
	size_t room = around < MESSAGEWIDTH ? MESSAGEWIDTH - around : 0;

	(void)snprintf(message, sizeof message, "%s", text);
	if (pathlen <= room || strlen(text) <= MESSAGEWIDTH)
		return;
	size_t front = room / 3;
	size_t back = pathlen - (room - front);
	while (front > 0 && iscontinuation(path[front]))
		front--;
	while (back < pathlen && iscontinuation(path[back]))
		back++;
	(void)snprintf(message, sizeof message, "%.*s%.*s%s%s", (int)(path - text), text,
	    (int)front, path, cut, path + back);
}

/*
 * The end of the commands: the message, set in the client's variable, and
 * the keys that show it once the client is done with what made it run
 * (opening a folder clears the message line), after the count of the new
 * folders.  The keys name only the variable, so no text is read as a key.
 * A run with new folders and nothing to say clears the line, where the
 * last may have said that a store had no folder.
 */
static void
addending(void)
{
	if (message[0] != '\0') {
		addcommand("set my_mailfolders_message = \"");
		for (const char *p = message; *p != '\0'; p++) {
			char c[] = {*p, '\0'};
			if (strchr("\\\"$`", *p) != NULL)
				addcommand("\\");
			addcommand(c);
		}
		addcommand("\"\n");
	} else if (countagain) {
		addcommand("echo \"\"\n");
	}
	if (!countagain && message[0] == '\0')
		return;
	addcommand("push '");
	if (countagain)
		addcommand("<check-stats>");
	if (message[0] != '\0')
		addcommand("<enter-command>echo \"$my_mailfolders_message\"<enter>");
	addcommand("'\n");
}

/* A client that does not take all the commands keeps its last list, and
 * so does its file. */
void
tellclient(void)
{
	addending();
	if (!writeall(STDOUT_FILENO, commands.data, commands.len)) {
		discardlist();
		err(1, "stdout");
	}
}

/* Tells the client that the run failed, and ends it: at the client's first
 * run on the terminal it starts on, where an unknown command stops it below
 * the reason; later on its message line.  Its list stays as it was. */
[[noreturn]] static void
failtext(const char *text, const char *path, size_t pathlen)
{
	discardlist();
	countagain = false;
	if (told == ONREFRESH) {
		setmessage(text, path, pathlen);
	} else {
		(void)fprintf(stderr, "%s\n", text);
		addcommand("mailfolders-failed\n");
	}
	tellclient();
	exit(caught != 0 ? SIGNALBASE + caught : 0);
}

/* Fails with a message of mailfolders', whose path stands between its
 * first "(" and its last "): ", or with the usage line. */
void
fail(const char *why)
{
	static char escaped[SHOWNPATHSIZE];
	const char *text = showpath(escaped, why);
	const char *open = strchr(text, '(');
	const char *shut = NULL;

	for (const char *p = text; (p = strstr(p, "): ")) != NULL; p++)
		shut = p;
	if (open == NULL || shut == NULL || shut < open)
		failtext(text, text, 0);
	failtext(text, open + 1, (size_t)(shut - open - 1));
}

/* This program's message: before, path (control bytes escaped) and after,
 * and the text of error unless it is 0; the path's length in pathlen. */
static const char *
owntext(const char *before, const char *path, const char *after, int error, size_t *pathlen)
{
	static char text[MESSAGESIZE];
	static char escaped[SHOWNPATHSIZE];

	(void)snprintf(text, sizeof text, "%s: %s%s%s%s%s", progname, before,
	    showpath(escaped, path), after, error != 0 ? ": " : "", error != 0 ? strerror(error) : "");
	*pathlen = strlen(showpath(escaped, path));
	return text;
}

void
failpath(const char *before, const char *path, const char *after, int error)
{
	size_t pathlen;
	const char *text = owntext(before, path, after, error, &pathlen);

	failtext(text, text + strlen(progname) + 2 + strlen(before), pathlen);
}

/* The message of a run that goes on, unless it has one already. */
void
notice(const char *before, const char *path, const char *after)
{
	size_t pathlen;
	const char *text = owntext(before, path, after, 0, &pathlen);

	if (message[0] == '\0')
		setmessage(text, text + strlen(progname) + 2 + strlen(before), pathlen);
}

static void
onsignal(int sig)
{
	caught = sig;
}

/* INT, TERM and HUP end the run where it can still end whole; the calls
 * they interrupt go on. */
void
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

void
stopifcaught(void)
{
	char number[sizeof "-2147483648"];

	if (caught == 0)
		return;
	(void)snprintf(number, sizeof number, "%d", (int)caught);
	failpath("interrupted by signal ", number, "", 0);
}

static int
comparelines(const struct line *x, const struct line *y)
{
	int c = memcmp(x->text, y->text, x->len < y->len ? x->len : y->len);

	if (c != 0 || x->len == y->len)
		return c;
	return x->len < y->len ? -1 : 1;
}

/* For qsort and bsearch. */
static int
linecmp(const void *a, const void *b)
{
	return comparelines(static_cast<const struct line *>(a), static_cast<const struct line *>(b));
}

/* A sorted copy of l, to look lines up in. */
static struct lines
sortedcopy(const struct lines *l)
{
	struct lines s = {NULL, 0};

	for (size_t i = 0; i < l->n; i++)
		addline(&s, l->v[i].text, l->v[i].len);
	if (s.n > 0)
		qsort(s.v, s.n, sizeof *s.v, linecmp);
	return s;
}

/* Whether box is not in sorted. */
static bool
isnew(const struct lines *sorted, const struct line *box)
{
	return sorted->n == 0 || bsearch(box, sorted->v, sorted->n, sizeof *box, linecmp) == NULL;
}

/* A command for a mailbox, whose line the client reads as it is.  A space
 * ends it: the clients join a line that ends in a backslash to the next. */
static void
addmailboxes(const char *command, const struct line *box)
{
	addcommand(command);
	bufaddn(&commands, box->text, box->len);
	addcommand(" \n");
}

/*
 * The commands that make the client's list now's: "unmailboxes" for each
 * mailbox of last that now has not, then "mailboxes" for each of now that
 * last has not (every one, with all), each in its list's order.  The
 * client counts the messages of the new ones only at its next pass, unless
 * told; at its start, which has no last list, it counts them itself.
 */
void
addchanges(const struct list *last, const struct list *now, bool all)
{
	struct lines inlast = sortedcopy(&last->boxes);
	struct lines innow = sortedcopy(&now->boxes);

	for (size_t i = 0; i < last->boxes.n; i++)
		if (isnew(&innow, &last->boxes.v[i]))
			addmailboxes("unmailboxes ", &last->boxes.v[i]);
	for (size_t i = 0; i < now->boxes.n; i++) {
		bool added = isnew(&inlast, &now->boxes.v[i]);
		if (all || added)
			addmailboxes("mailboxes ", &now->boxes.v[i]);
		countagain = countagain || (added && last->text.len > 0);
	}
	free(inlast.v);
	free(innow.v);
}
