/* SPDX-License-Identifier: ISC */

#include <stdio.h>
#include <string.h>

#include "escape.h"

/* The control bytes of ASCII: 0x01 to 0x1f, and DEL. */
enum { LASTCONTROLBYTE = 0x1f, DELBYTE = 0x7f };

const char controlformat[] = "\\%03o";

bool
iscontrolbyte(unsigned char c)
{
	return (c != '\0' && c <= LASTCONTROLBYTE) || c == DELBYTE;
}

/*
 * The words are read back by a mail client's command parser (mutt's
 * "mailboxes `mailfolders ~/Mail`").  Outside quotes that parser splits at
 * blanks, groups in quotes, runs backquotes, expands "$", starts a comment
 * at "#", ends a command at ";" and a line at a newline.  A folder name is
 * anyone's text (an IMAP server or a filter may make it), so these bytes go
 * behind a backslash, and control bytes, which the parser cannot take raw,
 * as the three octal digits it decodes.  Every other byte is written as it
 * is, so plain names come out unchanged.
 */
bool
isspecialbyte(unsigned char c)
{
	switch (c) {
	case ' ':
	case '"':
	case '\'':
	case '\\':
	case '`':
	case '$':
	case '#':
	case ';':
		return true;
	default:
		return iscontrolbyte(c);
	}
}

static bool
hascontrolbyte(const char *s)
{
	for (; *s != '\0'; s++)
		if (iscontrolbyte((unsigned char)*s))
			return true;
	return false;
}

/*
 * Messages go to a terminal, and a folder name is anyone's text: raw, its
 * escape sequences could retitle or clear the screen of whoever reads the
 * message.  A path longer than the system opens would not fit; it is cut
 * and ends in "...".
 */
const char *
showpath(char shown[SHOWNPATHSIZE], const char *path)
{
	static const char cut[] = "...";
	size_t len = 0;

	if (!hascontrolbyte(path))
		return path;
	for (; *path != '\0'; path++) {
		unsigned char c = (unsigned char)*path;

		if (len + CONTROLLEN + sizeof cut > SHOWNPATHSIZE) {
			memcpy(shown + len, cut, sizeof cut);
			return shown;
		}
		if (iscontrolbyte(c))
			len += (size_t)snprintf(shown + len, CONTROLLEN + 1, controlformat, c);
		else
			shown[len++] = (char)c;
	}
	shown[len] = '\0';
	return shown;
}
