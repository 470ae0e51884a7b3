/* SPDX-License-Identifier: ISC */

/*
 * The text of a list and its folders: made from the tool's words, checked
 * when read back, and looked up in a sorted copy.
 */

#include <sys/stat.h>

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "../common/escape.h"
#include "extern.h"

/*
 * A list: its first line, then for each folder its path as the user wrote
 * it and the path its store's links led to where that differs (else
 * nothing), each ended by a NUL, which no path holds, so that every other
 * byte, a newline too, stands as it is; then its last line.
 */
static const char header[] = "mailfolders-mailboxes list 2\n";
static const char trailer[] = "end\n";

/* A control byte in a word: a backslash and three octal digits. */
enum { OCTALDIGITS = 3 };

/* The stores listed, each by its device and inode. */
struct store {
	dev_t dev;
	ino_t ino;
};

static struct store *listed;
static size_t nlisted;

static void
addbox(struct boxes *b, const struct box *box)
{
	/* Room doubles whenever n reaches a power of two. */
	if ((b->n & (b->n - 1)) == 0) {
		size_t cap = b->n == 0 ? 1 : 2 * b->n;
		b->v = static_cast<struct box *>(grow(b->v, cap * sizeof *b->v));
	}
	b->v[b->n++] = *box;
}

static int
comparepaths(const struct path *x, const struct path *y)
{
	int c = memcmp(x->text, y->text, x->len < y->len ? x->len : y->len);

	if (c != 0 || x->len == y->len)
		return c;
	return x->len < y->len ? -1 : 1;
}

/* A folder is the same only by both its paths. */
static int
compareboxes(const struct box *x, const struct box *y)
{
	int c = comparepaths(&x->path, &y->path);

	return c != 0 ? c : comparepaths(&x->resolved, &y->resolved);
}

/* For qsort and bsearch. */
static int
boxcmp(const void *a, const void *b)
{
	return compareboxes(static_cast<const struct box *>(a), static_cast<const struct box *>(b));
}

/* A sorted copy of b, to look folders up in. */
struct boxes
sortedcopy(const struct boxes *b)
{
	struct boxes s = {NULL, 0};

	if (b->n == 0)
		return s;
	s.v = static_cast<struct box *>(grow(NULL, b->n * sizeof *s.v));
	memcpy(s.v, b->v, b->n * sizeof *s.v);
	s.n = b->n;
	qsort(s.v, s.n, sizeof *s.v, boxcmp);
	return s;
}

/* Whether a and b hold the same folders, in the same order. */
bool
samelist(const struct list *a, const struct list *b)
{
	return a->text.len == b->text.len && memcmp(a->text.data, b->text.data, a->text.len) == 0;
}

/* Whether box is not in sorted. */
bool
isnew(const struct boxes *sorted, const struct box *box)
{
	return sorted->n == 0 || bsearch(box, sorted->v, sorted->n, sizeof *box, boxcmp) == NULL;
}

/* The path at *p, up to the NUL that ends it, which *p is moved past:
 * false where no NUL ends it. */
static bool
nextpath(const char **p, const char *end, struct path *path)
{
	const char *nul = static_cast<const char *>(memchr(*p, '\0', (size_t)(end - *p)));

	if (nul == NULL)
		return false;
	path->text = *p;
	path->len = (size_t)(nul - *p);
	*p = nul + 1;
	return true;
}

/* The folders of l's text, into its boxes: false where the text is not a
 * whole list, each path absolute and each resolved one another path. */
bool
parselist(struct list *l)
{
	const char *p = l->text.data;
	const char *end = p + l->text.len;
	struct box box;

	if (l->text.len < sizeof header - 1 || memcmp(p, header, sizeof header - 1) != 0)
		return false;
	for (p += sizeof header - 1; p < end && *p == '/'; addbox(&l->boxes, &box)) {
		if (!nextpath(&p, end, &box.path) || !nextpath(&p, end, &box.resolved))
			return false;
		if (box.resolved.len > 0 && (box.resolved.text[0] != '/' ||
		    comparepaths(&box.path, &box.resolved) == 0))
			return false;
	}
	return (size_t)(end - p) == sizeof trailer - 1 && memcmp(p, trailer, sizeof trailer - 1) == 0;
}

void
startlist(struct list *l)
{
	bufadd(&l->text, header);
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

/*
 * The length of the word at s, of n bytes, without the space that ends
 * it; 0 where there is no word of a folder as mailfolders writes it: "+",
 * the name, every byte the client's parser acts on escaped, and a space.
 */
static size_t
wordlen(const char *s, size_t n)
{
	size_t i = 1;

	if (s[0] != '+')
		return 0;
	while (i < n && s[i] != ' ') {
		unsigned char c = (unsigned char)s[i];
		unsigned char next = i + 1 < n ? (unsigned char)s[i + 1] : '\0';
		if (c == '\\' && isspecialbyte(next) && !iscontrolbyte(next))
			i += 2;
		else if (c == '\\' && isoctalcontrol(s + i + 1, n - i - 1))
			i += 1 + OCTALDIGITS;
		else if (c == '\0' || isspecialbyte(c))
			return 0;
		else
			i++;
	}
	return i < n ? i : 0;
}

/* A name of n bytes at s, as a word writes it, into b as its raw bytes. */
static void
addunescaped(struct buf *b, const char *s, size_t n)
{
	while (n > 0) {
		const char *backslash = static_cast<const char *>(memchr(s, '\\', n));
		size_t plain = backslash == NULL ? n : (size_t)(backslash - s);
		bufaddn(b, s, plain);
		s += plain;
		n -= plain;
		if (n == 0)
			break;
		bool octal = s[1] >= '0' && s[1] <= '7';
		char c = octal ? (char)(((s[1] - '0') * 8 + (s[2] - '0')) * 8 + (s[3] - '0')) : s[1];
		bufaddn(b, &c, 1);
		s += octal ? 1 + OCTALDIGITS : 2;
		n -= octal ? 1 + OCTALDIGITS : 2;
	}
}

/* The path of the folder name (n bytes, as a word writes it) in dir,
 * ended by a NUL; "" is dir itself. */
static void
addpath(struct buf *b, const char *name, size_t n, const char *dir)
{
	bufadd(b, dir);
	if (n > 0) {
		bufadd(b, strcmp(dir, "/") != 0 ? "/" : "");
		addunescaped(b, name, n);
	}
	bufaddn(b, "", 1);
}

/* Whether the directory store names was listed already, under another
 * path: a store and a link to it are one store. */
static bool
listedbefore(const char *store)
{
	struct stat sb;

	if (stat(store, &sb) == -1)
		return false;
	for (size_t i = 0; i < nlisted; i++)
		if (listed[i].dev == sb.st_dev && listed[i].ino == sb.st_ino)
			return true;
	listed = static_cast<struct store *>(grow(listed, (nlisted + 1) * sizeof *listed));
	listed[nlisted].dev = sb.st_dev;
	listed[nlisted].ino = sb.st_ino;
	nlisted++;
	return false;
}

/*
 * Adds to l a folder for each word mailfolders wrote of store, named by
 * the store's path and the word's name, and by the path the store
 * resolves to, where that differs: mailfolders follows no link below a
 * store, so that path and the name are the folder's own path, which mutt
 * holds it by.  A store listed already adds nothing: it is listed under
 * the path named first.  false where a word is no word of a folder.
 */
bool
addstore(struct list *l, const char *store, const struct buf *words)
{
	char resolved[PATH_MAX];

	if (listedbefore(store))
		return true;
	if (realpath(store, resolved) == NULL || strcmp(resolved, store) == 0)
		resolved[0] = '\0';
	for (size_t at = 0; at < words->len;) {
		size_t len = wordlen(words->data + at, words->len - at);
		if (len == 0)
			return false;
		addpath(&l->text, words->data + at + 1, len - 1, store);
		if (resolved[0] != '\0')
			addpath(&l->text, words->data + at + 1, len - 1, resolved);
		else
			bufaddn(&l->text, "", 1);
		at += len + 1;
	}
	return true;
}

/* Ends l and reads its folders: false where a store's path is not
 * absolute. */
bool
endlist(struct list *l)
{
	bufadd(&l->text, trailer);
	return parselist(l);
}
