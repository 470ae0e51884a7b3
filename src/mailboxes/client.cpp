/* SPDX-License-Identifier: ISC */

/* What the client is told: the commands, made whole before the first byte
 * is written, the one message a run may give, and a failure. */

#include <sys/ioctl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "../common/escape.h"
#include "extern.h"

static const char progname[] = "mailfolders-mailboxes";

/* The message line's width where the terminal's is not known, an
 * 80-column terminal's less the column the cursor takes, and what stands
 * for the middle of a path cut to fit it. */
enum { DEFAULTWIDTH = 79 };
static const char cut[] = "...";

/* Room for a message: a path shown at its longest, and the words around;
 * and for the commands that end a run, each byte of the message escaped,
 * and the keys that show it. */
enum { MESSAGESIZE = SHOWNPATHSIZE + 1024, ENDINGSIZE = 2 * MESSAGESIZE + 256 };

/* UTF-8's continuation bytes, 10xxxxxx. */
enum { FIRSTCONTINUATION = 0x80, FIRSTLEAD = 0xc0 };

/* The first command: the 3.0 configuration's line after the program's
 * reads it to tell that the program ran. */
const char rancommand[] = "setenv MAILFOLDERS_RAN \"yes\"\n";
static const char echokeys[] = "<enter-command>echo \"$my_mailfolders_message\"<enter>";

/*
 * The run's mode, set once in main.  A refresh tells a failure on the
 * client's message line; at the start, or by hand, it goes to the terminal.
 * neomutt's refresh when idle (REFRESH) gets no unknown command on a
 * failure: an error in its timeout-hook that names a command line as long
 * as the one of mailboxes.rc makes neomutt 20220429 abort.
 */
enum run run;

/* Whether the client ran before this run: a refresh. */
static bool
clientruns(void)
{
	return run == REFRESH || run == REFRESHALL;
}
static struct buf commands;
/* The message of the run, fitted to the message line, or "". */
static char message[MESSAGESIZE];
/* Whether the running client has folders new to it, whose messages it
 * must be told to count. */
static bool countnew;

void
addcommand(const char *text)
{
	bufadd(&commands, text);
}

void
settoken(const char *token)
{
	char command[sizeof "set my_mailfolders = \"\"\n" + TOKENLEN];

	(void)snprintf(command, sizeof command, "set my_mailfolders = \"%s\"\n", token);
	addcommand(command);
}

static bool
iscontinuation(char c)
{
	return (unsigned char)c >= FIRSTCONTINUATION && (unsigned char)c < FIRSTLEAD;
}

/* The width of the client's message line: the clients hand their terminal
 * on as standard input. */
static size_t
linewidth(void)
{
	struct winsize ws;

	if (ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) == -1 || ws.ws_col < 2)
		return DEFAULTWIDTH;
	return (size_t)ws.ws_col - 1;
}

/* text, which holds a path of pathlen bytes at path, in message: where it
 * is longer than the line, the path loses its middle, never within a UTF-8
 * character, and the words around it stay whole. */
static void
setmessage(const char *text, const char *path, size_t pathlen)
{
	size_t width = linewidth();
	size_t around = strlen(text) - pathlen + strlen(cut);
	size_t room = around < width ? width - around : 0;

	(void)snprintf(message, sizeof message, "%s", text);
	if (pathlen <= room || strlen(text) <= width)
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
 * The end of the commands, in out, whose size is ENDINGSIZE: the message,
 * set in the client's variable with the bytes its double quotes act on
 * behind a backslash, and the keys that show it once the client is done
 * with what made it run (opening a folder clears the message line), after
 * the count of the new folders where count.  The keys name only the
 * variable, so no text is read as a key.
 */
static void
ending(char *out, bool count)
{
	size_t n = 0;

	out[0] = '\0';
	if (message[0] != '\0') {
		n = (size_t)snprintf(out, ENDINGSIZE, "set my_mailfolders_message = \"");
		for (const char *p = message; *p != '\0'; p++) {
			if (strchr("\\\"$`", *p) != NULL)
				out[n++] = '\\';
			out[n++] = *p;
		}
		n += (size_t)snprintf(out + n, ENDINGSIZE - n, "\"\n");
	}
	/* At the start, a key comes before the message too: neomutt makes
	 * its first announcement of new mail after the first key, over what
	 * the keys before it showed. */
	count = count || (run == START && message[0] != '\0');
	if (count || message[0] != '\0')
		(void)snprintf(out + n, ENDINGSIZE - n, "push '%s%s'\n", count ? "<check-stats>" : "",
		    message[0] != '\0' ? echokeys : "");
}

/* A client that does not take all the commands may have taken some. */
void
tellclient(void)
{
	static char end[ENDINGSIZE];

	ending(end, countnew);
	addcommand(end);
	if (!writeall(STDOUT_FILENO, commands.data, commands.len))
		failunseen();
}

/* The unknown command that makes the client's "source" of the commands
 * fail: at its start that stops it, and in a hook it ends the hook's line. */
static const char failedcommand[] = "mailfolders-failed\n";
/* What to do, below the reason, where the client stops at its start. */
static const char startadvice[] =
    "mailfolders-mailboxes: mend this and start the client again to list the folders";

/*
 * Tells the client that the run failed, and ends it; its list stays as it
 * was, and no command built before goes.  At the client's start the reason
 * goes to the terminal it starts on, with what to do, where an unknown
 * command stops it below them; later to its message line, and a run that
 * names every folder makes the "source" fail too: the hook of a change of
 * account stops there, before it sets the new account's "folder", against
 * which the client would show the folders it keeps.  Nothing here
 * allocates: running out of memory is told this way too.
 */
[[noreturn]] static void
tellfailure(const char *text, const char *path, size_t pathlen)
{
	static char failure[sizeof rancommand + ENDINGSIZE + sizeof failedcommand];

	discardlist();
	if (clientruns()) {
		static char end[ENDINGSIZE];
		setmessage(text, path, pathlen);
		ending(end, false);
		(void)snprintf(failure, sizeof failure, "%s%s%s", rancommand, end,
		    run == REFRESHALL ? failedcommand : "");
	} else {
		(void)fprintf(stderr, "%s\n", text);
		if (run == START)
			(void)fprintf(stderr, "%s\n", startadvice);
		(void)snprintf(failure, sizeof failure, "%s%s", rancommand, failedcommand);
	}
	exit(writeall(STDOUT_FILENO, failure, strlen(failure)) ? 0 : 1);
}

/* Fails with a message of mailfolders', whose path stands between its
 * first "(" and its last "): ", or with the usage line.  A message with no
 * path, of another program perhaps, is fitted as if all of it were one. */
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
		tellfailure(text, text, strlen(text));
	tellfailure(text, open + 1, (size_t)(shut - open - 1));
}

/* This program's message: before, path (control bytes escaped) and after,
 * and the text of error unless it is 0; the path's length in pathlen. */
static const char *
ownmessage(const char *before, const char *path, const char *after, int error, size_t *pathlen)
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
	const char *text = ownmessage(before, path, after, error, &pathlen);

	tellfailure(text, text + strlen(progname) + 2 + strlen(before), pathlen);
}

/* The message of a run that goes on, unless it has one already. */
void
notice(const char *before, const char *path, const char *after, int error)
{
	size_t pathlen;
	const char *text = ownmessage(before, path, after, error, &pathlen);

	if (message[0] == '\0')
		setmessage(text, text + strlen(progname) + 2 + strlen(before), pathlen);
}

/* A command for a mailbox, its path escaped as mailfolders escapes its
 * words, which the client reads back as its raw bytes.  A space ends it:
 * the clients join a line that ends in a backslash to the next. */
static void
addmailboxes(const char *command, const struct path *path)
{
	addcommand(command);
	bufaddescaped(&commands, path->text, path->len);
	addcommand(" \n");
}

/*
 * The commands that make the client's list now's: "unmailboxes" for each
 * folder of last that now has not, by the path the user wrote and by the
 * one its store's links led to when it was added, which mutt holds it by
 * (a folder whose store's link points elsewhere now is another folder,
 * whatever its name), then "mailboxes" for each of now that last has not
 * (every one, where the run names all), each in its list's order.  A
 * running client counts the messages of the new ones only at its next
 * pass, unless told; at its start it counts them itself.
 */
void
addchanges(const struct list *last, const struct list *now)
{
	/* The refresh that finds nothing changed looks nothing up. */
	if (run == REFRESH && samelist(last, now))
		return;
	struct boxes inlast = sortedcopy(&last->boxes);
	struct boxes innow = sortedcopy(&now->boxes);

	for (size_t i = 0; i < last->boxes.n; i++) {
		const struct box *box = &last->boxes.v[i];
		if (!isnew(&innow, box))
			continue;
		addmailboxes("unmailboxes ", &box->path);
		if (box->resolved.len > 0)
			addmailboxes("unmailboxes ", &box->resolved);
	}
	for (size_t i = 0; i < now->boxes.n; i++) {
		bool added = isnew(&inlast, &now->boxes.v[i]);
		if (run != REFRESH || added)
			addmailboxes("mailboxes ", &now->boxes.v[i].path);
		countnew = countnew || (added && clientruns());
	}
	free(inlast.v);
	free(innow.v);
}
