/* SPDX-License-Identifier: ISC */

/*
 * The text of a list and its lines: made from the tool's words, checked
 * when read back, kept in order, and looked up in a sorted copy.
 */

#include <stdlib.h>
#include <string.h>

#include "../common/escape.h"
#include "extern.h"

/* A list: its first line, a line for each mailbox, its last line. */
static const char header[] = "mailfolders-mailboxes list 1\n";
static const char trailer[] = "end\n";

void
addline(struct lines *l, const char *text, size_t len)
{
	/* Room doubles whenever n reaches a power of two. */
	if ((l->n & (l->n - 1)) == 0) {
		size_t cap = l->n == 0 ? 1 : 2 * l->n;
		l->v = static_cast<struct line *>(grow(l->v, cap * sizeof *l->v));
	}
	l->v[l->n].text = text;
	l->v[l->n].len = len;
	l->n++;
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
struct lines
sortedcopy(const struct lines *l)
{
	struct lines s = {NULL, 0};

	for (size_t i = 0; i < l->n; i++)
		addline(&s, l->v[i].text, l->v[i].len);
	if (s.n > 0)
		qsort(s.v, s.n, sizeof *s.v, linecmp);
	return s;
}

/* Whether line is not in sorted. */
bool
isnew(const struct lines *sorted, const struct line *line)
{
	return sorted->n == 0 || bsearch(line, sorted->v, sorted->n, sizeof *line, linecmp) == NULL;
}

/* Whether s, of n bytes, begins with a control byte's three octal digits. */
static bool
isoctalcontrol(const char *s, size_t n)
{
	unsigned value = 0;

	for (size_t i = 0; i < OCTALDIGITS; i++) {
		if (i >= n || s[i] < '0' || s[i] > '7')
			return false;
		value = value * 8 + (unsigned)(s[i] - '0');
	}
	return value <= 0xff && iscontrolbyte((unsigned char)value);
}

/* Whether s is an absolute path escaped as mailfolders escapes its words,
 * which the client reads back as it stands. */
static bool
isescapedpath(const char *s, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		unsigned char c = (unsigned char)s[i];
		unsigned char next = i + 1 < n ? (unsigned char)s[i + 1] : '\0';
		if (c == '\\' && isspecialbyte(next) && !iscontrolbyte(next))
			i++;
		else if (c == '\\' && isoctalcontrol(s + i + 1, n - i - 1))
			i += OCTALDIGITS;
		else if (c == '\0' || isspecialbyte(c))
			return false;
	}
	return n > 0 && s[0] == '/';
}

/* The mailboxes of l's text, into its lines: false where the text is not a
 * whole list, every line of it an escaped path. */
bool
parselist(struct list *l)
{
	const char *p = l->text.data;
	const char *end = p + l->text.len;

	if (l->text.len < sizeof header - 1 || memcmp(p, header, sizeof header - 1) != 0)
		return false;
	for (p += sizeof header - 1; p < end;) {
		const char *nl = static_cast<const char *>(memchr(p, '\n', (size_t)(end - p)));
		if (nl == NULL)
			return false;
		size_t len = (size_t)(nl - p);
		if (len + 1 == sizeof trailer - 1 && memcmp(p, trailer, len) == 0)
			return nl + 1 == end;
		if (!isescapedpath(p, len))
			return false;
		addline(&l->boxes, p, len);
		p = nl + 1;
	}
	return false;
}

void
startlist(struct list *l)
{
	bufadd(&l->text, header);
}

/*
 * Adds to l a mailbox for each word mailfolders wrote of store, named by
 * the store's path and the word's name; "+" alone is the store itself.  A
 * word ends at a space that no backslash escapes.  false where a word does
 * not begin with "+".
 */
bool
addstore(struct list *l, const char *store, const struct buf *words)
{
	struct buf path = {NULL, 0, 0};
	size_t start = 0;

	/* The store's canonical path, escaped: it ends in "/" only where it is
	 * "/" itself. */
	bufaddescaped(&path, store, strlen(store));
	for (size_t i = 0; i < words->len; i++) {
		if (words->data[i] == '\\') {
			i++;
			continue;
		}
		if (words->data[i] != ' ')
			continue;
		if (words->data[start] != '+') {
			free(path.data);
			return false;
		}
		bufaddn(&l->text, path.data, path.len);
		if (i - start > 1) {
			bufadd(&l->text, path.len > 1 ? "/" : "");
			bufaddn(&l->text, words->data + start + 1, i - start - 1);
		}
		bufadd(&l->text, "\n");
		start = i + 1;
	}
	free(path.data);
	return true;
}

/* Ends l and reads its lines: false where mailfolders wrote what is no
 * word of a folder. */
bool
endlist(struct list *l)
{
	bufadd(&l->text, trailer);
	return parselist(l);
}
