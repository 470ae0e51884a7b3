/* SPDX-License-Identifier: ISC */

#ifndef ESCAPE_H
#define ESCAPE_H

/*
 * The bytes that mailfolders writes escaped in its words, and that both
 * programs write escaped wherever a path reaches a terminal or a mail
 * client: control bytes as a backslash and three octal digits, the bytes a
 * client's command parser acts on behind a backslash.
 */

/* How a control byte is written: "\012" for a newline. */
extern const char controlformat[];
enum { CONTROLLEN = 4 };

/* The control bytes of ASCII: 0x01 to 0x1f, and DEL.  Inline, as the next:
 * the tool asks of every byte it writes. */
enum { LASTCONTROLBYTE = 0x1f, DELBYTE = 0x7f };

inline bool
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
inline bool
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

/*
 * Room for a path as a message shows it: 4096 bytes, more than any path the
 * system opens, each byte possibly written as four.
 */
enum { SHOWNPATHSIZE = 4 * 4096 + 1 };

/*
 * path as a message shows it: control bytes as the words write them, in
 * shown if there are any, else path itself.
 */
const char *showpath(char shown[SHOWNPATHSIZE], const char *path);

#endif
