/* SPDX-License-Identifier: ISC */

/*
 * What the client is told: the commands, made whole before the first byte
 * is written, and the one message a run may give, fitted to the client's
 * message line.
 */

#include <err.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "../common/escape.h"
#include "extern.h"

static const char progname[] = "mailfolders-mailboxes";

/* The longest message the message line is given, an 80-column terminal's,
 * and the least of a path that a message cut to fit keeps. */
enum { MESSAGEWIDTH = 79, MINPATHROOM = 12 };

/* Room for a message: a path shown at its longest, and the words around. */
enum { MESSAGESIZE = SHOWNPATHSIZE + 1024 };

/* The exit status of a run that a signal ended: 128 and its number. */
enum { SIGNALBASE = 128 };

/* What stands for the middle of a path cut to fit. */
static const char cut[] = "...";

/* UTF-8's continuation bytes, 10xxxxxx. */
enum { FIRSTCONTINUATION = 0x80, FIRSTLEAD = 0xc0 };

enum told told = ATSTART;
static volatile sig_atomic_t caught;
static struct buf commands;

/* The message of a run, fitted to the message line; "" if it has none. */
static char message[MESSAGESIZE];
/* The client lists other stores than before, and has new folders to count. */
static bool countagain;
/* The last run's message said that a store held no folder. */
static bool clearable;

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

/*
 * text, which holds a path of pathlen bytes at path, fitted to the message
 * line in shown: a path that makes it longer than MESSAGEWIDTH loses its
 * middle, shown as "...", and the words around it stay whole.  A UTF-8
 * character is never cut.
 */
static void
fitmessage(char shown[MESSAGESIZE], const char *text, const char *path, size_t pathlen)
{
	size_t around = strlen(text) - pathlen;
	size_t room = MINPATHROOM;

	if (around + strlen(cut) + MINPATHROOM < MESSAGEWIDTH)
		room = MESSAGEWIDTH - around - strlen(cut);
	(void)snprintf(shown, MESSAGESIZE, "%s", text);
	if (pathlen <= room || strlen(text) <= MESSAGEWIDTH)
		return;
	size_t front = room / 3;
	size_t back = pathlen - (room - front);
	while (front > 0 && iscontinuation(path[front]))
		front--;
	while (back < pathlen && iscontinuation(path[back]))
		back++;
	(void)snprintf(shown, MESSAGESIZE, "%.*s%.*s%s%s", (int)(path - text), text, (int)front, path,
	    cut, path + back);
}

/* text in double quotes, as the client's parser reads it back. */
static void
addquoted(const char *text)
{
	static const char quoted[] = "\\\"$`";
	char c[2] = {0, 0};

	for (; *text != '\0'; text++) {
		if (strchr(quoted, *text) != NULL)
			addcommand("\\");
		c[0] = *text;
		addcommand(c);
	}
}

/*
 * The end of the commands: the message in the client's variable, and the
 * keys that show it once the client is done with what made it run (opening
 * a folder clears the message line), after the count of the new folders;
 * or, where a store's having no folder was the last message, an empty one.
 * The keys name only the variable: what the message holds is never read
 * as a key.
 */
static void
addending(void)
{
	if (message[0] != '\0') {
		addcommand("set my_mailfolders_message = \"");
		addquoted(message);
		addcommand("\"\n");
	}
	if (countagain || message[0] != '\0') {
		addcommand("push '");
		if (countagain)
			addcommand("<check-stats>");
		if (message[0] != '\0')
			addcommand("<enter-command>echo \"$my_mailfolders_message\"<enter>");
		addcommand("'\n");
	} else if (clearable) {
		addcommand("echo \"\"\n");
	}
}

/* Writes the commands; a client that does not take them all keeps its
 * last list, and so does its file. */
static void
writecommands(void)
{
	if (!writeall(STDOUT_FILENO, commands.data, commands.len)) {
		discardlist();
		err(1, "stdout");
	}
}

void
tellclient(void)
{
	addending();
	writecommands();
}

/*
 * Tells the client that the run failed, and ends it.  A client that has
 * run this before shows the reason on its message line and keeps its list;
 * at start the reason goes to the terminal the client starts on, and an
 * unknown command stops the client there until a key is pressed.  text
 * holds a path of pathlen bytes at path, which is cut to fit the line.
 */
[[noreturn]] static void
failtext(const char *text, const char *path, size_t pathlen)
{
	discardlist();
	if (told == ONREFRESH) {
		fitmessage(message, text, path, pathlen);
		countagain = false;
		addending();
	} else {
		(void)fprintf(stderr, "%s\n", text);
		addcommand("mailfolders-failed\n");
	}
	writecommands();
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

/* A message of this program's own: its name, then before, path and after,
 * and, unless error is 0, its text.  The path, where it stands in text, is
 * cut to fit the message line. */
struct owntext {
	char text[MESSAGESIZE];
	const char *path;
	size_t pathlen;
};

static void
maketext(struct owntext *m, const char *before, const char *path, const char *after, int error)
{
	static char escaped[SHOWNPATHSIZE];
	size_t pathat = strlen(progname) + 2 + strlen(before);

	(void)snprintf(m->text, sizeof m->text, "%s: %s%s%s%s%s", progname, before,
	    showpath(escaped, path), after, error != 0 ? ": " : "", error != 0 ? strerror(error) : "");
	m->path = m->text + pathat;
	m->pathlen = strlen(showpath(escaped, path));
}

/* Fails for a reason of this program's own, around a path (or ""), with
 * the text of error where it is not 0. */
void
failpath(const char *before, const char *path, const char *after, int error)
{
	static struct owntext m;

	maketext(&m, before, path, after, error);
	failtext(m.text, m.path, m.pathlen);
}

/* Gives the message of a run that goes on, unless it has one already. */
void
notice(const char *before, const char *path, const char *after)
{
	static struct owntext m;

	if (message[0] != '\0')
		return;
	maketext(&m, before, path, after, 0);
	fitmessage(message, m.text, m.path, m.pathlen);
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

static bool
contains(const struct lines *sorted, const struct line *l)
{
	return sorted->n > 0 && bsearch(l, sorted->v, sorted->n, sizeof *l, linecmp) != NULL;
}

static bool
samelines(const struct lines *a, const struct lines *b)
{
	if (a->n != b->n)
		return false;
	for (size_t i = 0; i < a->n; i++)
		if (comparelines(&a->v[i], &b->v[i]) != 0)
			return false;
	return true;
}

/* A command for a mailbox, whose line is escaped as the client reads it.
 * It ends in a space: the clients join a line that ends in a backslash to
 * the next, as a name that ends in one ("trailing\\") would. */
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
 * last has not (every one, with all), each in its list's order.  last has
 * no line where the client has no list.
 */
void
addchanges(const struct list *last, const struct list *now, bool all)
{
	struct lines inlast = sortedcopy(&last->boxes);
	struct lines innow = sortedcopy(&now->boxes);
	bool added = false;

	for (size_t i = 0; i < last->boxes.n; i++)
		if (!contains(&innow, &last->boxes.v[i]))
			addmailboxes("unmailboxes ", &last->boxes.v[i]);
	for (size_t i = 0; i < now->boxes.n; i++) {
		bool isnew = !contains(&inlast, &now->boxes.v[i]);
		if (all || isnew)
			addmailboxes("mailboxes ", &now->boxes.v[i]);
		added = added || isnew;
	}
	/* The client counts at its start, and otherwise only at its next
	 * pass, minutes later, unless told. */
	countagain = added && last->stores.n > 0 && !samelines(&last->stores, &now->stores);
	clearable = last->emptystore;
	free(inlast.v);
	free(innow.v);
}
