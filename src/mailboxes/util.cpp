/* SPDX-License-Identifier: ISC */

/* Text that grows, and whole reads and writes. */

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "../common/escape.h"
#include "extern.h"

/* The room a buffer starts with: most lists and outputs fit. */
enum { FIRSTSIZE = 65536 };

/* Memory is asked for here alone; where there is none, the run fails as
 * any other. */
void *
grow(void *p, size_t size)
{
	void *grown = realloc(p, size);

	if (grown == NULL)
		failpath("out of memory", "", "", 0);
	return grown;
}

void
bufaddn(struct buf *b, const char *s, size_t n)
{
	if (b->len + n + 1 > b->cap) {
		size_t cap = b->cap == 0 ? (size_t)FIRSTSIZE : b->cap;
		while (b->len + n + 1 > cap)
			cap *= 2;
		b->data = static_cast<char *>(grow(b->data, cap));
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

/* s escaped as mailfolders escapes its words: the bytes between those
 * escaped go as they are, in one piece. */
void
bufaddescaped(struct buf *b, const char *s, size_t n)
{
	char escaped[CONTROLLEN + 1];
	size_t plain = 0;

	for (size_t i = 0; i < n; i++) {
		unsigned char c = (unsigned char)s[i];
		if (!isspecialbyte(c))
			continue;
		bufaddn(b, s + plain, i - plain);
		if (iscontrolbyte(c))
			(void)snprintf(escaped, sizeof escaped, controlformat, c);
		else
			(void)snprintf(escaped, sizeof escaped, "\\%c", c);
		bufadd(b, escaped);
		plain = i + 1;
	}
	bufaddn(b, s + plain, n - plain);
}

/*
 * Writes all of data to fd, or gives false with errno set.  A signal
 * caught meanwhile does not cut the commands short: the write goes on.
 */
bool
writeall(int fd, const char *data, size_t len)
{
	size_t done = 0;

	while (done < len) {
		ssize_t n = write(fd, data + done, len - done);
		if (n == -1 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		done += (size_t)n;
	}
	return true;
}

/* What fd has to read now, added to b: the bytes read, 0 at its end, or
 * -1 with errno set.  A signal caught ends the run; the read is tried
 * again after any other. */
ssize_t
readsome(int fd, struct buf *b)
{
	char chunk[BUFSIZ];
	ssize_t n;

	while ((n = read(fd, chunk, sizeof chunk)) == -1 && errno == EINTR)
		stopifcaught();
	if (n > 0)
		bufaddn(b, chunk, (size_t)n);
	return n;
}

/* The whole of fd, into b, or false with errno set. */
bool
readall(int fd, struct buf *b)
{
	ssize_t n;

	while ((n = readsome(fd, b)) > 0)
		;
	return n == 0;
}
