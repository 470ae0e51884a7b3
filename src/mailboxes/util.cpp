/* SPDX-License-Identifier: ISC */

#include <err.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "../common/escape.h"
#include "extern.h"

/* The room a buffer starts with: most lists and outputs fit. */
enum { FIRSTSIZE = 65536 };

void
bufaddn(struct buf *b, const char *s, size_t n)
{
	if (b->len + n + 1 > b->cap) {
		size_t cap = b->cap == 0 ? (size_t)FIRSTSIZE : b->cap;
		while (b->len + n + 1 > cap)
			cap *= 2;
		char *grown = static_cast<char *>(realloc(b->data, cap));
		if (grown == NULL)
			err(1, "realloc");
		b->data = grown;
		b->cap = cap;
	}
	if (n > 0)
		memcpy(b->data + b->len, s, n);
	b->len += n;
	b->data[b->len] = '\0';
}

void
bufadd(struct buf *b, const char *s)
{
	bufaddn(b, s, strlen(s));
}

/* s escaped as mailfolders escapes its words. */
void
bufaddescaped(struct buf *b, const char *s, size_t n)
{
	char escaped[CONTROLLEN + 1];

	for (size_t i = 0; i < n; i++) {
		unsigned char c = (unsigned char)s[i];
		if (iscontrolbyte(c))
			(void)snprintf(escaped, sizeof escaped, controlformat, c);
		else
			(void)snprintf(escaped, sizeof escaped, isspecialbyte(c) ? "\\%c" : "%c", c);
		bufadd(b, escaped);
	}
}

void
addline(struct lines *l, const char *text, size_t len)
{
	/* Room doubles whenever n reaches a power of two. */
	if ((l->n & (l->n - 1)) == 0) {
		size_t cap = l->n == 0 ? 1 : 2 * l->n;
		struct line *grown = static_cast<struct line *>(realloc(l->v, cap * sizeof *l->v));
		if (grown == NULL)
			err(1, "realloc");
		l->v = grown;
	}
	l->v[l->n].text = text;
	l->v[l->n].len = len;
	l->n++;
}

/*
 * Writes all of data to fd, or gives false with errno set.  A signal
 * caught meanwhile restarts the write (SA_RESTART) or shortens it.
 */
bool
writeall(int fd, const char *data, size_t len)
{
	size_t done = 0;

	while (done < len) {
		ssize_t n = write(fd, data + done, len - done);
		if (n <= 0)
			return false;
		done += (size_t)n;
	}
	return true;
}

/* The whole of fd, into b, or false with errno set. */
bool
readall(int fd, struct buf *b)
{
	char chunk[BUFSIZ];
	ssize_t n;

	while ((n = read(fd, chunk, sizeof chunk)) > 0)
		bufaddn(b, chunk, (size_t)n);
	return n == 0;
}
