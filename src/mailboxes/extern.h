/* SPDX-License-Identifier: ISC */

#ifndef EXTERN_H
#define EXTERN_H

#include <sys/types.h>

#include <stddef.h>

/* Text that grows: the commands, the tool's output, a list. */
struct buf {
	char *data;
	size_t len;
	size_t cap;
};

/* A path's raw bytes in a list's text, where a NUL ends it. */
struct path {
	const char *text;
	size_t len;
};

/*
 * A folder: its path as the user wrote it, and the path its store's links
 * led to when it was listed, by which mutt holds it, where that differs
 * (of length 0 where it does not).
 */
struct box {
	struct path path;
	struct path resolved;
};

struct boxes {
	struct box *v;
	size_t n;
};

/* A client's list: its text as kept in its file, and its folders. */
struct list {
	struct buf text;
	struct boxes boxes;
};

/* main.cpp */
void stopifcaught(void);

/* util.cpp */
void *grow(void *p, size_t size);
void bufaddn(struct buf *b, const char *s, size_t n);
void bufadd(struct buf *b, const char *s);
void bufaddescaped(struct buf *b, const char *s, size_t n);
bool writeall(int fd, const char *data, size_t len);
ssize_t readsome(int fd, struct buf *b);
bool readall(int fd, struct buf *b);

/* lines.cpp */
void startlist(struct list *l);
bool addstore(struct list *l, const char *store, const struct buf *words);
bool endlist(struct list *l);
bool parselist(struct list *l);
bool samelist(const struct list *a, const struct list *b);
struct boxes sortedcopy(const struct boxes *b);
bool isnew(const struct boxes *sorted, const struct box *box);

/*
 * What the run is, from what the configuration hands over: by hand, with
 * no token at all; the client's start; or a refresh of a running client,
 * which names every folder (the key, a change of account, the
 * configuration sourced again) or only those new to it (neomutt when idle).
 */
enum run { BYHAND, START, REFRESHALL, REFRESH };

/* client.cpp */
extern enum run run;
extern const char rancommand[];
void addcommand(const char *text);
void settoken(const char *token);
[[noreturn]] void fail(const char *why);
[[noreturn]] void failpath(const char *before, const char *path, const char *after, int error);
void notice(const char *before, const char *path, const char *after, int error);
void addchanges(const struct list *last, const struct list *now);
void tellclient(void);

/* lists.cpp */
enum { TOKENBYTES = 16, TOKENLEN = 2 * TOKENBYTES };
bool istoken(const char *s);
bool openlists(const char *token);
void prune(const char *token);
bool readlist(struct list *last);
bool keeplist(const struct list *last, const struct list *now);
void discardlist(void);
void droplist(void);
[[noreturn]] void failunseen(void);
void putlistinplace(void);

/* tool.cpp */
void findtool(const char *self);
void checkstores(void);
const char *liststore(const char *given, struct buf *words);

#endif
