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

bool iscontrolbyte(unsigned char c);

/* A control byte, or one of the bytes the parser acts on. */
bool isspecialbyte(unsigned char c);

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
