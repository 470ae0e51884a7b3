/* SPDX-License-Identifier: ISC */

/* The lines of a list: kept in order, and looked up in a sorted copy. */

#include <stdlib.h>
#include <string.h>

#include "extern.h"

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
