/* SPDX-License-Identifier: ISC */

#include <stdio.h>
#include <string.h>

#include "escape.h"

const char controlformat[] = "\\%03o";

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
